// Four-limb by four-limb products into eight limbs, in straight-line code:
// no loop, no call, no memory beyond the operands and the result, and no
// branch on the values.
//
// The portable forms use 128-bit intermediates; on x86-64 the compiler turns
// them into the widening multiply and add-with-carry instructions.
#ifndef QUILLON_LIMB_PRODUCT_H
#define QUILLON_LIMB_PRODUCT_H

#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace quillon::limb_product {

__extension__ typedef unsigned __int128 wide;

// One step of a carry (or borrow) chain: returns a + b + carry (a - b -
// borrow) and leaves the carry (borrow) out, 0 or 1, in carry. On x86-64 the
// chains become add-with-carry instructions.
[[gnu::always_inline]] inline uint64_t add_carry(uint64_t a, uint64_t b, unsigned char &carry)
{
#if defined(__x86_64__)
    unsigned long long r;
    carry = _addcarry_u64(carry, a, b, &r);
    return r;
#else
    const wide t = wide(a) + b + carry;
    carry = static_cast<unsigned char>(t >> 64);
    return uint64_t(t);
#endif
}

[[gnu::always_inline]] inline uint64_t sub_borrow(uint64_t a, uint64_t b, unsigned char &borrow)
{
#if defined(__x86_64__)
    unsigned long long r;
    borrow = _subborrow_u64(borrow, a, b, &r);
    return r;
#else
    const wide t = wide(a) - b - borrow;
    borrow = static_cast<unsigned char>(t >> 127);
    return uint64_t(t);
#endif
}

// hi:lo += x * y + carry, with the new high word returned through carry.
// x * y + lo + carry never exceeds 2^128 - 1.
[[gnu::always_inline]] inline uint64_t mul_add(uint64_t x, uint64_t y, uint64_t lo, uint64_t &carry)
{
    const wide t = wide(x) * y + lo + carry;
    carry = uint64_t(t >> 64);
    return uint64_t(t);
}

// r[0..3] += a * y; returns the limb carried out above r[3].
[[gnu::always_inline]] inline uint64_t mul_add_row(uint64_t r[4], const uint64_t a[4], uint64_t y)
{
    uint64_t c = 0;
    r[0] = mul_add(a[0], y, r[0], c);
    r[1] = mul_add(a[1], y, r[1], c);
    r[2] = mul_add(a[2], y, r[2], c);
    r[3] = mul_add(a[3], y, r[3], c);
    return c;
}

// t = a * b (eight limbs), row by row; the loop is unrolled and the limbs
// stay in registers once inlined.
[[gnu::always_inline]] inline void mul_4x4(uint64_t t[8], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t r[8] = {};
    for (int i = 0; i < 4; ++i)
        r[i + 4] = mul_add_row(r + i, a, b[i]);
    for (int i = 0; i < 8; ++i)
        t[i] = r[i];
}

// t = a^2 (eight limbs): the six cross products once, doubled, then the
// four squares on the diagonal; ten multiplications instead of sixteen.
[[gnu::always_inline]] inline void sqr_4(uint64_t t[8], const uint64_t a[4])
{
    // Cross products a_i a_j (i < j) into limbs 1..6.
    uint64_t c = 0;
    uint64_t x1 = mul_add(a[1], a[0], 0, c);
    uint64_t x2 = mul_add(a[2], a[0], 0, c);
    uint64_t x3 = mul_add(a[3], a[0], 0, c);
    uint64_t x4 = c;

    c = 0;
    x3 = mul_add(a[2], a[1], x3, c);
    x4 = mul_add(a[3], a[1], x4, c);
    uint64_t x5 = c;

    c = 0;
    x5 = mul_add(a[3], a[2], x5, c);
    const uint64_t x6 = c;

    // Doubling shifts the cross products left by one bit.
    const uint64_t x7 = x6 >> 63;
    const uint64_t d6 = (x6 << 1) | (x5 >> 63);
    const uint64_t d5 = (x5 << 1) | (x4 >> 63);
    const uint64_t d4 = (x4 << 1) | (x3 >> 63);
    const uint64_t d3 = (x3 << 1) | (x2 >> 63);
    const uint64_t d2 = (x2 << 1) | (x1 >> 63);
    const uint64_t d1 = x1 << 1;

    // Adding the squares a_i^2 at limbs 2i, 2i + 1 in one carry chain.
    const wide s0 = wide(a[0]) * a[0];
    const wide s1 = wide(a[1]) * a[1];
    const wide s2 = wide(a[2]) * a[2];
    const wide s3 = wide(a[3]) * a[3];
    wide acc = uint64_t(s0);
    t[0] = uint64_t(acc);
    acc = (acc >> 64) + d1 + uint64_t(s0 >> 64);
    t[1] = uint64_t(acc);
    acc = (acc >> 64) + d2 + uint64_t(s1);
    t[2] = uint64_t(acc);
    acc = (acc >> 64) + d3 + uint64_t(s1 >> 64);
    t[3] = uint64_t(acc);
    acc = (acc >> 64) + d4 + uint64_t(s2);
    t[4] = uint64_t(acc);
    acc = (acc >> 64) + d5 + uint64_t(s2 >> 64);
    t[5] = uint64_t(acc);
    acc = (acc >> 64) + d6 + uint64_t(s3);
    t[6] = uint64_t(acc);
    acc = (acc >> 64) + x7 + uint64_t(s3 >> 64);
    t[7] = uint64_t(acc);
}

} // namespace quillon::limb_product

#endif
