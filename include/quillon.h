/* Quillon: SM2, SM3, SM4 and SM9 on GMP.
 *
 * Every operation that can fail returns a 32-bit code: 0 is success, the
 * 0x071xxxxx codes are failures whose text qv_sm_get_err_info() supplies.
 * Byte strings are big-endian; points are written as 0x04 || x || y. */
#ifndef QUILLON_H
#define QUILLON_H

#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#define QV_API __declspec(dllexport)
#else
#define QV_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes. */
#define QV_OK 0x00000000u
#define QV_ERR_SELF_TEST 0x07100000u
#define QV_ERR_INVALID_POINT 0x07100001u
#define QV_ERR_NO_INFORMATION 0x07100003u
#define QV_ERR_KEY_LENGTH 0x07100004u
#define QV_ERR_SM2_VERIFY 0x07100204u
#define QV_ERR_SM2_PUBLIC_KEY 0x07100205u
#define QV_ERR_SM2_ENC_INFINITY 0x07100206u
#define QV_ERR_SM2_DEC_C1 0x07100207u
#define QV_ERR_SM2_DEC_INFINITY 0x07100208u
#define QV_ERR_SM2_DEC_ZERO_T 0x07100209u
#define QV_ERR_SM2_DEC_MAC 0x0710020Au
#define QV_ERR_SM2_KX_ZERO_U 0x0710020Bu
#define QV_ERR_SM2_KX_CTX 0x0710020Cu
#define QV_ERR_SM2_KX_ZERO_V 0x0710020Du
#define QV_ERR_SM2_TP_PUBLIC_KEY 0x0710020Eu
#define QV_ERR_SM2_TP_ZERO_S 0x0710020Fu
#define QV_ERR_SM2_TP_POINT 0x07100210u
#define QV_ERR_SM2_TP_DEC_INFINITY 0x07100213u
#define QV_ERR_SM2_TP_DEC_ZERO_T 0x07100214u
#define QV_ERR_SM2_TP_DEC_MAC 0x07100215u
#define QV_ERR_SM4_LENGTH 0x07100415u
#define QV_ERR_SM9_KGC_ZERO 0x07100900u
#define QV_ERR_SM9_MLEN 0x07100901u
#define QV_ERR_SM9_CLEN 0x07100902u
#define QV_ERR_SM9_DEC_C1 0x07100903u
#define QV_ERR_SM9_DEC_ZERO_KEY 0x07100904u
#define QV_ERR_SM9_DEC_MAC 0x07100905u
#define QV_ERR_SM9_DECAP_C 0x07100906u
#define QV_ERR_SM9_DECAP_ZERO_KEY 0x07100907u
#define QV_ERR_SM9_VERIFY 0x0710090Au
#define QV_ERR_LENGTH 0x0710090Cu

/* qv_sm_get_err_info writes up to 256 characters and a terminator. */
#define QV_ERR_INFO_BUFFER_SIZE 257

#define QV_SM2_SCALAR_BYTES 32
#define QV_SM2_POINT_BYTES 65
#define QV_SM2_SIGNATURE_BYTES 64
#define QV_SM2_CIPHER_OVERHEAD 97
/* {uint32 length = 65, 65-byte point} */
#define QV_SM2_POINT_MESSAGE_BYTES 69
#define QV_SM2_KX_CTX_BYTES 422

/* ---- Frame ---- */

/* Fills len bytes at buf; returns len by convention. */
typedef int32_t (*qv_random_function)(unsigned char *buf, int32_t len);

QV_API uint32_t qv_sm_get_err_info(char *buf, uint32_t code);
/* Installs fn for the whole process; a null fn brings back the default. */
QV_API void qv_sm_set_random_function(qv_random_function fn);
QV_API int32_t qv_sm_get_random_bytes(unsigned char *buf, int32_t len);
QV_API uint32_t qv_sm2_sys_init(void);
QV_API uint32_t qv_sm2_sys_clear(void);
/* Runs every built-in test; prints its report to stream at the given
 * verbosity (stream null: nothing is printed). */
QV_API uint32_t qv_sm_self_test(FILE *stream, int32_t verbosity);

/* ---- SM3 ---- */

typedef struct qv_sm3_ctx {
    uint32_t state[8];
    unsigned char block[64];
    uint32_t pending;
    uint32_t reserved;
    uint64_t total;
} qv_sm3_ctx;

