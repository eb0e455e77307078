// The parts of the C1 || C2 || C3 ciphertext that single-party and
// two-party decryption share.
#ifndef QUILLON_SM2_CIPHER_H
#define QUILLON_SM2_CIPHER_H

#include <cstddef>
#include <cstdint>

namespace quillon::sm2 {

constexpr uint32_t c1_bytes = 65;
constexpr uint32_t c3_bytes = 32;

// C3 = SM3(x2 || msg || y2) for xy = x2 || y2.
void mac_c3(unsigned char out[32], const unsigned char xy[64], const unsigned char *msg, uint32_t mlen);

// Both read every byte; only their outcome is made public.
bool all_zero(const unsigned char *p, size_t n);
bool equal_in_constant_time(const unsigned char *a, const unsigned char *b, size_t n);

struct open_codes {
    uint32_t zero_keystream;
    uint32_t mac_mismatch;
};

// Decrypts C2 of c (mlen >= 1 bytes) into m_out with the key stream of
// xy = x2 || y2 and checks C3; on failure m_out holds nothing.
uint32_t open_c2(unsigned char *m_out, const unsigned char xy[64], const unsigned char *c, uint32_t mlen,
                 const open_codes &codes);

} // namespace quillon::sm2

#endif
