// Constant-time scalar multiplication.
//
// The scalar is recoded into odd digits (odd_digits.h): no digit is zero, so
// every window costs one addition. Each table look-up reads the whole row and
// keeps the wanted entry by mask. The digits bound every partial sum below n,
// so no addition but the last can meet the doubling or infinity case; the last
// one handles them by mask.
#include "secret_mul.h"

#include "../ct.h"
#include "../internal.h"
#include "base_table.h"
#include "odd_digits.h"
#include "params.h"
#include "table_select.h"

namespace quillon::sm2 {
namespace {

// r = acc, negated by mask; acc is wiped.
void finish_multiple(jacobian_point &r, jacobian_point &acc, mp_limb_t negate)
{
    fe_cond_neg(acc.y, negate);
    r = acc;
    wipe(&acc, sizeof acc);
}

// d * (entry point) from a table of the odd multiples 1, 3, ..., 2 count - 1
// side by side: every entry is read.
void lookup_digit(affine_point &r, const affine_point *table, size_t count, int digit)
{
    const mp_limb_t sign = ct::value_barrier(mp_limb_t(int64_t(digit) >> 63));
    const mp_limb_t magnitude = (mp_limb_t(int64_t(digit)) ^ sign) - sign;
    select_entry(r, table, count, magnitude >> 1);
    fe_cond_neg(r.y, sign);
}

// Fixed base: one digit per window of the comb.
constexpr int base_digits = base_table::windows;

// Variable base: 5-bit digits over P, 3P, ..., 31P.
constexpr int var_width = 5;
constexpr int var_entries = 1 << (var_width - 1);
constexpr int var_digits = (256 + var_width - 1) / var_width;

} // namespace

void base_mul_secret(jacobian_point &r, const scalar &k)
{
    int digits[base_digits];
    wipe_on_exit<int[base_digits]> wipe_digits(digits);
    mp_limb_t negate = 0;
    if (!recode_odd_digits(digits, base_digits, base_table::width, negate, k)) {
        set_infinity(r);
        return;
    }

    // Window w adds d_w 2^(7w) G to a sum below 2^(7w) in magnitude, so only
    // the last window can meet +-acc.
    const base_table &table = *params()->g_table;
    affine_point q;
    wipe_on_exit<affine_point> wipe_q(q);
    lookup_digit(q, table.row(0), base_table::entries, digits[0]);
    jacobian_point acc;
    to_jacobian(acc, q);
    for (int w = 1; w < base_digits; ++w) {
        lookup_digit(q, table.row(w), base_table::entries, digits[w]);
        if (w + 1 < base_digits)
            point_add_affine_distinct(acc, acc, q);
        else
            point_add_affine_masked(acc, acc, q);
    }
    finish_multiple(r, acc, negate);
}

void scalar_mul_secret(jacobian_point &r, const scalar &k, const affine_point &p)
{
    jacobian_point pj;
    to_jacobian(pj, p);
    scalar_mul_secret(r, k, pj);
}

void scalar_mul_secret(jacobian_point &r, const scalar &k, const jacobian_point &p)
{
    int digits[var_digits];
    wipe_on_exit<int[var_digits]> wipe_digits(digits);
    mp_limb_t negate = 0;
    if (!recode_odd_digits(digits, var_digits, var_width, negate, k)) {
        set_infinity(r);
        return;
    }

    // The point is public: its table is built with the ordinary formulas.
    affine_point table[var_entries];
    odd_multiples(table, var_entries, p);

    // Before digit i the sum is m * 2^5 * P with m odd, 1 <= m < 2^(251 - 5i)
    // + 1, and |d_i| < 2^5: only the last digit can meet +-acc.
    affine_point q;
    wipe_on_exit<affine_point> wipe_q(q);
    lookup_digit(q, table, var_entries, digits[var_digits - 1]);
    jacobian_point acc;
    to_jacobian(acc, q);
    for (int i = var_digits - 2; i >= 0; --i) {
        for (int s = 0; s < var_width; ++s)
            point_double(acc, acc);
        lookup_digit(q, table, var_entries, digits[i]);
        if (i > 0)
            point_add_affine_distinct(acc, acc, q);
        else
            point_add_affine_masked(acc, acc, q);
    }
    finish_multiple(r, acc, negate);
}

} // namespace quillon::sm2
