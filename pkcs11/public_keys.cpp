/*
 * Converts public keys between the token's SKF blobs, OpenSSL keys taken from certificates, and
 * Cryptoki attributes. RSA keys are held as big-endian modulus and exponent without leading zeros;
 * SM2 keys as a 65-byte uncompressed point, 0x04 followed by X and Y of 32 bytes each.
 * read_certificate parses a DER certificate and takes its subject, issuer, serial, common name
 * and, when it is RSA or SM2, its public key.
 */
#include "public_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace vk_pkcs11 {
namespace {

constexpr size_t sm2_coordinate = 32;

// Returns the bytes from the first nonzero one on; all-zero input gives an empty result, which
// from_rsa_blob rejects.
bytes strip_leading_zeros(const uint8_t* first, size_t length) {
  const uint8_t* end = first + length;
  const uint8_t* start = std::find_if(first, end, [](uint8_t b) { return b != 0; });
  return bytes(start, end);
}

// Deleter that calls the given OpenSSL free function, so unique_ptr releases what OpenSSL
// allocated.
template <class T, void (*Free)(T*)>
struct openssl_free {
  void operator()(T* p) const { Free(p); }
};
using x509_ptr = std::unique_ptr<X509, openssl_free<X509, X509_free>>;
using bignum_ptr = std::unique_ptr<BIGNUM, openssl_free<BIGNUM, BN_free>>;

// Given a null output pointer, i2d allocates the buffer; it is copied out and freed. A failed
// encoding gives an empty result.
bytes der_of_name(const X509_NAME* name) {
  unsigned char* out = nullptr;
  const int length = i2d_X509_NAME(name, &out);
  if (length <= 0) return {};
  bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

// BN_bn2bin writes big-endian in exactly BN_num_bytes bytes, with no leading zeros; zero gives an
// empty vector.
bytes bignum_bytes(const BIGNUM* n) {
  bytes out(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}

std::optional<public_key> key_of(EVP_PKEY* pkey) {
  public_key key;
  if (EVP_PKEY_is_a(pkey, "RSA")) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    const bool got = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) &&
                     EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    // Both numbers are owned from here, so they are freed even if only the first was fetched.
    bignum_ptr hold_n(n), hold_e(e);
    if (!got) return std::nullopt;
    key.modulus = bignum_bytes(n);
    key.exponent = bignum_bytes(e);
    return key;
  }
  // The key counts as SM2 by its key type or by its group name; any other curve or type yields no
  // key.
  char group[64] = {};
  size_t group_length = 0;
  const bool sm2 = EVP_PKEY_is_a(pkey, "SM2") ||
                   (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                                   &group_length) &&
                    std::string(group) == "SM2");
  if (!sm2) return std::nullopt;
  uint8_t point[1 + 2 * sm2_coordinate];
  size_t point_length = 0;
  // Only a full uncompressed point is accepted: exactly 65 bytes, the first 0x04.
  if (!EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &point_length) ||
      point_length != sizeof point || point[0] != 0x04)
    return std::nullopt;
  key.type = CKK_EC;
  key.point.assign(point, point + point_length);
  return key;
}

}  // namespace

const bytes& sm2_curve_parameters() {
  static const bytes oid = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
  return oid;
}

bytes der_octet_string(const bytes& content) {
  bytes out = {0x04};
  // Short-form length below 128 bytes, else 0x82 and two length bytes. A 65-byte SM2 point becomes
  // 04 41 and the point, 67 bytes in all.
  if (content.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

std::optional<public_key> from_rsa_blob(const RSAPUBLICKEYBLOB& blob) {
  // BitLen must be whole bytes that fit Modulus; the value sits right-aligned in the field, so
  // BitLen 2048 reads its last 256 bytes.
  const size_t length = blob.BitLen / 8;
  if (blob.BitLen % 8 != 0 || length == 0 || length > sizeof blob.Modulus) return std::nullopt;
  public_key key;
  key.modulus = strip_leading_zeros(blob.Modulus + sizeof blob.Modulus - length, length);
  // The exponent field is read whole and its leading zeros dropped.
  key.exponent = strip_leading_zeros(blob.PublicExponent, sizeof blob.PublicExponent);
  if (key.modulus.empty() || key.exponent.empty()) return std::nullopt;
  return key;
}

std::optional<public_key> from_ecc_blob(const ECCPUBLICKEYBLOB& blob) {
  // Only 256-bit keys are accepted; each coordinate is the last 32 bytes of its wider field.
  if (blob.BitLen != 256) return std::nullopt;
  public_key key;
  key.type = CKK_EC;
  key.point = {0x04};
  key.point.insert(key.point.end(), blob.XCoordinate + sizeof blob.XCoordinate - sm2_coordinate,
                   blob.XCoordinate + sizeof blob.XCoordinate);
  key.point.insert(key.point.end(), blob.YCoordinate + sizeof blob.YCoordinate - sm2_coordinate,
                   blob.YCoordinate + sizeof blob.YCoordinate);
  return key;
}

// Reverse of from_ecc_blob: expects an uncompressed point of at least 65 bytes and writes X and Y
// right-aligned, the higher bytes left zero.
ECCPUBLICKEYBLOB to_ecc_blob(const public_key& key) {
  ECCPUBLICKEYBLOB blob{};
  blob.BitLen = 256;
  std::copy_n(key.point.begin() + 1, sm2_coordinate, blob.XCoordinate + sizeof blob.XCoordinate - sm2_coordinate);
  std::copy_n(key.point.begin() + 1 + sm2_coordinate, sm2_coordinate,
              blob.YCoordinate + sizeof blob.YCoordinate - sm2_coordinate);
  return blob;
}

// RSA keys get modulus, exponent and bit size; any other type is written as an SM2 key with the
// fixed curve parameters and its point wrapped as a DER OCTET STRING.
void add_public_attributes(const public_key& key, attribute_set& object) {
  object.set_ulong(CKA_KEY_TYPE, key.type);
  if (key.type == CKK_RSA) {
    object.set(CKA_MODULUS, key.modulus);
    object.set(CKA_PUBLIC_EXPONENT, key.exponent);
    object.set_ulong(CKA_MODULUS_BITS, key.bits());
  } else {
    object.set(CKA_EC_PARAMS, sm2_curve_parameters());
    object.set(CKA_EC_POINT, der_octet_string(key.point));
  }
}

std::optional<certificate_fields> read_certificate(const bytes& der) {
  const unsigned char* in = der.data();
  x509_ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
  // A parse failure or bytes left after the certificate reject it.
  if (!cert || in != der.data() + der.size()) return std::nullopt;
  certificate_fields fields;
  fields.subject = der_of_name(X509_get_subject_name(cert.get()));
  fields.issuer = der_of_name(X509_get_issuer_name(cert.get()));
  unsigned char* serial = nullptr;
  // The serial is kept as its DER INTEGER encoding and stays empty if that encoding fails.
  const int serial_length = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert.get()), &serial);
  if (serial_length > 0) fields.serial.assign(serial, serial + serial_length);
  OPENSSL_free(serial);
  char name[256] = {};
  // The name is cut to fit the 256-byte buffer with its terminator; a certificate without one
  // leaves common_name empty.
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name) > 0)
    fields.common_name = name;
  // get0 passes no ownership, so the key is not freed here; a key neither RSA nor SM2 leaves
  // fields.key empty.
  if (EVP_PKEY* pkey = X509_get0_pubkey(cert.get())) fields.key = key_of(pkey);
  return fields;
}

}  // namespace vk_pkcs11
