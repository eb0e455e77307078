/*
 * Wraps OpenSSL so the tests can make RSA keys, move them into and out of the SKF public and
 * private blob layouts, and compute the digests, signatures, encryptions, decryptions and
 * symmetric ciphertexts that the token's results are compared with. Keys are held in pkey, a
 * unique_ptr that frees the EVP_PKEY when it goes out of scope. Functions that take a raw
 * EVP_PKEY* only borrow it. private_der, peer_op and peer_encrypt return an empty vector when
 * OpenSSL fails, so a test's equality check against the token's output reports the failure.
 */
#pragma once
// OpenSSL as the peer of the token's RSA functions: keys, their SKF blobs,
// and the operations the token's results are compared with.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <vector>

#include "skf.h"

namespace skf_test {

using bytes = std::vector<BYTE>;

// Deleter for pkey, so a key made here is freed with its owner.
struct pkey_free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using pkey = std::unique_ptr<EVP_PKEY, pkey_free>;

// EVP_PKEY_Q_keygen gives null on failure, which makes an empty pkey that callers test with
// ASSERT_TRUE or `if (!key)`.
inline pkey rsa_key(unsigned bits) { return pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{bits})); }

// Both numbers are written big-endian and padded with leading zeros to the full width of their
// fields, so a 1024-bit modulus fills only the last 128 bytes of Modulus. BitLen comes from the
// key, not from the field width.
inline RSAPUBLICKEYBLOB public_blob(EVP_PKEY* key) {
  RSAPUBLICKEYBLOB blob{};
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(key));
  BN_bn2binpad(n, blob.Modulus, sizeof blob.Modulus);
  BN_bn2binpad(e, blob.PublicExponent, sizeof blob.PublicExponent);
  // get_bn_param allocates both numbers, so they are freed once they have been copied into the
  // blob.
  BN_free(n);
  BN_free(e);
  return blob;
}

// The public key a blob holds, for OpenSSL to verify and encrypt with.
inline pkey key_from_blob(const RSAPUBLICKEYBLOB& blob) {
  // The whole fields are read. Leading zero padding adds nothing to a number, so BitLen is never
  // consulted here.
  BIGNUM* n = BN_bin2bn(blob.Modulus, sizeof blob.Modulus, nullptr);
  BIGNUM* e = BN_bin2bn(blob.PublicExponent, sizeof blob.PublicExponent, nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // Any failed step leaves key null, and the returned pkey is then empty.
  if (EVP_PKEY_fromdata_init(ctx) <= 0 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  BN_free(n);
  BN_free(e);
  return pkey(key);
}

// A first call with a null output asks for the size, and a second call writes the encoding. i2d
// advances the pointer it is given, which is why a copy of data() is passed.
inline bytes private_der(EVP_PKEY* key) {
  const int length = i2d_PrivateKey(key, nullptr);
  bytes der(static_cast<size_t>(length > 0 ? length : 0));
  BYTE* p = der.data();
  i2d_PrivateKey(key, &p);
  return der;
}

// The output is sized for the largest digest and then cut to the length EVP_Digest reports: 20
// bytes for SHA-1, 32 for SHA-256.
inline bytes digest(const EVP_MD* md, const bytes& data) {
  bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

// DigestInfo of a SHA-1 or SHA-256 digest: what a PKCS #1 v1.5 signature
// pads when the signer is handed the data as it is.
inline bytes digest_info(const EVP_MD* md, const bytes& hash) {
  static const bytes sha1 = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const bytes sha256 = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                               0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  // The prefix is chosen by digest size alone. A 20-byte digest gets the SHA-1 prefix, and any
  // other size gets the SHA-256 one.
  bytes out = EVP_MD_get_size(md) == 20 ? sha1 : sha256;
  out.insert(out.end(), hash.begin(), hash.end());
  return out;
}

enum class rsa_op { sign, encrypt, decrypt };

// One OpenSSL operation with the key; `md` only for signatures. Empty on
// failure.
inline bytes peer_op(EVP_PKEY* key, rsa_op op, int padding, const bytes& input, const EVP_MD* md = nullptr) {
  // Only one of the three init calls runs, chosen by op. With RSA_NO_PADDING, decrypt is the raw
  // private operation and encrypt the raw public one, which gives the reference results for the
  // token's raw operations.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ready = op == rsa_op::sign      ? EVP_PKEY_sign_init(ctx) > 0
                     : op == rsa_op::encrypt ? EVP_PKEY_encrypt_init(ctx) > 0
                                             : EVP_PKEY_decrypt_init(ctx) > 0;
  // 1024 bytes holds any result the tests ask for, at most 256 for a 2048-bit key. length carries
  // the buffer size in and the result size out.
  bytes out(1024);
  size_t length = out.size();
  int rc = 0;
  if (ready && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0 && (!md || EVP_PKEY_CTX_set_signature_md(ctx, md) > 0)) {
    if (op == rsa_op::sign) rc = EVP_PKEY_sign(ctx, out.data(), &length, input.data(), input.size());
    else if (op == rsa_op::encrypt) rc = EVP_PKEY_encrypt(ctx, out.data(), &length, input.data(), input.size());
    else rc = EVP_PKEY_decrypt(ctx, out.data(), &length, input.data(), input.size());
  }
  EVP_PKEY_CTX_free(ctx);
  // rc stays 0 when any setup step fails, so every failure gives an empty vector.
  out.resize(rc > 0 ? length : 0);
  return out;
}

// The hash is checked as an md digest under PKCS #1 v1.5, so the signature must carry md's
// DigestInfo. EVP_PKEY_verify returns 1 only on a match, and any other value, including an error,
// gives false.
inline bool peer_verify(EVP_PKEY* key, const EVP_MD* md, const bytes& hash, const bytes& signature) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  const bool ok = EVP_PKEY_verify_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) > 0 &&
                  EVP_PKEY_verify(ctx, signature.data(), signature.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// A symmetric encryption by OpenSSL, with or without block padding.
inline bytes peer_encrypt(const EVP_CIPHER* cipher, const bytes& key, const bytes& iv, const bytes& plain, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The 32 spare bytes hold the one block of padding at most that the final step adds.
  bytes out(plain.size() + 32);
  int n = 0, last = 0;
  // An empty iv passes null for ECB modes. With pad false the input must be whole blocks, or the
  // final step fails.
  const bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()) > 0 &&
                  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) > 0 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())) > 0 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n, &last) > 0;
  EVP_CIPHER_CTX_free(ctx);
  // The final step writes after the n bytes from the update, so the ciphertext is n + last bytes
  // long.
  out.resize(ok ? static_cast<size_t>(n + last) : 0);
  return out;
}

}  // namespace skf_test
