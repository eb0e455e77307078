// Fq12 products, inversions, Frobenius maps and the byte and text forms of
// the extension fields.
#include "ext.h"

#include <gmp.h>

namespace quillon::pairing {
namespace {

// a^e for a public exponent given as an integer.
template <class F> void pow_mpz(F &r, const F &a, const F &one, mpz_srcptr e)
{
    F acc = one;
    for (long i = long(mpz_sizeinbase(e, 2)) - 1; i >= 0; --i) {
        mul(acc, acc, acc);
        if (mpz_tstbit(e, mp_bitcnt_t(i)))
            mul(acc, acc, a);
    }
    r = acc;
}

// gamma[k][i] = w^(i (q^k - 1)) = u^(i (q^k - 1) / 6): what the q^k-th power
// of w^i is worth relative to w^i (after conjugating the coefficient when k
// is odd).
struct frobenius_constants {
    fq2 gamma[4][6];
};

const frobenius_constants &frobenius_table()
{
    static const frobenius_constants table = [] {
        frobenius_constants c{};
        mpz_t q, e;
        mpz_inits(q, e, nullptr);
        mpz_import(q, 4, -1, sizeof(uint64_t), 0, 0, fq_modulus.v);
        fq2 u{fq_zero, fq_one};
        const fq2 one{fq_one, fq_zero};
        for (int k = 1; k <= 3; ++k) {
            for (int i = 0; i < 6; ++i) {
                mpz_pow_ui(e, q, static_cast<unsigned long>(k));
                mpz_sub_ui(e, e, 1);
                mpz_mul_ui(e, e, static_cast<unsigned long>(i));
                mpz_divexact_ui(e, e, 6);
                pow_mpz(c.gamma[k][i], u, one, e);
            }
        }
        mpz_clears(q, e, nullptr);
        return c;
    }();
    return table;
}

} // namespace

const fq2 &frobenius_gamma(int k, int i) { return frobenius_table().gamma[k][i]; }

void inv(fq2 &r, const fq2 &a)
{
    // (a0 - a1 u) / (a0^2 + 2 a1^2)
    fq n, t;
    fq_sqr(n, a.c0);
    fq_sqr(t, a.c1);
    fq_dbl(t, t);
    fq_add(n, n, t);
    fq_inv(n, n);
    fq_mul(r.c0, a.c0, n);
    fq_mul(t, a.c1, n);
    fq_neg(r.c1, t);
}

void inv(fq4 &r, const fq4 &a)
{
    // (a0 - a1 v) / (a0^2 - a1^2 u)
    fq2 n, t;
    sqr(n, a.c0);
    sqr(t, a.c1);
    mul_u(t, t);
    sub(n, n, t);
    inv(n, n);
    mul(r.c0, a.c0, n);
    mul(t, a.c1, n);
    neg(r.c1, t);
}

fq12 fq12_one()
{
    fq12 r{};
    r.c0.c0.c0 = fq_one;
    return r;
}

bool is_one(const fq12 &a) { return equal(a, fq12_one()); }

// Karatsuba over the cubic extension: six Fq4 products.
void mul(fq12 &r, const fq12 &a, const fq12 &b)
{
    fq4 t0, t1, t2, sa, sb, m0, m1, m2;
    mul(t0, a.c0, b.c0);
    mul(t1, a.c1, b.c1);
    mul(t2, a.c2, b.c2);

    add(sa, a.c1, a.c2);
    add(sb, b.c1, b.c2);
    mul(m0, sa, sb);
    sub(m0, m0, t1);
    sub(m0, m0, t2);
    mul_v(m0, m0);
    add(m0, m0, t0);

    add(sa, a.c0, a.c1);
    add(sb, b.c0, b.c1);
    mul(m1, sa, sb);
    sub(m1, m1, t0);
    sub(m1, m1, t1);
    mul_v(sa, t2);
    add(m1, m1, sa);

    add(sa, a.c0, a.c2);
    add(sb, b.c0, b.c2);
    mul(m2, sa, sb);
    sub(m2, m2, t0);
    sub(m2, m2, t2);
    add(m2, m2, t1);

    r.c0 = m0;
    r.c1 = m1;
    r.c2 = m2;
}

// Chung and Hasan's SQR3: c0 = a0^2 + 2 a1 a2 v, c1 = 2 a0 a1 + a2^2 v,
// c2 = a1^2 + 2 a0 a2.
void sqr(fq12 &r, const fq12 &a)
{
    fq4 s0, s1, s2, s3, s4, t;
    sqr(s0, a.c0);
    mul(s1, a.c1, a.c2);
    dbl(s1, s1);
    sub(t, a.c0, a.c1);
    add(t, t, a.c2);
    sqr(s2, t);
    mul(s3, a.c0, a.c1);
    dbl(s3, s3);
    sqr(s4, a.c2);

    fq4 c2;
    add(c2, s3, s2);
    add(c2, c2, s1);
    sub(c2, c2, s0);
    sub(c2, c2, s4);
    mul_v(t, s1);
    add(r.c0, s0, t);
    mul_v(t, s4);
    add(r.c1, s3, t);
    r.c2 = c2;
}

void inv(fq12 &r, const fq12 &a)
{
    // For a0 + a1 w + a2 w^2 with w^3 = v:
    // A = a0^2 - v a1 a2, B = v a2^2 - a0 a1, C = a1^2 - a0 a2,
    // F = a0 A + v (a2 B + a1 C), a^-1 = (A + B w + C w^2) / F.
    fq4 A, B, C, F, t;
    sqr(A, a.c0);
    mul(t, a.c1, a.c2);
    mul_v(t, t);
    sub(A, A, t);
    sqr(B, a.c2);
    mul_v(B, B);
    mul(t, a.c0, a.c1);
    sub(B, B, t);
    sqr(C, a.c1);
    mul(t, a.c0, a.c2);
    sub(C, C, t);
    mul(F, a.c2, B);
    mul(t, a.c1, C);
    add(F, F, t);
    mul_v(F, F);
    mul(t, a.c0, A);
    add(F, F, t);
    inv(F, F);
    mul(r.c0, A, F);
    mul(r.c1, B, F);
    mul(r.c2, C, F);
}

// w^(q^6) = -w, so the coefficients of odd powers of w change sign: w^1
// (c1.c0), w^3 (c0.c1) and w^5 (c2.c1).
void conj(fq12 &r, const fq12 &a)
{
    r.c0.c0 = a.c0.c0;
    neg(r.c0.c1, a.c0.c1);
    neg(r.c1.c0, a.c1.c0);
    r.c1.c1 = a.c1.c1;
    r.c2.c0 = a.c2.c0;
    neg(r.c2.c1, a.c2.c1);
}

void frobenius(fq12 &r, const fq12 &a, int k)
{
    const fq2 *gamma = frobenius_table().gamma[k];
    // Coefficient cI.cJ multiplies w^(I + 3J).
    const fq4 *in[3] = {&a.c0, &a.c1, &a.c2};
    fq4 *out[3] = {&r.c0, &r.c1, &r.c2};
    for (int i = 0; i < 3; ++i) {
        fq2 x0 = in[i]->c0, x1 = in[i]->c1;
        if (k & 1) {
            conj(x0, x0);
            conj(x1, x1);
        }
        mul(out[i]->c0, x0, gamma[i]);
        mul(out[i]->c1, x1, gamma[i + 3]);
    }
}

// For a = a0 + a1 w + a2 w^2 with a^(q^6) = a^-1:
// a^2 = (3 a0^2 - 2 conj(a0)) + (3 v a2^2 + 2 conj(a1)) w + (3 a1^2 - 2 conj(a2)) w^2
void cyclotomic_sqr(fq12 &r, const fq12 &a)
{
    const fq4 *in[3] = {&a.c0, &a.c2, &a.c1};
    fq4 sq[3];
    for (int i = 0; i < 3; ++i)
        sqr(sq[i], *in[i]);
    mul_v(sq[1], sq[1]);
    // sq = {a0^2, v a2^2, a1^2}, paired with a0, a1, a2.
    const fq4 *lin[3] = {&a.c0, &a.c1, &a.c2};
    fq4 *out[3] = {&r.c0, &r.c1, &r.c2};
    const int sign[3] = {-1, 1, -1};
    for (int i = 0; i < 3; ++i) {
        fq4 c, t;
        conj(c, *lin[i]);
        dbl(t, sq[i]);
        add(t, t, sq[i]);
        dbl(c, c);
        if (sign[i] < 0)
            sub(*out[i], t, c);
        else
            add(*out[i], t, c);
    }
}

void to_bytes(unsigned char out[64], const fq2 &a)
{
    fq_to_bytes(out, a.c1);
    fq_to_bytes(out + 32, a.c0);
}

bool from_bytes(fq2 &r, const unsigned char in[64])
{
    return fq_from_bytes(r.c1, in) && fq_from_bytes(r.c0, in + 32);
}

void to_bytes(unsigned char out[384], const fq12 &a)
{
    const fq4 *parts[3] = {&a.c2, &a.c1, &a.c0};
    for (int i = 0; i < 3; ++i) {
        to_bytes(out + 128 * i, parts[i]->c1);
        to_bytes(out + 128 * i + 64, parts[i]->c0);
    }
}

bool from_bytes(fq12 &r, const unsigned char in[384])
{
    fq4 *parts[3] = {&r.c2, &r.c1, &r.c0};
    for (int i = 0; i < 3; ++i) {
        if (!from_bytes(parts[i]->c1, in + 128 * i) || !from_bytes(parts[i]->c0, in + 128 * i + 64))
            return false;
    }
    return true;
}

namespace {

bool expect(const char *&p, char c)
{
    while (*p == ' ')
        ++p;
    if (*p != c)
        return false;
    ++p;
    return true;
}

// "[high, ..., low]" over n coefficients.
template <class F> bool list_from_text(F *const *coefficients, int n, const char *&p)
{
    if (!expect(p, '['))
        return false;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && !expect(p, ','))
            return false;
        if (!from_text(*coefficients[i], p))
            return false;
    }
    return expect(p, ']');
}

} // namespace

bool from_text(fq &r, const char *&p) { return fq_from_hex(r, p, &p); }

bool from_text(fq2 &r, const char *&p)
{
    fq *c[2] = {&r.c1, &r.c0};
    return list_from_text(c, 2, p);
}

bool from_text(fq4 &r, const char *&p)
{
    fq2 *c[2] = {&r.c1, &r.c0};
    return list_from_text(c, 2, p);
}

bool from_text(fq12 &r, const char *&p)
{
    fq4 *c[3] = {&r.c2, &r.c1, &r.c0};
    return list_from_text(c, 3, p);
}

} // namespace quillon::pairing
