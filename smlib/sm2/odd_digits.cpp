// The scalar is reduced modulo n and made odd (k or n - k, the result to be
// negated by mask), then cut into odd digits without carries.
#include "odd_digits.h"

#include "../ct.h"
#include "../internal.h"

namespace quillon::sm2 {
namespace {

void select_scalar(scalar &r, const scalar &a, mp_limb_t mask)
{
    ct::select_words(r.v, a.v, mask, limbs);
}

// k mod n as an odd scalar: k or n - k, negate all ones for the latter. False
// for a multiple of n, whose result (infinity) the caller turns into an error
// it reports anyway.
bool odd_scalar(scalar &r, mp_limb_t &negate, const scalar &k)
{
    scalar reduced;
    const mp_limb_t below_n = sub4(reduced.v, k.v, group_order.v);
    r = reduced;
    select_scalar(r, k, ct::mask_from_bit(below_n));
    // A multiple of n makes the whole call fail, so its outcome is public.
    if (ct::declassify_mask(ct::words_zero_mask(r.v, limbs)))
        return false;
    negate = ct::value_barrier((r.v[0] & 1) - 1);
    scalar minus;
    sub4(minus.v, group_order.v, r.v);
    select_scalar(r, minus, negate);
    wipe(&reduced, sizeof reduced);
    wipe(&minus, sizeof minus);
    return true;
}

// Odd k as `count` odd digits. Digit d = (k mod 2^(w+1)) - 2^w leaves
// k - d = 2^w (mod 2^(w+1)), so the next value is (k >> w) | 1: no carries.
// count * w >= 256 keeps the last value below 2^w.
void recode_odd(int digits[], int count, int width, const scalar &k)
{
    scalar v = k;
    const mp_limb_t low = (mp_limb_t(1) << (width + 1)) - 1;
    for (int i = 0; i + 1 < count; ++i) {
        digits[i] = int(v.v[0] & low) - (1 << width);
        for (int j = 0; j + 1 < limbs; ++j)
            v.v[j] = (v.v[j] >> width) | (v.v[j + 1] << (64 - width));
        v.v[limbs - 1] >>= width;
        v.v[0] |= 1;
    }
    digits[count - 1] = int(v.v[0]);
    wipe(&v, sizeof v);
}

} // namespace

bool recode_odd_digits(int digits[], int count, int width, mp_limb_t &negate, const scalar &k)
{
    scalar odd;
    wipe_on_exit<scalar> wipe_odd(odd);
    if (!odd_scalar(odd, negate, k))
        return false;
    recode_odd(digits, count, width, odd);
    return true;
}

} // namespace quillon::sm2
