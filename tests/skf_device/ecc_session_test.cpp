// Session keys through SM2: wrapped under a peer's public key, agreed
// between two containers, and exchange pairs imported enveloped. The key
// values are compared by unwrapping them with OpenSSL.
#include <openssl/evp.h>

#include <functional>
#include <string>

#include "ecc_fixture.h"

namespace skf_test {
namespace {

constexpr ULONG sm4_ecb = 0x00000401;

class EccSessionTest : public EccTest {
protected:
  // The value of the key a handle names: wrapped by the token under a key
  // OpenSSL holds, then unwrapped by OpenSSL.
  bytes key_value(HANDLE key) {
    const pkey_ptr peer = sm2_generate();
    ECCPUBLICKEYBLOB pub = public_blob(peer.get());
    bytes blob(164 + 64, 0);
    const ULONG rc =
        skf->SKF_ECCExportSessionKeyByHandle(key, &pub, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()));
    EXPECT_EQ(rc, ULONG{SAR_OK});
    return rc == SAR_OK ? openssl_decrypt(peer.get(), cipher_der(blob)) : bytes{};
  }

  HCONTAINER second_container(const char* name, ECCPUBLICKEYBLOB& key) {
    std::string text = name;
    HCONTAINER h = nullptr;
    EXPECT_EQ(skf->SKF_CreateContainer(app, text.data(), &h), ULONG{SAR_OK});
    EXPECT_EQ(skf->SKF_GenECCKeyPair(h, sm2_signing, &key), ULONG{SAR_OK});
    return h;
  }

  // An enveloped exchange pair for this container: the private key under a
  // random SM4 key, that key encrypted to the container's signing key.
  bytes enveloped(EVP_PKEY* pair, ULONG bits) {
    const bytes sm4_key = random_bytes(16);
    const bytes wrapped = encrypted_to_signing(sm4_key);
    bytes out(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
    auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(out.data());
    blob->Version = 1;
    blob->ulSymmAlgID = sm4_ecb;
    blob->ulBits = bits;
    const ECCPRIVATEKEYBLOB priv = private_blob(pair);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, sm4_key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, blob->cbEncryptedPriKey + 32, &n, priv.PrivateKey + 32, 32);
    EVP_CIPHER_CTX_free(ctx);
    blob->PubKey = public_blob(pair);
    memcpy(out.data() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), wrapped.data(), wrapped.size());
    return out;
  }

  bytes encrypted_to_signing(const bytes& plain) {
    return cipher_blob(openssl_encrypt(sm2_key(signing_key).get(), plain));
  }
};

TEST_F(EccSessionTest, ExportedKeyUnwrapsToTheSameValueEachTime) {
  const pkey_ptr peer = sm2_generate();
  ECCPUBLICKEYBLOB pub = public_blob(peer.get());
  for (int round = 0; round < 4; ++round) {
    bytes blob(164 + 64, 0xEE);
    HANDLE key = nullptr;
    ASSERT_EQ(skf->SKF_ECCExportSessionKey(container, sm4_ecb, &pub, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()),
                                           &key),
              ULONG{SAR_OK});
    const bytes value = openssl_decrypt(peer.get(), cipher_der(blob));
    EXPECT_EQ(value.size(), 16u);
    EXPECT_EQ(key_value(key), value) << round;
    bytes again(164 + 64, 0);
    ASSERT_EQ(skf->SKF_ECCExportSessionKeyByHandleEx(key, &pub, reinterpret_cast<ECCCIPHERBLOB*>(again.data())),
              ULONG{SAR_OK});
    EXPECT_EQ(openssl_decrypt(peer.get(), cipher_der(again)), value);
    EXPECT_EQ(skf->SKF_CloseHandle(key), ULONG{SAR_OK});
  }
}

