// Encryption and decryption with the token's encryption pairs, checked with
// OpenSSL both ways, and the codes of refused calls.
#include "exchange_pairs.h"

namespace p11_test {
namespace {

using bytes = std::vector<uint8_t>;

// Fixture whose tests find the encryption pairs by container and run them through the module's
// encrypt and decrypt calls, checking the results against the OpenSSL private halves kept in
// pairs.
class CipherTest : public UserSessionTest {
protected:
  // The base provisioning runs first, then the encryption pairs are imported and their OpenSSL
  // halves stored in pairs for the tests.
  void provision() override {
    UserSessionTest::provision();
    import_exchange_pairs(pairs);
  }

  // The key object of a container's encryption pair.
  CK_OBJECT_HANDLE key(const std::string& container, CK_OBJECT_CLASS cls) {
    // The CKA_ID is the container's bytes followed by 0x01, e.g. "mail" gives 6d 61 69 6c 01.
    bytes id(container.begin(), container.end());
    id.push_back(0x01);
    const auto found = find(session, {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, id.data(), id.size()}});
    // Exactly one object must match; with none, CK_INVALID_HANDLE is returned so later calls fail
    // with a code instead of reading past an empty vector.
    EXPECT_EQ(found.size(), 1u) << container;
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }

  // Both helpers pass a mechanism with no parameter to cipher, whose first argument picks
  // encryption (true) or decryption (false).
  bytes encrypt(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE k, const bytes& input) {
    return cipher(true, {type, nullptr, 0}, k, input);
  }
  bytes decrypt(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE k, const bytes& input) {
    return cipher(false, {type, nullptr, 0}, k, input);
  }

  // Filled by provision; rsa and sm2 hold the private halves OpenSSL uses to check the token's
  // output.
  exchange_pairs pairs;
  // 13 bytes, well under the 245-byte PKCS #1 v1.5 limit of a 256-byte RSA modulus.
  const bytes message = {'f', 'o', 'r', ' ', 't', 'h', 'e', ' ', 't', 'o', 'k', 'e', 'n'};
};

// Masking with both flags and comparing to both fails if either flag is missing for any of the
// three mechanisms.
TEST_F(CipherTest, MechanismsAreListedForEncryptionAndDecryption) {
  for (const CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_VK_SM2_ENCRYPT}) {
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(p11->C_GetMechanismInfo(slot, type, &info), CKR_OK) << type;
    EXPECT_EQ(info.flags & (CKF_ENCRYPT | CKF_DECRYPT), CKF_ENCRYPT | CKF_DECRYPT) << type;
  }
}

TEST_F(CipherTest, RsaPairDecryptsWhatOpenSslEncryptsAndTheReverse) {
  // Both halves are looked up under the same ID, so the private and public objects must share it.
  const CK_OBJECT_HANDLE priv = key(rsa_container, CKO_PRIVATE_KEY), pub = key(rsa_container, CKO_PUBLIC_KEY);
  EXPECT_EQ(decrypt(CKM_RSA_PKCS, priv, openssl_rsa(pairs.rsa.get(), true, message)), message);
  const bytes cipher = encrypt(CKM_RSA_PKCS, pub, message);
  // 256 bytes is the size of the 2048-bit modulus the pair was generated with.
  ASSERT_EQ(cipher.size(), 256u);
  EXPECT_EQ(openssl_rsa(pairs.rsa.get(), false, cipher), message);
  // PKCS #1 v1.5 padding is random: the same message twice differs.
  EXPECT_NE(encrypt(CKM_RSA_PKCS, pub, message), cipher);

  // Raw RSA: the block comes back whole, zeros on the left.
  const bytes raw = encrypt(CKM_RSA_X_509, pub, message);
  ASSERT_EQ(raw.size(), 256u);
  // The expected raw block: 256 - 13 = 243 zero bytes, then the 13 message bytes.
  bytes block(256 - message.size(), 0);
  block.insert(block.end(), message.begin(), message.end());
  EXPECT_EQ(decrypt(CKM_RSA_X_509, priv, raw), block);

  // In parts: the updates give nothing back, the final step all of it.
  CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(p11->C_DecryptInit(session, &m, priv), CKR_OK);
  // Starting at 99 proves the module wrote the 0 checked next.
  CK_ULONG part_length = 99;
  // The 256-byte cipher goes in as 100 bytes, then the remaining 156.
  ASSERT_EQ(p11->C_DecryptUpdate(session, (CK_BYTE_PTR)cipher.data(), 100, nullptr, &part_length), CKR_OK);
  EXPECT_EQ(part_length, 0u);
  ASSERT_EQ(p11->C_DecryptUpdate(session, (CK_BYTE_PTR)cipher.data() + 100, 156, nullptr, &part_length), CKR_OK);
  bytes plain(256);
  // 4 bytes cannot hold the 13-byte result.
  CK_ULONG length = 4;
  // A short buffer keeps the operation; the decrypted bytes wait for room.
  ASSERT_EQ(p11->C_DecryptFinal(session, plain.data(), &length), CKR_BUFFER_TOO_SMALL);
  // The refused call reports the 13 bytes needed.
  EXPECT_EQ(length, message.size());
  ASSERT_EQ(p11->C_DecryptFinal(session, plain.data(), &length), CKR_OK);
  plain.resize(length);
  EXPECT_EQ(plain, message);
}

