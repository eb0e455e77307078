// Applications and PINs end to end, against a virtual token.
#include <cstring>
#include <string>
#include <vector>

#include "object_fixture.h"

namespace skf_test {
namespace {

using ApplicationTest = ObjectTest;

TEST_F(ApplicationTest, CreateOpenEnumerateDelete) {
  // The fixture's application must be the only name returned, so any other application the token
  // holds stays out of SKF_EnumApplication's list.
  EXPECT_EQ(app_names(), std::vector<std::string>{"bank"}) << "the MAC application is not listed";

  // The record as the token keeps it: retries 10 and 6, rights FF 00 00 00.
  const auto answer = transmit({0x80, 0x26, 0x00, 0x00, 0x00, 0x00, 0x04, 'b', 'a', 'n', 'k', 0x00, 0x0A});
  // Bytes are read below at fixed offsets, so the length is asserted first; a shorter answer stops
  // the test before it indexes past the end.
  ASSERT_EQ(answer.size(), 12u);
  EXPECT_EQ(answer[0], 10);
  EXPECT_EQ(answer[2], 6);
  EXPECT_EQ(std::vector<BYTE>(answer.begin() + 4, answer.begin() + 8), (std::vector<BYTE>{0xFF, 0, 0, 0}));

  HAPPLICATION again = nullptr;
  char name[] = "bank";
  // Opening an application the fixture already holds open succeeds and yields a handle separate
  // from the fixture's app.
  ASSERT_EQ(skf->SKF_OpenApplication(dev, name, &again), ULONG{SAR_OK});
  EXPECT_NE(again, app) << "each open makes a new handle";
  EXPECT_EQ(skf->SKF_CloseApplication(again), ULONG{SAR_OK});
  // Once closed, the handle is no longer recognised, so a second close is refused instead of
  // succeeding again.
  EXPECT_EQ(skf->SKF_CloseApplication(again), ULONG{SAR_INVALIDHANDLEERR});

  // A second application gives the enumeration two names, which the short-buffer check then has to
  // fit.
  HAPPLICATION second = create_app("shop");
  EXPECT_EQ(app_names(), (std::vector<std::string>{"bank", "shop"}));
  // The enumeration call is passed as a lambda over list and size, so the fixture's helper chooses
  // the buffers it tries.
  expect_short_buffer_refused([&](char* list, ULONG* size) { return skf->SKF_EnumApplication(dev, list, size); });

  // The application is deleted while the fixture's app handle is still open, to show that the open
  // handle goes with it.
  ASSERT_EQ(skf->SKF_DeleteApplication(dev, name), ULONG{SAR_OK});
  EXPECT_EQ(app_names(), std::vector<std::string>{"shop"});
  ULONG size = 0;
  // size is passed for both counts because only the return code matters here.
  EXPECT_EQ(skf->SKF_GetPINInfo(app, USER_TYPE, &size, &size, nullptr), ULONG{SAR_INVALIDHANDLEERR})
      << "the deleted application's handles went with it";
  EXPECT_EQ(skf->SKF_OpenApplication(dev, name, &again), ULONG{SAR_APPLICATION_NOT_EXISTS});
  // Deleting "bank" left the handle of "shop" working.
  EXPECT_EQ(skf->SKF_CloseApplication(second), ULONG{SAR_OK});
}

TEST_F(ApplicationTest, RefusesWhatTheRecordCannotCarry) {
  // The values are copied into strings so each table row can point at them and pass non-const
  // data() pointers.
  std::string admin = admin_pin, user = user_pin, name = "ok";
  // Each too-long value is one over the size the record takes (32 and 16); the fitting ones are
  // exactly at it.
  std::string long_name(33, 'n'), long_pin(17, '7'), fits_name(32, 'f'), fits_pin(16, '6');
  struct row {
    std::string* name;
    std::string* admin;
    std::string* user;
    ULONG rights;
    ULONG expected;
  };
  // Every failing row changes one thing from a valid request; the fourth has valid strings but
  // rights 0x02, while the last puts every value at its limit with rights 0x11.
  const row rows[] = {
      {&long_name, &admin, &user, 0xFF, SAR_INVALIDPARAMERR},
      {&name, &long_pin, &user, 0xFF, SAR_INVALIDPARAMERR},
      {&name, &admin, &long_pin, 0xFF, SAR_INVALIDPARAMERR},
      {&name, &admin, &user, 0x02, SAR_INVALIDPARAMERR},
      {&fits_name, &fits_pin, &fits_pin, 0x11, SAR_OK},
  };
  for (const row& r : rows) {
    HAPPLICATION h = nullptr;
    // Both retry counts are 5; the message names the strings of a failing row.
    EXPECT_EQ(skf->SKF_CreateApplication(dev, r.name->data(), r.admin->data(), 5, r.user->data(), 5, r.rights, &h),
              r.expected)
        << *r.name << " " << *r.admin << " " << *r.user;
  }
  // The 16-character PINs arrived whole.
  HAPPLICATION full = nullptr;
  // The loop kept no handle, so the application the last row made is opened again by name.
  ASSERT_EQ(skf->SKF_OpenApplication(dev, fits_name.data(), &full), ULONG{SAR_OK});
  EXPECT_EQ(verify(full, USER_TYPE, fits_pin), ULONG{SAR_OK});
  EXPECT_EQ(verify(full, USER_TYPE, long_pin), ULONG{SAR_PIN_INCORRECT}) << "17 characters are not cut to 16";
}

TEST_F(ApplicationTest, DeletingNeedsAnAuthenticatedDevice) {
  // A second connection to the same device, which goes through no device authentication in this
  // test.
  DEVHANDLE other = connect(serial);
  char name[] = "bank";
  // token_commands() counts commands that reach the token; an unchanged count shows the library
  // refused by itself.
  const unsigned before = token_commands();
  EXPECT_EQ(skf->SKF_DeleteApplication(other, name), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(token_commands(), before) << "refused before any command, fingerprints included";
  EXPECT_EQ(app_names(), std::vector<std::string>{"bank"});
  EXPECT_EQ(skf->SKF_DisConnectDev(other), ULONG{SAR_OK});
}

TEST_F(ApplicationTest, WrongPinCountsDownThenLocks) {
  ULONG max = 0, left = 0;
  BOOL is_default = FALSE;
  // A fresh application has a user PIN allowing 6 tries, none used yet, and still marked as the
  // default.
  ASSERT_EQ(skf->SKF_GetPINInfo(app, USER_TYPE, &max, &left, &is_default), ULONG{SAR_OK});
  EXPECT_EQ(max, 6u);
  EXPECT_EQ(left, 6u);
  EXPECT_TRUE(is_default);
  // A PIN type other than the two named ones is refused.
  EXPECT_EQ(skf->SKF_GetPINInfo(app, 2, &max, &left, nullptr), ULONG{SAR_INVALIDPARAMERR});

  EXPECT_EQ(skf->SKF_IsVerifyPIN(app, USER_TYPE), ULONG{FALSE});
  ULONG retries = 99;
  // Five wrong tries count down 5, 4, 3, 2, 1; the sixth reaches 0 and reports a lock rather than
  // a wrong PIN.
  for (ULONG expected = 5; expected > 0; --expected) {
    EXPECT_EQ(verify(app, USER_TYPE, "wrong", &retries), ULONG{SAR_PIN_INCORRECT});
    EXPECT_EQ(retries, expected);
  }
  EXPECT_EQ(verify(app, USER_TYPE, "wrong", &retries), ULONG{SAR_PIN_LOCKED});
  EXPECT_EQ(retries, 0u);
  EXPECT_EQ(verify(app, USER_TYPE, user_pin, &retries), ULONG{SAR_PIN_LOCKED}) << "locked even for the right PIN";

  // The administrator unblocks with a new user PIN.
  char admin[] = "admin123", fresh[] = "fresh-pin";
  // Unblocking with the administrator PIN sets fresh as the user PIN.
  ASSERT_EQ(skf->SKF_UnblockPIN(app, admin, fresh, &retries), ULONG{SAR_OK});
  // A full key store makes change and unblock fail with SAR_NO_ROOM, so they load a key; after
  // success none may be left.
  EXPECT_FALSE(mac_key_left_on_token());
  EXPECT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_PIN_INCORRECT});
  EXPECT_EQ(verify(app, USER_TYPE, fresh), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_IsVerifyPIN(app, USER_TYPE), ULONG{TRUE});
  EXPECT_EQ(skf->SKF_IsVerifyPIN(app, ADMIN_TYPE), ULONG{FALSE}) << "only the user type is asked";
  // Clearing the secure state drops the user mark just set by the verify above.
  EXPECT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_IsVerifyPIN(app, USER_TYPE), ULONG{FALSE});
}