// A wrapped key longer than any session key is refused before the caller's
// blob is written, and no handle is made.
TEST_F(EccSessionTest, OverlongWrappedKeyIsRefused) {
  bytes form = {0x00, 0x00, 0x01, 0x00, 0x04};
  const bytes body = random_bytes(96);
  form.insert(form.end(), body.begin(), body.end());
  form.insert(form.end(), {0x00, 0x00, 0x00, 65});
  const bytes cipher = random_bytes(65);
  form.insert(form.end(), cipher.begin(), cipher.end());
  form.insert(form.end(), {0x00, 0x07});
  answer_next("80/78", form);
  bytes blob(164 + 64, 0xEE);
  HANDLE key = reinterpret_cast<HANDLE>(0x1);
  EXPECT_EQ(skf->SKF_ECCExportSessionKey(container, sm4_ecb, &signing_key,
                                         reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), &key),
            ULONG{SAR_FAIL});
  EXPECT_EQ(blob, bytes(164 + 64, 0xEE));
  EXPECT_EQ(key, reinterpret_cast<HANDLE>(0x1));
}

// The initiator in one container, the responder in another: both end with
// the same session key when each names the other's identity.
TEST_F(EccSessionTest, AgreementGivesBothSidesTheSameKey) {
  ECCPUBLICKEYBLOB responder_key{};
  HCONTAINER responder = second_container("peer", responder_key);
  bytes initiator_id = {'a', 'l', 'i', 'c', 'e'};
  bytes responder_id(16, '1');
  const struct {
    const char* what;
    bool ex;
    ULONG flag;
  } rows[] = {{"plain", false, 0}, {"Ex flag 0", true, 0}, {"Ex flag 1", true, 1}};
  for (const auto& row : rows) {
    ECCPUBLICKEYBLOB initiator_temp{}, responder_temp{};
    HANDLE agreement = nullptr, responder_session = nullptr, initiator_session = nullptr;
    ASSERT_EQ(skf->SKF_GenerateAgreementDataWithECC(container, sm4_ecb, &initiator_temp, initiator_id.data(),
                                                    static_cast<ULONG>(initiator_id.size()), &agreement),
              ULONG{SAR_OK});
    EXPECT_EQ(initiator_temp.BitLen, 256u);
    const ULONG id_length = static_cast<ULONG>(responder_id.size());
    const ULONG peer_length = static_cast<ULONG>(initiator_id.size());
    ULONG rc = row.ex ? skf->SKF_GenerateAgreementDataAndKeyWithECCEx(
                            responder, row.flag, sm4_ecb, &signing_key, &initiator_temp, &responder_temp,
                            responder_id.data(), id_length, initiator_id.data(), peer_length, &responder_session)
                      : skf->SKF_GenerateAgreementDataAndKeyWithECC(
                            responder, sm4_ecb, &signing_key, &initiator_temp, &responder_temp, responder_id.data(),
                            id_length, initiator_id.data(), peer_length, &responder_session);
    ASSERT_EQ(rc, ULONG{SAR_OK}) << row.what;
    rc = row.ex ? skf->SKF_GenerateKeyWithECCEx(agreement, row.flag, &responder_key, &responder_temp,
                                                responder_id.data(), id_length, &initiator_session)
                : skf->SKF_GenerateKeyWithECC(agreement, &responder_key, &responder_temp, responder_id.data(),
                                              id_length, &initiator_session);
    ASSERT_EQ(rc, ULONG{SAR_OK}) << row.what;
    const bytes value = key_value(initiator_session);
    EXPECT_EQ(value.size(), 16u) << row.what;
    EXPECT_EQ(key_value(responder_session), value) << row.what;
  }

  // An initiator that names another identity for the responder agrees on
  // another key.
  ECCPUBLICKEYBLOB initiator_temp{}, responder_temp{};
  HANDLE agreement = nullptr, responder_session = nullptr, initiator_session = nullptr;
  ASSERT_EQ(skf->SKF_GenerateAgreementDataWithECC(container, sm4_ecb, &initiator_temp, initiator_id.data(),
                                                  static_cast<ULONG>(initiator_id.size()), &agreement),
            ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_GenerateAgreementDataAndKeyWithECC(responder, sm4_ecb, &signing_key, &initiator_temp,
                                                        &responder_temp, responder_id.data(), 16,
                                                        initiator_id.data(), 5, &responder_session),
            ULONG{SAR_OK});
  bytes wrong_id(16, '2');
  ASSERT_EQ(skf->SKF_GenerateKeyWithECC(agreement, &responder_key, &responder_temp, wrong_id.data(), 16,
                                        &initiator_session),
            ULONG{SAR_OK});
  EXPECT_NE(key_value(initiator_session), key_value(responder_session));

  // Handles of other kinds and missing arguments.
  EXPECT_EQ(skf->SKF_GenerateKeyWithECC(container, &responder_key, &responder_temp, wrong_id.data(), 16,
                                        &initiator_session),
            ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_GenerateKeyWithECC(agreement, &responder_key, &responder_temp, nullptr, 16, &initiator_session),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenerateAgreementDataWithECC(container, sm4_ecb, nullptr, nullptr, 0, &agreement),
            ULONG{SAR_INVALIDPARAMERR});
}

