// The SM2 field and curve arithmetic against GMP's general integers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "sm2/curve.h"
#include "sm2/field.h"
#include "sm2/params.h"
#include "sm2/scalar.h"

using namespace quillon::sm2;

namespace {

struct mpz_holder {
    mpz_t v;
    mpz_holder() { mpz_init(v); }
    ~mpz_holder() { mpz_clear(v); }
};

void to_mpz(mpz_t r, const fe &a)
{
    mpz_import(r, limbs, -1, sizeof(mp_limb_t), 0, 0, a.v);
}

fe from_mpz(const mpz_t x)
{
    fe r{};
    mpz_export(r.v, nullptr, -1, sizeof(mp_limb_t), 0, 0, x);
    return r;
}

fe from_hex(const char *hex)
{
    mpz_holder v;
    mpz_set_str(v.v, hex, 16);
    return from_mpz(v.v);
}

// The plain values and R = 2^256 modulo p, for stating what the Montgomery
// form should hold.
struct field_numbers {
    mpz_holder p, r, r_inverse;
    field_numbers()
    {
        to_mpz(p.v, field_prime);
        mpz_set_ui(r.v, 1);
        mpz_mul_2exp(r.v, r.v, 256);
        mpz_invert(r_inverse.v, r.v, p.v);
    }
    // want = x * (R^power) mod p for power -1, 1 or 2.
    void times_r(mpz_t want, const mpz_t x, int power) const
    {
        mpz_set(want, x);
        for (int i = 0; i < (power < 0 ? -power : power); ++i)
            mpz_mul(want, want, power < 0 ? r_inverse.v : r.v);
        mpz_mod(want, want, p.v);
    }
};

// Field elements that stress the carries and the final subtraction: zero,
// one, p - 1 and its neighbours, 2^224 and 2^224 - 1, 2^255 and its
// neighbours (sums of two of them wrap past 2^256).
std::vector<fe> edge_samples()
{
    mpz_holder p, t;
    to_mpz(p.v, field_prime);
    std::vector<fe> out;
    for (long k : {0L, 1L, 2L, 3L}) {
        mpz_set_ui(t.v, static_cast<unsigned long>(k));
        out.push_back(from_mpz(t.v));
        mpz_sub_ui(t.v, p.v, static_cast<unsigned long>(k + 1));
        out.push_back(from_mpz(t.v));
    }
    for (unsigned bit : {224U, 255U}) {
        mpz_set_ui(t.v, 0);
        mpz_setbit(t.v, bit);
        out.push_back(from_mpz(t.v));
        mpz_sub_ui(t.v, t.v, 1);
        out.push_back(from_mpz(t.v));
    }
    return out;
}

// Values from p up to 2^256 - 1: not elements, but plain inputs of
// fe_from_plain and one factor of a multiplication whose other is below p.
std::vector<fe> above_prime_samples()
{
    mpz_holder p, t;
    to_mpz(p.v, field_prime);
    std::vector<fe> out;
    for (unsigned long k : {0UL, 1UL, 5UL}) {
        mpz_add_ui(t.v, p.v, k);
        out.push_back(from_mpz(t.v));
    }
    // Just below 2^256: all ones, and ones with a low word or limb cleared.
    for (mp_limb_t low : {~mp_limb_t(0), ~mp_limb_t(1), ~mp_limb_t(0xFFFFFFFF), mp_limb_t(0)})
        out.push_back(fe{{low, ~mp_limb_t(0), ~mp_limb_t(0), ~mp_limb_t(0)}});
    return out;
}

// The edge values and random ones.
std::vector<fe> field_samples()
{
    mpz_holder p;
    to_mpz(p.v, field_prime);
    std::vector<fe> out = edge_samples();
    std::mt19937_64 rng(42);
    for (int i = 0; i < 300; ++i) {
        fe r{{rng(), rng(), rng(), rng()}};
        mpz_holder v;
        to_mpz(v.v, r);
        mpz_mod(v.v, v.v, p.v);
        out.push_back(from_mpz(v.v));
    }
    return out;
}

void check_operations();

// Runs body once with each set of multiplication kernels this processor can
// run, restoring the chosen set afterwards.
template <typename Body> void on_every_kernel(Body body)
{
    const field_kernels *const chosen = field_chosen_kernels;
    for (const field_kernels *const *k = field_usable_kernels(); *k != nullptr; ++k) {
        SCOPED_TRACE((*k)->name);
        field_chosen_kernels = *k;
        body();
    }
    field_chosen_kernels = chosen;
}

TEST(Sm2Field, KernelsIncludeThePortableOnesLast)
{
    const field_kernels *const *k = field_usable_kernels();
    while (k[1] != nullptr)
        ++k;
    EXPECT_STREQ((*k)->name, "portable");
}

// The Montgomery reduction at its extremes, for high halves below p (the
// products of factors below p): every low limb all ones under a high half
// of p - 1, only a high half, only a low half, and a low half of p (which
// reduces to p itself) under high halves that take the sum to just below
// 2p, to exactly p or to just below it. Results are exact, in [0, p).
TEST(Sm2Field, MontgomeryReductionOfExtremeProducts)
{
    constexpr mp_limb_t ones = ~mp_limb_t(0), low_words = 0xFFFFFFFF;
    const fe &p = field_prime;
    const mp_limb_t cases[][2 * limbs] = {
        {ones, ones, ones, ones, p.v[0] - 1, p.v[1], p.v[2], p.v[3]},
        {0, 0, 0, 0, p.v[0] - 1, p.v[1], p.v[2], p.v[3]},
        {ones, ones, ones, ones, 0, 0, 0, 0},
        {0, 0, 0, 0, ones, 0, ~low_words, low_words},
        {1, 0, 0, 0, 0, 0, 0, mp_limb_t(1) << 63},
        {p.v[0], p.v[1], p.v[2], p.v[3], p.v[0] - 1, p.v[1], p.v[2], p.v[3]},
        {p.v[0], p.v[1], p.v[2], p.v[3], 0, 0, 0, 0},
        {p.v[0], p.v[1], p.v[2], p.v[3], 1, 0, 0, 0},
    };
    const field_numbers n;
    mpz_holder t, want, got;
    for (const auto &c : cases) {
        fe r;
        fe_montgomery_reduce(r, c);
        mpz_import(t.v, 2 * limbs, -1, sizeof(mp_limb_t), 0, 0, c);
        n.times_r(want.v, t.v, -1);
        to_mpz(got.v, r);
        EXPECT_EQ(mpz_cmp(got.v, want.v), 0) << c[0] << " " << c[4] << " " << c[7];
    }
}

TEST(Sm2Field, OperationsMatchGeneralArithmetic)
{
    on_every_kernel([] { check_operations(); });
}

void check_operations()
{
    const field_numbers n;
    mpz_holder x, y, want, got;
    // Results are compared exactly: the one value in [0, p).
    const auto result_mpz = [&](mpz_t r, const fe &a) { to_mpz(r, a); };
    const std::vector<fe> samples = field_samples(), above = above_prime_samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        const fe &a = samples[i];
        const fe &b = samples[(i * 7 + 3) % samples.size()];
        to_mpz(x.v, a);
        to_mpz(y.v, b);
        fe r;

        fe_mul(r, a, b);
        mpz_mul(want.v, x.v, y.v);
        n.times_r(want.v, want.v, -1);
        result_mpz(got.v, r);
        ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << "mul " << i;

        fe_sqr(r, a);
        mpz_mul(want.v, x.v, x.v);
        n.times_r(want.v, want.v, -1);
        result_mpz(got.v, r);
        ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << "sqr " << i;

        // a holds a R^-1 as a plain value, whose inverse a^-1 R is held as
        // a^-1 R^2, fully reduced.
        mpz_mod(want.v, x.v, n.p.v);
        if (mpz_sgn(want.v) != 0) {
            mpz_invert(want.v, x.v, n.p.v);
            n.times_r(want.v, want.v, 2);
            fe_inv(r, a);
            to_mpz(got.v, r);
            ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << "inv " << i;
            fe_inv_secret(r, a);
            to_mpz(got.v, r);
            ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << "inv_secret " << i;
        } else {
            fe_inv_secret(r, a); // zero has no inverse, and gives zero
            ASSERT_TRUE(fe_is_zero(r)) << "inv_secret of zero " << i;
        }
        // One factor may be any value below 2^256 while the other is below p.
        const fe &high = above[i % above.size()];
        fe_mul(r, high, a);
        to_mpz(y.v, high);
        mpz_mul(want.v, x.v, y.v);
        n.times_r(want.v, want.v, -1);
        result_mpz(got.v, r);
        ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << "mul by a value from p up " << i;

        fe s;
        fe_sqr(s, a);
        ASSERT_TRUE(fe_sqrt(r, s));
        fe back;
        fe_sqr(back, r);
        ASSERT_TRUE(fe_equal(back, s)) << "sqrt " << i;
        to_mpz(got.v, r);
        ASSERT_LT(mpz_cmp(got.v, n.p.v), 0) << "sqrt " << i;
        // p = 3 (mod 4): -1 is not a square, so -a^2 has no root unless a = 0.
        fe_neg(s, s);
        ASSERT_EQ(fe_sqrt(r, s), fe_is_zero(a)) << "sqrt of a non-square " << i;
    }
}

