// Signatures made by the token's private keys, and their checks on the host.
#include <algorithm>

#include "host_public_ops.h"
#include "key_operation_steps.h"

namespace vk_pkcs11 {
namespace {

// Bytes of the digest handed to the token for SM2 and of each signature half, r and s, taken from
// the low end of the blob's wider fields.
constexpr size_t sm2_value = 32;

}  // namespace

// Signs on the token with the private key in op.container. SM2 returns r then s, 64 bytes; RSA
// returns a result as long as the modulus. A failed open or SKF call goes through token_failure,
// so a lost token gives CKR_DEVICE_REMOVED.
CK_RV token_sign(module_state& state, slot& owner, const crypto_operation& op, const bytes& input, bytes& signature) {
  const mechanism* m = find_mechanism(op.mechanism);
  open_container container(state.skf, owner.app, op.container);
  if (container.status() != SAR_OK) return state.token_failure(owner, container.status());
  bytes block = input;
  ULONG rc;
  if (m->family == mechanism_family::sm2_sign) {
    ECCSIGNATUREBLOB blob{};
    rc = state.skf.SKF_ECCSignData(container.handle(), block.data(), sm2_value, &blob);
    if (rc == SAR_OK) {
      signature.assign(blob.r + sizeof blob.r - sm2_value, blob.r + sizeof blob.r);
      signature.insert(signature.end(), blob.s + sizeof blob.s - sm2_value, blob.s + sizeof blob.s);
    }
  } else {
    const size_t k = op.key->modulus.size();
    signature.assign(k, 0);
    ULONG length = static_cast<ULONG>(k);
    if (m->family == mechanism_family::rsa_raw) {
      // Raw RSA: the input is zero-padded on the left to the modulus length, e.g. 20 bytes with a
      // 256-byte modulus get 236 leading zeros.
      block = left_padded(input, k);
      rc = state.skf.SKF_RSAPrivateOperation(container.handle(), key_pair_selector(op), block.data(), static_cast<ULONG>(k), signature.data(), &length);
    } else {
      // The DigestInfo prefix of the mechanism's digest goes before the caller's hash, and the
      // token signs that block.
      block = digest_info_prefix(m->digest);
      block.insert(block.end(), input.begin(), input.end());
      rc = state.skf.SKF_RSASignData(container.handle(), block.data(), static_cast<ULONG>(block.size()),
                                     signature.data(), &length);
    }
    // A shorter result from the token is cut to its reported length and padded back to k, so the
    // signature is always modulus-sized.
    if (rc == SAR_OK) signature = left_padded(bytes(signature.begin(), signature.begin() + std::min<size_t>(length, k)), k);
  }
  return rc == SAR_OK ? CKR_OK : state.token_failure(owner, rc);
}

// Checks on the host with the public key alone; a signature of the wrong length fails with
// CKR_SIGNATURE_LEN_RANGE before any arithmetic.
CK_RV host_verify(const crypto_operation& op, const bytes& input, const bytes& signature) {
  const mechanism* m = find_mechanism(op.mechanism);
  if (signature.size() != output_size_of(op, key_use::verify, 0).length) return CKR_SIGNATURE_LEN_RANGE;
  bool good;
  if (m->family == mechanism_family::sm2_sign) {
    good = sm2_verify_digest(*op.key, input, signature);
  } else if (m->family == mechanism_family::rsa_raw) {
    // The public operation on the signature must equal the input left-padded to the modulus
    // length.
    good = rsa_raw_public(*op.key, signature) == left_padded(input, op.key->modulus.size());
  } else {
    bytes block = digest_info_prefix(m->digest);
    block.insert(block.end(), input.begin(), input.end());
    good = rsa_pkcs1_verify(*op.key, block, signature);
  }
  return good ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace vk_pkcs11
