// SM9 through the exported interface: the published examples, round trips
// and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quillon.h"
#include "sm9_vectors.h"
#include "test_util.h"

using namespace sm9_vectors;
using qvtest::bytes;
using qvtest::from_hex;
using qvtest::to_hex;

namespace {

class Sm9 : public ::testing::Test {
protected:
    // Runs once, before any test of this suite.
    static void SetUpTestSuite() { qv_sm9_sys_init(); }
};

TEST_F(Sm9, MasterAndUserKeysOfTheExamples)
{
    example_hids hids;
    // The 129- and 65-byte sizes are a form byte followed by the coordinates. Each whole buffer,
    // form byte included, must match the example's hex.
    bytes ppub_s(129), ppub_e(65), ds(65), de(129);
    ASSERT_EQ(qv_sm9_kgc_gen_master_public_key_ps(ppub_s.data(), from_hex(sig_ks).data()), QV_OK);
    EXPECT_EQ(to_hex(ppub_s), sig_ppub_s);
    ASSERT_EQ(qv_sm9_kgc_gen_user_private_key_ds(ds.data(), &alice, from_hex(sig_ks).data()), QV_OK);
    EXPECT_EQ(to_hex(ds), sig_ds);

    // The encryption rows pass use values 2, 3 and -7 and all expect the same enc_de, so those
    // values give one key. The key-exchange rows pass 1.
    struct {
        const char *ke, *ppub_e;
        const identity &id;
        int32_t use;
        const char *de;
    } const rows[] = {
        {kx_ke, kx_ppub_e, alice, 1, kx_de_a},
        {kx_ke, kx_ppub_e, bob, 1, kx_de_b},
        {enc_ke, enc_ppub_e, bob, 2, enc_de},
        {enc_ke, enc_ppub_e, bob, 3, enc_de},
        {enc_ke, enc_ppub_e, bob, -7, enc_de},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.use);
        ASSERT_EQ(qv_sm9_kgc_gen_master_public_key_pe(ppub_e.data(), from_hex(row.ke).data()), QV_OK);
        EXPECT_EQ(to_hex(ppub_e), row.ppub_e);
        ASSERT_EQ(qv_sm9_kgc_gen_user_private_key_de(de.data(), &row.id, from_hex(row.ke).data(), row.use), QV_OK);
        EXPECT_EQ(to_hex(de), row.de);
    }
}

TEST_F(Sm9, MasterPrivateKeyFirstByteRuleAndZeroKey)
{
    bytes rnd(32, 0xFF), ks(32);
    // With all-0xFF input the key's first byte must be 0x49, and the random buffer must come back
    // zeroed.
    ASSERT_EQ(qv_sm9_kgc_gen_master_private_key_ks(ks.data(), rnd.data()), QV_OK);
    EXPECT_EQ(ks[0], 0x49);
    EXPECT_EQ(rnd, bytes(32, 0));
    // 0xB6 followed by zeros reduces to the key 0, which is no key.
    rnd.assign(32, 0);
    rnd[0] = 0xB6;
    EXPECT_EQ(qv_sm9_kgc_gen_master_private_key_ke(ks.data(), rnd.data()), QV_ERR_INVALID_POINT);
    bytes pub(129);
    // The all-zero master key is refused for the public key as well.
    EXPECT_EQ(qv_sm9_kgc_gen_master_public_key_ps(pub.data(), bytes(32, 0).data()), QV_ERR_INVALID_POINT);
    // A null random buffer makes the call draw its own bytes, which must not be all zero.
    EXPECT_EQ(qv_sm9_kgc_gen_master_private_key_ks(ks.data(), nullptr), QV_OK);
    EXPECT_NE(ks, bytes(32, 0));
}

// ks = N - H1("Alice" || 01): t1 = 0, no signing key exists for Alice.
TEST_F(Sm9, UserKeyWithZeroT1IsRefused)
{
    const bytes ks = from_hex("8B73B973C97CF634238D2CB5F667E6BF6B55A5BD5C6D2C2FA3EEB9E66F189F7A");
    bytes ds(65);
    EXPECT_EQ(qv_sm9_kgc_gen_user_private_key_ds(ds.data(), &alice, ks.data()), QV_ERR_SM9_KGC_ZERO);
    // The same ks still gives bob a key, so the refusal depends on the identity.
    EXPECT_EQ(qv_sm9_kgc_gen_user_private_key_ds(ds.data(), &bob, ks.data()), QV_OK);
}

