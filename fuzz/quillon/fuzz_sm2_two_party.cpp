// Two-party SM2 messages as the other party may send them. A session of
// both schemes is run once with fixed seeds and nonces; each input picks one
// step (first byte) and changes the honest message of that step with
// patches (see two_party_steps.h). The step then runs as its party would.
// An unchanged message must be taken; a decryption that succeeds must give
// the session's message, and one that fails must hand out nothing.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quillon.h"
#include "two_party_steps.h"

namespace {

using namespace two_party_fuzz;



// The message every honest encryption carries, 11 bytes long; finish_decryption traps if a
// decryption that succeeds gives anything else.
const bytes plain = {'t', 'w', 'o', ' ', 'p', 'a', 'r', 't', 'i', 'e', 's'};

// One complete honest run of both schemes, built once and then only read: each step takes its
// honest message and its party's records from here, and copies any state it must change so the
// next input starts from the same values.
struct honest_session {
    // Passed as e to the client hellos of both schemes, both during set-up and when a final step
    // remakes its hello.
    std::array<unsigned char, 32> e = fixed(0xE0);
    // Multiplicative scheme.
    bytes p1 = bytes(QV_SM2_TP_POINT_MESSAGE_BYTES), p2 = bytes(QV_SM2_TP_POINT_MESSAGE_BYTES);
    // The joint public key and each party's 64-byte record, as the multiplicative key generation
    // leaves them.
    bytes pk_m = bytes(65), client_m = bytes(64), server_m = bytes(64);
    bytes hello_m = bytes(QV_SM2_TPS_HELLO_BYTES), resp_m = bytes(QV_SM2_TPS_RESPONSE_M_BYTES);
    // c_m gets its size from encrypt; the two 69-byte buffers hold the decryption hello and the
    // server's answer to it.
    bytes c_m, dec_hello_m = bytes(69), dec_resp_m = bytes(69);
    // Additive-inverse scheme, with the states as each step found them.
    bytes server_state_1 = bytes(QV_SM2_TP_A_SERVER_STATE_BYTES), server_state_2;
    bytes client_state_1 = bytes(QV_SM2_TP_A_CLIENT_STATE_BYTES), client_state_2;
    bytes msg1 = bytes(QV_SM2_TP_A_MSG1_BYTES), msg2 = bytes(QV_SM2_TP_A_MSG2_BYTES);
    bytes msg3 = bytes(QV_SM2_TP_A_MSG3_BYTES), msg4 = bytes(QV_SM2_TP_A_MSG4_BYTES);
    bytes msg5 = bytes(QV_SM2_TP_A_MSG5_BYTES);
    bytes pk_a = bytes(65), client_a = bytes(64), server_a = bytes(64);
    bytes hello_a = bytes(QV_SM2_TPS_HELLO_BYTES), resp_a = bytes(QV_SM2_TPS_RESPONSE_A_BYTES);
    bytes c_a, dec_hello_a = bytes(69), dec_resp_a = bytes(69);

    // qv_sm2_sys_init is called before either run because both use SM2 operations from the first
    // call on.
    honest_session()
    {
        qv_sm2_sys_init();
        run_multiplicative();
        run_additive();
    }

    // The buffer is the message length plus 97, so 108 bytes here; with the nonce fixed(0xC0) the
    // ciphertext is the same in every process.
    static bytes encrypt(const bytes &pk)
    {
        bytes c(plain.size() + 97);
        uint32_t clen = 0;
        auto k = fixed(0xC0);
        must(qv_sm2_enc(c.data(), &clen, plain.data(), uint32_t(plain.size()), pk.data(), k.data()));
        return c;
    }

    // Key generation first, since the signing and decryption messages need the records and pk_m;
    // the client's final steps are left to the fuzz steps.
    void run_multiplicative()
    {
        auto r1 = fixed(1), r2 = fixed(2);
        must(qv_sm2_tp_client_keygen_m(p1.data(), client_m.data(), r1.data()));
        must(qv_sm2_tp_server_keygen_m(p2.data(), pk_m.data(), server_m.data(), p1.data(), r2.data()));
        qv_sm2_tps_ctx_m ctx;
        sign_hello_m(ctx, e.data(), hello_m.data());
        auto k2 = fixed(4), k3 = fixed(5);
        must(qv_sm2_tps_server_response_m(resp_m.data(), hello_m.data(), server_m.data(), k2.data(), k3.data()));
        c_m = encrypt(pk_m);
        must(qv_sm2_tpe_client_hello_m(dec_hello_m.data(), c_m.data()));
        must(qv_sm2_tpe_server_response_m(dec_resp_m.data(), dec_hello_m.data(), server_m.data()));
    }

