// Two-party SM9 through the exported interface: the published examples
// reproduced by split keys, wrong shares and tampered messages, and the
// refusals that keep a dishonest peer or a replay from learning a key.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "quillon.h"
#include "sm9_vectors.h"
#include "test_util.h"

using namespace sm9_vectors;
using qvtest::bytes;
using qvtest::from_hex;
using qvtest::to_hex;

namespace {

// Used as the modulus N: scalar_bytes reduces by it, and tests pass its 32 bytes wherever a scalar
// equal to N must be refused.
const char *const order_hex = "B640000002A3A6F1D603AB4FF58EC74449F2934B18EA8BEEE56EE19CD69ECF25";
// Used as q: bad_gt_values copies its 32 bytes into GT coefficients to build -1 and an
// out-of-range coefficient.
const char *const prime_hex = "B640000002A3A6F1D603AB4FF58EC74521F2934B1A7AEEDBE56F9B27E351457D";

// 32-byte big-endian value of an expression mod N, computed with GMP.
bytes scalar_bytes(const mpz_t v)
{
    // mpz_mod with a positive modulus gives a non-negative remainder, so a negative input such as
    // -r1·a comes back in [0, N-1].
    mpz_t n, r;
    mpz_init_set_str(n, order_hex, 16);
    mpz_init(r);
    mpz_mod(r, v, n);
    bytes out(32, 0);
    size_t count = 0;
    // Big-endian export of the remainder into the front of the zeroed buffer; count is the number
    // of bytes written, 0 when the remainder is 0.
    mpz_export(out.data(), &count, 1, 1, 1, 0, r);
    // Moves the significant bytes to the end. With a 31-byte remainder, count is 31: one zero goes
    // in front, the vector grows to 33, and resize drops the unwritten trailing zero.
    out.insert(out.begin(), 32 - count, 0);
    out.resize(32);
    mpz_clears(n, r, nullptr);
    return out;
}

// Left-pads the hex to 64 digits so from_hex gives a 32-byte big-endian scalar; "1234567" becomes
// 57 zeros followed by its 7 digits.
bytes hex_scalar(const char *hex) { return from_hex(std::string(64 - std::strlen(hex), '0') + hex); }

// Builds a length-prefixed record: the 4-byte length is copied in host byte order, then the
// payload. message(65, x) gives the 69-byte records that the hello buffers hold.
bytes message(uint32_t length, const bytes &payload)
{
    bytes out(4);
    std::memcpy(out.data(), &length, 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The signing key of the example split between the user and the server.
struct signing_shares {
    // The server's 32-byte scalar and the user's 65-byte point; together they stand for alice's
    // signing key under the example master key.
    bytes server_scalar = bytes(32), user_point = bytes(65);
    // A null k lets the library pick the split random. A given k is passed through and is wiped by
    // the split, as KgcSplitsWipeTheRandomAndRefuseBadKeys checks.
    explicit signing_shares(unsigned char *k = nullptr)
    {
        EXPECT_EQ(qv_sm9_tps_kgc_gen_keys_m(server_scalar.data(), user_point.data(), &alice, from_hex(sig_ks).data(),
                                            k),
                  QV_OK);
    }
};

// A split de: the server's point and the user's scalar.
struct decryption_shares {
    // A 129-byte point kept by the server and a 32-byte scalar kept by the user.
    bytes server_point = bytes(129), user_scalar = bytes(32);
};

// Splits id's decryption key under master key ke. Both split functions share one signature, so the
// flag only chooses which one is called.
decryption_shares split_de(const identity &id, const char *ke, bool key_exchange, unsigned char *k = nullptr)
{
    decryption_shares s;
    const auto split = key_exchange ? qv_sm9_tpkx_kgc_gen_keys_m : qv_sm9_tpe_kgc_gen_keys_m;
    EXPECT_EQ(split(s.server_point.data(), s.user_scalar.data(), &id, from_hex(ke).data(), k), QV_OK);
    return s;
}

// One run of the signing steps; the nonce shares null for random ones.
struct signing_run {
    // state carries the server's 32 bytes from server s1 to server s2. The offer carries the
    // server's first message to the user. answer is the server's length-prefixed 32-byte scalar,
    // of the same shape that message(32, ...) builds.
    bytes state = bytes(32), offer = bytes(QV_SM9_TPS_OFFER_BYTES), digest = bytes(36), answer = bytes(36);
    bytes sig = bytes(97);
    // Zero-initialised so that the destructor's clear is valid even if init never ran or failed.
    qv_sm9_tps_user_ctx_m ctx{};
    // Clearing in the destructor wipes the user context on every exit path, including a failed
    // ASSERT.
    ~signing_run() { qv_sm9_tps_sign_user_clear_m(&ctx); }

    // User init runs first, so a bad ppub or user point is reported before the server does any
    // work. Null alpha and beta make the server pick its nonce shares at random.
    uint32_t offer_step(const signing_shares &s, unsigned char *alpha = nullptr, unsigned char *beta = nullptr)
    {
        const uint32_t rc = qv_sm9_tps_sign_user_init_m(&ctx, from_hex(sig_ppub_s).data(), s.user_point.data());
        if (rc != QV_OK)
            return rc;
        return qv_sm9_tps_sign_server_s1_m(state.data(), offer.data(), alpha, beta, s.server_scalar.data(),
                                           from_hex(sig_ppub_s).data());
    }
    // User s1 reads the offer and the example message and writes the digest for the server; a null
    // r1 means a random one.
    uint32_t digest_step(unsigned char *r1 = nullptr)
    {
        const bytes msg = from_hex(sig_msg);
        return qv_sm9_tps_sign_user_s1_m(&ctx, digest.data(), offer.data(), msg.data(), uint32_t(msg.size()), r1);
    }
    // Server s2 turns the digest into the answer, and user s2 runs only if the server succeeded,
    // so the first failing code is the one returned.
    uint32_t finish(const signing_shares &s)
    {
        uint32_t rc = qv_sm9_tps_sign_server_s2_m(state.data(), answer.data(), digest.data(), s.server_scalar.data());
        if (rc == QV_OK)
            rc = qv_sm9_tps_sign_user_s2_m(sig.data(), &ctx, answer.data());
        return rc;
    }
    // Checks with the ordinary one-party verifier under alice's identity, so a two-party signature
    // must be an ordinary SM9 signature.
    uint32_t verify() const
    {
        const bytes msg = from_hex(sig_msg);
        return qv_sm9_verify(sig.data(), from_hex(sig_ppub_s).data(), &alice, msg.data(), uint32_t(msg.size()));
    }
};

class Sm9TwoParty : public ::testing::Test {
protected:
    // Runs once, before any test of the suite, so that every test sees initialised system
    // parameters.
    static void SetUpTestSuite() { qv_sm9_sys_init(); }
};

TEST_F(Sm9TwoParty, SplitNonceReproducesThePublishedSignatureInBothForms)
{
    // Both ways of computing the user's digest must give the same bytes: the one-call s1 and the
    // init/update/final stream.
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed);
        signing_shares shares;
        bytes r1(32), alpha(32), beta(32);
        // Splits the example's signing random sig_r into the three shares, so that the two-party
        // run reproduces the published signature byte for byte.
        ASSERT_EQ(qv_sm9_tp_sign_rnd_split_m(r1.data(), alpha.data(), beta.data(), from_hex(sig_r).data()), QV_OK);
        signing_run run;
        ASSERT_EQ(run.offer_step(shares, alpha.data(), beta.data()), QV_OK);
        if (streamed) {
            const bytes msg = from_hex(sig_msg);
            ASSERT_EQ(qv_sm9_tps_sign_user_s1_init_m(&run.ctx), QV_OK);
            // Feeds the message in two pieces split at byte 9; the digest must equal the one-call
            // result, so chunking must not change it.
            ASSERT_EQ(qv_sm9_tps_sign_user_s1_update_m(&run.ctx, msg.data(), 9), QV_OK);
            ASSERT_EQ(qv_sm9_tps_sign_user_s1_update_m(&run.ctx, msg.data() + 9, uint32_t(msg.size() - 9)), QV_OK);
            ASSERT_EQ(qv_sm9_tps_sign_user_s1_final_m(run.digest.data(), run.offer.data(), &run.ctx, r1.data()),
                      QV_OK);
        } else {
            ASSERT_EQ(run.digest_step(r1.data()), QV_OK);
        }
        ASSERT_EQ(run.finish(shares), QV_OK);
        EXPECT_EQ(to_hex(run.sig), sig_expected);
        // Caller randoms are wiped once used.
        for (const bytes *b : {&r1, &alpha, &beta})
            EXPECT_EQ(*b, bytes(32, 0));
    }
}

TEST_F(Sm9TwoParty, RandomSharesSignAndAWrongShareDoesNot)
{
    // other is a second, independent split of the same key; its server scalar does not pair with
    // shares' user point.
    signing_shares shares, other;
    signing_run run;
    ASSERT_EQ(run.offer_step(shares), QV_OK);
    ASSERT_EQ(run.digest_step(), QV_OK);
    ASSERT_EQ(run.finish(shares), QV_OK);
    EXPECT_EQ(run.verify(), QV_OK);

    signing_run mixed;
    signing_shares wrong;
    wrong.server_scalar = other.server_scalar; // the user's point of one split, the server's scalar of another
    wrong.user_point = shares.user_point;
    ASSERT_EQ(mixed.offer_step(wrong), QV_OK);
    ASSERT_EQ(mixed.digest_step(), QV_OK);
    ASSERT_EQ(mixed.finish(wrong), QV_OK);
    // Every step accepts the mismatched halves; the error shows only when the signature is
    // verified.
    EXPECT_EQ(mixed.verify(), QV_ERR_SM9_VERIFY);
}

TEST_F(Sm9TwoParty, EachNonceServesOneSignature)
{
    signing_shares shares;
    signing_run run;
    ASSERT_EQ(run.offer_step(shares), QV_OK);
    ASSERT_EQ(run.digest_step(), QV_OK);
    // Saved before finish, because finish wipes run.state.
    const bytes state = run.state;
    ASSERT_EQ(run.finish(shares), QV_OK);
    // The server's beta is wiped: a second s2 on it fails, even replayed.
    EXPECT_EQ(run.state, bytes(32, 0));
    // Server s2 on the wiped state fails with the invalid-point code rather than signing with a
    // zero beta.
    EXPECT_EQ(qv_sm9_tps_sign_server_s2_m(run.state.data(), run.answer.data(), run.digest.data(),
                                          shares.server_scalar.data()),
              QV_ERR_INVALID_POINT);
    // The user's r1 is gone: a second s2 on one s1 fails.
    EXPECT_EQ(qv_sm9_tps_sign_user_s2_m(run.sig.data(), &run.ctx, run.answer.data()), QV_ERR_INVALID_POINT);
    // A new s1 on the same context starts a new signature.
    bytes again = state;
    // s1 writes a new state and a new offer, so the copied old state is overwritten. The user
    // context from the first init is reused without a new user init.
    ASSERT_EQ(qv_sm9_tps_sign_server_s1_m(again.data(), run.offer.data(), nullptr, nullptr,
                                          shares.server_scalar.data(), from_hex(sig_ppub_s).data()),
              QV_OK);
    // The new state must be in run.state, because finish reads it from there.
    run.state = again;
    ASSERT_EQ(run.digest_step(), QV_OK);
    ASSERT_EQ(run.finish(shares), QV_OK);
    EXPECT_EQ(run.verify(), QV_OK);
    // Steps out of order are refused.
    qv_sm9_tps_user_ctx_m blank{};
    // After a finished signature the context has no pending digest, so update and final are
    // refused until a new s1 init.
    EXPECT_EQ(qv_sm9_tps_sign_user_s1_update_m(&run.ctx, run.digest.data(), 4), QV_ERR_INVALID_POINT);
    EXPECT_EQ(qv_sm9_tps_sign_user_s1_final_m(run.digest.data(), run.offer.data(), &run.ctx, nullptr),
              QV_ERR_INVALID_POINT);
    // A context that never went through user init cannot start a streamed s1.
    EXPECT_EQ(qv_sm9_tps_sign_user_s1_init_m(&blank), QV_ERR_INVALID_POINT);
}

// GT values that must not be raised to a secret: -1 (order 2), the
// identity, a coefficient equal to q, zero.
std::vector<std::pair<const char *, bytes>> bad_gt_values()
{
    // Each GT value is 384 bytes, twelve 32-byte coefficients; the code treats the last 32 bytes,
    // offset 352, as the constant term.
    bytes minus_one(384, 0), one(384, 0), too_big(384, 0), zero(384, 0);
    // Puts q in the constant term; the next line lowers it to q - 1, which is -1 mod q.
    std::memcpy(minus_one.data() + 352, from_hex(prime_hex).data(), 32);
    minus_one[383] -= 1; // q ends in 7D
    one[383] = 1;
    // q in the first coefficient plus a constant 1: the identity with one coefficient out of
    // range.
    std::memcpy(too_big.data(), from_hex(prime_hex).data(), 32);
    too_big[383] = 1;
    return {{"order 2", minus_one}, {"identity", one}, {"coefficient q", too_big}, {"zero", zero}};
}

TEST_F(Sm9TwoParty, UserRefusesOffersThatWouldRevealItsKey)
{
    signing_shares shares;
    signing_run run;
    ASSERT_EQ(run.offer_step(shares), QV_OK);
    // Kept so that each change below alters the valid offer in exactly one field.
    const bytes good = run.offer;

    struct change {
        const char *what;
        size_t at;
        bytes value;
    };
    // Offer layout as used here: a 4-byte length, the 32-byte scalar a at offset 4, then two
    // 384-byte GT values at 36 and 420. a must lie in [1, N-1].
    std::vector<change> changes = {
        {"a = 0", 4, bytes(32, 0)},
        {"a = N", 4, from_hex(order_hex)},
    };
    // Each bad GT value is tried in both GT fields, giving eight more cases.
    for (const auto &[name, gt] : bad_gt_values()) {
        changes.push_back({name, 4 + 32, gt});
        changes.push_back({name, 4 + 32 + 384, gt});
    }
    for (const auto &c : changes) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.at));
        run.offer = good;
        std::memcpy(run.offer.data() + c.at, c.value.data(), c.value.size());
        // A non-zero r1 makes the wipe visible: the user must erase its random even when it
        // refuses the offer.
        bytes r1(32, 0x5A);
        EXPECT_EQ(run.digest_step(r1.data()), QV_ERR_INVALID_POINT);
        EXPECT_EQ(r1, bytes(32, 0));
    }
    run.offer = good;
    // Damaging the length prefix alone is enough for a refusal.
    run.offer[0] ^= 1; // length
    EXPECT_EQ(run.digest_step(), QV_ERR_INVALID_POINT);
}

