/*
 * Gives the two-party protocols their shared primitives: framing messages with a 4-byte length,
 * reading scalars with range checks, drawing nonces, and point operations on secret multiples.
 * Each reader returns a bool and reveals only that verdict, so a caller learns nothing else about
 * secret bytes. The point helpers first compute a Jacobian result, convert it to affine through
 * finish, and wipe the intermediate. signature_r and finish_signature combine the protocol's
 * shares into the final r and s.
 */
#include "two_party.h"

#include <cstring>

#include "../ct.h"
#include "../internal.h"
#include "params.h"
#include "point_codec.h"
#include "scalar.h"
#include "secret_mul.h"

namespace quillon::sm2::tp {

void put_length(unsigned char *msg, uint32_t len)
{
    std::memcpy(msg, &len, sizeof len);
}

bool has_length(const unsigned char *msg, uint32_t len)
{
    // The length is read with memcpy in native byte order, so the check passes only for an exact
    // match; a point message must state 65.
    uint32_t stated;
    std::memcpy(&stated, msg, sizeof stated);
    return stated == len;
}

void put_point_message(unsigned char msg[69], const affine_point &p)
{
    put_length(msg, QV_SM2_POINT_BYTES);
    write_point(msg + message_header, p);
    // A message is public once it leaves.
    ct::declassify(msg, message_header + QV_SM2_POINT_BYTES);
}

bool read_finite_point(affine_point &p, const unsigned char *in)
{
    return read_point(p, in) == point_read::valid;
}

bool read_point_message(affine_point &p, const unsigned char *msg)
{
    return has_length(msg, QV_SM2_POINT_BYTES) && read_finite_point(p, msg + message_header);
}

namespace {

uint64_t below_n_mask(const scalar &v)
{
    scalar unused;
    // The subtraction borrows only when v is below n, so the mask is all ones exactly for values
    // in [0, n - 1]; the difference itself is discarded.
    const uint64_t below = ct::mask_from_bit(sub4(unused.v, v.v, group_order.v));
    wipe(&unused, sizeof unused);
    return below;
}

} // namespace

bool read_below_n(scalar &r, const unsigned char in[32])
{
    scalar_from_bytes(r, in);
    return ct::declassify_mask(below_n_mask(r));
}

bool read_share(scalar &r, const unsigned char in[32])
{
    scalar_from_bytes(r, in);
    // A share must be both below n and non-zero, so both 0 and n are refused.
    return ct::declassify_mask(below_n_mask(r) & ~ct::words_zero_mask(r.v, limbs));
}

void take_random(unsigned char out[32], unsigned char *given)
{
    if (given == nullptr) {
        random_bytes(out, 32);
        return;
    }
    std::memcpy(out, given, 32);
    // A buffer the caller supplies is consumed: it is zeroed so the same randomness cannot be used
    // for a second nonce.
    wipe(given, 32);
}

bool random_below_n(scalar &r)
{
    unsigned char bytes[32];
    for (int draw = 0; draw < max_draws; ++draw) {
        random_bytes(bytes, sizeof bytes);
        scalar v, halved;
        scalar_from_bytes(v, bytes);
        const uint64_t below_n = below_n_mask(v);
        for (int i = 0; i < limbs; ++i)
            halved.v[i] = (v.v[i] >> 1) | (i + 1 < limbs ? v.v[i + 1] << 63 : 0);
        r = halved;
        // Keeps v when it is already below n and the halved value otherwise, so no branch depends
        // on the secret.
        ct::select_words(r.v, v.v, below_n, limbs);
        wipe(&v, sizeof v);
        wipe(&halved, sizeof halved);
        if (!ct::declassify_mask(ct::words_zero_mask(r.v, limbs))) {
            wipe(bytes, sizeof bytes);
            return true;
        }
    }
    return false;
}

bool invert(scalar &r, const scalar &a)
{
    ct::mod256_inv_prime(r.v, a.v, order_modulus());
    // A zero result is taken to mean that a had no inverse modulo n.
    return !ct::declassify_mask(ct::mod256_zero_mask(r.v));
}

namespace {

bool finish(affine_point &r, jacobian_point &j)
{
    const bool finite = to_affine_secret(r, j);
    wipe(&j, sizeof j);
    return finite;
}

// j + q for a secret multiple j (the masked addition also covers j = q and
// j = -q); false when j or the sum is the point at infinity.
bool add_and_finish(affine_point &r, jacobian_point &j, const affine_point &q)
{
    // A secret multiple at infinity is refused before the addition, and only that fact is
    // declassified.
    if (ct::declassify_mask(fe_zero_mask(j.z))) {
        wipe(&j, sizeof j);
        return false;
    }
    point_add_affine_masked(j, j, q);
    return finish(r, j);
}

} // namespace

bool base_mul_affine(affine_point &r, const scalar &k)
{
    jacobian_point j;
    base_mul_secret(j, k);
    return finish(r, j);
}

bool mul_affine(affine_point &r, const scalar &k, const affine_point &p)
{
    jacobian_point j;
    scalar_mul_secret(j, k, p);
    return finish(r, j);
}

bool mul_minus(affine_point &r, const scalar &k, const affine_point &p, const affine_point &q)
{
    affine_point minus_q;
    negate(minus_q, q);
    return mul_plus(r, k, p, minus_q);
}

bool base_mul_plus(affine_point &r, const scalar &k, const affine_point &q)
{
    jacobian_point j;
    base_mul_secret(j, k);
    return add_and_finish(r, j, q);
}

bool mul_plus(affine_point &r, const scalar &k, const affine_point &p, const affine_point &q)
{
    jacobian_point j;
    scalar_mul_secret(j, k, p);
    return add_and_finish(r, j, q);
}

bool add_public(affine_point &r, const affine_point &a, const affine_point &b)
{
    jacobian_point j;
    to_jacobian(j, a);
    // Both inputs are public, so the addition without masking is used here.
    point_add_affine(j, j, b);
    return to_affine(r, j);
}

void negate(affine_point &r, const affine_point &p)
{
    r.x = p.x;
    fe_neg(r.y, p.y);
}

void signature_r(scalar &r, const unsigned char e_bytes[32], const affine_point &kg)
{
    scalar e, x;
    scalar_from_bytes(e, e_bytes);
    // Both e and x are reduced below n before they are added, so mod256_add receives operands that
    // are in range.
    scalar_reduce(e, e);
    unsigned char xb[32];
    fe_to_bytes(xb, kg.x);
    scalar_from_bytes(x, xb);
    scalar_reduce(x, x);
    ct::mod256_add(r.v, e.v, x.v, order_modulus());
}

int finish_signature(unsigned char sig_out[64], const scalar &r, const scalar &u)
{
    scalar s;
    ct::mod256_sub(s.v, u.v, r.v, order_modulus());
    // u = 0 is refused as well as s = 0, so both degenerate cases give QV_ERR_SM2_TP_ZERO_S.
    if (ct::declassify_mask(ct::mod256_zero_mask(u.v) | ct::mod256_zero_mask(s.v)))
        return QV_ERR_SM2_TP_ZERO_S;
    ct::declassify(&s, sizeof s);
    scalar_to_bytes(sig_out, r);
    scalar_to_bytes(sig_out + 32, s);
    return QV_OK;
}

} // namespace quillon::sm2::tp