// Bytes and plain limbs hold plain values; elements hold them times R.
TEST(Sm2Field, ConversionsAtTheEdges)
{
    const field_numbers n;
    mpz_holder x, want, got;
    const auto holds_want = [&](const fe &e) {
        to_mpz(got.v, e);
        return mpz_cmp(got.v, want.v) == 0;
    };
    std::vector<fe> plains = field_samples();
    for (const fe &high : above_prime_samples())
        plains.push_back(high);
    for (const fe &plain : plains) {
        to_mpz(x.v, plain);
        const bool below_p = mpz_cmp(x.v, n.p.v) < 0;
        unsigned char bytes[32], back[32];
        for (int i = 0; i < 32; ++i)
            bytes[31 - i] = static_cast<unsigned char>(plain.v[i / 8] >> (8 * (i % 8)));

        // In: x R, from any value below 2^256; bytes refuse values from p up.
        n.times_r(want.v, x.v, 1);
        fe from_bytes, from_plain;
        fe_from_plain(from_plain, plain.v);
        ASSERT_TRUE(holds_want(from_plain));
        ASSERT_EQ(fe_from_bytes(from_bytes, bytes), below_p);
        if (below_p) {
            ASSERT_TRUE(holds_want(from_bytes));
        }

        // Out: the value in [0, p).
        mp_limb_t out[limbs];
        fe_to_plain(out, from_plain);
        mpz_mod(want.v, x.v, n.p.v);
        EXPECT_EQ(0, mpn_cmp(out, from_mpz(want.v).v, limbs));
        fe_to_bytes(back, from_plain);
        if (below_p) {
            EXPECT_EQ(0, std::memcmp(back, bytes, 32));
        }
        fe_to_plain(out, plain);
        n.times_r(want.v, x.v, -1);
        EXPECT_EQ(0, mpn_cmp(out, from_mpz(want.v).v, limbs));
    }
}