TEST_F(Sm9TwoParty, UserRefusesAnAnswerThatMakesTheMultiplierZero)
{
    signing_shares shares;
    signing_run run;
    ASSERT_EQ(run.offer_step(shares), QV_OK);
    // A known r1 lets the test compute an answer that zeroes the user's multiplier.
    bytes r1 = hex_scalar("1234567");
    ASSERT_EQ(run.digest_step(r1.data()), QV_OK);
    // v = -r1 a makes l' = r1 a + v = 0.
    mpz_t a, v;
    mpz_inits(a, v, nullptr);
    // Reads a big-endian from the offer, just after its 4-byte length.
    mpz_import(a, 32, 1, 1, 1, 0, run.offer.data() + 4);
    mpz_mul_ui(v, a, 0x1234567);
    mpz_neg(v, v);
    // Reduces -0x1234567·a mod N into a 32-byte scalar v, so that r1·a + v ≡ 0.
    const bytes zeroing = scalar_bytes(v);
    mpz_clears(a, v, nullptr);
    // An answer giving l' = 0 is refused, so it cannot produce a signature with a degenerate
    // multiplier.
    EXPECT_EQ(qv_sm9_tps_sign_user_s2_m(run.sig.data(), &run.ctx, message(32, zeroing).data()),
              QV_ERR_INVALID_POINT);
    // v outside [1, N - 1] is refused too.
    ASSERT_EQ(run.digest_step(), QV_OK);
    // An answer equal to N is out of range, even though it is congruent to 0.
    EXPECT_EQ(qv_sm9_tps_sign_user_s2_m(run.sig.data(), &run.ctx, message(32, from_hex(order_hex)).data()),
              QV_ERR_INVALID_POINT);
}

