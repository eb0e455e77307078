// Recoding of scalars into signed digits that are all odd, for the
// multiplications that add one table entry per window: no digit is zero, so
// every window costs the same, and the partial sums stay clear of the
// exceptional cases of the addition formulas.
#ifndef QUILLON_SM2_ODD_DIGITS_H
#define QUILLON_SM2_ODD_DIGITS_H

#include "curve.h"

namespace quillon::sm2 {

// k mod n as `count` odd digits in [-(2^width - 1), 2^width - 1], least
// significant first, the last one positive, and negate (all ones or zero):
// k = -sum if negate, else sum, of d_i 2^(width i) (mod n). count * width
// must reach 256. False for a multiple of n. The same steps for every k
// (only the multiple-of-n outcome is made public).
bool recode_odd_digits(int digits[], int count, int width, mp_limb_t &negate, const scalar &k);

} // namespace quillon::sm2

#endif
