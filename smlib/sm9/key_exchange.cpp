// Key exchange without the confirmation step (layout of the context blob
// in kx_context.h).
#include "kx_context.h"

#include <cstring>
#include <vector>

#include "cache.h"

using namespace quillon;
using namespace quillon::sm9;

namespace quillon::sm9::kx {

namespace {

// The trailer is the first 4 bytes of SM3 over every blob byte before off_trailer.
void trailer(unsigned char out[4], const unsigned char *ctx)
{
    unsigned char digest[32];
    qv_do_sm3(digest, ctx, off_trailer);
    std::memcpy(out, digest, 4);
    // Whether a blob is intact is public, although r is hashed into it.
    ct::declassify(out, 4);
}

} // namespace

void start(unsigned char *ctx, unsigned char role, unsigned char hid)
{
    // The blob is zeroed first, so unused slots hash to the same trailer each time.
    std::memset(ctx, 0, QV_SM9_KX_CTX_BYTES);
    ctx[0] = role;
    ctx[off_hid] = hid;
    for (int i = 0; i < 3; ++i) {
        // Every GT and G1 slot starts with the 0x04 form byte, so the point readers accept what is
        // stored there later.
        ctx[off_gt + gt_slot * size_t(i)] = 0x04;
        ctx[off_g1 + g1_slot * size_t(i)] = 0x04;
    }
}

void seal(unsigned char *ctx) { trailer(ctx + off_trailer, ctx); }

bool intact(const unsigned char *ctx, unsigned char role)
{
    unsigned char check[4];
    trailer(check, ctx);
    // The role byte and the trailer must both match; memcmp is usable because the trailer was
    // declassified.
    return ctx[0] == role && std::memcmp(check, ctx + off_trailer, 4) == 0;
}

uint32_t session_key(unsigned char *key, uint32_t klen, const qv_sm9_data *id_a, const qv_sm9_data *id_b,
                     const g1_affine &ra, const g1_affine &rb, const fq12 g[3])
{
    // ids is ID_A || ID_B; a zero-length ID skips its memcpy, so no pointer is taken from empty
    // data.
    std::vector<unsigned char> ids(size_t(id_a->len) + id_b->len);
    if (id_a->len != 0)
        std::memcpy(ids.data(), id_a->data, id_a->len);
    if (id_b->len != 0)
        std::memcpy(ids.data() + id_a->len, id_b->data, id_b->len);
    // z is RA || RB, each 64 bytes without a form byte, followed by the three GT values; both
    // sides must fill it in this same order.
    unsigned char z[2 * 64 + 3 * gt_bytes];
    write_g1_bare(z, ra);
    write_g1_bare(z + 64, rb);
    for (int i = 0; i < 3; ++i)
        to_bytes(z + 128 + gt_bytes * size_t(i), g[i]);
    const uint32_t rc = kdf(key, ids.data(), ids.size(), klen, z, sizeof z);
    // z holds secret GT values and is wiped whether or not the KDF succeeded.
    wipe(z, sizeof z);
    return rc;
}

// Computes R = r times the peer's user point, and g = e(Ppub-e, P2)^r through the two caches. It
// returns false only when the user point cannot be formed.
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

// On the responder, g[0] is the pairing of RA with de_B, g[1] is the responder's own g, and g[2] =
// g[0]^rB. RB is written out only if the key was derived.
uint32_t respond(unsigned char *key_out, unsigned char RB_msg_out[69], uint32_t klen, const g1_affine &ra,
                 const fq12 &g1, const scalar256 &rb, const g1_affine &ppub_e, unsigned char hid,
                 const qv_sm9_data *id_a, const qv_sm9_data *id_b)
{
    fq12 g[3];
    wipe_on_exit<fq12[3]> wipe_g(g);
    g[0] = g1;
    g1_affine big_rb;
    if (!ephemeral(big_rb, g[1], rb, id_a, hid, ppub_e))
        return QV_ERR_INVALID_POINT;
    secret_power(g[2], g[0], rb);
    const uint32_t rc = session_key(key_out, klen, id_a, id_b, ra, big_rb, g);
    if (rc == QV_OK)
        write_point_message(RB_msg_out, big_rb);
    return rc;
}

// On the initiator, g[0] is its own g stored at hello, g[1] is the pairing of RB with de_A, and
// g[2] = g[1]^rA.
uint32_t conclude(unsigned char *key_out, uint32_t klen, const g1_affine &ra, const g1_affine &rb, const fq12 &g1,
                  const fq12 &g2, const scalar256 &ra_nonce, const qv_sm9_data *id_a, const qv_sm9_data *id_b)
{
    fq12 g[3];
    wipe_on_exit<fq12[3]> wipe_g(g);
    g[0] = g1;
    g[1] = g2;
    secret_power(g[2], g[1], ra_nonce);
    return session_key(key_out, klen, id_a, id_b, ra, rb, g);
}

} // namespace quillon::sm9::kx

extern "C" {

// Stores r, its own g, RA and Ppub-e in the blob and seals it; only after that is RA sent.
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
    if (!kx::ephemeral(ra, g1, r, id_B, hid, ppub_e))
        return QV_ERR_INVALID_POINT;

    kx::start(ctx_out, kx::initiator_role, hid);
    scalar_to_bytes(ctx_out + kx::off_r, r);
    to_bytes(kx::gt_at(ctx_out, 0), g1);
    write_g1(kx::g1_at(ctx_out, 0), ra);
    write_g1(kx::g1_at(ctx_out, 1), ppub_e);
    kx::seal(ctx_out);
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
    scalar256 r;
    wipe_on_exit<scalar256> wipe_r(r);
    fq12 g1, g2;
    wipe_on_exit<fq12> wipe_g1(g1), wipe_g2(g2);
    g1_affine ra, rb;
    // A blob that fails its trailer or role check is rejected before any secret is read from it.
    if (!kx::intact(ctx, kx::initiator_role) || !read_secret_scalar(r, ctx + kx::off_r) ||
        !from_bytes(g1, kx::gt_at(ctx, 0)) || !read_g1(ra, kx::g1_at(ctx, 0)))
        return QV_ERR_INVALID_POINT;
    if (!read_g1(rb, RB) || !pair_with_key(g2, rb, de_A))
        return QV_ERR_INVALID_POINT;
    return kx::conclude(key_out, klen, ra, rb, g1, g2, r, id_A, id_B);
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
    g1_affine ra, ppub_e;
    fq12 g1;
    wipe_on_exit<fq12> wipe_g1(g1);
    if (key_out == nullptr || RB_msg_out == nullptr || !id_valid(id_A) || !id_valid(id_B) || !read_g1(ra, RA) ||
        !read_g1(ppub_e, Ppub_e) || !pair_with_key(g1, ra, de_B))
        return QV_ERR_INVALID_POINT;
    // RA is used with its form byte, as read_g1 reads it, and not as a 69-byte point message.
    return kx::respond(key_out, RB_msg_out, klen, ra, g1, r, ppub_e, hid_for(hid_key_exchange), id_A, id_B);
}

} // extern "C"
