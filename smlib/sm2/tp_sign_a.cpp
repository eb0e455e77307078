// Additive-inverse two-party keys and signature: c_client + c_server =
// (1 + d)^-1. With W = pk + G = (1 + d) G, the client sends Q1 = k1 W, the
// server answers r and s2 = r c_server + k2, and the client finishes
// s = s2 + r c_client + k1 - r: the SM2 signature with nonce
// k = (k1 + k2)(1 + d).
#include <cstring>

#include "../ct.h"
#include "../internal.h"
#include "point_codec.h"
#include "scalar.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm2;

namespace {

constexpr scalar scalar_one = {{1, 0, 0, 0}};

// (1 + d)^-1 for d by the scalar rule; false for d = n - 1.
bool inverse_one_plus(scalar &w, const unsigned char d_bytes[32])
{
    scalar d;
    derive_scalar(d, d_bytes);
    ct::mod256_add(d.v, d.v, scalar_one.v, order_modulus());
    const bool ok = tp::invert(w, d);
    wipe(&d, sizeof d);
    return ok;
}

// W = pk + G; false when pk is unreadable or W is at infinity (pk = -G).
bool read_w(affine_point &w, const unsigned char *pk)
{
    affine_point p;
    return tp::read_finite_point(p, pk) && tp::add_public(w, p, generator);
}

// The client's half of a split: 64 random bytes whose halves, once their
// first bytes are decreased by one, are c_client and x_client. Drawn again
// while a half is not a usable share or leaves the server a zero one.
bool draw_client_record(unsigned char record[64], scalar &c_server, scalar &x_server, const scalar &w)
{
    const ct::mod256 &n = order_modulus();
    for (int draw = 0; draw < tp::max_draws; ++draw) {
        random_bytes(record, 64);
        record[0] = static_cast<unsigned char>(record[0] - 1);
        record[32] = static_cast<unsigned char>(record[32] - 1);
        scalar c, x;
        const bool shares = tp::read_share(c, record) && tp::read_share(x, record + 32);
        ct::mod256_sub(c_server.v, w.v, c.v, n);
        ct::mod256_mul(x_server.v, w.v, x.v, n);
        tp::invert(x_server, x_server);
        wipe(&c, sizeof c);
        wipe(&x, sizeof x);
        if (shares && !ct::declassify_mask(ct::mod256_zero_mask(c_server.v)))
            return true;
    }
    wipe(record, 64);
    return false;
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm2_tp_key_split_a(unsigned char server_record_out[64], unsigned char client_record_out[64],
                                      const unsigned char d_bytes[32])
{
    const stack_scrub_on_exit scrub;
    scalar w, c_server, x_server;
    wipe_on_exit<scalar> wipe_w(w), wipe_c(c_server), wipe_x(x_server);
    if (!inverse_one_plus(w, d_bytes) || !draw_client_record(client_record_out, c_server, x_server, w))
        return QV_ERR_INVALID_POINT;
    scalar_to_bytes(server_record_out, c_server);
    scalar_to_bytes(server_record_out + 32, x_server);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tps_rnd_split_a(unsigned char k1_out[32], unsigned char k2_out[32],
                                       const unsigned char d_bytes[32], const unsigned char k_bytes[32])
{
    const stack_scrub_on_exit scrub;
    scalar w, k, k1;
    wipe_on_exit<scalar> wipe_w(w), wipe_k(k), wipe_k1(k1);
    if (!inverse_one_plus(w, d_bytes) || !tp::random_below_n(k1))
        return QV_ERR_INVALID_POINT;
    derive_scalar(k, k_bytes);
    ct::mod256_mul(k.v, k.v, w.v, order_modulus());
    ct::mod256_sub(k.v, k.v, k1.v, order_modulus());
    scalar_to_bytes(k1_out, k1);
    scalar_to_bytes(k2_out, k);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tps_client_hello_a(unsigned char hello_out[101], unsigned char k1_out[32],
                                          const unsigned char e[32], const unsigned char pk[65], unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    affine_point w, q1;
    if (!read_w(w, pk))
        return QV_ERR_INVALID_POINT;
    scalar k1;
    wipe_on_exit<scalar> wipe_k1(k1);
    take_fresh_scalar(k1, rnd);
    tp::mul_affine(q1, k1, w);
    tp::put_length(hello_out, 97);
    std::memmove(hello_out + tp::message_header, e, 32);
    write_point(hello_out + tp::message_header + 32, q1);
    ct::declassify(hello_out, QV_SM2_TPS_HELLO_BYTES);
    scalar_to_bytes(k1_out, k1);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tps_server_response_a(unsigned char resp_out[68], const unsigned char hello[101],
                                             const unsigned char server_c[32], const unsigned char pk[65],
                                             unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    unsigned char b[32];
    wipe_on_exit<unsigned char[32]> wipe_b(b);
    tp::take_random(b, rnd);

    const unsigned char *e = hello + tp::message_header;
    affine_point w, q1;
    if (!read_w(w, pk) || !tp::has_length(hello, 97) || !tp::read_finite_point(q1, e + 32))
        return QV_ERR_INVALID_POINT;
    scalar c, k2, r, s2;
    wipe_on_exit<scalar> wipe_c(c), wipe_k2(k2), wipe_s2(s2);
    if (!tp::read_share(c, server_c))
        return QV_ERR_INVALID_POINT;
    for (;;) {
        derive_scalar(k2, b);
        affine_point kw;
        const bool finite = tp::mul_plus(kw, k2, w, q1);
        if (finite)
            tp::signature_r(r, e, kw);
        if (finite && !ct::declassify_mask(ct::mod256_zero_mask(r.v)))
            break;
        qv_do_sm3(b, b, 32);
    }
    ct::mod256_mul(s2.v, r.v, c.v, order_modulus());
    ct::mod256_add(s2.v, s2.v, k2.v, order_modulus());
    ct::declassify(&r, sizeof r);
    ct::declassify(&s2, sizeof s2);
    tp::put_length(resp_out, 64);
    scalar_to_bytes(resp_out + tp::message_header, r);
    scalar_to_bytes(resp_out + tp::message_header + 32, s2);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tps_client_final_a(unsigned char sig_out[64], unsigned char k1_bytes[32],
                                          const unsigned char resp[68], const unsigned char client_c[32])
{
    const stack_scrub_on_exit scrub;
    scalar k1, c, r, s2, u;
    wipe_on_exit<scalar> wipe_k1(k1), wipe_c(c), wipe_u(u);
    // The nonce is used once: zeroed here, and a zero one refused.
    const bool fresh = tp::read_share(k1, k1_bytes);
    wipe(k1_bytes, 32);
    const unsigned char *p = resp + tp::message_header;
    if (!fresh || !tp::has_length(resp, 64) || !tp::read_share(r, p) || !tp::read_below_n(s2, p + 32) ||
        !tp::read_share(c, client_c))
        return QV_ERR_INVALID_POINT;

    const ct::mod256 &n = order_modulus();
    ct::mod256_mul(u.v, r.v, c.v, n);
    ct::mod256_add(u.v, u.v, s2.v, n);
    ct::mod256_add(u.v, u.v, k1.v, n);
    return tp::finish_signature(sig_out, r, u);
}

} // extern "C"