QV_API void qv_sm3_init(qv_sm3_ctx *ctx);
QV_API void qv_sm3_reset(qv_sm3_ctx *ctx);
QV_API void qv_sm3_update(qv_sm3_ctx *ctx, const unsigned char *data, uint32_t len);
/* Writes the digest and re-initialises ctx. */
QV_API void qv_sm3_digest(qv_sm3_ctx *ctx, unsigned char out[32]);
QV_API void qv_do_sm3(unsigned char out[32], const unsigned char *data, uint32_t len);
QV_API void qv_sm3_state_copy(qv_sm3_ctx *dst, const qv_sm3_ctx *src);
/* pk is a 132-byte ECC public-key blob: 32-bit bit length, X[64], Y[64],
 * coordinates right-aligned. id null: the default identity. */
QV_API void qv_sm3_init_withID(qv_sm3_ctx *ctx, const unsigned char *id, uint32_t idlen,
                               const void *pk);
QV_API void qv_sm3_withID(const unsigned char *msg, uint32_t msglen, const unsigned char *id,
                          uint32_t idlen, const void *pk, uint32_t unused,
                          unsigned char out[32]);
QV_API uint32_t qv_sm3_withID_test(void);

/* ---- SM4 (no padding; in and out may be the same buffer) ---- */

QV_API uint32_t qv_sm4_encrypt_ecb(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   const unsigned char *in, uint32_t inlen);
QV_API uint32_t qv_sm4_decrypt_ecb(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   const unsigned char *in, uint32_t inlen);
/* iv is updated in place so that consecutive calls continue one chain. */
QV_API uint32_t qv_sm4_encrypt_cbc(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   unsigned char iv[16], const unsigned char *in, uint32_t inlen);
QV_API uint32_t qv_sm4_decrypt_cbc(unsigned char *out, uint32_t *outlen, const unsigned char key[16],
                                   unsigned char iv[16], const unsigned char *in, uint32_t inlen);

/* ---- SM2 (qv_sm2_sys_init first) ----
 * Points are read in the forms 04/06/07 || x || y and 02/03 || x. */

QV_API uint32_t qv_sm2_query_clen(uint32_t mlen);
QV_API uint32_t qv_sm2_query_mlen(uint32_t clen);
/* rnd null: fresh random bytes. The random bytes are zeroed afterwards. */
QV_API uint32_t qv_sm2_gen_private_key(unsigned char d_out[32], unsigned char *rnd);
/* A key that is a multiple of n (no public key) is refused with
 * QV_ERR_INVALID_POINT. */
QV_API uint32_t qv_sm2_gen_public_key(unsigned char pk_out[65], const unsigned char d[32]);
QV_API uint32_t qv_sm2_za(unsigned char z_out[32], const unsigned char *id, uint32_t idlen,
                          const unsigned char pk[65]);
QV_API uint32_t qv_sm2_em(unsigned char e_out[32], const unsigned char *id, uint32_t idlen,
                          const unsigned char *msg, uint32_t msglen, const unsigned char pk[65]);
/* k null: a random nonce. The nonce bytes are zeroed afterwards. The key
 * d = n - 1 cannot sign (1 + d has no inverse): QV_ERR_INVALID_POINT. */
QV_API uint32_t qv_sm2_sign(unsigned char sig_out[64], const unsigned char e[32],
                            const unsigned char d[32], unsigned char *k);
QV_API uint32_t qv_sm2_verify(const unsigned char sig[64], const unsigned char e[32],
                              const unsigned char *pk);
/* c_out holds mlen + 97 bytes: C1 || C2 || C3. An empty message is refused
 * with QV_ERR_LENGTH. */
QV_API uint32_t qv_sm2_enc(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg,
                           uint32_t mlen, const unsigned char *pk, const unsigned char *k);
/* m_out holds clen - 97 bytes; *mlen_out is set to clen - 97 in every case.
 * When C3 does not match, m_out is zeroed: unauthenticated bytes are not
 * handed out. */
QV_API uint32_t qv_sm2_dec(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c,
                           uint32_t clen, const unsigned char d[32]);
/* Key exchange without confirmation; klen 0 is refused with QV_ERR_KEY_LENGTH. */
QV_API uint32_t qv_sm2_kx_nocomfirm_sender_hello(unsigned char RA_out[69], unsigned char ctx_out[422],
                                                 const unsigned char *r);
QV_API uint32_t qv_sm2_kx_nocomfirm_sender_final(unsigned char *key_out, const unsigned char RB[69],
                                                 const unsigned char ctx[422], uint32_t klen,
                                                 const unsigned char dA[32], const unsigned char *PA,
                                                 const unsigned char *PB, const unsigned char ZA[32],
                                                 const unsigned char ZB[32]);
