// Two-party SM2: both share schemes, keys split from an existing d or made
// jointly, against single-party SM2 and OpenSSL; and the refusals that keep
// one dishonest party from learning the other's share.
#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <cstring>
#include <random>

#include "openssl_peer.h"
#include "quillon.h"
#include "test_util.h"

using qvtest::bytes;
using qvtest::from_hex;
using qvtest::to_hex;

namespace {

const bytes order_minus_one = from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122");

// Together with origin, this picks one of the four key setups in every_way; it selects both how
// make_keys builds the key set and which of sign, decrypt and the split functions is called.
enum class scheme { multiplicative, additive };
enum class origin { split, joint };

// One key setup to test; name is printed through SCOPED_TRACE so a failure shows which setup
// broke.
struct way {
    scheme s;
    origin o;
    const char *name;
};

// Each party's record and the public key; d only when split from one.
struct key_set {
    // Each party's record is 64 bytes, read by shares_give_key as two 32-byte big-endian halves.
    // pk holds a 65-byte point, and d stays empty for joint keys because no single party ever
    // holds it.
    bytes client = bytes(64), server = bytes(64), pk = bytes(65), d;
};

// Keeps the low byte of each 32-bit mt19937 output. With the fixture's fixed seed, every run draws
// the same keys and messages, so a failure can be reproduced.
bytes random_bytes(std::mt19937 &rng, size_t n)
{
    bytes b(n);
    for (auto &x : b)
        x = static_cast<unsigned char>(rng());
    return b;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions that
// return void.
bytes public_key(const bytes &d)
{
    bytes pk(65);
    EXPECT_EQ(qv_sm2_gen_public_key(pk.data(), d.data()), 0u);
    return pk;
}

// Multiplicative joint key generation. The client sends p1, and the server answers with p2, the
// joint pk and its own record. The client then checks pk against p2 using its own record. The
// 69-byte messages are a 4-byte length followed by a 65-byte point, as the tampering at 441 and
// 443 shows.
key_set joint_keys_m()
{
    key_set k;
    unsigned char p1[69], p2[69];
    EXPECT_EQ(qv_sm2_tp_client_keygen_m(p1, k.client.data(), nullptr), 0u);
    EXPECT_EQ(qv_sm2_tp_server_keygen_m(p2, k.pk.data(), k.server.data(), p1, nullptr), 0u);
    EXPECT_EQ(qv_sm2_tp_client_pubkey_verify_m(k.pk.data(), p2, k.client.data()), 0u);
    return k;
}

// The six steps of the additive scheme's key generation.
struct joint_run_a {
    // Buffer sizes come from the library's header constants, so these tests follow any change in
    // the message layout.
    bytes server_state = bytes(QV_SM2_TP_A_SERVER_STATE_BYTES), client_state = bytes(QV_SM2_TP_A_CLIENT_STATE_BYTES);
    bytes msg1 = bytes(QV_SM2_TP_A_MSG1_BYTES), msg2 = bytes(QV_SM2_TP_A_MSG2_BYTES),
          msg3 = bytes(QV_SM2_TP_A_MSG3_BYTES), msg4 = bytes(QV_SM2_TP_A_MSG4_BYTES),
          msg5 = bytes(QV_SM2_TP_A_MSG5_BYTES);
    key_set k;
    bytes server_pk = bytes(65);

    // Runs five of the six steps in the required order: server s1 gives msg1, client s1 gives
    // msg2, server s2 gives msg3, client s2 gives msg4, and server s3 gives the server record,
    // server_pk and msg5. It stops before the client's final step so tests can alter msg5 first. A
    // failed ASSERT here returns only from this method, not from the calling test.
    void first_half()
    {
        ASSERT_EQ(qv_sm2_tp_server_keygen_s1_a(server_state.data(), msg1.data(), nullptr), 0u);
        ASSERT_EQ(qv_sm2_tp_client_keygen_s1_a(client_state.data(), msg1.data(), msg2.data(), nullptr), 0u);
        ASSERT_EQ(qv_sm2_tp_server_keygen_s2_a(msg3.data(), msg2.data(), server_state.data()), 0u);
        ASSERT_EQ(qv_sm2_tp_client_keygen_s2_a(msg3.data(), msg4.data(), client_state.data()), 0u);
        ASSERT_EQ(qv_sm2_tp_server_keygen_s3_a(k.server.data(), server_pk.data(), msg5.data(), msg4.data(),
                                               server_state.data()),
                  0u);
    }
    // Returns the code instead of asserting, so tests can expect refusals and call it again after
    // restoring or changing msg5.
    uint32_t last_step()
    {
        return qv_sm2_tp_client_keygen_s3_a(k.client.data(), k.pk.data(), msg5.data(), client_state.data());
    }
};

// The two halves must agree on the public key: the server's copy from step s3 must equal the
// client's copy from the last step.
key_set joint_keys_a()
{
    joint_run_a run;
    run.first_half();
    EXPECT_EQ(run.last_step(), 0u);
    EXPECT_EQ(to_hex(run.k.pk), to_hex(run.server_pk));
    return run.k;
}

// Split keys draw a random d and derive pk from it before splitting. The two split calls take
// their outputs in opposite order: client then server for _m, server then client for _a.
key_set make_keys(const way &w, std::mt19937 &rng)
{
    if (w.o == origin::joint)
        return w.s == scheme::multiplicative ? joint_keys_m() : joint_keys_a();
    key_set k;
    k.d = random_bytes(rng, 32);
    k.pk = public_key(k.d);
    const uint32_t rc = w.s == scheme::multiplicative
                            ? qv_sm2_tp_key_split_m(k.client.data(), k.server.data(), k.d.data())
                            : qv_sm2_tp_key_split_a(k.server.data(), k.client.data(), k.d.data());
    EXPECT_EQ(rc, 0u);
    return k;
}

// The nonce inputs of the three signing steps (null: random).
struct nonces {
    // These pointers are handed unchanged to the three signing calls.
    // SplitNonceGivesTheSinglePartySignature fills them with the shares of one single-party nonce.
    unsigned char *client = nullptr, *server = nullptr, *server_k3 = nullptr;
};

// The context carries the client's secret from hello to final. Each step runs only if the one
// before returned 0, and clear runs on every path, including failures.
uint32_t sign_m(unsigned char sig[64], const key_set &k, const unsigned char e[32], const nonces &n)
{
    qv_sm2_tps_ctx_m ctx;
    qv_sm2_tps_client_init_m(&ctx);
    unsigned char hello[101], resp[100];
    uint32_t rc = qv_sm2_tps_client_hello_m(hello, &ctx, e, n.client);
    if (rc == 0)
        rc = qv_sm2_tps_server_response_m(resp, hello, k.server.data(), n.server, n.server_k3);
    if (rc == 0)
        rc = qv_sm2_tps_client_final_m(sig, &ctx, resp, k.client.data());
    qv_sm2_tps_client_clear_m(&ctx);
    return rc;
}

// The additive flow keeps no context; k1 carries the client's nonce from hello to final, and both
// sides also receive the public key.
uint32_t sign_a(unsigned char sig[64], const key_set &k, const unsigned char e[32], const nonces &n)
{
    unsigned char hello[101], resp[68], k1[32];
    uint32_t rc = qv_sm2_tps_client_hello_a(hello, k1, e, k.pk.data(), n.client);
    if (rc == 0)
        rc = qv_sm2_tps_server_response_a(resp, hello, k.server.data(), k.pk.data(), n.server);
    if (rc == 0)
        rc = qv_sm2_tps_client_final_a(sig, k1, resp, k.client.data());
    return rc;
}

uint32_t sign(scheme s, unsigned char sig[64], const key_set &k, const unsigned char e[32], const nonces &n = {})
{
    return s == scheme::multiplicative ? sign_m(sig, k, e, n) : sign_a(sig, k, e, n);
}

// Returns the first failing step's code. The ciphertext is the message plus 97 bytes, matching
// encrypt. m is prefilled with 0xEE so that a test can see what the final step writes on failure.
// The mlen check runs on every path that reaches the final step, failures included.
uint32_t decrypt(scheme s, bytes &m, const key_set &k, const bytes &c)
{
    const bool mult = s == scheme::multiplicative;
    unsigned char hello[69], resp[69];
    uint32_t rc = mult ? qv_sm2_tpe_client_hello_m(hello, c.data()) : qv_sm2_tpe_client_hello_a(hello, c.data());
    if (rc != 0)
        return rc;
    rc = mult ? qv_sm2_tpe_server_response_m(resp, hello, k.server.data())
              : qv_sm2_tpe_server_response_a(resp, hello, k.server.data());
    if (rc != 0)
        return rc;
    m.assign(c.size() - 97, 0xEE);
    uint32_t mlen = 0;
    const uint32_t clen = static_cast<uint32_t>(c.size());
    rc = mult ? qv_sm2_tpe_client_final_m(m.data(), resp, &mlen, c.data(), clen, k.client.data())
              : qv_sm2_tpe_client_final_a(m.data(), resp, &mlen, c.data(), clen, k.client.data());
    EXPECT_EQ(mlen, clen - 97);
    return rc;
}

// Sizes the output as the message length plus a fixed 97 bytes, which decrypt relies on when it
// recovers the message length.
bytes encrypt(const bytes &msg, const bytes &pk)
{
    bytes c(msg.size() + 97);
    uint32_t clen = 0;
    EXPECT_EQ(qv_sm2_enc(c.data(), &clen, msg.data(), static_cast<uint32_t>(msg.size()), pk.data(), nullptr), 0u);
    return c;
}

// The random source is reset after every test because some tests install zero_source or
// wrapping_source. The fixed seed makes the drawn keys repeatable.
class Sm2TwoParty : public testing::Test {
protected:
    static void SetUpTestSuite() { qv_sm2_sys_init(); }
    void TearDown() override { qv_sm_set_random_function(nullptr); }
    std::mt19937 rng{2718};
};

// The order matters: tests take index 0 for multiplicative split keys and index 2 for additive
// split keys.
const way every_way[] = {
    {scheme::multiplicative, origin::split, "_m split"},
    {scheme::multiplicative, origin::joint, "_m joint"},
    {scheme::additive, origin::split, "_a split"},
    {scheme::additive, origin::joint, "_a joint"},
};

TEST_F(Sm2TwoParty, SignaturesVerifyHereAndInOpenSsl)
{
    for (const way &w : every_way) {
        SCOPED_TRACE(w.name);
        // Three rounds per setup, each with fresh keys and a random message of 1 to 100 bytes.
        for (int round = 0; round < 3; ++round) {
            const key_set k = make_keys(w, rng);
            const bytes msg = random_bytes(rng, 1 + rng() % 100);
            unsigned char e[32], sig[64];
            ASSERT_EQ(qv_sm2_em(e, nullptr, 0, msg.data(), static_cast<uint32_t>(msg.size()), k.pk.data()), 0u);
            ASSERT_EQ(sign(w.s, sig, k, e), 0u);
            EXPECT_EQ(qv_sm2_verify(sig, e, k.pk.data()), 0u);
            const sslpeer::pkey_ptr peer = sslpeer::make_key(nullptr, k.pk.data());
            // OpenSSL is given the message rather than e, so this checks the signature against an
            // independent implementation. The raw 64-byte signature is converted to DER first.
            EXPECT_TRUE(sslpeer::verify_message(peer.get(), sslpeer::signature_to_der(sig), msg.data(), msg.size()));
        }
    }
}

// With every nonce share fixed, two-party signing must reproduce the single-party signature byte
// for byte. The _a split needs d, while the _m split needs only the single nonce.
TEST_F(Sm2TwoParty, SplitNonceGivesTheSinglePartySignature)
{
    for (scheme s : {scheme::multiplicative, scheme::additive}) {
        const key_set k = make_keys({s, origin::split, ""}, rng);
        const bytes e = random_bytes(rng, 32);
        bytes k_single = random_bytes(rng, 32);
        unsigned char k1[32], k2[32], k3[32], expected[64], sig[64];
        if (s == scheme::multiplicative)
            ASSERT_EQ(qv_sm2_tp_sign_rnd_split_m(k1, k2, k3, k_single.data()), 0u);
        else
            ASSERT_EQ(qv_sm2_tps_rnd_split_a(k1, k2, k.d.data(), k_single.data()), 0u);
        ASSERT_EQ(qv_sm2_sign(expected, e.data(), k.d.data(), k_single.data()), 0u);
        ASSERT_EQ(sign(s, sig, k, e.data(), {k1, k2, k3}), 0u);
        EXPECT_EQ(to_hex(sig, 64), to_hex(expected, 64));
        // The caller's random inputs are used once and zeroed.
        EXPECT_EQ(to_hex(k1, 32) + to_hex(k2, 32), std::string(128, '0'));
    }
}

// Each setup must also decrypt OpenSSL's ciphertext; cipher_from_der converts OpenSSL's DER form
// into the raw layout that decrypt expects.
TEST_F(Sm2TwoParty, DecryptionReturnsThePlaintextOfOursAndOpenSsls)
{
    for (const way &w : every_way) {
        SCOPED_TRACE(w.name);
        const key_set k = make_keys(w, rng);
        const bytes msg = random_bytes(rng, 1 + rng() % 100);
        bytes m;
        ASSERT_EQ(decrypt(w.s, m, k, encrypt(msg, k.pk)), 0u);
        EXPECT_EQ(to_hex(m), to_hex(msg));

        const sslpeer::pkey_ptr peer = sslpeer::make_key(nullptr, k.pk.data());
        bytes theirs;
        ASSERT_TRUE(sslpeer::cipher_from_der(sslpeer::encrypt(peer.get(), msg.data(), msg.size()), theirs));
        ASSERT_EQ(decrypt(w.s, m, k, theirs), 0u);
        EXPECT_EQ(to_hex(m), to_hex(msg));
    }
}

TEST_F(Sm2TwoParty, WrongShareOrTamperedCiphertextFails)
{
    for (const way &w : every_way) {
        SCOPED_TRACE(w.name);
        key_set k = make_keys(w, rng);
        const bytes msg = random_bytes(rng, 40);
        bytes c = encrypt(msg, k.pk), m;
        // One flipped bit at the end of the ciphertext must fail the MAC. The 40-byte output must
        // then read all zeros rather than the 0xEE fill, and the bit is restored afterwards.
        c.back() ^= 1;
        EXPECT_EQ(decrypt(w.s, m, k, c), QV_ERR_SM2_TP_DEC_MAC);
        EXPECT_EQ(to_hex(m), std::string(80, '0')) << "no unauthenticated plaintext";
        c.back() ^= 1;

        // 0x05 is not an accepted point prefix; the byte is restored to 0x04 before the next case.
        c[0] = 0x05;
        EXPECT_EQ(decrypt(w.s, m, k, c), QV_ERR_SM2_TP_POINT);
        c[0] = 0x04;
        c[64] ^= 1; // off the curve
        EXPECT_EQ(decrypt(w.s, m, k, c), QV_ERR_SM2_TP_POINT);
        c[64] ^= 1;

        // A wrong share in either half of the client's record.
        for (size_t at : {size_t(31), size_t(63)})
            k.client[at] ^= 1;
        // Once both halves of the client record are changed, decryption fails the MAC. Signing
        // still returns 0, so only verification shows that the signature is wrong.
        EXPECT_EQ(decrypt(w.s, m, k, c), QV_ERR_SM2_TP_DEC_MAC);
        unsigned char e[32] = {1}, sig[64];
        ASSERT_EQ(sign(w.s, sig, k, e), 0u);
        EXPECT_EQ(qv_sm2_verify(sig, e, k.pk.data()), QV_ERR_SM2_VERIFY);
    }
}

TEST_F(Sm2TwoParty, JointKeyCheckCatchesAChangedServerMessage)
{
    unsigned char p1[69], p2[69], client[64], server[64], pk[65];
    ASSERT_EQ(qv_sm2_tp_client_keygen_m(p1, client, nullptr), 0u);
    ASSERT_EQ(qv_sm2_tp_server_keygen_m(p2, pk, server, p1, nullptr), 0u);
    ASSERT_EQ(qv_sm2_tp_client_pubkey_verify_m(pk, p2, client), 0u);
    // Another valid point, then a byte that leaves the curve.
    unsigned char other[69], other_record[64];
    ASSERT_EQ(qv_sm2_tp_client_keygen_m(other, other_record, nullptr), 0u);
    // A well-formed point from another run is on the curve but mismatches pk, so it gets the
    // public-key error rather than the invalid-point error.
    EXPECT_EQ(qv_sm2_tp_client_pubkey_verify_m(pk, other, client), QV_ERR_SM2_TP_PUBLIC_KEY);
    p2[68] ^= 1;
    EXPECT_EQ(qv_sm2_tp_client_pubkey_verify_m(pk, p2, client), QV_ERR_INVALID_POINT);
    // The server refuses a client point at infinity or with a wrong length.
    unsigned char zero_point[69] = {65, 0, 0, 0, 0x04};
    EXPECT_EQ(qv_sm2_tp_server_keygen_m(p2, pk, server, zero_point, nullptr), QV_ERR_INVALID_POINT);
    // The 4-byte length prefix now says 64 instead of 65, which must be refused.
    p1[0] = 64;
    EXPECT_EQ(qv_sm2_tp_server_keygen_m(p2, pk, server, p1, nullptr), QV_ERR_INVALID_POINT);
}

// Each nonce may finish only one signature. A second final on the same context fails, and hello on
// a cleared context fails until init is called again. For _a, final zeroes k1, so a repeat final
// also fails.
TEST_F(Sm2TwoParty, NonceIsUsedByOneFinalOnly)
{
    const key_set km = make_keys(every_way[0], rng), ka = make_keys(every_way[2], rng);
    const unsigned char e[32] = {7};
    unsigned char sig[64];

    qv_sm2_tps_ctx_m ctx;
    qv_sm2_tps_client_init_m(&ctx);
    unsigned char hello[101], resp[100];
    ASSERT_EQ(qv_sm2_tps_client_hello_m(hello, &ctx, e, nullptr), 0u);
    ASSERT_EQ(qv_sm2_tps_server_response_m(resp, hello, km.server.data(), nullptr, nullptr), 0u);
    ASSERT_EQ(qv_sm2_tps_client_final_m(sig, &ctx, resp, km.client.data()), 0u);
    EXPECT_EQ(qv_sm2_tps_client_final_m(sig, &ctx, resp, km.client.data()), QV_ERR_INVALID_POINT);
    qv_sm2_tps_client_clear_m(&ctx);
    EXPECT_EQ(qv_sm2_tps_client_hello_m(hello, &ctx, e, nullptr), QV_ERR_INVALID_POINT) << "cleared";

    unsigned char k1[32], resp_a[68];
    ASSERT_EQ(qv_sm2_tps_client_hello_a(hello, k1, e, ka.pk.data(), nullptr), 0u);
    ASSERT_EQ(qv_sm2_tps_server_response_a(resp_a, hello, ka.server.data(), ka.pk.data(), nullptr), 0u);
    ASSERT_EQ(qv_sm2_tps_client_final_a(sig, k1, resp_a, ka.client.data()), 0u);
    EXPECT_EQ(to_hex(k1, 32), std::string(64, '0'));
    EXPECT_EQ(qv_sm2_tps_client_final_a(sig, k1, resp_a, ka.client.data()), QV_ERR_INVALID_POINT);
}

TEST_F(Sm2TwoParty, ClientRefusesServerValuesOutOfRange)
{
    const key_set km = make_keys(every_way[0], rng), ka = make_keys(every_way[2], rng);
    const unsigned char e[32] = {9};
    const bytes zero(32, 0);
    // These are the bytes that shares_give_key uses as the modulus n. Each row writes either them
    // or zero over one 32-byte value after the 4-byte length prefix.
    const bytes order = from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123");
    // Offsets in the response: r 4, s3 36, s2 68 (_m); r 4, s2 36 (_a).
    struct row {
        scheme s;
        size_t at;
        const bytes *value;
    };
    const row rows[] = {
        {scheme::multiplicative, 36, &zero}, // s3 = 0 would reveal d1
        {scheme::multiplicative, 4, &zero},  {scheme::multiplicative, 4, &order},
        {scheme::multiplicative, 36, &order}, {scheme::multiplicative, 68, &zero},
        {scheme::additive, 4, &zero},        {scheme::additive, 4, &order},
        {scheme::additive, 36, &order},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.at);
        unsigned char hello[101], resp[100], sig[64];
        if (r.s == scheme::multiplicative) {
            qv_sm2_tps_ctx_m ctx;
            qv_sm2_tps_client_init_m(&ctx);
            ASSERT_EQ(qv_sm2_tps_client_hello_m(hello, &ctx, e, nullptr), 0u);
            ASSERT_EQ(qv_sm2_tps_server_response_m(resp, hello, km.server.data(), nullptr, nullptr), 0u);
            std::memcpy(resp + r.at, r.value->data(), 32);
            // Range refusals share the invalid-point error code with point refusals.
            EXPECT_EQ(qv_sm2_tps_client_final_m(sig, &ctx, resp, km.client.data()), QV_ERR_INVALID_POINT);
            qv_sm2_tps_client_clear_m(&ctx);
        } else {
            unsigned char k1[32];
            ASSERT_EQ(qv_sm2_tps_client_hello_a(hello, k1, e, ka.pk.data(), nullptr), 0u);
            ASSERT_EQ(qv_sm2_tps_server_response_a(resp, hello, ka.server.data(), ka.pk.data(), nullptr), 0u);
            std::memcpy(resp + r.at, r.value->data(), 32);
            EXPECT_EQ(qv_sm2_tps_client_final_a(sig, k1, resp, ka.client.data()), QV_ERR_INVALID_POINT);
        }
    }
}

// Reports success by returning len while giving only zeros, which tests how the share and nonce
// splits handle a source that never yields a usable value.
int32_t zero_source(unsigned char *buf, int32_t len)
{
    std::memset(buf, 0, static_cast<size_t>(len));
    return len;
}

// Zero bytes where the additive split decreases a byte, 0xFF elsewhere:
// each half wraps to 2^256 - 1, above n.
int32_t wrapping_source(unsigned char *buf, int32_t len)
{
    // Zeroes the first byte of every 32-byte block and sets the rest to 0xFF.
    for (int32_t i = 0; i < len; ++i)
        buf[i] = i % 32 == 0 ? 0x00 : 0xFF;
    return len;
}

TEST_F(Sm2TwoParty, SharesThatCannotWorkAreRefused)
{
    unsigned char client[64], server[64];
    // Both split functions must refuse this d.
    EXPECT_EQ(qv_sm2_tp_key_split_m(client, server, order_minus_one.data()), QV_ERR_INVALID_POINT);
    EXPECT_EQ(qv_sm2_tp_key_split_a(server, client, order_minus_one.data()), QV_ERR_INVALID_POINT);
    // A source that only gives zeros yields no share, and no endless loop.
    const bytes d = random_bytes(rng, 32);
    unsigned char k1[32], k2[32], k3[32];
    qv_sm_set_random_function(zero_source);
    EXPECT_EQ(qv_sm2_tp_key_split_m(client, server, d.data()), QV_ERR_INVALID_POINT);
    EXPECT_EQ(qv_sm2_tp_sign_rnd_split_m(k1, k2, k3, d.data()), QV_ERR_INVALID_POINT);
    EXPECT_EQ(qv_sm2_tps_rnd_split_a(k1, k2, d.data(), d.data()), QV_ERR_INVALID_POINT);
    qv_sm_set_random_function(wrapping_source);
    // The wrapping source must also make the additive split refuse, rather than produce an
    // out-of-range share.
    EXPECT_EQ(qv_sm2_tp_key_split_a(server, client, d.data()), QV_ERR_INVALID_POINT);
    // A record whose share is zero is not used.
    qv_sm_set_random_function(nullptr);
    const key_set k = make_keys(every_way[0], rng);
    unsigned char hello[69], resp[69];
    const bytes c = encrypt(bytes(16, 1), k.pk);
    ASSERT_EQ(qv_sm2_tpe_client_hello_m(hello, c.data()), 0u);
    // An all-zero server record must be refused before the server computes a response.
    EXPECT_EQ(qv_sm2_tpe_server_response_m(resp, hello, bytes(64, 0).data()), QV_ERR_INVALID_POINT);
}

TEST_F(Sm2TwoParty, DecryptionFinalChecksLengthsAndInfinity)
{
    const key_set k = make_keys(every_way[0], rng);
    unsigned char m[8], resp[69] = {};
    uint32_t mlen = 99;
    // Too short to hold C1, C3 and a byte of C2: nothing is read from c.
    EXPECT_EQ(qv_sm2_tpe_client_final_m(m, resp, &mlen, nullptr, 97, k.client.data()), QV_ERR_SM2_TP_DEC_ZERO_T);
    EXPECT_EQ(mlen, 0u);

    // A server answering T = d1^-1 C1 makes S = d1 T - C1 the point at
    // infinity.
    const bytes c = encrypt(bytes(8, 2), k.pk);
    unsigned char hello[69];
    // Copies the client record's second 32 bytes into the first half of a zero-padded 64-byte
    // record, which is then passed as the server's record.
    bytes inverse_record(k.client.begin() + 32, k.client.end());
    inverse_record.resize(64);
    ASSERT_EQ(qv_sm2_tpe_client_hello_m(hello, c.data()), 0u);
    ASSERT_EQ(qv_sm2_tpe_server_response_m(resp, hello, inverse_record.data()), 0u);
    EXPECT_EQ(qv_sm2_tpe_client_final_m(m, resp, &mlen, c.data(), static_cast<uint32_t>(c.size()), k.client.data()),
              QV_ERR_SM2_TP_DEC_INFINITY);
    // The 4-byte length prefix now says 33 instead of 65, so the response point is refused.
    resp[0] = 33; // wrong length
    EXPECT_EQ(qv_sm2_tpe_client_final_m(m, resp, &mlen, c.data(), static_cast<uint32_t>(c.size()), k.client.data()),
              QV_ERR_INVALID_POINT);
}

// d from (c_client + c_server)^-1 - 1 and from x_client x_server - 1.
void shares_give_key(const key_set &k)
{
    // Checks both relations through the public key, since joint keys have no d to compare. Worked
    // example: if d were 4, then 1 + d = 5, so the first halves would have to add up to the
    // inverse of 5 mod n, and the second halves would have to multiply to 5.
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *n = BN_bin2bn(from_hex("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123").data(), 32, nullptr);
    BIGNUM *a = BN_bin2bn(k.client.data(), 32, nullptr), *b = BN_bin2bn(k.server.data(), 32, nullptr);
    BIGNUM *xa = BN_bin2bn(k.client.data() + 32, 32, nullptr), *xb = BN_bin2bn(k.server.data() + 32, 32, nullptr);
    BIGNUM *d = BN_new();
    BN_mod_add(d, a, b, n, ctx);
    BN_mod_inverse(d, d, n, ctx);
    BN_sub_word(d, 1);
    bytes d_bytes(32);
    BN_bn2binpad(d, d_bytes.data(), 32);
    EXPECT_EQ(to_hex(public_key(d_bytes)), to_hex(k.pk)) << "c_client + c_server = (1 + d)^-1";
    BN_mod_mul(d, xa, xb, n, ctx);
    BN_sub_word(d, 1);
    BN_bn2binpad(d, d_bytes.data(), 32);
    EXPECT_EQ(to_hex(public_key(d_bytes)), to_hex(k.pk)) << "x_client x_server = 1 + d";
    for (BIGNUM *v : {n, a, b, xa, xb, d})
        BN_free(v);
    BN_CTX_free(ctx);
}

TEST_F(Sm2TwoParty, AdditiveSharesAddUpToTheKey)
{
    // Checked for both joint and split additive keys.
    shares_give_key(joint_keys_a());
    shares_give_key(make_keys(every_way[2], rng));
}

TEST_F(Sm2TwoParty, AdditiveKeyGenerationStepsRunOnceAndCheckThePeer)
{
    joint_run_a run;
    run.first_half();
    // The spent states answer no second time.
    EXPECT_EQ(qv_sm2_tp_server_keygen_s2_a(run.msg3.data(), run.msg2.data(), run.server_state.data()),
              QV_ERR_INVALID_POINT);
    EXPECT_EQ(qv_sm2_tp_client_keygen_s2_a(run.msg3.data(), run.msg4.data(), run.client_state.data()),
              QV_ERR_INVALID_POINT);
    // A public key that does not match the client's share.
    run.msg5[QV_SM2_TP_A_MSG5_BYTES - 1] ^= 1;
    EXPECT_EQ(run.last_step(), QV_ERR_INVALID_POINT) << "off the curve";
    run.msg5[QV_SM2_TP_A_MSG5_BYTES - 1] ^= 1;
    std::memcpy(run.msg5.data() + 4 + 65, run.msg5.data() + 4, 65); // pk := X_s
    // The copy is still a valid point, so it gets the public-key mismatch error instead of the
    // off-curve error.
    EXPECT_EQ(run.last_step(), QV_ERR_SM2_TP_PUBLIC_KEY);

    // A point B_i at infinity, and seeds that are zeroed after use.
    joint_run_a bad;
    bytes seed(32, 0x5A);
    ASSERT_EQ(qv_sm2_tp_server_keygen_s1_a(bad.server_state.data(), bad.msg1.data(), seed.data()), 0u);
    // The caller's seed must be zeroed once server step s1 has used it.
    EXPECT_EQ(to_hex(seed), std::string(64, '0'));
    // After the 4-byte header, this zeroes the 64 coordinate bytes of the point at index 7, which
    // client step s1 must refuse.
    std::memset(bad.msg1.data() + 4 + 65 * 7 + 1, 0, 64);
    EXPECT_EQ(qv_sm2_tp_client_keygen_s1_a(bad.client_state.data(), bad.msg1.data(), bad.msg2.data(), nullptr),
              QV_ERR_INVALID_POINT);
}

} // namespace
