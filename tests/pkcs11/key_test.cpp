// Key pairs made in the token through the module, and what they sign,
// checked with OpenSSL.
#include <openssl/evp.h>

#include "module_fixture.h"
#include "openssl_peer.h"

namespace p11_test {
namespace {

// Fixture for key generation and signing in a logged-in user session, with helpers that return
// empty results or codes on failure so tests assert on them.
class KeyTest : public UserSessionTest {
protected:
  // A mechanism counts as offered only when C_GetMechanismInfo succeeds; tests skip otherwise.
  bool offered(CK_MECHANISM_TYPE type) {
    CK_MECHANISM_INFO info{};
    return p11->C_GetMechanismInfo(slot, type, &info) == CKR_OK;
  }

  // Generates a pair under the caller's ID; the mechanism defaults to the vendor SM2 one, and
  // CKM_EC_KEY_PAIR_GEN can be passed instead with the same curve bytes in CKA_EC_PARAMS.
  CK_RV generate_sm2(std::vector<CK_BYTE> id, CK_OBJECT_HANDLE& pub, CK_OBJECT_HANDLE& priv,
                     CK_MECHANISM_TYPE mechanism = CKM_VK_SM2_KEY_PAIR_GEN) {
    CK_MECHANISM m = {mechanism, nullptr, 0};
    std::vector<CK_BYTE> curve = {0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
    CK_BBOOL yes = CK_TRUE;
    // The counts 4 and 3 passed to C_GenerateKeyPair must match these arrays' lengths.
    CK_ATTRIBUTE pub_template[] = {{CKA_EC_PARAMS, curve.data(), curve.size()}, {CKA_ID, id.data(), id.size()},
                                   {CKA_TOKEN, &yes, 1}, {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE priv_template[] = {{CKA_ID, id.data(), id.size()}, {CKA_SIGN, &yes, 1}, {CKA_SENSITIVE, &yes, 1}};
    return p11->C_GenerateKeyPair(session, &m, pub_template, 4, priv_template, 3, &pub, &priv);
  }

  // Initialises, asks for the length with a null buffer, then signs into a buffer of that size;
  // any failing step yields an empty vector, so a size assertion catches it.
  std::vector<uint8_t> sign(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const std::string& data) {
    if (p11->C_SignInit(session, &mechanism, key) != CKR_OK) return {};
    CK_ULONG length = 0;
    if (p11->C_Sign(session, (CK_BYTE_PTR)data.data(), data.size(), nullptr, &length) != CKR_OK) return {};
    std::vector<uint8_t> signature(length);
    if (p11->C_Sign(session, (CK_BYTE_PTR)data.data(), data.size(), signature.data(), &length) != CKR_OK) return {};
    // The second call may report fewer bytes than the query did.
    signature.resize(length);
    return signature;
  }

  // Returns the init code when init fails, otherwise C_Verify's, so tests can expect
  // CKR_SIGNATURE_INVALID or CKR_SIGNATURE_LEN_RANGE.
  CK_RV verify(CK_MECHANISM mechanism, CK_OBJECT_HANDLE key, const std::string& data, std::vector<uint8_t> signature) {
    if (const CK_RV rv = p11->C_VerifyInit(session, &mechanism, key); rv != CKR_OK) return rv;
    return p11->C_Verify(session, (CK_BYTE_PTR)data.data(), data.size(), signature.data(), signature.size());
  }

  // The point of an SM2 key object: CKA_EC_POINT is 04 41 then the point.
  std::vector<uint8_t> point_of(CK_OBJECT_HANDLE key) {
    const auto der = attribute(session, key, CKA_EC_POINT);
    // 67 bytes is a 2-byte header plus the 65-byte point; any other size gives an empty vector.
    return der.size() == 67 ? std::vector<uint8_t>(der.begin() + 2, der.end()) : std::vector<uint8_t>{};
  }

};

TEST_F(KeyTest, Sm2PairGeneratedUnderTheCallersIdSignsWhatOpenSslVerifies) {
  if (!offered(CKM_VK_SM2_KEY_PAIR_GEN)) GTEST_SKIP() << "the SKF library has no SM2 key functions";
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  // The same two-byte ID goes on both halves and must be read back from each.
  ASSERT_EQ(generate_sm2({0x01, 0x02}, pub, priv), CKR_OK);
  EXPECT_EQ(attribute(session, pub, CKA_ID), (std::vector<uint8_t>{0x01, 0x02}));
  EXPECT_EQ(attribute(session, priv, CKA_ID), (std::vector<uint8_t>{0x01, 0x02}));
  const auto point = point_of(pub);
  ASSERT_EQ(point.size(), 65u);
  // The private object exposes the same point as the public one.
  EXPECT_EQ(point_of(priv), point);

  const std::string message = "signed by the token";
  const std::string identity = "alice@example.com";
  // The second case signs with this identity through params; the first, with no parameter, uses
  // the default ID.
  CK_VK_SM2_PARAMS params = {(unsigned char*)identity.data(), identity.size()};
  const struct {
    CK_MECHANISM mechanism;
    std::string id;
  } cases[] = {{{CKM_VK_SM2_SM3_SIGN, nullptr, 0}, CK_VK_SM2_DEFAULT_ID},
               {{CKM_VK_SM2_SM3_SIGN, &params, sizeof params}, identity}};
  for (const auto& c : cases) {
    const auto signature = sign(c.mechanism, priv, message);
    ASSERT_EQ(signature.size(), 64u) << c.id;
    EXPECT_TRUE(openssl_sm2_verify(point, c.id, message, signature)) << c.id;
    // A changed message must not verify, both in OpenSSL and in the token.
    EXPECT_FALSE(openssl_sm2_verify(point, c.id, message + ".", signature)) << c.id;
    EXPECT_EQ(verify(c.mechanism, pub, message, signature), CKR_OK) << c.id;
    EXPECT_EQ(verify(c.mechanism, pub, message + ".", signature), CKR_SIGNATURE_INVALID) << c.id;
  }

  // The plain mechanism signs a value hashed elsewhere: exactly 32 bytes.
  CK_MECHANISM plain = {CKM_VK_SM2_SIGN, nullptr, 0};
  // 32 bytes, the exact size the plain mechanism takes.
  const std::string e(32, '\x5A');
  const auto signature = sign(plain, priv, e);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_EQ(verify(plain, pub, e, signature), CKR_OK);
  ASSERT_EQ(p11->C_SignInit(session, &plain, priv), CKR_OK);
  CK_BYTE out[64];
  CK_ULONG out_length = sizeof out;
  // 31 bytes is refused, and the refusal ends the operation, as the next call shows.
  EXPECT_EQ(p11->C_Sign(session, (CK_BYTE_PTR)e.data(), 31, out, &out_length), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(p11->C_SignFinal(session, out, &out_length), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(KeyTest, PrivateKeysStayInTheTokenAndAreNeverReplaced) {
  if (!offered(CKM_VK_SM2_KEY_PAIR_GEN)) GTEST_SKIP() << "the SKF library has no SM2 key functions";
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  // CKM_EC_KEY_PAIR_GEN with the same curve bytes is also accepted for SM2.
  ASSERT_EQ(generate_sm2({'k', '1'}, pub, priv, CKM_EC_KEY_PAIR_GEN), CKR_OK);
  CK_BBOOL extractable = CK_TRUE, sensitive = CK_FALSE;
  CK_BYTE value[64];
  // Starting values opposite to the expected ones prove the module wrote each attribute even
  // though the call returns CKR_ATTRIBUTE_SENSITIVE for the value.
  CK_ATTRIBUTE read[] = {{CKA_EXTRACTABLE, &extractable, 1}, {CKA_SENSITIVE, &sensitive, 1}, {CKA_VALUE, value, 64}};
  EXPECT_EQ(p11->C_GetAttributeValue(session, priv, read, 3), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(extractable, CK_FALSE);
  EXPECT_EQ(sensitive, CK_TRUE);
  EXPECT_EQ(read[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);

  // The same ID again would overwrite the pair: refused, the pair unchanged.
  const auto point = point_of(pub);
  CK_OBJECT_HANDLE pub2 = 0, priv2 = 0;
  // Reusing the ID 'k1' is refused, and the public point is compared afterwards to show the pair
  // survived.
  EXPECT_EQ(generate_sm2({'k', '1'}, pub2, priv2), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(point_of(pub), point);

  // Only the logged-in user makes keys, in a read-write session.
  const CK_SESSION_HANDLE read_write = session;
  // The fixture's session is swapped for a new read-only one and restored, so later calls use the
  // read-write session again.
  session = open_session(slot);
  EXPECT_EQ(generate_sm2({'k', '2'}, pub2, priv2), CKR_SESSION_READ_ONLY);
  session = read_write;
  ASSERT_EQ(p11->C_Logout(session), CKR_OK);
  // After logout even the read-write session cannot generate.
  EXPECT_EQ(generate_sm2({'k', '2'}, pub2, priv2), CKR_USER_NOT_LOGGED_IN);
  // Logged out, the private key is out of sight and cannot sign.
  CK_MECHANISM m = {CKM_VK_SM2_SM3_SIGN, nullptr, 0};
  // The private key's handle, valid before logout, is now refused.
  EXPECT_EQ(p11->C_SignInit(session, &m, priv), CKR_KEY_HANDLE_INVALID);
}

// PKCS #1 v1.5 signatures are deterministic: the hash-and-sign mechanism,
// the plain one over the DigestInfo and the raw one over the padded block
// give the same bytes, and the host's check takes them.
TEST_F(KeyTest, RsaPairSignsTheSameThroughEachMechanism) {
  if (!offered(CKM_RSA_PKCS_KEY_PAIR_GEN)) GTEST_SKIP() << "the SKF library has no RSA key functions";
  CK_MECHANISM generation = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_ULONG bits = 1024;
  CK_BYTE label[] = {'r', 's', 'a'};
  CK_ATTRIBUTE pub_template[] = {{CKA_MODULUS_BITS, &bits, sizeof bits}, {CKA_LABEL, label, sizeof label}};
  CK_OBJECT_HANDLE pub = 0, priv = 0;
  CK_ULONG odd_bits = 1536;
  CK_ATTRIBUTE odd_size = {CKA_MODULUS_BITS, &odd_bits, sizeof odd_bits};
  // 1536 bits is refused as a key size; with no template at all, the missing modulus size gives
  // CKR_TEMPLATE_INCOMPLETE.
  EXPECT_EQ(p11->C_GenerateKeyPair(session, &generation, &odd_size, 1, nullptr, 0, &pub, &priv), CKR_KEY_SIZE_RANGE);
  EXPECT_EQ(p11->C_GenerateKeyPair(session, &generation, nullptr, 0, nullptr, 0, &pub, &priv), CKR_TEMPLATE_INCOMPLETE);
  ASSERT_EQ(p11->C_GenerateKeyPair(session, &generation, pub_template, 2, nullptr, 0, &pub, &priv), CKR_OK);
  // No CKA_ID was given, and the label "rsa" is what the private key's ID reads back as.
  EXPECT_EQ(text_attribute(session, priv, CKA_ID), "rsa");
  // 128 bytes of modulus matches the 1024 bits asked for.
  EXPECT_EQ(attribute(session, pub, CKA_MODULUS).size(), 128u);

  const std::string message = "the same signature three ways";
  std::vector<uint8_t> hash(32);
  unsigned hash_length = 0;
  EVP_Digest(message.data(), message.size(), hash.data(), &hash_length, EVP_sha256(), nullptr);
  const std::vector<uint8_t> prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  // digest_info is the 19 prefix bytes plus the 32-byte SHA-256 hash: 51 bytes.
  std::string digest_info(prefix.begin(), prefix.end());
  digest_info.append(hash.begin(), hash.end());
  std::string block(128, '\xFF');
  block[0] = 0;
  block[1] = 1;
  // The 128-byte block is 00 01, FF filler, then 00 and the 51 bytes from offset 128 - 51 - 1 =
  // 76, so FF fills offsets 2 to 75.
  block.replace(128 - digest_info.size() - 1, digest_info.size() + 1, std::string(1, '\0') + digest_info);

  const auto hashed = sign({CKM_SHA256_RSA_PKCS, nullptr, 0}, priv, message);
  ASSERT_EQ(hashed.size(), 128u);
  EXPECT_EQ(sign({CKM_RSA_PKCS, nullptr, 0}, priv, digest_info), hashed);
  EXPECT_EQ(sign({CKM_RSA_X_509, nullptr, 0}, priv, block), hashed);
  EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, pub, message, hashed), CKR_OK);
  EXPECT_EQ(verify({CKM_SHA256_RSA_PKCS, nullptr, 0}, pub, message + "!", hashed), CKR_SIGNATURE_INVALID);
  EXPECT_EQ(verify({CKM_RSA_PKCS, nullptr, 0}, pub, digest_info, hashed), CKR_OK);
  // One byte short of the 128-byte signature is a length error, not an invalid signature.
  EXPECT_EQ(verify({CKM_RSA_PKCS, nullptr, 0}, pub, digest_info, {hashed.begin(), hashed.end() - 1}),
            CKR_SIGNATURE_LEN_RANGE);

  // In parts, with a length query and a short buffer on the way.
  CK_MECHANISM sha1 = {CKM_SHA1_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(p11->C_SignInit(session, &sha1, priv), CKR_OK);
  // The message goes in as its first 10 bytes and then the rest.
  ASSERT_EQ(p11->C_SignUpdate(session, (CK_BYTE_PTR)message.data(), 10), CKR_OK);
  ASSERT_EQ(p11->C_SignUpdate(session, (CK_BYTE_PTR)message.data() + 10, message.size() - 10), CKR_OK);
  std::vector<uint8_t> parts(128);
  CK_ULONG length = 0;
  // The null-buffer length query keeps the operation, so the two SignFinal calls below still run
  // in it.
  ASSERT_EQ(p11->C_SignFinal(session, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 128u);
  length = 64;
  // 64 bytes is refused as too small, and the operation survives for the full-size call.
  EXPECT_EQ(p11->C_SignFinal(session, parts.data(), &length), CKR_BUFFER_TOO_SMALL);
  length = parts.size();
  ASSERT_EQ(p11->C_SignFinal(session, parts.data(), &length), CKR_OK);
  EXPECT_EQ(verify(sha1, pub, message, parts), CKR_OK);
  // A signing key is not for decryption.
  CK_MECHANISM pkcs = {CKM_RSA_PKCS, nullptr, 0};
  // The key made with CKM_RSA_PKCS_KEY_PAIR_GEN here is refused for decryption init.
  EXPECT_EQ(p11->C_DecryptInit(session, &pkcs, priv), CKR_KEY_FUNCTION_NOT_PERMITTED);
}

}  // namespace
}  // namespace p11_test