QV_API uint32_t qv_sm2_kx_nocomfirm_responsor(unsigned char *key_out, unsigned char RB_out[69],
                                              const unsigned char RA[69], uint32_t klen,
                                              const unsigned char *PB, const unsigned char *PA,
                                              const unsigned char ZB[32], const unsigned char ZA[32],
                                              const unsigned char dB[32], const unsigned char *r);

/* ---- SM2 two-party (qv_sm2_sys_init first) ----
 * The key d never exists in one place: the client and the server each keep
 * a 64-byte key record and run their steps in turn; moving the messages
 * between them is the caller's business. A message is a native-order 32-bit
 * payload length followed by the payload. Multiplicative scheme (_m):
 * records d1 || d1^-1 and d2 || d2^-1 with d1 d2 = 1 + d (mod n).
 * Additive-inverse scheme (_a): records c || x with c_client + c_server =
 * (1 + d)^-1 and x_client x_server = 1 + d; signing uses c, decryption x.
 * "rnd or null" arguments are 32 caller bytes, zeroed after use, or fresh
 * random bytes when null. Nonces and choice bits are single-use: a step that
 * consumed them refuses to run twice (QV_ERR_INVALID_POINT). Values from the
 * other party outside their range (zero or at least n, points at infinity or
 * off the curve, wrong message lengths) are refused with
 * QV_ERR_INVALID_POINT. */

#define QV_SM2_TP_RECORD_BYTES 64
/* {65, point}: key messages, decrypt hello and response */
#define QV_SM2_TP_POINT_MESSAGE_BYTES 69
/* {97, e || Q1} */
#define QV_SM2_TPS_HELLO_BYTES 101
/* {96, r || s3 || s2} */
#define QV_SM2_TPS_RESPONSE_M_BYTES 100
/* {64, r || s2} */
#define QV_SM2_TPS_RESPONSE_A_BYTES 68

/* The client's signing nonce between hello and final (_m). */
typedef struct qv_sm2_tps_ctx_m {
    uint64_t opaque[8];
} qv_sm2_tps_ctx_m;

QV_API uint32_t qv_sm2_tp_client_keygen_m(unsigned char P1_msg_out[69], unsigned char client_record_out[64],
                                          unsigned char *rnd);
QV_API uint32_t qv_sm2_tp_server_keygen_m(unsigned char P2_msg_out[69], unsigned char pk_out[65],
                                          unsigned char server_record_out[64], const unsigned char P1_msg[69],
                                          unsigned char *rnd);
/* 0 when pk = d1 P2 - G, else QV_ERR_SM2_TP_PUBLIC_KEY. */
QV_API uint32_t qv_sm2_tp_client_pubkey_verify_m(const unsigned char pk[65], const unsigned char P2_msg[69],
                                                 const unsigned char d1[32]);
/* Splits an existing key; d = n - 1 (no usable share) is refused. */
QV_API uint32_t qv_sm2_tp_key_split_m(unsigned char client_record_out[64], unsigned char server_record_out[64],
                                      const unsigned char d[32]);
QV_API uint32_t qv_sm2_tps_client_init_m(qv_sm2_tps_ctx_m *ctx);
QV_API uint32_t qv_sm2_tps_client_hello_m(unsigned char hello_out[101], qv_sm2_tps_ctx_m *ctx,
                                          const unsigned char e[32], unsigned char *rnd);
QV_API uint32_t qv_sm2_tps_server_response_m(unsigned char resp_out[100], const unsigned char hello[101],
                                             const unsigned char server_record[64], unsigned char *rnd_k2,
                                             unsigned char *rnd_k3);
/* Uses up the nonce of the hello, whatever the outcome. */
QV_API uint32_t qv_sm2_tps_client_final_m(unsigned char sig_out[64], qv_sm2_tps_ctx_m *ctx,
                                          const unsigned char resp[100], const unsigned char client_record[64]);
QV_API uint32_t qv_sm2_tps_client_clear_m(qv_sm2_tps_ctx_m *ctx);
/* k = k1 k2 + k3 (mod n), for reproducing a single-party signature. */
QV_API uint32_t qv_sm2_tp_sign_rnd_split_m(unsigned char k1_out[32], unsigned char k2_out[32],
                                           unsigned char k3_out[32], const unsigned char k[32]);

/* Decryption of a C1 || C2 || C3 ciphertext, either scheme. The client's
 * final writes clen - 97 bytes to m_out only once C3 has been checked. */
