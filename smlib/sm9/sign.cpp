// Signature and verification, one-shot and streaming.
//
// Both contexts begin with the same H2 stream (the prefix byte 0x02 and the
// message so far), so one update serves both.
#include <cstdlib>
#include <cstring>

#include "cache.h"
#include "ops.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

// The state field holds one of these tags or 0. Update and final check it before touching the rest
// of the context.
constexpr uint32_t sign_ready = 0x53394E53;   // "S9NS"
constexpr uint32_t verify_ready = 0x53394E56; // "S9NV"

// h2_stream is the first member of both states, so either context can be read through an h2_stream
// pointer, which is what qv_sm9_sign_update does.
struct h2_stream {
    uint32_t state;
    // Only verification reads the hid, as the byte appended to the identity for H1.
    uint32_t hid;
    qv_sm3_ctx h2;
};

struct sign_state {
    h2_stream stream;
    unsigned char ppub_s[QV_SM9_G2_BYTES];
    scalar256 r;
    fq12 w; // g^r with g = e(P1, Ppub-s)
};

struct verify_state {
    h2_stream stream;
    // This is a heap copy of the identity, released by qv_sm9_verify_clear.
    unsigned char *id;
    uint32_t id_len;
    scalar256 h;
    g1_affine s;
    g2_affine ppub_s;
};

// The caller's opaque context is reinterpreted as one of these states, so each state must fit
// inside it.
static_assert(sizeof(sign_state) <= sizeof(qv_sm9_sign_ctx));
static_assert(sizeof(verify_state) <= sizeof(qv_sm9_verify_ctx));

void start_stream(h2_stream &s, uint32_t state)
{
    s.state = state;
    h2_start(s.h2);
}

// w = e(P1, Ppub-s)^r
void commitment(fq12 &w, const g2_affine &ppub_s, const scalar256 &r)
{
    fq12 g;
    // The base g = e(P1, Ppub-s) is raised to r, which gives the commitment w.
    pairing_with_p1(g, ppub_s);
    cached_power(w, g, r);
}

// l = (r - h) mod N; false for l = 0.
bool sign_scalar(scalar256 &l, const scalar256 &r, const scalar256 &h)
{
    scalar_sub(l, r, h);
    // l = 0 only makes the signer draw again: a public verdict.
    return !ct::declassify_mask(ct::words_zero_mask(l.v, 4));
}

// The signature's parts; false for h outside [1, N - 1] or an unreadable S.
bool read_signature(scalar256 &h, g1_affine &s, const unsigned char sig[97])
{
    scalar_from_bytes(h, sig);
    // The first 32 bytes are h and the next 65 are S. S is read only when h is in range.
    return scalar_in_range(h) && read_g1(s, sig + 32);
}

// h2 = H2(M || e(S, h1 P2 + Ppub-s) g^h) == h
uint32_t check_signature(const h2_stream &m, const scalar256 &h, const g1_affine &s, const g2_affine &ppub_s,
                         const unsigned char *id, uint32_t id_len)
{
    fq12 g, t, u;
    // This computes t = g^h with the same base the signer used.
    pairing_with_p1(g, ppub_s);
    cached_power(t, g, h);
    scalar256 h1;
    const unsigned char hid = static_cast<unsigned char>(m.hid);
    // H1 is computed over the identity followed by the single hid byte.
    hash_to_range(h1, 0x01, id, id_len, &hid, 1);
    g2_point p, pub;
    p2_multiple(p, h1);
    to_jacobian(pub, ppub_s);
    point_add(p, p, pub);
    g2_affine pa;
    // The sum h1 P2 + Ppub-s must convert to affine form, or the signature is rejected.
    if (!to_affine(pa, p))
        return QV_ERR_SM9_VERIFY;
    pair(u, s, pa);
    mul(u, u, t);
    scalar256 h2;
    // H2 hashes the absorbed message followed by u. The result must reproduce the h from the
    // signature.
    h2_finish(h2, m.h2, u);
    return std::memcmp(h2.v, h.v, sizeof h.v) == 0 ? QV_OK : QV_ERR_SM9_VERIFY;
}

} // namespace

