/*
 * Turns a device_record into a flat byte image and back, and keeps that image on disk.
 * encode_state and decode_state both walk the single field list in describe, through writer or
 * reader. Adding or moving a field there therefore changes both directions at once, and images
 * saved earlier stop decoding. decode_state rejects any other header, trailing bytes, or an OEM
 * area of the wrong size. save_state_file replaces the file through a temporary copy, and
 * load_state_file reads it whole, leaving decoding to the caller.
 */
#include "core/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace tokensim {
namespace {

constexpr uint8_t MAGIC[4] = {'V', 'K', 'T', 'S'};
constexpr uint8_t FORMAT_VERSION = 1;

// Every record's layout, written once and used both ways: the writer and the
// reader walk the same list of fields in the same order.
template <class A, class R>
void describe(A& a, R& r) {
  using T = std::remove_const_t<R>;
  // Field order in each branch is the image layout itself: reordering or inserting a field changes
  // the bytes written and makes earlier images unreadable.
  if constexpr (std::is_same_v<T, pin_record>) {
    a(r.value, r.max_retries, r.remaining, r.is_default);
  } else if constexpr (std::is_same_v<T, key_pair>) {
    a(r.type, r.private_der);
  } else if constexpr (std::is_same_v<T, container_record>) {
    a(r.id, r.name, r.sign_key, r.exchange_key, r.sign_cert, r.exchange_cert, r.ext_info);
  } else if constexpr (std::is_same_v<T, file_record>) {
    a(r.name, r.read_rights, r.write_rights, r.content);
  } else if constexpr (std::is_same_v<T, fingerprint_record>) {
    a(r.finger, r.user_type, r.descriptor, r.container_id, r.value);
  } else if constexpr (std::is_same_v<T, application_record>) {
    // The two PINs go out as two separate records, administrator first, with no count in front.
    a(r.id, r.name, r.pins[PIN_ADMIN], r.pins[PIN_USER], r.create_rights, r.files, r.containers,
      r.next_container_id, r.fingers, r.finger_max_retries, r.finger_remaining, r.finger_enabled);
  } else {
    // Any other type reaching describe stops compilation here, so a record type added to the image
    // needs its own branch.
    static_assert(std::is_same_v<T, device_record>);
    a(r.label, r.serial, r.hardware_serial, r.oem_area, r.dev_auth_key, r.dev_auth_max, r.dev_auth_remaining,
      r.has_fingerprint, r.firmware_version, r.buffer_size, r.next_app_id, r.apps);
  }
}

// Numbers big-endian, truth values and enumerations as one byte, texts and
// byte strings and lists behind a 4-byte count.
struct writer {
  template <class... F>
  void operator()(const F&... fields) {
    (put(fields), ...);
  }
  void put(uint8_t v) { out.push_back(v); }
  void put(bool v) { out.push_back(v ? 1 : 0); }
  void put(key_type v) { out.push_back(v); }
  void put(uint16_t v) { put_u16(out, v); }
  void put(uint32_t v) { put_u32(out, v); }
  // Byte strings and texts share this form: a 4-byte length, then the bytes. An empty one takes
  // just four zero bytes.
  void put(std::span<const uint8_t> b) {
    put(static_cast<uint32_t>(b.size()));
    put_bytes(out, b);
  }
  void put(const bytes& b) { put(std::span(b)); }
  void put(const std::string& s) { put(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())); }
  template <class T>
  void put(const std::vector<T>& items) {
    put(static_cast<uint32_t>(items.size()));
    // Items follow each other with nothing between them, so the reader finds where one ends only
    // by walking describe again.
    for (const T& item : items) describe(*this, item);
  }
  void put(const std::map<uint16_t, bytes>& tagged) {
    put(static_cast<uint32_t>(tagged.size()));
    // std::map yields ascending tags, so equal maps always encode to the same bytes. Each entry is
    // a 2-byte tag, then a length-prefixed value.
    for (const auto& [tag, value] : tagged) (*this)(tag, value);
  }
  template <class R>
  void put(const R& record) {
    describe(*this, record);
  }
  bytes out;
};

