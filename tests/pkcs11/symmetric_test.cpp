// SM4 session keys and the SM4 mechanisms: the published example, OpenSSL
// on the other side for CBC and its padding, data given in pieces, and the
// codes of refused calls.
#include <openssl/evp.h>

#include "module_fixture.h"

namespace p11_test {
namespace {

using bytes = std::vector<uint8_t>;

bytes from_hex(const std::string& hex) {
  bytes out;
  // Reads pairs of hex digits. A trailing odd digit is dropped because a pair needs i + 1 < size,
  // so "ABC" gives {0xAB}.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// SM4 in CBC mode by OpenSSL, with or without PKCS #7 padding.
bytes openssl_sm4_cbc(bool encrypt, const bytes& key, const bytes& iv, const bytes& input, bool pad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // PKCS #7 padding adds at most one 16-byte block. The result is cut to n + last on success, or
  // to empty on any failure.
  bytes out(input.size() + 16);
  int n = 0, last = 0;
  const bool ok = EVP_CipherInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(n + last) : 0);
  return out;
}

class SymmetricTest : public UserSessionTest {
protected:
  void SetUp() override {
    UserSessionTest::SetUp();
    if (HasFatalFailure()) return;
    CK_MECHANISM_INFO info{};
    // A token or library that returns anything but CKR_OK for SM4 key generation skips the whole
    // suite.
    if (p11->C_GetMechanismInfo(slot, CKM_VK_SM4_KEY_GEN, &info) != CKR_OK)
      GTEST_SKIP() << "the token or the SKF library has no SM4";
  }

  CK_RV create_key(const bytes& value, CK_OBJECT_HANDLE& key, std::vector<CK_ATTRIBUTE> extra = {}) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_VK_SM4;
    // The extra attributes are appended after class, type and value, so one template can test one
    // added attribute.
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, sizeof cls},
                                   {CKA_KEY_TYPE, &type, sizeof type},
                                   {CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size()}};
    t.insert(t.end(), extra.begin(), extra.end());
    return p11->C_CreateObject(session, t.data(), t.size(), &key);
  }

  // The data in pieces of the given sizes through the update steps, then the final step.
  bytes in_pieces(bool encrypt, CK_MECHANISM m, CK_OBJECT_HANDLE key, const bytes& input, std::vector<size_t> sizes) {
    EXPECT_EQ((encrypt ? p11->C_EncryptInit : p11->C_DecryptInit)(session, &m, key), CKR_OK);
    const auto update = encrypt ? p11->C_EncryptUpdate : p11->C_DecryptUpdate;
    const auto final_step = encrypt ? p11->C_EncryptFinal : p11->C_DecryptFinal;
    bytes out;
    size_t at = 0;
    for (const size_t size : sizes) {
      // Each update gets 32 bytes beyond its piece, room for bytes held back from earlier pieces.
      // length reports how many were written, which may be none.
      bytes piece(size + 32);
      CK_ULONG length = piece.size();
      EXPECT_EQ(update(session, (CK_BYTE_PTR)input.data() + at, size, piece.data(), &length), CKR_OK) << at;
      out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(length));
      at += size;
    }
    // The sizes must add up to the input's length.
    EXPECT_EQ(at, input.size());
    bytes last(32);
    CK_ULONG length = last.size();
    EXPECT_EQ(final_step(session, last.data(), &length), CKR_OK);
    out.insert(out.end(), last.begin(), last.begin() + static_cast<ptrdiff_t>(length));
    return out;
  }

  const bytes key_value = from_hex("0123456789ABCDEFFEDCBA9876543210");
  const bytes iv = from_hex("000102030405060708090A0B0C0D0E0F");
};

TEST_F(SymmetricTest, PublishedExampleAndOpenSslAgree) {
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(create_key(key_value, key), CKR_OK);
  // The standard's example 1: the key encrypts itself.
  const bytes expected = from_hex("681EDF34D206965E86B3E94F536E4246");
  const CK_MECHANISM ecb = {CKM_VK_SM4_ECB, nullptr, 0};
  // ECB on the key itself must give the published result and decrypt back to the key.
  EXPECT_EQ(cipher(true, ecb, key, key_value), expected);
  EXPECT_EQ(cipher(false, ecb, key, expected), key_value);

  CK_MECHANISM cbc = {CKM_VK_SM4_CBC, const_cast<uint8_t*>(iv.data()), iv.size()};
  CK_MECHANISM cbc_pad = {CKM_VK_SM4_CBC_PAD, const_cast<uint8_t*>(iv.data()), iv.size()};
  const bytes blocks(std::begin(expected), std::end(expected));
  bytes data(48);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  // 48 bytes is three full blocks, so unpadded CBC takes them as they are.
  EXPECT_EQ(cipher(true, cbc, key, data), openssl_sm4_cbc(true, key_value, iv, data, false));
  EXPECT_EQ(cipher(false, cbc, key, openssl_sm4_cbc(true, key_value, iv, data, false)), data);
  // With padding, lengths 0, 15, 16 and 33 give 16, 16, 32 and 48 bytes: always at least one byte
  // of padding, so a full block gains a whole block.
  for (const size_t length : {size_t{0}, size_t{15}, size_t{16}, size_t{33}}) {
    const bytes plain(data.begin(), data.begin() + static_cast<ptrdiff_t>(length));
    const bytes encrypted = cipher(true, cbc_pad, key, plain);
    EXPECT_EQ(encrypted, openssl_sm4_cbc(true, key_value, iv, plain, true)) << length;
    EXPECT_EQ(cipher(false, cbc_pad, key, encrypted), plain) << length;
  }
}

