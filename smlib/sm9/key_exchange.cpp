// Key exchange without the confirmation step. The initiator's context blob
// (1388 bytes, kept by the caller between hello and final):
//   role (1) | hid (1) | rA (32) | three GT slots (04 || 384 bytes) |
//   three G1 slots (04 || 64 bytes) | trailer (4)
// GT slot 0 holds g1 = e(Ppub-e, P2)^rA, G1 slot 0 RA and slot 1 Ppub-e;
// the other slots hold the encoding of zero. The trailer is the start of
// SM3 over everything before it, so a damaged blob is refused.
#include <cstring>
#include <vector>

#include "cache.h"
#include "ops.h"

using namespace quillon;
using namespace quillon::sm9;

namespace {

constexpr unsigned char initiator_role = 1;
constexpr size_t gt_bytes = 384;
constexpr size_t gt_slot = 1 + gt_bytes;
constexpr size_t g1_slot = QV_SM9_G1_BYTES;
constexpr size_t off_hid = 1;
constexpr size_t off_r = 2;
constexpr size_t off_gt = off_r + 32;
constexpr size_t off_g1 = off_gt + 3 * gt_slot;
constexpr size_t off_trailer = off_g1 + 3 * g1_slot;
static_assert(off_trailer + 4 == QV_SM9_KX_CTX_BYTES);

void trailer(unsigned char out[4], const unsigned char *ctx)
{
    unsigned char digest[32];
    qv_do_sm3(digest, ctx, off_trailer);
    std::memcpy(out, digest, 4);
}

// key = KDF(IDA || IDB || RA || RB || g1 || g2 || g3, klen)
uint32_t session_key(unsigned char *key, uint32_t klen, const qv_sm9_data *id_a, const qv_sm9_data *id_b,
                     const g1_affine &ra, const g1_affine &rb, const fq12 g[3])
{
    std::vector<unsigned char> ids(size_t(id_a->len) + id_b->len);
    if (id_a->len != 0)
        std::memcpy(ids.data(), id_a->data, id_a->len);
    if (id_b->len != 0)
        std::memcpy(ids.data() + id_a->len, id_b->data, id_b->len);
    unsigned char z[2 * 64 + 3 * gt_bytes];
    write_g1_bare(z, ra);
    write_g1_bare(z + 64, rb);
    for (int i = 0; i < 3; ++i)
        to_bytes(z + 128 + gt_bytes * size_t(i), g[i]);
    const uint32_t rc = kdf(key, ids.data(), ids.size(), klen, z, sizeof z);
    wipe(z, sizeof z);
    return rc;
}

// R = r (H1(ID || hid) P1 + Ppub-e) and e(Ppub-e, P2)^r
bool ephemeral(g1_affine &big_r, fq12 &g, const scalar256 &r, const qv_sm9_data *peer, unsigned char hid,
               const g1_affine &ppub_e)
{
    g1_affine q;
    if (!user_point(q, peer, hid, ppub_e))
        return false;
    g1_point qj, rj;
    to_jacobian(qj, q);
    secret_power(rj, qj, r);
    to_affine(big_r, rj);
    fq12 base;
    pairing_with_p2(base, ppub_e);
    cached_power(g, base, r);
    return true;
}

} // namespace