extern "C" {

// The nonce is drawn before the inputs are checked. Bad keys, and a null message with a nonzero
// length, both return QV_ERR_INVALID_POINT.
QV_API uint32_t qv_sm9_sign(unsigned char sig_out[97], const unsigned char ds[65], const unsigned char Ppub_s[129],
                            const unsigned char *msg, uint32_t mlen, unsigned char *rnd)
{
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    fresh_scalar(r, rnd);
    g2_affine pub;
    g1_affine d;
    wipe_on_exit<g1_affine> wipe_d(d);
    if (!read_master_g2(pub, Ppub_s) || !read_g1(d, ds) || (msg == nullptr && mlen != 0))
        return QV_ERR_INVALID_POINT;

    h2_stream m;
    start_stream(m, sign_ready);
    h2_absorb(m.h2, msg, mlen);
    scalar256 h, l;
    wipe_on_exit<scalar256> wipe_l(l);
    // When l = 0, the nonce is stepped and the commitment is recomputed. The absorbed message
    // stays in m.h2, so each pass hashes it with the new w.
    for (;;) {
        fq12 w;
        commitment(w, pub, r);
        h2_finish(h, m.h2, w);
        if (sign_scalar(l, r, h))
            break;
        step_nonce(r);
    }
    // The 97-byte output is h followed by S, built from l and d.
    write_signature(sig_out, h, l, d);
    return QV_OK;
}

QV_API uint32_t qv_sm9_sign_init(qv_sm9_sign_ctx *ctx, const unsigned char Ppub_s[129], unsigned char *rnd)
{
    auto *s = reinterpret_cast<sign_state *>(ctx);
    // The whole context is zeroed first, so a failed init leaves state 0, which update and final
    // reject.
    std::memset(ctx, 0, sizeof *ctx);
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    fresh_scalar(r, rnd);
    g2_affine pub;
    if (!read_master_g2(pub, Ppub_s))
        return QV_ERR_INVALID_POINT;
    std::memcpy(s->ppub_s, Ppub_s, sizeof s->ppub_s);
    s->r = r;
    // w depends only on r and Ppub-s, so it is computed here. Final then just finishes the hash.
    commitment(s->w, pub, r);
    start_stream(s->stream, sign_ready);
    return QV_OK;
}

QV_API uint32_t qv_sm9_sign_update(qv_sm9_sign_ctx *ctx, const unsigned char *data, uint32_t len)
{
    auto *s = reinterpret_cast<h2_stream *>(ctx);
    // Both tags are accepted because qv_sm9_verify_update forwards here. This relies on h2_stream
    // sitting at offset 0.
    if (s->state != sign_ready && s->state != verify_ready)
        return QV_ERR_INVALID_POINT;
    if (data == nullptr && len != 0)
        return QV_ERR_INVALID_POINT;
    h2_absorb(s->h2, data, len);
    return QV_OK;
}

// One final per nonce: two signatures with one r and different messages
// give away the key, so r is wiped and the context marked spent.
QV_API uint32_t qv_sm9_sign_final(qv_sm9_sign_ctx *ctx, unsigned char sig_out[97], const unsigned char ds[65])
{
    auto *s = reinterpret_cast<sign_state *>(ctx);
    if (s->stream.state != sign_ready)
        return QV_ERR_INVALID_POINT;
    g1_affine d;
    wipe_on_exit<g1_affine> wipe_d(d);
    if (!read_g1(d, ds))
        return QV_ERR_INVALID_POINT;
    scalar256 h, l;
    wipe_on_exit<scalar256> wipe_l(l);
    h2_finish(h, s->stream.h2, s->w);
    const bool usable = sign_scalar(l, s->r, h);
    // The nonce, the commitment and the tag are cleared before the l = 0 check, so even a failed
    // final leaves the context spent.
    wipe(&s->r, sizeof s->r);
    wipe(&s->w, sizeof s->w);
    s->stream.state = 0;
    // l = 0 (probability 2^-256) has no retry: the message is already absorbed.
    if (!usable)
        return QV_ERR_INVALID_POINT;
    write_signature(sig_out, h, l, d);
    return QV_OK;
}

QV_API uint32_t qv_sm9_sign_clear(qv_sm9_sign_ctx *ctx)
{
    if (ctx != nullptr)
        wipe(ctx, sizeof *ctx);
    return QV_OK;
}

// Bad keys, a bad identity or a bad message pointer return QV_ERR_INVALID_POINT. A malformed
// signature returns QV_ERR_SM9_VERIFY.
QV_API uint32_t qv_sm9_verify(const unsigned char sig[97], const unsigned char Ppub_s[129], const qv_sm9_data *id,
                              const unsigned char *msg, uint32_t mlen)
{
    g2_affine pub;
    if (!read_master_g2(pub, Ppub_s) || !id_valid(id) || (msg == nullptr && mlen != 0))
        return QV_ERR_INVALID_POINT;
    scalar256 h;
    g1_affine s;
    if (!read_signature(h, s, sig))
        return QV_ERR_SM9_VERIFY;
    h2_stream m;
    start_stream(m, verify_ready);
    m.hid = hid_for(hid_sign);
    h2_absorb(m.h2, msg, mlen);
    return check_signature(m, h, s, pub, id->data, id->len);
}

QV_API uint32_t qv_sm9_verify_init(qv_sm9_verify_ctx *ctx, const unsigned char Ppub_s[129], const qv_sm9_data *id,
                                   const unsigned char sig[97])
{
    auto *v = reinterpret_cast<verify_state *>(ctx);
    std::memset(ctx, 0, sizeof *ctx);
    if (!read_master_g2(v->ppub_s, Ppub_s) || !id_valid(id))
        return QV_ERR_INVALID_POINT;
    // h is stored unchecked here. Its range is checked in qv_sm9_verify_final.
    scalar_from_bytes(v->h, sig);
    if (!read_g1(v->s, sig + 32))
        return QV_ERR_INVALID_POINT;
    // At least 64 bytes, so short identities need no special case.
    v->id = static_cast<unsigned char *>(std::malloc(id->len < 64 ? 64 : id->len));
    if (v->id == nullptr)
        out_of_memory();
    if (id->len != 0)
        std::memcpy(v->id, id->data, id->len);
    v->id_len = id->len;
    start_stream(v->stream, verify_ready);
    // The hid is fixed at init, so a later change to the configuration does not affect this
    // context.
    v->stream.hid = hid_for(hid_sign);
    return QV_OK;
}

QV_API uint32_t qv_sm9_verify_update(qv_sm9_verify_ctx *ctx, const unsigned char *data, uint32_t len)
{
    return qv_sm9_sign_update(reinterpret_cast<qv_sm9_sign_ctx *>(ctx), data, len);
}

QV_API uint32_t qv_sm9_verify_final(qv_sm9_verify_ctx *ctx)
{
    auto *v = reinterpret_cast<verify_state *>(ctx);
    // A context whose init failed still has state 0 from the memset, so it is rejected here.
    if (v->stream.state != verify_ready || !scalar_in_range(v->h))
        return QV_ERR_SM9_VERIFY;
    return check_signature(v->stream, v->h, v->s, v->ppub_s, v->id, v->id_len);
}

QV_API uint32_t qv_sm9_verify_clear(qv_sm9_verify_ctx *ctx)
{
    if (ctx == nullptr)
        return QV_OK;
    auto *v = reinterpret_cast<verify_state *>(ctx);
    // The identity is freed before the wipe erases the pointer. After a failed init the pointer is
    // null from the memset.
    std::free(v->id);
    wipe(ctx, sizeof *ctx);
    return QV_OK;
}

} // extern "C"
