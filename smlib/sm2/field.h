// Arithmetic modulo the SM2 prime p = 2^256 - 2^224 - 2^96 + 2^64 - 1 on
// fixed arrays of four 64-bit GMP limbs (least significant first).
//
// An element a is held in Montgomery form, as a R mod p with R = 2^256, so
// that a product reduces row by row with shifts and additions: p = -1
// (mod 2^64) makes each row's multiplier the lowest limb. Sums, differences
// and small multiples are the same in either form. Values enter and leave
// the form only at the edges: bytes (fe_from_bytes, fe_to_bytes) and plain
// limbs (fe_from_plain, fe_to_plain).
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

static_assert(GMP_NUMB_BITS == 64, "the SM2 field code expects 64-bit limbs without nails");

namespace quillon::sm2 {

constexpr int limbs = 4;

struct fe {
    mp_limb_t v[limbs];
};

extern const fe field_prime;

__extension__ typedef unsigned __int128 u128;

// Four-limb add and subtract with the carry or borrow out, inlined: the
// field operations are too short for a library call per step.
inline mp_limb_t add4(mp_limb_t r[limbs], const mp_limb_t a[limbs], const mp_limb_t b[limbs])
{
    unsigned char c = 0;
    for (int i = 0; i < limbs; ++i)
        r[i] = limb_product::add_carry(a[i], b[i], c);
    return c;
}

inline mp_limb_t sub4(mp_limb_t r[limbs], const mp_limb_t a[limbs], const mp_limb_t b[limbs])
{
    unsigned char borrow = 0;
    for (int i = 0; i < limbs; ++i)
        r[i] = limb_product::sub_borrow(a[i], b[i], borrow);
    return borrow;
}

// Additions, subtractions and small multiples each leave a four-limb value t and a small count c of 2^256 carried out of
// it (or borrowed into it); 2^256 = F (mod p) with F = 2^256 - p, so the
// result is t + c F (or t - c F). That sum can wrap past 2^256 (or below
// zero) once more, and then lies within c F of the bound, where adding (or
// subtracting) one more F settles it. The multiples of F are computed from
// the counts rather than masked in: fewer instructions than masks or a
// choice between two candidate sums, which measured no faster in a point
// doubling. c stays below 2^31.

// c F without a table: F = 2^224 + 2^96 - 2^64 + 1.
inline void fold_multiple(mp_limb_t f[limbs], mp_limb_t c)
{
    f[0] = c;
    f[1] = (c << 32) - c;
    f[2] = 0;
    f[3] = c << 32;
}

// r = t + c 2^256 (mod p), below 2^256.
inline void reduce_carried(mp_limb_t r[limbs], const mp_limb_t t[limbs], mp_limb_t c)
{
    mp_limb_t f[limbs];
    fold_multiple(f, c);
    const mp_limb_t wrapped = add4(r, t, f);
    fold_multiple(f, wrapped);
    add4(r, r, f);
}

// r = t - c 2^256 (mod p), below 2^256.
inline void reduce_borrowed(mp_limb_t r[limbs], const mp_limb_t t[limbs], mp_limb_t c)
{
    mp_limb_t f[limbs];
    fold_multiple(f, c);
    const mp_limb_t wrapped = sub4(r, t, f);
    fold_multiple(f, wrapped);
    sub4(r, r, f);
}

// One row of the Montgomery reduction, at limb i of t: with m = t_i,
//   t + m p 2^64i = t + m 2^(64i+256) - m F 2^64i,
// where m F is the limbs (m, u_lo, u_hi, m << 32, m >> 32) with
// u = m (2^32 - 1) = (m << 32) - m: shifts and one subtraction, no
// multiplication. Limb i drops to zero exactly, so the row subtracts the
// other four limbs at i + 1 to i + 4; m 2^(64i+256) is added later. The
// borrow out of limb i + 4 goes into the next row's m >> 32, which is below
// 2^32 and cannot wrap.
[[gnu::always_inline]] inline void fe_reduction_row(mp_limb_t t[limbs + 1], mp_limb_t &borrow)
{
    using limb_product::sub_borrow;
    const mp_limb_t m = t[0], low = m << 32, high = m >> 32;
    unsigned char b = 0;
    const mp_limb_t u_low = sub_borrow(low, m, b);
    const mp_limb_t u_high = high - b;
    b = 0;
    t[1] = sub_borrow(t[1], u_low, b);
    t[2] = sub_borrow(t[2], u_high, b);
    t[3] = sub_borrow(t[3], low, b);
    t[4] = sub_borrow(t[4], high + borrow, b);
    borrow = b;
}

// r = t 2^-256 (mod p), below 2^256, for any eight-limb t = L + H 2^256.
//
// After the four rows, (t + M p) / 2^256 for the M = (m_0, ..., m_3) that
// clears the low half is the high half, less the last borrow times 2^256,
// plus M. That is below 2^256 + p, so the carry of the sum less the borrow
// is 0 or 1; when it is 1, the low four limbs are below p, and adding
// F = 2^256 - p once settles it without a second wrap.
//
// All of it is shifts and carry chains in locals: no branch, no memory
// access that depends on the value.
[[gnu::always_inline]] inline void fe_montgomery_reduce(fe &r, const mp_limb_t t[2 * limbs])
{
    mp_limb_t w[2 * limbs], borrow = 0;
    for (int i = 0; i < 2 * limbs; ++i)
        w[i] = t[i];
    // Each row leaves its limb holding m: the low half becomes M.
    for (int i = 0; i < limbs; ++i)
        fe_reduction_row(w + i, borrow);
    mp_limb_t sum[limbs], f[limbs];
    const mp_limb_t carry = add4(sum, w + limbs, w);
    fold_multiple(f, carry - borrow);
    add4(r.v, sum, f);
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
    mp_limb_t t[limbs];
    const mp_limb_t c = add4(t, a.v, b.v);
    reduce_carried(r.v, t, c);
}

// 2^shift a as four limbs and the bits shifted out, for shift 0 to 3.
template <int shift> inline mp_limb_t shifted_left(mp_limb_t r[limbs], const fe &a)
{
    static_assert(shift >= 0 && shift <= 3);
    if constexpr (shift == 0) {
        for (int i = 0; i < limbs; ++i)
            r[i] = a.v[i];
        return 0;
    } else {
        r[0] = a.v[0] << shift;
        for (int i = 1; i < limbs; ++i)
            r[i] = (a.v[i] << shift) | (a.v[i - 1] >> (64 - shift));
        return a.v[limbs - 1] >> (64 - shift);
    }
}

// r = 2^shift a for shift 1, 2 or 3.
template <int shift> inline void fe_shl(fe &r, const fe &a)
{
    mp_limb_t t[limbs];
    const mp_limb_t c = shifted_left<shift>(t, a);
    reduce_carried(r.v, t, c);
}

inline void fe_double(fe &r, const fe &a)
{
    fe_shl<1>(r, a);
}

// r = 3 a: a + 2 a with both carries counted together.
inline void fe_triple(fe &r, const fe &a)
{
    mp_limb_t twice[limbs], t[limbs];
    const mp_limb_t c = shifted_left<1>(twice, a);
    reduce_carried(r.v, t, c + add4(t, twice, a.v));
}

// r = a - 2^shift b for shift 0 to 3 in one reduction: the doubling and
// addition formulas subtract 2 and 8 times a value.
template <int shift> inline void fe_sub_shl(fe &r, const fe &a, const fe &b)
{
    mp_limb_t s[limbs], t[limbs];
    const mp_limb_t c = shifted_left<shift>(s, b);
    reduce_borrowed(r.v, t, c + sub4(t, a.v, s));
}

inline void fe_sub(fe &r, const fe &a, const fe &b)
{
    fe_sub_shl<0>(r, a, b);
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

// One (R mod p): the multiplicative identity in Montgomery form.
extern const fe fe_one;

// r = a^-1, fully reduced; a must not be zero. Variable time: for public
// values.
void fe_inv(fe &r, const fe &a);

// r = a^-1, fully reduced, by constant-time division steps: the same steps
// for every a, for values derived from secrets. r = 0 for a = 0 (mod p).
void fe_inv_secret(fe &r, const fe &a);

// A square root of a, fully reduced, when one exists.
bool fe_sqrt(fe &r, const fe &a);

// The element whose plain value is any in below 2^256 (taken modulo p), and
// the plain value of a in [0, p): for the places that read coordinates as
// integers (a signature's x, x-bar, the parity of y).
void fe_from_plain(fe &r, const mp_limb_t in[limbs]);
void fe_to_plain(mp_limb_t out[limbs], const fe &a);

// Big-endian 32-byte conversions of the plain value; reading refuses values
// not below p.
bool fe_from_bytes(fe &r, const unsigned char in[32]);
void fe_to_bytes(unsigned char out[32], const fe &a);

} // namespace quillon::sm2

#endif
