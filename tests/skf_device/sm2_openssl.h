#pragma once
// OpenSSL on the other side of the SM2 tests: keys and signatures converted
// between the SKF structures and OpenSSL's forms.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <memory>
#include <string>
#include <vector>

#include "skf.h"

namespace skf_test {

using bytes = std::vector<BYTE>;

struct pkey_free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;

inline bytes random_bytes(size_t n) {
  bytes out(n);
  if (n) RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

inline pkey_ptr sm2_generate() { return pkey_ptr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

inline ECCPUBLICKEYBLOB public_blob(EVP_PKEY* key) {
  ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 256;
  BIGNUM *x = nullptr, *y = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  BN_bn2binpad(x, blob.XCoordinate + 32, 32);
  BN_bn2binpad(y, blob.YCoordinate + 32, 32);
  BN_free(x);
  BN_free(y);
  return blob;
}

inline ECCPRIVATEKEYBLOB private_blob(EVP_PKEY* key) {
  ECCPRIVATEKEYBLOB blob{};
  blob.BitLen = 256;
  BIGNUM* d = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  BN_bn2binpad(d, blob.PrivateKey + 32, 32);
  BN_clear_free(d);
  return blob;
}

// An OpenSSL key from an SKF public blob (and private blob, when given).
inline pkey_ptr sm2_key(const ECCPUBLICKEYBLOB& pub, const ECCPRIVATEKEYBLOB* priv = nullptr) {
  bytes point = {0x04};
  point.insert(point.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
  point.insert(point.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  BIGNUM* d = priv ? BN_bin2bn(priv->PrivateKey + 32, 32, nullptr) : nullptr;
  if (d) OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, d);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_clear_free(d);
  return pkey_ptr(key);
}

inline bytes signature_der(const ECCSIGNATUREBLOB& blob) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(blob.r + 32, 32, nullptr), BN_bin2bn(blob.s + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig, &der);
  bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

inline ECCSIGNATUREBLOB signature_blob(const bytes& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  ECCSIGNATUREBLOB blob{};
  if (sig) {
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), blob.r + 32, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), blob.s + 32, 32);
  }
  ECDSA_SIG_free(sig);
  return blob;
}

// SM3 with the signer's identity over a whole message, as OpenSSL checks it.
inline bool openssl_verifies(EVP_PKEY* key, const std::string& id, const bytes& message,
                             const ECCSIGNATUREBLOB& signature) {
  const bytes der = signature_der(signature);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_CTX_set1_id(ctx, id.data(), id.size());
  EVP_MD_CTX_set_pkey_ctx(md, ctx);
  const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
                  EVP_DigestVerify(md, der.data(), der.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// A signature over a prepared 32-byte digest, made by OpenSSL.
inline ECCSIGNATUREBLOB openssl_sign_digest(EVP_PKEY* key, const bytes& digest) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  bytes der(128);
  size_t n = der.size();
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_sign(ctx, der.data(), &n, digest.data(), digest.size());
  EVP_PKEY_CTX_free(ctx);
  der.resize(n);
  return signature_blob(der);
}

}  // namespace skf_test