QV_API uint32_t qv_sm2_tpe_client_hello_m(unsigned char hello_out[69], const unsigned char *c);
QV_API uint32_t qv_sm2_tpe_server_response_m(unsigned char resp_out[69], const unsigned char hello[69],
                                             const unsigned char server_record[64]);
QV_API uint32_t qv_sm2_tpe_client_final_m(unsigned char *m_out, const unsigned char resp[69], uint32_t *mlen_out,
                                          const unsigned char *c, uint32_t clen,
                                          const unsigned char client_record[64]);
QV_API uint32_t qv_sm2_tpe_client_hello_a(unsigned char hello_out[69], const unsigned char *c);
QV_API uint32_t qv_sm2_tpe_server_response_a(unsigned char resp_out[69], const unsigned char hello[69],
                                             const unsigned char server_record[64]);
QV_API uint32_t qv_sm2_tpe_client_final_a(unsigned char *m_out, const unsigned char resp[69], uint32_t *mlen_out,
                                          const unsigned char *c, uint32_t clen,
                                          const unsigned char client_record[64]);

/* Joint key generation (_a) in six steps, server first. Each party's values
 * derive from its seed (32 bytes, zeroed after use, or null for random).
 * The states are the caller's between steps; each step that consumes the
 * choice bits or the server's transfer secrets runs once per state. */
#define QV_SM2_TP_A_SERVER_STATE_BYTES 16576
#define QV_SM2_TP_A_CLIENT_STATE_BYTES 16608
#define QV_SM2_TP_A_MSG1_BYTES 8324   /* {8320, 128 points B_i} */
#define QV_SM2_TP_A_MSG2_BYTES 16516  /* {16512, 128 x (pair || R_i)} */
#define QV_SM2_TP_A_MSG3_BYTES 8196   /* {8192, 128 x (m0 || m1)} */
#define QV_SM2_TP_A_MSG4_BYTES 69     /* {65, X_c} */
#define QV_SM2_TP_A_MSG5_BYTES 134    /* {130, X_s || pk} */
QV_API uint32_t qv_sm2_tp_server_keygen_s1_a(unsigned char server_state_out[16576], unsigned char msg1_out[8324],
                                             unsigned char *seed);
QV_API uint32_t qv_sm2_tp_client_keygen_s1_a(unsigned char client_state_out[16608], const unsigned char msg1[8324],
                                             unsigned char msg2_out[16516], unsigned char *seed);
QV_API uint32_t qv_sm2_tp_server_keygen_s2_a(unsigned char msg3_out[8196], const unsigned char msg2[16516],
                                             unsigned char server_state[16576]);
QV_API uint32_t qv_sm2_tp_client_keygen_s2_a(const unsigned char msg3[8196], unsigned char msg4_out[69],
                                             unsigned char client_state[16608]);
QV_API uint32_t qv_sm2_tp_server_keygen_s3_a(unsigned char server_record_out[64], unsigned char pk_out[65],
                                             unsigned char msg5_out[134], const unsigned char msg4[69],
                                             const unsigned char server_state[16576]);
/* Refuses with QV_ERR_SM2_TP_PUBLIC_KEY a pk that is not x_client X_s - G. */
QV_API uint32_t qv_sm2_tp_client_keygen_s3_a(unsigned char client_record_out[64], unsigned char pk_out[65],
                                             const unsigned char msg5[134], unsigned char client_state[16608]);

/* Splits an existing key; d = n - 1 is refused. */
QV_API uint32_t qv_sm2_tp_key_split_a(unsigned char server_record_out[64], unsigned char client_record_out[64],
                                      const unsigned char d[32]);
/* k1_out is the client's nonce, kept by the caller until the final, which
 * zeroes it; a zero k1 (already used) is refused. */
QV_API uint32_t qv_sm2_tps_client_hello_a(unsigned char hello_out[101], unsigned char k1_out[32],
                                          const unsigned char e[32], const unsigned char pk[65], unsigned char *rnd);
QV_API uint32_t qv_sm2_tps_server_response_a(unsigned char resp_out[68], const unsigned char hello[101],
                                             const unsigned char server_c[32], const unsigned char pk[65],
                                             unsigned char *rnd);
QV_API uint32_t qv_sm2_tps_client_final_a(unsigned char sig_out[64], unsigned char k1[32],
                                          const unsigned char resp[68], const unsigned char client_c[32]);
/* k = (k1 + k2)(1 + d) (mod n), for reproducing a single-party signature. */
QV_API uint32_t qv_sm2_tps_rnd_split_a(unsigned char k1_out[32], unsigned char k2_out[32],
                                       const unsigned char d[32], const unsigned char k[32]);

