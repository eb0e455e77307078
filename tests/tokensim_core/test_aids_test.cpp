// The settings and console queries that let end-to-end tests reach the
// library's failure paths.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "token_client.h"

namespace {

using namespace test;
using tokensim::token_interpreter;

// Offset of the two-byte big-endian buffer size in the get_dev_info reply.
constexpr size_t BUFFER_SIZE_OFFSET = 224;  // in the device information

TEST(TokenAids, BufferSizeIsReportedAndEnforced) {
  token_interpreter token("");
  token_client host(token);
  const reply info = host.send(cmd::get_dev_info);
  ASSERT_GE(info.data.size(), BUFFER_SIZE_OFFSET + 2);
  EXPECT_EQ(bytes(info.data.begin() + BUFFER_SIZE_OFFSET, info.data.begin() + BUFFER_SIZE_OFFSET + 2), be16(1056));
  // 7 header bytes and the data: 1056 bytes in all fit, 1057 do not
  ASSERT_EQ(host.send(cmd::digest_init, {.p2 = 1}).sw, 0x9000);
  // 1049 data bytes plus 7 header bytes make exactly 1056.
  EXPECT_EQ(host.send(cmd::digest_update, {.data = bytes(1049, 1)}).sw, 0x9000);
  EXPECT_EQ(host.send(cmd::digest_update, {.data = bytes(1050, 1)}).sw, 0x6700);

  // Shrinking the buffer changes both the reported size and the limit enforced on later commands.
  ASSERT_TRUE(token.configure("buffer=512"));
  const bytes smaller = host.send(cmd::get_dev_info).data;
  EXPECT_EQ(bytes(smaller.begin() + BUFFER_SIZE_OFFSET, smaller.begin() + BUFFER_SIZE_OFFSET + 2), be16(512));
  EXPECT_EQ(host.send(cmd::digest_init, {.p2 = 1}).sw, 0x9000);
  // At 512 the largest accepted data is 512 - 7 = 505 bytes.
  EXPECT_EQ(host.send(cmd::digest_update, {.data = bytes(505, 1)}).sw, 0x9000);
  EXPECT_EQ(host.send(cmd::digest_update, {.data = bytes(506, 1)}).sw, 0x6700);
  // 255 is refused, and the buffer stays at 512.
  EXPECT_FALSE(token.configure("buffer=255"));
}

// Answer rules: matched on CLA and INS (and P1), given bytes and status, a
// number of times or for ever.
TEST(TokenAids, AnswerRulesStandInForTheCommand) {
  token_interpreter token("");
  token_client host(token);
  // Each rule reads CLA/INS:status:data in hex:count, where * repeats for ever. Here 80/22 always
  // answers 0x6A9E with four bytes, and C0/04 answers 9000 with 0102 twice.
  ASSERT_TRUE(token.configure("answer=80/22:6A9E:41420043:*,answer=C0/04:9000:0102:2"));
  for (int i = 0; i < 3; ++i) {
    const reply r = host.send(cmd::enum_application);
    EXPECT_EQ(r.sw, 0x6A9E);
    EXPECT_EQ(r.data, (bytes{0x41, 0x42, 0x00, 0x43}));
  }
  EXPECT_EQ(host.send(cmd::get_raw_hwsn).data, (bytes{1, 2}));
  EXPECT_EQ(host.send(cmd::get_raw_hwsn).data, (bytes{1, 2}));
  // After its two uses the C0/04 rule is spent, and the real serial number comes back.
  EXPECT_EQ(host.send(cmd::get_raw_hwsn).data, text("TS0000000001"));
  // another CLA with the same INS runs as usual
  EXPECT_EQ(host.send(cmd::get_fs_max_cap).sw, 0x9000);

  // Each form is refused: the first lacks the CLA/ part, the second has a single hex digit of
  // data, the third has empty data and a count of 0, and the fourth has a three-digit INS.
  for (const char* bad : {"answer=22:6A9E", "answer=80/22:6A9E:4:*", "answer=80/22:6A9E::0", "answer=80/122:9000"})
    EXPECT_FALSE(token.configure(bad)) << bad;
}

TEST(TokenAids, ConsoleListsTheSessionKeys) {
  token_interpreter token("");
  token_client host(token);
  // The reply is "keys" and the count, followed for each key by app/container/id:algorithm in hex.
  EXPECT_EQ(token.control("keys"), "keys 0");
  const opened o = host.logged_in();
  const uint16_t k = host.set_session_key(o.app, o.container, 0x401, bytes(16, 7));
  char expected[64];
  snprintf(expected, sizeof expected, "keys 1 %04X/%04X/%04X:00000401", o.app, o.container, k);
  EXPECT_EQ(token.control("keys"), expected);
  ASSERT_EQ(host.send(cmd::destroy_session_key, {.data = cat({o.ids(), be16(k)})}).sw, 0x9000);
  EXPECT_EQ(token.control("keys"), "keys 0");
  EXPECT_EQ(token.control("set short-mac=1"), "set short-mac=1");
  // rfind with position 0 tests for an "error" prefix. Short-mac accepts 1 but not 2, and "format"
  // is refused as a console command.
  EXPECT_EQ(token.control("set short-mac=2").rfind("error", 0), 0u);
  EXPECT_EQ(token.control("format").rfind("error", 0), 0u);
}

// Keys are numbered per container, so a container that fills the store holds
// key 8, which the host destroys to make room.
TEST(TokenAids, KeyIdsCountPerContainerWithinTheStore) {
  token_interpreter token("");
  token_client host(token);
  const opened o = host.logged_in();
  const uint16_t other = host.create_container(o.app, "other");
  // The first key of a container gets id 1, whatever other containers hold.
  EXPECT_EQ(host.set_session_key(o.app, other, 0x401, bytes(16, 1)), 1);
  for (uint16_t id = 1; id <= 7; ++id) EXPECT_EQ(host.set_session_key(o.app, o.container, 0x401, bytes(16, 1)), id);
  const bytes body = cat({o.ids(), be32(0x401), bytes(32, 1)});
  // After the 8 keys above the default store is full.
  EXPECT_EQ(host.send(cmd::set_session_key, {.data = body}).sw, 0x6A84);
  ASSERT_EQ(host.send(cmd::destroy_session_key, {.data = cat({be16(o.app), be16(other), be16(1)})}).sw, 0x9000);
  // The freed slot goes to the main container, which numbers its next key 8.
  EXPECT_EQ(host.set_session_key(o.app, o.container, 0x401, bytes(16, 1)), 8);
  EXPECT_EQ(host.send(cmd::set_session_key, {.data = body}).sw, 0x6A84);
  ASSERT_EQ(host.send(cmd::destroy_session_key, {.data = cat({o.ids(), be16(8)})}).sw, 0x9000);
  // Destroying key 8 lets the next set reuse id 8, returned as be16 in the reply data.
  EXPECT_EQ(host.send(cmd::set_session_key, {.data = body}).data, be16(8));
}

class TokenMac : public ::testing::Test {
protected:
  // Logs in and installs one key of algorithm 0x401. kid_ is the app, container and key id prefix
  // that every MAC command in this fixture needs.
  void SetUp() override {
    o_ = host_.logged_in();
    const uint16_t k = host_.set_session_key(o_.app, o_.container, 0x401, key_);
    kid_ = cat({o_.ids(), be16(k)});
  }
  reply mac(const bytes& data, int32_t le) {
    // The init body is kid, IV length 16, the IV, then two be32 fields left at zero.
    EXPECT_EQ(host_.send(cmd::mac_init, {.data = cat({kid_, be16(16), iv_, be32(0), be32(0)})}).sw, 0x9000);
    EXPECT_EQ(host_.send(cmd::mac_update, {.data = cat({kid_, data})}).sw, 0x9000);
    return final(le);
  }
  reply final(int32_t le) {
    // Le is set on the unit itself, so each final can ask for a different MAC length.
    auto unit = build_command(cmd::mac_final, {.data = kid_});
    unit->set_le(le);
    return host_.send(*unit);
  }
  token_interpreter token_{""};
  token_client host_{token_};
  opened o_{};
  bytes kid_, key_ = bytes(16, 0x3C), iv_ = bytes(16, 0x11);
};

TEST_F(TokenMac, FinalHonoursLeFourAndCanAskForIt) {
  const bytes data(20, 0x61);
  const bytes expected = cbc_mac_sm4(key_, iv_, data);
  EXPECT_EQ(mac(data, 16).data, expected);
  // Le 4 returns the first four bytes of the same CBC-MAC.
  EXPECT_EQ(mac(data, 4).data, bytes(expected.begin(), expected.begin() + 4));

  ASSERT_TRUE(token_.configure("short-mac=1"));
  const reply first = mac(data, 16);
  // With short-mac on, Le 16 is answered with 0x6C04 and no data instead of the MAC.
  EXPECT_EQ(first.sw, 0x6C04);
  EXPECT_TRUE(first.data.empty());
  const reply again = final(4);  // the MAC is still running
  EXPECT_EQ(again.sw, 0x9000);
  EXPECT_EQ(again.data, bytes(expected.begin(), expected.begin() + 4));
  EXPECT_EQ(final(4).sw, 0x6985);  // and finished now
}

TEST_F(TokenMac, InitChecksTheIvAndPadding) {
  // An IV length of 8 is refused with 0x6700, a first padding field of 2 with 0x6A80, and an empty
  // IV is accepted.
  EXPECT_EQ(host_.send(cmd::mac_init, {.data = cat({kid_, be16(8), bytes(8, 1), be32(0), be32(0)})}).sw, 0x6700);
  EXPECT_EQ(host_.send(cmd::mac_init, {.data = cat({kid_, be16(16), iv_, be32(2), be32(0)})}).sw, 0x6A80);
  EXPECT_EQ(host_.send(cmd::mac_init, {.data = cat({kid_, be16(0), be32(0), be32(0)})}).sw, 0x9000);
}


// The bulk path continues the cipher of the last Init, chaining across blocks.
TEST(TokenAids, BulkPathRunsTheLastInitsCipher) {
  token_interpreter token("");
  token_client host(token);
  const opened o = host.logged_in();
  const bytes key(16, 0x21), iv(16, 0x43);
  const uint16_t k = host.set_session_key(o.app, o.container, 0x402, key);
  const bytes kid = cat({o.ids(), be16(k)});
  bytes plain(96);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);