TEST_F(ApplicationTest, ChangeLeavesNoKeyBehind) {
  char old_pin[] = "user1234", new_pin[] = "changed-1", wrong[] = "not-it";
  ULONG retries = 0;
  // A wrong old PIN costs one try: the 6 allowed become 5.
  EXPECT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, wrong, new_pin, &retries), ULONG{SAR_PIN_INCORRECT});
  EXPECT_EQ(retries, 5u);
  ASSERT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, old_pin, new_pin, &retries), ULONG{SAR_OK});
  EXPECT_FALSE(mac_key_left_on_token());
  EXPECT_EQ(verify(app, USER_TYPE, old_pin), ULONG{SAR_PIN_INCORRECT});
  EXPECT_EQ(verify(app, USER_TYPE, new_pin), ULONG{SAR_OK});

  // The administrator PIN changes the same way.
  char admin[] = "admin123", new_admin[] = "admin-new";
  ASSERT_EQ(skf->SKF_ChangePIN(app, ADMIN_TYPE, admin, new_admin, &retries), ULONG{SAR_OK});
  EXPECT_EQ(verify(app, ADMIN_TYPE, new_admin), ULONG{SAR_OK});
  EXPECT_FALSE(mac_key_left_on_token());

  std::string too_long(33, 'x');
  // A 33-character new PIN and a PIN type outside the two named ones are both refused.
  EXPECT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, new_pin, too_long.data(), &retries), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ChangePIN(app, 2, new_pin, new_pin, &retries), ULONG{SAR_INVALIDPARAMERR});
}

