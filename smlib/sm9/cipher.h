// The steps of decryption that come after the pairing value w, which the
// single-party form computes itself and the two-party form receives from
// the server.
#ifndef QUILLON_SM9_CIPHER_H
#define QUILLON_SM9_CIPHER_H

#include "ops.h"

namespace quillon::sm9 {

enum class data_mode { kdf, sm4_ecb, sm4_cbc };

// Checks clen for the mode and reads C1 from the start of c: 0, or the
// length or C1 code. mlen is the length of C2.
uint32_t open_ciphertext(data_mode mode, g1_affine &c1, uint32_t &mlen, const unsigned char *c, uint32_t clen);

// K = KDF(C1 || w || ID); checks C3 and only then deciphers C2 into m_out
// and sets *mlen_out.
uint32_t finish_decryption(data_mode mode, unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c,
                           uint32_t mlen, const g1_affine &c1, const fq12 &w, const qv_sm9_data *id);

} // namespace quillon::sm9

#endif