/* ---- SM9 (qv_sm9_sys_init first) ----
 * G1 points: 65 bytes 04 || x || y (also 06/07, or 02/03 || x); G2 points:
 * 129 bytes 04 || x || y with Fq2 coordinates written u-coefficient first.
 * Points at infinity, points off their curve and G2 points outside the
 * order-N subgroup are refused. "rnd or null": 32 caller bytes (zeroed
 * afterwards) or, when null, bytes from the random source. */

#define QV_SM9_SCALAR_BYTES 32
#define QV_SM9_G1_BYTES 65
#define QV_SM9_G2_BYTES 129
#define QV_SM9_SIGNATURE_BYTES 97
/* {uint32 length = 65 (native byte order), 65-byte point} */
#define QV_SM9_POINT_MESSAGE_BYTES 69
#define QV_SM9_KX_CTX_BYTES 1388

/* Identities and returned keys: len bytes at data. */
typedef struct qv_sm9_data {
    uint32_t len;
    unsigned char *data;
} qv_sm9_data;

/* Caller memory for the streaming signature and verification. */
typedef struct qv_sm9_sign_ctx {
    uint64_t opaque[128];
} qv_sm9_sign_ctx;
typedef struct qv_sm9_verify_ctx {
    uint64_t opaque[128];
} qv_sm9_verify_ctx;

QV_API uint32_t qv_sm9_sys_init(void);
QV_API uint32_t qv_sm9_sys_clear(void);
/* Each argument above 0 replaces that hid (signature, key exchange, key
 * encapsulation, encryption); 0 or below keeps it. Process-wide. */
QV_API uint32_t qv_sm9_sys_set_hid(int32_t sign_hid, int32_t exchange_hid, int32_t encapsulation_hid,
                                   int32_t encryption_hid);

/* KGC. A master key of 0 cannot be used: drawn again from the random
 * source, refused with QV_ERR_INVALID_POINT when it comes from rnd. */
QV_API uint32_t qv_sm9_kgc_gen_master_private_key_ks(unsigned char ks_out[32], unsigned char *rnd);
QV_API uint32_t qv_sm9_kgc_gen_master_private_key_ke(unsigned char ke_out[32], unsigned char *rnd);
QV_API uint32_t qv_sm9_kgc_gen_master_public_key_ps(unsigned char Ppub_s_out[129], const unsigned char ks[32]);
QV_API uint32_t qv_sm9_kgc_gen_master_public_key_pe(unsigned char Ppub_e_out[65], const unsigned char ke[32]);
QV_API uint32_t qv_sm9_kgc_gen_user_private_key_ds(unsigned char ds_out[65], const qv_sm9_data *id,
                                                   const unsigned char ks[32]);
/* use 1: key-exchange hid, 2: key-encapsulation hid, other: encryption hid. */
QV_API uint32_t qv_sm9_kgc_gen_user_private_key_de(unsigned char de_out[129], const qv_sm9_data *id,
                                                   const unsigned char ke[32], int32_t use);

/* Signature h (32) || 04 || S (64). */
QV_API uint32_t qv_sm9_sign(unsigned char sig_out[97], const unsigned char ds[65], const unsigned char Ppub_s[129],
                            const unsigned char *msg, uint32_t mlen, unsigned char *rnd);
QV_API uint32_t qv_sm9_sign_init(qv_sm9_sign_ctx *ctx, const unsigned char Ppub_s[129], unsigned char *rnd);
QV_API uint32_t qv_sm9_sign_update(qv_sm9_sign_ctx *ctx, const unsigned char *data, uint32_t len);
/* One final per init: the nonce is wiped, a second final is refused with
 * QV_ERR_INVALID_POINT. */
QV_API uint32_t qv_sm9_sign_final(qv_sm9_sign_ctx *ctx, unsigned char sig_out[97], const unsigned char ds[65]);
QV_API uint32_t qv_sm9_sign_clear(qv_sm9_sign_ctx *ctx);
QV_API uint32_t qv_sm9_verify(const unsigned char sig[97], const unsigned char Ppub_s[129], const qv_sm9_data *id,
                              const unsigned char *msg, uint32_t mlen);
QV_API uint32_t qv_sm9_verify_init(qv_sm9_verify_ctx *ctx, const unsigned char Ppub_s[129], const qv_sm9_data *id,
                                   const unsigned char sig[97]);