TEST_F(SymmetricTest, GeneratedKeyStaysSecretAndWorksInPieces) {
  CK_MECHANISM generation = {CKM_VK_SM4_KEY_GEN, nullptr, 0};
  CK_BYTE label[] = {'s', 'e', 's', 's', 'i', 'o', 'n'};
  CK_ATTRIBUTE with_label = {CKA_LABEL, label, sizeof label};
  CK_OBJECT_HANDLE key = 0, other = 0;
  // The first key gets a label. The second has an empty template and both are session keys.
  ASSERT_EQ(p11->C_GenerateKey(session, &generation, &with_label, 1, &key), CKR_OK);
  ASSERT_EQ(p11->C_GenerateKey(session, &generation, nullptr, 0, &other), CKR_OK);
  EXPECT_EQ(text_attribute(session, key, CKA_LABEL), "session");
  CK_BYTE value[16];
  CK_ULONG value_length = 0;
  CK_ATTRIBUTE read[] = {{CKA_VALUE, value, sizeof value}, {CKA_VALUE_LEN, &value_length, sizeof value_length}};
  // The value of a sensitive key is refused with CKR_ATTRIBUTE_SENSITIVE and marked unavailable,
  // while the value length in the same call is still filled with 16.
  EXPECT_EQ(p11->C_GetAttributeValue(session, key, read, 2), CKR_ATTRIBUTE_SENSITIVE);
  EXPECT_EQ(read[0].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(value_length, 16u);

  bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  CK_MECHANISM cbc_pad = {CKM_VK_SM4_CBC_PAD, const_cast<uint8_t*>(iv.data()), iv.size()};
  const bytes whole = cipher(true, cbc_pad, key, data);
  // 100 bytes is six blocks and 4 bytes, so padding fills a seventh block: 112.
  ASSERT_EQ(whole.size(), 112u);
  // Two keys from the token's random numbers differ.
  EXPECT_NE(cipher(true, cbc_pad, other, data), whole);
  // The pieces add up to 100 (1+15+17+0+67) and 112 (16+5+11+80). The empty piece and the splits
  // that cross blocks must give the same bytes as one call.
  EXPECT_EQ(in_pieces(true, cbc_pad, key, data, {1, 15, 17, 0, 67}), whole);
  EXPECT_EQ(in_pieces(false, cbc_pad, key, whole, {16, 5, 11, 80}), data);

  // Visible to the slot's other sessions; gone with the session that made it.
  const CK_SESSION_HANDLE second = open_session(slot);
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  EXPECT_EQ(find(second, {{CKA_CLASS, &secret, sizeof secret}}).size(), 2u);
  // A session key may be destroyed from another session of the same slot.
  EXPECT_EQ(p11->C_DestroyObject(second, other), CKR_OK);
  EXPECT_EQ(find(second, {{CKA_CLASS, &secret, sizeof secret}}), std::vector<CK_OBJECT_HANDLE>{key});
  ASSERT_EQ(p11->C_CloseSession(session), CKR_OK);
  // Closing the session that made the key removes it, and its handle no longer works anywhere.
  EXPECT_TRUE(find(second, {{CKA_CLASS, &secret, sizeof secret}}).empty());
  EXPECT_EQ(p11->C_EncryptInit(second, &cbc_pad, key), CKR_KEY_HANDLE_INVALID);
}

TEST_F(SymmetricTest, RefusedCallsGiveTheCode) {
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(create_key(key_value, key), CKR_OK);
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  const struct {
    const char* name;
    bytes value;
    CK_ATTRIBUTE extra;
    CK_RV expected;
  } templates[] = {
      {"a token object", key_value, {CKA_TOKEN, &yes, 1}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"readable", key_value, {CKA_SENSITIVE, &no, 1}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"extractable", key_value, {CKA_EXTRACTABLE, &yes, 1}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"for signing", key_value, {CKA_SIGN, &yes, 1}, CKR_ATTRIBUTE_VALUE_INVALID},
      {"unknown attribute", key_value, {CKA_MODULUS, nullptr, 0}, CKR_ATTRIBUTE_TYPE_INVALID},
      {"15-byte value", bytes(15, 1), {CKA_LABEL, nullptr, 0}, CKR_ATTRIBUTE_VALUE_INVALID},
  };
  for (const auto& t : templates) {
    CK_OBJECT_HANDLE made = 0;
    // Each template adds one attribute to a valid key. The 15-byte case adds an empty label, so
    // only its length is wrong.
    EXPECT_EQ(create_key(t.value, made, {t.extra}), t.expected) << t.name;
  }

  CK_MECHANISM ecb = {CKM_VK_SM4_ECB, nullptr, 0};
  CK_MECHANISM cbc_no_iv = {CKM_VK_SM4_CBC, nullptr, 0};
  CK_MECHANISM cbc_pad = {CKM_VK_SM4_CBC_PAD, const_cast<uint8_t*>(iv.data()), iv.size()};
  CK_MECHANISM rsa = {CKM_RSA_PKCS, nullptr, 0};
  // 20 bytes pad to 32. Flipping a bit of the last block garbles its decrypted padding.
  bytes tampered = cipher(true, cbc_pad, key, bytes(20, 9));
  tampered.back() ^= 0x5A;
  const struct {
    const char* name;
    bool encrypt;
    CK_MECHANISM mechanism;
    bytes input;
    CK_RV init, call;
  } cases[] = {
      {"ECB of 17 bytes", true, ecb, bytes(17, 1), CKR_OK, CKR_DATA_LEN_RANGE},
      {"ECB cipher of 17 bytes", false, ecb, bytes(17, 1), CKR_OK, CKR_ENCRYPTED_DATA_LEN_RANGE},
      {"CBC_PAD cipher of nothing", false, cbc_pad, {}, CKR_OK, CKR_ENCRYPTED_DATA_LEN_RANGE},
      {"CBC_PAD padding broken", false, cbc_pad, tampered, CKR_OK, CKR_ENCRYPTED_DATA_INVALID},
      {"CBC without its IV", true, cbc_no_iv, bytes(16, 1), CKR_MECHANISM_PARAM_INVALID, CKR_OK},
      {"RSA with an SM4 key", true, rsa, bytes(16, 1), CKR_KEY_TYPE_INCONSISTENT, CKR_OK},
  };
  for (const auto& c : cases) {
    bytes out;
    CK_MECHANISM m = c.mechanism;
    const CK_RV rv = one_shot(c.encrypt, m, key, c.input, out);
    // When init should fail, one_shot returns that code; otherwise it returns the call's code.
    // Either way no operation may stay open, which the final call checks.
    EXPECT_EQ(rv, c.init == CKR_OK ? c.call : c.init) << c.name;
    EXPECT_EQ((c.encrypt ? p11->C_EncryptFinal : p11->C_DecryptFinal)(session, out.data(), nullptr),
              CKR_OPERATION_NOT_INITIALIZED)
        << c.name;
  }

  // A short buffer for an update keeps the operation and takes nothing.
  ASSERT_EQ(p11->C_EncryptInit(session, &ecb, key), CKR_OK);
  bytes out(32);
  CK_ULONG length = 15;
  EXPECT_EQ(p11->C_EncryptUpdate(session, (CK_BYTE_PTR)key_value.data(), 16, out.data(), &length), CKR_BUFFER_TOO_SMALL);
  // The buffer of 15 is refused with the 16 needed. The operation stays open, so the retry
  // encrypts the same block.
  EXPECT_EQ(length, 16u);
  ASSERT_EQ(p11->C_EncryptUpdate(session, (CK_BYTE_PTR)key_value.data(), 16, out.data(), &length), CKR_OK);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 16), from_hex("681EDF34D206965E86B3E94F536E4246"));
  // Bytes short of a block at the end of an unpadded mode.
  ASSERT_EQ(p11->C_EncryptUpdate(session, (CK_BYTE_PTR)key_value.data(), 5, out.data(), &length), CKR_OK);
  // Five bytes are less than one ECB block, so nothing is output and they are held.
  EXPECT_EQ(length, 0u);
  // At the end the five held bytes cannot form a block, and ECB does no padding.
  EXPECT_EQ(p11->C_EncryptFinal(session, out.data(), &length), CKR_DATA_LEN_RANGE);
}

}  // namespace
}  // namespace p11_test