// The constants held in Montgomery form, against the conversion of their
// plain values; each literal is the fully reduced one.
TEST(Sm2Field, ConstantsAreHeldInMontgomeryForm)
{
    const struct {
        const char *name;
        const fe &held;
        const char *plain;
    } constants[] = {
        {"one", fe_one, "1"},
        {"b", curve_b, "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93"},
        {"G.x", generator.x, "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"},
        {"G.y", generator.y, "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"},
    };
    for (const auto &c : constants) {
        fe want;
        fe_from_plain(want, from_hex(c.plain).v);
        EXPECT_EQ(0, mpn_cmp(want.v, c.held.v, limbs)) << c.name;
    }
    // Infinity is (1, 1, 0) and a point from affine coordinates has Z = 1.
    jacobian_point inf;
    set_infinity(inf);
    EXPECT_TRUE(fe_equal(inf.x, fe_one) && fe_equal(inf.y, fe_one) && fe_is_zero(inf.z));
    jacobian_point g;
    to_jacobian(g, generator);
    EXPECT_TRUE(fe_equal(g.z, fe_one));
    EXPECT_TRUE(is_on_curve(generator));
}

// The additions and small multiples, on every pair of edge values (sums that
// wrap past 2^256, differences that borrow) and on random ones: each result
// exactly the one in [0, p).
TEST(Sm2Field, AdditionsAndSmallMultiplesMatchGeneralArithmetic)
{
    using field_op = void (*)(fe &, const fe &, const fe &);
    using integer_op = void (*)(mpz_t, const mpz_t, const mpz_t);
    const struct {
        const char *name;
        field_op ours;
        integer_op theirs;
    } ops[] = {
        {"add", fe_add, mpz_add},
        {"sub", fe_sub, mpz_sub},
        {"neg", [](fe &r, const fe &a, const fe &) { fe_neg(r, a); },
         [](mpz_t r, const mpz_t a, const mpz_t) { mpz_neg(r, a); }},
        {"double", [](fe &r, const fe &a, const fe &) { fe_double(r, a); },
         [](mpz_t r, const mpz_t a, const mpz_t) { mpz_mul_ui(r, a, 2); }},
        {"triple", [](fe &r, const fe &a, const fe &) { fe_triple(r, a); },
         [](mpz_t r, const mpz_t a, const mpz_t) { mpz_mul_ui(r, a, 3); }},
        {"times 4", [](fe &r, const fe &a, const fe &) { fe_shl<2>(r, a); },
         [](mpz_t r, const mpz_t a, const mpz_t) { mpz_mul_ui(r, a, 4); }},
        {"times 8", [](fe &r, const fe &a, const fe &) { fe_shl<3>(r, a); },
         [](mpz_t r, const mpz_t a, const mpz_t) { mpz_mul_ui(r, a, 8); }},
        {"minus twice", fe_sub_shl<1>,
         [](mpz_t r, const mpz_t a, const mpz_t b) {
             mpz_set(r, a);
             mpz_submul_ui(r, b, 2);
         }},
        {"minus 8 times", fe_sub_shl<3>,
         [](mpz_t r, const mpz_t a, const mpz_t b) {
             mpz_set(r, a);
             mpz_submul_ui(r, b, 8);
         }},
    };
    const std::vector<fe> edges = edge_samples(), randoms = field_samples();
    std::vector<std::pair<fe, fe>> pairs;
    for (const fe &a : edges)
        for (const fe &b : edges)
            pairs.emplace_back(a, b);
    for (size_t i = 0; i < randoms.size(); ++i)
        pairs.emplace_back(randoms[i], randoms[(i * 7 + 3) % randoms.size()]);

    mpz_holder p, x, y, want, got;
    to_mpz(p.v, field_prime);
    for (const auto &op : ops) {
        for (size_t i = 0; i < pairs.size(); ++i) {
            const auto &[a, b] = pairs[i];
            fe r;
            op.ours(r, a, b);
            to_mpz(x.v, a);
            to_mpz(y.v, b);
            op.theirs(want.v, x.v, y.v);
            mpz_mod(want.v, want.v, p.v);
            to_mpz(got.v, r);
            ASSERT_EQ(mpz_cmp(got.v, want.v), 0) << op.name << " " << i;
        }
    }
}