// Without the token's MAC the PIN command is never sent, so no try is lost.
TEST_F(ApplicationTest, NoMacNoPinCommand) {
  char old_pin[] = "user1234", new_pin[] = "changed-1", admin[] = "admin123";
  ULONG retries = 0, max = 0, left = 0;

  // A key store that is full: the keys in it belong to others and stay.
  std::vector<BYTE> load = {0xC0, 0x12, 0x00, 0x00, 0x00, 0x00, 40, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x04, 0x01};
  // The command is completed with 32 bytes of 0x5A and two closing bytes, then sent unchanged for
  // each slot.
  load.resize(load.size() + 32, 0x5A);
  load.insert(load.end(), {0x00, 0x00});
  for (int slot = 0; slot < 8; ++slot) {
    const auto answer = transmit(load);
    // A status whose first byte is 0x90 is the ISO 7816 success status, so each load took a slot.
    ASSERT_EQ(answer[answer.size() - 2], 0x90) << slot;
  }
  // With no free slot, both calls stop with SAR_NO_ROOM.
  EXPECT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, old_pin, new_pin, &retries), ULONG{SAR_NO_ROOM});
  EXPECT_EQ(skf->SKF_UnblockPIN(app, admin, new_pin, &retries), ULONG{SAR_NO_ROOM});
  // Each of slots 1 to 8 is queried; success shows the failed calls removed no key loaded above.
  for (BYTE slot = 1; slot <= 8; ++slot) {
    const auto answer = transmit({0x80, 0xC4, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x00, slot});
    EXPECT_EQ(answer[answer.size() - 2], 0x90) << "key " << int(slot) << " was still there";
  }

  // No MAC application on the token at all.
  char mac_app[] = "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7";
  // The application named by mac_app is deleted so the library finds no MAC application.
  ASSERT_EQ(skf->SKF_DeleteApplication(dev, mac_app), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, old_pin, new_pin, &retries), ULONG{SAR_APPLICATION_NOT_EXISTS});
  // Both retry counts are unchanged, so the PIN command never reached the token.
  ASSERT_EQ(skf->SKF_GetPINInfo(app, USER_TYPE, &max, &left, nullptr), ULONG{SAR_OK});
  EXPECT_EQ(left, max) << "the user PIN lost no try";
  ASSERT_EQ(skf->SKF_GetPINInfo(app, ADMIN_TYPE, &max, &left, nullptr), ULONG{SAR_OK});
  EXPECT_EQ(left, max) << "the administrator PIN lost no try";
  // The old user PIN still verifies, so the change never took place.
  EXPECT_EQ(verify(app, USER_TYPE, old_pin), ULONG{SAR_OK});
}