TEST_F(Sm9, SignatureOfTheExampleOneShotAndStreaming)
{
    const bytes msg = from_hex(sig_msg);
    // The 97-byte signature is h (32 bytes), then a form byte and the 64 coordinate bytes of S.
    // The nonce buffer must be wiped after signing.
    bytes sig(97), rnd = from_hex(sig_r);
    ASSERT_EQ(qv_sm9_sign(sig.data(), from_hex(sig_ds).data(), from_hex(sig_ppub_s).data(), msg.data(),
                          uint32_t(msg.size()), rnd.data()),
              QV_OK);
    EXPECT_EQ(to_hex(sig), sig_expected);
    EXPECT_EQ(rnd, bytes(32, 0));

    qv_sm9_sign_ctx ctx;
    rnd = from_hex(sig_r);
    ASSERT_EQ(qv_sm9_sign_init(&ctx, from_hex(sig_ppub_s).data(), rnd.data()), QV_OK);
    // The message goes in as pieces [0, 7), [7, 15) and [15, end).
    for (size_t at : {size_t(0), size_t(7), size_t(15)}) {
        const size_t end = at == 15 ? msg.size() : (at == 0 ? 7 : 15);
        ASSERT_EQ(qv_sm9_sign_update(&ctx, msg.data() + at, uint32_t(end - at)), QV_OK);
    }
    bytes streamed(97);
    ASSERT_EQ(qv_sm9_sign_final(&ctx, streamed.data(), from_hex(sig_ds).data()), QV_OK);
    EXPECT_EQ(to_hex(streamed), sig_expected);
    // A second final with the same nonce would give the key away.
    EXPECT_EQ(qv_sm9_sign_final(&ctx, streamed.data(), from_hex(sig_ds).data()), QV_ERR_INVALID_POINT);
    qv_sm9_sign_clear(&ctx);
}

TEST_F(Sm9, VerificationAcceptsTheExampleAndRefusesChanges)
{
    const bytes msg = from_hex(sig_msg), ppub = from_hex(sig_ppub_s);
    const bytes sig = from_hex(sig_expected);
    // The same signature must fail for bob, so verification is bound to the identity.
    EXPECT_EQ(qv_sm9_verify(sig.data(), ppub.data(), &alice, msg.data(), uint32_t(msg.size())), QV_OK);
    EXPECT_EQ(qv_sm9_verify(sig.data(), ppub.data(), &bob, msg.data(), uint32_t(msg.size())), QV_ERR_SM9_VERIFY);

    qv_sm9_verify_ctx ctx;
    // Streaming verification takes the signature at init and the message in two updates.
    ASSERT_EQ(qv_sm9_verify_init(&ctx, ppub.data(), &alice, sig.data()), QV_OK);
    qv_sm9_verify_update(&ctx, msg.data(), 5);
    qv_sm9_verify_update(&ctx, msg.data() + 5, uint32_t(msg.size() - 5));
    EXPECT_EQ(qv_sm9_verify_final(&ctx), QV_OK);
    qv_sm9_verify_clear(&ctx);

    bytes bad = sig;
    // Flipping one bit of h must break verification.
    bad[3] ^= 1;
    EXPECT_EQ(qv_sm9_verify(bad.data(), ppub.data(), &alice, msg.data(), uint32_t(msg.size())), QV_ERR_SM9_VERIFY);
    bad = sig;
    std::memset(bad.data(), 0, 32); // h = 0
    EXPECT_EQ(qv_sm9_verify(bad.data(), ppub.data(), &alice, msg.data(), uint32_t(msg.size())), QV_ERR_SM9_VERIFY);
    bad = sig;
    std::memset(bad.data() + 33, 0, 64); // S at infinity
    EXPECT_EQ(qv_sm9_verify(bad.data(), ppub.data(), &alice, msg.data(), uint32_t(msg.size())), QV_ERR_SM9_VERIFY);
    // The one-shot call reports this signature as unverified. init rejects it as an invalid point,
    // and the context is still cleared afterwards.
    EXPECT_EQ(qv_sm9_verify_init(&ctx, ppub.data(), &alice, bad.data()), QV_ERR_INVALID_POINT);
    qv_sm9_verify_clear(&ctx);
}

