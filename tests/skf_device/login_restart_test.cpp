// Logins after a token restart: the restarted token has forgotten the PINs
// verified and the device authentication, and the handles that saw them
// must not act as if it had not.
#include <functional>
#include <string>
#include <vector>

#include "object_fixture.h"

namespace skf_test {
namespace {

// On an HID and on a disk token.
class LoginRestartTest : public ObjectTest, public ::testing::WithParamInterface<const char*> {
protected:
  const char* token_variant() const override { return GetParam(); }

  void SetUp() override {
    ObjectTest::SetUp();
    ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
    ASSERT_EQ(verify(app, ADMIN_TYPE, admin_pin), ULONG{SAR_OK});
    char name[] = "keys";
    ASSERT_EQ(skf->SKF_CreateContainer(app, name, &container), ULONG{SAR_OK});
    for (const auto& [file, rights] : {std::pair{"user-only", 0x10}, std::pair{"admin-only", 0x01}}) {
      std::string text = file;
      BYTE data[sizeof contents];
      memcpy(data, contents, sizeof data);
      ASSERT_EQ(skf->SKF_CreateFile(app, text.data(), sizeof data, rights, 0xFF), ULONG{SAR_OK});
      ASSERT_EQ(skf->SKF_WriteFile(app, text.data(), 0, data, sizeof data), ULONG{SAR_OK});
    }
  }

  // The token program dies and starts again on the same store; a new
  // connection reaches the restarted token, and the old handles with it.
  void restart_token() {
    bus->crash();
    bus->restart();
    bus->plug(serial, "", token_variant());
    ASSERT_NE(connect(serial), nullptr);
  }

  ULONG read_file(const char* file) {
    std::string text = file;
    BYTE out[sizeof contents] = {};
    ULONG length = sizeof out;
    return skf->SKF_ReadFile(app, text.data(), 0, sizeof out, out, &length);
  }

  ULONG change_auth_key() {
    BYTE key[16];
    memcpy(key, default_auth_key, sizeof key);
    return skf->SKF_ChangeDevAuthKey(dev, key, sizeof key);
  }

  static constexpr BYTE contents[4] = {1, 2, 3, 4};
  HCONTAINER container = nullptr;
};

// Each function that needs a login, with the answer it gives when nobody
// logged in and the commands it sends the token before it tells.
struct login_case {
  const char* function;
  std::function<ULONG()> call;
  ULONG not_logged_in;
  unsigned commands_first = 0;
};

TEST_P(LoginRestartTest, LoginsFromBeforeATokenRestartNoLongerCount) {
  HCONTAINER made = nullptr;
  char more[] = "more", keys[] = "keys", bank[] = "bank";
  ECCPUBLICKEYBLOB ecc{};
  RSAPUBLICKEYBLOB rsa{};
  const login_case cases[] = {
      {"CreateContainer", [&] { return skf->SKF_CreateContainer(app, more, &made); }, SAR_USER_NOT_LOGGED_IN},
      {"DeleteContainer", [&] { return skf->SKF_DeleteContainer(app, keys); }, SAR_USER_NOT_LOGGED_IN},
      {"GenECCKeyPair", [&] { return skf->SKF_GenECCKeyPair(container, SGD_SM2_1, &ecc); }, XAR_USER_NOT_VERIFIED},
      {"GenRSAKeyPair", [&] { return skf->SKF_GenRSAKeyPair(container, 1024, &rsa); }, SAR_USER_NOT_LOGGED_IN},
      // The file's rights are read from the token first.
      {"ReadFile user", [&] { return read_file("user-only"); }, SAR_USER_NOT_LOGGED_IN, 1},
      {"ReadFile admin", [&] { return read_file("admin-only"); }, SAR_USER_NOT_LOGGED_IN, 1},
      {"DeleteApplication", [&] { return skf->SKF_DeleteApplication(dev, bank); }, SAR_INVALIDHANDLEERR},
      {"ChangeDevAuthKey", [&] { return change_auth_key(); }, SAR_INVALIDPARAMERR},
  };

  // Opening the live token again is no restart: the logins stand.
  ASSERT_NE(connect(serial), nullptr);
  ASSERT_EQ(read_file("admin-only"), ULONG{SAR_OK});
  ASSERT_EQ(change_auth_key(), ULONG{SAR_OK});

  restart_token();
  EXPECT_EQ(skf->SKF_IsVerifyPIN(app, USER_TYPE), ULONG{FALSE});
  for (const login_case& c : cases) {
    const unsigned before = token_commands();
    EXPECT_EQ(c.call(), c.not_logged_in) << c.function;
    EXPECT_EQ(token_commands() - before, c.commands_first) << c.function;
  }
  EXPECT_EQ(app_names(), std::vector<std::string>{"bank"});

  // Logging in again on the same handles works.
  ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
  ASSERT_EQ(verify(app, ADMIN_TYPE, admin_pin), ULONG{SAR_OK});
  ASSERT_EQ(authenticate(dev), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_IsVerifyPIN(app, USER_TYPE), ULONG{TRUE});
  EXPECT_EQ(read_file("user-only"), ULONG{SAR_OK});
  EXPECT_EQ(read_file("admin-only"), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_CreateContainer(app, more, &made), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_GenECCKeyPair(container, SGD_SM2_1, &ecc), ULONG{SAR_OK});
  EXPECT_EQ(change_auth_key(), ULONG{SAR_OK});
}

INSTANTIATE_TEST_SUITE_P(Variants, LoginRestartTest, ::testing::Values("hs", "scsi"));

}  // namespace
}  // namespace skf_test
