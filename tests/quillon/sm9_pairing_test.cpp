// The SM9 pairing layer: field arithmetic against GMP, the published pairing
// value, and the pairing's algebraic properties on random inputs.
#include <gtest/gtest.h>

#include <gmp.h>

#include <random>
#include <vector>

#include "pairing/pairing.h"
#include "test_util.h"

using namespace quillon::pairing;
using qvtest::from_hex;
using qvtest::to_hex;

namespace {

// These are the signature example's master key, its public key as x then y (64 bytes each), and
// the 384-byte pairing value.
const char *const ks_hex = "000130E78459D78545CB54C587E02CF480CE0B66340F319F348A1D5B1F2DC5F4";
const char *const ppub_s_hex =
    "9F64080B3084F733E48AFF4B41B565011CE0711C5E392CFB0AB1B6791B94C40829DBA116152D1F786CE843ED24A3B573414D2177386A92"
    "DD8F14D65696EA5E3269850938ABEA0112B57329F447E3A0CBAD3E2FDB1A77F335E89E1408D0EF1C2541E00A53DDA532DA1A7CE027B7A4"
    "6F741006E85F5CDFF0730E75C05FB4E3216D";
const char *const g_hex =
    "4E378FB5561CD0668F906B731AC58FEE25738EDF09CADC7A29C0ABC0177AEA6D28B3404A61908F5D6198815C99AF1990C8AF3865593005"
    "8C28C21BB539CE000038BFFE40A22D529A0C66124B2C308DAC9229912656F62B4FACFCED408E02380FA01F2C8BEE81769609462C69C96A"
    "A923FD863E209D3CE26DD889B55E2E3873DB67E0E0C2EED7A6993DCE28FE9AA2EF56834307860839677F96685F2B44D0911F5A1AE17210"
    "2EFD95DF7338DBC577C66D8D6C15E0A0158C7507228EFB078F42A61604A3FCFA9783E667CE9FCB1062C2A5C6685C316DDA62DE0548BAA6"
    "BA30038B93634F44FA13AF76169F3CC8FBEA880ADAFF8475D5FD28A75DEB83C44362B439B3129A75D31D17194675A1BC56947920898FBF"
    "390A5BF5D931CE6CBB3340F66D4C744E69C4A2E1C8ED72F796D151A17CE2325B943260FC460B9F73CB57C9014B84B87422330D7936EABA"
    "1109FA5A7A7181EE16F2438B0AEB2F38FD5F7554E57AAAB9F06A4EEBA4323A7833DB202E4E35639D93FA3305AF73F0F071D7D284FCFB";

// Reads 32 big-endian bytes into four limbs, least significant at v[0]. Byte i shifts into limb 3
// - i / 8, so bytes 0..7 fill v[3]; a value ending in 01 gives v[0] == 1.
scalar256 scalar_from_hex(const std::string &hex)
{
    const auto b = from_hex(hex);
    scalar256 k{};
    for (int i = 0; i < 32; ++i)
        k.v[3 - i / 8] = (k.v[3 - i / 8] << 8) | b[size_t(i)];
    return k;
}

// x is read from bytes 0..63 and y from 64..127. A bad encoding fails the test, but the point is
// still returned.
g2_affine g2_from_bytes(const std::string &hex)
{
    const auto b = from_hex(hex);
    g2_affine q;
    EXPECT_TRUE(from_bytes(q.x, b.data()));
    EXPECT_TRUE(from_bytes(q.y, b.data() + 64));
    return q;
}

// The 384 bytes are twelve 32-byte field elements.
std::string gt_hex(const fq12 &a)
{
    unsigned char out[384];
    to_bytes(out, a);
    return to_hex(out, sizeof out);
}

// Multiplies in Jacobian form and converts back. The test fails if to_affine reports false.
template <class F> affine<F> multiple(const scalar256 &k, const affine<F> &p)
{
    jacobian<F> j, r;
    to_jacobian(j, p);
    scalar_mul(r, k, j);
    affine<F> a;
    EXPECT_TRUE(to_affine(a, r));
    return a;
}

struct random_scalars {
    std::mt19937_64 gen{20261212};
    scalar256 next()
    {
        // Shifting the top limb right by 2 keeps each scalar below 2^254.
        scalar256 k{{gen(), gen(), gen(), gen() >> 2}};
        return k;
    }
};

TEST(Sm9Field, MontgomeryProductMatchesGmp)
{
    mpz_t q, a, b, r, got;
    mpz_inits(q, a, b, r, got, nullptr);
    // The modulus is imported as 4 words of 8 bytes, least significant word first, in host byte
    // order; the exports below use the same layout.
    mpz_import(q, 4, -1, 8, 0, 0, fq_modulus.v);
    gmp_randstate_t st;
    gmp_randinit_default(st);
    for (int i = 0; i < 200; ++i) {
        mpz_urandomm(a, st, q);
        mpz_urandomm(b, st, q);
        // The first round pins a to q - 1, the largest residue.
        if (i == 0)
            mpz_sub_ui(a, q, 1);
        // These are zeroed because mpz_export writes only the words the value needs, leaving any
        // higher limbs as they were.
        uint64_t la[4] = {}, lb[4] = {}, lr[4] = {};
        mpz_export(la, nullptr, -1, 8, 0, 0, a);
        mpz_export(lb, nullptr, -1, 8, 0, 0, b);
        fq fa, fb, fr;
        fq_from_limbs(fa, la);
        fq_from_limbs(fb, lb);
        // fq_mul is checked against the portable product, GMP's a·b mod q, a subtraction undone by
        // an addition, and a·a⁻¹ = 1.
        fq_mul(fr, fa, fb);
        fq pr;
        fq_mul_portable(pr, fa, fb);
        EXPECT_TRUE(fq_equal(fr, pr));
        fq_to_limbs(lr, fr);
        mpz_import(got, 4, -1, 8, 0, 0, lr);
        mpz_mul(r, a, b);
        mpz_mod(r, r, q);
        EXPECT_EQ(mpz_cmp(r, got), 0);
        fq_sub(fr, fa, fb);
        fq_add(fr, fr, fb);
        EXPECT_TRUE(fq_equal(fr, fa));
        fq_inv(fr, fa);
        fq_mul(fr, fr, fa);
        EXPECT_TRUE(fq_equal(fr, fq_one));
    }
    gmp_randclear(st);
    mpz_clears(q, a, b, r, got, nullptr);
}

TEST(Sm9Curve, GeneratorsAndMasterKeyMultiple)
{
    EXPECT_TRUE(is_on_curve(generator_p1()));
    EXPECT_TRUE(is_on_curve(generator_p2()));
    EXPECT_TRUE(in_g2(generator_p2()));
    // The master key times P2 must reproduce the published public key.
    const g2_affine ppub = multiple(scalar_from_hex(ks_hex), generator_p2());
    const g2_affine expected = g2_from_bytes(ppub_s_hex);
    EXPECT_TRUE(equal(ppub.x, expected.x));
    EXPECT_TRUE(equal(ppub.y, expected.y));
}

TEST(Sm9Curve, TwistFrobeniusIsMultiplicationByQ)
{
    // On G2 the Frobenius acts as [q mod N] = [6t^2].
    const scalar256 six_t2 = scalar_from_hex("00000000000000000000000000000000D8000000019062ED0000B98B0CB27658");
    g2_affine pi;
    twist_frobenius(pi, generator_p2());
    const g2_affine expected = multiple(six_t2, generator_p2());
    EXPECT_TRUE(equal(pi.x, expected.x));
    EXPECT_TRUE(equal(pi.y, expected.y));
}

// The Frobenius test of G2 membership agrees with [N] Q = O: on points of
// G2 and on a point of the twist outside it.
TEST(Sm9Curve, SubgroupMembershipOfTwistPoints)
{
    // Checks that [N]Q is the point at infinity, the direct form of subgroup membership.
    auto vanishes_times_n = [](const g2_affine &q) {
        g2_point j, r;
        to_jacobian(j, q);
        scalar_mul(r, group_order, j);
        return is_infinity(r);
    };
    random_scalars rnd;
    for (int i = 0; i < 4; ++i) {
        const g2_affine q = multiple(rnd.next(), generator_p2());
        EXPECT_TRUE(in_g2(q));
        EXPECT_TRUE(vanishes_times_n(q));
    }
    // The point lies on the curve but must fail both checks, which shows the Frobenius test agrees
    // with [N]Q = O outside G2 too.
    const g2_affine outside = g2_from_bytes(
        "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000001B1EC164179D17A21F3FA072F8EF21AB98330967C0674D02327FE4CBDC3E7069C3C97146EE990B7CD"
        "316331E47B6D26B1C99DDB80198C9A5CC12524331FDFBF4D");
    EXPECT_TRUE(is_on_curve(outside));
    EXPECT_FALSE(in_g2(outside));
    EXPECT_FALSE(vanishes_times_n(outside));
}

TEST(Sm9Pairing, PublishedValueOfTheSignatureExample)
{
    fq12 g;
    // The pairing of P1 with the published public key must equal the published value byte for
    // byte.
    pair(g, generator_p1(), g2_from_bytes(ppub_s_hex));
    EXPECT_EQ(gt_hex(g), g_hex);
}

TEST(Sm9Pairing, BilinearNonDegenerateOfOrderN)
{
    random_scalars rnd;
    const scalar256 a = rnd.next(), b = rnd.next();
    const g1_affine p = multiple(rnd.next(), generator_p1());
    const g2_affine q = multiple(rnd.next(), generator_p2());

    // The checks are bilinearity e([a]P, [b]Q) = (e^a)^b, a non-degenerate result, and e^N = 1.
    fq12 e, eab, lhs;
    pair(e, p, q);
    pair(lhs, multiple(a, p), multiple(b, q));
    // e^(ab) as (e^a)^b through the public square-and-multiply.
    auto power = [](const fq12 &x, const scalar256 &k) {
        fq12 acc = fq12_one();
        for (int i = 255; i >= 0; --i) {
            sqr(acc, acc);
            if ((k.v[i / 64] >> (i % 64)) & 1)
                mul(acc, acc, x);
        }
        return acc;
    };
    eab = power(power(e, a), b);
    EXPECT_TRUE(equal(lhs, eab));
    EXPECT_FALSE(is_one(e));
    EXPECT_TRUE(is_one(power(e, group_order)));

    fq12 c, s;
    // On a pairing value, cyclotomic_sqr must match the generic square.
    cyclotomic_sqr(c, e);
    sqr(s, e);
    EXPECT_TRUE(equal(c, s));
}

} // namespace

