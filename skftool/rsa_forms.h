#pragma once
// RSA keys and PKCS #1 v1.5 signatures between the structures of the SKF
// interface and the standard forms: public keys as OpenSSL keys (for
// SubjectPublicKeyInfo), and the DigestInfo a signature pads, made on the
// host from SHA-1 or SHA-256.
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "key_forms.h"
#include "skf.h"

namespace skftool {

// The RSA public key a blob holds: a modulus of BitLen bits (at most 2048),
// right-aligned in its field, and a non-zero exponent. Null otherwise.
pkey_ptr rsa_key_of_blob(const RSAPUBLICKEYBLOB& blob);
// The blob of an RSA public key; false when the key is not RSA or does not
// fit the blob (more than 2048 bits, an exponent of more than 4 bytes).
bool blob_of_rsa_key(EVP_PKEY* key, RSAPUBLICKEYBLOB& blob);

// A digest an RSA signature is made over.
struct rsa_digest {
  const char* name;          // as --digest takes it
  const EVP_MD* (*md)();     // OpenSSL's digest
  int signature_algorithm;   // the NID of the signature with it, for requests
};
constexpr char default_rsa_digest[] = "sha256";
// The digest of that name; null, with a message, for a name not known.
const rsa_digest* find_rsa_digest(const std::string& name);

// The DER DigestInfo { algorithm, digest of `data` } that PKCS #1 v1.5
// signs; empty when it cannot be made.
std::vector<uint8_t> digest_info(const rsa_digest& digest, const std::vector<uint8_t>& data);

}  // namespace skftool
