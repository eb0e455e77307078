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

// True when all n bytes are zero, in time independent of the bytes.
bool all_zero(const unsigned char *p, size_t n);

// Writes {65, 04 || x || y}.
void write_point_message(unsigned char out[69], const g1_affine &p);

} // namespace quillon::sm9

#endif
