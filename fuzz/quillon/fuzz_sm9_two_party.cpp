// Two-party SM9 messages as the other party may send them. A session is run
// once with the published example keys and fixed nonces; each input picks
// one step (first byte) and changes the honest message of that step with
// patches (see two_party_steps.h). The step then runs as its party would.
// An unchanged message must be taken and give the session's key (of the
// encapsulation, or the one both users of the key exchange agreed); a
// decryption that succeeds must give the session's message, and one that
// fails must leave the output alone.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quillon.h"
#include "sm9_identity.h"
#include "sm9_vectors.h"
#include "test_util.h"
#include "two_party_steps.h"

namespace {

using namespace two_party_fuzz;
using qvtest::from_hex;
using namespace sm9_vectors;

// The nine-byte message that is both signed by Alice and encrypted to Bob; it must not be empty,
// since KDF encryption refuses an empty message with QV_ERR_LENGTH.
const bytes plain = {'s', 'p', 'l', 'i', 't', ' ', 'k', 'e', 'y'};
// Length of the encapsulated key in bytes; it must stay nonzero, because klen 0 is refused with
// QV_ERR_KEY_LENGTH.
constexpr uint32_t key_length = 24;
// Length of the exchanged key, used by both finals; zero would be refused the same way.
constexpr uint32_t agreed_length = 16;

// Every member is filled once by the constructor and then only read: the steps take their honest
// messages, keys and saved states from here.
struct honest_session {
    sm9_identity alice{"Alice"}, bob{"Bob"};
    bytes ppub_s = from_hex(sig_ppub_s), ppub_e = from_hex(enc_ppub_e);
    // Signing by Alice.
    bytes server_scalar = bytes(32), user_point = bytes(65);
    // fresh_user is the context as init left it and offered_user as user s1 left it, so a step can
    // start from either point.
    qv_sm9_tps_user_ctx_m fresh_user{}, offered_user{};
    // server_state keeps what s1 wrote; the server's s2 zeroes its state, so it is only ever run
    // on copies.
    bytes server_state = bytes(32), offer = bytes(QV_SM9_TPS_OFFER_BYTES);
    bytes digest = bytes(QV_SM9_TPS_SCALAR_MESSAGE_BYTES), answer = bytes(QV_SM9_TPS_SCALAR_MESSAGE_BYTES);
    // Decryption and decapsulation by Bob.
    bytes server_point = bytes(129), user_scalar = bytes(32);
    // c gets its size in decrypt(): 9 message bytes plus 96 fixed bytes (C1 64, C3 32), so 105.
    bytes c, dec_hello = bytes(69), dec_reply = bytes(QV_SM9_TP_REPLY_BYTES);
    // c_msg receives the {65, 04 || C} record from encapsulation, and kem_key the 24 key bytes it
    // stands for.
    bytes c_msg = bytes(69), kem_key = bytes(key_length), kem_hello = bytes(69), kem_reply = bytes(QV_SM9_TP_REPLY_BYTES);
    // Key exchange: Alice starts, Bob answers, each with a share of its key
    // and a server of its own; Alice's context as her hello and her query
    // left it.
    bytes kx_ppub = from_hex(kx_ppub_e);
    bytes a_point = bytes(129), a_scalar = bytes(32), b_point = bytes(129), b_scalar = bytes(32);
    bytes ra_msg = bytes(69), b_query = bytes(69), b_reply = bytes(QV_SM9_TP_REPLY_BYTES), rb_msg = bytes(69);
    bytes a_query = bytes(69), a_reply = bytes(QV_SM9_TP_REPLY_BYTES), agreed = bytes(agreed_length);
    // ctx_a_query gets its size from the copy of ctx_a_hello in exchange_keys().
    bytes ctx_a_hello = bytes(QV_SM9_KX_CTX_BYTES), ctx_a_query, ctx_b = bytes(QV_SM9_KX_CTX_BYTES);

    // The SM9 system must be set up before any other SM9 call, so sys_init comes first; any
    // failing call traps through must().
    honest_session()
    {
        qv_sm9_sys_init();
        sign();
        decrypt();
        decapsulate();
        exchange_keys();
    }