  // bulk takes algorithm, direction (1 encrypt, 0 decrypt) and data. It returns nothing until an
  // Init has set the cipher.
  EXPECT_FALSE(token.bulk(0x402, 1, plain).has_value());  // no Init yet
  ASSERT_EQ(host.send(cmd::encrypt_init, {.data = cat({kid, be16(16), iv, be32(0), be32(0)})}).sw, 0x9000);
  EXPECT_FALSE(token.bulk(0x401, 1, plain).has_value());  // another algorithm
  EXPECT_FALSE(token.bulk(0x402, 0, plain).has_value());  // the other direction
  // 17 bytes are not whole 16-byte blocks.
  EXPECT_FALSE(token.bulk(0x402, 1, bytes(17, 0)).has_value());  // not whole blocks
  const auto first = token.bulk(0x402, 1, bytes(plain.begin(), plain.begin() + 32));
  const auto second = token.bulk(0x402, 1, bytes(plain.begin() + 32, plain.end()));
  ASSERT_TRUE(first && second);
  const bytes cipher = cat({*first, *second});
  // Pieces of 32 and 64 bytes chain, so together they equal a single SM4-CBC pass over all 96
  // bytes.
  EXPECT_EQ(cipher, libcrypto_crypt(EVP_sm4_cbc(), key, iv, plain, true, false));