// An agreement handle names the token's pending agreement, whose id is not
// a key's: closing it leaves alone the session key that shares the id.
TEST_F(EccSessionTest, ClosingAnAgreementLeavesTheKeyThatSharesItsId) {
  const pkey_ptr peer = sm2_generate();
  ECCPUBLICKEYBLOB pub = public_blob(peer.get());
  bytes blob(164 + 64, 0);
  HANDLE key = nullptr;
  ASSERT_EQ(skf->SKF_ECCExportSessionKey(container, sm4_ecb, &pub, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), &key),
            ULONG{SAR_OK});
  const bytes value = openssl_decrypt(peer.get(), cipher_der(blob));
  // "keys 1 APP/CONTAINER/KEY:ALGORITHM": the token answers the agreement
  // with that key's id.
  const std::string keys = bus->ask(std::string("keys ") + serial);
  ASSERT_EQ(keys.rfind("keys 1 ", 0), 0u) << keys;
  const uint32_t key_id = static_cast<uint32_t>(std::stoul(keys.substr(keys.find(':') - 4, 4), nullptr, 16));
  bytes answer(4 + 64, 0x11);
  for (int shift : {24, 16, 8, 0}) answer.push_back(static_cast<BYTE>(key_id >> shift));
  answer_next("80/82", answer);
  ECCPUBLICKEYBLOB temp{};
  HANDLE agreement = nullptr;
  bytes id = {'a', 'l', 'i', 'c', 'e'};
  ASSERT_EQ(skf->SKF_GenerateAgreementDataWithECC(container, sm4_ecb, &temp, id.data(), 5, &agreement),
            ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_CloseHandle(agreement), ULONG{SAR_OK});
  EXPECT_EQ(bus->ask(std::string("keys ") + serial), keys);
  EXPECT_EQ(key_value(key), value);
}

