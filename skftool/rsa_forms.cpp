/*
 * Converts RSA public keys between the SKF blob, a big-endian modulus and exponent right-aligned
 * in fixed fields, and OpenSSL keys built from parameters, and builds the DER DigestInfo for a
 * PKCS #1 v1.5 signature. The digest table maps --digest names to OpenSSL digests and to the
 * signature NIDs that requests name.
 */
#include "rsa_forms.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace skftool {
namespace {

using bn_ptr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using param_build_ptr = std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)>;
using params_ptr = std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)>;
using key_ctx_ptr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using digest_info_ptr = std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)>;

// The blob's modulus field length in bits; both conversions refuse a larger modulus.
constexpr int largest_modulus_bits = MAX_RSA_MODULUS_LEN * 8;

constexpr rsa_digest rsa_digests[] = {
    {"sha1", EVP_sha1, NID_sha1WithRSAEncryption},
    {"sha256", EVP_sha256, NID_sha256WithRSAEncryption},
};

// BN_bin2bn reads big-endian and ignores leading zero bytes, so a right-aligned field yields the
// number itself.
bn_ptr number_of(const BYTE* bytes, size_t length) { return bn_ptr(BN_bin2bn(bytes, static_cast<int>(length), nullptr), BN_free); }

pkey_ptr rsa_key_of_numbers(const BIGNUM* modulus, const BIGNUM* exponent) {
  pkey_ptr key(nullptr, EVP_PKEY_free);
  param_build_ptr build(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
  if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent) != 1)
    return key;
  params_ptr params(OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
  // The key is built from n and e as a public key only; a null key is returned when any step
  // fails.
  key_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
      EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) == 1)
    key.reset(made);
  return key;
}

}  // namespace

pkey_ptr rsa_key_of_blob(const RSAPUBLICKEYBLOB& blob) {
  // Example: a 1024-bit key in a 256-byte field has 128 leading zero bytes and BitLen 1024;
  // BN_num_bits must then be exactly 1024, which also requires the modulus's top bit to be set.
  const bn_ptr modulus = number_of(blob.Modulus, sizeof blob.Modulus);
  const bn_ptr exponent = number_of(blob.PublicExponent, sizeof blob.PublicExponent);
  // The modulus has exactly the bits the blob says: nothing above them in
  // the field, and its top bit set.
  if (!modulus || !exponent || blob.BitLen == 0 || blob.BitLen > largest_modulus_bits ||
      BN_num_bits(modulus.get()) != static_cast<int>(blob.BitLen) || BN_is_zero(exponent.get()))
    return pkey_ptr(nullptr, EVP_PKEY_free);
  pkey_ptr key = rsa_key_of_numbers(modulus.get(), exponent.get());
  // Errors queued by a failed key construction are dropped; the null key is the report.
  ERR_clear_error();
  return key;
}

bool blob_of_rsa_key(EVP_PKEY* key, RSAPUBLICKEYBLOB& blob) {
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
  const bn_ptr modulus(n, BN_free), exponent(e, BN_free);
  ERR_clear_error();
  // The blob is zeroed before any check, so a false return leaves it all zero.
  memset(&blob, 0, sizeof blob);
  // The exponent must fit MAX_RSA_EXPONENT_LEN bytes; 65537, for example, takes three.
  if (!n || !e || BN_num_bits(n) > largest_modulus_bits || BN_num_bytes(e) > MAX_RSA_EXPONENT_LEN) return false;
  blob.AlgID = SGD_RSA;
  blob.BitLen = static_cast<ULONG>(BN_num_bits(n));
  // BN_bn2binpad left-pads with zeros to the field size, right-aligning each number, and fails
  // when a number does not fit.
  return BN_bn2binpad(n, blob.Modulus, sizeof blob.Modulus) > 0 &&
         BN_bn2binpad(e, blob.PublicExponent, sizeof blob.PublicExponent) > 0;
}

const rsa_digest* find_rsa_digest(const std::string& name) {
  // Names are matched exactly, so "SHA256" is not found.
  for (const rsa_digest& digest : rsa_digests)
    if (name == digest.name) return &digest;
  fprintf(stderr, "skftool: RSA signatures are made over sha1 or sha256, not \"%s\"\n", name.c_str());
  return nullptr;
}

std::vector<uint8_t> digest_info(const rsa_digest& digest, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> der;
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned hash_length = 0;
  if (EVP_Digest(data.data(), data.size(), hash, &hash_length, digest.md(), nullptr) != 1) return der;
  // The algorithm's parameters are an explicit NULL, as PKCS #1 writes them.
  digest_info_ptr info(X509_SIG_new(), X509_SIG_free);
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  if (!info) return der;
  // X509_SIG is the DigestInfo structure; getm hands out its own members, so the setters below
  // fill it in place.
  X509_SIG_getm(info.get(), &algorithm, &value);
  unsigned char* encoded = nullptr;
  const int length =
      X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(digest.md())), V_ASN1_NULL, nullptr) == 1 &&
              ASN1_OCTET_STRING_set(value, hash, static_cast<int>(hash_length)) == 1
          ? i2d_X509_SIG(info.get(), &encoded)
          : 0;
  if (length > 0) der.assign(encoded, encoded + length);
  OPENSSL_free(encoded);
  return der;
}

}  // namespace skftool