  ASSERT_EQ(host.send(cmd::decrypt_init, {.data = cat({kid, be16(16), iv, be32(0), be32(0)})}).sw, 0x9000);
  EXPECT_EQ(token.bulk(0x402, 0, cipher), plain);
}

// SM1 and SSF33 have stand-ins of the same block and key size when asked
// for, and so have the vendor digest codes.
TEST(TokenAids, StandInsForTheNonPublicAlgorithms) {
  token_interpreter token("");
  token_client host(token);
  const opened o = host.logged_in();
  const bytes body = cat({o.ids(), be32(0x101), bytes(32, 5)});
  EXPECT_EQ(host.send(cmd::set_session_key, {.data = body}).sw, 0x6A80);
  EXPECT_EQ(host.send(cmd::digest_init, {.p2 = 0x81}).sw, 0x6A80);
  ASSERT_TRUE(token.configure("standins=on"));

  const bytes plain(32, 0x77), key(16, 5);
  bytes outputs[3];
  const uint32_t algorithms[] = {0x101, 0x201, 0x401};
  for (size_t i = 0; i < 3; ++i) {
    const uint16_t k = host.set_session_key(o.app, o.container, algorithms[i], key);
    const bytes kid = cat({o.ids(), be16(k)});
    // An IV length of 0 with no IV bytes. Each algorithm must round-trip 32 bytes, keep the
    // length, and give a ciphertext different from the other two.
    ASSERT_EQ(host.send(cmd::encrypt_init, {.data = cat({kid, be16(0), be32(0), be32(0)})}).sw, 0x9000);
    outputs[i] = host.send(cmd::encrypt_final, {.data = cat({kid, plain})}).data;
    EXPECT_EQ(outputs[i].size(), plain.size());
    ASSERT_EQ(host.send(cmd::decrypt_init, {.data = cat({kid, be16(0), be32(0), be32(0)})}).sw, 0x9000);
    EXPECT_EQ(host.send(cmd::decrypt_final, {.data = cat({kid, outputs[i]})}).data, plain);
  }
  EXPECT_NE(outputs[0], outputs[2]);
  EXPECT_NE(outputs[1], outputs[2]);
  EXPECT_NE(outputs[0], outputs[1]);

  ASSERT_EQ(host.send(cmd::digest_init, {.p2 = 0x81}).sw, 0x9000);
  bytes expected(16);
  unsigned length = 0;
  EVP_Digest(plain.data(), plain.size(), expected.data(), &length, EVP_md5(), nullptr);
  EXPECT_EQ(host.send(cmd::digest, {.data = plain}).data, expected);
}

