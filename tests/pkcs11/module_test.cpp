// The module's slots, sessions, logins and objects, driven through its
// function list against a virtual token.
#include <openssl/evp.h>

#include <atomic>
#include <thread>

#include "module_fixture.h"

namespace p11_test {
namespace {

// Token info text fields are fixed-size, padded with spaces and not NUL-terminated, so this keeps
// the bytes up to the last non-space one; an all-space field gives npos, and npos + 1 wraps to 0,
// so the result is empty.
std::string trimmed(const CK_UTF8CHAR* field, size_t size) {
  std::string text(reinterpret_cast<const char*>(field), size);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST_F(ModuleTest, OneSlotPerApplicationKeptAcrossReplug) {
  const auto first = slots();
  ASSERT_EQ(first.size(), 1u);  // the token's own MAC application stays out of sight
  const CK_TOKEN_INFO info = token_info(first[0]);
  EXPECT_EQ(trimmed(info.label, sizeof info.label), "bank");
  EXPECT_EQ(trimmed(info.serialNumber, sizeof info.serialNumber), serial);
  EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
  EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
  EXPECT_FALSE(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED));

  // The new application is checked only after the token comes back, where it shows as a second
  // slot after the one already known.
  ASSERT_EQ(skftool("app create shop").exit_code, 0);
  bus->unplug(serial);
  // With present true only slots holding a token are listed; with false every slot is, so the
  // empty slot keeps its ID while the token is out.
  EXPECT_TRUE(slots().empty());
  EXPECT_EQ(slots(false), first);
  CK_SLOT_INFO slot_info{};
  ASSERT_EQ(p11->C_GetSlotInfo(first[0], &slot_info), CKR_OK);
  EXPECT_FALSE(slot_info.flags & CKF_TOKEN_PRESENT);
  CK_TOKEN_INFO absent{};
  // An empty slot gives CKR_TOKEN_NOT_PRESENT instead of the token's last known info.
  EXPECT_EQ(p11->C_GetTokenInfo(first[0], &absent), CKR_TOKEN_NOT_PRESENT);

  bus->plug(serial);
  const auto again = slots();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0], first[0]);
  const CK_TOKEN_INFO shop = token_info(again[1]);
  EXPECT_EQ(trimmed(shop.label, sizeof shop.label), "shop");
}

// Provisioning gave the user PIN three tries. The first miss leaves two, so COUNT_LOW shows
// without FINAL_TRY. The second leaves one, so FINAL_TRY shows. The third locks the PIN and
// already returns CKR_PIN_LOCKED, and from then on even the right PIN is refused.
TEST_F(ModuleTest, WrongPinsCountDownToLockedAndTheAdministratorSetsANewOne) {
  const CK_SLOT_ID slot = slots().at(0);
  const CK_SESSION_HANDLE session = open_session(slot, true);
  EXPECT_EQ(login(session, CKU_USER, "wrong-pin"), CKR_PIN_INCORRECT);
  EXPECT_EQ(token_info(slot).flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY), CKF_USER_PIN_COUNT_LOW);
  EXPECT_EQ(login(session, CKU_USER, "wrong-pin"), CKR_PIN_INCORRECT);
  EXPECT_TRUE(token_info(slot).flags & CKF_USER_PIN_FINAL_TRY);
  EXPECT_EQ(login(session, CKU_USER, "wrong-pin"), CKR_PIN_LOCKED);
  EXPECT_TRUE(token_info(slot).flags & CKF_USER_PIN_LOCKED);
  EXPECT_EQ(login(session, CKU_USER, user_pin), CKR_PIN_LOCKED);

  // Setting a user PIN needs the security officer logged in, and no one is yet.
  EXPECT_EQ(p11->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("fresh123")), 8),
            CKR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(login(session, CKU_SO, admin_pin), CKR_OK);
  // Only one user type may be logged in at a time, so the user is refused while the officer is in.
  EXPECT_EQ(login(session, CKU_USER, user_pin), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  ASSERT_EQ(p11->C_InitPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("fresh123")), 8), CKR_OK);
  // Logging out first frees the session for the user login that follows.
  ASSERT_EQ(p11->C_Logout(session), CKR_OK);
  EXPECT_FALSE(token_info(slot).flags & CKF_USER_PIN_LOCKED);
  EXPECT_EQ(login(session, CKU_USER, "fresh123"), CKR_OK);
  // A second login of the same user in the same session is refused instead of being repeated.
  EXPECT_EQ(login(session, CKU_USER, "fresh123"), CKR_USER_ALREADY_LOGGED_IN);
}

