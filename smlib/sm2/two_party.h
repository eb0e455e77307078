// Steps shared by the two-party protocols: their {length, payload}
// messages, shares modulo n, and the point operations on secret shares.
#ifndef QUILLON_SM2_TWO_PARTY_H
#define QUILLON_SM2_TWO_PARTY_H

#include <cstdint>

#include "curve.h"

namespace quillon::sm2::tp {

// A message is a native-order 32-bit length followed by that many bytes.
constexpr uint32_t message_header = 4;

void put_length(unsigned char *msg, uint32_t len);
// True when msg announces exactly len payload bytes.
bool has_length(const unsigned char *msg, uint32_t len);

// {65, point}.
void put_point_message(unsigned char msg[69], const affine_point &p);
// The point of a {65, point} message; false when the length is wrong or the
// point is unreadable, off the curve or at infinity.
bool read_point_message(affine_point &p, const unsigned char *msg);
bool read_finite_point(affine_point &p, const unsigned char *in);

// A value read from 32 bytes: false unless it lies in [0, n - 1], or for
// a share in [1, n - 1]. Only the decision is made public.
bool read_below_n(scalar &r, const unsigned char in[32]);
bool read_share(scalar &r, const unsigned char in[32]);

// 32 bytes from the caller (then zeroed) or from the random source.
void take_random(unsigned char out[32], unsigned char *given);

// 32 random bytes halved until below n, drawn again while zero. The
// halving is a masked select: one shift always brings a value below n.
// False when the random source gave zero every time of a bounded number.
bool random_below_n(scalar &r);
// A bound for redrawing values that cannot serve as shares.
constexpr int max_draws = 64;

// a^-1 mod n; false when a is zero (mod n).
bool invert(scalar &r, const scalar &a);

// k * G, k * P and k * P - Q for a secret k in [1, n - 1] and finite public
// points; false when the result is the point at infinity.
bool base_mul_affine(affine_point &r, const scalar &k);
bool mul_affine(affine_point &r, const scalar &k, const affine_point &p);
bool mul_minus(affine_point &r, const scalar &k, const affine_point &p, const affine_point &q);
// k * G + Q and k * P + Q (the signing servers' nonce points).
bool base_mul_plus(affine_point &r, const scalar &k, const affine_point &q);
bool mul_plus(affine_point &r, const scalar &k, const affine_point &p, const affine_point &q);

// x + y of two finite public points; false at infinity.
bool add_public(affine_point &r, const affine_point &a, const affine_point &b);
void negate(affine_point &r, const affine_point &p);

// (e + x) mod n, the r of a signature.
void signature_r(scalar &r, const unsigned char e[32], const affine_point &kg);

// The signature r || (u - r) mod n from u = s + r as the parties combined
// it; QV_ERR_SM2_TP_ZERO_S when u or s is zero. Only that verdict and s are
// made public.
int finish_signature(unsigned char sig_out[64], const scalar &r, const scalar &u);

} // namespace quillon::sm2::tp

#endif