// A verification can be made to wait for the finger, as the Init commands
// can; without its Init it is refused.
TEST(TokenAids, FingerprintVerificationWaitsForTheFinger) {
  token_interpreter token("");
  // One press finishes enrolment, and each verification needs two waits after its Init.
  ASSERT_TRUE(token.configure("fingerprint=on,enroll-presses=1,verify-waits=2"));
  token_client host(token);
  const opened o = host.logged_in();
  ASSERT_EQ(host.verify_pin(o.app, 0, "admin123").sw, 0x9000);
  const bytes app = be16(o.app);
  ASSERT_EQ(host.send(cmd::enroll_fingerprint, {.p1 = 1, .p2 = 1, .data = cat({app, {1}})}).sw, 0x9000);
  ASSERT_EQ(host.send(cmd::enroll_fingerprint, {.p1 = 0, .p2 = 1, .data = cat({app, {1}})}).sw, 0x9000);

  const bytes verify = cat({app, {0}});
  EXPECT_EQ(host.send(cmd::verify_fingerprint, {.p1 = 0, .p2 = 1, .data = verify}).sw, 0x6985);  // no Init
  ASSERT_EQ(host.send(cmd::verify_fingerprint, {.p1 = 1, .p2 = 1, .data = verify}).sw, 0x9000);
  // Two 0x6F0D answers use up the two waits. The third call returns finger index 1, and the Init
  // is then spent.
  EXPECT_EQ(host.send(cmd::verify_fingerprint, {.p1 = 0, .p2 = 1, .data = verify}).sw, 0x6F0D);
  EXPECT_EQ(host.send(cmd::verify_fingerprint, {.p1 = 0, .p2 = 1, .data = verify}).sw, 0x6F0D);
  const reply done = host.send(cmd::verify_fingerprint, {.p1 = 0, .p2 = 1, .data = verify});
  EXPECT_EQ(done.sw, 0x9000);
  EXPECT_EQ(done.data, bytes{1});
  EXPECT_EQ(host.send(cmd::verify_fingerprint, {.p1 = 0, .p2 = 1, .data = verify}).sw, 0x6985);  // used up
}

}  // namespace
