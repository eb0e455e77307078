// The R-ate pairing: a Miller loop over 6t + 2 on the twist with lines
// evaluated at P, the two Frobenius lines, and the final exponentiation.
//
// A point Q' = (x, y) of the twist stands for (x w^-2, y w^-3) on E(Fq12).
// Every line through such points, scaled by a factor in Fq4 (which the final
// exponentiation removes), has the sparse shape
//   (a + b v) + e w^2,   a, b, e in Fq2,
// with b a multiple of yP and e a multiple of xP.
#include "pairing.h"

namespace quillon::pairing {
namespace {

// BN parameter t and the loop length 6t + 2 (66 bits).
constexpr uint64_t bn_t = 0x600000000058F98A;
constexpr uint64_t loop_high = 0x2;
constexpr uint64_t loop_low = 0x400000000215D93E;
constexpr int loop_bits = 66;

struct line {
    fq2 a, b, e;
};

// f = f * ((a + b v) + e w^2):
// (F0 L0 + v F1 e) + (F1 L0 + v F2 e) w + (F2 L0 + F0 e) w^2.
void mul_by_line(fq12 &f, const line &l)
{
    const fq4 l0{l.a, l.b};
    fq4 f0l, f1l, f2l, f0e, f1e, f2e;
    mul(f0l, f.c0, l0);
    mul(f1l, f.c1, l0);
    mul(f2l, f.c2, l0);
    mul_fq2(f0e, f.c0, l.e);
    mul_fq2(f1e, f.c1, l.e);
    mul_fq2(f2e, f.c2, l.e);
    mul_v(f1e, f1e);
    mul_v(f2e, f2e);
    add(f.c0, f0l, f1e);
    add(f.c1, f1l, f2e);
    add(f.c2, f2l, f0e);
}

// The tangent at T, then T = 2T:
// (3X^3 - 2Y^2) + (2YZ Z^2 yP) v - (3 X^2 Z^2 xP) w^2.
void double_step(line &l, g2_point &t, const fq &neg_xp, const fq &yp)
{
    fq2 xx, yy, zz, e, tmp;
    sqr(xx, t.x);
    sqr(yy, t.y);
    sqr(zz, t.z);
    dbl(e, xx);
    add(e, e, xx);

    mul(l.a, e, t.x);
    dbl(tmp, yy);
    sub(l.a, l.a, tmp);
    mul(tmp, e, zz);
    mul_fq(l.e, tmp, neg_xp);
    mul(tmp, t.y, t.z);
    dbl(tmp, tmp);
    mul(tmp, tmp, zz);
    mul_fq(l.b, tmp, yp);

    point_double(t, t);
}

// T = T + Q and the line through them (madd-2007-bl), r = 2(S2 - Y1):
// (r xQ - Z3 yQ) + (Z3 yP) v - (r xP) w^2. T != +-Q here: the loop's
// multiples of Q stay below N.
void add_step(line &l, g2_point &t, const g2_affine &q, const fq &neg_xp, const fq &yp)
{
    fq2 z1z1, u2, s2, h, hh, i, j, r, v, tmp;
    sqr(z1z1, t.z);
    mul(u2, q.x, z1z1);
    mul(s2, q.y, t.z);
    mul(s2, s2, z1z1);
    sub(h, u2, t.x);
    sqr(hh, h);
    dbl(i, hh);
    dbl(i, i);
    mul(j, h, i);
    sub(r, s2, t.y);
    dbl(r, r);
    mul(v, t.x, i);

    add(tmp, t.z, h);
    sqr(tmp, tmp);
    sub(tmp, tmp, z1z1);
    sub(t.z, tmp, hh);

    sqr(tmp, r);
    sub(tmp, tmp, j);
    sub(tmp, tmp, v);
    sub(t.x, tmp, v);
    sub(tmp, v, t.x);
    mul(tmp, r, tmp);
    mul(j, t.y, j);
    dbl(j, j);
    sub(t.y, tmp, j);

    mul(l.a, r, q.x);
    mul(tmp, t.z, q.y);
    sub(l.a, l.a, tmp);
    mul_fq(l.b, t.z, yp);
    mul_fq(l.e, r, neg_xp);
}

void miller_loop(fq12 &f, const g1_affine &p, const g2_affine &q)
{
    fq neg_xp;
    fq_neg(neg_xp, p.x);
    g2_point t;
    to_jacobian(t, q);
    f = fq12_one();
    line l;
    for (int i = loop_bits - 2; i >= 0; --i) {
        if (i != loop_bits - 2)
            sqr(f, f);
        double_step(l, t, neg_xp, p.y);
        mul_by_line(f, l);
        const uint64_t word = i >= 64 ? loop_high : loop_low;
        if ((word >> (i % 64)) & 1) {
            add_step(l, t, q, neg_xp, p.y);
            mul_by_line(f, l);
        }
    }
    g2_affine q1, q2;
    twist_frobenius(q1, q);
    twist_frobenius(q2, q1);
    neg(q2.y, q2.y);
    add_step(l, t, q1, neg_xp, p.y);
    mul_by_line(f, l);
    add_step(l, t, q2, neg_xp, p.y);
    mul_by_line(f, l);
}

// a^t by cyclotomic squarings.
void pow_t(fq12 &r, const fq12 &a)
{
    fq12 acc = a;
    for (int i = 61; i >= 0; --i) {
        cyclotomic_sqr(acc, acc);
        if ((bn_t >> i) & 1)
            mul(acc, acc, a);
    }
    r = acc;
}

void cyclotomic_sqr_n(fq12 &r, const fq12 &a, int n)
{
    r = a;
    for (int i = 0; i < n; ++i)
        cyclotomic_sqr(r, r);
}

} // namespace

void twist_frobenius(g2_affine &r, const g2_affine &q)
{
    // (conj(x) w^-2(q-1), conj(y) w^-3(q-1))
    static const fq2 *factors = [] {
        static fq2 f[2];
        inv(f[0], frobenius_gamma(1, 2));
        inv(f[1], frobenius_gamma(1, 3));
        return f;
    }();
    fq2 x, y;
    conj(x, q.x);
    conj(y, q.y);
    mul(r.x, x, factors[0]);
    mul(r.y, y, factors[1]);
}

// The Frobenius acts on G2 as multiplication by q mod N = 6t^2, and on no
// other point of the twist that way: psi(Q) = [6t^2] Q exactly for Q in G2.
// Half the length of checking [N] Q = O. Q may be a secret key, so the
// multiple is taken without branches on its coordinates (double-and-add
// over the public bits); only the verdict is public. On a point of G2 no
// partial multiple is infinity; on any other point a spurious infinity can
// only turn the verdict to "no".
bool in_g2(const g2_affine &q)
{
    static constexpr uint64_t six_t_squared[2] = {0x0000B98B0CB27658, 0xD8000000019062ED};
    g2_point p, r;
    to_jacobian(p, q);
    r = p;
    for (int i = 126; i >= 0; --i) {
        point_double(r, r);
        if ((six_t_squared[i / 64] >> (i % 64)) & 1)
            point_add_masked(r, r, p);
    }
    g2_affine psi;
    twist_frobenius(psi, q);
    fq2 zz, t, dx, dy;
    sqr(zz, r.z);
    mul(t, psi.x, zz);
    sub(dx, t, r.x);
    mul(zz, zz, r.z);
    mul(t, psi.y, zz);
    sub(dy, t, r.y);
    return ct::declassify_mask(zero_mask(dx) & zero_mask(dy) & ~zero_mask(r.z));
}

// x^N = 1 singles out the order-N subgroup of the cyclic group Fq12*.
// General squarings: x is not known to be in the cyclotomic subgroup yet.
bool in_gt(const fq12 &x)
{
    fq12 acc = x;
    for (int i = 254; i >= 0; --i) {
        sqr(acc, acc);
        fq12 product;
        mul(product, acc, x);
        select(acc, product, ct::mask_from_bit(group_order.v[i / 64] >> (i % 64)));
    }
    return is_one(acc) && !is_one(x);
}

// Easy part f^((q^6 - 1)(q^2 + 1)); the hard part (q^4 - q^2 + 1) / N as
// l0 + l1 q + l2 q^2 + q^3 with l2 = 6t^2 + 1, l1 = -(36t^3 + 18t^2 + 12t) + 1
// and l0 = -(36t^3 + 30t^2 + 18t + 2): exactly that exponent, no multiple.
void final_exponentiation(fq12 &r, const fq12 &f)
{
    fq12 m, t;
    inv(t, f);
    conj(m, f);
    mul(m, m, t);
    frobenius(t, m, 2);
    mul(m, t, m);

    fq12 fa, fb, fc;
    pow_t(fa, m);
    pow_t(fb, fa);
    pow_t(fc, fb);

    fq12 a2, a6, a12, a18;
    cyclotomic_sqr(a2, fa);
    cyclotomic_sqr(a6, a2);
    mul(a6, a6, a2);
    cyclotomic_sqr(a12, a6);
    mul(a18, a12, a6);

    fq12 b2, b6, b12, b18, b30;
    cyclotomic_sqr(b2, fb);
    cyclotomic_sqr(b6, b2);
    mul(b6, b6, b2);
    cyclotomic_sqr(b12, b6);
    mul(b18, b12, b6);
    mul(b30, b18, b12);

    fq12 c4, c36;
    cyclotomic_sqr_n(c4, fc, 2);
    cyclotomic_sqr_n(c36, c4, 3);
    mul(c36, c36, c4);

    // x = f^(36t^3 + 18t^2 + 12t), y = f^(36t^3 + 30t^2 + 18t + 2)
    fq12 x, y;
    mul(x, c36, b18);
    mul(x, x, a12);
    mul(y, c36, b30);
    mul(y, y, a18);
    cyclotomic_sqr(t, m);
    mul(y, y, t);

    fq12 acc, part;
    conj(acc, y);
    conj(part, x);
    mul(part, part, m);
    frobenius(part, part, 1);
    mul(acc, acc, part);
    mul(part, b6, m);
    frobenius(part, part, 2);
    mul(acc, acc, part);
    frobenius(part, m, 3);
    mul(r, acc, part);
}

void pair(fq12 &r, const g1_affine &p, const g2_affine &q)
{
    fq12 f;
    miller_loop(f, p, q);
    final_exponentiation(r, f);
}

} // namespace quillon::pairing
