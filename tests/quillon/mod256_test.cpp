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

// Values whose division steps run long or degenerate: small ones, powers of
// two, long runs of ones or zeros, m - 1, m - 2, m and values from m up (the
// inversion takes any four-limb value), and random ones of every length.
std::vector<words> inversion_inputs(const words &m, std::mt19937_64 &rng)
{
    // Found by search: modulo the SM2 prime, f reaches +-1 only after 535
    // division steps (random values: 530 at most in 20,000), so a shortened
    // run would give a wrong inverse.
    const words slow = {0x66FD392B6CDD1B5E, 0x9B500F7A36541DDB, 0x7C3BA7A2FE425BD5, 0xED0A676B1846FC28};
    std::vector<words> inputs = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, words(4, ~uint64_t(0)), slow};
    for (uint64_t k : {1, 2}) {
        words below = m, above = m;
        below[0] -= k;
        above[0] += k - 1;
        inputs.push_back(below);
        inputs.push_back(above);
    }
    for (int bit = 1; bit < 256; bit += 7) {
        words power(4, 0), ones(4, 0);
        power[bit / 64] = uint64_t(1) << (bit % 64);
        for (int i = 0; i < bit; ++i)
            ones[i / 64] |= uint64_t(1) << (i % 64);
        words gap = ones; // ones above a long run of zeros and a final one
        for (auto &x : gap)
            x = ~x;
        gap[0] |= 1;
        inputs.insert(inputs.end(), {power, ones, gap});
    }
    for (int i = 0; i < 3000; ++i)
        inputs.push_back({rng(), rng(), rng(), rng() >> (rng() % 64)});
    return inputs;
}

// The SM2 prime and order, the SM9 order, and the primes just above 2^255
// and just below 2^256.
const words inversion_moduli[] = {
    {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF},
    {0x53BBF40939D54123, 0x7203DF6B21C6052B, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF},
    {0xE56EE19CD69ECF25, 0x49F2934B18EA8BEE, 0xD603AB4FF58EC744, 0xB640000002A3A6F1},
    {0x000000000000005F, 0, 0, 0x8000000000000000},
    {0xFFFFFFFFFFFFFF43, ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)},
};

// Constant-time inversion against GMP.
TEST(Safegcd, InversesMatchGmp)
{
    std::mt19937_64 rng(3);
    for (const words &m : inversion_moduli) {
        mpz_holder mz, a, want;
        to_mpz(mz.v, m.data());
        const uint64_t m_inverse = inverse_mod_2_64(m[0]);
        for (const words &x : inversion_inputs(m, rng)) {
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
