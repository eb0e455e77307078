// Nanoseconds per SM2 field multiplication and squaring, for every set of
// kernels this processor runs: a dependent chain (each result feeds the
// next call, as in a point doubling) and four independent chains (how many
// calls overlap). The last column compares each set with the portable one
// measured in the same run. Then the constant-time inversion against GMP's
// mpz_invert (variable time) on the same values.
//
// Usage: quillon_field_bench [seconds per measurement, default 0.3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <gmp.h>

#include "sm2/field.h"

namespace {

using namespace quillon::sm2;
using clock_type = std::chrono::steady_clock;

constexpr int calls_per_round = 4096;

// Every chain starts from seed, and the multiplications take it as their
// other factor.
constexpr fe seed{{0x0123456789ABCDEF, 0xFEDCBA9876543210, 0x0F1E2D3C4B5A6978, 0x8796A5B4C3D2E1F0}};
fe sink;

// The best of a few slices, in nanoseconds per call of step, which maps a
// field element to its next value in place. Chains run side by side, each
// fed by its own last result: one chain gives the latency of a call, several
// show how far calls overlap.
template <int chains, typename Step> double ns_per_call(Step step, double seconds)
{
    double best = 1e30;
    for (int slice = 0; slice < 5; ++slice) {
        long calls = 0;
        const auto start = clock_type::now();
        std::chrono::duration<double> elapsed{};
        do {
            fe x[chains];
            std::fill(x, x + chains, seed);
            for (int i = 0; i < calls_per_round / chains; ++i)
                for (fe &v : x)
                    step(v);
            sink = x[chains - 1];
            calls += calls_per_round;
            elapsed = clock_type::now() - start;
        } while (elapsed.count() < seconds / 5);
        best = std::min(best, elapsed.count() * 1e9 / double(calls));
    }
    return best;
}

// The four measured figures of one set of kernels.
struct figures {
    double mul_chain, sqr_chain, mul_parallel, sqr_parallel;
};

figures measure(const field_kernels &k, double seconds)
{
    const auto mul = [&](fe &v) { k.mul(v, v, seed); };
    const auto sqr = [&](fe &v) { k.sqr(v, v); };
    return {ns_per_call<1>(mul, seconds), ns_per_call<1>(sqr, seconds), ns_per_call<4>(mul, seconds),
            ns_per_call<4>(sqr, seconds)};
}

void print(const field_kernels &k, const figures &f, const figures &base)
{
    std::printf("%-10s %9.2f ns %9.2f ns %9.2f ns %9.2f ns %8.2f mul %5.2f sqr\n", k.name, f.mul_chain, f.sqr_chain,
                f.mul_parallel, f.sqr_parallel, base.mul_chain / f.mul_chain, base.sqr_chain / f.sqr_chain);
}

// v = v^-1 by GMP, on the limbs as a plain number: the peer of the
// constant-time inversion (the Montgomery factors do not change the work).
void gmp_inverse(fe &v)
{
    mpz_t x, m, inverse;
    mpz_roinit_n(x, v.v, limbs);
    mpz_roinit_n(m, field_prime.v, limbs);
    mpz_init2(inverse, 320);
    mpz_invert(inverse, x, m);
    v = fe{};
    mpz_export(v.v, nullptr, -1, sizeof(mp_limb_t), 0, 0, inverse);
    mpz_clear(inverse);
}

void print_inversions(double seconds)
{
    const auto secret = [](fe &v) { fe_inv_secret(v, v); };
    const double gmp_chain = ns_per_call<1>(gmp_inverse, seconds), gmp_parallel = ns_per_call<4>(gmp_inverse, seconds);
    const double chain = ns_per_call<1>(secret, seconds), parallel = ns_per_call<4>(secret, seconds);
    std::printf("\n%-14s %12s %12s %18s\n", "inversion", "chain", "4-wide", "GMP / this");
    std::printf("%-14s %9.0f ns %9.0f ns %8.2f %9.2f\n", "fe_inv_secret", chain, parallel, gmp_chain / chain,
                gmp_parallel / parallel);
    std::printf("%-14s %9.0f ns %9.0f ns %8.2f %9.2f\n", "mpz_invert", gmp_chain, gmp_parallel, 1.0, 1.0);
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    const field_kernels *const *usable = field_usable_kernels();
    while (usable[1] != nullptr)
        ++usable;
    const field_kernels *portable = *usable; // the last
    const figures base = measure(*portable, seconds);
    std::printf("%-10s %12s %12s %12s %12s %18s\n", "kernels", "mul chain", "sqr chain", "mul 4-wide", "sqr 4-wide",
                "portable / these");
    for (const field_kernels *const *k = field_usable_kernels(); *k != nullptr; ++k) {
        const figures f = *k == portable ? base : measure(**k, seconds);
        print(**k, f, base);
    }
    print_inversions(seconds);
    return 0;
}
