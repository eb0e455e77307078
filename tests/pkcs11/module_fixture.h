#pragma once
// The PKCS #11 module loaded as applications load it, over a private virtual
// bus with one token provisioned through skftool: application "bank" (PINs
// below, three tries for the user PIN), container "keys" with an RSA certificate, a file anyone may read
// and one only the user may read.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cryptoki.h"
#include "skftool_runner.h"
#include "virtual_bus.h"

namespace p11_test {

inline constexpr char admin_pin[] = "admin123";
inline constexpr char user_pin[] = "user1234";
inline constexpr char serial[] = "SN00001";

using test_support::run_result;
using test_support::shell;

// skftool with the PINs a command asks for, in its order: both for
// "app create", the user PIN for the rest.
inline run_result skftool(const std::string& arguments) {
  const std::string pins = arguments.rfind("app create", 0) == 0
                               ? std::string("--pin ") + admin_pin + " --pin " + user_pin
                               : std::string("--pin ") + user_pin;
  return skf_test::skftool(pins + " " + arguments);
}

inline std::string fixture(const std::string& name) { return std::string(CERT_FIXTURES) + "/" + name; }

// The bus with its provisioned token.
class TokenTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("VELTRAKEY_SKF_LIBRARY", SKF_LIBRARY_PATH, 1);
    bus = std::make_unique<skf_test::virtual_bus>();
    bus->plug(serial);
    provision();
  }

  virtual void provision() {
    ASSERT_EQ(skftool("app create bank --user-retries 3").exit_code, 0);
    ASSERT_EQ(skftool("container create bank keys").exit_code, 0);
    ASSERT_EQ(skftool("cert import bank keys sign " + fixture("rsa_sub_ca.der")).exit_code, 0);
    write_file("notes", "hello", "FF");
    write_file("secret", "for the user", "10");
  }

  // A file of the test's own folder, beside the bus.
  std::string scratch(const std::string& name) const { return bus->directory() + "/../" + name; }

  void write_scratch(const std::string& name, const std::string& content) {
    FILE* f = fopen(scratch(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }

  void write_file(const std::string& name, const std::string& content, const std::string& read_rights) {
    const std::string path = scratch(name);
    write_scratch(name, content);
    ASSERT_EQ(skftool("file write bank " + name + " " + path + " --read-rights " + read_rights).exit_code, 0);
  }

  std::unique_ptr<skf_test::virtual_bus> bus;
};

// The module loaded and initialised in the test process.
class ModuleTest : public TokenTest {
protected:
  void SetUp() override {
    TokenTest::SetUp();
    if (HasFatalFailure()) return;
    handle = dlopen(PKCS11_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    ASSERT_NE(get_list, nullptr);
    ASSERT_EQ(get_list(&p11), CKR_OK);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
  }
  void TearDown() override {
    if (p11) p11->C_Finalize(nullptr);
    if (handle) dlclose(handle);
  }

  std::vector<CK_SLOT_ID> slots(bool present = true) {
    CK_ULONG count = 0;
    EXPECT_EQ(p11->C_GetSlotList(present, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> ids(count);
    EXPECT_EQ(p11->C_GetSlotList(present, ids.data(), &count), CKR_OK);
    ids.resize(count);
    return ids;
  }

  CK_SESSION_HANDLE open_session(CK_SLOT_ID slot, bool read_write = false) {
    CK_SESSION_HANDLE session = 0;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (read_write ? CKF_RW_SESSION : 0);
    EXPECT_EQ(p11->C_OpenSession(slot, flags, nullptr, nullptr, &session), CKR_OK);
    return session;
  }

  CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, const std::string& pin) {
    return p11->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data())), pin.size());
  }

  CK_TOKEN_INFO token_info(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11->C_GetTokenInfo(slot, &info), CKR_OK);
    return info;
  }

  // The handles of the objects matching a template.
  std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> wanted = {}) {
    std::vector<CK_OBJECT_HANDLE> found;
    EXPECT_EQ(p11->C_FindObjectsInit(session, wanted.data(), wanted.size()), CKR_OK);
    CK_OBJECT_HANDLE batch[2];
    CK_ULONG count = 0;
    while (p11->C_FindObjects(session, batch, 2, &count) == CKR_OK && count > 0)
      found.insert(found.end(), batch, batch + count);
    EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
    return found;
  }

  std::vector<CK_OBJECT_HANDLE> find_class(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls) {
    return find(session, {{CKA_CLASS, &cls, sizeof cls}});
  }

  std::vector<uint8_t> attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a = {type, nullptr, 0};
    if (p11->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) return {};
    std::vector<uint8_t> value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(p11->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
    return value;
  }

  std::string text_attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const auto value = attribute(session, object, type);
    return std::string(value.begin(), value.end());
  }

  void* handle = nullptr;
  CK_FUNCTION_LIST* p11 = nullptr;
};

// A read-write session of the token's slot with the user logged in.
class UserSessionTest : public ModuleTest {
protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (HasFatalFailure()) return;
    slot = slots().at(0);
    session = open_session(slot, true);
    ASSERT_EQ(login(session, CKU_USER, user_pin), CKR_OK);
  }

  // C_Encrypt or C_Decrypt as most callers run it: the length, then the bytes.
  CK_RV one_shot(bool encrypt, CK_MECHANISM m, CK_OBJECT_HANDLE key, const std::vector<uint8_t>& input,
                 std::vector<uint8_t>& output) {
    if (const CK_RV rv = (encrypt ? p11->C_EncryptInit : p11->C_DecryptInit)(session, &m, key); rv != CKR_OK) return rv;
    const auto call = encrypt ? p11->C_Encrypt : p11->C_Decrypt;
    CK_ULONG length = 0;
    if (const CK_RV rv = call(session, (CK_BYTE_PTR)input.data(), input.size(), nullptr, &length); rv != CKR_OK) return rv;
    output.assign(length, 0);
    const CK_RV rv = call(session, (CK_BYTE_PTR)input.data(), input.size(), output.data(), &length);
    EXPECT_LE(length, output.size());
    output.resize(rv == CKR_OK ? length : 0);
    return rv;
  }
  std::vector<uint8_t> cipher(bool encrypt, CK_MECHANISM m, CK_OBJECT_HANDLE key, const std::vector<uint8_t>& input) {
    std::vector<uint8_t> out;
    EXPECT_EQ(one_shot(encrypt, m, key, input, out), CKR_OK);
    return out;
  }

  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = 0;
};

}  // namespace p11_test