#include "sm9/system.h"

namespace {

// Secret multiples and powers (variable base and through the combs) agree
// with the public ones, at the edges of the recoding too: N - 2d hits the
// doubling in the last window, N - 1 and small values the first ones.
TEST(Sm9SecretPower, AgreesWithPublicMultiplication)
{
    using namespace quillon::sm9;
    // The scalars are 1, 2 and 17, then N - d for several small d, then one random value.
    std::vector<scalar256> ks = {{{1, 0, 0, 0}}, {{2, 0, 0, 0}}, {{17, 0, 0, 0}}};
    for (uint64_t d : {1, 2, 3, 4, 6, 30}) {
        scalar256 k = group_order;
        k.v[0] -= d; // N ends in ...25: no borrow
        ks.push_back(k);
    }
    random_scalars rnd;
    ks.push_back(rnd.next());

    g1_point p1;
    g2_point p2;
    to_jacobian(p1, generator_p1());
    to_jacobian(p2, generator_p2());
    fq12 g;
    pair(g, generator_p1(), generator_p2());
    for (const scalar256 &k : ks) {
        // The low limb in the trace identifies which scalar failed.
        SCOPED_TRACE(k.v[0]);
        g1_point expected1, got1;
        scalar_mul(expected1, k, p1);
        // The same expected point checks the variable-base secret_power and the fixed-base
        // p1_multiple.
        secret_power(got1, p1, k);
        EXPECT_TRUE(point_equal(got1, expected1));
        p1_multiple(got1, k);
        EXPECT_TRUE(point_equal(got1, expected1));

        g2_point expected2, got2;
        scalar_mul(expected2, k, p2);
        p2_multiple(got2, k);
        EXPECT_TRUE(point_equal(got2, expected2));

        // The reference power uses the same plain square-and-multiply as the bilinearity test.
        fq12 expected_gt = fq12_one(), got_gt;
        for (int i = 255; i >= 0; --i) {
            sqr(expected_gt, expected_gt);
            if ((k.v[i / 64] >> (i % 64)) & 1)
                mul(expected_gt, expected_gt, g);
        }
        secret_power(got_gt, g, k);
        EXPECT_TRUE(equal(got_gt, expected_gt));
    }
}

} // namespace