extern "C" {

QV_API uint32_t qv_sm9_keyexch_noconfirm_sender_hello(unsigned char RA_msg_out[69], unsigned char ctx_out[1388],
                                                      unsigned char *rnd, const unsigned char Ppub_e[65],
                                                      const qv_sm9_data *id_B)
{
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    fresh_scalar(r, rnd);
    g1_affine ppub_e, ra;
    if (RA_msg_out == nullptr || ctx_out == nullptr || !id_valid(id_B) || !read_g1(ppub_e, Ppub_e))
        return QV_ERR_INVALID_POINT;
    const unsigned char hid = hid_for(hid_key_exchange);
    fq12 g1;
    wipe_on_exit<fq12> wipe_g1(g1);
    if (!ephemeral(ra, g1, r, id_B, hid, ppub_e))
        return QV_ERR_INVALID_POINT;

    std::memset(ctx_out, 0, QV_SM9_KX_CTX_BYTES);
    ctx_out[0] = initiator_role;
    ctx_out[off_hid] = hid;
    scalar_to_bytes(ctx_out + off_r, r);
    for (int i = 0; i < 3; ++i)
        ctx_out[off_gt + gt_slot * size_t(i)] = 0x04;
    to_bytes(ctx_out + off_gt + 1, g1);
    for (int i = 0; i < 3; ++i)
        ctx_out[off_g1 + g1_slot * size_t(i)] = 0x04;
    write_g1(ctx_out + off_g1, ra);
    write_g1(ctx_out + off_g1 + g1_slot, ppub_e);
    trailer(ctx_out + off_trailer, ctx_out);
    write_point_message(RA_msg_out, ra);
    return QV_OK;
}

QV_API uint32_t qv_sm9_keyexch_noconfirm_sender_final(unsigned char *key_out, const unsigned char ctx[1388],
                                                      uint32_t klen, const unsigned char RB[65],
                                                      const unsigned char de_A[129], const qv_sm9_data *id_A,
                                                      const qv_sm9_data *id_B)
{
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    if (key_out == nullptr || ctx == nullptr || !id_valid(id_A) || !id_valid(id_B))
        return QV_ERR_INVALID_POINT;
    unsigned char check[4];
    trailer(check, ctx);
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    scalar_from_bytes(r, ctx + off_r);
    fq12 g[3];
    wipe_on_exit<fq12[3]> wipe_g(g);
    g1_affine ra, rb;
    g2_affine de;
    wipe_on_exit<g2_affine> wipe_de(de);
    if (ctx[0] != initiator_role || std::memcmp(check, ctx + off_trailer, 4) != 0 || !scalar_in_range(r) ||
        !from_bytes(g[0], ctx + off_gt + 1) || !read_g1(ra, ctx + off_g1))
        return QV_ERR_INVALID_POINT;
    if (!read_g1(rb, RB) || !read_g2(de, de_A))
        return QV_ERR_INVALID_POINT;
    // g2 = e(RB, deA), g3 = g2^rA
    pair(g[1], rb, de);
    secret_power(g[2], g[1], r);
    return session_key(key_out, klen, id_A, id_B, ra, rb, g);
}

QV_API uint32_t qv_sm9_keyexch_noconfirm_responsor(unsigned char *key_out, unsigned char RB_msg_out[69],
                                                   uint32_t klen, const unsigned char RA[65],
                                                   const unsigned char de_B[129], const qv_sm9_data *id_B,
                                                   const qv_sm9_data *id_A, unsigned char *rnd,
                                                   const unsigned char Ppub_e[65])
{
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    fresh_scalar(r, rnd);
    if (klen == 0)
        return QV_ERR_KEY_LENGTH;
    g1_affine ra, rb, ppub_e;
    g2_affine de;
    wipe_on_exit<g2_affine> wipe_de(de);
    if (key_out == nullptr || RB_msg_out == nullptr || !id_valid(id_A) || !id_valid(id_B) || !read_g1(ra, RA) ||
        !read_g2(de, de_B) || !read_g1(ppub_e, Ppub_e))
        return QV_ERR_INVALID_POINT;
    // g1 = e(RA, deB), g2 = e(Ppub-e, P2)^rB, g3 = g1^rB
    fq12 g[3];
    wipe_on_exit<fq12[3]> wipe_g(g);
    if (!ephemeral(rb, g[1], r, id_A, hid_for(hid_key_exchange), ppub_e))
        return QV_ERR_INVALID_POINT;
    pair(g[0], ra, de);
    secret_power(g[2], g[0], r);
    const uint32_t rc = session_key(key_out, klen, id_A, id_B, ra, rb, g);
    if (rc == QV_OK)
        write_point_message(RB_msg_out, rb);
    return rc;
}

} // extern "C"