QV_API uint32_t qv_sm9_verify_update(qv_sm9_verify_ctx *ctx, const unsigned char *data, uint32_t len);
QV_API uint32_t qv_sm9_verify_final(qv_sm9_verify_ctx *ctx);
/* Releases the identity copy; call after every successful init. */
QV_API uint32_t qv_sm9_verify_clear(qv_sm9_verify_ctx *ctx);

/* Ciphertext C1 (64) || C3 (32) || C2, with a 16-byte IV before C2 in
 * SM4-CBC mode. C3 covers C2 only: the IV is not authenticated, so a changed
 * IV changes the first plaintext block without being noticed. Modes of the length query: 1 encrypt, 3 decrypt (KDF and
 * SM4-ECB), 5 encrypt, 6 decrypt (SM4-CBC); 2 and 4 as 1 and 3. len <= 0,
 * or shorter than the fixed part when decrypting:
 * QV_ERR_LENGTH in place of a length; other modes: 0. */
QV_API uint32_t qv_sm9_enc_query_length(int32_t len, int32_t mode);
/* An empty message is refused with QV_ERR_LENGTH in KDF mode. SM4 modes
 * take block-aligned messages and do not pad. */
QV_API uint32_t qv_sm9_enc_kdf(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg, uint32_t mlen,
                               const qv_sm9_data *id, const unsigned char Ppub_e[65], unsigned char *rnd);
QV_API uint32_t qv_sm9_enc_sm4_ecb(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg,
                                   uint32_t mlen, const qv_sm9_data *id, const unsigned char Ppub_e[65],
                                   unsigned char *rnd);
QV_API uint32_t qv_sm9_enc_sm4_cbc(unsigned char *c_out, uint32_t *clen_out, const unsigned char *msg,
                                   uint32_t mlen, const qv_sm9_data *id, const unsigned char Ppub_e[65],
                                   unsigned char *rnd, const unsigned char iv[16]);
/* m_out is written only once C3 has been checked. */
QV_API uint32_t qv_sm9_dec_kdf(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c, uint32_t clen,
                               const qv_sm9_data *id, const unsigned char de[129]);
QV_API uint32_t qv_sm9_dec_sm4_ecb(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c,
                                   uint32_t clen, const qv_sm9_data *id, const unsigned char de[129]);
QV_API uint32_t qv_sm9_dec_sm4_cbc(unsigned char *m_out, uint32_t *mlen_out, const unsigned char *c,
                                   uint32_t clen, const qv_sm9_data *id, const unsigned char de[129]);

/* Key encapsulation: klen key bytes to K_out->data (K_out->len = klen),
 * C_msg_out = {65, 04 || C}. klen 0 is refused with QV_ERR_KEY_LENGTH. */
QV_API uint32_t qv_sm9_key_encapsule(qv_sm9_data *K_out, unsigned char C_msg_out[69], uint32_t klen,
                                     const qv_sm9_data *id, const unsigned char Ppub_e[65], unsigned char *rnd);
QV_API uint32_t qv_sm9_key_unencapsule(qv_sm9_data *K_out, const unsigned char C_msg[69], uint32_t klen,
                                       const qv_sm9_data *id, const unsigned char de[129]);

/* Key exchange without confirmation; klen 0 is refused with
 * QV_ERR_KEY_LENGTH. The ephemeral points leave as {65, point} messages and
 * enter as bare 65-byte points. */
QV_API uint32_t qv_sm9_keyexch_noconfirm_sender_hello(unsigned char RA_msg_out[69], unsigned char ctx_out[1388],
                                                      unsigned char *rnd, const unsigned char Ppub_e[65],
                                                      const qv_sm9_data *id_B);
QV_API uint32_t qv_sm9_keyexch_noconfirm_sender_final(unsigned char *key_out, const unsigned char ctx[1388],
                                                      uint32_t klen, const unsigned char RB[65],
                                                      const unsigned char de_A[129], const qv_sm9_data *id_A,
                                                      const qv_sm9_data *id_B);
QV_API uint32_t qv_sm9_keyexch_noconfirm_responsor(unsigned char *key_out, unsigned char RB_msg_out[69],
                                                   uint32_t klen, const unsigned char RA[65],
                                                   const unsigned char de_B[129], const qv_sm9_data *id_B,
                                                   const qv_sm9_data *id_A, unsigned char *rnd,
                                                   const unsigned char Ppub_e[65]);

