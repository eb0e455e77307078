// The initiator's side of the key exchange without confirmation with its
// key in two shares, s_client s_server = 1 + d_A (d1 and d2 of the
// multiplicative scheme, or the x halves of the additive one). Only the
// built-in tests use it.
//
//   client hello:  V = P_B + x-bar(R_B) R_B; sends {65, s_client V}, keeps V
//   server:        T = s_server (s_client V) = (1 + d_A) V
//   client final:  U = T + (x-bar(R_A) r_A - 1) V = (d_A + x-bar(R_A) r_A) V
#ifndef QUILLON_SM2_TP_KEY_EXCHANGE_H
#define QUILLON_SM2_TP_KEY_EXCHANGE_H

#include <cstdint>

namespace quillon::sm2::tp {

constexpr uint32_t err_kx_point = 0x07100210;
constexpr uint32_t err_kx_ctx = 0x07100211;
constexpr uint32_t err_kx_zero_u = 0x07100212;

uint32_t kx_client_hello(unsigned char msg_out[69], unsigned char v_out[65], const unsigned char share[32],
                         const unsigned char rb[65], const unsigned char pb[65]);
uint32_t kx_server_response(unsigned char resp_out[69], const unsigned char msg[69], const unsigned char share[32]);
uint32_t kx_client_final(unsigned char *key_out, uint32_t klen, const unsigned char resp[69],
                         const unsigned char v[65], const unsigned char r_a[32], const unsigned char ra[65],
                         const unsigned char za[32], const unsigned char zb[32]);

} // namespace quillon::sm2::tp

#endif
