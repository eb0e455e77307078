// The extension fields of the SM9 pairing:
//   Fq2 = Fq[u]/(u^2 + 2), Fq4 = Fq2[v]/(v^2 - u), Fq12 = Fq4[w]/(w^3 - v).
// Elements are written c0 + c1 * (generator) (+ c2 * w^2 in Fq12).
#ifndef QUILLON_PAIRING_EXT_H
#define QUILLON_PAIRING_EXT_H

#include "fq.h"

namespace quillon::pairing {

struct fq2 {
    fq c0, c1;
};
struct fq4 {
    fq2 c0, c1;
};
struct fq12 {
    fq4 c0, c1, c2;
};

// ---- Fq2 ----

inline void add(fq2 &r, const fq2 &a, const fq2 &b)
{
    fq_add(r.c0, a.c0, b.c0);
    fq_add(r.c1, a.c1, b.c1);
}
inline void sub(fq2 &r, const fq2 &a, const fq2 &b)
{
    fq_sub(r.c0, a.c0, b.c0);
    fq_sub(r.c1, a.c1, b.c1);
}
inline void neg(fq2 &r, const fq2 &a)
{
    fq_neg(r.c0, a.c0);
    fq_neg(r.c1, a.c1);
}
inline void dbl(fq2 &r, const fq2 &a) { add(r, a, a); }
inline void conj(fq2 &r, const fq2 &a)
{
    r.c0 = a.c0;
    fq_neg(r.c1, a.c1);
}

// (a0 + a1 u)(b0 + b1 u) = a0 b0 - 2 a1 b1 + ((a0 + a1)(b0 + b1) - a0 b0 - a1 b1) u
inline void mul(fq2 &r, const fq2 &a, const fq2 &b)
{
    fq t0, t1, sa, sb, m;
    fq_mul(t0, a.c0, b.c0);
    fq_mul(t1, a.c1, b.c1);
    fq_add(sa, a.c0, a.c1);
    fq_add(sb, b.c0, b.c1);
    fq_mul(m, sa, sb);
    fq_sub(m, m, t0);
    fq_sub(r.c1, m, t1);
    fq_dbl(t1, t1);
    fq_sub(r.c0, t0, t1);
}

// (a0 + a1 u)^2 = (a0 - a1)(a0 + 2 a1) - a0 a1 + 2 a0 a1 u
inline void sqr(fq2 &r, const fq2 &a)
{
    fq p, d, s;
    fq_mul(p, a.c0, a.c1);
    fq_sub(d, a.c0, a.c1);
    fq_add(s, a.c0, a.c1);
    fq_add(s, s, a.c1);
    fq_mul(d, d, s);
    fq_sub(r.c0, d, p);
    fq_dbl(r.c1, p);
}

inline void mul_fq(fq2 &r, const fq2 &a, const fq &b)
{
    fq_mul(r.c0, a.c0, b);
    fq_mul(r.c1, a.c1, b);
}

// a * u = -2 a1 + a0 u
inline void mul_u(fq2 &r, const fq2 &a)
{
    fq t;
    fq_dbl(t, a.c1);
    fq_neg(t, t);
    r.c1 = a.c0;
    r.c0 = t;
}

inline bool is_zero(const fq2 &a) { return fq_is_zero(a.c0) && fq_is_zero(a.c1); }
inline bool equal(const fq2 &a, const fq2 &b) { return fq_equal(a.c0, b.c0) && fq_equal(a.c1, b.c1); }
inline void select(fq2 &r, const fq2 &a, uint64_t mask)
{
    fq_select(r.c0, a.c0, mask);
    fq_select(r.c1, a.c1, mask);
}
void inv(fq2 &r, const fq2 &a);
inline void inv(fq &r, const fq &a) { fq_inv(r, a); }

// ---- Fq4 ----

inline void add(fq4 &r, const fq4 &a, const fq4 &b)
{
    add(r.c0, a.c0, b.c0);
    add(r.c1, a.c1, b.c1);
}
inline void sub(fq4 &r, const fq4 &a, const fq4 &b)
{
    sub(r.c0, a.c0, b.c0);
    sub(r.c1, a.c1, b.c1);
}
inline void neg(fq4 &r, const fq4 &a)
{
    neg(r.c0, a.c0);
    neg(r.c1, a.c1);
}
inline void dbl(fq4 &r, const fq4 &a) { add(r, a, a); }
inline void conj(fq4 &r, const fq4 &a)
{
    r.c0 = a.c0;
    neg(r.c1, a.c1);
}

// (a0 + a1 v)(b0 + b1 v) = a0 b0 + a1 b1 u + (...) v
inline void mul(fq4 &r, const fq4 &a, const fq4 &b)
{
    fq2 t0, t1, sa, sb, m;
    mul(t0, a.c0, b.c0);
    mul(t1, a.c1, b.c1);
    add(sa, a.c0, a.c1);
    add(sb, b.c0, b.c1);
    mul(m, sa, sb);
    sub(m, m, t0);
    sub(r.c1, m, t1);
    mul_u(t1, t1);
    add(r.c0, t0, t1);
}

inline void sqr(fq4 &r, const fq4 &a)
{
    fq2 t0, t1, m;
    sqr(t0, a.c0);
    sqr(t1, a.c1);
    add(m, a.c0, a.c1);
    sqr(m, m);
    sub(m, m, t0);
    sub(r.c1, m, t1);
    mul_u(t1, t1);
    add(r.c0, t0, t1);
}

inline void mul_fq2(fq4 &r, const fq4 &a, const fq2 &b)
{
    mul(r.c0, a.c0, b);
    mul(r.c1, a.c1, b);
}

// a * v = a1 u + a0 v
inline void mul_v(fq4 &r, const fq4 &a)
{
    fq2 t;
    mul_u(t, a.c1);
    r.c1 = a.c0;
    r.c0 = t;
}

inline bool is_zero(const fq4 &a) { return is_zero(a.c0) && is_zero(a.c1); }
inline bool equal(const fq4 &a, const fq4 &b) { return equal(a.c0, b.c0) && equal(a.c1, b.c1); }
inline void select(fq4 &r, const fq4 &a, uint64_t mask)
{
    select(r.c0, a.c0, mask);
    select(r.c1, a.c1, mask);
}
void inv(fq4 &r, const fq4 &a);

// ---- Fq12 ----

inline void add(fq12 &r, const fq12 &a, const fq12 &b)
{
    add(r.c0, a.c0, b.c0);
    add(r.c1, a.c1, b.c1);
    add(r.c2, a.c2, b.c2);
}
inline bool equal(const fq12 &a, const fq12 &b)
{
    return equal(a.c0, b.c0) && equal(a.c1, b.c1) && equal(a.c2, b.c2);
}
inline void select(fq12 &r, const fq12 &a, uint64_t mask)
{
    select(r.c0, a.c0, mask);
    select(r.c1, a.c1, mask);
    select(r.c2, a.c2, mask);
}

fq12 fq12_one();
bool is_one(const fq12 &a);
void mul(fq12 &r, const fq12 &a, const fq12 &b);
void sqr(fq12 &r, const fq12 &a);
void inv(fq12 &r, const fq12 &a);
// a^(q^6): w -> -w. The inverse of an element of GT.
void conj(fq12 &r, const fq12 &a);
// a^(q^k) for k = 1, 2, 3.
void frobenius(fq12 &r, const fq12 &a, int k);
// w^(i (q^k - 1)), an element of Fq2, for k = 1, 2, 3 and i = 0 .. 5.
const fq2 &frobenius_gamma(int k, int i);
// Squaring for elements of order dividing q^4 - q^2 + 1 (Granger and Scott).
void cyclotomic_sqr(fq12 &r, const fq12 &a);

// The twelve Fq coefficients, highest first as GT elements are written:
// c2.c1.c1, c2.c1.c0, c2.c0.c1, c2.c0.c0, c1..., c0...
void to_bytes(unsigned char out[384], const fq12 &a);
bool from_bytes(fq12 &r, const unsigned char in[384]);

// Fq2 as a1 || a0 (u-coefficient first).
void to_bytes(unsigned char out[64], const fq2 &a);
bool from_bytes(fq2 &r, const unsigned char in[64]);

// Bracketed text, highest coefficient first: "[a1,a0]" for Fq2,
// "[[..],[..]]" for Fq4, and so on; a plain hexadecimal number for Fq.
bool from_text(fq &r, const char *&p);
bool from_text(fq2 &r, const char *&p);
bool from_text(fq4 &r, const char *&p);
bool from_text(fq12 &r, const char *&p);

} // namespace quillon::pairing

#endif
