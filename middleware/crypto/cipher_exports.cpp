// Symmetric encryption and decryption with a session key: Init, then either
// one call for the whole message or Updates and a Final. Each call knows
// the length it will give back before the token is asked, so a short
// buffer is refused before any input is taken and nothing is lost.
#include <string.h>

#include <vector>

#include "core/export_frame.h"
#include "crypto/cipher_steps.h"
#include "transport/token_manager.h"

namespace veltrakey {
namespace {

// Output that may be plain text: wiped when released. Its room is
// reserved before use, so that it never grows behind a copy.
class output_bytes : public std::vector<uint8_t> {
public:
  explicit output_bytes(size_t room) { reserve(room); }
  output_bytes(const output_bytes&) = delete;
  output_bytes& operator=(const output_bytes&) = delete;
  ~output_bytes() {
    if (capacity()) explicit_bzero(data(), capacity());
  }
};

// The size query and the room check every call makes first: SAR_OK when
// the caller's buffer takes `needed` bytes; otherwise the length is written
// and `*answered` set (a null buffer is a successful query).
ULONG check_room(size_t needed, BYTE* out, ULONG* out_length, bool* answered) {
  *answered = true;
  if (!out) {
    *out_length = static_cast<ULONG>(needed);
    return SAR_OK;
  }
  if (*out_length < needed) {
    *out_length = static_cast<ULONG>(needed);
    return SAR_BUFFER_TOO_SMALL;
  }
  *answered = false;
  return SAR_OK;
}

ULONG deliver(const std::vector<uint8_t>& result, BYTE* out, ULONG* out_length) {
  return copy_sized_output(result, out, out_length);
}

// Runs `work` on the key's operation; a failure ends the operation, as the
// token's side of it can no longer be trusted to match.
template <class Work>
ULONG run_step(cipher_run& run, bool ends, Work work) {
  const ULONG rc = work();
  if (rc != SAR_OK || ends) run.end();
  return rc;
}

ULONG init_export(HANDLE hKey, const BLOCKCIPHERPARAM& param, bool encrypt) {
  return locked_export([&]() -> ULONG {
    const found_session_key found = find_session_key(hKey);
    if (!found.key) return SAR_INVALIDHANDLEERR;
    return init_cipher(found, param, encrypt);
  });
}

// The common head of the data calls: the running key and its arguments.
ULONG data_call(HANDLE hKey, bool encrypt, const BYTE* input, ULONG length, ULONG* out_length,
                found_session_key& found) {
  if (const ULONG rc = running_key(hKey, encrypt, found); rc != SAR_OK) return rc;
  if ((!input && length) || !out_length) return SAR_INVALIDPARAMERR;
  return SAR_OK;
}

ULONG encrypt(HANDLE hKey, const BYTE* input, ULONG length, BYTE* out, ULONG* out_length) {
  found_session_key found;
  if (const ULONG rc = data_call(hKey, true, input, length, out_length, found); rc != SAR_OK) return rc;
  cipher_run run(found);
  const size_t total = run.pending() + length;
  if (run.needs_whole_blocks() && total % run.block()) return SAR_INVALIDPARAMERR;
  bool answered = false;
  if (const ULONG rc = check_room(run.padded_length(total), out, out_length, &answered); answered) return rc;
  output_bytes result(run.padded_length(total));
  run.append({input, length});
  return run_step(run, true, [&] {
    if (const ULONG rc = run.send_pieces(false, result); rc != SAR_OK) return rc;
    if (const ULONG rc = run.finish(result); rc != SAR_OK) return rc;
    return deliver(result, out, out_length);
  });
}

ULONG encrypt_update(HANDLE hKey, const BYTE* input, ULONG length, BYTE* out, ULONG* out_length) {
  found_session_key found;
  if (const ULONG rc = data_call(hKey, true, input, length, out_length, found); rc != SAR_OK) return rc;
  cipher_run run(found);
  const size_t needed = run.pieces_output(run.pending() + length, false);
  bool answered = false;
  if (const ULONG rc = check_room(needed, out, out_length, &answered); answered) return rc;
  output_bytes result(needed);
  run.append({input, length});
  return run_step(run, false, [&] {
    if (const ULONG rc = run.send_pieces(false, result); rc != SAR_OK) return rc;
    return deliver(result, out, out_length);
  });
}

ULONG encrypt_final(HANDLE hKey, BYTE* out, ULONG* out_length) {
  found_session_key found;
  if (const ULONG rc = data_call(hKey, true, nullptr, 0, out_length, found); rc != SAR_OK) return rc;
  cipher_run run(found);
  if (run.bulk()) token_access.bulk_mode(found.device->transport, false);
  const size_t needed = run.padded_length(run.pending());
  if (out && run.needs_whole_blocks() && run.pending() % run.block()) return SAR_INVALIDPARAMERR;
  bool answered = false;
  if (const ULONG rc = check_room(needed, out, out_length, &answered); answered) return rc;
  output_bytes result(needed);
  return run_step(run, true, [&] {
    if (const ULONG rc = run.send_pieces(false, result); rc != SAR_OK) return rc;
    if (const ULONG rc = run.finish(result); rc != SAR_OK) return rc;
    return deliver(result, out, out_length);
  });
}

ULONG decrypt(HANDLE hKey, const BYTE* input, ULONG length, BYTE* out, ULONG* out_length) {
  found_session_key found;
  if (const ULONG rc = data_call(hKey, false, input, length, out_length, found); rc != SAR_OK) return rc;
  cipher_run run(found);
  const size_t total = run.pending() + length;
  bool answered = false;
  if (const ULONG rc = check_room(total, out, out_length, &answered); answered) return rc;
  if (run.block_cipher_mode() && total % run.block()) return SAR_INDATALENERR;
  output_bytes result(total);
  run.append({input, length});
  return run_step(run, true, [&] {
    if (const ULONG rc = run.send_pieces(run.pads(), result); rc != SAR_OK) return rc;
    if (const ULONG rc = run.finish(result); rc != SAR_OK) return rc;
    return deliver(result, out, out_length);
  });
}

// The output is known before the token is asked: the whole blocks that
// leave, less the last one while padding is to be removed at the end.
ULONG decrypt_update(HANDLE hKey, const BYTE* input, ULONG length, BYTE* out, ULONG* out_length) {
  found_session_key found;
  if (const ULONG rc = data_call(hKey, false, input, length, out_length, found); rc != SAR_OK) return rc;
  cipher_run run(found);
  const size_t needed = run.pieces_output(run.pending() + length, run.pads());
  bool answered = false;
  if (const ULONG rc = check_room(needed, out, out_length, &answered); answered) return rc;
  output_bytes result(needed);
  run.append({input, length});
  if (run.bulk()) token_access.bulk_mode(found.device->transport, true);
  const ULONG rc = run_step(run, false, [&] { return run.send_pieces(run.pads(), result); });
  if (run.bulk()) token_access.bulk_mode(found.device->transport, false);
  return rc == SAR_OK ? deliver(result, out, out_length) : rc;
}

ULONG decrypt_final(HANDLE hKey, BYTE* out, ULONG* out_length) {
  found_session_key found;
  if (const ULONG rc = data_call(hKey, false, nullptr, 0, out_length, found); rc != SAR_OK) return rc;
  cipher_run run(found);
  const size_t pending = run.pending();
  bool answered = false;
  if (const ULONG rc = check_room(pending, out, out_length, &answered); answered) return rc;
  if (run.block_cipher_mode() && pending % run.block()) return SAR_INDATALENERR;
  output_bytes result(pending);
  return run_step(run, true, [&] {
    if (const ULONG rc = run.send_pieces(run.pads(), result); rc != SAR_OK) return rc;
    if (const ULONG rc = run.finish(result); rc != SAR_OK) return rc;
    return deliver(result, out, out_length);
  });
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam) {
  return init_export(hKey, EncryptParam, true);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE* pbData, ULONG ulDataLen, BYTE* pbEncryptedData,
                                               ULONG* pulEncryptedLen) {
  return locked_export([&] { return encrypt(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE* pbData, ULONG ulDataLen,
                                                     BYTE* pbEncryptedData, ULONG* pulEncryptedLen) {
  return locked_export([&] { return encrypt_update(hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE* pbEncryptedData, ULONG* pulEncryptedDataLen) {
  return locked_export([&] { return encrypt_final(hKey, pbEncryptedData, pulEncryptedDataLen); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam) {
  return init_export(hKey, DecryptParam, false);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData,
                                               ULONG* pulDataLen) {
  return locked_export([&] { return decrypt(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen,
                                                     BYTE* pbData, ULONG* pulDataLen) {
  return locked_export([&] { return decrypt_update(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE* pbDecryptedData, ULONG* pulDecryptedDataLen) {
  return locked_export([&] { return decrypt_final(hKey, pbDecryptedData, pulDecryptedDataLen); });
}
