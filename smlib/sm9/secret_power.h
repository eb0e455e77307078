// Multiples and powers by secret scalars (nonces, user-key scalars, master
// keys): the same operations and memory accesses for every scalar.
//
// The scalar is reduced modulo N and made odd (k or N - k, the result
// inverted by mask), then recoded into 64 odd signed digits of 4 bits, so
// every window costs one group operation. Table look-ups read every entry
// and keep the wanted one by mask. The digits bound every partial result
// below N in magnitude, so no addition of points meets the doubling or
// infinity case before the last one, and the last one only for k = N - 2d.
//
// One template serves G1 and G2 (Jacobian points) and GT (Fq12 under
// multiplication); group_ops says how each one computes.
#ifndef QUILLON_SM9_SECRET_POWER_H
#define QUILLON_SM9_SECRET_POWER_H

#include "scalar.h"

namespace quillon::sm9 {

using namespace pairing;

template <class T> struct group_ops;

template <class F> struct group_ops<jacobian<F>> {
    using T = jacobian<F>;
    static void identity(T &r) { set_infinity(r); }
    static void square(T &r, const T &a) { point_double(r, a); }
    // Before the last window the partial sums never meet +-entry.
    static void combine(T &r, const T &a, const T &b)
    {
        uint64_t same_x, same_y;
        add_formula(r, a, b, same_x, same_y);
    }
    static void combine_last(T &r, const T &a, const T &b) { point_add_masked(r, a, b); }
    static void inverse(T &r, const T &a) { point_neg(r, a); }
    static void choose(T &r, const T &a, uint64_t mask)
    {
        select(r.x, a.x, mask);
        select(r.y, a.y, mask);
        select(r.z, a.z, mask);
    }
};

template <> struct group_ops<fq12> {
    using T = fq12;
    static void identity(T &r) { r = fq12_one(); }
    // Elements of GT square in the cyclotomic subgroup.
    static void square(T &r, const T &a) { cyclotomic_sqr(r, a); }
    static void combine(T &r, const T &a, const T &b) { mul(r, a, b); }
    static void combine_last(T &r, const T &a, const T &b) { mul(r, a, b); }
    static void inverse(T &r, const T &a) { conj(r, a); }
    static void choose(T &r, const T &a, uint64_t mask) { select(r, a, mask); }
};

constexpr int window_bits = 4;
constexpr int window_entries = 1 << (window_bits - 1); // odd multiples 1 .. 15
constexpr int window_count = 64;

// k mod N made odd, with the recoded digits; false for a multiple of N.
struct recoded_scalar {
    int digits[window_count];
    uint64_t invert; // all ones when the result must be inverted
    ~recoded_scalar() { wipe(this, sizeof *this); }
};
bool recode_secret(recoded_scalar &r, const scalar256 &k);

// The entry for digit d from `count` odd multiples 1, 3, .. at table[i * stride].
template <class T>
void lookup_digit(T &r, const T *table, int stride, int digit)
{
    using ops = group_ops<T>;
    const uint64_t sign = ct::value_barrier(uint64_t(int64_t(digit) >> 63));
    const uint64_t index = ((uint64_t(int64_t(digit)) ^ sign) - sign) >> 1;
    r = table[0];
    for (int i = 1; i < window_entries; ++i)
        ops::choose(r, table[size_t(i) * size_t(stride)], ct::equal_mask(uint64_t(i), index));
    T negated;
    ops::inverse(negated, r);
    ops::choose(r, negated, sign);
}

// r = acc, inverted where invert is all ones; wipes the working values.
template <class T> void finish_power(T &r, T &acc, T &scratch, uint64_t invert)
{
    using ops = group_ops<T>;
    ops::inverse(scratch, acc);
    ops::choose(acc, scratch, invert);
    r = acc;
    wipe(&acc, sizeof acc);
    wipe(&scratch, sizeof scratch);
}

// r = k * base (base^k) for any base of the group.
template <class T> void secret_power(T &r, const T &base, const scalar256 &k)
{
    using ops = group_ops<T>;
    recoded_scalar rec;
    if (!recode_secret(rec, k)) {
        ops::identity(r);
        return;
    }
    T table[window_entries];
    T twice;
    table[0] = base;
    ops::square(twice, base);
    for (int i = 1; i < window_entries; ++i)
        ops::combine(table[i], table[i - 1], twice);
    T acc, entry;
    lookup_digit(acc, table, 1, rec.digits[window_count - 1]);
    for (int i = window_count - 2; i >= 0; --i) {
        for (int s = 0; s < window_bits; ++s)
            ops::square(acc, acc);
        lookup_digit(entry, table, 1, rec.digits[i]);
        if (i > 0)
            ops::combine(acc, acc, entry);
        else
            ops::combine_last(acc, acc, entry);
    }
    finish_power(r, acc, entry, rec.invert);
}

// A fixed base's comb: row j holds the odd multiples (2i + 1) 16^j base.
template <class T> struct comb_table {
    T entries[window_count][window_entries];
};

template <class T> void build_comb(comb_table<T> &t, const T &base)
{
    using ops = group_ops<T>;
    T row_base = base;
    for (int j = 0; j < window_count; ++j) {
        T twice;
        ops::square(twice, row_base);
        t.entries[j][0] = row_base;
        for (int i = 1; i < window_entries; ++i)
            ops::combine(t.entries[j][i], t.entries[j][i - 1], twice);
        for (int s = 0; s < window_bits; ++s)
            ops::square(row_base, row_base);
    }
}

// r = k * base through its comb: one group operation per window.
template <class T> void comb_power(T &r, const comb_table<T> &t, const scalar256 &k)
{
    using ops = group_ops<T>;
    recoded_scalar rec;
    if (!recode_secret(rec, k)) {
        ops::identity(r);
        return;
    }
    T acc, entry;
    lookup_digit(acc, t.entries[0], 1, rec.digits[0]);
    for (int j = 1; j < window_count; ++j) {
        lookup_digit(entry, t.entries[j], 1, rec.digits[j]);
        if (j + 1 < window_count)
            ops::combine(acc, acc, entry);
        else
            ops::combine_last(acc, acc, entry);
    }
    finish_power(r, acc, entry, rec.invert);
}

} // namespace quillon::sm9

#endif
