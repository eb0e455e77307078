// Two-party key exchange without confirmation. Each user's de is split
// with its own server; where the single-party form pairs the peer's
// ephemeral point with de, the user sends the point's record to its server
// and raises the reply to its k^-1 (context blob in kx_context.h).
#include <cstring>

#include "kx_context.h"
#include "two_party.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

// Reads the {65, R} record and copies exactly its 69 bytes into the query.
bool copy_record(unsigned char query_out[69], g1_affine &point, const unsigned char *record)
{
    if (query_out == nullptr || !read_point_message(point, record))
        return false;
    std::memmove(query_out, record, QV_SM9_POINT_MESSAGE_BYTES);
    return true;
}

// The initiator's context after its final: the nonce and g1 are gone and
// the role says so, so a second final is refused.
void spend(unsigned char *ctx)
{
    wipe(ctx + kx::off_r, 32);
    wipe(kx::gt_at(ctx, 0), kx::gt_bytes);
    ctx[0] = kx::spent_role;
    kx::seal(ctx);
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm9_tpkx_nocomfirm_sender_hello_m(unsigned char RA_msg_out[69], unsigned char ctx_out[1388],
                                                     const unsigned char Ppub_e[65], const qv_sm9_data *id_B,
                                                     unsigned char *rnd)
{
    return qv_sm9_keyexch_noconfirm_sender_hello(RA_msg_out, ctx_out, rnd, Ppub_e, id_B);
}

QV_API uint32_t qv_sm9_tpkx_nocomfirm_responsor_query_server_m(unsigned char query_out[69],
                                                               const unsigned char RA_msg[69],
                                                               unsigned char ctx_out[1388])
{
    g1_affine ra;
    if (ctx_out == nullptr || !copy_record(query_out, ra, RA_msg))
        return QV_ERR_INVALID_POINT;
    kx::start(ctx_out, kx::responder_role, hid_for(hid_key_exchange));
    write_g1(kx::g1_at(ctx_out, 0), ra);
    kx::seal(ctx_out);
    return QV_OK;
}

QV_API uint32_t qv_sm9_tpkx_nocomfirm_server_reply_m(unsigned char reply_out[388], const unsigned char query[69],
                                                     const unsigned char server_point[129])
{
    return tp::pairing_reply(reply_out, query, server_point, QV_ERR_INVALID_POINT);
}

QV_API uint32_t qv_sm9_tpkx_nocomfirm_responsor_final_m(unsigned char *key_out, unsigned char RB_msg_out[69],
                                                        const unsigned char ctx[1388],
                                                        const unsigned char reply[388], uint32_t klen,
                                                        const unsigned char user_scalar[32],
                                                        const unsigned char Ppub_e[65], const qv_sm9_data *id_B,
                                                        const qv_sm9_data *id_A, unsigned char *rnd)
{
    const stack_scrub_on_exit scrub;
    scalar256 rb;
    wipe_on_exit<scalar256> wipe_rb(rb);
    fresh_scalar(rb, rnd);
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    g1_affine ra, ppub_e;
    if (key_out == nullptr || RB_msg_out == nullptr || ctx == nullptr || !id_valid(id_A) || !id_valid(id_B) ||
        !kx::intact(ctx, kx::responder_role) || !read_g1(ra, kx::g1_at(ctx, 0)) || !read_g1(ppub_e, Ppub_e))
        return QV_ERR_INVALID_POINT;
    // g1 = e(RA, deB)
    fq12 g1;
    wipe_on_exit<fq12> wipe_g1(g1);
    const uint32_t rc = tp::unmask_reply(g1, reply, user_scalar);
    if (rc != QV_OK)
        return rc;
    return kx::respond(key_out, RB_msg_out, klen, ra, g1, rb, ppub_e, ctx[kx::off_hid], id_A, id_B);
}

QV_API uint32_t qv_sm9_tpkx_nocomfirm_sender_query_server_m(unsigned char query_out[69],
                                                            const unsigned char RB_msg[69],
                                                            unsigned char ctx[1388])
{
    g1_affine rb;
    if (ctx == nullptr || !kx::intact(ctx, kx::initiator_role) || !copy_record(query_out, rb, RB_msg))
        return QV_ERR_INVALID_POINT;
    write_g1(kx::g1_at(ctx, 2), rb);
    kx::seal(ctx);
    return QV_OK;
}

// The nonce rA serves one final, which spends the context whatever the
// outcome.
QV_API uint32_t qv_sm9_tpkx_nocomfirm_sender_final_m(unsigned char *key_out, const unsigned char reply[388],
                                                     unsigned char ctx[1388], uint32_t klen,
                                                     const unsigned char user_scalar[32], const qv_sm9_data *id_A,
                                                     const qv_sm9_data *id_B)
{
    const stack_scrub_on_exit scrub;
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    if (key_out == nullptr || ctx == nullptr || !id_valid(id_A) || !id_valid(id_B) ||
        !kx::intact(ctx, kx::initiator_role))
        return QV_ERR_INVALID_POINT;
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    fq12 g1, g2;
    wipe_on_exit<fq12> wipe_g1(g1), wipe_g2(g2);
    g1_affine ra, rb;
    const bool usable = read_secret_scalar(r, ctx + kx::off_r) && from_bytes(g1, kx::gt_at(ctx, 0)) &&
                        read_g1(ra, kx::g1_at(ctx, 0)) && read_g1(rb, kx::g1_at(ctx, 2));
    spend(ctx);
    // RB is in the context once the query has run.
    if (!usable)
        return QV_ERR_INVALID_POINT;
    // g2 = e(RB, deA)
    const uint32_t rc = tp::unmask_reply(g2, reply, user_scalar);
    if (rc != QV_OK)
        return rc;
    return kx::conclude(key_out, klen, ra, rb, g1, g2, r, id_A, id_B);
}

} // extern "C"