TEST_F(ModuleTest, SetPinChangesTheUserPinAndRefusesBadOnes) {
  const CK_SLOT_ID slot = slots().at(0);
  // Opened without CKF_RW_SESSION, and left open until the end of the test.
  const CK_SESSION_HANDLE read_only = open_session(slot);
  auto set_pin = [&](CK_SESSION_HANDLE s, const std::string& old_pin, const std::string& new_pin) {
    return p11->C_SetPIN(s, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(old_pin.data())), old_pin.size(),
                         reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(new_pin.data())), new_pin.size());
  };
  EXPECT_EQ(set_pin(read_only, user_pin, "changed1"), CKR_SESSION_READ_ONLY);
  const CK_SESSION_HANDLE session = open_session(slot, true);
  // 17 characters is over the length limit, while the 8-character "changed1" is accepted. An
  // embedded NUL is refused as invalid, even with the right old PIN.
  EXPECT_EQ(set_pin(session, user_pin, std::string(17, '7')), CKR_PIN_LEN_RANGE);
  EXPECT_EQ(set_pin(session, user_pin, std::string("a\0b", 3)), CKR_PIN_INVALID);
  EXPECT_EQ(set_pin(session, "not-the-pin", "changed1"), CKR_PIN_INCORRECT);
  ASSERT_EQ(set_pin(session, user_pin, "changed1"), CKR_OK);
  EXPECT_EQ(login(session, CKU_USER, user_pin), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(session, CKU_USER, "changed1"), CKR_OK);
  // The administrator needs a read-write session for every session.
  EXPECT_EQ(p11->C_Logout(session), CKR_OK);
  // The read-only session from the start of the test is still open, which is why the officer is
  // refused here.
  EXPECT_EQ(login(session, CKU_SO, admin_pin), CKR_SESSION_READ_ONLY_EXISTS);
}

