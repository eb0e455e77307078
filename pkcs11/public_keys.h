#pragma once
// Public keys as the module describes them: RSA modulus and exponent, or an
// SM2 point, taken from the token's key blobs or from a certificate.
#include <optional>
#include <string>

#include "attributes.h"
#include "skf.h"

namespace vk_pkcs11 {

struct public_key {
  CK_KEY_TYPE type = CKK_RSA;
  bytes modulus, exponent;  // RSA, big-endian without leading zeros
  bytes point;              // SM2: 04 || X || Y, 32 bytes each
  CK_ULONG bits() const { return type == CKK_RSA ? modulus.size() * 8 : 256; }
};

// CKA_EC_PARAMS of the SM2 curve: the DER object identifier 1.2.156.10197.1.301.
const bytes& sm2_curve_parameters();
// CKA_EC_POINT: the point as a DER OCTET STRING.
bytes der_octet_string(const bytes& content);

std::optional<public_key> from_rsa_blob(const RSAPUBLICKEYBLOB& blob);
std::optional<public_key> from_ecc_blob(const ECCPUBLICKEYBLOB& blob);
ECCPUBLICKEYBLOB to_ecc_blob(const public_key& key);

// The attributes a public or private key object shows of its public half.
void add_public_attributes(const public_key& key, attribute_set& object);

// What the module shows of an X.509 certificate.
struct certificate_fields {
  bytes subject, issuer, serial;  // DER
  std::string common_name;
  std::optional<public_key> key;  // absent for a key type the module does not show
};
// Empty for bytes that are not a DER certificate.
std::optional<certificate_fields> read_certificate(const bytes& der);

}  // namespace vk_pkcs11
