// Known-answer tests of two-party SM2: fixed shares of the published keys
// and fixed splits of the published nonce reproduce the single-party
// signature, plaintext and agreed key; the joint key generation from fixed
// seeds gives shares of one key.
#include <cstring>
#include <iterator>

#include "../internal.h"
#include "../self_test.h"
#include "scalar.h"
#include "self_test_vectors.h"
#include "tp_key_exchange.h"

namespace quillon::self_test {
namespace {

using byte_string = std::vector<unsigned char>;

// Computed with an independent implementation.
// The signature key d in multiplicative shares, d1 || d1^-1 and d2 || d2^-1.
const char m_client[] =
    "86E1C9FEE29EBCCF3E7B6003E5F75EC3D463082F81874D68F8E228CA25BF5D5C"
    "72DCDE0567097ACA946FA0C85919759C0B8E40C33131C297A705A0F9BFB607EA";
// The server halves of the multiplicative records; each test pairs a client string with the server
// string of the same name, passing the server one to the response and the client one to the final
// step.
const char m_server[] =
    "648005103215AF3252675F24E554E9E04E01C4DE16F36F7694F1186719337F2C"
    "8147513C69E1274E675CDF8C35D1F28CCF039F8CF4A3E5036362581395DCE9E8";
// The same d in additive-inverse shares, c || x.
const char a_client[] =
    "66FEF483BC982A6F58B492E251C85D9783F7EA0CC5C7B0B98DAE5CBB09CEDC68"
    "B67B27492874E9B27B2D65CCD9E531D4349D9AFA9975216F023123B45518EF56";
const char a_server[] =
    "E6FFA91762C0D7658E40FB6C7207E7CF70391AAF55B6E2F43328F288E9D3749B"
    "48DCEA0A992977368C6D2C491E10531E69779DA71C20A5D3AE7C26F28824F2F7";
// The key exchange initiator's d_A in both share forms.
const char kx_m_client[] =
    "F39F5F9D960C726C6F41E30D23A0CE9035716561E6435C87496C7BADF583D8D6"
    "A81D4A78D41B7F4FB4A1B61A166DFBCE47FA6491B6664353E17B241A9F142E30";
const char kx_m_server[] =
    "B85ED012146341B59566ABA05498E1ED6C6E900811A5C20128E0D3DFAF9231ED"
    "A2297FA1646FB88E52C606CD698AD61D37FCAFBC6F2B6C73182565EB197726CB";
const char kx_a_client[] =
    "AA2DFE28144EDC40A5043D1A29AB0924EF746FC676FDEB969E1B75489ED1CF8F"
    "EC81D2A9BA8698C1C4B277653F24D511E86B6655301943B66ECD10A52335829D";
const char kx_a_server[] =
    "81D8E51A88C76C07BDEB047FF70750FF11EDA76122F0119DD682B87979F979D9"
    "2EC12A405819EB12DFC1E928A9FE3287206C595C9CB07AB116EDFC22F2727D8A";
// The published nonce k split as k1 k2 + k3 and as (k1 + k2)(1 + d).
const char m_nonce[] =
    "8A5045BFD2D60A3385724DF04F92A54BA1F94324B71996AEB4E0A3B1A386F897"
    "EAAAF624870C852C028534B6AD0DD495D524518A2C7405E50D9BF4BD77978DD8"
    "B7B25119EBDE5C565D2B0E536F32D8985CB7358BD7261D2C817694BF044436B2";
const char a_nonce[] =
    "0C3FCCA92826F4D7D1FDF0924F13156BF52747CE609703AEEA577FD411459813"
    "025F0750101E5DAF4A07C4E5C4E6413D78AAC5A6173A9075F3E7045440B43D98";
const char server_seed[] = "5345525645522053454544202D2074776F2D706172747920534D32206B657973";
const char client_seed[] = "434C49454E542053454544202D2074776F2D706172747920534D32206B657973";

// Additive records hold c in bytes 0..31 and x in bytes 32..63; tp_key_exchange_a starts the
// shares here, the multiplicative one at 0.
constexpr size_t share_x = 32; // the x half of an additive-inverse record

// Runs init, hello, response, final in that order; the context written by hello is read by final.
// The 96-byte nonce is cut into three 32-byte parts: the first to hello, the others to the
// response. Every return code is ORed in, so any failure leaves result nonzero.
uint32_t tp_sign_m(const report &rep)
{
    const byte_string client = from_hex(m_client), server = from_hex(m_server);
    byte_string k = from_hex(m_nonce);
    qv_sm2_tps_ctx_m ctx;
    unsigned char hello[QV_SM2_TPS_HELLO_BYTES], resp[QV_SM2_TPS_RESPONSE_M_BYTES], sig[64];
    uint32_t result = qv_sm2_tps_client_init_m(&ctx);
    result |= qv_sm2_tps_client_hello_m(hello, &ctx, sign_e, k.data());
    result |= qv_sm2_tps_server_response_m(resp, hello, server.data(), k.data() + 32, k.data() + 64);
    result |= qv_sm2_tps_client_final_m(sig, &ctx, resp, client.data());
    // Cleared after final has used it and before the comparison, so a mismatch still leaves no
    // state behind.
    qv_sm2_tps_client_clear_m(&ctx);
    dump(rep, "  sig.r:           ", sig, 32);
    dump(rep, "  sig.s:           ", sig + 32, 32);
    result |= expect_bytes(rep, sig, sign_rs, sizeof sig);
    return result;
}

// No context here: hello writes k1, which final reads back. The 64-byte nonce gives its first half
// to hello and its second to the response.
uint32_t tp_sign_a(const report &rep)
{
    const byte_string client = from_hex(a_client), server = from_hex(a_server);
    byte_string k = from_hex(a_nonce);
    unsigned char hello[QV_SM2_TPS_HELLO_BYTES], resp[QV_SM2_TPS_RESPONSE_A_BYTES], sig[64], k1[32];
    uint32_t result = qv_sm2_tps_client_hello_a(hello, k1, sign_e, sign_pk, k.data());
    result |= qv_sm2_tps_server_response_a(resp, hello, server.data(), sign_pk, k.data() + 32);
    result |= qv_sm2_tps_client_final_a(sig, k1, resp, client.data());
    dump(rep, "  sig.r:           ", sig, 32);
    dump(rep, "  sig.s:           ", sig + 32, 32);
    result |= expect_bytes(rep, sig, sign_rs, sizeof sig);
    return result;
}

uint32_t tp_dec(const report &rep, bool multiplicative)
{
    const byte_string client = from_hex(multiplicative ? m_client : a_client);
    const byte_string server = from_hex(multiplicative ? m_server : a_server);
    unsigned char hello[69], resp[69], message[32], back[32];
    // Bytes 0x20..0x3F, the plaintext the shared ciphertext enc_expected decrypts to.
    for (int i = 0; i < 32; ++i)
        message[i] = static_cast<unsigned char>(0x20 + i);
    uint32_t mlen = 0, result;
    if (multiplicative) {
        result = qv_sm2_tpe_client_hello_m(hello, enc_expected);
        result |= qv_sm2_tpe_server_response_m(resp, hello, server.data());
        result |= qv_sm2_tpe_client_final_m(back, resp, &mlen, enc_expected, sizeof enc_expected, client.data());
    } else {
        result = qv_sm2_tpe_client_hello_a(hello, enc_expected);
        result |= qv_sm2_tpe_server_response_a(resp, hello, server.data());
        result |= qv_sm2_tpe_client_final_a(back, resp, &mlen, enc_expected, sizeof enc_expected, client.data());
    }
    // A length other than 32 ORs in 1, so a decryption that returns the right bytes but the wrong
    // length still fails.
    result |= mlen != sizeof back;
    result |= expect_bytes(rep, back, message, sizeof back);
    return result;
}

uint32_t tp_dec_m(const report &rep) { return tp_dec(rep, true); }
uint32_t tp_dec_a(const report &rep) { return tp_dec(rep, false); }

// The initiator's key in two shares against a single-party responder.
uint32_t tp_key_exchange(const report &rep, const char *client_hex, const char *server_hex, size_t share_at)
{
    const byte_string client = from_hex(client_hex), server = from_hex(server_hex);
    unsigned char pa[65], pb[65], za[32], zb[32];
    uint32_t result = qv_sm2_gen_public_key(pa, kx_dA) != 0;
    result |= qv_sm2_gen_public_key(pb, kx_dB) != 0;
    // sizeof of the char array counts the terminating NUL, hence the - 1.
    qv_sm2_za(za, reinterpret_cast<const unsigned char *>(kx_id_a), sizeof kx_id_a - 1, pa);
    qv_sm2_za(zb, reinterpret_cast<const unsigned char *>(kx_id_b), sizeof kx_id_b - 1, pb);

    unsigned char ra_msg[69], rb_msg[69], ctx[QV_SM2_KX_CTX_BYTES], r[32], key_a[16], key_b[16];
    // The hello and responder calls take a writable buffer, so each ephemeral key is copied into r
    // first; kx_rA itself later goes to kx_client_final.
    std::memcpy(r, kx_rA, sizeof r);
    result |= qv_sm2_kx_nocomfirm_sender_hello(ra_msg, ctx, r) != 0;
    // The context from the single-party hello is not used: the initiator finishes through the tp
    // steps, which take ra_msg and kx_rA directly.
    wipe(ctx, sizeof ctx);
    std::memcpy(r, kx_rB, sizeof r);
    result |= qv_sm2_kx_nocomfirm_responsor(key_b, rb_msg, ra_msg, sizeof key_b, pb, pa, zb, za, kx_dB, r) != 0;

    unsigned char hello[69], resp[69], v[65];
    // Skipping the first 4 bytes of a 69-byte message leaves the 65-byte point that the tp steps
    // take.
    result |= sm2::tp::kx_client_hello(hello, v, client.data() + share_at, rb_msg + 4, pb) != 0;
    result |= sm2::tp::kx_server_response(resp, hello, server.data() + share_at) != 0;
    result |= sm2::tp::kx_client_final(key_a, sizeof key_a, resp, v, kx_rA, ra_msg + 4, za, zb) != 0;
    dump(rep, "    Alice's key: ", key_a, sizeof key_a);
    dump(rep, "    Bob's key:   ", key_b, sizeof key_b);
    result |= std::memcmp(key_a, key_b, sizeof key_a) != 0;
    result |= expect_bytes(rep, key_a, kx_expected, sizeof key_a);
    return result;
}

uint32_t tp_key_exchange_m(const report &rep) { return tp_key_exchange(rep, kx_m_client, kx_m_server, 0); }
uint32_t tp_key_exchange_a(const report &rep) { return tp_key_exchange(rep, kx_a_client, kx_a_server, share_x); }

// d from (c_client + c_server)^-1 - 1 and from x_client x_server - 1; both
// must be the private key of pk.
uint32_t shares_match_key(const unsigned char client[64], const unsigned char server[64], const unsigned char pk[65])
{
    const ct::mod256 &n = sm2::order_modulus();
    const sm2::scalar one = {{1, 0, 0, 0}};
    sm2::scalar a, b, d1, d2;
    sm2::scalar_from_bytes(a, client);
    sm2::scalar_from_bytes(b, server);
    ct::mod256_add(d1.v, a.v, b.v, n);
    ct::mod256_inv_prime(d1.v, d1.v, n);
    ct::mod256_sub(d1.v, d1.v, one.v, n);
    sm2::scalar_from_bytes(a, client + share_x);
    sm2::scalar_from_bytes(b, server + share_x);
    ct::mod256_mul(d2.v, a.v, b.v, n);
    ct::mod256_sub(d2.v, d2.v, one.v, n);
    unsigned char d[32], own[65];
    sm2::scalar_to_bytes(d, d1);
    // Derives the public key from d1 so it can be compared with the one the key generation
    // reported.
    uint32_t result = qv_sm2_gen_public_key(own, d) != 0;
    result |= std::memcmp(own, pk, sizeof own) != 0;
    result |= std::memcmp(d1.v, d2.v, sizeof d1.v) != 0;
    wipe(d, sizeof d);
    wipe(&d1, sizeof d1);
    wipe(&d2, sizeof d2);
    return result;
}

// Six steps in strict order, server and client alternating; each consumes the previous message and
// its own party's state, and step 3 on each side emits the final share and public key.
uint32_t tp_keygen_a(const report &rep)
{
    byte_string server_state(QV_SM2_TP_A_SERVER_STATE_BYTES), client_state(QV_SM2_TP_A_CLIENT_STATE_BYTES);
    byte_string msg1(QV_SM2_TP_A_MSG1_BYTES), msg2(QV_SM2_TP_A_MSG2_BYTES), msg3(QV_SM2_TP_A_MSG3_BYTES);
    byte_string s_seed = from_hex(server_seed), c_seed = from_hex(client_seed);
    unsigned char msg4[QV_SM2_TP_A_MSG4_BYTES], msg5[QV_SM2_TP_A_MSG5_BYTES];
    unsigned char server[64], client[64], pk_server[65], pk_client[65];
    uint32_t result = qv_sm2_tp_server_keygen_s1_a(server_state.data(), msg1.data(), s_seed.data());
    result |= qv_sm2_tp_client_keygen_s1_a(client_state.data(), msg1.data(), msg2.data(), c_seed.data());
    result |= qv_sm2_tp_server_keygen_s2_a(msg3.data(), msg2.data(), server_state.data());
    result |= qv_sm2_tp_client_keygen_s2_a(msg3.data(), msg4, client_state.data());
    result |= qv_sm2_tp_server_keygen_s3_a(server, pk_server, msg5, msg4, server_state.data());
    result |= qv_sm2_tp_client_keygen_s3_a(client, pk_client, msg5, client_state.data());
    wipe(server_state.data(), server_state.size());
    wipe(client_state.data(), client_state.size());
    // Any failed step returns before the shares are checked, since they may not have been written.
    if (result != 0)
        return result;
    dump(rep, "  pk:           ", pk_client, sizeof pk_client);
    // Both parties must report the same public key, and the shares must reproduce it.
    result |= std::memcmp(pk_client, pk_server, sizeof pk_client) != 0;
    result |= shares_match_key(client, server, pk_client);
    wipe(server, sizeof server);
    wipe(client, sizeof client);
    return result;
}

// Both arguments are ignored: every sub-test uses the same failure line.
const char *failed_line(size_t, uint32_t) { return "  %s FAIL!\n"; }

} // namespace

uint32_t test_sm2_tp(const report &rep)
{
    // Seven sub-tests, each paired with the name printed for it.
    static const sub_test tests[] = {
        {"qv_sm_self_test_sm2_tp_sign_m", tp_sign_m},
        {"qv_sm_self_test_sm2_tp_dec_m", tp_dec_m},
        {"qv_sm_self_test_sm2_tp_key_exchange_m", tp_key_exchange_m},
        {"qv_sm_self_test_sm2_tp_keygen_a", tp_keygen_a},
        {"qv_sm_self_test_sm2_tp_sign_a", tp_sign_a},
        {"qv_sm_self_test_sm2_tp_key_exchange_a", tp_key_exchange_a},
        {"qv_sm_self_test_sm2_tp_dec_a", tp_dec_a},
    };
    return run_group(rep, "qv_sm_self_test_sm2_tp", tests, std::size(tests), failed_line);
}

} // namespace quillon::self_test