TEST_F(Sm9TwoParty, ServerRefusesZeroSharesAndBadInputs)
{
    signing_shares shares;
    // state and offer are output buffers for calls that are all expected to fail.
    bytes state(32), offer(QV_SM9_TPS_OFFER_BYTES), zero(32, 0), order = from_hex(order_hex);
    const bytes ppub = from_hex(sig_ppub_s);
    struct row {
        const char *what;
        bytes alpha, beta, scalar;
    } const rows[] = {
        {"alpha 0", bytes(32, 0), bytes(32, 1), shares.server_scalar},
        {"beta N", bytes(32, 1), order, shares.server_scalar},
        {"scalar 0", bytes(32, 1), bytes(32, 1), zero},
        {"scalar N", bytes(32, 1), bytes(32, 1), order},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        bytes alpha = r.alpha, beta = r.beta;
        EXPECT_EQ(qv_sm9_tps_sign_server_s1_m(state.data(), offer.data(), alpha.data(), beta.data(), r.scalar.data(),
                                              ppub.data()),
                  QV_ERR_INVALID_POINT);
        // Both nonce shares are wiped even though the call is refused.
        EXPECT_EQ(alpha, bytes(32, 0));
        EXPECT_EQ(beta, bytes(32, 0));
    }
    bytes bad_ppub = ppub;
    // Flipping one bit of the master public key makes both server s1 and user init refuse it.
    bad_ppub[100] ^= 1;
    EXPECT_EQ(qv_sm9_tps_sign_server_s1_m(state.data(), offer.data(), nullptr, nullptr,
                                          shares.server_scalar.data(), bad_ppub.data()),
              QV_ERR_INVALID_POINT);
    qv_sm9_tps_user_ctx_m ctx;
    EXPECT_EQ(qv_sm9_tps_sign_user_init_m(&ctx, bad_ppub.data(), shares.user_point.data()), QV_ERR_INVALID_POINT);
    bytes bad_point = shares.user_point;
    // Flips a bit in the last byte of the user's point; user init must reject the result.
    bad_point[64] ^= 1;
    EXPECT_EQ(qv_sm9_tps_sign_user_init_m(&ctx, ppub.data(), bad_point.data()), QV_ERR_INVALID_POINT);
}

