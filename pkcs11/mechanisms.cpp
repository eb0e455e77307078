/*
 * Holds the fixed table of mechanisms this module knows and decides which of them a given token
 * can run. A mechanism is offered only when its bound test finds the SKF functions it calls
 * loaded, the token reports any hash it needs in AlgHashCap, and DEVINFO carries its symmetric or
 * asymmetric capability bits. find_mechanism looks a type up in the table whether or not a token
 * offers it; offered_mechanisms runs offers over the table in order.
 */
#include "mechanisms.h"

namespace vk_pkcs11 {
namespace {

// The functions a token digest needs; the hashing mechanisms and the signatures that hash on the
// token also require all of them.
bool digests_bound(const skf_binding& skf) {
  return skf.SKF_DigestInit && skf.SKF_Digest && skf.SKF_DigestUpdate && skf.SKF_DigestFinal && skf.SKF_CloseHandle;
}
bool rsa_bound(const skf_binding& skf) {
  return digests_bound(skf) && skf.SKF_ExportPublicKey && skf.SKF_RSASignData && skf.SKF_RSADecrypt;
}
// Raw RSA goes through SKF_RSAPrivateOperation alone, so unlike rsa_bound it does not need the
// digest functions.
bool rsa_raw_bound(const skf_binding& skf) { return skf.SKF_ExportPublicKey && skf.SKF_RSAPrivateOperation; }
bool rsa_generation_bound(const skf_binding& skf) {
  return skf.SKF_ExportPublicKey && skf.SKF_CreateContainer && skf.SKF_DeleteContainer && skf.SKF_GenRSAKeyPair;
}
bool sm2_sign_bound(const skf_binding& skf) {
  return digests_bound(skf) && skf.SKF_ExportPublicKey && skf.SKF_ECCSignData;
}
bool sm2_cipher_bound(const skf_binding& skf) {
  return skf.SKF_ExportPublicKey && skf.SKF_ExtECCEncrypt && skf.SKF_ECCPrvKeyDecrypt;
}
bool sm4_bound(const skf_binding& skf) {
  return skf.SKF_SetSymmKey && skf.SKF_EncryptInit && skf.SKF_EncryptUpdate && skf.SKF_DecryptInit &&
         skf.SKF_DecryptUpdate && skf.SKF_CloseHandle;
}
bool sm2_generation_bound(const skf_binding& skf) {
  return skf.SKF_ExportPublicKey && skf.SKF_CreateContainer && skf.SKF_DeleteContainer && skf.SKF_GenECCKeyPair;
}

// Flag sets the table rows share; each row carries CKF_HW.
constexpr CK_FLAGS sign_flags = CKF_HW | CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS cipher_flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT;
constexpr CK_FLAGS sm2_curve_flags = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
constexpr ULONG rsa = SGD_RSA, sm2 = SGD_SM2_1;
// offers compares SM4 rows only against this masked value, so the token's SM4 modes are not told
// apart: the ECB, CBC, CBC_PAD and key generation rows pass or fail together.
constexpr ULONG sm4_family = SGD_SM4_ECB & ~0xFFUL;  // the token's symmetric capabilities name families
using f = mechanism_family;

// Columns follow struct mechanism: type, family, key type, min and max key size, flags, token
// digest, its length, capability, bound test. Sizes are bits for RSA and EC but 16 for SM4, as
// Cryptoki gives symmetric sizes in bytes. CKM_EC_KEY_PAIR_GEN has the same values as the SM2
// generation row, and CBC_PAD shares the CBC mode identifier.
const mechanism table[] = {
    {CKM_SHA_1, f::digest, 0, 0, 0, CKF_HW | CKF_DIGEST, SGD_SHA1, 20, 0, digests_bound},
    {CKM_SHA256, f::digest, 0, 0, 0, CKF_HW | CKF_DIGEST, SGD_SHA256, 32, 0, digests_bound},
    {CKM_VK_SM3, f::digest, 0, 0, 0, CKF_HW | CKF_DIGEST, SGD_SM3, 32, 0, digests_bound},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, f::key_pair_gen, CKK_RSA, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR, 0, 0, rsa,
     rsa_generation_bound},
    {CKM_RSA_PKCS, f::rsa_pkcs, CKK_RSA, 1024, 2048, sign_flags | cipher_flags, 0, 0, rsa, rsa_bound},
    {CKM_SHA1_RSA_PKCS, f::rsa_pkcs, CKK_RSA, 1024, 2048, sign_flags, SGD_SHA1, 20, rsa, rsa_bound},
    {CKM_SHA256_RSA_PKCS, f::rsa_pkcs, CKK_RSA, 1024, 2048, sign_flags, SGD_SHA256, 32, rsa, rsa_bound},
    {CKM_RSA_X_509, f::rsa_raw, CKK_RSA, 1024, 2048, sign_flags | cipher_flags, 0, 0, rsa, rsa_raw_bound},
    {CKM_VK_SM2_KEY_PAIR_GEN, f::key_pair_gen, CKK_EC, 256, 256, CKF_HW | CKF_GENERATE_KEY_PAIR | sm2_curve_flags, 0,
     0, sm2, sm2_generation_bound},
    {CKM_EC_KEY_PAIR_GEN, f::key_pair_gen, CKK_EC, 256, 256, CKF_HW | CKF_GENERATE_KEY_PAIR | sm2_curve_flags, 0, 0,
     sm2, sm2_generation_bound},
    {CKM_VK_SM2_SM3_SIGN, f::sm2_sign, CKK_EC, 256, 256, sign_flags | sm2_curve_flags, SGD_SM3, 32, sm2,
     sm2_sign_bound},
    {CKM_VK_SM2_SIGN, f::sm2_sign, CKK_EC, 256, 256, sign_flags | sm2_curve_flags, 0, 0, sm2, sm2_sign_bound},
    {CKM_VK_SM2_ENCRYPT, f::sm2_encrypt, CKK_EC, 256, 256, cipher_flags | sm2_curve_flags, 0, 0, sm2,
     sm2_cipher_bound},
    {CKM_VK_SM4_KEY_GEN, f::key_gen, CKK_VK_SM4, 16, 16, CKF_HW | CKF_GENERATE, 0, 0, sm4_family, sm4_bound},
    {CKM_VK_SM4_ECB, f::sm4, CKK_VK_SM4, 16, 16, cipher_flags, 0, 0, SGD_SM4_ECB, sm4_bound},
    {CKM_VK_SM4_CBC, f::sm4, CKK_VK_SM4, 16, 16, cipher_flags, 0, 0, SGD_SM4_CBC, sm4_bound},
    {CKM_VK_SM4_CBC_PAD, f::sm4, CKK_VK_SM4, 16, 16, cipher_flags, 0, 0, SGD_SM4_CBC, sm4_bound},
};

}  // namespace

