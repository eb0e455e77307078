#include "base_table.h"

#include <cstdlib>

#include "../internal.h"
#include "odd_digits.h"

namespace quillon::sm2 {

base_table::base_table(const affine_point powers[256])
{
    constexpr size_t total = size_t(windows) * entries;
    // Cache-line aligned: the secret path reads whole rows.
    points_ = static_cast<affine_point *>(std::aligned_alloc(64, total * sizeof(affine_point)));
    if (points_ == nullptr)
        out_of_memory();
    auto *work = static_cast<jacobian_point *>(std::malloc(total * sizeof(jacobian_point)));
    if (work == nullptr)
        out_of_memory();
    for (int w = 0; w < windows; ++w) {
        // Odd multiples of B = 2^(7w) G, stepping by 2B = 2^(7w+1) G.
        const affine_point &twice = powers[width * w + 1];
        jacobian_point *row = work + size_t(w) * entries;
        to_jacobian(row[0], powers[width * w]);
        for (int i = 1; i < entries; ++i)
            point_add_affine(row[i], row[i - 1], twice);
    }
    to_affine_batch(points_, work, total);
    std::free(work);
}

base_table::~base_table()
{
    std::free(points_);
}

void base_table::mul(jacobian_point &r, const scalar &k) const
{
    int digits[windows];
    mp_limb_t negate = 0;
    if (!recode_odd_digits(digits, windows, width, negate, k)) {
        set_infinity(r);
        return;
    }
    jacobian_point acc;
    set_infinity(acc);
    for (int w = 0; w < windows; ++w) {
        const int d = digits[w];
        affine_point q = row(w)[(d < 0 ? -d : d) >> 1];
        if (d < 0)
            fe_neg(q.y, q.y);
        point_add_affine(acc, acc, q);
    }
    if (negate != 0)
        fe_neg(acc.y, acc.y);
    r = acc;
}

} // namespace quillon::sm2
