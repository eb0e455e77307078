// Montgomery multiplication (operand scanning, straight-line) with a masked
// final subtraction; addition and subtraction with a masked correction;
// inversion by constant-time division steps (safegcd.h).
//
// Intermediates live in registers and local arrays; the public calls that
// handle secrets scrub the stack they used on exit, so the helpers here do
// not wipe their own frames.
#include "mod256.h"

#include "ct.h"
#include "limb_product.h"
#include "safegcd.h"

namespace quillon::ct {
namespace {

constexpr int n = mod256_limbs;
using limb_product::mul_add;
using limb_product::wide;

// r = a + b; returns the carry out.
uint64_t add_words(uint64_t r[n], const uint64_t a[n], const uint64_t b[n])
{
    wide t = 0;
    for (int i = 0; i < n; ++i) {
        t += wide(a[i]) + b[i];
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
        const wide t = wide(a[i]) - b[i] - borrow;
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
}

// r = a b 2^-256 mod m, for a, b < m. Each round adds a b_i, then the
// multiple q m that clears the low limb, which the shift drops; t stays
// below 2m.
void mont_mul(uint64_t r[n], const uint64_t a[n], const uint64_t b[n], const mod256 &ctx)
{
    uint64_t t[n + 1] = {};
    for (int i = 0; i < n; ++i) {
        uint64_t c = limb_product::mul_add_row(t, a, b[i]);
        const wide top = wide(t[n]) + c;
        t[n] = uint64_t(top);
        const uint64_t above = uint64_t(top >> 64);

        const uint64_t q = t[0] * ctx.m0_inv;
        c = 0;
        mul_add(q, ctx.m[0], t[0], c); // zero by the choice of q
        t[0] = mul_add(q, ctx.m[1], t[1], c);
        t[1] = mul_add(q, ctx.m[2], t[2], c);
        t[2] = mul_add(q, ctx.m[3], t[3], c);
        const wide shifted = wide(t[n]) + c;
        t[3] = uint64_t(shifted);
        t[n] = above + uint64_t(shifted >> 64);
    }
    subtract_if_not_below(r, t[n], t, ctx.m);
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
}

void mod256_sub(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx)
{
    uint64_t d[n], back[n];
    const uint64_t borrow_mask = mask_from_bit(sub_words(d, a, b));
    for (int i = 0; i < n; ++i)
        back[i] = ctx.m[i] & borrow_mask;
    add_words(r, d, back);
}

void mod256_mul(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const uint64_t b[mod256_limbs],
                const mod256 &ctx)
{
    // (a b 2^-256) 2^512 2^-256 = a b
    uint64_t t[n];
    mont_mul(t, a, b, ctx);
    mont_mul(r, t, ctx.rr, ctx);
}

void mod256_inv_prime(uint64_t r[mod256_limbs], const uint64_t a[mod256_limbs], const mod256 &ctx)
{
    safegcd_invert(r, a, ctx.m, 0 - ctx.m0_inv);
}

uint64_t mod256_zero_mask(const uint64_t a[mod256_limbs])
{
    return words_zero_mask(a, n);
}

} // namespace quillon::ct
