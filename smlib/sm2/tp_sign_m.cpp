// Multiplicative two-party signature: the client's nonce k1 lives in the
// caller's context from hello to final; the server answers with
// s2 = (k3 + r) d2^-1 and s3 = k2 d2^-1, and the client finishes
// s = d1^-1 (k1 s3 + s2) - r, the SM2 signature under d = d1 d2 - 1 with
// nonce k = k1 k2 + k3.
#include <cstring>

#include "../ct.h"
#include "../internal.h"
#include "point_codec.h"
#include "scalar.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm2;

namespace {

constexpr uint64_t context_ready = 0x7470735f6d726479; // "tps_mrdy"

struct signing_context {
    uint64_t ready;
    uint64_t holds_nonce; // 1 from hello to final
    scalar k1;
};
static_assert(sizeof(signing_context) <= sizeof(qv_sm2_tps_ctx_m), "the public context holds the nonce");

signing_context *context_of(qv_sm2_tps_ctx_m *ctx)
{
    return reinterpret_cast<signing_context *>(ctx->opaque);
}

// Moves the nonce out of the context, which then holds none: a second final
// on the same hello would give the server two equations in d1.
bool take_nonce(scalar &k1, qv_sm2_tps_ctx_m *ctx)
{
    signing_context *c = context_of(ctx);
    if (c->ready != context_ready || c->holds_nonce != 1)
        return false;
    k1 = c->k1;
    wipe(&c->k1, sizeof c->k1);
    c->holds_nonce = 0;
    return true;
}

// The server's k2, k3 and r; each random buffer is replaced by its hash
// while r comes out zero.
void server_nonces(scalar &k2, scalar &k3, scalar &r, const unsigned char e[32], const affine_point &q1,
                   unsigned char b2[32], unsigned char b3[32])
{
    for (;;) {
        derive_scalar(k3, b3);
        derive_scalar(k2, b2);
        affine_point q, kg;
        const bool finite = tp::mul_affine(q, k2, q1) && tp::base_mul_plus(kg, k3, q);
        if (finite)
            tp::signature_r(r, e, kg);
        wipe(&q, sizeof q);
        if (finite && !ct::declassify_mask(ct::mod256_zero_mask(r.v)))
            break;
        qv_do_sm3(b2, b2, 32);
        qv_do_sm3(b3, b3, 32);
    }
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm2_tps_client_init_m(qv_sm2_tps_ctx_m *ctx)
{
    wipe(ctx, sizeof *ctx);
    context_of(ctx)->ready = context_ready;
    return QV_OK;
}

QV_API uint32_t qv_sm2_tps_client_hello_m(unsigned char hello_out[101], qv_sm2_tps_ctx_m *ctx,
                                          const unsigned char e[32], unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    signing_context *c = context_of(ctx);
    if (c->ready != context_ready)
        return QV_ERR_INVALID_POINT;
    take_fresh_scalar(c->k1, rnd);
    c->holds_nonce = 1;
    affine_point q1;
    tp::base_mul_affine(q1, c->k1);
    tp::put_length(hello_out, 97);
    std::memmove(hello_out + tp::message_header, e, 32);
    write_point(hello_out + tp::message_header + 32, q1);
    ct::declassify(hello_out, QV_SM2_TPS_HELLO_BYTES);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tps_server_response_m(unsigned char resp_out[100], const unsigned char hello[101],
                                             const unsigned char server_record[64], unsigned char *rnd_k2,
                                             unsigned char *rnd_k3)
{
    const stack_scrub_on_exit scrub;
    unsigned char b2[32], b3[32];
    wipe_on_exit<unsigned char[32]> wipe_b2(b2), wipe_b3(b3);
    tp::take_random(b2, rnd_k2);
    tp::take_random(b3, rnd_k3);

    const unsigned char *e = hello + tp::message_header;
    affine_point q1;
    if (!tp::has_length(hello, 97) || !tp::read_finite_point(q1, e + 32))
        return QV_ERR_INVALID_POINT;
    scalar d2_inv, k2, k3, r, s2, s3;
    wipe_on_exit<scalar> wipe_d(d2_inv), wipe_k2(k2), wipe_k3(k3), wipe_s2(s2), wipe_s3(s3);
    if (!tp::read_share(d2_inv, server_record + 32))
        return QV_ERR_INVALID_POINT;

    server_nonces(k2, k3, r, e, q1, b2, b3);
    const ct::mod256 &n = order_modulus();
    ct::mod256_add(s2.v, k3.v, r.v, n);
    ct::mod256_mul(s2.v, s2.v, d2_inv.v, n);
    ct::mod256_mul(s3.v, k2.v, d2_inv.v, n);
    ct::declassify(&r, sizeof r);
    ct::declassify(&s2, sizeof s2);
    ct::declassify(&s3, sizeof s3);
    tp::put_length(resp_out, 96);
    scalar_to_bytes(resp_out + tp::message_header, r);
    scalar_to_bytes(resp_out + tp::message_header + 32, s3);
    scalar_to_bytes(resp_out + tp::message_header + 64, s2);
    return QV_OK;
}

QV_API uint32_t qv_sm2_tps_client_final_m(unsigned char sig_out[64], qv_sm2_tps_ctx_m *ctx,
                                          const unsigned char resp[100], const unsigned char client_record[64])
{
    const stack_scrub_on_exit scrub;
    scalar k1, d1_inv, r, s3, s2, u;
    wipe_on_exit<scalar> wipe_k1(k1), wipe_d(d1_inv), wipe_u(u);
    if (!take_nonce(k1, ctx))
        return QV_ERR_INVALID_POINT;
    // s3 = 0 would make s + r = d1^-1 s2 and hand the server d1.
    const unsigned char *p = resp + tp::message_header;
    if (!tp::has_length(resp, 96) || !tp::read_share(r, p) || !tp::read_share(s3, p + 32) ||
        !tp::read_share(s2, p + 64) || !tp::read_share(d1_inv, client_record + 32))
        return QV_ERR_INVALID_POINT;

    const ct::mod256 &n = order_modulus();
    ct::mod256_mul(u.v, k1.v, s3.v, n);
    ct::mod256_add(u.v, u.v, s2.v, n);
    ct::mod256_mul(u.v, u.v, d1_inv.v, n);
    return tp::finish_signature(sig_out, r, u);
}

QV_API uint32_t qv_sm2_tps_client_clear_m(qv_sm2_tps_ctx_m *ctx)
{
    wipe(ctx, sizeof *ctx);
    return QV_OK;
}

} // extern "C"
