// Montgomery multiplication (operand scanning) with a masked final
// subtraction; addition and subtraction with a masked correction.
#include "mod256.h"

#include "ct.h"
#include "internal.h"

namespace quillon::ct {
namespace {

constexpr int n = mod256_limbs;
__extension__ typedef unsigned __int128 u128;

// r = a + b; returns the carry out.
uint64_t add_words(uint64_t r[n], const uint64_t a[n], const uint64_t b[n])
{
    u128 t = 0;
    for (int i = 0; i < n; ++i) {
        t += u128(a[i]) + b[i];
        r[i] = uint64_t(t);
        t >>= 64;
    }
    return uint64_t(t);
}

// r = a - b; returns the borrow out.
uint64_t sub_words(uint64_t r[n], const uint64_t a[n], const uint64_t b[n])
{
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        const u128 t = u128(a[i]) - b[i] - borrow;
        r[i] = uint64_t(t);
        borrow = uint64_t(t >> 127);
    }
    return borrow;
}

// carry * 2^256 + a reduced once: a - m unless that goes below zero.
void subtract_if_not_below(uint64_t r[n], uint64_t carry, const uint64_t a[n], const uint64_t m[n])
{
    uint64_t d[n];
    const uint64_t borrow = sub_words(d, a, m);
    const uint64_t negative = (carry ^ 1) & borrow;
    const uint64_t keep_a = mask_from_bit(negative);
    for (int i = 0; i < n; ++i)
        r[i] = select_word(keep_a, a[i], d[i]);
    wipe(d, sizeof d);
}

// r = a b 2^-256 mod m, for a, b < m.
void mont_mul(uint64_t r[n], const uint64_t a[n], const uint64_t b[n], const mod256 &ctx)
{
    uint64_t t[n + 2] = {};
    for (int i = 0; i < n; ++i) {
        u128 c = 0;
        for (int j = 0; j < n; ++j) {
            c = u128(t[j]) + u128(a[j]) * b[i] + (c >> 64);
            t[j] = uint64_t(c);
        }
        c = u128(t[n]) + (c >> 64);
        t[n] = uint64_t(c);
        t[n + 1] = uint64_t(c >> 64);

        // Adding q m clears the low limb, which the shift then drops.
        const uint64_t q = t[0] * ctx.m0_inv;
        c = u128(t[0]) + u128(q) * ctx.m[0];
        for (int j = 1; j < n; ++j) {
            c = u128(t[j]) + u128(q) * ctx.m[j] + (c >> 64);
            t[j - 1] = uint64_t(c);
        }
        c = u128(t[n]) + (c >> 64);
        t[n - 1] = uint64_t(c);
        t[n] = t[n + 1] + uint64_t(c >> 64);
    }
    // t < 2m here.
    subtract_if_not_below(r, t[n], t, ctx.m);
    wipe(t, sizeof t);
}

} // namespace

void mod256_init(mod256 &ctx, const uint64_t m[mod256_limbs])
{
    for (int i = 0; i < n; ++i)
        ctx.m[i] = m[i];
    // Newton's iteration doubles the correct low bits of m^-1 mod 2^64; m is
    // its own inverse modulo 8.
    uint64_t inv = m[0];
    for (int i = 0; i < 5; ++i)
        inv *= 2 - m[0] * inv;
    ctx.m0_inv = 0 - inv;
    // 2^512 mod m by 512 doublings of 1 (public; set-up only).
    uint64_t v[n] = {1, 0, 0, 0};
    for (int i = 0; i < 512; ++i)
        mod256_add(v, v, v, ctx);
    for (int i = 0; i < n; ++i)
        ctx.rr[i] = v[i];
    const uint64_t two[n] = {2, 0, 0, 0};
    sub_words(ctx.m_minus_2, m, two);
}

void mod256_reduce_once(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const mod256 &ctx)
{
    subtract_if_not_below(r, 0, a, ctx.m);
}

void mod256_add(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx)
{
    uint64_t s[n];
    const uint64_t carry = add_words(s, a, b);
    subtract_if_not_below(r, carry, s, ctx.m);
    wipe(s, sizeof s);
}

void mod256_sub(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx)
{
    uint64_t d[n], back[n];
    const uint64_t borrow_mask = mask_from_bit(sub_words(d, a, b));
    for (int i = 0; i < n; ++i)
        back[i] = ctx.m[i] & borrow_mask;
    add_words(r, d, back);
    wipe(d, sizeof d);
    wipe(back, sizeof back);
}

void mod256_mul(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx)
{
    // (a b 2^-256) 2^512 2^-256 = a b
    uint64_t t[n];
    mont_mul(t, a, b, ctx);
    mont_mul(r, t, ctx.rr, ctx);
    wipe(t, sizeof t);
}

void mod256_inv_prime(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const mod256 &ctx)
{
    const uint64_t one[n] = {1, 0, 0, 0};
    uint64_t base[n], acc[n];
    mont_mul(base, a, ctx.rr, ctx); // a 2^256
    mont_mul(acc, one, ctx.rr, ctx); // 2^256, the Montgomery form of 1
    for (int bit = 255; bit >= 0; --bit) {
        mont_mul(acc, acc, acc, ctx);
        // The exponent is public: branching on its bits tells nothing.
        if ((ctx.m_minus_2[bit / 64] >> (bit % 64)) & 1)
            mont_mul(acc, acc, base, ctx);
    }
    mont_mul(r, acc, one, ctx);
    wipe(base, sizeof base);
    wipe(acc, sizeof acc);
}

uint64_t mod256_zero_mask(const uint64_t a[mod256_limbs])
{
    return words_zero_mask(a, n);
}

} // namespace quillon::ct
