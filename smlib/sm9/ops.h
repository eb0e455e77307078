// Steps the SM9 operations share: identities, user public points Q, the
// checks on keys, and the byte forms they exchange.
#ifndef QUILLON_SM9_OPS_H
#define QUILLON_SM9_OPS_H

#include "codec.h"
#include "system.h"

namespace quillon::sm9 {

// False for a null descriptor or a null pointer with a non-zero length.
bool id_valid(const qv_sm9_data *id);

// H1(ID || hid, N).
void identity_hash(scalar256 &r, const qv_sm9_data *id, unsigned char hid);

// Q = H1(ID || hid, N) P1 + Ppub-e; false when it is the point at infinity
// (the identity has no key under this master key).
bool user_point(g1_affine &r, const qv_sm9_data *id, unsigned char hid, const g1_affine &ppub_e);

// A secret scalar (a master key, a key share) in [1, N - 1]; only the
// verdict is public.
bool read_secret_scalar(scalar256 &r, const unsigned char in[32]);

// The user key (f t2) P1 or (f t2) P2 under master key `master`, where f
// is `factor` or 1 when null: 0, QV_ERR_INVALID_POINT or QV_ERR_SM9_KGC_ZERO.
uint32_t user_key_g1(unsigned char out[65], const qv_sm9_data *id, const unsigned char master[32],
                     unsigned char hid, const scalar256 *factor);
uint32_t user_key_g2(unsigned char out[129], const qv_sm9_data *id, const unsigned char master[32],
                     unsigned char hid, const scalar256 *factor);

// True when all n bytes are zero, in time independent of the bytes; the
// verdict is declassified.
bool all_zero(const unsigned char *p, size_t n);

// K = KDF(C || w || ID, klen) with C as x || y: the key of encryption and
// encapsulation.
uint32_t derive_key(unsigned char *k, size_t klen, const g1_affine &c, const fq12 &w, const qv_sm9_data *id);

// C = r Q and K = KDF(C || e(Ppub-e, P2)^r || ID, klen); while the first
// check_len bytes of K are all zero, r = r + 2 and again.
uint32_t fresh_key(g1_affine &c, unsigned char *k, size_t klen, size_t check_len, scalar256 &r, const g1_affine &q,
                   const g1_affine &ppub_e, const qv_sm9_data *id);

// w = e(P, D) for a G2 key D given as bytes (de, or a server's k de);
// false when the key does not read.
bool pair_with_key(fq12 &w, const g1_affine &p, const unsigned char *key);

// Decapsulation after the pairing value w: K = KDF(C || w || ID, klen),
// refused when all zero; K_out->len = klen on success.
uint32_t finish_decapsulation(qv_sm9_data *K_out, uint32_t klen, const g1_affine &c, const fq12 &w,
                              const qv_sm9_data *id);

// Writes {65, 04 || x || y}.
void write_point_message(unsigned char out[69], const g1_affine &p);
// The point of a {65, point} message; false for another length or a point
// that does not read.
bool read_point_message(g1_affine &p, const unsigned char *msg);

// The H2 stream of signing: SM3 over 0x02 || M as it arrives.
void h2_start(qv_sm3_ctx &c);
void h2_absorb(qv_sm3_ctx &c, const unsigned char *data, uint32_t len);
// H2(M || w, N) from a stream that has absorbed M (which stays as it is).
void h2_finish(scalar256 &h, const qv_sm3_ctx &absorbed, const fq12 &w);

// h || 04 || [l] ds
void write_signature(unsigned char sig[97], const scalar256 &h, const scalar256 &l, const g1_affine &ds);

} // namespace quillon::sm9

#endif
