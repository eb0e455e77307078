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
// Every element is fully reduced, in [0, p): each operation's result is
// below p whenever its inputs are. A sum is then below 2p and a difference
// above -p, so one conditional subtraction (or addition) of p settles it,
// a short carry chain and a branch-free choice; comparisons read the limbs as
// they stand.
#ifndef QUILLON_SM2_FIELD_H
#define QUILLON_SM2_FIELD_H

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "../ct.h"
#include "../limb_product.h"

static_assert(GMP_NUMB_BITS == 64, "the SM2 field code expects 64-bit limbs without nails");

namespace quillon::sm2 {

constexpr int limbs = 4;

struct fe {
    mp_limb_t v[limbs];
};

inline constexpr fe field_prime = {{0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}};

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

// r = c 2^256 + t reduced once: for c 2^256 + t below 2p (c is 0 or 1),
// the difference with p where that does not borrow, else t itself; without
// a branch. On x86-64 one carry chain and four conditional moves, reading
// p's two irregular limbs from memory.
inline void reduce_below_twice_prime(mp_limb_t r[limbs], const mp_limb_t t[limbs], mp_limb_t c)
{
#if defined(__x86_64__)
    mp_limb_t d0 = t[0], d1 = t[1], d2 = t[2], d3 = t[3];
    // c - borrow borrows only where t - p did and c is 0.
    __asm__("subq $-1, %[d0]\n\t"
            "sbbq %[p1], %[d1]\n\t"
            "sbbq $-1, %[d2]\n\t"
            "sbbq %[p3], %[d3]\n\t"
            "sbbq $0, %[c]\n\t"
            "cmovcq %[t0], %[d0]\n\t"
            "cmovcq %[t1], %[d1]\n\t"
            "cmovcq %[t2], %[d2]\n\t"
            "cmovcq %[t3], %[d3]"
            : [d0] "+&r"(d0), [d1] "+&r"(d1), [d2] "+&r"(d2), [d3] "+&r"(d3), [c] "+&r"(c)
            : [t0] "r"(t[0]), [t1] "r"(t[1]), [t2] "r"(t[2]), [t3] "r"(t[3]), [p1] "m"(field_prime.v[1]),
              [p3] "m"(field_prime.v[3])
            : "cc");
    r[0] = d0;
    r[1] = d1;
    r[2] = d2;
    r[3] = d3;
#else
    mp_limb_t d[limbs];
    const mp_limb_t borrow = sub4(d, t, field_prime.v);
    const mp_limb_t keep_sum = ct::mask_from_bit(borrow & ~c);
    for (int i = 0; i < limbs; ++i)
        r[i] = (t[i] & keep_sum) | (d[i] & ~keep_sum);
#endif
}

// Small multiples and a - 8 b leave a four-limb value t and a small count c
// of 2^256 carried out of it (or borrowed into it); 2^256 = F (mod p) with
// F = 2^256 - p, so the result is t + c F (or t - c F). That can wrap past
// 2^256 (or below zero) once more, and then lies within c F of the bound,
// where adding (or subtracting) one more F settles it below 2^256, hence
// below 2p. Counting multiples of F this way is shorter than reducing after
// each doubling. c stays below 2^31.

// c F without a table: F = 2^224 + 2^96 - 2^64 + 1.
inline void fold_multiple(mp_limb_t f[limbs], mp_limb_t c)
{
    f[0] = c;
    f[1] = (c << 32) - c;
    f[2] = 0;
    f[3] = c << 32;
}

// r = t + c 2^256 (mod p), in [0, p).
inline void reduce_carried(mp_limb_t r[limbs], const mp_limb_t t[limbs], mp_limb_t c)
{
    mp_limb_t f[limbs], u[limbs];
    fold_multiple(f, c);
    const mp_limb_t wrapped = add4(u, t, f);
    fold_multiple(f, wrapped);
    add4(u, u, f);
    reduce_below_twice_prime(r, u, 0);
}

// r = t - c 2^256 (mod p), in [0, p).
inline void reduce_borrowed(mp_limb_t r[limbs], const mp_limb_t t[limbs], mp_limb_t c)
{
    mp_limb_t f[limbs], u[limbs];
    fold_multiple(f, c);
    const mp_limb_t wrapped = sub4(u, t, f);
    fold_multiple(f, wrapped);
    sub4(u, u, f);
    reduce_below_twice_prime(r, u, 0);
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

// r = t 2^-256 (mod p) in [0, p), for an eight-limb t = L + H 2^256 with
// H below p (a product a b below 2^256 p: either factor below p).
//
// After the four rows, (t + M p) / 2^256 for the M = (m_0, ..., m_3) that
// clears the low half is X + H with X = (L + M p) / 2^256, where the low
// half has become M and the borrow left by the last row is taken from the
// carry of the sum. L and M are below 2^256, so X <= p, and X + H is below
// 2p: one conditional subtraction of p brings it to [0, p).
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
    mp_limb_t sum[limbs];
    const mp_limb_t carry = add4(sum, w + limbs, w);
    reduce_below_twice_prime(r.v, sum, carry - borrow);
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

// The additions take and give values in [0, p).
inline void fe_add(fe &r, const fe &a, const fe &b)
{
    mp_limb_t t[limbs];
    const mp_limb_t c = add4(t, a.v, b.v);
    reduce_below_twice_prime(r.v, t, c);
}

// r = a - b: the difference, plus p where it borrowed.
inline void fe_sub(fe &r, const fe &a, const fe &b)
{
    mp_limb_t t[limbs], p_if_borrowed[limbs];
    const mp_limb_t borrowed = ct::mask_from_bit(sub4(t, a.v, b.v));
    for (int i = 0; i < limbs; ++i)
        p_if_borrowed[i] = field_prime.v[i] & borrowed;
    add4(r.v, t, p_if_borrowed);
}

inline void fe_double(fe &r, const fe &a)
{
    fe_add(r, a, a);
}

// 2^shift a as four limbs and the bits shifted out, for shift 1 to 3.
template <int shift> inline mp_limb_t shifted_left(mp_limb_t r[limbs], const fe &a)
{
    static_assert(shift >= 1 && shift <= 3);
    r[0] = a.v[0] << shift;
    for (int i = 1; i < limbs; ++i)
        r[i] = (a.v[i] << shift) | (a.v[i - 1] >> (64 - shift));
    return a.v[limbs - 1] >> (64 - shift);
}

// r = 2^shift a for shift 2 or 3: four times is two doublings, eight times
// one reduction of the shifted value (shorter than three doublings). Chains
// of the short doublings and additions measured faster in a point doubling
// than the folds, the same instruction count.
template <int shift> inline void fe_shl(fe &r, const fe &a)
{
    static_assert(shift >= 2 && shift <= 3);
    if constexpr (shift == 2) {
        fe_double(r, a);
        fe_double(r, r);
    } else {
        mp_limb_t t[limbs];
        const mp_limb_t c = shifted_left<shift>(t, a);
        reduce_carried(r.v, t, c);
    }
}

// r = 3 a = 2 a + a.
inline void fe_triple(fe &r, const fe &a)
{
    fe twice;
    fe_double(twice, a);
    fe_add(r, twice, a);
}

// r = a - 2^shift b for shift 1 or 3: the doubling and addition formulas
// subtract 2 and 8 times a value. Twice b is a doubling and a subtraction;
// eight times b goes in one reduction.
template <int shift> inline void fe_sub_shl(fe &r, const fe &a, const fe &b)
{
    static_assert(shift == 1 || shift == 3);
    if constexpr (shift == 1) {
        fe twice;
        fe_double(twice, b);
        fe_sub(r, a, twice);
    } else {
        mp_limb_t s[limbs], t[limbs];
        const mp_limb_t c = shifted_left<shift>(s, b);
        reduce_borrowed(r.v, t, c + sub4(t, a.v, s));
    }
}

inline void fe_neg(fe &r, const fe &a)
{
    const fe zero{};
    fe_sub(r, zero, a);
}

// All ones when a is zero, else zero; without branches.
inline mp_limb_t fe_zero_mask(const fe &a)
{
    return ct::words_zero_mask(a.v, limbs);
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
    return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0;
}

inline bool fe_equal(const fe &a, const fe &b)
{
    mp_limb_t differ = 0;
    for (int i = 0; i < limbs; ++i)
        differ |= a.v[i] ^ b.v[i];
    return differ == 0;
}

// One (R mod p): the multiplicative identity in Montgomery form.
extern const fe fe_one;

// r = a^-1, fully reduced; a must not be zero. Variable time: for public
// values.
void fe_inv(fe &r, const fe &a);

// Replaces each of n non-zero values by its inverse, with one fe_inv and
// 3 (n - 1) multiplications. Variable time: for public values.
void fe_inv_batch(fe *values, size_t n);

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
