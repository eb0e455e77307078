/*
 * Runs the RSA and SM2 public-key operations on the host through OpenSSL 3. Each call rebuilds an
 * EVP_PKEY from the module's public_key values with to_openssl, then runs one operation on a fresh
 * context, so nothing is kept between calls. The RSA entry points check lengths against the
 * modulus before rsa_public_operation runs. Failures come back as an empty result or false, not as
 * an error code.
 */
#include "host_public_ops.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>

namespace vk_pkcs11 {
namespace {

// Deleters that let the smart pointers below free OpenSSL objects on every return path.
struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct ctx_free {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_free>;
using ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, ctx_free>;

// An OpenSSL key from the public values the module holds.
pkey_ptr to_openssl(const public_key& key) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (build == nullptr) return nullptr;
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  const char* type = "RSA";
  bool built;
  // Any key type other than CKK_RSA is built as SM2: the group name plus the public point held in
  // key.point.
  if (key.type == CKK_RSA) {
    n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
    e = BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
    built = n && e && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) &&
            OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  } else {
    type = "SM2";
    built = OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
            OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, key.point.data(), key.point.size());
  }
  // The builder holds only references to n and e until this call, so they are freed afterwards, at
  // the end. BN_free and OSSL_PARAM_free accept null, which covers every earlier failure.
  OSSL_PARAM* params = built ? OSSL_PARAM_BLD_to_param(build) : nullptr;
  EVP_PKEY* made = nullptr;
  if (params) {
    ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params) <= 0)
      made = nullptr;
  }
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  return pkey_ptr(made);
}

// One public-key operation with a padding; empty on failure.
bytes rsa_public_operation(const public_key& key, const bytes& input, int padding, bool verify_recover) {
  pkey_ptr pkey = to_openssl(key);
  if (!pkey) return {};
  ctx_ptr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  if (!ctx) return {};
  const bool ready = verify_recover ? EVP_PKEY_verify_recover_init(ctx.get()) > 0 : EVP_PKEY_encrypt_init(ctx.get()) > 0;
  if (!ready || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) return {};
  // The result never exceeds the modulus length. `length` goes in as the buffer size and comes
  // back as the bytes written, so a PKCS #1 verify-recover returns only the shorter signed block.
  bytes out(key.modulus.size());
  size_t length = out.size();
  const int rc = verify_recover
                     ? EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, input.data(), input.size())
                     : EVP_PKEY_encrypt(ctx.get(), out.data(), &length, input.data(), input.size());
  if (rc <= 0) return {};
  out.resize(length);
  return out;
}

}  // namespace

bool rsa_pkcs1_verify(const public_key& key, const bytes& signed_block, const bytes& signature) {
  // A PKCS #1 signature is exactly as long as the modulus, for example 256 bytes for a 2048-bit
  // key. The recovered block must then match the signed block byte for byte.
  if (signature.size() != key.modulus.size()) return false;
  const bytes recovered = rsa_public_operation(key, signature, RSA_PKCS1_PADDING, true);
  return !recovered.empty() && recovered == signed_block;
}

bytes rsa_raw_public(const public_key& key, const bytes& input) {
  if (input.size() != key.modulus.size()) return {};
  return rsa_public_operation(key, input, RSA_NO_PADDING, false);
}

bytes rsa_pkcs1_encrypt(const public_key& key, const bytes& data) {
  // PKCS #1 v1.5 padding takes 11 bytes, so a 256-byte modulus carries at most 245 bytes of data.
  if (data.size() + 11 > key.modulus.size()) return {};
  return rsa_public_operation(key, data, RSA_PKCS1_PADDING, false);
}

bool sm2_verify_digest(const public_key& key, const bytes& e, const bytes& signature) {
  // r and s are 32-byte big-endian halves. They are rebuilt as an ECDSA_SIG to get the DER form,
  // and e is passed to EVP_PKEY_verify as the value already hashed.
  if (signature.size() != 64 || e.size() != 32) return false;
  pkey_ptr pkey = to_openssl(key);
  if (!pkey) return false;
  // OpenSSL takes the signature as DER.
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so on this path each one is
  // freed separately.
  if (sig == nullptr || r == nullptr || s == nullptr || !ECDSA_SIG_set0(sig, r, s)) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return false;
  }
  unsigned char* der = nullptr;
  const int der_length = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  ctx_ptr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  const bool good = der_length > 0 && ctx && EVP_PKEY_verify_init(ctx.get()) > 0 &&
                    EVP_PKEY_verify(ctx.get(), der, static_cast<size_t>(der_length), e.data(), e.size()) == 1;
  OPENSSL_free(der);
  return good;
}

const bytes& digest_info_prefix(ULONG sgd_digest) {
  static const bytes sha1 = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const bytes sha256 = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  static const bytes none;
  // Digests other than SGD_SHA1 and SGD_SHA256 get an empty prefix. The reference points to a
  // function-local static, so it stays valid after the function returns.
  return sgd_digest == SGD_SHA1 ? sha1 : sgd_digest == SGD_SHA256 ? sha256 : none;
}

}  // namespace vk_pkcs11
