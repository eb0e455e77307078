// The BMI2-ADX Montgomery kernels of the SM2 field against GMP: for a, b
// below 2^256 with either below p, r = a b 2^-256 (mod p) exactly, in [0, p).
#include <gtest/gtest.h>

#include <gmp.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "sm2/field_mont_adx.h"

#if defined(__x86_64__)

namespace {

using limbs4 = std::array<uint64_t, 4>;
namespace mont = quillon::sm2::mont_adx;

constexpr uint64_t ones = ~uint64_t(0);
constexpr limbs4 prime = {ones, 0xFFFFFFFF00000000, ones, 0xFFFFFFFEFFFFFFFF};

[[gnu::target("bmi2,adx")]] limbs4 mont_mul(const limbs4 &a, const limbs4 &b)
{
    limbs4 r;
    mont::mul(r.data(), a.data(), b.data());
    return r;
}

[[gnu::target("bmi2,adx")]] limbs4 mont_sqr(const limbs4 &a)
{
    limbs4 r;
    mont::sqr(r.data(), a.data());
    return r;
}

struct mpz_holder {
    mpz_t v;
    mpz_holder() { mpz_init(v); }
    explicit mpz_holder(const limbs4 &a) : mpz_holder() { mpz_import(v, 4, -1, sizeof(uint64_t), 0, 0, a.data()); }
    ~mpz_holder() { mpz_clear(v); }
    mpz_holder(const mpz_holder &) = delete;
    mpz_holder &operator=(const mpz_holder &) = delete;
};

// Zero, one, p - 1, p, p + 1, 2^256 - 1 and its neighbours, and limbs all
// ones or all zero in each mix, including the prime's own 32-bit halves.
std::vector<limbs4> edge_values()
{
    return {
        {0, 0, 0, 0},
        {1, 0, 0, 0},
        {ones - 1, prime[1], prime[2], prime[3]}, // p - 1
        prime,
        {0, prime[1] + 1, prime[2], prime[3]}, // p + 1
        {ones, ones, ones, ones},
        {ones - 1, ones, ones, ones},
        {0, ones, ones, ones},
        {ones, 0, ones, 0},
        {0, ones, 0, ones},
        {ones, 0, 0, 0},
        {0, 0, 0, ones},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0xFFFFFFFF00000000, 0xFFFFFFFF00000000, 0xFFFFFFFF00000000, 0xFFFFFFFF00000000},
        {0, 0, 0, uint64_t(1) << 63},
    };
}

bool below_prime(const limbs4 &a)
{
    return mpn_cmp(a.data(), prime.data(), 4) < 0;
}

// Checks r against a b 2^-256 mod p, in [0, p); returns whether
// (a b + m p) / 2^256, the value before the final subtraction, reached p
// (so that the subtraction was kept).
bool expect_montgomery_product(const limbs4 &r, const limbs4 &a, const limbs4 &b, const char *what)
{
    mpz_holder p(prime), x(a), y(b), t, m, want, got(r), r_inv;
    mpz_mul(t.v, x.v, y.v);
    // m = -t p^-1 mod 2^256, so that t + m p is a multiple of 2^256.
    mpz_setbit(r_inv.v, 256);
    mpz_invert(m.v, p.v, r_inv.v);
    mpz_neg(m.v, m.v);
    mpz_mul(m.v, m.v, t.v);
    mpz_fdiv_r_2exp(m.v, m.v, 256);
    mpz_addmul(t.v, m.v, p.v);
    EXPECT_NE(mpz_divisible_2exp_p(t.v, 256), 0);
    mpz_fdiv_q_2exp(t.v, t.v, 256);
    const bool subtracted = mpz_cmp(t.v, p.v) >= 0;
    mpz_mod(want.v, t.v, p.v);
    EXPECT_EQ(mpz_cmp(got.v, want.v), 0) << what << " of " << std::hex << a[3] << ":" << a[2] << ":" << a[1] << ":"
                                         << a[0] << " and " << b[3] << ":" << b[2] << ":" << b[1] << ":" << b[0];
    return subtracted;
}

class Sm2FieldMontAdx : public testing::Test {
protected:
    void SetUp() override
    {
        if (!mont::processor_has_bmi2_adx())
            GTEST_SKIP() << "this processor lacks BMI2 or ADX; the kernels cannot run here";
    }

    // Both kernels on one pair where the contract holds (a factor below p);
    // counts the products whose final subtraction was kept, so that the
    // cases are seen to reach both outcomes.
    void check(const limbs4 &a, const limbs4 &b)
    {
        if (below_prime(a) || below_prime(b)) {
            subtractions += expect_montgomery_product(mont_mul(a, b), a, b, "mul");
            subtractions += expect_montgomery_product(mont_mul(b, a), b, a, "mul");
            checked += 2;
        }
        if (below_prime(a)) {
            subtractions += expect_montgomery_product(mont_sqr(a), a, a, "sqr");
            ++checked;
        }
    }

    int subtractions = 0, checked = 0;
};

TEST_F(Sm2FieldMontAdx, EdgeValuesInEveryPairing)
{
    const std::vector<limbs4> edges = edge_values();
    for (const limbs4 &a : edges)
        for (const limbs4 &b : edges)
            check(a, b);
    EXPECT_GT(subtractions, 0);
    EXPECT_LT(subtractions, checked);
}

// Random limbs, each sometimes forced to all ones or zero so that the carry
// and borrow chains run their full length; the high values make the final
// subtraction frequent, and put one factor at or above p.
TEST_F(Sm2FieldMontAdx, RandomValuesMatchGmp)
{
    std::mt19937_64 rng(20261213);
    const auto draw = [&] {
        limbs4 v;
        for (uint64_t &limb : v) {
            const uint64_t pick = rng() % 8;
            limb = pick == 0 ? ones : pick == 1 ? 0 : rng();
        }
        return v;
    };
    for (int i = 0; i < 20000; ++i)
        check(draw(), draw());
    EXPECT_GT(subtractions, 0);
    EXPECT_LT(subtractions, checked);
}

} // namespace

#endif