// The example ciphertexts in the three modes, decrypted in two parties.
struct cipher_case {
    const char *mode;
    bytes c;
    bytes plain;
    // Every two-party decryption final shares the kdf final's signature, so a case can hold any of
    // them.
    decltype(&qv_sm9_tpe_user_final_kdf_m) final;
};

std::vector<cipher_case> example_ciphertexts()
{
    // The CBC example: ECB's C1 with a zero IV, made here.
    const bytes m = from_hex(enc_ecb_M);
    // m.size() + 112 bytes leaves room for the ciphertext of m beyond its own length.
    bytes cbc(m.size() + 112), r = from_hex(enc_r);
    const unsigned char iv[16] = {};
    uint32_t clen = 0;
    // The example r and an all-zero IV make the CBC ciphertext fixed, so it can serve as an
    // example like the others.
    EXPECT_EQ(qv_sm9_enc_sm4_cbc(cbc.data(), &clen, m.data(), uint32_t(m.size()), &bob, from_hex(enc_ppub_e).data(),
                                 r.data(), iv),
              QV_OK);
    // The ECB ciphertext is listed twice, to check that qv_sm9_tpe_user_final_sm4_m decrypts it as
    // the ECB final does.
    return {
        {"kdf", from_hex(enc_kdf_C), from_hex(enc_msg), qv_sm9_tpe_user_final_kdf_m},
        {"ecb", from_hex(enc_ecb_C), m, qv_sm9_tpe_user_final_sm4_ecb_m},
        {"ecb alias", from_hex(enc_ecb_C), m, qv_sm9_tpe_user_final_sm4_m},
        {"cbc", cbc, m, qv_sm9_tpe_user_final_sm4_cbc_m},
    };
}

