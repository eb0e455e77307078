#pragma once
// A connected, authenticated token with one application, for the object
// functions. The device key is the virtual token's factory default.
#include <openssl/sha.h>

#include <array>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "device_key.h"

namespace skf_test {

inline constexpr char admin_pin[] = "admin123";
inline constexpr char user_pin[] = "user1234";

// A PIN's verification key: the first 16 bytes of SHA-1 over the
// zero-filled PIN (at least 16 bytes of it).
inline std::array<BYTE, 16> pin_verification_key(const std::string& pin) {
  BYTE copy[32] = {};
  memcpy(copy, pin.data(), std::min<size_t>(pin.size(), sizeof copy));
  BYTE digest[SHA_DIGEST_LENGTH];
  SHA1(copy, std::max<size_t>(std::min<size_t>(pin.size(), sizeof copy), 16), digest);
  std::array<BYTE, 16> key{};
  memcpy(key.data(), digest, key.size());
  return key;
}

// The 16-byte block that answers a PIN challenge: [8, 0] ‖ challenge ‖ 80
// ‖ zeros under the PIN's verification key.
inline std::array<BYTE, 16> pin_answer(const std::string& pin, const BYTE challenge[8]) {
  BYTE plain[16] = {8, 0};
  memcpy(plain + 2, challenge, 8);
  plain[10] = 0x80;
  return sm4_ecb_block(pin_verification_key(pin).data(), plain);
}

class ObjectTest : public DeviceTest {
protected:
  static constexpr char serial[] = "SN00001";

  // The kind of token plugged: "hs" (HID) or "scsi" (a disk token).
  virtual const char* token_variant() const { return "hs"; }

  void SetUp() override {
    bus->plug(serial, "", token_variant());
    dev = connect(serial);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(authenticate(dev), ULONG{SAR_OK});
    app = create_app("bank");
    ASSERT_NE(app, nullptr);
  }

  ULONG authenticate(DEVHANDLE h) {
    BYTE challenge[16] = {};
    if (const ULONG rc = skf->SKF_GenRandom(h, challenge, 8); rc != SAR_OK) return rc;
    auto answer = sm4_ecb_block(reinterpret_cast<const BYTE*>(default_auth_key), challenge);
    return skf->SKF_DevAuth(h, answer.data(), static_cast<ULONG>(answer.size()));
  }

  HAPPLICATION create_app(std::string name, ULONG admin_retries = 10, ULONG user_retries = 6, ULONG rights = 0xFF) {
    std::string admin = admin_pin, user = user_pin;
    HAPPLICATION h = nullptr;
    EXPECT_EQ(skf->SKF_CreateApplication(dev, name.data(), admin.data(), admin_retries, user.data(), user_retries,
                                         rights, &h),
              ULONG{SAR_OK})
        << name;
    return h;
  }

  ULONG verify(HAPPLICATION h, ULONG type, std::string pin, ULONG* retries = nullptr) {
    ULONG ignored = 0;
    return skf->SKF_VerifyPIN(h, type, pin.data(), retries ? retries : &ignored);
  }

  // A raw command through SKF_Transmit; the answer with its status word.
  std::vector<BYTE> transmit(std::vector<BYTE> command) {
    std::vector<BYTE> answer(4096);
    ULONG length = static_cast<ULONG>(answer.size());
    EXPECT_EQ(skf->SKF_Transmit(dev, command.data(), static_cast<ULONG>(command.size()), answer.data(), &length),
              ULONG{SAR_OK});
    answer.resize(length);
    return answer;
  }

  // The commands the token received so far, as tokensim counts them.
  unsigned token_commands() {
    const std::string reply = bus->ask("list");
    const auto at = reply.find("commands=");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(reply.substr(at + 9)));
  }

  // Verifies a PIN on the token with raw commands, behind the library's
  // back: the token knows, the library's handles do not.
  bool verify_behind_the_library(BYTE application_id, BYTE type, const std::string& pin) {
    const auto random = transmit({0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08});
    if (random.size() != 10) return false;
    const auto block = pin_answer(pin, random.data());
    std::vector<BYTE> unit = {0x80, 0x18, 0x00, type, 0x00, 0x00, 18, 0x00, application_id};
    unit.insert(unit.end(), block.begin(), block.end());
    const auto answer = transmit(unit);
    return answer.size() == 2 && answer[0] == 0x90;
  }

  // Whether the token's key store has a key in its first slot under the
  // MAC application's container, where the PIN MAC keys are loaded.
  bool mac_key_left_on_token() {
    const auto answer = transmit({0x80, 0xC4, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01});
    return answer.size() >= 2 && answer[answer.size() - 2] == 0x90;
  }

  // A name list asked for by size first, then read: "a\0b\0\0" → {a, b}.
  template <class Enumerate>
  static std::vector<std::string> names_from(Enumerate enumerate) {
    ULONG size = 0;
    if (enumerate(nullptr, &size) != SAR_OK) return {"(failed)"};
    std::vector<char> list(size + 1, '\0');
    if (enumerate(list.data(), &size) != SAR_OK) return {"(failed)"};
    std::vector<std::string> names;
    for (const char* p = list.data(); p < list.data() + size && *p; p += strlen(p) + 1) names.emplace_back(p);
    return names;
  }

  // A buffer one byte short gets the needed length and SAR_BUFFER_TOO_SMALL.
  template <class Enumerate>
  static void expect_short_buffer_refused(Enumerate enumerate) {
    ULONG size = 0;
    ASSERT_EQ(enumerate(nullptr, &size), ULONG{SAR_OK});
    std::vector<char> list(size);
    ULONG short_size = size - 1;
    EXPECT_EQ(enumerate(list.data(), &short_size), ULONG{SAR_BUFFER_TOO_SMALL});
    EXPECT_EQ(short_size, size);
  }

  std::vector<std::string> app_names() {
    return names_from([&](char* list, ULONG* size) { return skf->SKF_EnumApplication(dev, list, size); });
  }

  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
};

}  // namespace skf_test
