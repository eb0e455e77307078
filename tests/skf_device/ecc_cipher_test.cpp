// SM2 encryption and decryption in the token, and the operations with a
// caller's own key pair, checked against OpenSSL on the other side.
#include <string>

#include "ecc_fixture.h"

namespace skf_test {
namespace {

// Each test starts with the user PIN verified and a container that holds a token-made signing pair
// and an exchange pair imported from OpenSSL, whose private key `exchange` keeps.
class EccCipherTest : public ImportedExchangeTest {
protected:
  // A cipher blob's bytes as OpenSSL encrypts `plain` to `key`.
  static bytes encrypted_to(EVP_PKEY* key, const bytes& plain) { return cipher_blob(openssl_encrypt(key, plain)); }

  // The blob is viewed in place inside the vector, so the vector must hold at least the 164-byte
  // header and outlive the pointer; writing `CipherLen` through it changes the bytes that the next
  // call reads.
  static ECCCIPHERBLOB* blob_of(bytes& blob) { return reinterpret_cast<ECCCIPHERBLOB*>(blob.data()); }

  // The raw command "ECCOperation" sign, behind the library's back: whatever
  // key the token holds in its volatile memory signs.
  ECCSIGNATUREBLOB raw_ram_signature(const bytes& digest) {
    bytes command = {0xC0, 0x88, 0x00, 0x00, 0x00, 0x00, 0x20};
    // The 32-byte digest follows the seven fixed leading bytes, and two zero bytes close the
    // command.
    command.insert(command.end(), digest.begin(), digest.end());
    command.insert(command.end(), {0x00, 0x00});
    const bytes answer = transmit(command);
    ECCSIGNATUREBLOB signature{};
    // The token holds a key: the one the library left in place of the caller's.
    EXPECT_EQ(answer.size(), 70u);
    // On any other length the signature stays all zero, so it cannot verify and the caller's
    // expectation still holds.
    if (answer.size() == 70) {
      // The answer carries r in bytes 4 to 35 and s in bytes 36 to 67, and each is copied into the
      // low half of its 64-byte field.
      memcpy(signature.r + 32, answer.data() + 4, 32);
      memcpy(signature.s + 32, answer.data() + 36, 32);
    }
    return signature;
  }
};

// The lengths reach 600, past the 256-byte limit that the container's decryptions keep, and
// encryption with an external public key takes all of them.
TEST_F(EccCipherTest, TokenCipherDecryptsInOpenSsl) {
  const pkey_ptr key = sm2_generate();
  ECCPUBLICKEYBLOB pub = public_blob(key.get());
  for (const size_t length : {size_t{1}, size_t{16}, size_t{31}, size_t{100}, size_t{256}, size_t{600}}) {
    bytes plain = random_bytes(length);
    // The 164-byte header plus one byte per plain byte, filled with 0xEE so that untouched bytes
    // stand out.
    bytes blob(164 + length, 0xEE);
    ASSERT_EQ(skf->SKF_ExtECCEncrypt(dev, &pub, plain.data(), static_cast<ULONG>(length), blob_of(blob)),
              ULONG{SAR_OK})
        << length;
    // SM2 cipher text is exactly as long as the plain text, so for 31 bytes in, `CipherLen` reads
    // 31.
    EXPECT_EQ(blob_of(blob)->CipherLen, length);
    EXPECT_EQ(openssl_decrypt(key.get(), cipher_der(blob)), plain) << length;
  }
}

TEST_F(EccCipherTest, OpenSslCipherDecryptsInTheContainer) {
  // Built from the token's public signing key, which is all OpenSSL needs to encrypt to it.
  const pkey_ptr signing = sm2_key(signing_key);
  using decrypt_fn = std::function<ULONG(ECCCIPHERBLOB*, BYTE*, ULONG*)>;
  // Each row pairs a decrypting call with the key that must be used to encrypt for it. Selector 1
  // of `ECCPrvKeyDecryptEx` reaches the signing pair, while type 1 of `PrvKeyDecrypt` reaches the
  // exchange pair and type 2 the signing pair.
  const struct {
    const char* what;
    EVP_PKEY* key;
    decrypt_fn decrypt;
  } rows[] = {
      {"ECCPrvKeyDecrypt", exchange.get(),
       [&](ECCCIPHERBLOB* c, BYTE* p, ULONG* n) { return skf->SKF_ECCPrvKeyDecrypt(container, c, p, n); }},
      {"ECCDecrypt", exchange.get(),
       [&](ECCCIPHERBLOB* c, BYTE* p, ULONG* n) { return skf->SKF_ECCDecrypt(container, c, p, n); }},
      {"ECCPrvKeyDecryptEx signing pair", signing.get(),
       [&](ECCCIPHERBLOB* c, BYTE* p, ULONG* n) { return skf->SKF_ECCPrvKeyDecryptEx(container, 1, c, p, n); }},
      {"PrvKeyDecrypt type 1", exchange.get(),
       [&](ECCCIPHERBLOB* c, BYTE* p, ULONG* n) { return skf->SKF_PrvKeyDecrypt(container, 1, c, p, n); }},
      {"PrvKeyDecrypt type 2", signing.get(),
       [&](ECCCIPHERBLOB* c, BYTE* p, ULONG* n) { return skf->SKF_PrvKeyDecrypt(container, 2, c, p, n); }},
  };
  for (const auto& row : rows) {
    // The lengths stop at 256, the largest cipher these paths accept.
    for (const size_t length : {size_t{1}, size_t{32}, size_t{255}, size_t{256}}) {
      const bytes plain = random_bytes(length);
      bytes blob = encrypted_to(row.key, plain);
      // The buffer is 10 bytes larger than needed, and the call shrinks `size` to the plain
      // length, which the resize then applies.
      bytes out(length + 10, 0xEE);
      ULONG size = static_cast<ULONG>(out.size());
      ASSERT_EQ(row.decrypt(blob_of(blob), out.data(), &size), ULONG{SAR_OK}) << row.what << " " << length;
      out.resize(size);
      EXPECT_EQ(out, plain) << row.what << " " << length;
    }
  }
  // No 256-byte limit for the last one.
  const bytes plain = random_bytes(300);
  // At 300 bytes this path decrypts where `ECCPrvKeyDecrypt` and `ECCDecrypt` would refuse.
  bytes blob = encrypted_to(exchange.get(), plain);
  bytes out(300);
  ULONG size = 300;
  ASSERT_EQ(skf->SKF_PrvKeyDecrypt(container, 1, blob_of(blob), out.data(), &size), ULONG{SAR_OK});
  EXPECT_EQ(out, plain);
}

// The plain text is as long as the cipher: sizes are answered and short
// buffers refused before the token decrypts.
TEST_F(EccCipherTest, DecryptionSizesAreSettledFirst) {
  const bytes plain = random_bytes(40);
  bytes blob = encrypted_to(exchange.get(), plain);
  const unsigned before = token_commands();
  ULONG size = 0;
  // A null output makes the call a size query, answered with the cipher length of 40.
  EXPECT_EQ(skf->SKF_ECCPrvKeyDecrypt(container, blob_of(blob), nullptr, &size), ULONG{SAR_OK});
  EXPECT_EQ(size, 40u);
  bytes out(40);
  size = 39;
  // One byte short is refused, and `size` is still raised to the 40 that is needed.
  EXPECT_EQ(skf->SKF_ECCPrvKeyDecrypt(container, blob_of(blob), out.data(), &size), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(size, 40u);
  size = 0;
  // A null private key is refused before `size` is looked at.
  EXPECT_EQ(skf->SKF_ExtECCDecrypt(dev, nullptr, blob_of(blob), nullptr, &size), ULONG{SAR_INVALIDPARAMERR});

  // A 257-byte plain text gives a 257-byte cipher, one past the 256 limit.
  bytes long_blob = encrypted_to(exchange.get(), random_bytes(257));
  size = 300;
  EXPECT_EQ(skf->SKF_ECCPrvKeyDecrypt(container, blob_of(long_blob), out.data(), &size), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(skf->SKF_ECCDecrypt(container, blob_of(long_blob), out.data(), &size), ULONG{SAR_INDATALENERR});
  // A length far past any command, on the path without the 256 limit.
  blob_of(blob)->CipherLen = 0xFFFFFF00;
  EXPECT_EQ(skf->SKF_PrvKeyDecrypt(container, 1, blob_of(blob), out.data(), &size), ULONG{SAR_INDATALENERR});
  // None of the refusals above sent a single command to the token.
  EXPECT_EQ(token_commands(), before);

  // Logging the user out comes after the length checks, so the login check is the only one left to
  // fail.
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  // A fresh blob is made because the old one had its `CipherLen` overwritten.
  blob = encrypted_to(exchange.get(), plain);
  size = 40;
  EXPECT_EQ(skf->SKF_ECCPrvKeyDecrypt(container, blob_of(blob), out.data(), &size), ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(skf->SKF_PrvKeyDecrypt(container, 1, blob_of(blob), out.data(), &size), ULONG{SAR_USER_NOT_LOGGED_IN});
}

// A token whose cipher is not as long as the plain text has its answer
// refused before the caller's blob is written.
TEST_F(EccCipherTest, EncryptionAnswerMustMatchThePlainText) {
  bytes plain = random_bytes(20);
  // A made-up encryption answer whose four-byte length says 21 and carries 21 cipher bytes, one
  // more than the 20-byte plain text.
  bytes form = {0x00, 0x00, 0x01, 0x00, 0x04};
  const bytes body = random_bytes(96);
  form.insert(form.end(), body.begin(), body.end());
  form.insert(form.end(), {0x00, 0x00, 0x00, 21});
  const bytes cipher = random_bytes(21);
  form.insert(form.end(), cipher.begin(), cipher.end());
  answer_next("80/7A", form);
  bytes blob(164 + 20, 0xEE);
  // Because the token's answer is replaced, the public key given here never matters.
  EXPECT_EQ(skf->SKF_ExtECCEncrypt(dev, &signing_key, plain.data(), 20, blob_of(blob)), ULONG{SAR_FAIL});
  EXPECT_EQ(blob, bytes(164 + 20, 0xEE));
}

TEST_F(EccCipherTest, ExternalPairsSignAndDecryptAndLeaveNoKeyBehind) {
  ECCPUBLICKEYBLOB made_pub{};
  ECCPRIVATEKEYBLOB made_priv{};
  ASSERT_EQ(skf->SKF_GenExtECCKeyPair(dev, &made_pub, &made_priv), ULONG{SAR_OK});
  EXPECT_EQ(made_pub.BitLen, 256u);
  EXPECT_EQ(made_priv.BitLen, 256u);
  // The OpenSSL key is built from both halves the token returned, so OpenSSL can both verify with
  // it and encrypt to it.
  const pkey_ptr made = sm2_key(made_pub, &made_priv);
  ASSERT_TRUE(made);
  const pkey_ptr own = sm2_generate();
  const struct {
    const char* what;
    EVP_PKEY* key;
  } rows[] = {{"made by the token", made.get()}, {"made by OpenSSL", own.get()}};
  for (const auto& row : rows) {
    ECCPRIVATEKEYBLOB priv = private_blob(row.key);
    bytes digest = random_bytes(32);
    ECCSIGNATUREBLOB signature{};
    // The caller's private key is sent with the digest for this one signature.
    ASSERT_EQ(skf->SKF_ExtECCSign(dev, &priv, digest.data(), 32, &signature), ULONG{SAR_OK}) << row.what;
    EXPECT_TRUE(openssl_verifies_digest(row.key, digest, signature)) << row.what;
    // The caller's key is gone from the token's memory.
    EXPECT_FALSE(openssl_verifies_digest(row.key, digest, raw_ram_signature(digest))) << row.what;

    const bytes plain = random_bytes(77);
    bytes blob = encrypted_to(row.key, plain);
    ULONG size = 0;
    // A null output asks only for the size, which is 77, the cipher length.
    ASSERT_EQ(skf->SKF_ExtECCDecrypt(dev, &priv, blob_of(blob), nullptr, &size), ULONG{SAR_OK});
    ASSERT_EQ(size, 77u);
    bytes out(77);
    ASSERT_EQ(skf->SKF_ExtECCDecrypt(dev, &priv, blob_of(blob), out.data(), &size), ULONG{SAR_OK}) << row.what;
    EXPECT_EQ(out, plain) << row.what;
    // Decrypting must not leave the key in memory either, which is checked again after
    // `ExtECCDecrypt`.
    EXPECT_FALSE(openssl_verifies_digest(row.key, digest, raw_ram_signature(digest))) << row.what;
  }
}

// Nothing reaches the token, the private key least of all, until every
// argument is right.
TEST_F(EccCipherTest, ExternalKeyArgumentsAreCheckedFirst) {
  const pkey_ptr key = sm2_generate();
  ECCPRIVATEKEYBLOB priv = private_blob(key.get());
  // A copy that differs only in its 512-bit length, which every call below refuses.
  ECCPRIVATEKEYBLOB wide = priv;
  wide.BitLen = 512;
  ECCPUBLICKEYBLOB pub = public_blob(key.get());
  bytes digest = random_bytes(32);
  ECCSIGNATUREBLOB signature{};
  bytes blob = encrypted_to(key.get(), random_bytes(10));
  bytes out(10);
  ULONG size = 10;
  const unsigned before = token_commands();
  // A 20-byte digest is refused by length; only 32 bytes are signed.
  EXPECT_EQ(skf->SKF_ExtECCSign(dev, &priv, digest.data(), 20, &signature), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(skf->SKF_ExtECCSign(dev, &wide, digest.data(), 32, &signature), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ExtECCSign(dev, &priv, digest.data(), 32, nullptr), ULONG{SAR_INVALIDPARAMERR});
  // A device call given an application handle answers with a parameter error, not a handle error.
  EXPECT_EQ(skf->SKF_ExtECCSign(app, &priv, digest.data(), 32, &signature), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ExtECCDecrypt(dev, &wide, blob_of(blob), out.data(), &size), ULONG{SAR_INVALIDPARAMERR});
  // 257 is one past the 256 a cipher may carry.
  blob_of(blob)->CipherLen = 257;
  EXPECT_EQ(skf->SKF_ExtECCDecrypt(dev, &priv, blob_of(blob), out.data(), &size), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(skf->SKF_ImportExtECCKeyPair(container, 0, &pub, &wide), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenExtECCKeyPair(dev, &pub, nullptr), ULONG{SAR_INVALIDPARAMERR});
  // Encrypting zero bytes is refused by length.
  EXPECT_EQ(skf->SKF_ExtECCEncrypt(dev, &pub, digest.data(), 0, blob_of(blob)), ULONG{SAR_INDATALENERR});
  // Every refusal came before any command reached the token, so none of them could have sent the
  // private key.
  EXPECT_EQ(token_commands(), before);
}

}  // namespace
}  // namespace skf_test
