#include "base_table.h"

#include <cstdlib>

#include "../internal.h"
#include "odd_digits.h"

namespace quillon::sm2 {
namespace {

// A run of odd multiples B, 3B, ..., (2 count - 1) B of a base B, and the
// powers 2^j B it is built from.
struct odd_run {
    affine_point *points;
    const affine_point *powers;
    int count;
};

// Every run whose first m points are known gets the next m:
// (2(m + i) + 1) B = (2i + 1) B + 2m B, with 2m B among its powers. The
// additions are affine (5M + 1S each) and share one inversion of all their
// denominators. The two points are neither equal nor opposite: 2i + 1 and
// 2m differ, and their sum is far below the prime order of B.
void extend_runs(const odd_run *runs, int run_count, int m, int log2_twice_m, fe *inverses)
{
    // The denominators x(2m B) - x(P), run by run, become their inverses.
    size_t n = 0;
    for (int r = 0; r < run_count; ++r) {
        if (runs[r].count <= m)
            continue;
        const fe &step_x = runs[r].powers[log2_twice_m].x;
        for (int i = 0; i < m; ++i)
            fe_sub(inverses[n++], step_x, runs[r].points[i].x);
    }
    fe_inv_batch(inverses, n);
    n = 0;
    for (int r = 0; r < run_count; ++r) {
        if (runs[r].count <= m)
            continue;
        const affine_point &step = runs[r].powers[log2_twice_m];
        affine_point *points = runs[r].points;
        for (int i = 0; i < m; ++i) {
            const affine_point &p = points[i];
            fe lambda, t;
            fe_sub(t, step.y, p.y);
            fe_mul(lambda, t, inverses[n++]);
            affine_point &sum = points[m + i];
            fe_sqr(t, lambda);
            fe_sub(t, t, p.x);
            fe_sub(sum.x, t, step.x); // x3 = lambda^2 - x1 - x2
            fe_sub(t, p.x, sum.x);
            fe_mul(t, lambda, t);
            fe_sub(sum.y, t, p.y); // y3 = lambda (x1 - x3) - y1
        }
    }
}

// Fills every run: its first point is B itself, and each round doubles the
// points known.
void build_runs(const odd_run *runs, int run_count)
{
    int longest = 0;
    size_t widest = 0;
    for (int r = 0; r < run_count; ++r) {
        runs[r].points[0] = runs[r].powers[0];
        longest = runs[r].count > longest ? runs[r].count : longest;
        widest += size_t(runs[r].count / 2);
    }
    auto *inverses = static_cast<fe *>(std::malloc(widest * sizeof(fe)));
    if (inverses == nullptr)
        out_of_memory();
    for (int log2_m = 0; (1 << log2_m) < longest; ++log2_m)
        extend_runs(runs, run_count, 1 << log2_m, log2_m + 1, inverses);
    std::free(inverses);
}

} // namespace

base_table::base_table(const affine_point powers[powers_needed])
{
    constexpr size_t total = comb_entries + wnaf_entries;
    // Cache-line aligned: the secret path reads whole rows.
    points_ = static_cast<affine_point *>(std::aligned_alloc(64, total * sizeof(affine_point)));
    if (points_ == nullptr)
        out_of_memory();
    // Window w holds the odd multiples of 2^(7w) G; the wide NAF's, those of G.
    odd_run runs[windows + 1];
    for (int w = 0; w < windows; ++w)
        runs[w] = {points_ + size_t(w) * entries, powers + width * w, entries};
    runs[windows] = {points_ + comb_entries, powers, wnaf_entries};
    build_runs(runs, windows + 1);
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
