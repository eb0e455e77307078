// Two-party signature. The user holds k ds, the server s = k^-1. The
// server's nonce shares alpha and beta and the user's r1 make the nonce
// r = r1 alpha + beta:
//   server s1: offer a = alpha s, A = g^alpha, B = g^beta (g = e(P1, Ppub-s))
//   user s1:   w = A^r1 B = g^r, h = H2(M || w)
//   server s2: v = (beta - h) s
//   user s2:   S = (r1 a + v)(k ds) = (r - h) ds, the SM9 signature h || S.
// Each nonce serves one signature: a second answer for one r1 or one beta
// would hand the other party the key.
#include <cstring>

#include "cache.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

// States of the user's context.
constexpr uint32_t user_ready = 0x53395452;     // "S9TR": initialised, no nonce
constexpr uint32_t user_streaming = 0x53395453; // "S9TS": absorbing the message
constexpr uint32_t user_awaiting = 0x53395441;  // "S9TA": r1, a and h kept for s2

constexpr uint32_t offer_payload = 32 + 2 * tp::gt_bytes;
constexpr uint32_t scalar_payload = 32;

struct user_state {
    uint32_t state;
    scalar256 r1, a, h;
    g1_affine key; // k ds
    qv_sm3_ctx h2; // the streamed message
};
static_assert(sizeof(user_state) <= sizeof(qv_sm9_tps_user_ctx_m));

user_state *state_of(qv_sm9_tps_user_ctx_m *ctx) { return reinterpret_cast<user_state *>(ctx->opaque); }

bool initialised(const user_state *u)
{
    return u->state == user_ready || u->state == user_streaming || u->state == user_awaiting;
}

void forget_nonce(user_state *u, uint32_t next)
{
    wipe(&u->r1, sizeof u->r1);
    wipe(&u->a, sizeof u->a);
    wipe(&u->h, sizeof u->h);
    u->state = next;
}

void put_scalar_message(unsigned char out[36], const scalar256 &v)
{
    tp::put_length(out, scalar_payload);
    scalar_to_bytes(out + tp::message_header, v);
}

bool read_scalar_message(scalar256 &v, const unsigned char *msg)
{
    return tp::has_length(msg, scalar_payload) && tp::read_public_scalar(v, msg + tp::message_header);
}