// An agreement handle names the token's pending agreement, not a key of
// its store: the functions that take a session key refuse it as a handle
// of another kind, before the token hears of it, and the agreement's own
// function refuses a session key.
TEST_F(EccSessionTest, AgreementAndSessionKeyHandlesAreNotInterchangeable) {
  ECCPUBLICKEYBLOB temp{};
  HANDLE agreement = nullptr, key = nullptr;
  bytes id = {'a', 'l', 'i', 'c', 'e'};
  ASSERT_EQ(skf->SKF_GenerateAgreementDataWithECC(container, sm4_ecb, &temp, id.data(), 5, &agreement),
            ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_GenerateSessionKey(container, sm4_ecb, &key), ULONG{SAR_OK});

  BLOCKCIPHERPARAM param{};
  HANDLE mac = nullptr;
  bytes blob(164 + 64), out(64);
  ULONG length = static_cast<ULONG>(out.size());
  RSAPUBLICKEYBLOB rsa{};
  char file[] = "data";
  const struct {
    const char* what;
    std::function<ULONG(HANDLE)> call;
  } session_key_calls[] = {
      {"EncryptInit", [&](HANDLE h) { return skf->SKF_EncryptInit(h, param); }},
      {"DecryptInit", [&](HANDLE h) { return skf->SKF_DecryptInit(h, param); }},
      {"MacInit", [&](HANDLE h) { return skf->SKF_MacInit(h, &param, &mac); }},
      {"ECCExportSessionKeyByHandle",
       [&](HANDLE h) {
         return skf->SKF_ECCExportSessionKeyByHandle(h, &signing_key, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()));
       }},
      {"RSAExportSessionKeyByHandle",
       [&](HANDLE h) { return skf->SKF_RSAExportSessionKeyByHandle(h, &rsa, out.data(), &length); }},
      {"EncryptReadFile", [&](HANDLE h) { return skf->SKF_EncryptReadFile(h, file, 0, 16, out.data(), &length); }},
  };
  const unsigned before = token_commands();
  for (const auto& row : session_key_calls)
    EXPECT_EQ(row.call(agreement), ULONG{SAR_INVALIDHANDLEERR}) << row.what;
  EXPECT_EQ(skf->SKF_GenerateKeyWithECC(key, &signing_key, &temp, id.data(), 5, &mac), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(token_commands(), before);
  EXPECT_EQ(mac, nullptr);
  // Both still serve as what they are.
  EXPECT_EQ(skf->SKF_EncryptInit(key, param), ULONG{SAR_OK});
  ECCPUBLICKEYBLOB responder_temp{};
  HANDLE responder_key = nullptr, agreed = nullptr;
  ASSERT_EQ(skf->SKF_GenerateAgreementDataAndKeyWithECC(container, sm4_ecb, &signing_key, &temp, &responder_temp,
                                                        id.data(), 5, id.data(), 5, &responder_key),
            ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_GenerateKeyWithECC(agreement, &signing_key, &responder_temp, id.data(), 5, &agreed),
            ULONG{SAR_OK});
  EXPECT_EQ(key_value(agreed), key_value(responder_key));
}

TEST_F(EccSessionTest, EnvelopedExchangePairIsImported) {
  const pkey_ptr pair = sm2_generate();
  bytes blob = enveloped(pair.get(), 512);
  auto* enveloped_blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(blob.data());
  ASSERT_EQ(skf->SKF_ImportECCKeyPair(container, enveloped_blob), ULONG{SAR_OK});
  // The caller's structure is an input: its bit length stays.
  EXPECT_EQ(enveloped_blob->ulBits, 512u);
  ECCPUBLICKEYBLOB exported{};
  ULONG length = sizeof exported;
  ASSERT_EQ(skf->SKF_ExportPublicKey(container, FALSE, reinterpret_cast<BYTE*>(&exported), &length), ULONG{SAR_OK});
  const ECCPUBLICKEYBLOB expected = public_blob(pair.get());
  EXPECT_EQ(memcmp(&exported, &expected, sizeof exported), 0);
  const bytes plain = random_bytes(48);
  bytes cipher = cipher_blob(openssl_encrypt(pair.get(), plain));
  bytes out(48);
  length = 48;
  ASSERT_EQ(skf->SKF_ECCPrvKeyDecrypt(container, reinterpret_cast<ECCCIPHERBLOB*>(cipher.data()), out.data(), &length),
            ULONG{SAR_OK});
  EXPECT_EQ(out, plain);

  // A wrapped key whose cipher the form cannot carry is not sent at all.
  const unsigned before = token_commands();
  enveloped_blob->ECCCipherBlob.CipherLen = 65;
  EXPECT_EQ(skf->SKF_ImportECCKeyPair(container, enveloped_blob), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(skf->SKF_ImportECCKeyPair(container, nullptr), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(token_commands(), before);
  blob = enveloped(pair.get(), 256);
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_ImportECCKeyPair(container, reinterpret_cast<ENVELOPEDKEYBLOB*>(blob.data())),
            ULONG{XAR_USER_NOT_VERIFIED});
}

}  // namespace
}  // namespace skf_test