// Chains the three steps: the user's hello taken from C1, the server's reply made with its point,
// then the mode's final with the user's scalar. The first failure is returned, and out is resized
// only on success.
uint32_t decrypt_in_two_parties(const cipher_case &cc, const decryption_shares &s, bytes &out, uint32_t preset)
{
    bytes hello(69), reply(QV_SM9_TP_REPLY_BYTES);
    uint32_t rc = qv_sm9_tpe_user_hello_m(hello.data(), cc.c.data());
    if (rc == QV_OK)
        rc = qv_sm9_tpe_server_response_m(reply.data(), hello.data(), s.server_point.data());
    // preset shows whether the final relies on what *mlen holds on entry.
    uint32_t mlen = preset;
    if (rc == QV_OK)
        rc = cc.final(out.data(), &mlen, reply.data(), cc.c.data(), uint32_t(cc.c.size()), &bob,
                      s.user_scalar.data());
    if (rc == QV_OK)
        out.resize(mlen);
    return rc;
}

TEST_F(Sm9TwoParty, DecryptionOfTheExamplesInAllModes)
{
    const decryption_shares shares = split_de(bob, enc_ke, false);
    const decryption_shares other = split_de(bob, enc_ke, false);
    for (const auto &cc : example_ciphertexts()) {
        SCOPED_TRACE(cc.mode);
        // The length comes from clen, whatever *mlen_io held.
        for (const uint32_t preset : {0u, 5u, 0xFFFFFFFFu}) {
            // The ciphertext's size is more than enough room for the plaintext; out shrinks to
            // mlen on success.
            bytes out(cc.c.size(), 0);
            ASSERT_EQ(decrypt_in_two_parties(cc, shares, out, preset), QV_OK);
            EXPECT_EQ(out, cc.plain);
        }
        // A wrong share: the MAC does not match and no plaintext is written.
        decryption_shares wrong = shares;
        // The user scalar of one split with the server point of another gives a wrong pairing
        // value.
        wrong.server_point = other.server_point;
        bytes out(cc.c.size(), 0xEE);
        EXPECT_EQ(decrypt_in_two_parties(cc, wrong, out, 0), QV_ERR_SM9_DEC_MAC);
        // 0xEE in every byte shows that the failed MAC check wrote nothing.
        EXPECT_EQ(out, bytes(cc.c.size(), 0xEE));
        // A flipped bit of C3 likewise.
        cipher_case flipped = cc;
        // C1 takes the first 64 bytes, so offset 69 is inside C3.
        flipped.c[64 + 5] ^= 0x10;
        EXPECT_EQ(decrypt_in_two_parties(flipped, shares, out, 0), QV_ERR_SM9_DEC_MAC);
        EXPECT_EQ(out, bytes(cc.c.size(), 0xEE));
    }
}