// For each length, from 1 byte up to the largest case of 256, the token decrypts OpenSSL's cipher,
// OpenSSL decrypts the token's, and the token decrypts its own.
TEST_F(CipherTest, Sm2PairDecryptsWhatOpenSslEncryptsAndTheReverse) {
  const CK_OBJECT_HANDLE priv = key(sm2_container, CKO_PRIVATE_KEY), pub = key(sm2_container, CKO_PUBLIC_KEY);
  for (const size_t length : {size_t{1}, size_t{32}, size_t{200}, size_t{256}}) {
    const bytes plain = skf_test::random_bytes(length);
    EXPECT_EQ(decrypt(CKM_VK_SM2_ENCRYPT, priv, skf_test::openssl_encrypt(pairs.sm2.get(), plain)), plain) << length;
    const bytes cipher = encrypt(CKM_VK_SM2_ENCRYPT, pub, plain);
    EXPECT_EQ(skf_test::openssl_decrypt(pairs.sm2.get(), cipher), plain) << length;
    EXPECT_EQ(decrypt(CKM_VK_SM2_ENCRYPT, priv, cipher), plain) << length;
  }
}

TEST_F(CipherTest, RefusedCallsGiveTheCodeAndEndTheOperation) {
  const CK_OBJECT_HANDLE rsa_priv = key(rsa_container, CKO_PRIVATE_KEY), rsa_pub = key(rsa_container, CKO_PUBLIC_KEY);
  const CK_OBJECT_HANDLE sm2_priv = key(sm2_container, CKO_PRIVATE_KEY), sm2_pub = key(sm2_container, CKO_PUBLIC_KEY);
  bytes tampered = skf_test::openssl_encrypt(pairs.sm2.get(), message);
  // Flipping the low bit of the last SM2 cipher byte must make decryption fail.
  tampered[tampered.size() - 1] ^= 1;
  bytes rsa_tampered = openssl_rsa(pairs.rsa.get(), true, message);
  // An RSA cipher with one bit of its first byte flipped, expected to be refused as invalid.
  rsa_tampered[0] ^= 0x40;
  const struct {
    const char* name;
    bool encrypt;
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_HANDLE key;
    bytes input;
    CK_RV init, call;
  } cases[] = {
      {"RSA mechanism, SM2 key", true, CKM_RSA_PKCS, sm2_pub, message, CKR_KEY_TYPE_INCONSISTENT, CKR_OK},
      {"SM2 mechanism, RSA key", false, CKM_VK_SM2_ENCRYPT, rsa_priv, message, CKR_KEY_TYPE_INCONSISTENT, CKR_OK},
      {"public key to decrypt", false, CKM_RSA_PKCS, rsa_pub, message, CKR_KEY_HANDLE_INVALID, CKR_OK},
      {"digest mechanism", true, CKM_SHA256_RSA_PKCS, rsa_pub, message, CKR_MECHANISM_INVALID, CKR_OK},
      {"RSA data over k - 11", true, CKM_RSA_PKCS, rsa_pub, bytes(246, 1), CKR_OK, CKR_DATA_LEN_RANGE},
      {"RSA raw over k", true, CKM_RSA_X_509, rsa_pub, bytes(257, 1), CKR_OK, CKR_DATA_LEN_RANGE},
      {"RSA cipher short", false, CKM_RSA_PKCS, rsa_priv, bytes(255, 1), CKR_OK, CKR_ENCRYPTED_DATA_LEN_RANGE},
      {"RSA cipher tampered", false, CKM_RSA_PKCS, rsa_priv, rsa_tampered, CKR_OK, CKR_ENCRYPTED_DATA_INVALID},
      {"SM2 no data", true, CKM_VK_SM2_ENCRYPT, sm2_pub, {}, CKR_OK, CKR_DATA_LEN_RANGE},
      {"SM2 data over 256", true, CKM_VK_SM2_ENCRYPT, sm2_pub, bytes(257, 1), CKR_OK, CKR_DATA_LEN_RANGE},
      {"SM2 cipher not DER", false, CKM_VK_SM2_ENCRYPT, sm2_priv, bytes(120, 4), CKR_OK, CKR_ENCRYPTED_DATA_INVALID},
      {"SM2 cipher tampered", false, CKM_VK_SM2_ENCRYPT, sm2_priv, tampered, CKR_OK, CKR_ENCRYPTED_DATA_INVALID},
  };
  // Cases refused at init stop there; the rest expect an error from the single-part call, and the
  // repeated call then proves that error ended the operation.
  for (const auto& c : cases) {
    CK_MECHANISM m = {c.mechanism, nullptr, 0};
    const auto init = c.encrypt ? p11->C_EncryptInit : p11->C_DecryptInit;
    const auto call = c.encrypt ? p11->C_Encrypt : p11->C_Decrypt;
    ASSERT_EQ(init(session, &m, c.key), c.init) << c.name;
    if (c.init != CKR_OK) continue;
    // 512 bytes is larger than any output here, so no case fails for buffer size.
    bytes out(512);
    CK_ULONG length = out.size();
    EXPECT_EQ(call(session, (CK_BYTE_PTR)c.input.data(), c.input.size(), out.data(), &length), c.call) << c.name;
    EXPECT_EQ(call(session, (CK_BYTE_PTR)c.input.data(), c.input.size(), out.data(), &length),
              CKR_OPERATION_NOT_INITIALIZED)
        << c.name;
  }

  // A second start while one runs; a length query keeps the operation.
  CK_MECHANISM m = {CKM_RSA_PKCS, nullptr, 0};
  // This operation stays open through the length query and the short-buffer call below.
  ASSERT_EQ(p11->C_EncryptInit(session, &m, rsa_pub), CKR_OK);
  EXPECT_EQ(p11->C_EncryptInit(session, &m, rsa_pub), CKR_OPERATION_ACTIVE);
  CK_ULONG length = 0;
  // A null output buffer only asks for the length: 256, and the operation continues.
  EXPECT_EQ(p11->C_Encrypt(session, (CK_BYTE_PTR)message.data(), message.size(), nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 256u);
  // 255 is one byte short; the refused call sets length to 256, which the resize then uses.
  bytes out(255);
  length = out.size();
  EXPECT_EQ(p11->C_Encrypt(session, (CK_BYTE_PTR)message.data(), message.size(), out.data(), &length),
            CKR_BUFFER_TOO_SMALL);
  out.resize(length);
  EXPECT_EQ(p11->C_Encrypt(session, (CK_BYTE_PTR)message.data(), message.size(), out.data(), &length), CKR_OK);
  EXPECT_EQ(openssl_rsa(pairs.rsa.get(), false, out), message);

  // Logged out, the private keys are out of sight.
  ASSERT_EQ(p11->C_Logout(session), CKR_OK);
  // The same handle that decrypted before logout is now refused.
  EXPECT_EQ(p11->C_DecryptInit(session, &m, rsa_priv), CKR_KEY_HANDLE_INVALID);
}

}  // namespace
}  // namespace p11_test