    void sign()
    {
        bytes ks = from_hex(sig_ks);
        // Each seed or nonce is its own local array, because the calls zero the caller bytes they
        // use; the tags 1 to 4 keep them distinct.
        auto r = fixed(1), alpha = fixed(2), beta = fixed(3), nonce = fixed(4);
        // Splits Alice's signing key: the server gets the scalar and the user the point.
        must(qv_sm9_tps_kgc_gen_keys_m(server_scalar.data(), user_point.data(), &alice.d, ks.data(), r.data()));
        must(qv_sm9_tps_sign_user_init_m(&fresh_user, ppub_s.data(), user_point.data()));
        must(qv_sm9_tps_sign_server_s1_m(server_state.data(), offer.data(), alpha.data(), beta.data(),
                                         server_scalar.data(), ppub_s.data()));
        // Copied before user s1 changes the context, so fresh_user stays at init for the offer
        // step.
        offered_user = fresh_user;
        must(qv_sm9_tps_sign_user_s1_m(&offered_user, digest.data(), offer.data(), plain.data(),
                                       uint32_t(plain.size()), nonce.data()));
        // s2 runs on a copy because it zeroes the state, and the digest step still needs the state
        // s1 left.
        bytes state = server_state;
        must(qv_sm9_tps_sign_server_s2_m(state.data(), answer.data(), digest.data(), server_scalar.data()));
    }

    void decrypt()
    {
        bytes ke = from_hex(enc_ke);
        auto r = fixed(5), k = fixed(6);
        // Bob's decryption key is split the other way round: the server holds the point and the
        // user the scalar.
        must(qv_sm9_tpe_kgc_gen_keys_m(server_point.data(), user_scalar.data(), &bob.d, ke.data(), r.data()));
        c.resize(plain.size() + 96);
        uint32_t clen = 0;
        // Encrypts plain to Bob's identity with nonce tag 6, so the ciphertext is the same in
        // every process.
        must(qv_sm9_enc_kdf(c.data(), &clen, plain.data(), uint32_t(plain.size()), &bob.d, ppub_e.data(), k.data()));
        must(qv_sm9_tpe_user_hello_m(dec_hello.data(), c.data()));
        must(qv_sm9_tpe_server_response_m(dec_reply.data(), dec_hello.data(), server_point.data()));
    }

    void decapsulate()
    {
        auto k = fixed(7);
        // len starts at 0; encapsulation sets it to klen and writes the key into kem_key's
        // storage.
        qv_sm9_data key{0, kem_key.data()};
        must(qv_sm9_key_encapsule(&key, c_msg.data(), key_length, &bob.d, ppub_e.data(), k.data()));
        must(qv_sm9_tpke_user_hello_m(kem_hello.data(), c_msg.data()));
        must(qv_sm9_tpke_server_response_m(kem_reply.data(), kem_hello.data(), server_point.data()));
    }

    void exchange_keys()
    {
        // Both users' keys are split under the same master key, each with its own seed (tags 8 and
        // 9).
        bytes ke = from_hex(kx_ke);
        auto r_a = fixed(8), r_b = fixed(9), ra = fixed(10);
        must(qv_sm9_tpkx_kgc_gen_keys_m(a_point.data(), a_scalar.data(), &alice.d, ke.data(), r_a.data()));
        must(qv_sm9_tpkx_kgc_gen_keys_m(b_point.data(), b_scalar.data(), &bob.d, ke.data(), r_b.data()));
        // Alice's hello names Bob as the peer; ctx_a_hello keeps her state for the later query and
        // final.
        must(qv_sm9_tpkx_nocomfirm_sender_hello_m(ra_msg.data(), ctx_a_hello.data(), kx_ppub.data(), &bob.d,
                                                  ra.data()));
        must(qv_sm9_tpkx_nocomfirm_responsor_query_server_m(b_query.data(), ra_msg.data(), ctx_b.data()));
        must(qv_sm9_tpkx_nocomfirm_server_reply_m(b_reply.data(), b_query.data(), b_point.data()));
        // Bob's key is kept only to compare it with Alice's at the end.
        bytes bobs(agreed_length);
        must(responder_final(bobs.data(), rb_msg.data(), b_reply.data()));
        // The query writes into the context, so it runs on a copy and ctx_a_hello keeps the state
        // the hello left.
        ctx_a_query = ctx_a_hello;
        must(qv_sm9_tpkx_nocomfirm_sender_query_server_m(a_query.data(), rb_msg.data(), ctx_a_query.data()));
        must(qv_sm9_tpkx_nocomfirm_server_reply_m(a_reply.data(), a_query.data(), a_point.data()));
        must(sender_final(agreed.data(), a_reply.data(), ctx_a_query));
        // The honest run itself must end in one agreed key, or the target stops before fuzzing.
        if (bobs != agreed)
            __builtin_trap();
    }