TEST_F(Sm9TwoParty, DecryptionRefusesBadPointsRepliesAndLengths)
{
    const decryption_shares shares = split_de(bob, enc_ke, false);
    // Index 1 is the ECB case.
    const cipher_case cc = example_ciphertexts()[1];
    bytes hello(69), reply(QV_SM9_TP_REPLY_BYTES), out(cc.c.size());
    uint32_t mlen = 0;

    bytes off_curve = cc.c;
    // Flips the last byte of C1, which puts it off the curve; the hello refuses it.
    off_curve[63] ^= 1;
    EXPECT_EQ(qv_sm9_tpe_user_hello_m(hello.data(), off_curve.data()), QV_ERR_SM9_DEC_C1);
    // The server checks a hello it did not see made.
    bytes forged = message(65, bytes(1, 0x04));
    forged.insert(forged.end(), off_curve.begin(), off_curve.begin() + 64);
    EXPECT_EQ(qv_sm9_tpe_server_response_m(reply.data(), forged.data(), shares.server_point.data()),
              QV_ERR_SM9_DEC_C1);
    // Replaces the 0x04 byte with 0x05, which the server refuses even though the coordinates are
    // unchanged.
    forged[4] = 0x05;
    EXPECT_EQ(qv_sm9_tpe_server_response_m(reply.data(), forged.data(), shares.server_point.data()),
              QV_ERR_SM9_DEC_C1);
    // The final also checks C1 in the ciphertext itself, not only the reply.
    EXPECT_EQ(qv_sm9_tpe_user_final_sm4_ecb_m(out.data(), &mlen, reply.data(), off_curve.data(),
                                              uint32_t(off_curve.size()), &bob, shares.user_scalar.data()),
              QV_ERR_SM9_DEC_C1);

    // Replies that are not GT values of order N, and a zero user share.
    ASSERT_EQ(qv_sm9_tpe_user_hello_m(hello.data(), cc.c.data()), QV_OK);
    // A genuine reply is made first; the cases below replace it with bad GT values.
    ASSERT_EQ(qv_sm9_tpe_server_response_m(reply.data(), hello.data(), shares.server_point.data()), QV_OK);
    for (const auto &[name, gt] : bad_gt_values()) {
        SCOPED_TRACE(name);
        // A reply that is not a GT value of order N is refused before the user raises it to its
        // secret scalar.
        EXPECT_EQ(qv_sm9_tpe_user_final_sm4_ecb_m(out.data(), &mlen, message(384, gt).data(), cc.c.data(),
                                                  uint32_t(cc.c.size()), &bob, shares.user_scalar.data()),
                  QV_ERR_INVALID_POINT);
    }
    // A zero user scalar is refused even with a valid reply.
    EXPECT_EQ(qv_sm9_tpe_user_final_sm4_ecb_m(out.data(), &mlen, reply.data(), cc.c.data(), uint32_t(cc.c.size()),
                                              &bob, bytes(32, 0).data()),
              QV_ERR_INVALID_POINT);

    // Each row passes cc.c with a clen that does not fit that mode, together with the expected
    // code. The kdf final reports these as a zero key, the SM4 finals as a length error.
    struct {
        decltype(&qv_sm9_tpe_user_final_kdf_m) final;
        uint32_t clen, code;
    } const lengths[] = {
        {qv_sm9_tpe_user_final_kdf_m, 96, QV_ERR_SM9_DEC_ZERO_KEY},
        {qv_sm9_tpe_user_final_kdf_m, 40, QV_ERR_SM9_DEC_ZERO_KEY},
        {qv_sm9_tpe_user_final_sm4_ecb_m, 80, QV_ERR_SM9_CLEN},
        {qv_sm9_tpe_user_final_sm4_ecb_m, 120, QV_ERR_SM9_CLEN},
        {qv_sm9_tpe_user_final_sm4_cbc_m, 96, QV_ERR_SM9_CLEN},
        {qv_sm9_tpe_user_final_sm4_cbc_m, 100, QV_ERR_SM9_CLEN},
    };
    for (const auto &l : lengths) {
        SCOPED_TRACE(l.clen);
        EXPECT_EQ(l.final(out.data(), &mlen, reply.data(), cc.c.data(), l.clen, &bob, shares.user_scalar.data()),
                  l.code);
    }
}

