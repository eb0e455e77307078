/*
 * Runs SM4 through the token's cipher for the PKCS #11 encrypt and decrypt calls, in ECB or with
 * an initial value, with or without padding. start_symmetric loads the key and the initial value
 * into the token. symmetric_update sends only whole blocks and keeps the remainder in op.data
 * between calls. symmetric_finish takes the final data, with the module adding or checking the
 * padding. symmetric_input_fits and symmetric_output_size answer length questions before any token
 * call, which is what lets callers size buffers up front.
 */
#include "symmetric_steps.h"

#include <string.h>

#include <algorithm>

namespace vk_pkcs11 {
namespace {

// The SM4 block size in bytes. It is also the required length of the initial value and the largest
// padding count.
constexpr size_t block = 16;

// Only this mechanism pads. The token never sees padding work, because the module adds and strips
// the padding itself.
bool padded(const mechanism& m) { return m.type == CKM_VK_SM4_CBC_PAD; }

// The mechanism parameter: the initial value for CBC, nothing for ECB.
CK_RV initial_value(const mechanism& m, const CK_MECHANISM& given, BLOCKCIPHERPARAM& param) {
  // Cleared first, so ECB hands the token a zero initial value of length zero.
  param = BLOCKCIPHERPARAM{};
  if (m.capability == SGD_SM4_ECB)
    return given.pParameter == nullptr && given.ulParameterLen == 0 ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
  // Every other mode needs exactly 16 bytes; an 8- or 32-byte parameter gives
  // CKR_MECHANISM_PARAM_INVALID.
  if (given.pParameter == nullptr || given.ulParameterLen != block) return CKR_MECHANISM_PARAM_INVALID;
  memcpy(param.IV, given.pParameter, block);
  param.IVLen = block;
  return CKR_OK;
}

// Whole blocks through the token's cipher, the output as long as the input.
CK_RV run_blocks(module_state& state, slot& owner, const crypto_operation& op, key_use use, const uint8_t* in,
                 size_t length, uint8_t* out) {
  // Nothing to send, so the token is not called at all.
  if (length == 0) return CKR_OK;
  const auto update = use == key_use::encrypt ? state.skf.SKF_EncryptUpdate : state.skf.SKF_DecryptUpdate;
  // The output capacity passed in equals the input length, since block ciphering keeps the length.
  ULONG produced = static_cast<ULONG>(length);
  const ULONG rc = update(op.cipher_key, const_cast<uint8_t*>(in), static_cast<ULONG>(length), out, &produced);
  if (rc != SAR_OK) return state.token_failure(owner, rc);
  // A token that reports any output length other than the input length is treated as a device
  // error.
  return produced == length ? CKR_OK : CKR_DEVICE_ERROR;
}

// How many of `total` bytes an update sends: whole blocks, less the last
// one while a padded decryption may still end there.
size_t ready_length(const mechanism& m, key_use use, size_t total) {
  // Rounds down to whole blocks. With 35 bytes in total, 32 go out and 3 are kept. With exactly 32
  // bytes in a padded decryption, only 16 go out, keeping the final block that may hold the
  // padding for symmetric_finish.
  const size_t whole = total / block * block;
  return padded(m) && use == key_use::decrypt && whole == total && whole > 0 ? whole - block : whole;
}

}  // namespace

CK_RV start_symmetric(module_state& state, slot& owner, const mechanism& m, const CK_MECHANISM& given,
                      const token_object& key, key_use use, crypto_operation& op) {
  BLOCKCIPHERPARAM param;
  if (const CK_RV rv = initial_value(m, given, param); rv != CKR_OK) return rv;
  crypto_operation started;
  started.mechanism = m.type;
  // The key value is copied for the token call, and the copy is wiped right after, whether or not
  // the call succeeded.
  bytes value = key.secret;
  ULONG rc = state.skf.SKF_SetSymmKey(owner.device->handle, value.data(), m.capability, &started.cipher_key);
  explicit_bzero(value.data(), value.size());
  if (rc != SAR_OK) return state.token_failure(owner, rc);
  rc = use == key_use::encrypt ? state.skf.SKF_EncryptInit(started.cipher_key, param)
                               : state.skf.SKF_DecryptInit(started.cipher_key, param);
  // The token key handle from SKF_SetSymmKey is released through state.end before the failure is
  // reported.
  if (rc != SAR_OK) {
    state.end(started);
    return state.token_failure(owner, rc);
  }
  // op is replaced only on success, so a failed start leaves the caller's operation as it was.
  started.active = true;
  op = std::move(started);
  return CKR_OK;
}

CK_RV symmetric_update(module_state& state, slot& owner, crypto_operation& op, key_use use, const CK_BYTE* part,
                       CK_ULONG length, CK_BYTE* out, CK_ULONG* out_length) {
  if (!data_ok(part, length)) return finish(state, op, CKR_ARGUMENTS_BAD, true);
  const mechanism& m = *find_mechanism(op.mechanism);
  const size_t ready = ready_length(m, use, op.data.size() + length);
  // Returns here when give_length fails or out is null, which is a size query. op.data is still
  // untouched, so the same call can be repeated.
  if (const CK_RV rv = give_length(out, out_length, ready); rv != CKR_OK || out == nullptr) return rv;
  // The kept bytes come first, then the new part. Everything from `ready` onwards becomes the new
  // remainder in op.data.
  bytes all = op.data;
  all.insert(all.end(), part, part + length);
  const CK_RV rv = run_blocks(state, owner, op, use, all.data(), ready, out);
  op.data.assign(all.begin() + static_cast<ptrdiff_t>(ready), all.end());
  // The joined plaintext or ciphertext is wiped before the buffer is freed.
  explicit_bzero(all.data(), all.size());
  return finish(state, op, rv, false);
}

CK_RV symmetric_finish(module_state& state, slot& owner, const crypto_operation& op, key_use use, const bytes& input,
                       bytes& output) {
  const bool pad = padded(*find_mechanism(op.mechanism));
  bytes data = input;
  // CBC_PAD encryption always appends 1 to 16 bytes, each equal to the count. For example, 20
  // bytes get 12 bytes of value 12, and 32 bytes get a full block of value 16.
  if (pad && use == key_use::encrypt) data.insert(data.end(), block - data.size() % block, block - data.size() % block);
  output.assign(data.size(), 0);
  const CK_RV rv = run_blocks(state, owner, op, use, data.data(), data.size(), output.data());
  explicit_bzero(data.data(), data.size());
  // A length error during decryption is reported as an error about the encrypted data's length.
  if (rv != CKR_OK) return use == key_use::decrypt && rv == CKR_DATA_LEN_RANGE ? CKR_ENCRYPTED_DATA_LEN_RANGE : rv;
  if (!pad || use == key_use::encrypt) return CKR_OK;
  // PKCS #7: the last byte counts the padding bytes, each of that value.
  const uint8_t count = output.back();
  const bool good = count >= 1 && count <= block &&
                    std::all_of(output.end() - count, output.end(), [count](uint8_t b) { return b == count; });
  if (!good) return CKR_ENCRYPTED_DATA_INVALID;
  output.resize(output.size() - count);
  return CKR_OK;
}

CK_RV symmetric_input_fits(const mechanism& m, key_use use, size_t length) {
  // Padded encryption takes any length, zero included. Unpadded encryption needs whole blocks.
  if (use == key_use::encrypt) return padded(m) || length % block == 0 ? CKR_OK : CKR_DATA_LEN_RANGE;
  // Decryption needs whole blocks. Padded decryption needs at least one, because every padded
  // ciphertext carries at least one block of padding.
  const bool fits = length % block == 0 && (!padded(m) || length > 0);
  return fits ? CKR_OK : CKR_ENCRYPTED_DATA_LEN_RANGE;
}

output_size symmetric_output_size(const mechanism& m, key_use use, size_t input_length) {
  if (!padded(m)) return {input_length, true};
  // For example, 20 bytes encrypt to 32, 32 bytes to 48, and 0 bytes to 16.
  if (use == key_use::encrypt) return {input_length / block * block + block, true};
  return {input_length, false};  // at most: the padding is known once decrypted
}

}  // namespace vk_pkcs11
