// Points of the SM9 groups: G1 on E(Fq): y^2 = x^3 + 5 and G2 on the twist
// E'(Fq2): y^2 = x^3 + 5u. One set of formulas serves both, written over the
// coordinate field F. Jacobian points stand for (X/Z^2, Y/Z^3); Z = 0 is the
// point at infinity.
#ifndef QUILLON_PAIRING_CURVE_H
#define QUILLON_PAIRING_CURVE_H

#include "../ct.h"
#include "ext.h"

namespace quillon::pairing {

// Fq under the names the extension fields use, so templates serve both.
inline void add(fq &r, const fq &a, const fq &b) { fq_add(r, a, b); }
inline void sub(fq &r, const fq &a, const fq &b) { fq_sub(r, a, b); }
inline void neg(fq &r, const fq &a) { fq_neg(r, a); }
inline void dbl(fq &r, const fq &a) { fq_dbl(r, a); }
inline void mul(fq &r, const fq &a, const fq &b) { fq_mul(r, a, b); }
inline void sqr(fq &r, const fq &a) { fq_sqr(r, a); }
inline bool is_zero(const fq &a) { return fq_is_zero(a); }
inline bool equal(const fq &a, const fq &b) { return fq_equal(a, b); }
inline void select(fq &r, const fq &a, uint64_t mask) { fq_select(r, a, mask); }

inline uint64_t zero_mask(const fq &a) { return fq_zero_mask(a); }
inline uint64_t zero_mask(const fq2 &a) { return fq_zero_mask(a.c0) & fq_zero_mask(a.c1); }

template <class F> struct affine {
    F x, y;
};
template <class F> struct jacobian {
    F x, y, z;
};

using g1_affine = affine<fq>;
using g1_point = jacobian<fq>;
using g2_affine = affine<fq2>;
using g2_point = jacobian<fq2>;

// The curve constant b of each group: 5 and 5u.
const fq &curve_b(const fq &);
const fq2 &curve_b(const fq2 &);
inline const fq &field_one(const fq &) { return fq_one; }
const fq2 &field_one(const fq2 &);

template <class F> bool is_infinity(const jacobian<F> &p) { return is_zero(p.z); }

template <class F> void set_infinity(jacobian<F> &p)
{
    p.x = field_one(p.x);
    p.y = field_one(p.y);
    p.z = F{};
}

template <class F> void to_jacobian(jacobian<F> &r, const affine<F> &a)
{
    r.x = a.x;
    r.y = a.y;
    r.z = field_one(a.x);
}

// The verdict is public; the point may be a secret key.
template <class F> bool is_on_curve(const affine<F> &a)
{
    F lhs, rhs;
    sqr(lhs, a.y);
    sqr(rhs, a.x);
    mul(rhs, rhs, a.x);
    add(rhs, rhs, curve_b(a.x));
    sub(lhs, lhs, rhs);
    return ct::declassify_mask(zero_mask(lhs));
}

template <class F> void point_neg(jacobian<F> &r, const jacobian<F> &p)
{
    r.x = p.x;
    neg(r.y, p.y);
    r.z = p.z;
}

// dbl-2009-l (a = 0); infinity stays infinity.
template <class F> void point_double(jacobian<F> &r, const jacobian<F> &p)
{
    F a, b, c, d, e, f, t;
    sqr(a, p.x);
    sqr(b, p.y);
    sqr(c, b);
    add(d, p.x, b);
    sqr(d, d);
    sub(d, d, a);
    sub(d, d, c);
    dbl(d, d);
    dbl(e, a);
    add(e, e, a);
    sqr(f, e);
    mul(t, p.y, p.z);
    dbl(r.z, t);
    sub(r.x, f, d);
    sub(r.x, r.x, d);
    sub(t, d, r.x);
    mul(t, e, t);
    dbl(c, c);
    dbl(c, c);
    dbl(c, c);
    sub(r.y, t, c);
}

// add-2007-bl for finite p and q, without branches. same_x and same_y are
// all ones when U1 = U2 and S1 = S2: then q = p (the result is wrong; the
// callers double instead) or q = -p (Z3 = 0, infinity, as it should be).
template <class F>
void add_formula(jacobian<F> &r, const jacobian<F> &p, const jacobian<F> &q, uint64_t &same_x, uint64_t &same_y)
{
    F z1z1, z2z2, u1, u2, s1, s2, h, i, j, rr, v, t;
    sqr(z1z1, p.z);
    sqr(z2z2, q.z);
    mul(u1, p.x, z2z2);
    mul(u2, q.x, z1z1);
    mul(s1, p.y, q.z);
    mul(s1, s1, z2z2);
    mul(s2, q.y, p.z);
    mul(s2, s2, z1z1);
    sub(h, u2, u1);
    sub(rr, s2, s1);
    same_x = zero_mask(h);
    same_y = zero_mask(rr);
    dbl(i, h);
    sqr(i, i);
    mul(j, h, i);
    dbl(rr, rr);
    mul(v, u1, i);
    add(t, p.z, q.z);
    sqr(t, t);
    sub(t, t, z1z1);
    sub(t, t, z2z2);
    mul(r.z, t, h);
    sqr(t, rr);
    sub(t, t, j);
    sub(t, t, v);
    sub(r.x, t, v);
    sub(t, v, r.x);
    mul(t, rr, t);
    mul(s1, s1, j);
    dbl(s1, s1);
    sub(r.y, t, s1);
}

// p + q for any points, the special cases taken by branches: for public
// points, or where they cannot occur.
template <class F> void point_add(jacobian<F> &r, const jacobian<F> &p, const jacobian<F> &q)
{
    if (is_infinity(p)) {
        r = q;
        return;
    }
    if (is_infinity(q)) {
        r = p;
        return;
    }
    uint64_t same_x, same_y;
    jacobian<F> sum;
    add_formula(sum, p, q, same_x, same_y);
    if (same_x != 0 && same_y != 0)
        point_double(r, p);
    else
        r = sum;
}

// p + q for finite p and q without branches, q = p included (a doubling
// chosen by mask).
template <class F> void point_add_masked(jacobian<F> &r, const jacobian<F> &p, const jacobian<F> &q)
{
    uint64_t same_x, same_y;
    jacobian<F> sum, twice;
    add_formula(sum, p, q, same_x, same_y);
    point_double(twice, p);
    const uint64_t use_double = same_x & same_y;
    select(sum.x, twice.x, use_double);
    select(sum.y, twice.y, use_double);
    select(sum.z, twice.z, use_double);
    r = sum;
}

// Whether the result is infinity is public (it is refused or handed out),
// so that one bit is declassified even for secret points.
template <class F> bool to_affine(affine<F> &r, const jacobian<F> &p)
{
    if (ct::declassify_mask(zero_mask(p.z)))
        return false;
    F zi, zi2;
    inv(zi, p.z);
    sqr(zi2, zi);
    mul(r.x, p.x, zi2);
    mul(zi2, zi2, zi);
    mul(r.y, p.y, zi2);
    return true;
}

template <class F> bool point_equal(const jacobian<F> &p, const jacobian<F> &q)
{
    affine<F> a, b;
    const bool fa = to_affine(a, p), fb = to_affine(b, q);
    if (!fa || !fb)
        return fa == fb;
    return equal(a.x, b.x) && equal(a.y, b.y);
}

// Scalars are four limbs, least significant first.
struct scalar256 {
    uint64_t v[4];
};

// k * p for a public k (width-4 window from the highest non-zero window,
// variable time).
template <class F> void scalar_mul(jacobian<F> &r, const scalar256 &k, const jacobian<F> &p)
{
    jacobian<F> table[16];
    set_infinity(table[0]);
    table[1] = p;
    point_double(table[2], p);
    for (int i = 3; i < 16; ++i)
        point_add(table[i], table[i - 1], p);
    auto window = [&k](int i) { return unsigned(k.v[i / 16] >> (4 * (i % 16))) & 15; };
    int top = 63;
    while (top > 0 && window(top) == 0)
        --top;
    jacobian<F> acc = table[window(top)];
    for (int i = top - 1; i >= 0; --i) {
        for (int s = 0; s < 4; ++s)
            point_double(acc, acc);
        if (window(i) != 0)
            point_add(acc, acc, table[window(i)]);
    }
    r = acc;
}

// p (Jacobian) and q (affine) are the same finite point: X = x Z^2, Y = y Z^3.
template <class F> bool same_point(const jacobian<F> &p, const affine<F> &q)
{
    if (is_infinity(p))
        return false;
    F zz, t;
    sqr(zz, p.z);
    mul(t, q.x, zz);
    if (!equal(t, p.x))
        return false;
    mul(zz, zz, p.z);
    mul(t, q.y, zz);
    return equal(t, p.y);
}

} // namespace quillon::pairing

#endif
