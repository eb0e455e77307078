// Points of the SM2 curve y^2 = x^3 - 3x + b: affine points, Jacobian points
// (X/Z^2, Y/Z^3; Z = 0 is the point at infinity) and scalar multiplication.
#ifndef QUILLON_SM2_CURVE_H
#define QUILLON_SM2_CURVE_H

#include <cstddef>

#include "field.h"

namespace quillon::sm2 {

struct affine_point {
    fe x, y;
};

struct jacobian_point {
    fe x, y, z;
};

// Scalars are four limbs, least significant first.
struct scalar {
    mp_limb_t v[limbs];
};

extern const fe curve_b;
extern const affine_point generator;
extern const scalar group_order;

inline bool is_infinity(const jacobian_point &p) { return fe_is_zero(p.z); }
void set_infinity(jacobian_point &p);
void to_jacobian(jacobian_point &r, const affine_point &a);

bool is_on_curve(const affine_point &a);

void point_double(jacobian_point &r, const jacobian_point &p);
void point_add_affine(jacobian_point &r, const jacobian_point &p, const affine_point &q);
// Without branches on the coordinates, for secret multiples. Both need a
// finite p. The distinct form needs q != +-p; the masked one also handles
// q = p (a doubling chosen by mask) and q = -p (Z3 = 0).
void point_add_affine_distinct(jacobian_point &r, const jacobian_point &p, const affine_point &q);
void point_add_affine_masked(jacobian_point &r, const jacobian_point &p, const affine_point &q);
void point_add(jacobian_point &r, const jacobian_point &p, const jacobian_point &q);

// False for the point at infinity.
bool to_affine(affine_point &r, const jacobian_point &p);
// As to_affine, inverting Z in constant time: Z of a secret multiple tells
// about the scalar.
bool to_affine_secret(affine_point &r, const jacobian_point &p);
// Whether p is finite and its affine x, taken modulo n, equals v (v < n):
// compared as X = c Z^2 for each c < p with c = v (mod n), no inversion.
// Variable time: for public points.
bool x_equals_mod_order(const jacobian_point &p, const scalar &v);
// Both points through one constant-time inversion of Z_p Z_q; false when
// either is infinity (then a and b are left unset).
bool to_affine_pair_secret(affine_point &a, affine_point &b, const jacobian_point &p, const jacobian_point &q);
// Converts n finite points with a single inversion.
void to_affine_batch(affine_point *out, const jacobian_point *in, size_t n);

// The odd multiples P, 3P, ..., (2 count - 1) P of a finite point, for the
// window tables of both multiplications; count at most max_odd_multiples.
// A point in Jacobian coordinates needs no inversion of its own.
constexpr int max_odd_multiples = 16;
void odd_multiples(affine_point *table, int count, const jacobian_point &p);
void odd_multiples(affine_point *table, int count, const affine_point &p);

// k * p for any point p (width-5 signed window). Variable time: for public
// scalars; secret ones go through secret_mul.h.
void scalar_mul(jacobian_point &r, const scalar &k, const affine_point &p);

// u Q + v P in one chain of doublings: Q given by its odd multiples Q, 3Q,
// ..., (2^(u_width - 1) - 1) Q (u_width at most 16), P by itself (width 5).
// Variable time: for public scalars.
void double_scalar_mul(jacobian_point &r, const scalar &u, const affine_point *q_odd, int u_width, const scalar &v,
                       const affine_point &p);

} // namespace quillon::sm2

#endif
