#pragma once
// RSA keys as the token takes and gives them: the public-key form of the
// verification, session-key and external-key commands, the public key a
// key-pair generation answers, and the sizes the token works with.
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/command_writer.h"
#include "skf.h"

namespace veltrakey {

inline constexpr size_t rsa_exponent_size = 4;
inline constexpr size_t rsa_private_blob_size = sizeof(RSAPRIVATEKEYBLOB);
// Data signed by the token's container signature, and by the one with a
// hash code, must stay below these lengths.
inline constexpr size_t rsa_sign_data_limit = 246;
inline constexpr size_t rsa_sign_ex_data_limit = 245;

// The token's key sizes: 1024 and 2048 bits.
bool rsa_bits_accepted(ULONG bits);

inline size_t rsa_modulus_bytes(ULONG bits) { return bits / 8; }

// Signatures and raw blocks the token takes: one modulus of either size.
bool rsa_block_length_accepted(ULONG length);

// BitLen (big-endian), the last BitLen / 8 bytes of Modulus, the exponent.
// A key of another size writes nothing and gives false: its modulus is
// never read, so no length in the blob can lead past the Modulus field.
bool put_rsa_public_form(command_writer& out, const RSAPUBLICKEYBLOB& key);

// The public key a generation answers (modulus, then the exponent) into a
// blob with the modulus right-aligned; false unless the answer is exactly
// one modulus and an exponent long for `bits`.
bool rsa_public_blob_from(std::span<const uint8_t> answer, ULONG bits, RSAPUBLICKEYBLOB& blob);

}  // namespace veltrakey
