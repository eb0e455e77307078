// Public-key encryption (RSA on the host, SM2 by the token) and decryption
// with the token's private keys, and the last step of the SM4 ciphers. SM2
// cipher texts take the DER form OpenSSL reads and writes.
#include <string.h>

#include <algorithm>

#include "host_public_ops.h"
#include "key_forms.h"
#include "key_operation_steps.h"
#include "symmetric_steps.h"

namespace vk_pkcs11 {
namespace {

// The largest plaintext, in bytes, that SM2 decryption here passes to the token.
constexpr size_t max_sm2_cipher = 256;

// The token's codes for a refused input, told as codes about cipher text.
CK_RV decryption_failure(module_state& state, slot& owner, ULONG rc) {
  const CK_RV rv = state.token_failure(owner, rc);
  // The rejected input is a cipher text, so the token's length and invalid-data codes are recast
  // as their cipher-text forms. Any other code passes through unchanged.
  return rv == CKR_DATA_LEN_RANGE ? CKR_ENCRYPTED_DATA_LEN_RANGE : rv == CKR_DATA_INVALID ? CKR_ENCRYPTED_DATA_INVALID : rv;
}

CK_RV sm2_encrypt(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output) {
  // The area is the blob's fixed header plus room for a cipher part as long as the plaintext.
  std::vector<uint8_t> area(skftool::cipher_blob_header + input.size(), 0);
  ECCCIPHERBLOB* blob = skftool::as_cipher_blob(area);
  ECCPUBLICKEYBLOB recipient = to_ecc_blob(*op.key);
  // The token call takes a writable buffer, so the plaintext is copied, and the copy is wiped
  // right after the call whatever the call returns.
  bytes plain = input;
  const ULONG rc = state.skf.SKF_ExtECCEncrypt(owner.device->handle, &recipient, plain.data(),
                                               static_cast<ULONG>(plain.size()), blob);
  explicit_bzero(plain.data(), plain.size());
  if (rc != SAR_OK) return state.token_failure(owner, rc);
  // A cipher part of any other length would not match the area sized for it, so it is reported as
  // a device error.
  if (blob->CipherLen != input.size()) return CKR_DEVICE_ERROR;
  output = skftool::der_of_cipher_blob(*blob);
  return output.empty() ? CKR_DEVICE_ERROR : CKR_OK;
}

CK_RV sm2_decrypt(module_state& state, slot& owner, HCONTAINER container, const bytes& input, bytes& output) {
  std::vector<uint8_t> area;
  if (!skftool::cipher_blob_of_der(input, area)) return CKR_ENCRYPTED_DATA_INVALID;
  ECCCIPHERBLOB* blob = skftool::as_cipher_blob(area);
  // This check runs before the output buffer is sized from CipherLen.
  if (blob->CipherLen > max_sm2_cipher) return CKR_ENCRYPTED_DATA_LEN_RANGE;
  output.assign(blob->CipherLen, 0);
  ULONG length = blob->CipherLen;
  const ULONG rc = state.skf.SKF_ECCPrvKeyDecrypt(container, blob, output.data(), &length);
  output.resize(std::min<size_t>(length, output.size()));
  return rc == SAR_OK ? CKR_OK : decryption_failure(state, owner, rc);
}

}  // namespace

CK_RV encrypt_data(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output) {
  switch (find_mechanism(op.mechanism)->family) {
    case mechanism_family::sm4:
      return symmetric_finish(state, owner, op, key_use::encrypt, input, output);
    case mechanism_family::rsa_pkcs:
      output = rsa_pkcs1_encrypt(*op.key, input);
      return output.empty() ? CKR_FUNCTION_FAILED : CKR_OK;
    case mechanism_family::rsa_raw:
      // The input is zero-filled on the left to the modulus length. For example, 3 bytes under a
      // 128-byte modulus gain 125 leading zeros.
      output = rsa_raw_public(*op.key, left_padded(input, op.key->modulus.size()));
      return output.empty() ? CKR_DATA_INVALID : CKR_OK;  // not below the modulus
    default:
      return sm2_encrypt(state, owner, op, input, output);
  }
}

CK_RV decrypt_data(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& output) {
  const mechanism* m = find_mechanism(op.mechanism);
  if (m->family == mechanism_family::sm4) return symmetric_finish(state, owner, op, key_use::decrypt, input, output);
  // SM4 needs no container. The other families open the key's container for this call only.
  open_container container(state.skf, owner.app, op.container);
  if (container.status() != SAR_OK) return state.token_failure(owner, container.status());
  if (m->family == mechanism_family::sm2_encrypt) return sm2_decrypt(state, owner, container.handle(), input, output);
  const size_t k = op.key->modulus.size();
  // The input is copied because the token call takes a writable pointer. check_input_length has
  // already made the input exactly k bytes long.
  bytes in = input;
  output.assign(k, 0);
  ULONG length = static_cast<ULONG>(k);
  // CKM_RSA_X_509 runs the token's raw private operation, and the PKCS family runs the token's own
  // decryption. key_pair_selector picks the signing pair or the encryption pair.
  const auto operation = m->family == mechanism_family::rsa_raw ? state.skf.SKF_RSAPrivateOperation : state.skf.SKF_RSADecrypt;
  const ULONG rc = operation(container.handle(), key_pair_selector(op), in.data(), static_cast<ULONG>(k), output.data(), &length);
  output.resize(std::min<size_t>(length, output.size()));
  return rc == SAR_OK ? CKR_OK : decryption_failure(state, owner, rc);
}

}  // namespace vk_pkcs11