/* ---- SM9 two-party (qv_sm9_sys_init first) ----
 * A user's key D is split by the KGC with a random k into k D and k^-1 mod
 * N, so that neither the user nor the server can use it alone. Signing: the
 * user holds k ds (65 bytes), the server k^-1 (32 bytes). Decryption, key
 * decapsulation and key exchange: the server holds k de (129 bytes), the
 * user k^-1. The server's share comes first in the KGC calls. Messages are
 * a native-order 32-bit payload length followed by the payload; carrying
 * them is the caller's business. Results are ordinary SM9 signatures,
 * plaintexts and keys. "rnd or null" as above; caller bytes are zeroed
 * after use. Nonces are single-use: a step that consumed one refuses to run
 * again (QV_ERR_INVALID_POINT). Values from the other party out of range
 * (zero scalars, scalars at least N, points off their curve, GT values
 * with a coefficient at least q or not of order N, wrong lengths) are
 * refused with QV_ERR_INVALID_POINT. */

#define QV_SM9_TPS_OFFER_BYTES 804        /* {800, a || A || B} */
#define QV_SM9_TPS_SCALAR_MESSAGE_BYTES 36 /* {32, h} and {32, v} */
#define QV_SM9_TP_REPLY_BYTES 388         /* {384, GT value} */

/* The user's signing state from init to clear. */
typedef struct qv_sm9_tps_user_ctx_m {
    uint64_t opaque[64];
} qv_sm9_tps_user_ctx_m;

QV_API uint32_t qv_sm9_tps_kgc_gen_keys_m(unsigned char server_scalar_out[32], unsigned char user_point_out[65],
                                          const qv_sm9_data *id, const unsigned char ks[32], unsigned char *rnd);
QV_API uint32_t qv_sm9_tpe_kgc_gen_keys_m(unsigned char server_point_out[129], unsigned char user_scalar_out[32],
                                          const qv_sm9_data *id, const unsigned char ke[32], unsigned char *rnd);
QV_API uint32_t qv_sm9_tpkx_kgc_gen_keys_m(unsigned char server_point_out[129], unsigned char user_scalar_out[32],
                                           const qv_sm9_data *id, const unsigned char ke[32], unsigned char *rnd);

/* Signing: user init, server s1 (offer), user s1 (digest; one-shot, or
 * s1_init, s1_update..., s1_final), server s2 (answer), user s2
 * (signature), user clear. The server keeps its 32-byte state from s1 to
 * s2, which zeroes it; the user's s2 uses up the nonce of its s1. */
QV_API uint32_t qv_sm9_tps_sign_user_init_m(qv_sm9_tps_user_ctx_m *user_ctx, const unsigned char Ppub_s[129],
                                            const unsigned char user_point[65]);
QV_API uint32_t qv_sm9_tps_sign_server_s1_m(unsigned char server_state_out[32], unsigned char offer_out[804],
                                            unsigned char *rnd_alpha, unsigned char *rnd_beta,
                                            const unsigned char server_scalar[32], const unsigned char Ppub_s[129]);
QV_API uint32_t qv_sm9_tps_sign_user_s1_m(qv_sm9_tps_user_ctx_m *user_ctx, unsigned char digest_out[36],
                                          const unsigned char offer[804], const unsigned char *msg, uint32_t mlen,
                                          unsigned char *rnd);
QV_API uint32_t qv_sm9_tps_sign_user_s1_init_m(qv_sm9_tps_user_ctx_m *user_ctx);
QV_API uint32_t qv_sm9_tps_sign_user_s1_update_m(qv_sm9_tps_user_ctx_m *user_ctx, const unsigned char *data,
                                                 uint32_t len);
QV_API uint32_t qv_sm9_tps_sign_user_s1_final_m(unsigned char digest_out[36], const unsigned char offer[804],
                                                qv_sm9_tps_user_ctx_m *user_ctx, unsigned char *rnd);
QV_API uint32_t qv_sm9_tps_sign_server_s2_m(unsigned char server_state[32], unsigned char answer_out[36],
                                            const unsigned char digest[36], const unsigned char server_scalar[32]);
QV_API uint32_t qv_sm9_tps_sign_user_s2_m(unsigned char sig_out[97], qv_sm9_tps_user_ctx_m *user_ctx,
                                          const unsigned char answer[36]);
QV_API uint32_t qv_sm9_tps_sign_user_clear_m(qv_sm9_tps_user_ctx_m *user_ctx);
/* r = r1 alpha + beta (mod N), for reproducing a single-party signature. */
QV_API uint32_t qv_sm9_tp_sign_rnd_split_m(unsigned char r1_out[32], unsigned char alpha_out[32],
                                           unsigned char beta_out[32], const unsigned char r[32]);