// Without a login only public objects show. The certificate's ID and label both carry the
// container's name.
TEST_F(ModuleTest, CertificateKeysAndFilesShowWithSharedIdsAndPrivateOnesAfterLogin) {
  const CK_SESSION_HANDLE session = open_session(slots().at(0));
  const auto certs = find_class(session, CKO_CERTIFICATE);
  ASSERT_EQ(certs.size(), 1u);
  EXPECT_EQ(text_attribute(session, certs[0], CKA_ID), "keys");
  EXPECT_EQ(text_attribute(session, certs[0], CKA_LABEL), "keys");
  FILE* f = fopen(fixture("rsa_sub_ca.der").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The buffer holds up to 4096 bytes, and fread's count trims it to the file's size before the
  // comparison.
  std::vector<uint8_t> der(4096);
  der.resize(fread(der.data(), 1, der.size(), f));
  fclose(f);
  EXPECT_EQ(attribute(session, certs[0], CKA_VALUE), der);
  EXPECT_FALSE(attribute(session, certs[0], CKA_SUBJECT).empty());

  // The public key comes from the certificate, with its ID.
  const auto keys = find_class(session, CKO_PUBLIC_KEY);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(text_attribute(session, keys[0], CKA_ID), "keys");
  // A 256-byte modulus is a 2048-bit RSA key.
  EXPECT_EQ(attribute(session, keys[0], CKA_MODULUS).size(), 256u);

  auto data_labels = [&] {
    std::vector<std::string> labels;
    for (const CK_OBJECT_HANDLE h : find_class(session, CKO_DATA)) labels.push_back(text_attribute(session, h, CKA_LABEL));
    return labels;
  };
  // "notes" was written with read rights FF, so it shows without a login. "secret" was written
  // with 10 and appears only once the user is logged in, listed after "notes".
  EXPECT_EQ(data_labels(), std::vector<std::string>{"notes"});
  ASSERT_EQ(login(session, CKU_USER, user_pin), CKR_OK);
  EXPECT_EQ(data_labels(), (std::vector<std::string>{"notes", "secret"}));
  CK_BYTE label[] = {'s', 'e', 'c', 'r', 'e', 't'};
  const auto secret = find(session, {{CKA_LABEL, label, sizeof label}});
  ASSERT_EQ(secret.size(), 1u);
  EXPECT_EQ(text_attribute(session, secret[0], CKA_VALUE), "for the user");
  ASSERT_EQ(p11->C_Logout(session), CKR_OK);
  EXPECT_EQ(data_labels(), std::vector<std::string>{"notes"});
  // attribute() returns an empty vector whenever the length query fails, so this shows only that
  // the value can no longer be read after logout.
  EXPECT_EQ(attribute(session, secret[0], CKA_VALUE), std::vector<uint8_t>{});
}

// Entries are filled one by one. The class is copied. A known attribute with too small a buffer
// and an attribute the object lacks are both marked CK_UNAVAILABLE_INFORMATION. When both happen
// in one call, CKR_ATTRIBUTE_TYPE_INVALID is the code returned.
TEST_F(ModuleTest, AttributeCopyReportsEachEntry) {
  const CK_SESSION_HANDLE session = open_session(slots().at(0));
  const auto certs = find_class(session, CKO_CERTIFICATE);
  ASSERT_EQ(certs.size(), 1u);
  CK_OBJECT_CLASS cls = 0;
  CK_BYTE small[2];
  CK_ATTRIBUTE entries[] = {
      {CKA_CLASS, &cls, sizeof cls}, {CKA_VALUE, small, sizeof small}, {CKA_MODULUS, nullptr, 0}};
  EXPECT_EQ(p11->C_GetAttributeValue(session, certs[0], entries, 3), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(cls, CKO_CERTIFICATE);
  EXPECT_EQ(entries[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(entries[2].ulValueLen, CK_UNAVAILABLE_INFORMATION);
  // The first call overwrote this length, so it is restored before the template is reused.
  entries[1].ulValueLen = sizeof small;
  entries[2] = {CKA_ID, nullptr, 0};
  EXPECT_EQ(p11->C_GetAttributeValue(session, certs[0], entries, 3), CKR_BUFFER_TOO_SMALL);
  // With a null pointer only the length comes back: 4 bytes for "keys". The code is
  // BUFFER_TOO_SMALL because of the value entry.
  EXPECT_EQ(entries[2].ulValueLen, 4u);
  EXPECT_EQ(p11->C_GetAttributeValue(session, 9999, entries, 1), CKR_OBJECT_HANDLE_INVALID);

  // A template with a flag of the wrong size is refused before any search.
  CK_ULONG wide_flag = CK_TRUE;
  // CK_BBOOL flags are one byte, so a CK_ULONG-sized value is the wrong size.
  CK_ATTRIBUTE bad = {CKA_TOKEN, &wide_flag, sizeof wide_flag};
  EXPECT_EQ(p11->C_FindObjectsInit(session, &bad, 1), CKR_ATTRIBUTE_VALUE_INVALID);
  // No search was left open by the refused init, so ending one fails.
  EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OPERATION_NOT_INITIALIZED);
}

// Unplugging ends the logged-in session. The next call on it reports CKR_DEVICE_REMOVED, and after
// that the handle is unknown. On replug the slot keeps its ID, and a new session starts read-only
// and public, so the login is not kept.
TEST_F(ModuleTest, TokenRemovedMidSessionEndsItsSessionsAndComesBackLoggedOut) {
  const CK_SLOT_ID slot = slots().at(0);
  const CK_SESSION_HANDLE session = open_session(slot);
  ASSERT_EQ(login(session, CKU_USER, user_pin), CKR_OK);
  CK_BYTE random[16];
  ASSERT_EQ(p11->C_GenerateRandom(session, random, sizeof random), CKR_OK);
  bus->unplug(serial);
  EXPECT_EQ(p11->C_GenerateRandom(session, random, sizeof random), CKR_DEVICE_REMOVED);
  CK_SESSION_INFO info{};
  EXPECT_EQ(p11->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
  CK_SESSION_HANDLE refused = 0;
  EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &refused), CKR_TOKEN_NOT_PRESENT);

  bus->plug(serial);
  ASSERT_EQ(slots(), std::vector<CK_SLOT_ID>{slot});
  const CK_SESSION_HANDLE again = open_session(slot);
  ASSERT_EQ(p11->C_GetSessionInfo(again, &info), CKR_OK);
  EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
  EXPECT_EQ(login(again, CKU_USER, user_pin), CKR_OK);
}

TEST_F(ModuleTest, SlotEventsWaitForTheTokenAndEndWithFinalize) {
  const CK_SLOT_ID slot = slots().at(0);
  CK_SLOT_ID changed = 0;
  // With CKF_DONT_BLOCK and nothing changed, the call returns CKR_NO_EVENT at once.
  EXPECT_EQ(p11->C_WaitForSlotEvent(CKF_DONT_BLOCK, &changed, nullptr), CKR_NO_EVENT);

  std::atomic<CK_RV> waited{CKR_GENERAL_ERROR};
  std::thread waiter([&] { waited = p11->C_WaitForSlotEvent(0, &changed, nullptr); });
  // The pause gives the waiter time to start blocking before the token is pulled.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bus->unplug(serial);
  waiter.join();
  EXPECT_EQ(waited.load(), CKR_OK);
  EXPECT_EQ(changed, slot);

  std::thread finalized_waiter([&] { waited = p11->C_WaitForSlotEvent(0, &changed, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Finalising wakes the blocked waiter, which returns CKR_CRYPTOKI_NOT_INITIALIZED.
  EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
  finalized_waiter.join();
  EXPECT_EQ(waited.load(), CKR_CRYPTOKI_NOT_INITIALIZED);
  // Restores the initialised state the fixture set up and that TearDown finalises.
  EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
}

// Digests of the token match OpenSSL's, in one part or several.
std::vector<uint8_t> openssl_digest(const EVP_MD* md, const std::string& data) {
  // Sized for the largest OpenSSL digest, then cut to the length EVP_Digest reports.
  std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr);
  out.resize(length);
  return out;
}

// Each mechanism is hashed over 3000 bytes, in one call and in two updates of 1000 and 2000. A
// second init while one is active is refused. A 4-byte buffer gives BUFFER_TOO_SMALL but keeps the
// operation, so the retry with 64 bytes finishes it. 64 bytes covers SHA-1's 20 and the 32 of
// SHA-256 and SM3.
TEST_F(ModuleTest, DigestsMatchOpenSslAndKeepGoingAfterAShortBuffer) {
  const CK_SESSION_HANDLE session = open_session(slots().at(0));
  const std::string data(3000, 'x');
  const struct {
    CK_MECHANISM_TYPE mechanism;
    const EVP_MD* md;
  } cases[] = {{CKM_SHA_1, EVP_sha1()}, {CKM_SHA256, EVP_sha256()}, {CKM_VK_SM3, EVP_sm3()}};
  for (const auto& c : cases) {
    CK_MECHANISM mechanism = {c.mechanism, nullptr, 0};
    ASSERT_EQ(p11->C_DigestInit(session, &mechanism), CKR_OK);
    EXPECT_EQ(p11->C_DigestInit(session, &mechanism), CKR_OPERATION_ACTIVE);
    std::vector<uint8_t> digest(64);
    CK_ULONG length = 4;
    EXPECT_EQ(p11->C_Digest(session, (CK_BYTE_PTR)data.data(), data.size(), digest.data(), &length),
              CKR_BUFFER_TOO_SMALL);
    length = digest.size();
    ASSERT_EQ(p11->C_Digest(session, (CK_BYTE_PTR)data.data(), data.size(), digest.data(), &length), CKR_OK);
    digest.resize(length);
    EXPECT_EQ(digest, openssl_digest(c.md, data)) << c.mechanism;

    ASSERT_EQ(p11->C_DigestInit(session, &mechanism), CKR_OK);
    ASSERT_EQ(p11->C_DigestUpdate(session, (CK_BYTE_PTR)data.data(), 1000), CKR_OK);
    ASSERT_EQ(p11->C_DigestUpdate(session, (CK_BYTE_PTR)data.data() + 1000, 2000), CKR_OK);
    digest.assign(64, 0);
    length = digest.size();
    ASSERT_EQ(p11->C_DigestFinal(session, digest.data(), &length), CKR_OK);
    digest.resize(length);
    EXPECT_EQ(digest, openssl_digest(c.md, data)) << c.mechanism;
  }
  CK_MECHANISM unknown = {CKM_MD5, nullptr, 0};
  // MD5 is not offered, so init fails with CKR_MECHANISM_INVALID.
  EXPECT_EQ(p11->C_DigestInit(session, &unknown), CKR_MECHANISM_INVALID);
}

// One session shared by threads: one search or digest at a time, the others
// told the operation is active; every finished digest is right.
TEST_F(ModuleTest, OneSessionUsedFromSeveralThreads) {
  const CK_SESSION_HANDLE session = open_session(slots().at(0));
  const std::string data = "shared session";
  const auto expected = openssl_digest(EVP_sha256(), data);
  std::atomic<int> wrong_codes{0}, wrong_results{0}, finished{0};
  auto work = [&] {
    for (int i = 0; i < 20; ++i) {
      CK_MECHANISM mechanism = {CKM_SHA256, nullptr, 0};
      const CK_RV init = p11->C_DigestInit(session, &mechanism);
      // Another thread holds the session's operation, which is allowed; only codes other than OK
      // and OPERATION_ACTIVE count as wrong.
      if (init == CKR_OPERATION_ACTIVE) continue;
      if (init != CKR_OK) {
        ++wrong_codes;
        continue;
      }
      std::vector<uint8_t> digest(32);
      CK_ULONG length = digest.size();
      if (p11->C_Digest(session, (CK_BYTE_PTR)data.data(), data.size(), digest.data(), &length) != CKR_OK)
        ++wrong_codes;
      else if (digest != expected)
        ++wrong_results;
      else
        ++finished;
      CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
      CK_ATTRIBUTE wanted = {CKA_CLASS, &cls, sizeof cls};
      const CK_RV find = p11->C_FindObjectsInit(session, &wanted, 1);
      if (find == CKR_OPERATION_ACTIVE) continue;
      CK_OBJECT_HANDLE found[4];
      CK_ULONG count = 0;
      // The one provisioned certificate must be found, so a count other than 1 counts as wrong.
      if (find != CKR_OK || p11->C_FindObjects(session, found, 4, &count) != CKR_OK || count != 1 ||
          p11->C_FindObjectsFinal(session) != CKR_OK)
        ++wrong_codes;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong_codes.load(), 0);
  EXPECT_EQ(wrong_results.load(), 0);
  // Four threads run 20 rounds each, and at least one digest has to get through.
  EXPECT_GT(finished.load(), 0);
}

TEST_F(ModuleTest, InitialisationArgumentsAndInterfaces) {
  ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
  // Calls made after C_Finalize report CKR_CRYPTOKI_NOT_INITIALIZED.
  EXPECT_EQ(p11->C_GetInfo(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  auto fake_create = [](CK_VOID_PTR*) -> CK_RV { return CKR_OK; };
  auto fake_other = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
  CK_C_INITIALIZE_ARGS with_mutexes{fake_create, fake_other, fake_other, fake_other, 0, nullptr};
  // All four mutex callbacks are given without CKF_OS_LOCKING_OK, which is answered with
  // CKR_CANT_LOCK.
  EXPECT_EQ(p11->C_Initialize(&with_mutexes), CKR_CANT_LOCK);
  CK_C_INITIALIZE_ARGS partial{fake_create, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
  // Only some of the callbacks are set, so the arguments are bad even though OS locking is
  // allowed.
  EXPECT_EQ(p11->C_Initialize(&partial), CKR_ARGUMENTS_BAD);
  with_mutexes.flags = CKF_OS_LOCKING_OK;
  // With CKF_OS_LOCKING_OK the same callbacks are accepted; they do nothing and just return
  // CKR_OK.
  ASSERT_EQ(p11->C_Initialize(&with_mutexes), CKR_OK);
  EXPECT_EQ(p11->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  CK_INFO info{};
  ASSERT_EQ(p11->C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 40);

  using get_interface_t = CK_RV (*)(CK_UTF8CHAR_PTR, CK_VERSION_PTR, CK_INTERFACE_PTR_PTR, CK_FLAGS);
  auto get_interface = reinterpret_cast<get_interface_t>(dlsym(handle, "C_GetInterface"));
  ASSERT_NE(get_interface, nullptr);
  CK_INTERFACE_PTR found = nullptr;
  ASSERT_EQ(get_interface(reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>("PKCS 11")), nullptr, &found, 0), CKR_OK);
  // The interface named "PKCS 11" hands back the same function list as C_GetFunctionList.
  EXPECT_EQ(found->pFunctionList, p11);
  CK_VERSION three = {3, 0};
  // Asking for version 3.0 is refused with CKR_ARGUMENTS_BAD.
  EXPECT_EQ(get_interface(nullptr, &three, &found, 0), CKR_ARGUMENTS_BAD);
}

}  // namespace
}  // namespace p11_test
