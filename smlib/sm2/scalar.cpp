/*
 * Converts between 32-byte big-endian strings and scalars of four 64-bit limbs (least significant
 * limb first), reduces values modulo n, and turns caller-supplied or random bytes into scalars in
 * [1, n - 1]. The context for n is built on first use and shared by reduction, nonce stepping and
 * every caller of order_modulus. take_fresh_scalar and fresh_scalar both end in derive_scalar; the
 * first also zeroes the caller's bytes afterwards.
 */
#include "scalar.h"

#include "../ct.h"
#include "../internal.h"

namespace quillon::sm2 {

static_assert(sizeof(mp_limb_t) == sizeof(uint64_t), "scalars are four 64-bit limbs");

void scalar_from_bytes(scalar &r, const unsigned char in[32])
{
    // Limb i takes bytes (3 - i) * 8 to (3 - i) * 8 + 7, first byte highest, so in[0] becomes the
    // top byte of v[3] and in[31] the low byte of v[0].
    for (int i = 0; i < limbs; ++i) {
        mp_limb_t v = 0;
        for (int j = 0; j < 8; ++j)
            v = (v << 8) | in[(limbs - 1 - i) * 8 + j];
        r.v[i] = v;
    }
}

void scalar_to_bytes(unsigned char out[32], const scalar &k)
{
    for (int i = 0; i < limbs; ++i)
        for (int j = 0; j < 8; ++j)
            out[(limbs - 1 - i) * 8 + j] = static_cast<unsigned char>(k.v[i] >> (56 - 8 * j));
}

const ct::mod256 &order_modulus()
{
    // A function-local static is initialized once, even with concurrent first calls, so every
    // caller shares one context.
    static const ct::mod256 ctx = [] {
        ct::mod256 c;
        ct::mod256_init(c, group_order.v);
        return c;
    }();
    return ctx;
}

void scalar_reduce(scalar &r, const scalar &a)
{
    ct::mod256_reduce_once(r.v, a.v, order_modulus());
}

void derive_scalar(scalar &r, const unsigned char in[32])
{
    scalar v;
    scalar_from_bytes(v, in);
    // Example of the selection: v = n - 1 borrows, so below_n is all ones and r = v; v = n gives
    // above = 0 + 1 = 1; v = 2^256 - 1 gives 2^256 - n < n; v = 0 keeps r = 0 and the OR at the
    // end makes it 1.
    const uint64_t zero = ct::words_zero_mask(v.v, limbs);
    // v - (n - 1) = (v - n) + 1, below 2^256 - n + 1 < n: no carry out.
    scalar above;
    const uint64_t below_n = ct::mask_from_bit(sub4(above.v, v.v, group_order.v));
    const scalar one = {{1, 0, 0, 0}};
    add4(above.v, above.v, one.v);
    r = above;
    ct::select_words(r.v, v.v, below_n, limbs);
    r.v[0] |= zero & 1; // 0 is below n, so r = 0 here and becomes 1
    wipe(&v, sizeof v);
    wipe(&above, sizeof above);
}

void fresh_scalar(scalar &r, const unsigned char *given)
{
    if (given != nullptr) {
        derive_scalar(r, given);
        return;
    }
    // With no caller bytes, 32 random bytes go through the same rule and are wiped once the scalar
    // is taken.
    unsigned char own[32];
    random_bytes(own, sizeof own);
    derive_scalar(r, own);
    wipe(own, sizeof own);
}

void take_fresh_scalar(scalar &r, unsigned char *given)
{
    fresh_scalar(r, given);
    // The caller's 32 bytes are zeroed only after derive_scalar has read them.
    if (given != nullptr)
        wipe(given, 32);
}

void step_nonce(scalar &k)
{
    const scalar two = {{2, 0, 0, 0}};
    // Adding 2 modulo n keeps k in [0, n); n - 1 steps to 1.
    ct::mod256_add(k.v, k.v, two.v, order_modulus());
}

} // namespace quillon::sm2
