#include "secret_power.h"

namespace quillon::sm9 {
namespace {

void select_limbs(uint64_t r[4], const uint64_t a[4], uint64_t mask) { ct::select_words(r, a, mask, 4); }

uint64_t sub4(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
{
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const u128 s = u128(a[i]) - b[i] - borrow;
        r[i] = uint64_t(s);
        borrow = uint64_t(s >> 64) & 1;
    }
    return borrow;
}

} // namespace

bool recode_secret(recoded_scalar &r, const scalar256 &k)
{
    // k mod N: k < 2^256 < 2N needs at most one subtraction.
    uint64_t v[4], reduced[4];
    const uint64_t below_n = ct::mask_from_bit(sub4(reduced, k.v, group_order.v));
    for (int i = 0; i < 4; ++i)
        v[i] = reduced[i];
    select_limbs(v, k.v, below_n);
    // A multiple of N gives the identity, a result the caller sees anyway.
    if (ct::declassify_mask(ct::words_zero_mask(v, 4)))
        return false;
    // Odd: v or N - v (then the result is inverted).
    r.invert = ct::mask_from_bit(~v[0] & 1);
    uint64_t minus[4];
    sub4(minus, group_order.v, v);
    select_limbs(v, minus, r.invert);

    // Digit d = (v mod 32) - 16 leaves v - d = 16 (mod 32), so the next value
    // is (v >> 4) | 1 without carries; the last value stays below 16.
    const uint64_t low = (uint64_t(1) << (window_bits + 1)) - 1;
    for (int i = 0; i + 1 < window_count; ++i) {
        r.digits[i] = int(v[0] & low) - (1 << window_bits);
        for (int j = 0; j < 3; ++j)
            v[j] = (v[j] >> window_bits) | (v[j + 1] << (64 - window_bits));
        v[3] >>= window_bits;
        v[0] |= 1;
    }
    r.digits[window_count - 1] = int(v[0]);
    wipe(v, sizeof v);
    wipe(reduced, sizeof reduced);
    wipe(minus, sizeof minus);
    return true;
}

} // namespace quillon::sm9