// Linear search; nullptr for a type the table lacks.
const mechanism* find_mechanism(CK_MECHANISM_TYPE type) {
  for (const mechanism& m : table)
    if (m.type == type) return &m;
  return nullptr;
}

// Checks in order: the SKF functions, then a needed hash (any bit of m.digest in AlgHashCap), then
// capability. SM4 rows need some bit of the SM4 family in AlgSymCap; others need every bit of
// m.capability in AlgAsymCap, and a capability of 0, as on the plain digest rows, always passes
// that last test.
bool offers(const skf_binding& skf, const DEVINFO& info, const mechanism& m) {
  if (!m.bound(skf)) return false;
  if (m.digest && !(info.AlgHashCap & m.digest)) return false;
  if (m.family == mechanism_family::sm4 || m.family == mechanism_family::key_gen)
    return (info.AlgSymCap & sm4_family) != 0;
  return (info.AlgAsymCap & m.capability) == m.capability;
}

// The pointers are into the static table, so they stay valid for the whole process.
std::vector<const mechanism*> offered_mechanisms(const skf_binding& skf, const DEVINFO& info) {
  std::vector<const mechanism*> offered;
  for (const mechanism& m : table)
    if (offers(skf, info, m)) offered.push_back(&m);
  return offered;
}

}  // namespace vk_pkcs11