TEST(Sm2Curve, MultiplesAgreeAcrossMethods)
{
    const system_params *sp = params();
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20; ++i) {
        scalar k{{rng(), rng(), rng(), rng() >> 1}};
        if (i == 0)
            k = scalar{{1, 0, 0, 0}};
        if (i == 1)
            mpn_sub_1(k.v, group_order.v, limbs, 1); // n - 1: -G
        if (i == 2)
            k = scalar{{~mp_limb_t(0), ~mp_limb_t(0), ~mp_limb_t(0), ~mp_limb_t(0)}}; // carries to the top
        jacobian_point a, b;
        base_mul(a, k);
        scalar_mul(b, k, generator);
        affine_point aa, ba;
        ASSERT_TRUE(to_affine(aa, a));
        ASSERT_TRUE(to_affine(ba, b));
        EXPECT_TRUE(fe_equal(aa.x, ba.x) && fe_equal(aa.y, ba.y)) << i;
        EXPECT_TRUE(is_on_curve(aa));
    }
    // n * G is the point at infinity on both paths; 2^255 * G is in the table.
    jacobian_point inf;
    scalar_mul(inf, group_order, generator);
    EXPECT_TRUE(is_infinity(inf));
    base_mul(inf, group_order);
    EXPECT_TRUE(is_infinity(inf));
    scalar top{{0, 0, 0, mp_limb_t(1) << 63}};
    jacobian_point t;
    base_mul(t, top);
    affine_point ta;
    ASSERT_TRUE(to_affine(ta, t));
    EXPECT_TRUE(fe_equal(ta.x, sp->powers_of_two[255].x));
}