// The user's first step on a message absorbed into `absorbed`: w = A^r1 B
// and h = H2(M || w); keeps r1, a and h for s2 and writes {32, h}.
uint32_t answer_offer(user_state *u, unsigned char digest_out[36], const unsigned char *offer,
                      const qv_sm3_ctx &absorbed, const scalar256 &r1)
{
    // a = 0 would make the final multiplier v, known to the server, which
    // then reads ds off the signature; A and B are raised to r1 or hashed.
    scalar256 a;
    fq12 big_a, big_b;
    const unsigned char *p = offer + tp::message_header;
    if (digest_out == nullptr || !tp::has_length(offer, offer_payload) || !tp::read_public_scalar(a, p) ||
        !tp::read_gt(big_a, p + 32) || !tp::read_gt(big_b, p + 32 + tp::gt_bytes))
        return QV_ERR_INVALID_POINT;
    fq12 w;
    wipe_on_exit<fq12> wipe_w(w);
    secret_power(w, big_a, r1);
    mul(w, w, big_b);
    h2_finish(u->h, absorbed, w);
    u->r1 = r1;
    u->a = a;
    u->state = user_awaiting;
    put_scalar_message(digest_out, u->h);
    return QV_OK;
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm9_tps_sign_user_init_m(qv_sm9_tps_user_ctx_m *user_ctx, const unsigned char Ppub_s[129],
                                            const unsigned char user_point[65])
{
    if (user_ctx == nullptr)
        return QV_ERR_INVALID_POINT;
    wipe(user_ctx, sizeof *user_ctx);
    user_state *u = state_of(user_ctx);
    // The user's w comes from the server's A and B, so g is not kept; a
    // master key that does not read is refused here all the same.
    g2_affine pub;
    if (!read_master_g2(pub, Ppub_s) || !read_g1(u->key, user_point)) {
        wipe(user_ctx, sizeof *user_ctx);
        return QV_ERR_INVALID_POINT;
    }
    u->state = user_ready;
    return QV_OK;
}

QV_API uint32_t qv_sm9_tps_sign_server_s1_m(unsigned char server_state_out[32], unsigned char offer_out[804],
                                            unsigned char *rnd_alpha, unsigned char *rnd_beta,
                                            const unsigned char server_scalar[32], const unsigned char Ppub_s[129])
{
    const stack_scrub_on_exit scrub;
    scalar256 alpha, beta, s, a;
    wipe_on_exit<scalar256> wipe_alpha(alpha), wipe_beta(beta), wipe_s(s);
    // Both consume their bytes first: caller randoms never outlive the call.
    const bool have_alpha = tp::nonce_share(alpha, rnd_alpha);
    const bool have_beta = tp::nonce_share(beta, rnd_beta);
    g2_affine pub;
    if (server_state_out == nullptr || offer_out == nullptr || !read_master_g2(pub, Ppub_s))
        return QV_ERR_INVALID_POINT;
    // A zero alpha would offer a = 0; a zero beta would read as a spent state.
    if (!have_alpha || !have_beta || !read_secret_scalar(s, server_scalar))
        return QV_ERR_INVALID_POINT;

    fq12 g, big_a, big_b;
    pairing_with_p1(g, pub);
    cached_power(big_a, g, alpha);
    cached_power(big_b, g, beta);
    scalar_mul(a, alpha, s);
    unsigned char *p = offer_out + tp::message_header;
    tp::put_length(offer_out, offer_payload);
    scalar_to_bytes(p, a);
    to_bytes(p + 32, big_a);
    to_bytes(p + 32 + tp::gt_bytes, big_b);
    ct::declassify(offer_out, QV_SM9_TPS_OFFER_BYTES);
    scalar_to_bytes(server_state_out, beta);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tps_sign_user_s1_m(qv_sm9_tps_user_ctx_m *user_ctx, unsigned char digest_out[36],
                                          const unsigned char offer[804], const unsigned char *msg, uint32_t mlen,
                                          unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    scalar256 r1;
    wipe_on_exit<scalar256> wipe_r1(r1);
    fresh_scalar(r1, rnd);
    if (user_ctx == nullptr || !initialised(state_of(user_ctx)) || (msg == nullptr && mlen != 0))
        return QV_ERR_INVALID_POINT;
    qv_sm3_ctx m;
    wipe_on_exit<qv_sm3_ctx> wipe_m(m);
    h2_start(m);
    h2_absorb(m, msg, mlen);
    return answer_offer(state_of(user_ctx), digest_out, offer, m, r1);
}

QV_API uint32_t qv_sm9_tps_sign_user_s1_init_m(qv_sm9_tps_user_ctx_m *user_ctx)
{
    if (user_ctx == nullptr || !initialised(state_of(user_ctx)))
        return QV_ERR_INVALID_POINT;
    user_state *u = state_of(user_ctx);
    forget_nonce(u, user_streaming);
    h2_start(u->h2);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tps_sign_user_s1_update_m(qv_sm9_tps_user_ctx_m *user_ctx, const unsigned char *data,
                                                 uint32_t len)
{
    if (user_ctx == nullptr || state_of(user_ctx)->state != user_streaming || (data == nullptr && len != 0))
        return QV_ERR_INVALID_POINT;
    h2_absorb(state_of(user_ctx)->h2, data, len);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tps_sign_user_s1_final_m(unsigned char digest_out[36], const unsigned char offer[804],
                                                qv_sm9_tps_user_ctx_m *user_ctx, unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    scalar256 r1;
    wipe_on_exit<scalar256> wipe_r1(r1);
    fresh_scalar(r1, rnd);
    if (user_ctx == nullptr || state_of(user_ctx)->state != user_streaming)
        return QV_ERR_INVALID_POINT;
    user_state *u = state_of(user_ctx);
    return answer_offer(u, digest_out, offer, u->h2, r1);
}

// beta serves one answer: two answers (beta - h1) s and (beta - h2) s give
// the user s, and with it ds. The state is wiped whatever the outcome.
QV_API uint32_t qv_sm9_tps_sign_server_s2_m(unsigned char server_state[32], unsigned char answer_out[36],
                                            const unsigned char digest[36], const unsigned char server_scalar[32])
{
    const stack_scrub_on_exit scrub;
    scalar256 beta, s, h, v;
    wipe_on_exit<scalar256> wipe_beta(beta), wipe_s(s);
    const bool have_beta = read_secret_scalar(beta, server_state);
    if (server_state != nullptr)
        wipe(server_state, 32);
    if (!have_beta || answer_out == nullptr || !read_scalar_message(h, digest) ||
        !read_secret_scalar(s, server_scalar))
        return QV_ERR_INVALID_POINT;
    scalar_sub(v, beta, h);
    scalar_mul(v, v, s);
    ct::declassify(&v, sizeof v);
    put_scalar_message(answer_out, v);
    return QV_OK;
}

// r1 serves one answer: two answers v1, v2 for one r1 give the server
// (v1 - v2) k ds, and with it ds. It is wiped whatever the outcome.
QV_API uint32_t qv_sm9_tps_sign_user_s2_m(unsigned char sig_out[97], qv_sm9_tps_user_ctx_m *user_ctx,
                                          const unsigned char answer[36])
{
    const stack_scrub_on_exit scrub;
    if (user_ctx == nullptr || state_of(user_ctx)->state != user_awaiting)
        return QV_ERR_INVALID_POINT;
    user_state *u = state_of(user_ctx);
    scalar256 l, v;
    wipe_on_exit<scalar256> wipe_l(l);
    scalar_mul(l, u->r1, u->a);
    const scalar256 h = u->h;
    forget_nonce(u, user_ready);
    if (sig_out == nullptr || !read_scalar_message(v, answer)) {
        wipe(&l, sizeof l);
        return QV_ERR_INVALID_POINT;
    }
    scalar_add(l, l, v);
    // l' = 0 would put S at infinity: no signature.
    if (ct::declassify_mask(ct::words_zero_mask(l.v, 4)))
        return QV_ERR_INVALID_POINT;
    write_signature(sig_out, h, l, u->key);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tps_sign_user_clear_m(qv_sm9_tps_user_ctx_m *user_ctx)
{
    if (user_ctx != nullptr)
        wipe(user_ctx, sizeof *user_ctx);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tp_sign_rnd_split_m(unsigned char r1_out[32], unsigned char alpha_out[32],
                                           unsigned char beta_out[32], const unsigned char r[32])
{
    const stack_scrub_on_exit scrub;
    if (r1_out == nullptr || alpha_out == nullptr || beta_out == nullptr || r == nullptr)
        return QV_ERR_INVALID_POINT;
    unsigned char copy[32];
    std::memcpy(copy, r, sizeof copy);
    scalar256 nonce, r1, alpha, beta;
    wipe_on_exit<scalar256> wipe_nonce(nonce), wipe_r1(r1), wipe_alpha(alpha), wipe_beta(beta);
    fresh_scalar(nonce, copy);
    // The server refuses a zero beta; another draw avoids it.
    for (int i = 0; i < tp::max_draws; ++i) {
        if (!tp::random_scalar(r1) || !tp::random_scalar(alpha))
            return QV_ERR_INVALID_POINT;
        scalar_mul(beta, r1, alpha);
        scalar_sub(beta, nonce, beta);
        if (!ct::declassify_mask(ct::words_zero_mask(beta.v, 4))) {
            scalar_to_bytes(r1_out, r1);
            scalar_to_bytes(alpha_out, alpha);
            scalar_to_bytes(beta_out, beta);
            return QV_OK;
        }
    }
    return QV_ERR_INVALID_POINT;
}

} // extern "C"