// The library's own login marks follow the PIN type verified: checked where
// the library refuses by itself, with the token logged in behind its back.
TEST_F(ApplicationTest, MarksFollowThePinTypeVerified) {
  constexpr BYTE bank = 2;  // the MAC application is the token's first
  char admin[] = "admin123", new_admin[] = "admin-new", container[] = "keys";
  ULONG retries = 0;
  HCONTAINER h = nullptr;
  // Changing the administrator PIN verifies it on the token but must set no user mark in the
  // library.
  ASSERT_EQ(skf->SKF_ChangePIN(app, ADMIN_TYPE, admin, new_admin, &retries), ULONG{SAR_OK});
  // verify_behind_the_library logs the token in directly, so a refusal afterwards can come only
  // from the library's own marks.
  ASSERT_TRUE(verify_behind_the_library(bank, USER_TYPE, user_pin));
  EXPECT_EQ(skf->SKF_CreateContainer(app, container, &h), ULONG{SAR_USER_NOT_LOGGED_IN})
      << "changing the administrator PIN logs in no user";

  // pin_verification_key turns the new administrator PIN into the 16 bytes SKF_VerifyPinMS takes.
  auto material = pin_verification_key(new_admin);
  ASSERT_EQ(skf->SKF_VerifyPinMS(app, ADMIN_TYPE, material.data(), 16, &retries), ULONG{SAR_OK});
  ASSERT_TRUE(verify_behind_the_library(bank, USER_TYPE, user_pin));
  EXPECT_EQ(skf->SKF_CreateContainer(app, container, &h), ULONG{SAR_USER_NOT_LOGGED_IN})
      << "the administrator's prepared material logs in no user";

  // Clearing the state clears both marks.
  char file[] = "admin-file";
  // The file is created while the administrator is verified; the user verify then sets the user
  // mark too, so the clear must drop both.
  ASSERT_EQ(skf->SKF_CreateFile(app, file, 4, 0x01, 0x01), ULONG{SAR_OK});
  ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  // The token is logged in as both types again, yet container creation and the file read below are
  // still refused.
  ASSERT_TRUE(verify_behind_the_library(bank, USER_TYPE, user_pin));
  ASSERT_TRUE(verify_behind_the_library(bank, ADMIN_TYPE, new_admin));
  EXPECT_EQ(skf->SKF_CreateContainer(app, container, &h), ULONG{SAR_USER_NOT_LOGGED_IN});
  BYTE data[4];
  ULONG length = sizeof data;
  EXPECT_EQ(skf->SKF_ReadFile(app, file, 0, 4, data, &length), ULONG{SAR_USER_NOT_LOGGED_IN});
}

TEST_F(ApplicationTest, RemoteUnblock) {
  BYTE challenge[16] = {};
  // Challenge lengths of 0 and 32 are refused; 16 is accepted.
  EXPECT_EQ(skf->SKF_GenRemoteUnblockRequest(app, challenge, 0), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenRemoteUnblockRequest(app, challenge, 32), ULONG{SAR_INVALIDPARAMERR});
  ASSERT_EQ(skf->SKF_GenRemoteUnblockRequest(app, challenge, 16), ULONG{SAR_OK});

  // The administrator, elsewhere, answers with the new user PIN.
  char admin[] = "admin123", fresh[] = "remote-pin";
  BYTE response[64];
  ULONG length = sizeof response;
  // The host builds the response from the challenge, the administrator PIN and the new user PIN;
  // length goes in as the room, 64, and comes back as the response size.
  ASSERT_EQ(skf->XKF_GenRemoteUnlockResponse(challenge, admin, fresh, response, &length), 0u);
  ULONG retries = 0;
  ASSERT_EQ(skf->SKF_RemoteUnblockPIN(app, response, length, &retries), ULONG{SAR_OK});
  EXPECT_EQ(verify(app, USER_TYPE, fresh), ULONG{SAR_OK});

  // A response is good for its own challenge only.
  ASSERT_EQ(skf->SKF_GenRemoteUnblockRequest(app, challenge, 16), ULONG{SAR_OK});
  // A new challenge is out, and the previous response, with its first byte changed, must not
  // unblock.
  response[0] ^= 1;
  EXPECT_EQ(skf->SKF_RemoteUnblockPIN(app, response, length, &retries), ULONG{SAR_PIN_INCORRECT});
  // The administrator PIN allows 10 tries, so one failed unblock leaves 9.
  EXPECT_EQ(retries, 9u) << "a failed unblock counts against the administrator PIN";
}

TEST_F(ApplicationTest, ExtendedInformationAndVendorMarks) {
  BYTE a = 0, b = 0, c = 0, d = 0;
  // state starts at 1, so reading 0 shows the call wrote it.
  ULONG state = 1;
  ASSERT_EQ(skf->SKF_GetApplicationInfoEx(app, &a, &b, &c, &d, &state), ULONG{SAR_OK});
  // a and c match bytes 0 and 2 of the record read in the first test.
  EXPECT_EQ(a, 10);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(state, 0u);
  ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_GetApplicationInfoEx(app, &a, &b, &c, &d, &state), ULONG{SAR_OK});
  // After a user verify the state reads 0x10.
  EXPECT_EQ(state, 0x10u);
  // A null for the second output is refused rather than skipped.
  EXPECT_EQ(skf->SKF_GetApplicationInfoEx(app, &a, nullptr, &c, &d, &state), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->XKF_SetApplicationExtAtttr(app, 0x80002004), ULONG{SAR_OK});
  // The same call with a null application handle fails with SAR_FAIL, not a handle error.
  EXPECT_EQ(skf->XKF_SetApplicationExtAtttr(nullptr, 0x80002003), ULONG{SAR_FAIL});
}

}  // namespace
}  // namespace skf_test
