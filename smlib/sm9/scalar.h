// Scalars modulo the SM9 group order N: conversions, the rule for fresh
// scalars, the hash functions H1 and H2, and arithmetic for secret scalars.
#ifndef QUILLON_SM9_SCALAR_H
#define QUILLON_SM9_SCALAR_H

#include <cstddef>

#include "../ct.h"
#include "../internal.h"
#include "../mod256.h"
#include "../pairing/pairing.h"

namespace quillon::sm9 {

using pairing::scalar256;

void scalar_from_bytes(scalar256 &r, const unsigned char in[32]);
void scalar_to_bytes(unsigned char out[32], const scalar256 &k);
bool scalar_is_zero(const scalar256 &k);
// k in [1, N - 1]
bool scalar_in_range(const scalar256 &k);

// Fresh scalars from 32 bytes: 0 becomes 1, v >= N becomes v - (N - 1).
// given null: 32 bytes from the random source. The caller's bytes are wiped.
void fresh_scalar(scalar256 &r, unsigned char *given);

// k + 2, reduced below N: the next nonce when one is rejected.
void step_nonce(scalar256 &k);

// H1 (prefix 1) and H2 (prefix 2) of GM/T 0044 over z1 || z2: 40 bytes of
// SM3(prefix || Z || 1) || SM3(prefix || Z || 2), reduced to [1, N - 1].
void hash_to_range(scalar256 &r, unsigned char prefix, const unsigned char *z1, size_t z1len,
                   const unsigned char *z2, size_t z2len);
// The same from an SM3 state that has absorbed prefix || Z already.
void hash_to_range_from(scalar256 &r, const qv_sm3_ctx &absorbed);

// Constant-time arithmetic modulo N for secret scalars.
const ct::mod256 &order_modulus();

// r = a + b, a - b, a * b, a^-1 (0 for 0) modulo N; operands below N.
void scalar_add(scalar256 &r, const scalar256 &a, const scalar256 &b);
void scalar_sub(scalar256 &r, const scalar256 &a, const scalar256 &b);
void scalar_mul(scalar256 &r, const scalar256 &a, const scalar256 &b);
void scalar_inv(scalar256 &r, const scalar256 &a);

} // namespace quillon::sm9

#endif
