// Steps shared by the two-party SM9 protocols: their {length, payload}
// messages, the shares, and the pairing values the server sends back.
//
// The KGC splits a user key D with a random k into k D and k^-1. Whoever
// holds the point pairs with it; the holder of k^-1 raises the result to
// k^-1 and gets the pairing with D, without either of them ever holding D.
#ifndef QUILLON_SM9_TWO_PARTY_H
#define QUILLON_SM9_TWO_PARTY_H

#include "ops.h"

namespace quillon::sm9::tp {

// A message is a native-order 32-bit length followed by that many bytes.
constexpr uint32_t message_header = 4;
constexpr uint32_t gt_bytes = 384;

void put_length(unsigned char *msg, uint32_t len);
// True when msg announces exactly len payload bytes.
bool has_length(const unsigned char *msg, uint32_t len);

// A public scalar of a message in [1, N - 1].
bool read_public_scalar(scalar256 &r, const unsigned char in[32]);

// A bound for drawing again values that cannot serve.
constexpr int max_draws = 64;

// A uniformly random scalar in [1, N - 1]; false when the random source
// gave nothing usable in a bounded number of draws.
bool random_scalar(scalar256 &r);

// A nonce share: 32 caller bytes modulo N (then wiped; zero refused), or a
// random scalar when given is null.
bool nonce_share(scalar256 &r, unsigned char *given);

// A GT element from the other party: twelve coefficients below q and of
// order N. Raising anything else to a secret would give the secret away
// modulo a small order.
bool read_gt(fq12 &r, const unsigned char in[384]);

// The server's step of decryption, decapsulation and key exchange: for
// the {65, 04 || P} message `hello`, reply = {384, e(P, k D)}.
// bad_point is the code for a P that does not read.
uint32_t pairing_reply(unsigned char reply_out[388], const unsigned char *hello, const unsigned char key[129],
                       uint32_t bad_point);

// The user's side of a pairing reply: w = reply^(k^-1), the pairing with
// the full key D.
uint32_t unmask_reply(fq12 &w, const unsigned char *reply, const unsigned char user_scalar[32]);

} // namespace quillon::sm9::tp

#endif
