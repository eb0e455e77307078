/*
 * Converts SM2 material between SKF blobs and OpenSSL so that tests can check a token's work
 * against OpenSSL in both directions. Every SKF coordinate, scalar or signature half used here is
 * a 64-byte field whose 32-byte big-endian value sits in the right half, at offset 32. Keys go to
 * blobs through public_blob and private_blob and come back through sm2_key. Signatures move
 * between the SKF blob and DER through signature_der and signature_blob. Cipher texts move between
 * the SKF layout (a 164-byte header plus CipherLen bytes) and OpenSSL's DER SEQUENCE through
 * cipher_der and cipher_blob.
 */
#pragma once
// OpenSSL on the other side of the SM2 tests: keys and signatures converted
// between the SKF structures and OpenSSL's forms.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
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

// With n of zero, RAND_bytes is skipped and an empty vector comes back.
inline bytes random_bytes(size_t n) {
  bytes out(n);
  if (n) RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

inline pkey_ptr sm2_generate() { return pkey_ptr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

// BN_bn2binpad left-pads with zeros, so a coordinate shorter than 32 bytes still ends at the
// field's last byte.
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
  // The scalar is secret, so it is wiped as it is freed.
  BN_clear_free(d);
  return blob;
}

// An OpenSSL key from an SKF public blob (and private blob, when given).
inline pkey_ptr sm2_key(const ECCPUBLICKEYBLOB& pub, const ECCPRIVATEKEYBLOB* priv = nullptr) {
  // Uncompressed point form: 0x04, then X, then Y, 65 bytes in all.
  bytes point = {0x04};
  point.insert(point.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
  point.insert(point.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  // Without a private blob, only the public point is pushed and the key is built as
  // EVP_PKEY_PUBLIC_KEY.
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
  // ECDSA_SIG_set0 takes ownership of both numbers, so they are freed with sig.
  ECDSA_SIG_set0(sig, BN_bin2bn(blob.r + 32, 32, nullptr), BN_bin2bn(blob.s + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int n = i2d_ECDSA_SIG(sig, &der);
  // A failed encoding (n of zero or less) gives an empty vector.
  bytes out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

inline ECCSIGNATUREBLOB signature_blob(const bytes& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  ECCSIGNATUREBLOB blob{};
  // On a parse failure the blob stays all zeros.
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
  // SM2 hashes the identity into Z before the message, so the ID must be set on the key context
  // before DigestVerifyInit uses it.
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
  // 128 bytes is more than enough for the DER of two 32-byte integers; it is resized to the real
  // length afterwards.
  bytes der(128);
  size_t n = der.size();
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_sign(ctx, der.data(), &n, digest.data(), digest.size());
  EVP_PKEY_CTX_free(ctx);
  der.resize(n);
  return signature_blob(der);
}

// A signature over a prepared 32-byte digest, checked by OpenSSL.
inline bool openssl_verifies_digest(EVP_PKEY* key, const bytes& digest, const ECCSIGNATUREBLOB& signature) {
  const bytes der = signature_der(signature);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  // No SM3 step happens here: the digest is taken to be the final 32-byte value that was signed.
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// OpenSSL's SM2 cipher text: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING
// hash, OCTET STRING cipher }. The SKF blob is 164 bytes and the cipher.
inline bytes der_item(BYTE tag, const bytes& body) {
  bytes out = {tag};
  // Short form below 0x80. Above it, the length is written big-endian after 0x80 | byte count. For
  // example, 300 (0x012C) becomes 82 01 2C.
  if (body.size() < 0x80) {
    out.push_back(static_cast<BYTE>(body.size()));
  } else {
    bytes length;
    for (size_t n = body.size(); n; n >>= 8) length.insert(length.begin(), static_cast<BYTE>(n));
    out.push_back(static_cast<BYTE>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline bytes der_integer(const BYTE* value, size_t n) {
  while (n > 1 && value[0] == 0) ++value, --n;
  bytes body(value, value + n);
  if (body[0] & 0x80) body.insert(body.begin(), 0);
  return der_item(0x02, body);
}

inline bytes cipher_der(const bytes& blob) {
  ECCCIPHERBLOB head;
  // The blob must hold at least a full header, followed by CipherLen cipher bytes starting at
  // offset 164.
  memcpy(&head, blob.data(), sizeof head);
  bytes body = der_integer(head.XCoordinate + 32, 32);
  const bytes y = der_integer(head.YCoordinate + 32, 32);
  const bytes hash = der_item(0x04, bytes(head.HASH, head.HASH + 32));
  const bytes cipher = der_item(0x04, bytes(blob.begin() + 164, blob.begin() + 164 + head.CipherLen));
  // OpenSSL's order is x, y, hash, cipher, all inside one SEQUENCE.
  for (const bytes* part : {&y, &hash, &cipher}) body.insert(body.end(), part->begin(), part->end());
  return der_item(0x30, body);
}

// The body of the DER item at `at`, which moves past it.
inline bytes der_take(const bytes& der, size_t& at) {
  // `at` must point at a tag byte. The DER is taken to be well formed, because no length is
  // checked against the buffer.
  ++at;
  size_t length = der[at++];
  if (length & 0x80) {
    size_t count = length & 0x7F;
    length = 0;
    while (count--) length = length << 8 | der[at++];
  }
  bytes body(der.begin() + static_cast<long>(at), der.begin() + static_cast<long>(at + length));
  at += length;
  return body;
}

// The value right-aligned in a 32-byte window of `field`.
inline void put_right(const bytes& value, BYTE* field) {
  // A 33-byte INTEGER body with a sign byte keeps only its last 32 bytes. A 31-byte value starts
  // at offset 33, and byte 32 keeps the zero it already had.
  const size_t n = std::min<size_t>(value.size(), 32);
  memcpy(field + 64 - n, value.data() + value.size() - n, n);
}

inline bytes cipher_blob(const bytes& der) {
  size_t at = 0;
  const bytes body = der_take(der, at);
  // The SEQUENCE body is a new buffer, so the offset starts over at its first item.
  at = 0;
  const bytes x = der_take(body, at), y = der_take(body, at), hash = der_take(body, at), cipher = der_take(body, at);
  bytes blob(164 + cipher.size(), 0);
  ECCCIPHERBLOB head{};
  put_right(x, head.XCoordinate);
  put_right(y, head.YCoordinate);
  // The hash item is taken to be exactly 32 bytes.
  memcpy(head.HASH, hash.data(), 32);
  head.CipherLen = static_cast<ULONG>(cipher.size());
  memcpy(blob.data(), &head, 164);
  memcpy(blob.data() + 164, cipher.data(), cipher.size());
  return blob;
}

inline bytes openssl_encrypt(EVP_PKEY* key, const bytes& plain) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t n = 0;
  EVP_PKEY_encrypt_init(ctx);
  // The first call only reports the size the output needs. The second call writes the DER cipher
  // text, which cipher_blob converts.
  EVP_PKEY_encrypt(ctx, nullptr, &n, plain.data(), plain.size());
  bytes out(n);
  EVP_PKEY_encrypt(ctx, out.data(), &n, plain.data(), plain.size());
  EVP_PKEY_CTX_free(ctx);
  out.resize(n);
  return out;
}

// Empty when OpenSSL refuses the cipher text.
inline bytes openssl_decrypt(EVP_PKEY* key, const bytes& der) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t n = 0;
  bytes out;
  if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_decrypt(ctx, nullptr, &n, der.data(), der.size()) == 1) {
    out.resize(n);
    // If the sizing call succeeds but the real decryption fails, the buffer is cleared so that
    // failure still reads as empty.
    if (EVP_PKEY_decrypt(ctx, out.data(), &n, der.data(), der.size()) == 1) out.resize(n);
    else out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  return out;
}

}  // namespace skf_test
