// Multiplicative two-party keys: d1 d2 = 1 + d (mod n). Generated jointly
// (each party draws its share and sends d_i G) or split from an existing d.
#include "../ct.h"
#include "../internal.h"
#include "cipher.h"
#include "point_codec.h"
#include "scalar.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm2;

namespace {

// share || share^-1; share must be in [1, n - 1].
void write_record(unsigned char record[64], const scalar &share)
{
    // The inverse is computed here from the share alone. It is wiped once both halves are written,
    // so only the record keeps it.
    scalar inv;
    tp::invert(inv, share);
    scalar_to_bytes(record, share);
    scalar_to_bytes(record + 32, inv);
    wipe(&inv, sizeof inv);
}

} // namespace

extern "C" {

// The client draws d1 from rnd and publishes P1 = d1 G. Its record holds d1 and d1^-1.
QV_API uint32_t qv_sm2_tp_client_keygen_m(unsigned char P1_msg_out[69], unsigned char client_record_out[64],
                                          unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    scalar d1;
    wipe_on_exit<scalar> wipe_d1(d1);
    take_fresh_scalar(d1, rnd);
    affine_point p1;
    tp::base_mul_affine(p1, d1);
    tp::put_point_message(P1_msg_out, p1);
    write_record(client_record_out, d1);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tp_server_keygen_m(unsigned char P2_msg_out[69], unsigned char pk_out[65],
                                          unsigned char server_record_out[64], const unsigned char P1_msg[69],
                                          unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    scalar d2;
    wipe_on_exit<scalar> wipe_d2(d2);
    take_fresh_scalar(d2, rnd);
    affine_point p1, p2, pk;
    // The server needs a finite P1 from the client before combining it with d2.
    if (!tp::read_point_message(p1, P1_msg))
        return QV_ERR_INVALID_POINT;
    // pk = d2 P1 - G at infinity would be the key d = 0.
    if (!tp::mul_minus(pk, d2, p1, generator))
        return QV_ERR_INVALID_POINT;
    // P2 = d2 G goes back to the client so it can check pk by computing d1 P2 - G itself.
    tp::base_mul_affine(p2, d2);
    tp::put_point_message(P2_msg_out, p2);
    write_point(pk_out, pk);
    // pk is public, so its bytes are declassified before return.
    ct::declassify(pk_out, QV_SM2_POINT_BYTES);
    write_record(server_record_out, d2);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tp_client_pubkey_verify_m(const unsigned char pk[65], const unsigned char P2_msg[69],
                                                 const unsigned char d1_bytes[32])
{
    const stack_scrub_on_exit scrub;
    affine_point claimed, p2, own;
    // The claimed key must be a finite point, and P2 must parse, before the client's share is
    // read.
    if (!tp::read_finite_point(claimed, pk) || !tp::read_point_message(p2, P2_msg))
        return QV_ERR_INVALID_POINT;
    scalar d1;
    wipe_on_exit<scalar> wipe_d1(d1);
    if (!tp::read_share(d1, d1_bytes))
        return QV_ERR_INVALID_POINT;
    // The check computes d1 P2 - G = (d1 d2 - 1) G. A point at infinity here is reported as a
    // public-key mismatch, not a format error.
    if (!tp::mul_minus(own, d1, p2, generator))
        return QV_ERR_SM2_TP_PUBLIC_KEY;
    unsigned char expected[65], given[65];
    write_point(expected, own);
    write_point(given, claimed);
    // The two encodings are compared in constant time, so a mismatch does not reveal where the
    // bytes first differ.
    return equal_in_constant_time(expected, given, sizeof given) ? QV_OK : QV_ERR_SM2_TP_PUBLIC_KEY;
}

QV_API uint32_t qv_sm2_tp_key_split_m(unsigned char client_record_out[64], unsigned char server_record_out[64],
                                      const unsigned char d_bytes[32])
{
    const stack_scrub_on_exit scrub;
    scalar d, d1, d2;
    wipe_on_exit<scalar> wipe_d(d), wipe_d1(d1), wipe_d2(d2);
    derive_scalar(d, d_bytes);
    const scalar one = {{1, 0, 0, 0}};
    // The shares are split from 1 + d. For example, with d = 5 the target is 6, and the shares
    // come out as d1 = r and d2 = 6 r^-1, whose product is 6.
    ct::mod256_add(d.v, d.v, one.v, order_modulus());
    // d = n - 1: 1 + d = 0 has no multiplicative shares.
    if (ct::declassify_mask(ct::mod256_zero_mask(d.v)))
        return QV_ERR_INVALID_POINT;
    // d1 is drawn at random. If drawing fails, nothing is written to either record.
    if (!tp::random_below_n(d1))
        return QV_ERR_INVALID_POINT;
    tp::invert(d2, d1);
    // d2 = d1^-1 (1 + d) mod n, so the two records multiply back to 1 + d.
    ct::mod256_mul(d2.v, d2.v, d.v, order_modulus());
    write_record(client_record_out, d1);
    write_record(server_record_out, d2);
    return QV_OK;
}

// Splits k so that k = k1 k2 + k3 mod n. For example, with k = 10, k1 = 2 and k2 = 3, the code
// gives k3 = 10 - 6 = 4.
QV_API uint32_t qv_sm2_tp_sign_rnd_split_m(unsigned char k1_out[32], unsigned char k2_out[32],
                                           unsigned char k3_out[32], const unsigned char k_bytes[32])
{
    const stack_scrub_on_exit scrub;
    scalar k, k1, k2, k3;
    wipe_on_exit<scalar> wipe_k(k), wipe_k1(k1), wipe_k2(k2), wipe_k3(k3);
    derive_scalar(k, k_bytes);
    // k1 and k2 are fresh random values. Only k3 depends on k.
    if (!tp::random_below_n(k1) || !tp::random_below_n(k2))
        return QV_ERR_INVALID_POINT;
    ct::mod256_mul(k3.v, k1.v, k2.v, order_modulus());
    ct::mod256_sub(k3.v, k.v, k3.v, order_modulus());
    scalar_to_bytes(k1_out, k1);
    scalar_to_bytes(k2_out, k2);
    scalar_to_bytes(k3_out, k3);
    return QV_OK;
}

} // extern "C"