TEST_F(Sm9, KeyExchangeOfTheExampleAtHid2)
{
    example_hids hids;
    const bytes ppub_e = from_hex(kx_ppub_e);
    // Each exchange message is a 4-byte prefix followed by a 65-byte point. The sender's state
    // travels in an opaque buffer of QV_SM9_KX_CTX_BYTES.
    bytes ra_msg(69), ctx(QV_SM9_KX_CTX_BYTES), rnd_a = from_hex(kx_ra), rnd_b = from_hex(kx_rb);
    // The hello takes the responder's identity, bob, not the sender's own.
    ASSERT_EQ(qv_sm9_keyexch_noconfirm_sender_hello(ra_msg.data(), ctx.data(), rnd_a.data(), ppub_e.data(), &bob),
              QV_OK);
    EXPECT_EQ(to_hex(ra_msg.data() + 4, 65), kx_RA);

    bytes key_b(16), rb_msg(69), key_a(16);
    ASSERT_EQ(qv_sm9_keyexch_noconfirm_responsor(key_b.data(), rb_msg.data(), 16, ra_msg.data() + 4,
                                                 from_hex(kx_de_b).data(), &bob, &alice, rnd_b.data(), ppub_e.data()),
              QV_OK);
    EXPECT_EQ(to_hex(rb_msg.data() + 4, 65), kx_RB);
    EXPECT_EQ(to_hex(key_b), kx_sk);
    ASSERT_EQ(qv_sm9_keyexch_noconfirm_sender_final(key_a.data(), ctx.data(), 16, rb_msg.data() + 4,
                                                    from_hex(kx_de_a).data(), &alice, &bob),
              QV_OK);
    EXPECT_EQ(to_hex(key_a), kx_sk);

    // A key length of 0 is refused before anything is derived.
    EXPECT_EQ(qv_sm9_keyexch_noconfirm_sender_final(key_a.data(), ctx.data(), 0, rb_msg.data() + 4,
                                                    from_hex(kx_de_a).data(), &alice, &bob),
              QV_ERR_KEY_LENGTH);
    // One changed byte in the saved state must make the sender's final step refuse.
    ctx[40] ^= 1;
    EXPECT_EQ(qv_sm9_keyexch_noconfirm_sender_final(key_a.data(), ctx.data(), 16, rb_msg.data() + 4,
                                                    from_hex(kx_de_a).data(), &alice, &bob),
              QV_ERR_INVALID_POINT);
}

TEST_F(Sm9, EncapsulationOfTheExample)
{
    bytes k(32), c_msg(69), rnd = from_hex(kem_r);
    // len starts at 0, and the call must set it to the 32 bytes requested.
    qv_sm9_data k_out{0, k.data()};
    ASSERT_EQ(qv_sm9_key_encapsule(&k_out, c_msg.data(), 32, &bob, from_hex(enc_ppub_e).data(), rnd.data()), QV_OK);
    EXPECT_EQ(k_out.len, 32u);
    EXPECT_EQ(to_hex(k), kem_K);
    EXPECT_EQ(to_hex(c_msg.data() + 4, 65), kem_C);

    bytes k2(32);
    qv_sm9_data k2_out{0, k2.data()};
    ASSERT_EQ(qv_sm9_key_unencapsule(&k2_out, c_msg.data(), 32, &bob, from_hex(enc_de).data()), QV_OK);
    EXPECT_EQ(to_hex(k2), kem_K);

    // A key length of 0 is refused on both sides, even with a null nonce.
    EXPECT_EQ(qv_sm9_key_encapsule(&k_out, c_msg.data(), 0, &bob, from_hex(enc_ppub_e).data(), nullptr),
              QV_ERR_KEY_LENGTH);
    EXPECT_EQ(qv_sm9_key_unencapsule(&k2_out, c_msg.data(), 0, &bob, from_hex(enc_de).data()), QV_ERR_KEY_LENGTH);
    // Byte 10 lies inside C's coordinates, so decapsulation must refuse the changed point.
    c_msg[10] ^= 1;
    EXPECT_EQ(qv_sm9_key_unencapsule(&k2_out, c_msg.data(), 32, &bob, from_hex(enc_de).data()), QV_ERR_SM9_DECAP_C);
}

