// Known-answer tests of two-party SM9: the example keys split with fixed
// factors k and the example nonces split into fixed shares reproduce the
// published signature, plaintext, encapsulated key and agreed key.
#include <iterator>

#include "../internal.h"
#include "../self_test.h"
#include "self_test_vectors.h"
#include "system.h"

namespace quillon::self_test {
namespace {

using namespace sm9_examples;

// The factors k of the key splits (fixed for the test, random in use).
const char split_sign[] = "9880143D4965BA0B7DC8FF9346650FD24F37B1A0473225459C985DC4E1AFAC1F";
// These factors split the encryption key and the two key-exchange keys.
const char split_enc[] = "5EDD20231C6F64437E807C778A0A47C17EF9DFAD2ABB8762529BC9455FBF1717";
const char split_kx_alice[] = "9109F9DF07C433870FD8474666E22431851AF9D301F68D2AE6FB8DB1991B9EE4";
const char split_kx_bob[] = "4952E5E33461989540F70672976F3A7B502A1825801E0E860D4687B4029C9896";
// The signature example's nonce as r1 alpha + beta (mod N).
const char sign_r1[] = "2B0AC19FDD47EA2180DBA0AF04FFA0A446ECCB8D659B1B36A5A5E6A1F40A341A";
// alpha and beta are the server's nonce shares and r1 is the user's. With these values the
// combined nonce equals sign_r, so the signature must match sign_expected.
const char sign_alpha[] = "29297251B6B645B06D55BC48AF35826860FE97FD07EC9C816D6FE0525C26F210";
const char sign_beta[] = "A9AC3456F41749010380797BC719AC8DD4B8C64BACBB51A75353643CD4323D10";

// The KGC splits ds into a server scalar and a user point. The server then produces an offer from
// its shares. The user hashes the message against the offer using r1, the server answers the
// digest, and the user finishes the signature.
uint32_t tp_sign(const report &rep)
{
    identity alice("Alice");
    const byte_string ks = from_hex(sign_ks);
    byte_string ppub(129), user_point(65), server_scalar(32), k = from_hex(split_sign);
    byte_string r1 = from_hex(sign_r1), alpha = from_hex(sign_alpha), beta = from_hex(sign_beta);
    // state is the server's 32-byte memory between its first step and its second.
    byte_string state(32), offer(QV_SM9_TPS_OFFER_BYTES), digest(36), answer(36), sig(97);
    uint32_t result = qv_sm9_kgc_gen_master_public_key_ps(ppub.data(), ks.data());
    result |= qv_sm9_tps_kgc_gen_keys_m(server_scalar.data(), user_point.data(), &alice.d, ks.data(), k.data());
    qv_sm9_tps_user_ctx_m ctx;
    result |= qv_sm9_tps_sign_user_init_m(&ctx, ppub.data(), user_point.data());
    result |= qv_sm9_tps_sign_server_s1_m(state.data(), offer.data(), alpha.data(), beta.data(),
                                          server_scalar.data(), ppub.data());
    const auto *m = reinterpret_cast<const unsigned char *>(message_ibs);
    result |= qv_sm9_tps_sign_user_s1_m(&ctx, digest.data(), offer.data(), m, sizeof message_ibs - 1, r1.data());
    result |= qv_sm9_tps_sign_server_s2_m(state.data(), answer.data(), digest.data(), server_scalar.data());
    result |= qv_sm9_tps_sign_user_s2_m(sig.data(), &ctx, answer.data());
    // The user context is cleared before the comparison, so it is cleared even when the signature
    // is wrong.
    qv_sm9_tps_sign_user_clear_m(&ctx);
    result |= expect(rep, sig, sign_expected);
    return result;
}

// One user of the exchange example: de split for the key exchange.
struct kx_user {
    identity id;
    // These buffers are sized by their member initializers, which run before the constructor body
    // writes the split into them.
    byte_string server_point = byte_string(129), user_scalar = byte_string(32);
    kx_user(const char *name, const char *split) : id(name)
    {
        byte_string k = from_hex(split);
        // The temporary from from_hex(kx_ke) lives until the end of this full expression, so the
        // pointer stays valid during the call.
        status = qv_sm9_tpkx_kgc_gen_keys_m(server_point.data(), user_scalar.data(), &id.d, from_hex(kx_ke).data(),
                                            k.data());
    }
    // This is the split's status. It is read before any exchange step, so a failed split still
    // fails the test.
    uint32_t status;
};

// Bob answers Alice's hello by querying the server, which applies his server point. He then
// finishes with his user scalar, producing his key and his reply. Alice queries the server with
// that reply in the same way, then finishes.
uint32_t tp_key_exchange(const report &rep)
{
    kx_user alice("Alice", split_kx_alice), bob("Bob", split_kx_bob);
    byte_string ppub(65), ra = from_hex(kx_ra), rb = from_hex(kx_rb), key_a(16), key_b(16);
    byte_string ctx_a(QV_SM9_KX_CTX_BYTES), ctx_b(QV_SM9_KX_CTX_BYTES);
    // query and reply are reused by both parties. Bob's round completes before Alice's begins, so
    // the second use overwrites nothing still needed.
    unsigned char ra_msg[69], rb_msg[69], query[69], reply[QV_SM9_TP_REPLY_BYTES];
    uint32_t result = alice.status | bob.status;
    result |= qv_sm9_kgc_gen_master_public_key_pe(ppub.data(), from_hex(kx_ke).data());
    result |= qv_sm9_tpkx_nocomfirm_sender_hello_m(ra_msg, ctx_a.data(), ppub.data(), &bob.id.d, ra.data());
    result |= qv_sm9_tpkx_nocomfirm_responsor_query_server_m(query, ra_msg, ctx_b.data());
    result |= qv_sm9_tpkx_nocomfirm_server_reply_m(reply, query, bob.server_point.data());
    result |= qv_sm9_tpkx_nocomfirm_responsor_final_m(key_b.data(), rb_msg, ctx_b.data(), reply, 16,
                                                      bob.user_scalar.data(), ppub.data(), &bob.id.d, &alice.id.d,
                                                      rb.data());
    result |= qv_sm9_tpkx_nocomfirm_sender_query_server_m(query, rb_msg, ctx_a.data());
    result |= qv_sm9_tpkx_nocomfirm_server_reply_m(reply, query, alice.server_point.data());
    result |= qv_sm9_tpkx_nocomfirm_sender_final_m(key_a.data(), reply, ctx_a.data(), 16, alice.user_scalar.data(),
                                                   &alice.id.d, &bob.id.d);
    wipe(ctx_a.data(), ctx_a.size());
    dump(rep, "    Alice's key: ", key_a.data(), key_a.size());
    dump(rep, "    Bob's key:   ", key_b.data(), key_b.size());
    result |= key_a == key_b ? 0 : 1;
    if (const char *expected = kx_expected(sm9::hid_for(sm9::hid_key_exchange)))
        result |= expect(rep, key_a, expected);
    return result;
}

// Bob's de split with the fixed factor: the server's point and the user's
// scalar.
uint32_t split_bob(byte_string &server_point, byte_string &user_scalar, const qv_sm9_data *bob)
{
    byte_string k = from_hex(split_enc);
    // assign sizes and zeroes both buffers before the KGC writes into them.
    server_point.assign(129, 0);
    user_scalar.assign(32, 0);
    return qv_sm9_tpe_kgc_gen_keys_m(server_point.data(), user_scalar.data(), bob, from_hex(enc_ke).data(),
                                     k.data());
}

// Encapsulates normally with the public parameters. It then recovers the key through the two-party
// steps: a user hello built from C, the server response with the server point, and the user final
// with the user scalar. The result must equal the published key.
uint32_t tp_key_unencapsule(const report &rep)
{
    identity bob("Bob");
    // server_point and user_scalar stay empty until split_bob sizes them.
    byte_string ppub(65), k(32), k2(32), c_msg(69), r = from_hex(kem_r), server_point, user_scalar;
    unsigned char hello[69], reply[QV_SM9_TP_REPLY_BYTES];
    uint32_t result = qv_sm9_kgc_gen_master_public_key_pe(ppub.data(), from_hex(enc_ke).data());
    result |= split_bob(server_point, user_scalar, &bob.d);
    qv_sm9_data k_out{0, k.data()}, k2_out{0, k2.data()};
    result |= qv_sm9_key_encapsule(&k_out, c_msg.data(), 32, &bob.d, ppub.data(), r.data());
    result |= qv_sm9_tpke_user_hello_m(hello, c_msg.data());
    result |= qv_sm9_tpke_server_response_m(reply, hello, server_point.data());
    // k2 is filled only by the two-party path, so its match proves that path alone recovers the
    // key.
    result |= qv_sm9_tpke_user_final_m(&k2_out, 32, reply, c_msg.data(), &bob.d, user_scalar.data());
    dump(rep, "    encapsualed key   : \n", k2.data(), k2.size());
    result |= expect(rep, k2, kem_expected_k);
    return result;
}

using tp_final = uint32_t (*)(unsigned char *, uint32_t *, const unsigned char *, const unsigned char *, uint32_t,
                              const qv_sm9_data *, const unsigned char *);

// Decryption through the three two-party steps with Bob's split key in
// place of de.
template <tp_final Final>
uint32_t two_party_decryption(unsigned char *m, uint32_t *mlen, const unsigned char *c, uint32_t clen,
                              const qv_sm9_data *id, const unsigned char *)
{
    byte_string server_point, user_scalar;
    unsigned char hello[69], reply[QV_SM9_TP_REPLY_BYTES];
    // The matching Dec signature passes de last, but it goes unused here. The split is rebuilt
    // from the identity and enc_ke on each call instead.
    uint32_t result = split_bob(server_point, user_scalar, id);
    // The hello is built from the ciphertext alone, so the server never sees the user scalar.
    result |= qv_sm9_tpe_user_hello_m(hello, c);
    result |= qv_sm9_tpe_server_response_m(reply, hello, server_point.data());
    result |= Final(m, mlen, reply, c, clen, id, user_scalar.data());
    return result;
}

uint32_t tp_enc_kdf(const report &rep)
{
    byte_string c;
    // Encryption is single-party. Only decryption goes through the split key, and the result is
    // compared with the published ciphertext.
    return sm9_encryption(rep, qv_sm9_enc_kdf, two_party_decryption<qv_sm9_tpe_user_final_kdf_m>, 96, false,
                          enc_kdf_expected, c);
}

uint32_t tp_enc_sm4_ecb(const report &rep)
{
    byte_string c;
    return sm9_encryption(rep, qv_sm9_enc_sm4_ecb, two_party_decryption<qv_sm9_tpe_user_final_sm4_ecb_m>, 96, true,
                          enc_ecb_expected, c);
}

uint32_t tp_enc_sm4_cbc(const report &rep)
{
    byte_string c;
    // There is no expected value here. The round trip back to the padded message is the whole
    // check.
    return sm9_encryption(rep, enc_sm4_cbc_zero_iv, two_party_decryption<qv_sm9_tpe_user_final_sm4_cbc_m>, 112,
                          true, nullptr, c);
}

} // namespace

uint32_t test_sm9_tp(const report &rep)
{
    static const sub_test tests[] = {
        {"qv_sm_self_test_sm9_tp_sign_m", tp_sign},
        {"qv_sm_self_test_sm9_tp_key_exchange_m", tp_key_exchange},
        {"qv_sm_self_test_sm9_tp_key_unencapsule_m", tp_key_unencapsule},
        {"qv_sm_self_test_sm9_tp_enc_kdf_m", tp_enc_kdf},
        {"qv_sm_self_test_sm9_tp_enc_sm4_ecb_m", tp_enc_sm4_ecb},
        {"qv_sm_self_test_sm9_tp_enc_sm4_cbc_m", tp_enc_sm4_cbc},
    };
    // No failure callback is passed, unlike the single-party group.
    return run_group(rep, "qv_sm_self_test_sm9_tp", tests, std::size(tests));
}

} // namespace quillon::self_test
