// SM2 key pairs and signatures made in the token, checked against OpenSSL on
// the other side.
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "ecc_fixture.h"

namespace skf_test {
namespace {

using EccKeyTest = EccTest;

TEST_F(EccKeyTest, SignatureOverIdentityDigestVerifiesInOpenSsl) {
  const pkey_ptr key = sm2_key(signing_key);
  ASSERT_TRUE(key);
  // The identities differ in length, from the common 16-byte value down to a single byte, because
  // each one feeds into the digest.
  const std::string ids[] = {"1234567812345678", "alice@example.org", "x"};
  // The message lengths start with an empty one, which must still give a valid 32-byte identity
  // digest.
  for (const size_t length : {size_t{0}, size_t{1}, size_t{100}, size_t{3000}}) {
    for (const std::string& id : ids) {
      const bytes message = random_bytes(length);
      bytes digest = digest_with_identity(signing_key, id, message);
      ECCSIGNATUREBLOB signature{};
      ASSERT_EQ(skf->SKF_ECCSignData(container, digest.data(), 32, &signature), ULONG{SAR_OK});
      EXPECT_TRUE(openssl_verifies(key.get(), id, message, signature)) << id << " " << length;
      // The token's own verification accepts the same signature that OpenSSL accepted.
      EXPECT_EQ(skf->SKF_ECCVerify(dev, &signing_key, digest.data(), 32, &signature), ULONG{SAR_OK});
      // The halves sit right-aligned in zeroed fields.
      EXPECT_EQ(bytes(signature.r, signature.r + 32), bytes(32, 0));
      EXPECT_EQ(bytes(signature.s, signature.s + 32), bytes(32, 0));
    }
  }
  ECCSIGNATUREBLOB by_selector{};
  bytes digest = random_bytes(32);
  // Selector 1 signs with the same pair as `ECCSignData`, so the token's public signing key
  // verifies the result.
  ASSERT_EQ(skf->SKF_ECCSignDataEx(container, 1, digest.data(), 32, &by_selector), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_ECCVerify(dev, &signing_key, digest.data(), 32, &by_selector), ULONG{SAR_OK});
}

// Each round signs a new random digest in OpenSSL, and the token must accept it through both
// verify calls.
TEST_F(EccKeyTest, OpenSslSignatureVerifiesInTheToken) {
  const pkey_ptr key = sm2_generate();
  ECCPUBLICKEYBLOB blob = public_blob(key.get());
  for (int round = 0; round < 8; ++round) {
    bytes digest = random_bytes(32);
    ECCSIGNATUREBLOB signature = openssl_sign_digest(key.get(), digest);
    EXPECT_EQ(skf->SKF_ECCVerify(dev, &blob, digest.data(), 32, &signature), ULONG{SAR_OK}) << round;
    EXPECT_EQ(skf->SKF_ExtECCVerify(dev, &blob, digest.data(), 32, &signature), ULONG{SAR_OK}) << round;
    bytes other = digest;
    // Round `round` flips the low bit of digest byte `round`, so the eight rounds alter eight
    // different bytes.
    other[round] ^= 0x01;
    EXPECT_EQ(skf->SKF_ECCVerify(dev, &blob, other.data(), 32, &signature), ULONG{SAR_HASHNOTEQUALERR}) << round;
    ECCSIGNATUREBLOB altered = signature;
    // Flips the top bit of the last byte of s, which lies inside the low 32-byte half that holds
    // the value.
    altered.s[63] ^= 0x80;
    EXPECT_EQ(skf->SKF_ExtECCVerify(dev, &blob, digest.data(), 32, &altered), ULONG{SAR_HASHNOTEQUALERR});
  }
}

TEST_F(EccKeyTest, ArgumentsAreCheckedBeforeTheToken) {
  bytes digest = random_bytes(32);
  ECCSIGNATUREBLOB signature{};
  ECCPUBLICKEYBLOB blob{};
  const unsigned before = token_commands();
  // A 20-byte digest: each signing call names it its own way.
  EXPECT_EQ(skf->SKF_ECCSignData(container, digest.data(), 20, &signature), ULONG{SAR_MODULUSLENERR});
  // With the same 20 bytes, the selector variant gives a length error, not a modulus error.
  EXPECT_EQ(skf->SKF_ECCSignDataEx(container, 1, digest.data(), 20, &signature), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(skf->SKF_ECCSignData(container, nullptr, 32, &signature), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ECCSignData(container, digest.data(), 32, nullptr), ULONG{SAR_INVALIDPARAMERR});
  // An application handle given where a container is expected is a handle error. `ECCVerify` below
  // instead answers a parameter error when given an application handle.
  EXPECT_EQ(skf->SKF_ECCSignData(app, digest.data(), 32, &signature), ULONG{SAR_INVALIDHANDLEERR});
  // SM2 encryption is no key-pair algorithm.
  EXPECT_EQ(skf->SKF_GenECCKeyPair(container, sm2_encryption, &blob), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenECCKeyPair(container, sm2_signing, nullptr), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenECCKeyPair(nullptr, sm2_signing, &blob), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenECCKeyPair(app, sm2_signing, &blob), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_ECCVerify(dev, nullptr, digest.data(), 32, &signature), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ECCVerify(app, &signing_key, digest.data(), 32, &signature), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ExtECCVerify(dev, &signing_key, nullptr, 32, &signature), ULONG{SAR_INVALIDPARAMERR});
  // A 70000-byte input is refused by its length alone.
  bytes huge(70000);
  EXPECT_EQ(skf->SKF_ECCVerify(dev, &signing_key, huge.data(), 70000, &signature), ULONG{SAR_INDATALENERR});
  // Every refusal above was settled without a command to the token.
  EXPECT_EQ(token_commands(), before);

  // The exchange algorithm makes a pair with the same command.
  EXPECT_EQ(skf->SKF_GenECCKeyPair(container, sm2_exchange, &blob), ULONG{SAR_OK});
  // The pair made for the exchange algorithm is also 256 bits long.
  EXPECT_EQ(blob.BitLen, 256u);
  // Without the user PIN verified, no key pair is made.
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_GenECCKeyPair(container, sm2_signing, &blob), ULONG{XAR_USER_NOT_VERIFIED});
}

TEST_F(EccKeyTest, ExportedPublicKeyFollowsTheSizeQuery) {
  ULONG length = 0;
  // A flag of 7 is accepted for the size query, and the size is that of the ECC public blob.
  ASSERT_EQ(skf->SKF_ExportPublicKey(container, 7, nullptr, &length), ULONG{SAR_OK});
  EXPECT_EQ(length, sizeof(ECCPUBLICKEYBLOB));
  ECCPUBLICKEYBLOB exported{};
  // One byte short gives `SAR_BUFFER_TOO_SMALL` and resets `length` to the full size. The next
  // call relies on that value.
  length = sizeof exported - 1;
  EXPECT_EQ(skf->SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &length),
            ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, sizeof exported);
  ASSERT_EQ(skf->SKF_ExportPublicKey(container, TRUE, reinterpret_cast<BYTE*>(&exported), &length), ULONG{SAR_OK});
  // The exported key matches byte for byte the blob that `GenECCKeyPair` returned in the fixture.
  EXPECT_EQ(memcmp(&exported, &signing_key, sizeof exported), 0);
  // No exchange pair yet.
  EXPECT_EQ(skf->SKF_ExportPublicKey(container, FALSE, nullptr, &length), ULONG{SAR_KEYNOTFOUNTERR});
}

TEST_F(EccKeyTest, RsaAnswerFillsItsBlob) {
  bytes modulus = random_bytes(128);
  // Setting the top bit makes the 128-byte modulus a full 1024 bits long.
  modulus[0] |= 0x80;
  // A four-byte big-endian bit count of 0x400, which is 1024, then the modulus and a four-byte
  // exponent.
  bytes answer = {0x00, 0x00, 0x04, 0x00};
  answer.insert(answer.end(), modulus.begin(), modulus.end());
  answer.insert(answer.end(), {0x00, 0x01, 0x00, 0x01});

  // A made-up answer covers only the next command, so it is set once more before the second
  // export.
  answer_next("80/88", answer);
  bytes blob(268, 0xEE);
  ULONG length = 200;
  // 200 bytes is less than the 268-byte RSA public blob, so the call asks for 268.
  EXPECT_EQ(skf->SKF_ExportPublicKey(container, TRUE, blob.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 268u);
  answer_next("80/88", answer);
  ASSERT_EQ(skf->SKF_ExportPublicKey(container, TRUE, blob.data(), &length), ULONG{SAR_OK});
  RSAPUBLICKEYBLOB key;
  memcpy(&key, blob.data(), sizeof key);
  EXPECT_EQ(key.AlgID, 0x00010000u);
  EXPECT_EQ(key.BitLen, 1024u);
  // The 128-byte modulus is right-aligned in its 256-byte field. The first 128 bytes after the two
  // 4-byte headers stay zero, and the value fills the last 128.
  EXPECT_EQ(bytes(blob.begin() + 8, blob.begin() + 136), bytes(128, 0));
  EXPECT_EQ(bytes(blob.begin() + 136, blob.begin() + 264), modulus);
  EXPECT_EQ(bytes(key.PublicExponent, key.PublicExponent + 4), (bytes{0x00, 0x01, 0x00, 0x01}));
}

// An answer whose bit length or size does not describe a key fills nothing.
TEST_F(EccKeyTest, MalformedKeyAnswersAreRefused) {
  // Each answer is a four-byte big-endian bit count followed by `body` random bytes.
  auto with_bits = [](ULONG bits, size_t body) {
    bytes answer = {static_cast<BYTE>(bits >> 24), static_cast<BYTE>(bits >> 16), static_cast<BYTE>(bits >> 8),
                    static_cast<BYTE>(bits)};
    const bytes rest = random_bytes(body);
    answer.insert(answer.end(), rest.begin(), rest.end());
    return answer;
  };
  // The rows show what a well-formed answer needs: a 256-bit SM2 key has exactly 64 body bytes,
  // and RSA has 1024 or 2048 bits with its modulus bytes plus a four-byte exponent. A bit count of
  // 1536 describes no key.
  const struct {
    const char* what;
    bytes answer;
  } rows[] = {
      {"SM2 of 512 bits", with_bits(512, 64)},
      {"SM2 one byte long", with_bits(256, 65)},
      {"SM2 one byte short", with_bits(256, 63)},
      {"RSA of 1536 bits", with_bits(1536, 192 + 4)},
      {"RSA 1024 one byte long", with_bits(1024, 128 + 5)},
      {"RSA 2048 short of its exponent", with_bits(2048, 256 + 2)},
      {"RSA 2048 claimed in 1024 bytes", with_bits(2048, 128 + 4)},
  };
  for (const auto& row : rows) {
    answer_next("80/88", row.answer);
    bytes blob(268, 0xEE);
    ULONG length = static_cast<ULONG>(blob.size());
    EXPECT_EQ(skf->SKF_ExportPublicKey(container, TRUE, blob.data(), &length), ULONG{SAR_FAIL}) << row.what;
    // On failure every byte of the 0xEE-filled blob is left as it was.
    EXPECT_EQ(blob, bytes(268, 0xEE)) << row.what;
  }
}

// The user confirms at the token: the library asks about once a second,
// wait count + 5 times at most, with the lock free in between.
TEST_F(EccKeyTest, ConfirmedSignatureWaitsBoundedForTheUser) {
  bytes digest = random_bytes(32);
  ECCSIGNATUREBLOB signature{};
  set_token("sign-waits=2");
  // A wait count of 0 is enough here, because the token set to wait twice still answers within the
  // attempts allowed.
  ASSERT_EQ(skf->SKF_ECCSignDataInteractive(container, 1, 0, digest.data(), 32, &signature), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_ECCVerify(dev, &signing_key, digest.data(), 32, &signature), ULONG{SAR_OK});

  // A token that never sees the user: the cancel, then 5 attempts.
  set_token("answer=C0/A2:6F01::*");
  const unsigned before = token_commands();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(skf->SKF_ECCSignDataInteractive(container, 1, 0, digest.data(), 32, &signature),
            ULONG{XAR_TOKEN_WAITING});
  // Five attempts about a second apart span about four seconds, and 3900 ms leaves room for
  // timing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3900));
  // Exactly six commands are sent: the cancel and five attempts, none more.
  EXPECT_EQ(token_commands() - before, 6u);

  // A wait count of 0x10000 is refused outright.
  EXPECT_EQ(skf->SKF_ECCSignDataInteractive(container, 1, 0x10000, digest.data(), 32, &signature),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ECCSignDataInteractive(container, 1, 0, digest.data(), 20, &signature),
            ULONG{SAR_INDATALENERR});
}

// Another thread ends the wait: by the cancel, or by closing the container,
// which the next attempt finds gone.
TEST_F(EccKeyTest, ConfirmedSignatureWaitEndsOnCancelOrClose) {
  // The token is set to wait far longer than the test, so only the other thread can end the wait.
  set_token("sign-waits=1000");
  bytes digest = random_bytes(32);
  auto wait_in_thread = [&] {
    return std::async(std::launch::async, [&] {
      ECCSIGNATUREBLOB signature{};
      return skf->SKF_ECCSignDataInteractive(container, 1, 1000, digest.data(), 32, &signature);
    });
  };
  const struct {
    const char* what;
    std::function<ULONG()> end;
    ULONG expected;
  } rows[] = {
      {"cancel", [&] { return skf->SKF_ECCSignDataInteractiveCancel(container, 1); }, ULONG{XAR_STATUS_6F02_6F0C}},
      {"close", [&] { return skf->SKF_CloseContainer(container); }, ULONG{SAR_INVALIDHANDLEERR}},
  };
  for (const auto& row : rows) {
    auto waiting = wait_in_thread();
    // After a second and a half the signing thread is inside its polling loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto asked = std::chrono::steady_clock::now();
    // The cancel or close succeeds even while the other thread is waiting, because the lock is
    // free between attempts.
    ASSERT_EQ(row.end(), ULONG{SAR_OK}) << row.what;
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready) << row.what;
    // A cancel ends the wait with the token's status error, while a close makes the next attempt
    // fail on the handle.
    EXPECT_EQ(waiting.get(), row.expected) << row.what;
    // The waiting thread must end within 1.5 s of the cancel or close, at most about one polling
    // interval, rather than waiting out its full count.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500)) << row.what;
  }
}

}  // namespace
}  // namespace skf_test
