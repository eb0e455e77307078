// The R-ate pairing of the SM9 curve, e: G1 x G2 -> GT, and the constants
// of its groups.
#ifndef QUILLON_PAIRING_PAIRING_H
#define QUILLON_PAIRING_PAIRING_H

#include "curve.h"

namespace quillon::pairing {

// The generators of GM/T 0044, the group order N and N - 1.
const g1_affine &generator_p1();
const g2_affine &generator_p2();
extern const scalar256 group_order;
extern const scalar256 group_order_minus_one;

// Frobenius on the twist: the point of E' that stands for the q-th power
// of the untwisted point.
void twist_frobenius(g2_affine &r, const g2_affine &q);

// True for a point of the order-N subgroup (every finite point of E(Fq) is;
// on the twist, [N]Q must vanish).
bool in_g2(const g2_affine &q);

// True for an element of GT: of order N, the identity excluded. Every
// element costs the same steps (the exponent N is public).
bool in_gt(const fq12 &x);

// e(P, Q) for finite points; P in G1, Q in G2.
void pair(fq12 &r, const g1_affine &p, const g2_affine &q);

// The final exponentiation f^((q^12 - 1) / N), on its own for tests.
void final_exponentiation(fq12 &r, const fq12 &f);

} // namespace quillon::pairing

#endif
