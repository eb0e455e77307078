// Reduction, inversion and square roots modulo the SM2 prime.
#include "field.h"

#include <cstdlib>

#include "../internal.h"
#include "../safegcd.h"

namespace quillon::sm2 {

// R mod p = 2^256 - p.
const fe fe_one = {{0x0000000000000001, 0x00000000FFFFFFFF, 0x0000000000000000, 0x0000000100000000}};

namespace {

// R^2 mod p: a Montgomery multiplication by it takes a plain value into the
// form.
constexpr fe r_squared = {{0x0000000200000003, 0x00000002FFFFFFFF, 0x0000000100000001, 0x0000000400000002}};

// R^3 mod p, for inverses (below).
constexpr fe r_cubed = {{0x0000001200000016, 0x0000000EFFFFFFF8, 0x0000000A0000000C, 0x0000001B00000009}};

// For the element held as a R, the plain inverse of those limbs is
// a^-1 R^-1; one Montgomery multiplication by R^3 makes it a^-1 R.
void inverse_from_plain_inverse(fe &r, const fe &plain_inverse)
{
    fe_mul(r, plain_inverse, r_cubed);
}

// r = a^(2^count).
void fe_sqr_times(fe &r, const fe &a, int count)
{
    r = a;
    for (int i = 0; i < count; ++i)
        fe_sqr(r, r);
}

// x_k = a^(2^k - 1): runs of k one bits in an exponent.
struct ones_powers {
    fe x1, x31, x32;
};

void powers_for_runs_of_ones(ones_powers &o, const fe &a)
{
    fe x2, x3, x6, x12, x24, x30;
    o.x1 = a;
    fe_sqr(x2, a);
    fe_mul(x2, x2, a);
    fe_sqr(x3, x2);
    fe_mul(x3, x3, a);
    fe_sqr_times(x6, x3, 3);
    fe_mul(x6, x6, x3);
    fe_sqr_times(x12, x6, 6);
    fe_mul(x12, x12, x6);
    fe_sqr_times(x24, x12, 12);
    fe_mul(x24, x24, x12);
    fe_sqr_times(x30, x24, 6);
    fe_mul(x30, x30, x6);
    fe_sqr(o.x31, x30);
    fe_mul(o.x31, o.x31, a);
    fe_sqr(o.x32, o.x31);
    fe_mul(o.x32, o.x32, a);
}

// (p + 1) / 4 (like p - 2) begins, from the top, with 31 ones, a zero and
// 128 ones: r = a to the power of those 160 bits.
void power_of_leading_bits(fe &r, const ones_powers &o)
{
    fe_sqr(r, o.x31);
    for (int i = 0; i < 4; ++i) {
        fe_sqr_times(r, r, 32);
        fe_mul(r, r, o.x32);
    }
}

} // namespace

void fe_inv(fe &r, const fe &a)
{
    mpz_t x, m, inv;
    mpz_roinit_n(x, a.v, limbs);
    mpz_roinit_n(m, field_prime.v, limbs);
    mpz_init2(inv, 320);
    mpz_invert(inv, x, m);
    const size_t n = mpz_size(inv);
    fe plain_inverse{};
    mpn_copyi(plain_inverse.v, mpz_limbs_read(inv), static_cast<mp_size_t>(n));
    mpn_zero(mpz_limbs_modify(inv, 5), 5);
    mpz_clear(inv);
    inverse_from_plain_inverse(r, plain_inverse);
}

void fe_inv_batch(fe *values, size_t n)
{
    if (n == 0)
        return;
    // prefix[i] = v_0 ... v_i, inverted once and unwound from the end.
    auto *prefix = static_cast<fe *>(std::malloc(n * sizeof(fe)));
    if (prefix == nullptr)
        out_of_memory();
    prefix[0] = values[0];
    for (size_t i = 1; i < n; ++i)
        fe_mul(prefix[i], prefix[i - 1], values[i]);
    fe inv;
    fe_inv(inv, prefix[n - 1]);
    for (size_t i = n; i-- > 1;) {
        const fe value = values[i];
        fe_mul(values[i], inv, prefix[i - 1]);
        fe_mul(inv, inv, value);
    }
    values[0] = inv;
    std::free(prefix);
}

void fe_inv_secret(fe &r, const fe &a)
{
    // p = -1 (mod 2^64), so p^-1 = -1 (mod 2^64) too.
    fe plain_inverse;
    ct::safegcd_invert(plain_inverse.v, a.v, field_prime.v, ~mp_limb_t(0));
    inverse_from_plain_inverse(r, plain_inverse);
    wipe(&plain_inverse, sizeof plain_inverse);
}

// The exponent is public, so the chain takes the same 254 squarings and 13
// multiplications for every a.
bool fe_sqrt(fe &r, const fe &a)
{
    // p = 3 (mod 4): a^((p + 1) / 4) is the root when one exists. The
    // exponent: the leading bits, then 31 zeros, a one and 62 zeros.
    ones_powers o;
    powers_for_runs_of_ones(o, a);
    fe root;
    power_of_leading_bits(root, o);
    fe_sqr_times(root, root, 32);
    fe_mul(root, root, o.x1);
    fe_sqr_times(root, root, 62);
    fe check;
    fe_sqr(check, root);
    if (!fe_equal(check, a))
        return false;
    r = root;
    return true;
}

void fe_from_plain(fe &r, const mp_limb_t in[limbs])
{
    const fe plain = {{in[0], in[1], in[2], in[3]}};
    fe_mul(r, plain, r_squared);
}

// A Montgomery reduction of a alone is a multiplication by one: a R^-1.
void fe_to_plain(mp_limb_t out[limbs], const fe &a)
{
    const mp_limb_t t[2 * limbs] = {a.v[0], a.v[1], a.v[2], a.v[3], 0, 0, 0, 0};
    fe plain;
    fe_montgomery_reduce(plain, t);
    for (int i = 0; i < limbs; ++i)
        out[i] = plain.v[i];
}

bool fe_from_bytes(fe &r, const unsigned char in[32])
{
    mp_limb_t plain[limbs];
    for (int i = 0; i < limbs; ++i) {
        mp_limb_t v = 0;
        for (int j = 0; j < 8; ++j)
            v = (v << 8) | in[(limbs - 1 - i) * 8 + j];
        plain[i] = v;
    }
    fe_from_plain(r, plain);
    return mpn_cmp(plain, field_prime.v, limbs) < 0;
}

void fe_to_bytes(unsigned char out[32], const fe &in)
{
    mp_limb_t plain[limbs];
    fe_to_plain(plain, in);
    for (int i = 0; i < limbs; ++i)
        for (int j = 0; j < 8; ++j)
            out[(limbs - 1 - i) * 8 + j] = static_cast<unsigned char>(plain[i] >> (56 - 8 * j));
}

} // namespace quillon::sm2