    // Bob's final with his fixed nonce.
    uint32_t responder_final(unsigned char *key, unsigned char *rb_msg_out, const unsigned char *reply) const
    {
        auto rb = fixed(11);
        return qv_sm9_tpkx_nocomfirm_responsor_final_m(key, rb_msg_out, ctx_b.data(), reply, agreed_length,
                                                       b_scalar.data(), kx_ppub.data(), &bob.d, &alice.d, rb.data());
    }

    // Alice's final on a copy of a context, since the final uses it up.
    uint32_t sender_final(unsigned char *key, const unsigned char *reply, const bytes &ctx) const
    {
        bytes state = ctx;
        return qv_sm9_tpkx_nocomfirm_sender_final_m(key, reply, state.data(), agreed_length, a_scalar.data(),
                                                    &alice.d, &bob.d);
    }
};

// A key agreed from the honest messages must be the session's.
uint32_t agreed_key(const honest_session &s, const bytes &key, bool honest, uint32_t rc)
{
    // Traps only when the call succeeded on the honest message and gave another key; rc is passed
    // on so that run_patched_step traps when an honest message is refused.
    if (rc == QV_OK && honest && key != s.agreed)
        __builtin_trap();
    return rc;
}

const honest_session &session()
{
    // Built on the first call and reused for every input; the steps take it as const, so no input
    // can change what later inputs see.
    static const honest_session s;
    return s;
}



// The first input byte modulo 13 picks one of these entries in this order; for example 0 and 13
// both pick the offer step and 12 picks Alice's context.
const step<honest_session> steps[] = {
    {[](const honest_session &s) -> const bytes & { return s.offer; },
     [](const honest_session &s, bytes &m) {
         // Starts from a copy of the context as init left it, since user s1 stores the nonce in
         // it; the copy is cleared afterwards.
         qv_sm9_tps_user_ctx_m user = s.fresh_user;
         unsigned char digest[QV_SM9_TPS_SCALAR_MESSAGE_BYTES];
         // Same tag as in sign(), so an unchanged offer repeats the honest s1 exactly.
         auto nonce = fixed(4);
         const uint32_t rc =
             qv_sm9_tps_sign_user_s1_m(&user, digest, m.data(), plain.data(), uint32_t(plain.size()), nonce.data());
         qv_sm9_tps_sign_user_clear_m(&user);
         return rc;
     }},
    {[](const honest_session &s) -> const bytes & { return s.digest; },
     [](const honest_session &s, bytes &m) {
         // A copy, since s2 zeroes the state and the session is shared and const.
         bytes state = s.server_state;
         unsigned char answer[QV_SM9_TPS_SCALAR_MESSAGE_BYTES];
         return qv_sm9_tps_sign_server_s2_m(state.data(), answer, m.data(), s.server_scalar.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.answer; },
     [](const honest_session &s, bytes &m) {
         // A copy of the context after the honest s1, so each input gets an unused nonce for the
         // user's s2.
         qv_sm9_tps_user_ctx_m user = s.offered_user;
         unsigned char sig[QV_SM9_SIGNATURE_BYTES];
         const uint32_t rc = qv_sm9_tps_sign_user_s2_m(sig, &user, m.data());
         qv_sm9_tps_sign_user_clear_m(&user);
         return rc;
     }},
    {[](const honest_session &s) -> const bytes & { return s.dec_hello; },
     [](const honest_session &s, bytes &m) {
         unsigned char reply[QV_SM9_TP_REPLY_BYTES];
         return qv_sm9_tpe_server_response_m(reply, m.data(), s.server_point.data());
     }},
    {[](const honest_session &s) -> const bytes & {
         // Built once and kept: the 388-byte reply followed by the 105-byte ciphertext, 493 bytes
         // that patches may change in either part.
         static const bytes m = concat(s.dec_reply, s.c);
         return m;
     },
     [](const honest_session &s, bytes &m) {
         // Patching never changes the length, so the ciphertext is everything after the reply.
         const bytes c(m.begin() + QV_SM9_TP_REPLY_BYTES, m.end());
         // out is filled with this byte beforehand, so a failed final that wrote anything is
         // caught below.
         const uint8_t untouched = 0xA5;
         bytes out(plain.size(), untouched);
         uint32_t mlen = 0;
         const uint32_t rc = qv_sm9_tpe_user_final_kdf_m(out.data(), &mlen, m.data(), c.data(), uint32_t(c.size()),
                                                         &s.bob.d, s.user_scalar.data());
         // A success must give exactly the session's message and its length.
         if (rc == QV_OK && (mlen != plain.size() || out != plain))
             __builtin_trap();
         if (rc != QV_OK && out != bytes(plain.size(), untouched))
             __builtin_trap();
         return rc;
     }},
    {[](const honest_session &s) -> const bytes & { return s.kem_hello; },
     [](const honest_session &s, bytes &m) {
         unsigned char reply[QV_SM9_TP_REPLY_BYTES];
         return qv_sm9_tpke_server_response_m(reply, m.data(), s.server_point.data());
     }},
    {[](const honest_session &s) -> const bytes & {
         static const bytes m = concat(s.kem_reply, s.c_msg);
         return m;
     },
     [](const honest_session &s, bytes &m) {
         bytes key(key_length);
         qv_sm9_data k_out{0, key.data()};
         // The record passed as C_msg is the part of m after the reply.
         const uint32_t rc = qv_sm9_tpke_user_final_m(&k_out, key_length, m.data(), m.data() + QV_SM9_TP_REPLY_BYTES,
                                                      &s.bob.d, s.user_scalar.data());
         // The key is bound to nothing the user can check: only the honest
         // messages must give the session's key.
         const bool honest = std::equal(s.kem_reply.begin(), s.kem_reply.end(), m.begin()) &&
                             std::equal(s.c_msg.begin(), s.c_msg.end(), m.begin() + QV_SM9_TP_REPLY_BYTES);
         if (honest && key != s.kem_key)
             __builtin_trap();
         return rc;
     }},
    // Key exchange: what each user and each server receives.
    {[](const honest_session &s) -> const bytes & { return s.ra_msg; },
     [](const honest_session &, bytes &m) {
         // Bob's query step needs nothing from the session; the context it writes is thrown away.
         unsigned char query[69], ctx[QV_SM9_KX_CTX_BYTES];
         return qv_sm9_tpkx_nocomfirm_responsor_query_server_m(query, m.data(), ctx);
     }},
    {[](const honest_session &s) -> const bytes & { return s.b_query; },
     [](const honest_session &s, bytes &m) {
         unsigned char reply[QV_SM9_TP_REPLY_BYTES];
         return qv_sm9_tpkx_nocomfirm_server_reply_m(reply, m.data(), s.b_point.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.b_reply; },
     [](const honest_session &s, bytes &m) {
         bytes key(agreed_length);
         unsigned char rb_msg[69];
         // responder_final takes its nonce from fixed(11) on each call, so an unchanged reply
         // repeats Bob's honest key.
         return agreed_key(s, key, m == s.b_reply, s.responder_final(key.data(), rb_msg, m.data()));
     }},
    {[](const honest_session &s) -> const bytes & { return s.rb_msg; },
     [](const honest_session &s, bytes &m) {
         // Alice's query writes into her context, so it gets a fresh copy of the hello state for
         // each input.
         bytes ctx = s.ctx_a_hello;
         unsigned char query[69];
         return qv_sm9_tpkx_nocomfirm_sender_query_server_m(query, m.data(), ctx.data());
     }},
    {[](const honest_session &s) -> const bytes & { return s.a_reply; },
     [](const honest_session &s, bytes &m) {
         bytes key(agreed_length);
         // The honest reply is paired with Alice's context after her query; sender_final copies
         // that context before using it.
         return agreed_key(s, key, m == s.a_reply, s.sender_final(key.data(), m.data(), s.ctx_a_query));
     }},
    // Alice's context as her own storage gives it back.
    {[](const honest_session &s) -> const bytes & { return s.ctx_a_query; },
     [](const honest_session &s, bytes &m) {
         bytes key(agreed_length);
         // Here the reply stays honest and the 1388-byte context is patched instead, with offsets
         // taken modulo 1388.
         return agreed_key(s, key, m == s.ctx_a_query, s.sender_final(key.data(), s.a_reply.data(), m));
     }},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Empty inputs do nothing; every other input runs one step, and the target always returns 0.
    return run_patched_step(session(), steps, data, size);
}
