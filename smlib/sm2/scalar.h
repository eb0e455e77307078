// Scalars modulo the group order n: conversions, the derivation rule for
// fresh scalars, and the order as a modulus for fixed-width arithmetic.
#ifndef QUILLON_SM2_SCALAR_H
#define QUILLON_SM2_SCALAR_H

#include "../mod256.h"
#include "curve.h"

namespace quillon::sm2 {

void scalar_from_bytes(scalar &r, const unsigned char in[32]);
void scalar_to_bytes(unsigned char out[32], const scalar &k);

// n with its Montgomery constants, for the ct::mod256_* operations.
const ct::mod256 &order_modulus();

// Any four-limb value (a key as given, x1, a digest) into [0, n).
void scalar_reduce(scalar &r, const scalar &a);

// Fresh scalars from 32 bytes: 0 becomes 1, v >= n becomes v - (n - 1).
void derive_scalar(scalar &r, const unsigned char in[32]);

// derive_scalar over the caller's 32 bytes or, when given is null, over 32
// bytes from the random source.
void fresh_scalar(scalar &r, const unsigned char *given);

// fresh_scalar, then zeroes the caller's bytes (given for one use only).
void take_fresh_scalar(scalar &r, unsigned char *given);

// k + 2 (mod n) for k in [0, n): the next nonce when one is rejected.
void step_nonce(scalar &k);

} // namespace quillon::sm2

#endif
