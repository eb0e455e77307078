// Arithmetic modulo the SM2 prime p = 2^256 - 2^224 - 2^96 + 2^64 - 1 on
// fixed arrays of four 64-bit GMP limbs (least significant first).
//
// Results are only partly reduced: any value below 2^256 that is congruent
// to the result (so 0 and p both stand for zero). Comparisons and byte output
// bring values to [0, p) first. Leaving out the final subtraction of p takes
// it off the chain of dependent operations that a point doubling is.
#ifndef QUILLON_SM2_FIELD_H
#define QUILLON_SM2_FIELD_H

#include <gmp.h>

#include <cstdint>

#include "../ct.h"
#include "../limb_product.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

static_assert(GMP_NUMB_BITS == 64, "the SM2 field code expects 64-bit limbs without nails");

namespace quillon::sm2 {

constexpr int limbs = 4;

struct fe {
    mp_limb_t v[limbs];
};

extern const fe field_prime;

__extension__ typedef unsigned __int128 u128;

// 2^256 - p = 2^224 + 2^96 - 2^64 + 1: what a carry out of the top limb is
// worth modulo p.
constexpr mp_limb_t fold_limbs[limbs] = {1, 0x00000000FFFFFFFF, 0, 0x0000000100000000};

// Four-limb add and subtract with the carry or borrow out, inlined: the
// field operations are too short for a library call per step.
#if defined(__x86_64__)
// Carry chains map onto the add-with-carry instructions.
inline mp_limb_t add4(mp_limb_t r[limbs], const mp_limb_t a[limbs], const mp_limb_t b[limbs])
{
    unsigned long long t0, t1, t2, t3;
    unsigned char c = _addcarry_u64(0, a[0], b[0], &t0);
    c = _addcarry_u64(c, a[1], b[1], &t1);
    c = _addcarry_u64(c, a[2], b[2], &t2);
    c = _addcarry_u64(c, a[3], b[3], &t3);
    r[0] = t0;
    r[1] = t1;
    r[2] = t2;
    r[3] = t3;
    return c;
}

inline mp_limb_t sub4(mp_limb_t r[limbs], const mp_limb_t a[limbs], const mp_limb_t b[limbs])
{
    unsigned long long t0, t1, t2, t3;
    unsigned char c = _subborrow_u64(0, a[0], b[0], &t0);
    c = _subborrow_u64(c, a[1], b[1], &t1);
    c = _subborrow_u64(c, a[2], b[2], &t2);
    c = _subborrow_u64(c, a[3], b[3], &t3);
    r[0] = t0;
    r[1] = t1;
    r[2] = t2;
    r[3] = t3;
    return c;
}
#else
inline mp_limb_t add4(mp_limb_t r[limbs], const mp_limb_t a[limbs], const mp_limb_t b[limbs])
{
    u128 t = 0;
    for (int i = 0; i < limbs; ++i) {
        t += u128(a[i]) + b[i];
        r[i] = mp_limb_t(t);
        t >>= 64;
    }
    return mp_limb_t(t);
}

inline mp_limb_t sub4(mp_limb_t r[limbs], const mp_limb_t a[limbs], const mp_limb_t b[limbs])
{
    mp_limb_t borrow = 0;
    for (int i = 0; i < limbs; ++i) {
        const u128 t = u128(a[i]) - b[i] - borrow;
        r[i] = mp_limb_t(t);
        borrow = mp_limb_t(t >> 127);
    }
    return borrow;
}
#endif

// The folds below never branch on the value: the constant is masked in, so
// secret operands take the same time.

// Adds carry * (2^256 - p), carry 0 or 1; returns the carry out.
inline mp_limb_t fold_carry_once(mp_limb_t v[limbs], mp_limb_t carry)
{
    const mp_limb_t m = ct::mask_from_bit(carry);
    const mp_limb_t f[limbs] = {fold_limbs[0] & m, fold_limbs[1] & m, fold_limbs[2] & m, fold_limbs[3] & m};
    return add4(v, v, f);
}

// Subtracts borrow * (2^256 - p), borrow 0 or 1; returns the borrow out.
inline mp_limb_t fold_borrow_once(mp_limb_t v[limbs], mp_limb_t borrow)
{
    const mp_limb_t m = ct::mask_from_bit(borrow);
    const mp_limb_t f[limbs] = {fold_limbs[0] & m, fold_limbs[1] & m, fold_limbs[2] & m, fold_limbs[3] & m};
    return sub4(v, v, f);
}

// v + carry * 2^256 back below 2^256. A second carry happens only when v was
// within 2^225 of 2^256, and then leaves v below 2^225: two rounds always do.
inline void fold_carry(mp_limb_t v[limbs], mp_limb_t carry)
{
    fold_carry_once(v, fold_carry_once(v, carry));
}

// v - borrow * 2^256 back to a non-negative value, in two rounds likewise.
inline void fold_borrow(mp_limb_t v[limbs], mp_limb_t borrow)
{
    fold_borrow_once(v, fold_borrow_once(v, borrow));
}

// Reduces an eight-limb product t < 2^512 into r.
//
// The product is split into sixteen 32-bit words c0..c15. Each word above the
// eighth stands for c_i * 2^(32 i), which 2^256 = 2^224 + 2^96 - 2^64 + 1
// (mod p) folds onto the low eight words with small coefficients; the sums
// per word are gathered in 64-bit accumulators. Only the sum for word 2 has
// subtracted terms, so four times p, written with word 2 as 2^32 (borrowed
// from word 3), is added across the words: every sum is then non-negative
// and below 2^37. The sums are joined into 64-bit limbs: their low halves
// form one four-limb value, their high parts (under 2^5) another, and one
// carry chain adds the two. Everything stays in named locals so the compiler
// keeps it in registers.
[[gnu::always_inline]] inline void fe_reduce_product(fe &r, const mp_limb_t t[2 * limbs])
{
    constexpr uint64_t low = 0xFFFFFFFF;
    const uint64_t c0 = t[0] & low, c1 = t[0] >> 32;
    const uint64_t c2 = t[1] & low, c3 = t[1] >> 32;
    const uint64_t c4 = t[2] & low, c5 = t[2] >> 32;
    const uint64_t c6 = t[3] & low, c7 = t[3] >> 32;
    const uint64_t c8 = t[4] & low, c9 = t[4] >> 32;
    const uint64_t c10 = t[5] & low, c11 = t[5] >> 32;
    const uint64_t c12 = t[6] & low, c13 = t[6] >> 32;
    const uint64_t c14 = t[7] & low, c15 = t[7] >> 32;

    // 4 p by words: 4 (2^32 - 1), 4 (2^32 - 1), 2^34, 4 (2^32 - 2),
    // 4 (2^32 - 1) three times, 4 (2^32 - 2).
    constexpr uint64_t four_ones = 4 * low, four_twos = 4 * (low - 1), four_carry = uint64_t(1) << 34;
    const uint64_t s1415 = c14 + c15;
    const uint64_t s910 = c9 + c10;
    const uint64_t s1112 = c11 + c12;
    const uint64_t s0 = four_ones + c0 + c8 + s910 + s1112 + 2 * (c13 + s1415);
    const uint64_t s1 = four_ones + c1 + s910 + s1112 + c13 + 2 * s1415;
    const uint64_t s2 = four_carry + c2 - c8 - c9 - c13 - c14;
    const uint64_t s3 = four_twos + c3 + c8 + s1112 + 2 * c13 + s1415;
    const uint64_t s4 = four_ones + c4 + c9 + c12 + c13 + 2 * c14 + c15;
    const uint64_t s5 = four_ones + c5 + c10 + c13 + s1415 + c15;
    const uint64_t s6 = four_ones + c6 + c11 + s1415;
    const uint64_t s7 = four_twos + c7 + c8 + s910 + c11 + 2 * (c12 + c13 + c14) + 3 * c15;

    const mp_limb_t halves[limbs] = {(s0 & low) | (s1 << 32), (s2 & low) | (s3 << 32), (s4 & low) | (s5 << 32),
                                     (s6 & low) | (s7 << 32)};
    const mp_limb_t spills[limbs] = {(s0 >> 32) << 32, (s1 >> 32) + ((s2 >> 32) << 32),
                                     (s3 >> 32) + ((s4 >> 32) << 32), (s5 >> 32) + ((s6 >> 32) << 32)};
    mp_limb_t words[limbs];
    // The total is below 2^262, so the carry word stays below 2^6.
    const mp_limb_t top = add4(words, halves, spills) + (s7 >> 32);
    // Adding top * (2^256 - p) is subtracting top * p and the carry word. It
    // is computed rather than looked up, so no memory access depends on top.
    const mp_limb_t fold_k[limbs] = {top, (top << 32) - top, 0, top << 32};
    const mp_limb_t carry = add4(r.v, words, fold_k);
    // A wrap leaves less than top * (2^256 - p) < 2^231: one round does.
    fold_carry_once(r.v, carry);
}

// Multiplication and squaring, compiled once per instruction set: the
// processor's best is chosen when the library loads (field_kernels.cpp).
struct field_kernels {
    const char *name;
    void (*mul)(fe &r, const fe &a, const fe &b);
    void (*sqr)(fe &r, const fe &a);
};

// The kernels this processor can run, best first; the portable ones last.
const field_kernels *const *field_usable_kernels();
// The kernels fe_mul and fe_sqr call; tests switch them to run every path.
extern const field_kernels *field_chosen_kernels;

// A call per operation costs no more than inlining the reduction into
// every call site (measured), and keeps the point code compact.
inline void fe_mul(fe &r, const fe &a, const fe &b)
{
    field_chosen_kernels->mul(r, a, b);
}

inline void fe_sqr(fe &r, const fe &a)
{
    field_chosen_kernels->sqr(r, a);
}

inline void fe_add(fe &r, const fe &a, const fe &b)
{
    fold_carry(r.v, add4(r.v, a.v, b.v));
}

inline void fe_sub(fe &r, const fe &a, const fe &b)
{
    fold_borrow(r.v, sub4(r.v, a.v, b.v));
}

inline void fe_neg(fe &r, const fe &a)
{
    const fe zero{};
    fe_sub(r, zero, a);
}

// The representative in [0, p).
inline void fe_canonical(fe &r, const fe &a)
{
    mp_limb_t t[limbs];
    const mp_limb_t keep_difference = ct::mask_from_bit(sub4(t, a.v, field_prime.v) ^ 1);
    for (int i = 0; i < limbs; ++i)
        r.v[i] = (t[i] & keep_difference) | (a.v[i] & ~keep_difference);
}

// All ones when a is zero modulo p, else zero; without branches.
inline mp_limb_t fe_zero_mask(const fe &a)
{
    fe c;
    fe_canonical(c, a);
    return ct::words_zero_mask(c.v, limbs);
}

// r = a where mask is all ones; r unchanged where it is zero.
inline void fe_select(fe &r, const fe &a, mp_limb_t mask)
{
    mask = ct::value_barrier(mask);
    for (int i = 0; i < limbs; ++i)
        r.v[i] = (a.v[i] & mask) | (r.v[i] & ~mask);
}

// r = -r where mask is all ones.
inline void fe_cond_neg(fe &r, mp_limb_t mask)
{
    fe n;
    fe_neg(n, r);
    fe_select(r, n, mask);
}

inline bool fe_is_zero(const fe &a)
{
    fe c;
    fe_canonical(c, a);
    return (c.v[0] | c.v[1] | c.v[2] | c.v[3]) == 0;
}

inline bool fe_equal(const fe &a, const fe &b)
{
    fe d;
    fe_sub(d, a, b);
    return fe_is_zero(d);
}

// r = a * m for a small signed m (|m| < 2^32).
void fe_mul_small(fe &r, const fe &a, int64_t m);

// r = a^-1 in [0, p); a must not be zero. Variable time: for public values.
void fe_inv(fe &r, const fe &a);

// r = a^-1 in [0, p) by constant-time division steps: the same steps for
// every a, for values derived from secrets. r = 0 for a = 0 (mod p).
void fe_inv_secret(fe &r, const fe &a);

// A square root of a in [0, p) when one exists.
bool fe_sqrt(fe &r, const fe &a);

// Big-endian 32-byte conversions; reading refuses values not below p.
bool fe_from_bytes(fe &r, const unsigned char in[32]);
void fe_to_bytes(unsigned char out[32], const fe &a);

} // namespace quillon::sm2

#endif
