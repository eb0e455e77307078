/*
 * Runs one soak thread's checks against the token. run first sets up a connection, the two
 * applications, the thread's file and keys, and the current OEM slot and file contents. It then
 * draws operations from the operations table until the deadline. Each SKF call goes through call,
 * which times it and sets call_failed_ or hung_. When an operation fails, failed_by_crash compares
 * the board's crash count with the one read at connect. If the token died, reconnect makes a new
 * connection and checks that the slot, file and keys still hold what the token acknowledged, using
 * the acknowledged and in-doubt pairs that the write operations keep.
 */
#include "soak_worker.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

namespace soak {
namespace {

using std::chrono::milliseconds;

// Upper bounds for random lengths: each is drawn as 1 + random % bound, so 1 to 2048 random bytes.
constexpr size_t max_random = 2048;
constexpr size_t max_digest_input = 3000;
constexpr size_t max_sm2_plain = 200;
// The OEM slots lie past the OEM identifier (0x80 to 0xFF), which decides
// whether the library accepts the token at all.
constexpr ULONG first_oem_slot = 0x100;
constexpr unsigned retry_pause_ms = 50;
// Only the first ten failures of a worker are printed; all are counted.
constexpr uint64_t reports_per_worker = 10;
// Connections a reconnect may make when the token is killed again while
// the new one is checked.
constexpr int reconnect_attempts = 5;

// A fixed-size char field need not end in a NUL, so the length is capped at its capacity.
std::string text_of(const char* field, size_t capacity) { return std::string(field, strnlen(field, capacity)); }

// Whether content just read back is the write the token acknowledged last
// or the one whose answer a crash took; either way it is then the
// acknowledged content.
template <class Bytes>
bool settles(const Bytes& read_back, Bytes& acknowledged, std::optional<Bytes>& in_doubt) {
  // Example: acknowledged A with B in doubt. Reading B makes B the acknowledged content and clears
  // the doubt. Reading C returns false and leaves both unchanged.
  if (read_back != acknowledged && !(in_doubt && read_back == *in_doubt)) return false;
  acknowledged = read_back;
  in_doubt.reset();
  return true;
}

}  // namespace

// 16 chars hold "0x", eight hex digits and the NUL.
std::string hex(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// run picks an entry uniformly by index, so adding an entry here adds it to the mix. The names
// appear only in failure reports.
const worker::operation worker::operations[] = {
    {"random bytes", &worker::random_bytes},
    {"device information", &worker::device_information},
    {"hardware serial", &worker::hardware_serial},
    {"OEM slot write and read-back", &worker::oem_slot},
    {"label under the device lock", &worker::label_under_lock},
    {"file write and read-back", &worker::file_write},
    {"digest on the token", &worker::token_digest},
    {"signature made by the token and verified", &worker::token_signature},
    {"SM2 encryption round trip", &worker::encryption_round_trip},
    {"SM4 round trip through a session key", &worker::sm4_round_trip},
    {"MAC by a session key", &worker::token_mac},
    {"RSA signature made by the token and verified", &worker::rsa_signature},
    {"RSA encryption decrypted by the token", &worker::rsa_decryption},
};

// figures_ binds to the board's entry for this slot. The seed mixes pid and slot so threads and
// processes draw different sequences.
worker::worker(skf_test::skf_api& api, board& shared, worker_settings settings)
    : api_(api),
      board_(shared),
      figures_(shared.workers[settings.slot]),
      settings_(std::move(settings)),
      random_(static_cast<unsigned>(getpid()) * 131u + static_cast<unsigned>(settings_.slot)),
      file_name_("worker " + std::to_string(settings_.slot)),
      host_key_(skf_test::sm2_generate()) {}

void worker::run(clock_type::time_point deadline) {
  // Order matters: the file and containers need the opened applications. The first reads of the
  // slot and file seed the acknowledged contents that later checks compare with.
  if (!connect() || !open_applications() || !create_file() || !create_signing_key() || !create_rsa_key() ||
      !read_slot(acknowledged_) || !read_file(file_acknowledged_)) {
    ++figures_.failures;
    std::fprintf(stderr, "soak: worker %d: no start: %s\n", settings_.slot, problem_.c_str());
    return;
  }
  while (clock_type::now() < deadline) {
    const operation& op = operations[random_() % std::size(operations)];
    // Reset per operation, so failed_by_crash judges only this operation's calls.
    call_failed_ = hung_ = false;
    problem_.clear();
    const bool right = (this->*op.run)();
    ++figures_.operations;
    if (right) continue;
    const bool crashed = failed_by_crash();
    // A failure caused by a crash, once reconnected, counts as a crash failure and not as a
    // failure.
    if (crashed && reconnect()) {
      ++figures_.crash_failures;
      continue;
    }
    // Post-increment: failures 0 to 9 are printed.
    if (figures_.failures++ < reports_per_worker)
      std::fprintf(stderr, "soak: worker %d (pid %d): %s: %s\n", settings_.slot, int(getpid()), op.name,
                   problem_.c_str());
    if (crashed) return;  // no connection to carry on with
  }
  api_.SKF_DisConnectDev(handle_);
}

bool worker::wrong(const std::string& what) {
  problem_ = what;
  return false;
}

bool worker::connect() {
  // The deadline is set once, and retries run every 50 ms; with the default 30000 ms that is about
  // 600 tries.
  const auto give_up = clock_type::now() + milliseconds(settings_.reconnect_bound_ms);
  for (;;) {
    // Read before connecting: a crash counted later may hit this connection.
    const uint32_t crashes = board_.crashes.load();
    DEVHANDLE h = nullptr;
    // Copied because SKF_ConnectDev takes a non-const char*.
    std::string name = settings_.serial;
    if (api_.SKF_ConnectDev(name.data(), &h) == SAR_OK) {
      handle_ = h;
      crashes_at_connect_ = crashes;
      return true;
    }
    // At least one attempt is always made before giving up.
    if (clock_type::now() > give_up) return wrong("no connection within " + std::to_string(settings_.reconnect_bound_ms) + " ms");
    std::this_thread::sleep_for(milliseconds(retry_pause_ms));
  }
}

bool worker::failed_by_crash() const {
  // A call that overran its bound is not blamed on a crash, even if a crash was counted.
  return call_failed_ && !hung_ && board_.crashes.load() != crashes_at_connect_;
}

bool worker::reconnect() {
  for (int attempt = 1;; ++attempt) {
    // Saved before connect overwrites handle_.
    const DEVHANDLE old_handle = handle_;
    if (!connect()) return false;
    ++figures_.reconnects;
    // The stale handle is closed only after the new connection exists.
    if (const ULONG rc = api_.SKF_DisConnectDev(old_handle); rc != SAR_OK)
      return wrong("the handle from before the crash did not close: " + hex(rc));
    // Cleared so the check below judges only the calls made by these checks.
    call_failed_ = hung_ = false;
    if (open_applications() && slot_holds_what_was_acknowledged() && file_holds_what_was_acknowledged() &&
        signing_key_is_kept() && rsa_key_is_kept())
      return true;
    // A token killed again while the checks ran is part of the reconnect.
    if (!failed_by_crash() || attempt == reconnect_attempts) return false;
  }
}

bool worker::open_applications() {
  // Short-circuits: the RSA application is not opened if the first fails.
  return open_application(application_name, application_) && open_application(rsa_application_name, rsa_application_);
}

bool worker::open_application(const char* name, HAPPLICATION& opened) {
  std::string text = name, pin = user_pin;
  ULONG retries = 0;
  // The PIN is verified on every open, so a reconnect logs in again.
  return call("SKF_OpenApplication", [&] { return api_.SKF_OpenApplication(handle_, text.data(), &opened); }) &&
         call("SKF_VerifyPIN", [&] { return api_.SKF_VerifyPIN(opened, USER_TYPE, pin.data(), &retries); });
}

bool worker::create_file() {
  return call("SKF_CreateFile", [&] {
    // The file is exactly file_bytes long (256 bytes), readable by anyone and writable by the
    // user.
    return api_.SKF_CreateFile(application_, file_name_.data(), ULONG(file_bytes().size()), SECURE_ANYONE_ACCOUNT,
                               SECURE_USER_ACCOUNT);
  });
}

// The container is named as the thread's file is; its pair is made once.
bool worker::create_signing_key() {
  // The container shares the file's per-slot name, so each worker has its own.
  if (!call("SKF_CreateContainer",
            [&] { return api_.SKF_CreateContainer(application_, file_name_.data(), &container_); }) ||
      !call("SKF_GenECCKeyPair", [&] { return api_.SKF_GenECCKeyPair(container_, SGD_SM2_1, &signing_public_); }))
    return false;
  // An OpenSSL key built from the exported point, for verifying the token's signatures.
  signing_key_ = skf_test::sm2_key(signing_public_);
  return signing_key_ != nullptr || wrong("the token's public key is no SM2 point");
}

// After a crash: the container opens again and holds the same pair.
bool worker::signing_key_is_kept() {
  ECCPUBLICKEYBLOB now{};
  // TRUE asks for the signing key. The length must come back as a whole blob, and the blob must
  // equal the one exported at creation.
  ULONG length = sizeof now;
  return call("SKF_OpenContainer",
              [&] { return api_.SKF_OpenContainer(application_, file_name_.data(), &container_); }) &&
         call("SKF_ExportPublicKey", [&] {
           return api_.SKF_ExportPublicKey(container_, TRUE, reinterpret_cast<BYTE*>(&now), &length);
         }) &&
         ((length == sizeof now && memcmp(&now, &signing_public_, sizeof now) == 0) ||
          wrong("the container's signing key changed"));
}

bool worker::read_file(file_bytes& out) {
  // Reads the whole file from offset 0; a short read counts as wrong.
  ULONG length = ULONG(out.size());
  if (!call("SKF_ReadFile", [&] {
        return api_.SKF_ReadFile(application_, file_name_.data(), 0, ULONG(out.size()), out.data(), &length);
      }))
    return false;
  return length == out.size() || wrong("SKF_ReadFile gave " + std::to_string(length) + " bytes");
}

bool worker::file_holds_what_was_acknowledged() {
  file_bytes now{};
  return read_file(now) && (settles(now, file_acknowledged_, file_in_doubt_) ||
                            wrong("the file holds neither the acknowledged write nor the unanswered one"));
}

bool worker::file_write() {
  file_bytes value{};
  std::generate(value.begin(), value.end(), [&] { return BYTE(random_()); });
  // Marked in doubt before the write, so a crash during it leaves both the old and the new content
  // acceptable on read-back.
  file_in_doubt_ = value;
  if (!call("SKF_WriteFile", [&] {
        return api_.SKF_WriteFile(application_, file_name_.data(), 0, value.data(), ULONG(value.size()));
      }))
    return false;
  file_acknowledged_ = value;
  file_in_doubt_.reset();
  // A successful write is read back at once.
  return file_holds_what_was_acknowledged();
}

// A digest the token computes, against OpenSSL's of the same bytes. The
// token keeps one digest per connection, which the threads of a process
// share: the device lock keeps the init and the digest together.
bool worker::token_digest() {
  struct algorithm {
    ULONG id;
    const EVP_MD* (*md)();
  };
  static const algorithm algorithms[] = {{SGD_SM3, EVP_sm3}, {SGD_SHA1, EVP_sha1}, {SGD_SHA256, EVP_sha256}};
  const algorithm& a = algorithms[random_() % std::size(algorithms)];
  std::vector<BYTE> data(1 + random_() % max_digest_input);
  std::generate(data.begin(), data.end(), [&] { return BYTE(random_()); });
  BYTE out[EVP_MAX_MD_SIZE];
  // In as the buffer's capacity, out as the digest length.
  ULONG length = sizeof out;
  const bool done = under_device_lock([&] {
    HANDLE digest = nullptr;
    const bool digested =
        call("SKF_DigestInit", [&] { return api_.SKF_DigestInit(handle_, a.id, nullptr, nullptr, 0, &digest); }) &&
        call("SKF_Digest", [&] { return api_.SKF_Digest(digest, data.data(), ULONG(data.size()), out, &length); });
    // The handle is closed whenever init gave one, even if the digest call failed.
    if (digest) api_.SKF_CloseHandle(digest);
    return digested;
  });
  if (!done) return false;
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int expected_length = 0;
  EVP_Digest(data.data(), data.size(), expected, &expected_length, a.md(), nullptr);
  return (length == expected_length && std::equal(out, out + length, expected)) ||
         wrong("SKF_Digest of " + std::to_string(data.size()) + " bytes differs from OpenSSL's");
}

// A signature by the thread's container: OpenSSL and the token both accept
// it, and the token refuses it for another digest.
bool worker::token_signature() {
  // SM2 signs a 32-byte value.
  skf_test::bytes digest(32);
  std::generate(digest.begin(), digest.end(), [&] { return BYTE(random_()); });
  ECCSIGNATUREBLOB signature{};
  if (!call("SKF_ECCSignData", [&] {
        return api_.SKF_ECCSignData(container_, digest.data(), ULONG(digest.size()), &signature);
      }))
    return false;
  if (!skf_test::openssl_verifies_digest(signing_key_.get(), digest, signature))
    return wrong("OpenSSL refuses the token's signature");
  // Copied because SKF_ECCVerify takes a non-const key pointer.
  ECCPUBLICKEYBLOB key = signing_public_;
  if (!call("SKF_ECCVerify", [&] {
        return api_.SKF_ECCVerify(handle_, &key, digest.data(), ULONG(digest.size()), &signature);
      }))
    return false;
  // Flips one bit, so the signature no longer matches.
  digest[0] ^= 0x01;
  // Called directly: an error code is the expected answer here, so it must not set call_failed_.
  if (api_.SKF_ECCVerify(handle_, &key, digest.data(), ULONG(digest.size()), &signature) == SAR_OK)
    return wrong("SKF_ECCVerify accepts the signature for another digest");
  return true;
}

// Plain text encrypted by the token for the host's key: OpenSSL decrypts
// it, and so does the token given the private key.
bool worker::encryption_round_trip() {
  skf_test::bytes plain(1 + random_() % max_sm2_plain);
  std::generate(plain.begin(), plain.end(), [&] { return BYTE(random_()); });
  ECCPUBLICKEYBLOB key = skf_test::public_blob(host_key_.get());
  // The header up to Cipher plus as many cipher bytes as plain bytes.
  skf_test::bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + plain.size());
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
  if (!call("SKF_ExtECCEncrypt",
            [&] { return api_.SKF_ExtECCEncrypt(handle_, &key, plain.data(), ULONG(plain.size()), cipher); }))
    return false;
  // The token's blob is converted to DER for OpenSSL.
  if (skf_test::openssl_decrypt(host_key_.get(), skf_test::cipher_der(blob)) != plain)
    return wrong("OpenSSL does not decrypt the token's cipher text to the plain text");
  ECCPRIVATEKEYBLOB private_key = skf_test::private_blob(host_key_.get());
  skf_test::bytes back(plain.size());
  ULONG length = ULONG(back.size());
  const bool decrypted = call("SKF_ExtECCDecrypt", [&] {
    return api_.SKF_ExtECCDecrypt(handle_, &private_key, cipher, back.data(), &length);
  });
  // Wiped whether or not the decryption succeeded.
  explicit_bzero(&private_key, sizeof private_key);
  if (!decrypted) return false;
  back.resize(length);
  return back == plain || wrong("SKF_ExtECCDecrypt gave other bytes than were encrypted");
}

bool worker::random_bytes() {
  std::vector<BYTE> bytes(1 + random_() % max_random);
  const auto length = static_cast<ULONG>(bytes.size());
  if (!call("SKF_GenRandom", [&] { return api_.SKF_GenRandom(handle_, bytes.data(), length); })) return false;
  // Outputs under 32 bytes are not checked, since short ones can repeat or be uniform by chance.
  if (bytes.size() < 32) return true;
  if (std::all_of(bytes.begin(), bytes.end(), [&](BYTE b) { return b == bytes[0]; }))
    return wrong(std::to_string(bytes.size()) + " equal bytes");
  // Only the first 32 bytes are compared; last_random_ holds at least that many, because only such
  // outputs are stored.
  if (!last_random_.empty() && std::equal(last_random_.begin(), last_random_.begin() + 32, bytes.begin()))
    return wrong("the same random bytes twice");
  last_random_ = std::move(bytes);
  return true;
}

bool worker::device_information() {
  DEVINFO info{};
  if (!call("SKF_GetDevInfo", [&] { return api_.SKF_GetDevInfo(handle_, &info); })) return false;
  const std::string serial = text_of(info.SerialNumber, sizeof info.SerialNumber);
  if (serial != settings_.serial) return wrong("serial number " + serial);
  const ULONG max_buffer = info.MaxBufferSize;  // DEVINFO is packed: read by value
  // The first answer is kept, and every later one must equal it.
  if (!max_buffer_) max_buffer_ = max_buffer;
  if (*max_buffer_ != max_buffer) return wrong("MaxBufferSize " + std::to_string(max_buffer));
  return true;
}

bool worker::hardware_serial() {
  ULONG length = 0;
  // The first call with no buffer asks for the length; the second fills it.
  if (!call("XKF_GetRawHWSN", [&] { return api_.XKF_GetRawHWSN(handle_, nullptr, &length); })) return false;
  std::vector<BYTE> serial(length);
  if (!call("XKF_GetRawHWSN", [&] { return api_.XKF_GetRawHWSN(handle_, serial.data(), &length); })) return false;
  serial.resize(length);
  if (hardware_serial_.empty()) hardware_serial_ = serial;
  return serial == hardware_serial_ || wrong("another hardware serial");
}

bool worker::read_slot(oem_bytes& out) {
  // Example: slot 3 gives 0x100 + 3 * 16 = 0x130.
  const ULONG offset = first_oem_slot + static_cast<ULONG>(settings_.slot) * out.size();
  BYTE command[] = {0xC0, 0x0A, BYTE(offset >> 8), BYTE(offset), BYTE(out.size())};
  BYTE answer[64];
  ULONG length = sizeof answer;
  if (!call("SKF_Transmit", [&] { return api_.SKF_Transmit(handle_, command, sizeof command, answer, &length); }))
    return false;
  // The answer must be the 16 data bytes followed by the ISO 7816 success status 90 00.
  if (length != out.size() + 2 || answer[out.size()] != 0x90 || answer[out.size() + 1] != 0x00)
    return wrong("ReadOemInfo answered " + std::to_string(length) + " bytes");
  std::copy_n(answer, out.size(), out.begin());
  return true;
}

bool worker::slot_holds_what_was_acknowledged() {
  oem_bytes now{};
  return read_slot(now) && (settles(now, acknowledged_, in_doubt_) ||
                            wrong("the OEM slot holds neither the acknowledged write nor the unanswered one"));
}

bool worker::oem_slot() {
  oem_bytes value{};
  std::generate(value.begin(), value.end(), [&] { return BYTE(random_()); });
  // Marks the value with the worker's slot.
  value[0] = BYTE(settings_.slot);
  const ULONG offset = first_oem_slot + static_cast<ULONG>(settings_.slot) * value.size();
  // In doubt from before the write until it is acknowledged, as in file_write.
  in_doubt_ = value;
  if (!call("XKF_WriteOemInfo", [&] { return api_.XKF_WriteOemInfo(handle_, offset, ULONG(value.size()), value.data()); }))
    return false;
  acknowledged_ = value;
  in_doubt_.reset();
  return slot_holds_what_was_acknowledged();
}

bool worker::label_under_lock() {
  char label[32];
  // A new label each time, such as "soak 2.7". The lock keeps other threads' SetLabel calls out
  // between the set and the read-back.
  std::snprintf(label, sizeof label, "soak %d.%u", settings_.slot, ++labels_);
  DEVINFO info{};
  return under_device_lock([&] {
    return call("SKF_SetLabel", [&] { return api_.SKF_SetLabel(handle_, label); }) &&
           call("SKF_GetDevInfo", [&] { return api_.SKF_GetDevInfo(handle_, &info); }) &&
           (text_of(info.Label, sizeof info.Label) == label ||
            wrong("label " + text_of(info.Label, sizeof info.Label)));
  });
}

}  // namespace soak
