/*
 * Checks RSA sizes against the token's two key lengths and moves public keys between the blob,
 * whose modulus sits right-aligned in a fixed field, and the token's form. Both directions check
 * the bit length before any copy.
 */
#include "crypto/rsa_key_forms.h"

#include <string.h>

namespace veltrakey {

bool rsa_bits_accepted(ULONG bits) { return bits == 1024 || bits == 2048; }

// A 128-byte block gives 1024 bits and passes; 200 bytes gives 1600 and is refused.
bool rsa_block_length_accepted(ULONG length) { return rsa_bits_accepted(length * 8); }

bool put_rsa_public_form(command_writer& out, const RSAPUBLICKEYBLOB& key) {
  if (!rsa_bits_accepted(key.BitLen)) return false;
  const size_t n = rsa_modulus_bytes(key.BitLen);
  out.be32(key.BitLen)
      .bytes({key.Modulus + sizeof key.Modulus - n, n})
      .bytes({key.PublicExponent, sizeof key.PublicExponent});
  return true;
}

bool rsa_public_blob_from(std::span<const uint8_t> answer, ULONG bits, RSAPUBLICKEYBLOB& blob) {
  const size_t n = rsa_modulus_bytes(bits);
  if (!rsa_bits_accepted(bits) || answer.size() != n + rsa_exponent_size) return false;
  memset(&blob, 0, sizeof blob);
  blob.AlgID = SGD_RSA;
  blob.BitLen = bits;
  memcpy(blob.Modulus + sizeof blob.Modulus - n, answer.data(), n);
  memcpy(blob.PublicExponent, answer.data() + n, rsa_exponent_size);
  return true;
}

}  // namespace veltrakey
