// File contents moved through a session key: the token applies the key to
// each piece on its way into or out of the file. Pieces are half a command
// long, and every call ends with one piece flagged as the last, after which
// the token starts the key afresh.
#include <algorithm>
#include <string_view>
#include <vector>

#include "core/export_frame.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {

constexpr size_t file_name_field = 32;
// Offsets and sizes travel in two bytes: a file ends before 0x10000.
constexpr uint64_t file_space = 0x10000;

struct file_piece {
  const found_session_key& key;
  std::string_view name;
  size_t offset;
  bool last;
};

command_args flagged(const file_piece& piece, const command_writer& data) {
  return {.p1 = static_cast<uint8_t>(piece.last ? 1 : 0), .data = data.view()};
}

command_writer& put_key_ids(command_writer& out, const found_session_key& key) {
  return put_ids(out, *key.container).be16(key.key->key_id);
}

// One "CryptReadFile": up to `length` bytes of the file, through the key.
ULONG read_piece(const file_piece& piece, size_t length, std::vector<uint8_t>& out) {
  command_writer data;
  put_ids(data, *piece.key.application)
      .be16(static_cast<uint32_t>(piece.offset))
      .be16(static_cast<uint32_t>(length))
      .be16(static_cast<uint32_t>(piece.name.size()))
      .text(piece.name);
  put_key_ids(data, piece.key);
  command_args args = flagged(piece, data);
  args.le = static_cast<int32_t>(length);
  std::vector<uint8_t> answer;
  if (const ULONG rc =
          send_token_command(piece.key.device->transport, cmd::crypt_read_file, args, &answer, {.capacity = length});
      rc != SAR_OK)
    return rc;
  out.insert(out.end(), answer.begin(), answer.end());
  return SAR_OK;
}

// One "CryptWriteFile" of `bytes` at the piece's offset.
ULONG write_piece(const file_piece& piece, std::span<const uint8_t> bytes) {
  command_writer data(16 + piece.name.size() + bytes.size());
  put_ids(data, *piece.key.application)
      .be16(static_cast<uint32_t>(piece.offset))
      .be16(static_cast<uint32_t>(piece.name.size()))
      .text(piece.name)
      .be16(static_cast<uint32_t>(bytes.size()));
  put_key_ids(data, piece.key).bytes(bytes);
  return send_token_command(piece.key.device->transport, cmd::crypt_write_file, flagged(piece, data));
}

// The common checks: the key, a file name that fits its field, a range
// inside a file, and a piece size the token takes.
ULONG file_call(HANDLE hKey, const char* file_name, ULONG offset, ULONG size, found_session_key& key,
                std::string_view& name, size_t& half) {
  key = find_session_key(hKey);
  if (!key.key) return SAR_INVALIDHANDLEERR;
  if (!text_fits(file_name, file_name_field) || !*file_name) return SAR_INVALIDPARAMERR;
  if (uint64_t{offset} + size > file_space) return SAR_INDATALENERR;
  name = file_name;
  half = key.device->max_data / 2;
  return half == 0 ? SAR_FAIL : SAR_OK;
}

ULONG encrypt_read_file(HANDLE hKey, const char* file_name, ULONG offset, ULONG size, BYTE* out, ULONG* out_length) {
  found_session_key key;
  std::string_view name;
  size_t half = 0;
  if (const ULONG rc = file_call(hKey, file_name, offset, size, key, name, half); rc != SAR_OK) return rc;
  if (!out_length) return SAR_INVALIDPARAMERR;
  if (!out || *out_length < size) {
    const ULONG rc = out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    *out_length = size;
    return rc;
  }
  std::vector<uint8_t> result;
  result.reserve(size);
  size_t left = size;
  // Full pieces until a short one marks the end of the file.
  while (left >= half) {
    const size_t before = result.size();
    if (const ULONG rc = read_piece({key, name, offset + before, false}, half, result); rc != SAR_OK) return rc;
    if (result.size() - before < half) {
      left = 0;
      break;
    }
    left -= half;
  }
  if (const ULONG rc = read_piece({key, name, offset + result.size(), true}, left, result); rc != SAR_OK) return rc;
  std::copy(result.begin(), result.end(), out);
  *out_length = static_cast<ULONG>(result.size());
  return SAR_OK;
}

ULONG encrypt_write_file(HANDLE hKey, const char* file_name, ULONG offset, const BYTE* data, ULONG size) {
  found_session_key key;
  std::string_view name;
  size_t half = 0;
  if (const ULONG rc = file_call(hKey, file_name, offset, size, key, name, half); rc != SAR_OK) return rc;
  if (!data && size) return SAR_INVALIDPARAMERR;
  const std::span<const uint8_t> bytes(data, size);
  size_t done = 0;
  for (; size - done >= half; done += half)
    if (const ULONG rc = write_piece({key, name, offset + done, false}, bytes.subspan(done, half)); rc != SAR_OK)
      return rc;
  return write_piece({key, name, offset + done, true}, bytes.subspan(done));
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EncryptReadFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                                                       BYTE* pbOutData, ULONG* pulOutLen) {
  return locked_export([&] { return encrypt_read_file(hKey, szFileName, ulOffset, ulSize, pbOutData, pulOutLen); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EncryptWriteFile(HANDLE hKey, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                                                        ULONG ulSize) {
  return locked_export([&] { return encrypt_write_file(hKey, szFileName, ulOffset, pbData, ulSize); });
}