TEST_F(Sm9, EncryptionOfTheExampleInKdfAndEcbModes)
{
    const bytes ppub = from_hex(enc_ppub_e), de = from_hex(enc_de);
    struct {
        const char *msg, *expected;
        decltype(&qv_sm9_enc_kdf) enc;
        decltype(&qv_sm9_dec_kdf) dec;
    } const rows[] = {
        {enc_msg, enc_kdf_C, qv_sm9_enc_kdf, qv_sm9_dec_kdf},
        {enc_ecb_M, enc_ecb_C, qv_sm9_enc_sm4_ecb, qv_sm9_dec_sm4_ecb},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expected);
        const bytes m = from_hex(row.msg);
        // The 96 extra bytes are C1's 64 coordinate bytes and C3's 32 bytes, which start at offset
        // 64. clen must use all of them.
        bytes c(m.size() + 96), rnd = from_hex(enc_r);
        uint32_t clen = 0;
        ASSERT_EQ(row.enc(c.data(), &clen, m.data(), uint32_t(m.size()), &bob, ppub.data(), rnd.data()), QV_OK);
        EXPECT_EQ(clen, c.size());
        EXPECT_EQ(to_hex(c), row.expected);

        bytes back(m.size());
        uint32_t mlen = 0;
        ASSERT_EQ(row.dec(back.data(), &mlen, c.data(), clen, &bob, de.data()), QV_OK);
        EXPECT_EQ(back, m);

        // A flipped bit of C3: refused, and nothing reaches m_out.
        c[64] ^= 0x80;
        // The 0xA5 fill shows that no byte reaches the output when the MAC check fails.
        bytes untouched(m.size(), 0xA5);
        EXPECT_EQ(row.dec(untouched.data(), &mlen, c.data(), clen, &bob, de.data()), QV_ERR_SM9_DEC_MAC);
        EXPECT_EQ(untouched, bytes(m.size(), 0xA5));
    }
}

TEST_F(Sm9, CbcRoundTripCarriesTheIv)
{
    const bytes m = from_hex(enc_ecb_M), iv = from_hex("000102030405060708090A0B0C0D0E0F");
    // The CBC form adds the 16-byte IV after C1 and C3, at bytes 96..111. For a 32-byte message
    // that gives 32 + 112 = 144.
    bytes c(m.size() + 112), back(m.size());
    uint32_t clen = 0, mlen = 0;
    ASSERT_EQ(qv_sm9_enc_sm4_cbc(c.data(), &clen, m.data(), uint32_t(m.size()), &bob, from_hex(enc_ppub_e).data(),
                                 nullptr, iv.data()),
              QV_OK);
    EXPECT_EQ(clen, 144u);
    EXPECT_EQ(bytes(c.begin() + 96, c.begin() + 112), iv);
    ASSERT_EQ(qv_sm9_dec_sm4_cbc(back.data(), &mlen, c.data(), clen, &bob, from_hex(enc_de).data()), QV_OK);
    EXPECT_EQ(mlen, m.size());
    EXPECT_EQ(back, m);
}