// Whether the affine a is the Jacobian p, compared without an inversion.
bool same_point(const affine_point &a, const jacobian_point &p)
{
    fe zz, zzz, x, y;
    fe_sqr(zz, p.z);
    fe_mul(zzz, zz, p.z);
    fe_mul(x, a.x, zz);
    fe_mul(y, a.y, zzz);
    return !is_infinity(p) && fe_equal(x, p.x) && fe_equal(y, p.y);
}

TEST(Sm2Curve, BaseTablesHoldTheirOddMultiples)
{
    // Each run of the table walked again by Jacobian additions of 2B to B:
    // every comb window (B = 2^(7w) G) and the wide NAF's run (B = G).
    const base_table &table = *params()->g_table;
    jacobian_point base;
    to_jacobian(base, generator);
    const auto check_run = [](const affine_point *run, int count, const jacobian_point &b, const char *what) {
        jacobian_point twice, want = b;
        point_double(twice, b);
        for (int i = 0; i < count; ++i) {
            ASSERT_TRUE(same_point(run[i], want)) << what << " entry " << i;
            point_add(want, want, twice);
        }
    };
    for (int w = 0; w < base_table::windows; ++w) {
        check_run(table.row(w), base_table::entries, base, "comb window");
        for (int j = 0; j < base_table::width; ++j)
            point_double(base, base);
    }
    to_jacobian(base, generator);
    check_run(table.wnaf_points(), base_table::wnaf_entries, base, "wide NAF");
}

// Jacobian coordinates of a with Z = z.
jacobian_point scaled(const affine_point &a, const fe &z)
{
    fe zz, zzz;
    fe_sqr(zz, z);
    fe_mul(zzz, zz, z);
    jacobian_point r;
    fe_mul(r.x, a.x, zz);
    fe_mul(r.y, a.y, zzz);
    r.z = z;
    return r;
}

scalar scalar_of(const fe &a)
{
    scalar k;
    fe_to_plain(k.v, a);
    return k;
}

TEST(Sm2Curve, XComparedModuloTheOrderWithoutInversion)
{
    const fe z{{0x1234, 0x5678, 0x9ABC, 0xDEF0}};
    // x below n: only x itself matches.
    jacobian_point p;
    base_mul(p, scalar{{0xC0FFEE, 7, 0, 0}});
    affine_point a;
    ASSERT_TRUE(to_affine(a, p));
    scalar x = scalar_of(a.x), other = x;
    scalar_reduce(x, x);
    EXPECT_TRUE(x_equals_mod_order(p, x));
    EXPECT_TRUE(x_equals_mod_order(scaled(a, z), x));
    other.v[0] ^= 1;
    scalar_reduce(other, other);
    EXPECT_FALSE(x_equals_mod_order(p, other));

    // x in [n, p): x - n stands for it. Such points are as rare as 2^-128
    // among signatures, so one is made from the curve equation.
    affine_point high{};
    fe rhs, t;
    for (mp_limb_t i = 0;; ++i) {
        mp_limb_t plain_x[limbs];
        mpn_add_1(plain_x, group_order.v, limbs, i);
        fe_from_plain(high.x, plain_x);
        fe_sqr(t, high.x);
        fe_mul(rhs, t, high.x);
        fe_triple(t, high.x);
        fe_sub(rhs, rhs, t);
        fe_add(rhs, rhs, curve_b);
        if (fe_sqrt(high.y, rhs))
            break;
    }
    ASSERT_TRUE(is_on_curve(high));
    scalar below{};
    const scalar high_x = scalar_of(high.x);
    mpn_sub_n(below.v, high_x.v, group_order.v, limbs);
    EXPECT_TRUE(x_equals_mod_order(scaled(high, z), below));
    below.v[0] += 1;
    EXPECT_FALSE(x_equals_mod_order(scaled(high, z), below));

    jacobian_point inf;
    set_infinity(inf);
    EXPECT_FALSE(x_equals_mod_order(inf, scalar{}));
}

