// Arithmetic modulo a 256-bit odd modulus (a group order) on four 64-bit
// limbs, least significant first, for secret values: no branch and no memory
// address depends on an operand, and nothing is left in storage we do not
// own (no GMP integers, no library scratch).
//
// Operands and results are fully reduced, in [0, m). The modulus must lie
// above 2^255, so that any four-limb value is below 2m.
#ifndef QUILLON_MOD256_H
#define QUILLON_MOD256_H

#include <cstdint>

namespace quillon::ct {

constexpr int mod256_limbs = 4;

struct mod256 {
    uint64_t m[mod256_limbs];
    uint64_t m0_inv;             // -m^-1 mod 2^64
    uint64_t rr[mod256_limbs];   // 2^512 mod m
};

// The constants for modulus m (public; computed once at set-up).
void mod256_init(mod256 &ctx, const uint64_t m[mod256_limbs]);

// Any four-limb value (below 2^256 < 2m) into [0, m).
void mod256_reduce_once(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const mod256 &ctx);

void mod256_add(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx);
void mod256_sub(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx);
void mod256_mul(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx);

// a^-1 for a prime m (any m prime to a does); zero for a = 0. The same
// steps for every a.
void mod256_inv_prime(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const mod256 &ctx);

// All ones when a == 0 (a reduced), else zero.
uint64_t mod256_zero_mask(const uint64_t a[mod256_limbs]);

} // namespace quillon::ct

#endif