TEST_F(Sm9, LengthRulesOfEncryption)
{
    struct {
        int32_t len, mode;
        uint32_t expected;
    } const rows[] = {{20, 1, 116}, {32, 5, 144}, {0, 1, QV_ERR_LENGTH}, {20, 9, 0},
                      {116, 3, 20}, {144, 6, 32}, {50, 3, QV_ERR_LENGTH}, {-4, 2, QV_ERR_LENGTH}};
    for (const auto &row : rows)
        EXPECT_EQ(qv_sm9_enc_query_length(row.len, row.mode), row.expected) << row.len << " " << row.mode;

    const bytes ppub = from_hex(enc_ppub_e), de = from_hex(enc_de);
    bytes c(256), m(64);
    uint32_t clen = 0, mlen = 0;
    // ECB refuses a message that is not a whole number of 16-byte blocks.
    EXPECT_EQ(qv_sm9_enc_sm4_ecb(c.data(), &clen, m.data(), 20, &bob, ppub.data(), nullptr), QV_ERR_SM9_MLEN);
    EXPECT_EQ(qv_sm9_enc_kdf(c.data(), &clen, m.data(), 0, &bob, ppub.data(), nullptr), QV_ERR_LENGTH);
    EXPECT_EQ(qv_sm9_dec_kdf(m.data(), &mlen, c.data(), 96, &bob, de.data()), QV_ERR_SM9_DEC_ZERO_KEY);
    // Lengths 100 and 80 fail differently: 100 leaves 4 message bytes, which is not a block, while
    // 80 is shorter than the 96-byte overhead. For CBC, 96 leaves no room for the IV.
    EXPECT_EQ(qv_sm9_dec_sm4_ecb(m.data(), &mlen, c.data(), 100, &bob, de.data()), QV_ERR_SM9_MLEN);
    EXPECT_EQ(qv_sm9_dec_sm4_ecb(m.data(), &mlen, c.data(), 80, &bob, de.data()), QV_ERR_SM9_CLEN);
    EXPECT_EQ(qv_sm9_dec_sm4_cbc(m.data(), &mlen, c.data(), 96, &bob, de.data()), QV_ERR_SM9_CLEN);
}

TEST_F(Sm9, PointsOffTheGroupsAreRefused)
{
    const bytes m = from_hex(enc_msg);
    bytes c(m.size() + 96), back(m.size());
    uint32_t clen = 0, mlen = 0;
    ASSERT_EQ(qv_sm9_enc_kdf(c.data(), &clen, m.data(), uint32_t(m.size()), &bob, from_hex(enc_ppub_e).data(),
                             nullptr),
              QV_OK);
    bytes infinity_c1 = c;
    // Zeroing C1's coordinates makes it the point at infinity, which decryption refuses.
    std::memset(infinity_c1.data(), 0, 64);
    EXPECT_EQ(qv_sm9_dec_kdf(back.data(), &mlen, infinity_c1.data(), clen, &bob, from_hex(enc_de).data()),
              QV_ERR_SM9_DEC_C1);

    // On the twist but outside the order-N subgroup.
    const bytes outside = from_hex("04000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                   "00000000000000000000000000000000000000000001B1EC164179D17A21F3FA072F8EF21AB98330967C06"
                                   "74D02327FE4CBDC3E7069C3C97146EE990B7CD316331E47B6D26B1C99DDB80198C9A5CC12524331FDFBF4D");
    // The same outside point is refused both as a private key and as a signature master public
    // key.
    EXPECT_EQ(qv_sm9_dec_kdf(back.data(), &mlen, c.data(), clen, &bob, outside.data()), QV_ERR_INVALID_POINT);
    const bytes msg = from_hex(sig_msg);
    EXPECT_EQ(qv_sm9_verify(from_hex(sig_expected).data(), outside.data(), &alice, msg.data(), uint32_t(msg.size())),
              QV_ERR_INVALID_POINT);
    // A 0x04 form byte with all-zero coordinates is refused as an encryption master public key.
    bytes zero_point(65, 0);
    zero_point[0] = 0x04;
    EXPECT_EQ(qv_sm9_enc_kdf(c.data(), &clen, m.data(), uint32_t(m.size()), &bob, zero_point.data(), nullptr),
              QV_ERR_INVALID_POINT);
}

// The hybrid forms name y's parity: the form that agrees is read as the
// plain form, the other is refused (for G1 and for the twist's points).
TEST_F(Sm9, HybridFormsMustAgreeWithTheParityOfY)
{
    const bytes m = from_hex(enc_msg), msg = from_hex(sig_msg), sig = from_hex(sig_expected);
    bytes c(m.size() + 96);
    uint32_t clen = 0;
    const auto encrypts = [&](const bytes &ppub_e) {
        return qv_sm9_enc_kdf(c.data(), &clen, m.data(), uint32_t(m.size()), &bob, ppub_e.data(), nullptr);
    };
    const auto verifies = [&](const bytes &ppub_s) {
        return qv_sm9_verify(sig.data(), ppub_s.data(), &alice, msg.data(), uint32_t(msg.size()));
    };
    struct {
        const char *point;
        size_t y_last;
        // std::function lets the encrypt and verify lambdas share one row type.
        std::function<int(const bytes &)> use;
    } const rows[] = {{enc_ppub_e, 64, encrypts}, {sig_ppub_s, 128, verifies}};
    for (const auto &row : rows) {
        bytes point = from_hex(row.point);
        // y ends at byte 64 of the 65-byte form and at byte 128 of the 129-byte one. The hybrid
        // form byte is 0x06 plus y's low bit, so an odd last byte gives 0x07, and 0x06 must then
        // be refused.
        const unsigned char agreeing = 0x06 | (point[row.y_last] & 1);
        point[0] = agreeing;
        EXPECT_EQ(row.use(point), QV_OK);
        point[0] = agreeing ^ 1;
        EXPECT_EQ(row.use(point), QV_ERR_INVALID_POINT);
    }
}