    // The client's hellos, with their fixed nonces: made again before each
    // final, since a final uses the nonce up.
    static void sign_hello_m(qv_sm2_tps_ctx_m &ctx, const unsigned char *e, unsigned char *hello)
    {
        // With this fixed nonce the remade hello equals hello_m, so resp_m still fits the remade
        // context.
        auto k1 = fixed(3);
        qv_sm2_tps_client_init_m(&ctx);
        must(qv_sm2_tps_client_hello_m(hello, &ctx, e, k1.data()));
    }

    // The states are copied before each later step so that the earlier state stays as the next
    // message's fuzz step must find it.
    void run_additive()
    {
        auto seed_s = fixed(6), seed_c = fixed(7);
        must(qv_sm2_tp_server_keygen_s1_a(server_state_1.data(), msg1.data(), seed_s.data()));
        must(qv_sm2_tp_client_keygen_s1_a(client_state_1.data(), msg1.data(), msg2.data(), seed_c.data()));
        server_state_2 = server_state_1;
        must(qv_sm2_tp_server_keygen_s2_a(msg3.data(), msg2.data(), server_state_2.data()));
        client_state_2 = client_state_1;
        must(qv_sm2_tp_client_keygen_s2_a(msg3.data(), msg4.data(), client_state_2.data()));
        must(qv_sm2_tp_server_keygen_s3_a(server_a.data(), pk_a.data(), msg5.data(), msg4.data(),
                                          server_state_2.data()));
        // The client's last step runs on a copy so client_state_2 stays as the msg5 step expects
        // it.
        bytes state = client_state_2;
        must(qv_sm2_tp_client_keygen_s3_a(client_a.data(), pk_a.data(), msg5.data(), state.data()));
        std::array<unsigned char, 32> k1;
        // k1 is filled by the hello and then dropped; the final step remakes it with sign_hello_a.
        sign_hello_a(k1, e.data(), pk_a.data(), hello_a.data());
        auto k2 = fixed(9);
        must(qv_sm2_tps_server_response_a(resp_a.data(), hello_a.data(), server_a.data(), pk_a.data(), k2.data()));
        c_a = encrypt(pk_a);
        must(qv_sm2_tpe_client_hello_a(dec_hello_a.data(), c_a.data()));
        must(qv_sm2_tpe_server_response_a(dec_resp_a.data(), dec_hello_a.data(), server_a.data()));
    }

