#pragma once
// The steps of the digest functions: the algorithm code the token takes,
// the public-key form and the identity input of SM3 with a signer's
// identity, and the start of a digest on the token, where the token either
// computes the identity value Z itself or, on older firmware, hashes the Z
// input the host assembles.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/handles.h"
#include "skf.h"

namespace veltrakey {

// Identities whose length in bits no longer fits the 16-bit ENTL field.
inline constexpr size_t max_identity_length = 0x1FFF;
// The most bytes a digest answer may bring.
inline constexpr size_t digest_answer_limit = 256;

// The code the token takes for a caller's digest identifier: SHA-256 (4) is 3.
uint8_t token_digest_code(ULONG algorithm);

// A signer's public key and identity; `identity` is empty when the caller
// gave none, and then no Z enters the digest.
struct signer_identity {
  const ECCPUBLICKEYBLOB* key = nullptr;
  std::span<const uint8_t> identity;
  bool given() const { return key != nullptr && !identity.empty(); }
};

// ENTL, ID, a, b, xG, yG, x, y: the input whose SM3 digest is Z.
std::vector<uint8_t> z_input(const signer_identity& signer);

// Starts a digest on the device: SAR_OK, or the code of the failing step.
// `display` asks the token to show the data it hashes.
ULONG start_digest(gm_sc_dev& device, uint8_t code, const signer_identity& signer, bool display);

// Sends `data` in "DigestUpdate" pieces of the device's data size.
ULONG update_digest(gm_sc_dev& device, std::span<const uint8_t> data, bool display);

// "DigestFinal" without data; its answer, at most `capacity` bytes, goes to
// `digest`.
ULONG finish_digest(gm_sc_dev& device, std::vector<uint8_t>& digest, size_t capacity = digest_answer_limit);

}  // namespace veltrakey
