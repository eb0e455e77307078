// Fixed-width arithmetic modulo a group order, and constant-time inversion,
// against GMP's general integers.
#include <gtest/gtest.h>

#include <gmp.h>

#include <random>
#include <vector>

#include "mod256.h"
#include "safegcd.h"
#include "sm2/curve.h"
#include "sm2/field.h"

using namespace quillon::ct;

namespace {

using words = std::vector<uint64_t>;

struct mpz_holder {
    mpz_t v;
    mpz_holder() { mpz_init(v); }
    ~mpz_holder() { mpz_clear(v); }
};

void to_mpz(mpz_t r, const uint64_t *a)
{
    mpz_import(r, mod256_limbs, -1, sizeof(uint64_t), 0, 0, a);
}

words from_mpz(const mpz_t x)
{
    words r(mod256_limbs, 0);
    mpz_export(r.data(), nullptr, -1, sizeof(uint64_t), 0, 0, x);
    return r;
}

// 0, 1, 2, m - 2, m - 1, 2^255 and random values below m.
std::vector<words> samples(const uint64_t *m)
{
    mpz_holder mz, t;
    to_mpz(mz.v, m);
    std::vector<words> out;
    for (long k : {0L, 1L, 2L}) {
        mpz_set_si(t.v, k);
        out.push_back(from_mpz(t.v));
        mpz_sub_ui(t.v, mz.v, static_cast<unsigned long>(k + 1));
        out.push_back(from_mpz(t.v));
    }
    mpz_set_ui(t.v, 0);
    mpz_setbit(t.v, 255);
    out.push_back(from_mpz(t.v));
    std::mt19937_64 rng(7);
    for (int i = 0; i < 24; ++i) {
        words w(mod256_limbs);
        for (auto &x : w)
            x = rng();
        to_mpz(t.v, w.data());
        mpz_mod(t.v, t.v, mz.v);
        out.push_back(from_mpz(t.v));
    }
    return out;
}

// The SM2 group order and field prime: both odd, both above 2^255.
const uint64_t *moduli[] = {quillon::sm2::group_order.v, quillon::sm2::field_prime.v};

TEST(Mod256, OperationsMatchGmp)
{
    for (const uint64_t *m : moduli) {
        mod256 ctx;
        mod256_init(ctx, m);
        mpz_holder mz, a, b, want;
        to_mpz(mz.v, m);
        const auto values = samples(m);
        for (const words &x : values) {
            to_mpz(a.v, x.data());
            uint64_t r[mod256_limbs];
            mod256_inv_prime(r, x.data(), ctx);
            if (mpz_sgn(a.v) == 0) {
                EXPECT_EQ(from_mpz(a.v), words(r, r + 4));
            } else {
                mpz_invert(want.v, a.v, mz.v);
                EXPECT_EQ(from_mpz(want.v), words(r, r + 4));
            }
            for (const words &y : values) {
                to_mpz(b.v, y.data());
                mod256_add(r, x.data(), y.data(), ctx);
                mpz_add(want.v, a.v, b.v);
                mpz_mod(want.v, want.v, mz.v);
                EXPECT_EQ(from_mpz(want.v), words(r, r + 4));
                mod256_sub(r, x.data(), y.data(), ctx);
                mpz_sub(want.v, a.v, b.v);
                mpz_mod(want.v, want.v, mz.v);
                EXPECT_EQ(from_mpz(want.v), words(r, r + 4));
                mod256_mul(r, x.data(), y.data(), ctx);
                mpz_mul(want.v, a.v, b.v);
                mpz_mod(want.v, want.v, mz.v);
                EXPECT_EQ(from_mpz(want.v), words(r, r + 4));
            }
        }
    }
}

TEST(Mod256, ReduceOnceCoversEveryFourLimbValue)
{
    mod256 ctx;
    mod256_init(ctx, quillon::sm2::group_order.v);
    mpz_holder mz, a;
    to_mpz(mz.v, ctx.m);
    const words all_ones(mod256_limbs, ~uint64_t(0));
    const words m(ctx.m, ctx.m + 4);
    for (const words &x : {all_ones, m, words{1, 0, 0, 0}}) {
        uint64_t r[mod256_limbs];
        mod256_reduce_once(r, x.data(), ctx);
        to_mpz(a.v, x.data());
        mpz_mod(a.v, a.v, mz.v);
        EXPECT_EQ(from_mpz(a.v), words(r, r + 4));
    }
}

uint64_t inverse_mod_2_64(uint64_t m)
{
    uint64_t inv = m; // m is its own inverse modulo 8; each step doubles the bits
    for (int i = 0; i < 5; ++i)
        inv *= 2 - m * inv;
    return inv;
}

// Constant-time inversion over moduli of different sizes and inputs that
// are not reduced.
TEST(Safegcd, InversesMatchGmp)
{
    const words moduli[] = {
        {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}, // SM2 p
        {0x53BBF40939D54123, 0x7203DF6B21C6052B, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}, // SM2 n
        {0xE56EE19CD69ECF25, 0x49F2934B18EA8BEE, 0xD603AB4FF58EC744, 0xB640000002A3A6F1}, // SM9 N
        {0xFFFFFFFFFFFFFFC5, 0, 0, 0},                                                       // 2^64 - 59
    };
    std::mt19937_64 rng(3);
    for (const words &m : moduli) {
        mpz_holder mz, a, want;
        to_mpz(mz.v, m.data());
        const uint64_t m_inverse = inverse_mod_2_64(m[0]);
        const words ones(4, ~uint64_t(0));
        words m_plus_one = m;
        ++m_plus_one[0];
        std::vector<words> inputs = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, m, m_plus_one, ones};
        for (int i = 0; i < 2000; ++i)
            inputs.push_back({rng(), rng(), rng(), rng() >> (rng() % 64)});
        for (const words &x : inputs) {
            uint64_t r[4];
            safegcd_invert(r, x.data(), m.data(), m_inverse);
            to_mpz(a.v, x.data());
            mpz_mod(a.v, a.v, mz.v);
            // Zero (also given as m itself) has no inverse and gives 0.
            if (mpz_sgn(a.v) == 0)
                mpz_set_ui(want.v, 0);
            else
                ASSERT_NE(mpz_invert(want.v, a.v, mz.v), 0);
            ASSERT_EQ(from_mpz(want.v), words(r, r + 4)) << std::hex << m[0] << " " << x[0] << " " << x[3];
        }
    }
}

} // namespace