    static void sign_hello_a(std::array<unsigned char, 32> &k1, const unsigned char *e, const unsigned char *pk,
                             unsigned char *hello)
    {
        // The fixed rnd makes hello and k1 the same on every call, which is why a final step can
        // remake a k1 that matches resp_a.
        auto rnd = fixed(8);
        must(qv_sm2_tps_client_hello_a(hello, k1.data(), e, pk, rnd.data()));
    }
};

// Built on the first call, so the whole honest run happens once per process rather than once per
// input.
const honest_session &session()
{
    static const honest_session s;
    return s;
}



using decrypt_final = decltype(&qv_sm2_tpe_client_final_m);

// resp (69) || c: the client's side of a decryption.
uint32_t finish_decryption(bytes &m, decrypt_final final, const bytes &client_record)
{
    // Everything after the 69-byte response is the ciphertext; for the honest 108-byte ciphertext
    // the output below is 108 - 97 = 11 bytes.
    bytes c(m.begin() + 69, m.end());
    // The output starts filled with 0xA5 so that a refusal which writes any byte is seen, unless
    // it writes zeros everywhere.
    const uint8_t untouched = 0xA5;
    bytes out(c.size() - 97, untouched);
    uint32_t mlen = 0;
    const uint32_t rc = final(out.data(), m.data(), &mlen, c.data(), uint32_t(c.size()), client_record.data());
    if (rc == QV_OK && out != plain)
        __builtin_trap();
    // A refused ciphertext leaves the output as it was, or zeroed.
    const auto left = [&](uint8_t value) { return std::all_of(out.begin(), out.end(), [&](uint8_t b) { return b == value; }); };
    if (rc != QV_OK && !left(untouched) && !left(0))
        __builtin_trap();
    return rc;
}

// The steps follow the set-up: multiplicative key generation, signing and decryption, then
// additive signing and decryption, then the additive key-generation messages msg1 to msg5.
const step<honest_session> steps[] = {
    {[](const honest_session &s) -> const bytes & { return s.p1; },
     [](const honest_session &, bytes &m) {
         unsigned char p2[69], pk[65], record[64];
         auto r = fixed(2);
         return qv_sm2_tp_server_keygen_m(p2, pk, record, m.data(), r.data());
     }},
    {[](const honest_session &s) -> const bytes & {
         // Built once from the const session: the server's point message (69) followed by the
         // public key (65), which the action splits at offset 69.
         static const bytes m = concat(s.p2, s.pk_m);
         return m;
     },
     [](const honest_session &s, bytes &m) {
         return qv_sm2_tp_client_pubkey_verify_m(m.data() + 69, m.data(), s.client_m.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.hello_m; },
     [](const honest_session &s, bytes &m) {
         unsigned char resp[QV_SM2_TPS_RESPONSE_M_BYTES];
         auto k2 = fixed(4), k3 = fixed(5);
         // The same k2 and k3 as in set-up, so the unchanged hello gives the honest response.
         return qv_sm2_tps_server_response_m(resp, m.data(), s.server_m.data(), k2.data(), k3.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.resp_m; },
     [](const honest_session &s, bytes &m) {
         qv_sm2_tps_ctx_m ctx;
         unsigned char hello[QV_SM2_TPS_HELLO_BYTES];
         // The context is remade because a final uses up the nonce; the remade hello itself is not
         // used.
         honest_session::sign_hello_m(ctx, s.e.data(), hello);
         unsigned char sig[64];
         return qv_sm2_tps_client_final_m(sig, &ctx, m.data(), s.client_m.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.dec_hello_m; },
     [](const honest_session &s, bytes &m) {
         unsigned char resp[69];
         return qv_sm2_tpe_server_response_m(resp, m.data(), s.server_m.data());
     }},
    {[](const honest_session &s) -> const bytes & {
         // The server's response (69) followed by the ciphertext, as finish_decryption splits it.
         static const bytes m = concat(s.dec_resp_m, s.c_m);
         return m;
     },
     [](const honest_session &s, bytes &m) {
         unsigned char hello[69];
         // The client hello is run again on the ciphertext part; its output and result are
         // dropped, and only the final's result is returned.
         qv_sm2_tpe_client_hello_m(hello, m.data() + 69);
         return finish_decryption(m, qv_sm2_tpe_client_final_m, s.client_m);
     }},
    {[](const honest_session &s) -> const bytes & { return s.hello_a; },
     [](const honest_session &s, bytes &m) {
         unsigned char resp[QV_SM2_TPS_RESPONSE_A_BYTES];
         auto k2 = fixed(9);
         return qv_sm2_tps_server_response_a(resp, m.data(), s.server_a.data(), s.pk_a.data(), k2.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.resp_a; },
     [](const honest_session &s, bytes &m) {
         std::array<unsigned char, 32> k1;
         unsigned char hello[QV_SM2_TPS_HELLO_BYTES];
         honest_session::sign_hello_a(k1, s.e.data(), s.pk_a.data(), hello);
         unsigned char sig[64];
         return qv_sm2_tps_client_final_a(sig, k1.data(), m.data(), s.client_a.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.dec_hello_a; },
     [](const honest_session &s, bytes &m) {
         unsigned char resp[69];
         return qv_sm2_tpe_server_response_a(resp, m.data(), s.server_a.data());
     }},
    {[](const honest_session &s) -> const bytes & {
         static const bytes m = concat(s.dec_resp_a, s.c_a);
         return m;
     },
     [](const honest_session &s, bytes &m) {
         unsigned char hello[69];
         qv_sm2_tpe_client_hello_a(hello, m.data() + 69);
         return finish_decryption(m, qv_sm2_tpe_client_final_a, s.client_a);
     }},
    {[](const honest_session &s) -> const bytes & { return s.msg1; },
     [](const honest_session &, bytes &m) {
         // Fresh client buffers, since msg1 is the first message the client takes.
         bytes state(QV_SM2_TP_A_CLIENT_STATE_BYTES), msg2(QV_SM2_TP_A_MSG2_BYTES);
         auto seed = fixed(7);
         return qv_sm2_tp_client_keygen_s1_a(state.data(), m.data(), msg2.data(), seed.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.msg2; },
     [](const honest_session &s, bytes &m) {
         // A copy, because the server's second step writes into its state.
         bytes state = s.server_state_1, msg3(QV_SM2_TP_A_MSG3_BYTES);
         return qv_sm2_tp_server_keygen_s2_a(msg3.data(), m.data(), state.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.msg3; },
     [](const honest_session &s, bytes &m) {
         bytes state = s.client_state_1;
         unsigned char msg4[QV_SM2_TP_A_MSG4_BYTES];
         return qv_sm2_tp_client_keygen_s2_a(m.data(), msg4, state.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.msg4; },
     [](const honest_session &s, bytes &m) {
         unsigned char record[64], pk[65], msg5[QV_SM2_TP_A_MSG5_BYTES];
         // This step reads server_state_2 straight from the session instead of copying it.
         return qv_sm2_tp_server_keygen_s3_a(record, pk, msg5, m.data(), s.server_state_2.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.msg5; },
     [](const honest_session &s, bytes &m) {
         // A copy, since the client's last step writes into its state; set-up ran the same step on
         // its own copy.
         bytes state = s.client_state_2;
         unsigned char record[64], pk[65];
         return qv_sm2_tp_client_keygen_s3_a(record, pk, m.data(), state.data());
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // session() is built on the first input, and later inputs reuse it.
    return run_patched_step(session(), steps, data, size);
}
