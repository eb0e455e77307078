#pragma once
// Public-key operations the module runs on the host with OpenSSL: checking
// signatures and encrypting for RSA keys. Only public values are involved;
// everything with a private key runs in the token.
#include "public_keys.h"

namespace vk_pkcs11 {

// Whether `signature` is an RSA PKCS #1 v1.5 signature over `signed_block`
// (a DigestInfo, or whatever the signer padded) under `key`.
bool rsa_pkcs1_verify(const public_key& key, const bytes& signed_block, const bytes& signature);
// The raw RSA public operation (CKM_RSA_X_509); empty for input not below the modulus.
bytes rsa_raw_public(const public_key& key, const bytes& input);
// RSA PKCS #1 v1.5 encryption; empty when the data is too long for the key.
bytes rsa_pkcs1_encrypt(const public_key& key, const bytes& data);

// Whether r || s (32 bytes each) is an SM2 signature of the value e under `key`.
bool sm2_verify_digest(const public_key& key, const bytes& e, const bytes& signature);

// The DigestInfo prefix of a digest the RSA hash-and-sign mechanisms use.
const bytes& digest_info_prefix(ULONG sgd_digest);

}  // namespace vk_pkcs11