/* Decryption: user hello {65, 04 || C1}, server reply {384, e(C1, k de)},
 * user final. A C1 off the curve is refused with QV_ERR_SM9_DEC_C1 by the
 * hello, the server and the final. The finals take the lengths from clen (the value *mlen_io
 * holds on entry is not read), set *mlen_io to the plaintext length and
 * write m_out only once C3 has been checked. */
QV_API uint32_t qv_sm9_tpe_user_hello_m(unsigned char hello_out[69], const unsigned char *c);
QV_API uint32_t qv_sm9_tpe_server_response_m(unsigned char reply_out[388], const unsigned char hello[69],
                                             const unsigned char server_point[129]);
QV_API uint32_t qv_sm9_tpe_user_final_kdf_m(unsigned char *m_out, uint32_t *mlen_io, const unsigned char reply[388],
                                            const unsigned char *c, uint32_t clen, const qv_sm9_data *id,
                                            const unsigned char user_scalar[32]);
QV_API uint32_t qv_sm9_tpe_user_final_sm4_ecb_m(unsigned char *m_out, uint32_t *mlen_io,
                                                const unsigned char reply[388], const unsigned char *c,
                                                uint32_t clen, const qv_sm9_data *id,
                                                const unsigned char user_scalar[32]);
QV_API uint32_t qv_sm9_tpe_user_final_sm4_m(unsigned char *m_out, uint32_t *mlen_io, const unsigned char reply[388],
                                            const unsigned char *c, uint32_t clen, const qv_sm9_data *id,
                                            const unsigned char user_scalar[32]);
QV_API uint32_t qv_sm9_tpe_user_final_sm4_cbc_m(unsigned char *m_out, uint32_t *mlen_io,
                                                const unsigned char reply[388], const unsigned char *c,
                                                uint32_t clen, const qv_sm9_data *id,
                                                const unsigned char user_scalar[32]);
/* Decapsulation: the hello is a copy of the {65, 04 || C} record. */
QV_API uint32_t qv_sm9_tpke_user_hello_m(unsigned char hello_out[69], const unsigned char C_msg[69]);
QV_API uint32_t qv_sm9_tpke_server_response_m(unsigned char reply_out[388], const unsigned char hello[69],
                                              const unsigned char server_point[129]);
QV_API uint32_t qv_sm9_tpke_user_final_m(qv_sm9_data *K_out, uint32_t klen, const unsigned char reply[388],
                                         const unsigned char C_msg[69], const qv_sm9_data *id,
                                         const unsigned char user_scalar[32]);

/* Key exchange (initiator A, responder B, each with its own server): A
 * hello; B query (a copy of A's {65, RA} record) to B's server, B final;
 * A query (a copy of B's record) to A's server, A final. The contexts are
 * 1388-byte blobs the callers keep; A's final uses up A's nonce. */
QV_API uint32_t qv_sm9_tpkx_nocomfirm_sender_hello_m(unsigned char RA_msg_out[69], unsigned char ctx_out[1388],
                                                     const unsigned char Ppub_e[65], const qv_sm9_data *id_B,
                                                     unsigned char *rnd);
QV_API uint32_t qv_sm9_tpkx_nocomfirm_responsor_query_server_m(unsigned char query_out[69],
                                                               const unsigned char RA_msg[69],
                                                               unsigned char ctx_out[1388]);
QV_API uint32_t qv_sm9_tpkx_nocomfirm_server_reply_m(unsigned char reply_out[388], const unsigned char query[69],
                                                     const unsigned char server_point[129]);
QV_API uint32_t qv_sm9_tpkx_nocomfirm_responsor_final_m(unsigned char *key_out, unsigned char RB_msg_out[69],
                                                        const unsigned char ctx[1388],
                                                        const unsigned char reply[388], uint32_t klen,
                                                        const unsigned char user_scalar[32],
                                                        const unsigned char Ppub_e[65], const qv_sm9_data *id_B,
                                                        const qv_sm9_data *id_A, unsigned char *rnd);
QV_API uint32_t qv_sm9_tpkx_nocomfirm_sender_query_server_m(unsigned char query_out[69],
                                                            const unsigned char RB_msg[69],
                                                            unsigned char ctx[1388]);
QV_API uint32_t qv_sm9_tpkx_nocomfirm_sender_final_m(unsigned char *key_out, const unsigned char reply[388],
                                                     unsigned char ctx[1388], uint32_t klen,
                                                     const unsigned char user_scalar[32], const qv_sm9_data *id_A,
                                                     const qv_sm9_data *id_B);

#ifdef __cplusplus
}
#endif

#endif