TEST_F(Sm9, RandomKeysRoundTrip)
{
    bytes ks(32), ke(32), ppub_s(129), ppub_e(65), ds(65), de(129), sig(97);
    ASSERT_EQ(qv_sm9_kgc_gen_master_private_key_ks(ks.data(), nullptr), QV_OK);
    ASSERT_EQ(qv_sm9_kgc_gen_master_private_key_ke(ke.data(), nullptr), QV_OK);
    ASSERT_EQ(qv_sm9_kgc_gen_master_public_key_ps(ppub_s.data(), ks.data()), QV_OK);
    ASSERT_EQ(qv_sm9_kgc_gen_master_public_key_pe(ppub_e.data(), ke.data()), QV_OK);
    // carol's keys come from freshly drawn master keys, with use value 3 for the encryption key.
    identity carol("carol@example.org");
    ASSERT_EQ(qv_sm9_kgc_gen_user_private_key_ds(ds.data(), &carol, ks.data()), QV_OK);
    ASSERT_EQ(qv_sm9_kgc_gen_user_private_key_de(de.data(), &carol, ke.data(), 3), QV_OK);

    const bytes msg(1000, 0x5A);
    // A null nonce makes signing draw its own.
    ASSERT_EQ(qv_sm9_sign(sig.data(), ds.data(), ppub_s.data(), msg.data(), uint32_t(msg.size()), nullptr), QV_OK);
    EXPECT_EQ(qv_sm9_verify(sig.data(), ppub_s.data(), &carol, msg.data(), uint32_t(msg.size())), QV_OK);

    bytes c(msg.size() + 96), back(msg.size());
    uint32_t clen = 0, mlen = 0;
    ASSERT_EQ(qv_sm9_enc_kdf(c.data(), &clen, msg.data(), uint32_t(msg.size()), &carol, ppub_e.data(), nullptr),
              QV_OK);
    ASSERT_EQ(qv_sm9_dec_kdf(back.data(), &mlen, c.data(), clen, &carol, de.data()), QV_OK);
    EXPECT_EQ(back, msg);
}

// Threads meet in the caches: each inserts its own master keys' pairings
// and powers while the others read the shared example key's entries.
TEST_F(Sm9, CachesServeConcurrentThreads)
{
    const bytes msg = from_hex(sig_msg), ppub = from_hex(sig_ppub_s), sig = from_hex(sig_expected);
    // Each thread adds only to its own slot, so the counters need no lock.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value; the shared inputs are only read.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                // A result other than QV_OK converts to 1, so each slot counts failed calls.
                failures[size_t(t)] +=
                    qv_sm9_verify(sig.data(), ppub.data(), &alice, msg.data(), uint32_t(msg.size())) != QV_OK;
                unsigned char ks[32], own_ppub[129], ds[65], own_sig[97];
                failures[size_t(t)] += qv_sm9_kgc_gen_master_private_key_ks(ks, nullptr) != QV_OK;
                failures[size_t(t)] += qv_sm9_kgc_gen_master_public_key_ps(own_ppub, ks) != QV_OK;
                failures[size_t(t)] += qv_sm9_kgc_gen_user_private_key_ds(ds, &alice, ks) != QV_OK;
                failures[size_t(t)] +=
                    qv_sm9_sign(own_sig, ds, own_ppub, msg.data(), uint32_t(msg.size()), nullptr) != QV_OK;
                failures[size_t(t)] +=
                    qv_sm9_verify(own_sig, own_ppub, &alice, msg.data(), uint32_t(msg.size())) != QV_OK;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
