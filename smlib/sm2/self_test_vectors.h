// The SM2 known answers, shared by the single-party and two-party tests.
#ifndef QUILLON_SM2_SELF_TEST_VECTORS_H
#define QUILLON_SM2_SELF_TEST_VECTORS_H

namespace quillon::self_test {

// The published signature example: key, public key, digest, nonce, (r, s).
extern const unsigned char sign_d[32];
extern const unsigned char sign_pk[65];
extern const unsigned char sign_e[32];
extern const unsigned char sign_k[32];
extern const unsigned char sign_rs[64];
// Bytes 20..3F encrypted to sign_pk with nonce sign_k.
extern const unsigned char enc_expected[129];
// The key exchange: key pairs, ephemeral keys, identities, 16-byte key.
extern const unsigned char kx_dA[32];
extern const unsigned char kx_dB[32];
extern const unsigned char kx_rA[32];
extern const unsigned char kx_rB[32];
extern const unsigned char kx_expected[16];
extern const char kx_id_a[19];
extern const char kx_id_b[18];

} // namespace quillon::self_test

#endif
