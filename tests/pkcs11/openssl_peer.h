#pragma once
// OpenSSL as the independent side: checks what the module's keys signed.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <string>
#include <vector>

namespace p11_test {

// An SM2 public key from its uncompressed point (04 || X || Y).
inline EVP_PKEY* sm2_public_key(const std::vector<uint8_t>& point) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  return key;
}

// r || s as the DER signature OpenSSL reads.
inline std::vector<uint8_t> der_signature(const std::vector<uint8_t>& rs) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig, &der);
  std::vector<uint8_t> out(der, der + (length > 0 ? length : 0));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

// Whether r || s is the SM2 signature of `message` with the signer identity `id`.
inline bool openssl_sm2_verify(const std::vector<uint8_t>& point, const std::string& id, const std::string& message,
                               const std::vector<uint8_t>& rs) {
  if (rs.size() != 64) return false;
  EVP_PKEY* key = sm2_public_key(point);
  if (key == nullptr) return false;
  const auto der = der_signature(rs);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size());
  EVP_MD_CTX_set_pkey_ctx(md, pctx);
  const bool good = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, der.data(), der.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_free(key);
  return good;
}

}  // namespace p11_test