TEST_F(Sm9TwoParty, DecapsulationOfTheExample)
{
    const decryption_shares shares = split_de(bob, enc_ke, false);
    const decryption_shares other = split_de(bob, enc_ke, false);
    // The example C as a 69-byte record with a 65-byte length prefix.
    const bytes c_msg = message(65, from_hex(kem_C));
    bytes hello(69), reply(QV_SM9_TP_REPLY_BYTES), key(32);
    // len starts at 0; the final sets it to the key length it wrote.
    qv_sm9_data k_out{0, key.data()};
    ASSERT_EQ(qv_sm9_tpke_user_hello_m(hello.data(), c_msg.data()), QV_OK);
    // The decapsulation hello passes C through unchanged.
    EXPECT_EQ(hello, c_msg);
    ASSERT_EQ(qv_sm9_tpke_server_response_m(reply.data(), hello.data(), shares.server_point.data()), QV_OK);
    ASSERT_EQ(qv_sm9_tpke_user_final_m(&k_out, 32, reply.data(), c_msg.data(), &bob, shares.user_scalar.data()),
              QV_OK);
    EXPECT_EQ(k_out.len, 32u);
    EXPECT_EQ(to_hex(key), kem_K);

    // A wrong share gives another key.
    ASSERT_EQ(qv_sm9_tpke_server_response_m(reply.data(), hello.data(), other.server_point.data()), QV_OK);
    // Decapsulation has no MAC, so a wrong server share still succeeds; only the key shows the
    // difference.
    ASSERT_EQ(qv_sm9_tpke_user_final_m(&k_out, 32, reply.data(), c_msg.data(), &bob, shares.user_scalar.data()),
              QV_OK);
    EXPECT_NE(to_hex(key), kem_K);

    bytes bad = c_msg;
    // The point prefix 0x05 is refused by both the hello and the server.
    bad[4] = 0x05;
    EXPECT_EQ(qv_sm9_tpke_user_hello_m(hello.data(), bad.data()), QV_ERR_SM9_DECAP_C);
    EXPECT_EQ(qv_sm9_tpke_server_response_m(reply.data(), bad.data(), shares.server_point.data()),
              QV_ERR_SM9_DECAP_C);
    // A requested key length of 0 is refused.
    EXPECT_EQ(qv_sm9_tpke_user_final_m(&k_out, 0, reply.data(), c_msg.data(), &bob, shares.user_scalar.data()),
              QV_ERR_KEY_LENGTH);
}

// The exchange of the example: each user's de split with its own server.
struct exchange {
    // Each user's key is split for key exchange under the example master key; a is alice, the
    // sender, and b is bob, the responder.
    decryption_shares a = split_de(alice, kx_ke, true), b = split_de(bob, kx_ke, true);
    bytes ctx_a = bytes(QV_SM9_KX_CTX_BYTES), ctx_b = bytes(QV_SM9_KX_CTX_BYTES);
    bytes ra_msg = bytes(69), rb_msg = bytes(69), key_a = bytes(16), key_b = bytes(16);
    // The example randoms; the hellos and finals wipe them once used.
    bytes ra = from_hex(kx_ra), rb = from_hex(kx_rb);

    // Exactly 69-byte records and queries, so an over-read or over-write shows.
    uint32_t run(const bytes &server_b_point)
    {
        const bytes ppub = from_hex(kx_ppub_e);
        bytes query(69), reply(QV_SM9_TP_REPLY_BYTES);
        // Order: A's hello gives RA; B asks its server about RA and finishes with key_b and RB;
        // then A asks its server about RB and finishes with key_a. The codes are OR-ed, so each
        // step runs even after an earlier failure, and the combined value is compared with QV_OK.
        uint32_t rc = qv_sm9_tpkx_nocomfirm_sender_hello_m(ra_msg.data(), ctx_a.data(), ppub.data(), &bob, ra.data());
        rc |= qv_sm9_tpkx_nocomfirm_responsor_query_server_m(query.data(), ra_msg.data(), ctx_b.data());
        // B's server uses the point passed in, so a test can substitute another split of bob's
        // key.
        rc |= qv_sm9_tpkx_nocomfirm_server_reply_m(reply.data(), query.data(), server_b_point.data());
        rc |= qv_sm9_tpkx_nocomfirm_responsor_final_m(key_b.data(), rb_msg.data(), ctx_b.data(), reply.data(), 16,
                                                      b.user_scalar.data(), ppub.data(), &bob, &alice, rb.data());
        rc |= qv_sm9_tpkx_nocomfirm_sender_query_server_m(query.data(), rb_msg.data(), ctx_a.data());
        rc |= qv_sm9_tpkx_nocomfirm_server_reply_m(reply.data(), query.data(), a.server_point.data());
        rc |= qv_sm9_tpkx_nocomfirm_sender_final_m(key_a.data(), reply.data(), ctx_a.data(), 16,
                                                   a.user_scalar.data(), &alice, &bob);
        return rc;
    }
};

TEST_F(Sm9TwoParty, KeyExchangeOfTheExampleAtHid2)
{
    example_hids hids;
    exchange x;
    ASSERT_EQ(x.run(x.b.server_point), QV_OK);
    // Skips the 4-byte length prefix to compare the 65-byte points.
    EXPECT_EQ(to_hex(x.ra_msg.data() + 4, 65), kx_RA);
    EXPECT_EQ(to_hex(x.rb_msg.data() + 4, 65), kx_RB);
    EXPECT_EQ(to_hex(x.key_a), kx_sk);
    EXPECT_EQ(to_hex(x.key_b), kx_sk);
    // Both randoms were wiped after use.
    EXPECT_EQ(x.ra, bytes(32, 0));
    EXPECT_EQ(x.rb, bytes(32, 0));

    // With another split of Bob's key at his server, the keys differ.
    exchange y;
    // y.b's user scalar is paired with the server point of a fresh split. A's side still uses a
    // matching split and the same ra and rb, so key_a is unchanged while key_b differs.
    ASSERT_EQ(y.run(split_de(bob, kx_ke, true).server_point), QV_OK);
    EXPECT_EQ(y.key_a, x.key_a);
    EXPECT_NE(y.key_b, x.key_a);
}

