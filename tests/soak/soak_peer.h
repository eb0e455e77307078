#pragma once
// OpenSSL's side of the soak's session-key and RSA operations: what the
// token's results must equal. Kept apart from the SM2 helpers, whose header
// names the same things for other key types.
#include <vector>

#include "skf.h"

namespace soak {

using byte_string = std::vector<BYTE>;

// SM4 in ECB or CBC mode (SGD_SM4_ECB, SGD_SM4_CBC) with block padding.
byte_string sm4_encrypt(ULONG algorithm, const byte_string& key, const byte_string& iv, const byte_string& plain);
// The CBC-MAC the token computes: 80 00.. completes an unaligned or empty
// last block, or is always added when `pad_always`.
byte_string sm4_cbc_mac(const byte_string& key, const byte_string& iv, const byte_string& data, bool pad_always);

// The DigestInfo of `data`'s SHA-256 digest: what a PKCS #1 v1.5 signer
// pads; `hash` receives the digest.
byte_string sha256_digest_info(const byte_string& data, byte_string& hash);
bool rsa_verifies(const RSAPUBLICKEYBLOB& key, const byte_string& hash, const byte_string& signature);
// PKCS #1 v1.5 encryption; empty on failure.
byte_string rsa_encrypt(const RSAPUBLICKEYBLOB& key, const byte_string& message);

}  // namespace soak
