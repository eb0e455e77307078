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

// A master private key in [1, N - 1].
bool read_master_key(scalar256 &r, const unsigned char in[32]);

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

// Writes {65, 04 || x || y}.
void write_point_message(unsigned char out[69], const g1_affine &p);

} // namespace quillon::sm9

#endif
