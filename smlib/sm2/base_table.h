// The precomputed multiples of G behind every multiplication of the base
// point: a comb of 37 windows of 7 bits. A scalar recoded into 37 odd digits
// (odd_digits.h) is the sum of one entry of each window, so k G costs 37
// mixed additions and no doubling.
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

    // Built from the 256 points 2^i * G.
    explicit base_table(const affine_point powers[256]);
    ~base_table();
    base_table(const base_table &) = delete;
    base_table &operator=(const base_table &) = delete;

    // Window w: (2i + 1) 2^(7w) G at index i.
    const affine_point *row(int w) const { return points_ + size_t(w) * entries; }

    // Variable time: for public scalars. Any k below 2^256.
    void mul(jacobian_point &r, const scalar &k) const;

private:
    affine_point *points_;
};

} // namespace quillon::sm2

#endif
