// The key exchange without confirmation, the steps its single-party and
// two-party forms share, and the context blob the caller keeps between
// them (1388 bytes):
//   role (1) | hid (1) | r (32) | three GT slots (04 || 384 bytes) |
//   three G1 slots (04 || 64 bytes) | trailer (4)
// The initiator keeps g1 = e(Ppub-e, P2)^rA in GT slot 0, RA in G1 slot 0,
// Ppub-e in slot 1 and, once it has it, RB in slot 2; the responder of the
// two-party form keeps RA in G1 slot 0. Slots not filled hold the encoding
// of zero. The trailer is the start of SM3 over everything before it, so a
// damaged blob is refused.
#ifndef QUILLON_SM9_KX_CONTEXT_H
#define QUILLON_SM9_KX_CONTEXT_H

#include "ops.h"

namespace quillon::sm9::kx {

constexpr unsigned char responder_role = 0;
constexpr unsigned char initiator_role = 1;
// An initiator whose final has run: its nonce is gone.
constexpr unsigned char spent_role = 0xFF;

constexpr size_t gt_bytes = 384;
constexpr size_t gt_slot = 1 + gt_bytes;
constexpr size_t g1_slot = QV_SM9_G1_BYTES;
constexpr size_t off_hid = 1;
constexpr size_t off_r = 2;
constexpr size_t off_gt = off_r + 32;
constexpr size_t off_g1 = off_gt + 3 * gt_slot;
constexpr size_t off_trailer = off_g1 + 3 * g1_slot;
static_assert(off_trailer + 4 == QV_SM9_KX_CTX_BYTES);

inline unsigned char *gt_at(unsigned char *ctx, int i) { return ctx + off_gt + gt_slot * size_t(i) + 1; }
inline const unsigned char *gt_at(const unsigned char *ctx, int i) { return ctx + off_gt + gt_slot * size_t(i) + 1; }
inline unsigned char *g1_at(unsigned char *ctx, int i) { return ctx + off_g1 + g1_slot * size_t(i); }
inline const unsigned char *g1_at(const unsigned char *ctx, int i) { return ctx + off_g1 + g1_slot * size_t(i); }

// An empty context of the role: zero slots with their form bytes.
void start(unsigned char *ctx, unsigned char role, unsigned char hid);
// Writes the trailer after a change.
void seal(unsigned char *ctx);
// The context has this role and its trailer matches.
bool intact(const unsigned char *ctx, unsigned char role);

// R = r (H1(ID || hid) P1 + Ppub-e) and e(Ppub-e, P2)^r; false when the
// peer's identity has no key under Ppub-e.
bool ephemeral(g1_affine &big_r, fq12 &g, const scalar256 &r, const qv_sm9_data *peer, unsigned char hid,
               const g1_affine &ppub_e);

// key = KDF(IDA || IDB || RA || RB || g1 || g2 || g3, klen)
uint32_t session_key(unsigned char *key, uint32_t klen, const qv_sm9_data *id_a, const qv_sm9_data *id_b,
                     const g1_affine &ra, const g1_affine &rb, const fq12 g[3]);

// The responder's step once it has g1 = e(RA, deB): draws RB = rB QA,
// g2 = e(Ppub-e, P2)^rB, g3 = g1^rB, and writes the key and {65, RB}.
uint32_t respond(unsigned char *key_out, unsigned char RB_msg_out[69], uint32_t klen, const g1_affine &ra,
                 const fq12 &g1, const scalar256 &rb, const g1_affine &ppub_e, unsigned char hid,
                 const qv_sm9_data *id_a, const qv_sm9_data *id_b);

// The initiator's step once it has g2 = e(RB, deA): g3 = g2^rA and the key.
uint32_t conclude(unsigned char *key_out, uint32_t klen, const g1_affine &ra, const g1_affine &rb, const fq12 &g1,
                  const fq12 &g2, const scalar256 &ra_nonce, const qv_sm9_data *id_a, const qv_sm9_data *id_b);

} // namespace quillon::sm9::kx

#endif
