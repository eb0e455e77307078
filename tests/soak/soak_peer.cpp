/*
 * Computes, with OpenSSL through the skf_test helpers, the results the token's SM4 encryption, SM4
 * CBC-MAC, SHA-256 signing and RSA encryption must equal. Each function builds its key or cipher
 * and returns the peer's bytes, or empty or false when that fails.
 */
#include "soak_peer.h"

#include "rsa_peer.h"

namespace soak {

constexpr size_t sm4_block = 16;

byte_string sm4_encrypt(ULONG algorithm, const byte_string& key, const byte_string& iv, const byte_string& plain) {
  const bool cbc = algorithm == SGD_SM4_CBC;
  // The IV is passed only for CBC; ECB gets an empty one.
  return skf_test::peer_encrypt(cbc ? EVP_sm4_cbc() : EVP_sm4_ecb(), key, cbc ? iv : byte_string(), plain, true);
}

byte_string sm4_cbc_mac(const byte_string& key, const byte_string& iv, const byte_string& data, bool pad_always) {
  byte_string padded = data;
  // Example: 20 bytes get 80 and then zeros up to 32; 16 bytes stay as they are unless pad_always
  // is set; empty data becomes one block, 80 followed by 15 zeros.
  if (pad_always || padded.empty() || padded.size() % sm4_block) {
    padded.push_back(0x80);
    while (padded.size() % sm4_block) padded.push_back(0);
  }
  // The data is already a whole number of blocks here, so the last argument differs from
  // sm4_encrypt's.
  const byte_string chained = skf_test::peer_encrypt(EVP_sm4_cbc(), key, iv, padded, false);
  // The MAC is the last cipher block. A result shorter than a block gives an empty MAC.
  if (chained.size() < sm4_block) return {};
  return byte_string(chained.end() - sm4_block, chained.end());
}

byte_string sha256_digest_info(const byte_string& data, byte_string& hash) {
  hash = skf_test::digest(EVP_sha256(), data);
  return skf_test::digest_info(EVP_sha256(), hash);
}

bool rsa_verifies(const RSAPUBLICKEYBLOB& key, const byte_string& hash, const byte_string& signature) {
  const skf_test::pkey public_key = skf_test::key_from_blob(key);
  return public_key && skf_test::peer_verify(public_key.get(), EVP_sha256(), hash, signature);
}

byte_string rsa_encrypt(const RSAPUBLICKEYBLOB& key, const byte_string& message) {
  const skf_test::pkey public_key = skf_test::key_from_blob(key);
  if (!public_key) return {};
  return skf_test::peer_op(public_key.get(), skf_test::rsa_op::encrypt, RSA_PKCS1_PADDING, message);
}

}  // namespace soak
