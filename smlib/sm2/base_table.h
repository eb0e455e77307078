// The precomputed multiples of G behind every multiplication of the base
// point. A comb of 37 windows of 7 bits: a scalar recoded into 37 odd digits
// (odd_digits.h) is the sum of one entry of each window, so k G costs 37
// mixed additions and no doubling. And the odd multiples of G for a wide
// NAF, which verification reads along the doublings that v P needs anyway:
// about 256 / (wnaf_width + 1) additions for u G.
#ifndef QUILLON_SM2_BASE_TABLE_H
#define QUILLON_SM2_BASE_TABLE_H

#include "curve.h"

namespace quillon::sm2 {

class base_table {
public:
    static constexpr int width = 7;
    static constexpr int windows = 37;
    // The odd multiples 1, 3, ..., 127 of each window's base 2^(7w) G.
    static constexpr int entries = 1 << (width - 1);
    static_assert(width * windows >= 256);
    // G, 3G, ..., (2^(wnaf_width - 1) - 1) G, 64 bytes each.
    static constexpr int wnaf_width = 12;
    static constexpr int wnaf_entries = 1 << (wnaf_width - 2);

    // Built from the points 2^i G for i below powers_needed: the top window
    // steps by up to 2^(7 * 36 + 6) G.
    static constexpr int powers_needed = width * windows;
    explicit base_table(const affine_point powers[powers_needed]);
    ~base_table();
    base_table(const base_table &) = delete;
    base_table &operator=(const base_table &) = delete;

    // Window w: (2i + 1) 2^(7w) G at index i.
    const affine_point *row(int w) const { return points_ + size_t(w) * entries; }
    // (2i + 1) G at index i, for i below wnaf_entries.
    const affine_point *wnaf_points() const { return points_ + comb_entries; }

    // Variable time: for public scalars. Any k below 2^256.
    void mul(jacobian_point &r, const scalar &k) const;

private:
    static constexpr size_t comb_entries = size_t(windows) * entries;
    // The comb's rows, then the wide NAF's points.
    affine_point *points_;
};

} // namespace quillon::sm2

#endif