TEST_F(Sm9TwoParty, KeyExchangeNonceServesOneFinalAndPointsAreChecked)
{
    exchange x;
    ASSERT_EQ(x.run(x.b.server_point), QV_OK);
    ASSERT_EQ(x.key_a, x.key_b);
    bytes reply(QV_SM9_TP_REPLY_BYTES, 0), query(69);
    // ctx_a was used up by the first final; a second final, or a new query, on it is refused.
    EXPECT_EQ(qv_sm9_tpkx_nocomfirm_sender_final_m(x.key_a.data(), reply.data(), x.ctx_a.data(), 16,
                                                   x.a.user_scalar.data(), &alice, &bob),
              QV_ERR_INVALID_POINT);
    EXPECT_EQ(qv_sm9_tpkx_nocomfirm_sender_query_server_m(query.data(), x.rb_msg.data(), x.ctx_a.data()),
              QV_ERR_INVALID_POINT);

    bytes off_curve = x.ra_msg;
    // Flips the last byte of RA, which puts it off the curve; both B's query and its server check
    // it.
    off_curve[68] ^= 1;
    bytes ctx(QV_SM9_KX_CTX_BYTES);
    EXPECT_EQ(qv_sm9_tpkx_nocomfirm_responsor_query_server_m(query.data(), off_curve.data(), ctx.data()),
              QV_ERR_INVALID_POINT);
    EXPECT_EQ(qv_sm9_tpkx_nocomfirm_server_reply_m(reply.data(), off_curve.data(), x.b.server_point.data()),
              QV_ERR_INVALID_POINT);
    bytes wrong_length = x.ra_msg;
    // A length prefix other than 65 is refused.
    wrong_length[0] = 64;
    EXPECT_EQ(qv_sm9_tpkx_nocomfirm_responsor_query_server_m(query.data(), wrong_length.data(), ctx.data()),
              QV_ERR_INVALID_POINT);
    // A damaged context is refused.
    exchange y;
    // A fresh hello with a random ra gives a valid context, so the refusal below comes only from
    // the flipped byte.
    ASSERT_EQ(qv_sm9_tpkx_nocomfirm_sender_hello_m(y.ra_msg.data(), y.ctx_a.data(), from_hex(kx_ppub_e).data(), &bob,
                                                   nullptr),
              QV_OK);
    // One flipped bit at offset 40 makes the sender's query refuse the context.
    y.ctx_a[40] ^= 1;
    EXPECT_EQ(qv_sm9_tpkx_nocomfirm_sender_query_server_m(query.data(), x.rb_msg.data(), y.ctx_a.data()),
              QV_ERR_INVALID_POINT);
}

TEST_F(Sm9TwoParty, KgcSplitsWipeTheRandomAndRefuseBadKeys)
{
    // 0x77 in every byte shows that the split random is wiped after use.
    bytes k(32, 0x77), server(32), point(65);
    ASSERT_EQ(qv_sm9_tps_kgc_gen_keys_m(server.data(), point.data(), &alice, from_hex(sig_ks).data(), k.data()),
              QV_OK);
    EXPECT_EQ(k, bytes(32, 0));
    // A zero master key is refused.
    EXPECT_EQ(qv_sm9_tps_kgc_gen_keys_m(server.data(), point.data(), &alice, bytes(32, 0).data(), nullptr),
              QV_ERR_INVALID_POINT);
    // The master key for which H1("Alice" || 01) + ks = 0 gives no key.
    const bytes ks = from_hex("8B73B973C97CF634238D2CB5F667E6BF6B55A5BD5C6D2C2FA3EEB9E66F189F7A");
    EXPECT_EQ(qv_sm9_tps_kgc_gen_keys_m(server.data(), point.data(), &alice, ks.data(), nullptr), QV_ERR_SM9_KGC_ZERO);

    // k = 1: the point is the key itself and the scalar 1.
    bytes one(32, 0), p(129), s(32), de(129);
    // A split random equal to 1.
    one[31] = 1;
    ASSERT_EQ(qv_sm9_tpe_kgc_gen_keys_m(p.data(), s.data(), &bob, from_hex(enc_ke).data(), one.data()), QV_OK);
    // The reference de of bob from the one-party key generator.
    ASSERT_EQ(qv_sm9_kgc_gen_user_private_key_de(de.data(), &bob, from_hex(enc_ke).data(), 3), QV_OK);
    // With k = 1 the server's point is the whole de and the user's scalar is 1.
    EXPECT_EQ(p, de);
    EXPECT_EQ(to_hex(s), std::string(63, '0') + "1");
}

} // namespace
