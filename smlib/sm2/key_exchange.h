// Steps of the key exchange that the two-party variant shares.
#ifndef QUILLON_SM2_KEY_EXCHANGE_H
#define QUILLON_SM2_KEY_EXCHANGE_H

#include <cstdint>

#include "curve.h"

namespace quillon::sm2 {

// x-bar = 2^127 + (x mod 2^127)
void x_bar(scalar &r, const affine_point &p);

// KDF(x || y || ZA || ZB, klen)
uint32_t derive_key(unsigned char *key_out, const unsigned char xy[64], const unsigned char za[32],
                    const unsigned char zb[32], uint32_t klen);

} // namespace quillon::sm2

#endif