// Reading reuses the command data reader: a truncated image throws.
struct reader {
  explicit reader(std::span<const uint8_t> image) : in(image) {}
  template <class... F>
  void operator()(F&... fields) {
    (get(fields), ...);
  }
  void get(uint8_t& v) { v = in.u8(); }
  void get(bool& v) { v = in.u8() != 0; }
  void get(key_type& v) { v = static_cast<key_type>(in.u8()); }
  void get(uint16_t& v) { v = in.u16(); }
  void get(uint32_t& v) { v = in.u32(); }
  void get(bytes& b) { b = in.copy(in.u32()); }
  void get(std::string& s) { s = in.text(in.u32()); }
  template <class T>
  void get(std::vector<T>& items) {
    // Items are appended, so decoding expects an empty vector. Each new element is
    // default-constructed, then filled field by field.
    for (uint32_t n = count(); n; --n) describe(*this, items.emplace_back());
  }
  void get(std::map<uint16_t, bytes>& tagged) {
    for (uint32_t n = count(); n; --n) {
      uint16_t tag = 0;
      get(tag);
      get(tagged[tag]);
    }
  }
  template <class R>
  void get(R& record) {
    describe(*this, record);
  }
  uint32_t count() {
    const uint32_t n = in.u32();
    // Refusing such a count keeps a corrupted value like 0xFFFFFFFF from driving millions of
    // appends before the data runs out.
    if (n > in.remaining()) throw token_error(SW_WRONG_LENGTH);  // each item takes a byte at least
    return n;
  }
  data_reader in;
};

}  // namespace

// The image is MAGIC, one version byte, then the device record's fields in describe order.
bytes encode_state(const device_record& d) {
  writer w;
  put_bytes(w.out, MAGIC);
  w.put(FORMAT_VERSION);
  w.put(d);
  return std::move(w.out);
}

std::optional<device_record> decode_state(std::span<const uint8_t> image) {
  try {
    reader r(image);
    // take throws on an image shorter than four bytes; the catch below turns that into no result.
    auto magic = r.in.take(4);
    if (memcmp(magic.data(), MAGIC, 4) != 0 || r.in.u8() != FORMAT_VERSION) return std::nullopt;
    device_record d;
    r.get(d);
    // A valid image is consumed to its last byte. Leftover bytes, or an OEM area not exactly
    // OEM_AREA_SIZE long, make the whole image unusable.
    if (r.in.remaining() != 0 || d.oem_area.size() != OEM_AREA_SIZE) return std::nullopt;
    return d;
  } catch (const token_error&) {
    return std::nullopt;
  }
}

namespace {

struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) close(fd);
  }
};

// Loops because write may store only part of the buffer. An interrupted call is retried, while an
// error or a zero-byte write ends in false.
bool write_all(int fd, std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Directory for the fsync after rename: "a/b.dat" gives "a", "/b.dat" gives "/", and a bare
// "b.dat" gives ".".
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool save_state_file(const std::string& path, std::span<const uint8_t> image) {
  // The temporary sits next to the target, so rename stays within one file system and replaces the
  // target in one step.
  const std::string temp = path + ".tmp";
  {
    // The inner block closes the temporary before rename. Mode 0600 limits the file to its owner.
    fd_guard out{open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) return false;
    // fsync puts the new bytes on disk before rename can expose them under the real name. On
    // failure the partial temporary is removed and the old file stays as it was.
    if (!write_all(out.fd, image) || fsync(out.fd) != 0) {
      unlink(temp.c_str());
      return false;
    }
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  // the rename itself must reach the disk before the answer goes out
  fd_guard folder{open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // False here means the new file is already in place, but its rename may not yet be durable.
  return folder.fd >= 0 && fsync(folder.fd) == 0;
}

std::optional<bytes> load_state_file(const std::string& path) {
  // A missing or unreadable file gives no result. An empty file gives an empty image, which
  // decode_state rejects.
  fd_guard in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  bytes image;
  uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = read(in.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    image.insert(image.end(), chunk, chunk + n);
  }
  return image;
}

}  // namespace tokensim