TEST(Sm2Curve, OddMultiplesMatchRepeatedAdditions)
{
    // Random points given as affine and as Jacobian with Z != 1, and G; every
    // count a table can have. The reference adds 2P again and again with the
    // general addition and converts each sum on its own.
    std::mt19937_64 rng(13);
    std::vector<affine_point> points = {generator};
    for (int i = 0; i < 3; ++i) {
        jacobian_point pj;
        base_mul(pj, scalar{{rng(), rng(), rng(), rng() >> 1}});
        affine_point a;
        ASSERT_TRUE(to_affine(a, pj));
        points.push_back(a);
    }
    const fe z{{rng(), rng(), rng(), rng() >> 1}};
    for (const affine_point &p : points) {
        affine_point want[max_odd_multiples];
        jacobian_point sum, twice;
        to_jacobian(sum, p);
        point_double(twice, sum);
        for (int i = 0; i < max_odd_multiples; ++i) {
            ASSERT_TRUE(to_affine(want[i], sum));
            point_add(sum, sum, twice);
        }
        for (int count = 1; count <= max_odd_multiples; ++count) {
            affine_point from_affine[max_odd_multiples], from_jacobian[max_odd_multiples];
            odd_multiples(from_affine, count, p);
            odd_multiples(from_jacobian, count, scaled(p, z));
            for (int i = 0; i < count; ++i) {
                EXPECT_TRUE(fe_equal(from_affine[i].x, want[i].x) && fe_equal(from_affine[i].y, want[i].y))
                    << "count " << count << " entry " << i;
                EXPECT_TRUE(fe_equal(from_jacobian[i].x, want[i].x) && fe_equal(from_jacobian[i].y, want[i].y))
                    << "count " << count << " entry " << i << " from Jacobian coordinates";
            }
        }
    }
}

TEST(Sm2Curve, DoubleMultiplicationIsTheSumOfItsParts)
{
    std::mt19937_64 rng(11);
    jacobian_point pj;
    base_mul(pj, scalar{{rng(), rng(), rng(), rng() >> 1}});
    affine_point p;
    ASSERT_TRUE(to_affine(p, pj));
    const scalar n_minus_1 = params()->order_minus_one;
    const scalar all_ones{{~mp_limb_t(0), ~mp_limb_t(0), ~mp_limb_t(0), ~mp_limb_t(0)}};
    // Random pairs, the largest digits and a carry past the top bit, and
    // pairs whose sum is infinity or a doubling (P = G).
    struct {
        scalar u, v;
        const affine_point *base;
    } cases[] = {
        {{{rng(), rng(), rng(), rng()}}, {{rng(), rng(), rng(), rng()}}, &p},
        {{{rng(), rng(), rng(), rng()}}, {{5, 0, 0, 0}}, &p},
        {n_minus_1, {{rng(), rng(), rng(), rng()}}, &p},
        {all_ones, all_ones, &p},
        {{{1, 0, 0, 0}}, n_minus_1, &generator},
        {{{3, 0, 0, 0}}, {{3, 0, 0, 0}}, &generator},
        {{}, {{9, 0, 0, 0}}, &p},
    };
    for (const auto &c : cases) {
        jacobian_point got, ug, vp;
        double_mul(got, c.u, c.v, *c.base);
        scalar_mul(ug, c.u, generator);
        scalar_mul(vp, c.v, *c.base);
        point_add(vp, vp, ug);
        affine_point ga, wa;
        const bool finite = to_affine(wa, vp);
        ASSERT_EQ(to_affine(ga, got), finite);
        if (finite) {
            EXPECT_TRUE(fe_equal(ga.x, wa.x) && fe_equal(ga.y, wa.y));
        }
    }
}

} // namespace
