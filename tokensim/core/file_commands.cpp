// File family: named files inside an application, with read and write rights.
#include <algorithm>

#include "core/token.h"
#include "core/token_keys.h"

namespace tokensim {
namespace {

// Keeps named, fixed-size files inside an application and serves the commands that create, delete,
// list, describe, read and write them. Each file carries read and write rights checked through the
// token before content is touched. Read and write requests share one parsing helper for
// application, offset, optional length and name. Encrypted reads and writes pass the bytes through
// a counter keystream whose position lives in the session key, so a file can be moved in several
// pieces.
constexpr size_t ATTRIBUTE_SIZE = 44;
constexpr size_t MAX_FILES = 64;
constexpr size_t MAX_FILE_SIZE = 0xFFFF;

// P1 is the high byte and P2 the low byte; for example P1 0x01 and P2 0x02 give application
// 0x0102.
uint16_t app_from_p1p2(const command_unit& c) { return static_cast<uint16_t>(c.p1 << 8 | c.p2); }

file_record& find_file(application_record& a, const std::string& name) {
  for (auto& f : a.files)
    if (f.name == name) return f;
  throw token_error(SW_FILE_NOT_FOUND);
}

void create_file(token& t, const command_unit& c, answer&) {
  application_record& a = t.app(app_from_p1p2(c));
  if (!t.rights_allow(a.id, a.create_rights)) throw token_error(SW_SECURITY_NOT_SATISFIED);
  data_reader in(c.data);
  // The attribute record is exactly 44 bytes: a 32-byte name field, a big-endian 4-byte size, then
  // read and write rights as little-endian words.
  if (in.remaining() != ATTRIBUTE_SIZE) throw token_error(SW_WRONG_LENGTH);
  file_record f;
  f.name = field_text(in.take(32));
  const uint32_t size = in.u32();
  f.read_rights = in.u32_le();
  f.write_rights = in.u32_le();
  if (f.name.empty() || size > MAX_FILE_SIZE) throw token_error(SW_WRONG_DATA);
  if (std::any_of(a.files.begin(), a.files.end(), [&](const auto& g) { return g.name == f.name; }))
    throw token_error(SW_FILE_EXISTS);
  // Each file costs its size plus 64 bytes against free space; a 100-byte file needs 164 bytes
  // free. Sixty-four files per application are the limit.
  if (a.files.size() >= MAX_FILES || size + 64 > t.free_space()) throw token_error(SW_NO_ROOM);
  // The size is fixed here and content starts zeroed; writes can later change bytes but never the
  // length.
  f.content.assign(size, 0);
  a.files.push_back(std::move(f));
}

void delete_file(token& t, const command_unit& c, answer&) {
  application_record& a = t.app(app_from_p1p2(c));
  // The whole data field is the name, with no length prefix.
  file_record& f = find_file(a, std::string(c.data.begin(), c.data.end()));
  if (!t.rights_allow(a.id, f.write_rights)) throw token_error(SW_SECURITY_NOT_SATISFIED);
  std::erase_if(a.files, [&](const auto& g) { return &g == &f; });
}

void enum_files(token& t, const command_unit& c, answer& out) {
  const uint16_t id = app_from_p1p2(c);
  // A listing too long for one answer is continued by next_listing_portion; only a fresh request
  // builds the list again.
  if (next_listing_portion(t, c, id, out)) return;
  bytes list;
  for (const auto& f : t.app(id).files) {
    put_bytes(list, std::span(reinterpret_cast<const uint8_t*>(f.name.data()), f.name.size()));
    list.push_back(0);
  }
  // Names end with a zero byte each, and one more zero ends the list: files A and B give A 00 B 00
  // 00.
  list.push_back(0);
  answer_listing(t, c, id, std::move(list), out);
}

void get_file_info(token& t, const command_unit& c, answer& out) {
  const file_record& f = find_file(t.app(app_from_p1p2(c)), std::string(c.data.begin(), c.data.end()));
  // The size is big-endian while the rights are little-endian, the same layout create_file
  // accepts.
  put_u32(out.data, static_cast<uint32_t>(f.content.size()));
  put_u32_le(out.data, f.read_rights);
  put_u32_le(out.data, f.write_rights);
}

struct file_access {
  application_record* app;
  file_record* file;
  size_t offset;
};

// app, offset, [length,] name length, name
file_access read_access(token& t, data_reader& in, size_t* length) {
  application_record& a = t.app(in.u16());
  const size_t offset = in.u16();
  if (length) *length = in.u16();
  const std::string name = in.text(in.u16());
  // A missing file is reported before any rights check, which the caller's read or write step
  // does.
  return {&a, &find_file(a, name), offset};
}

bytes read_piece(token& t, const file_access& f, size_t length) {
  if (!t.rights_allow(f.app->id, f.file->read_rights)) throw token_error(SW_SECURITY_NOT_SATISFIED);
  const bytes& content = f.file->content;
  // An offset at or past the end gives an empty answer, and a length past the end is cut: offset
  // 90, length 20 on 100 bytes gives 10.
  if (f.offset >= content.size()) return {};
  const size_t n = std::min(length, content.size() - f.offset);
  return bytes(content.begin() + static_cast<long>(f.offset), content.begin() + static_cast<long>(f.offset + n));
}

void write_piece(token& t, const file_access& f, std::span<const uint8_t> data) {
  if (!t.rights_allow(f.app->id, f.file->write_rights)) throw token_error(SW_SECURITY_NOT_SATISFIED);
  bytes& content = f.file->content;
  // The data must fit wholly inside the existing content; a write that would run past the end is
  // refused rather than cut or grown.
  if (f.offset > content.size() || data.size() > content.size() - f.offset) throw token_error(SW_WRONG_LENGTH);
  std::copy(data.begin(), data.end(), content.begin() + static_cast<long>(f.offset));
}

void read_file(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  size_t length = 0;
  const file_access f = read_access(t, in, &length);
  in.finish();
  out.data = read_piece(t, f, length);
}

void write_file(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  const file_access f = read_access(t, in, nullptr);
  const auto data = in.take(in.u16());
  in.finish();
  write_piece(t, f, data);
}

// File contents through a session key: a keystream of the key's block cipher
// over a counter, continued across pieces and restarted after the last one,
// so each piece keeps its length.
void apply_keystream(const token& t, session_key& k, std::span<uint8_t> data) {
  const cipher_info info = t.cipher(k.algorithm);
  const size_t b = info.block_size;
  // The counter block holds the block index big-endian in its last 8 bytes; the position within
  // the block picks the keystream byte. With 16-byte blocks and position 20, block 1 is encrypted
  // and use starts at its byte 4.
  for (size_t i = 0; i < data.size();) {
    const uint64_t block = k.file_position / b;
    bytes counter(b, 0);
    for (size_t j = 0; j < 8 && j < b; ++j) counter[b - 1 - j] = static_cast<uint8_t>(block >> (8 * j));
    const auto stream = ecb_crypt(info, k.value, counter, true);
    if (!stream) throw token_error(SW_WRONG_DATA);
    for (size_t j = k.file_position % b; j < b && i < data.size(); ++j, ++i, ++k.file_position)
      data[i] ^= (*stream)[j];
  }
}

void crypt_read_file(token& t, const command_unit& c, answer& out) {
  data_reader in(c.data);
  size_t length = 0;
  const file_access f = read_access(t, in, &length);
  session_key& k = t.key(read_key_ref(in));
  in.finish();
  out.data = read_piece(t, f, length);
  apply_keystream(t, k, out.data);
  // Nonzero P1 marks the last piece, so the next transfer starts its keystream from position 0
  // again.
  if (c.p1) k.file_position = 0;
}

void crypt_write_file(token& t, const command_unit& c, answer&) {
  data_reader in(c.data);
  const file_access f = read_access(t, in, nullptr);
  const size_t length = in.u16();
  session_key& k = t.key(read_key_ref(in));
  bytes data = in.copy(length);
  in.finish();
  // The data is decrypted before the write checks, so the keystream position moves on even if
  // write_piece then refuses.
  apply_keystream(t, k, data);
  write_piece(t, f, data);
  if (c.p1) k.file_position = 0;
}

// Drops any partly sent listing, so the next listing request starts from the beginning.
void set_mfs_cursor(token& t, const command_unit&, answer&) {
  t.session.export_rest.clear();
  t.session.export_started = false;
  t.session.export_request.clear();
}

const command_route ROUTES[] = {
    {0x80, 0x30, ANY, ANY, create_file},     {0x80, 0x32, ANY, ANY, delete_file},
    {0x80, 0x34, ANY, ANY, enum_files},      {0x80, 0x36, ANY, ANY, get_file_info},
    {0x80, 0x38, ZERO, ZERO, read_file},     {0x80, 0x3A, ZERO, ZERO, write_file},
    {0xC0, 0x52, ANY, ANY, set_mfs_cursor},  {0xC0, 0x54, FLAG, ZERO, crypt_read_file},
    {0xC0, 0x56, FLAG, ZERO, crypt_write_file},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the program's lifetime.
std::span<const command_route> file_routes() { return ROUTES; }

}  // namespace tokensim
