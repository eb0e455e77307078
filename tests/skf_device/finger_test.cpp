// Fingerprints end to end: enrolment and verification on tokensim's sensor,
// descriptors, switches, one-byte fields, short answers, and waits for a
// finger that another thread cancels while the library lock stays free.
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "object_fixture.h"

namespace skf_test {
namespace {

constexpr ULONG finger_cancelled = XAR_STATUS_6F02_6F0C;
constexpr ULONG untouched = 77;

class FingerTest : public ObjectTest {
protected:
  void SetUp() override {
    ObjectTest::SetUp();
    set("fingerprint=on,enroll-presses=3");
  }
  void set(const std::string& settings) {
    ASSERT_EQ(bus->ask(std::string("set ") + serial + " " + settings), "set " + settings);
  }

  // Enrols a finger; the presses still to come, as the token counted them.
  std::vector<ULONG> enroll(ULONG type, ULONG finger) {
    std::vector<ULONG> steps;
    EXPECT_EQ(skf->SKF_EnrollFingerInit(app, type, finger), ULONG{SAR_OK});
    for (int press = 0; press < 10; ++press) {
      ULONG step = untouched;
      const ULONG rc = skf->SKF_EnrollFinger(app, type, finger, &step);
      steps.push_back(step);
      if (rc != XAR_TOKEN_WAITING) {
        EXPECT_EQ(rc, ULONG{SAR_OK});
        break;
      }
    }
    return steps;
  }

  struct finger_info {
    ULONG enabled = untouched, enrolled = untouched, most = untouched, left = untouched;
    std::vector<BYTE> slots;
  };
  finger_info info(ULONG type = USER_TYPE) {
    finger_info out;
    ULONG size = 0;
    EXPECT_EQ(skf->SKF_GetFingerInfo(app, type, &out.enabled, &out.enrolled, &out.most, &out.left, nullptr, &size),
              ULONG{SAR_OK});
    out.slots.resize(size);
    EXPECT_EQ(skf->SKF_GetFingerInfo(app, type, &out.enabled, &out.enrolled, &out.most, &out.left,
                                     out.slots.data(), &size),
              ULONG{SAR_OK});
    return out;
  }

  ULONG verify_finger(ULONG* matched, ULONG* retries) {
    if (const ULONG rc = skf->SKF_VerifyFingerInit(app, USER_TYPE); rc != SAR_OK) return rc;
    return skf->SKF_VerifyFinger(app, USER_TYPE, matched, retries);
  }

  HCONTAINER make_container(std::string name) {
    EXPECT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
    HCONTAINER h = nullptr;
    EXPECT_EQ(skf->SKF_CreateContainer(app, name.data(), &h), ULONG{SAR_OK});
    return h;
  }

  ULONG verify_by_finger(ULONG* retries) {
    char empty[] = "";
    return skf->SKF_VerifyPIN(app, USER_TYPE, empty, retries);
  }
};

// A finger is enrolled press by press and then stands in for the PIN:
// the application may create containers afterwards, not before.
TEST_F(FingerTest, EnrolmentAndVerificationThroughTheSensor) {
  ASSERT_EQ(verify(app, ADMIN_TYPE, admin_pin), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_InitializeFinger(app, 0x0102, 3, 4, 5), ULONG{SAR_OK});
  EXPECT_EQ(enroll(USER_TYPE, 2), (std::vector<ULONG>{2, 1, 0}));
  const finger_info enrolled = info();
  EXPECT_EQ(enrolled.enabled, 1u);
  EXPECT_EQ(enrolled.enrolled, 1u);
  EXPECT_EQ(enrolled.left, enrolled.most);
  ASSERT_EQ(enrolled.slots.size(), 10u);
  EXPECT_EQ(enrolled.slots[2], 1);
  EXPECT_EQ(info(ADMIN_TYPE).enrolled, 0u) << "fingers belong to one PIN type";

  char name[] = "keys";
  HCONTAINER h = nullptr;
  ASSERT_EQ(skf->SKF_CreateContainer(app, name, &h), ULONG{SAR_USER_NOT_LOGGED_IN});
  set("finger=2");
  ULONG matched = untouched, retries = untouched;
  ASSERT_EQ(verify_finger(&matched, &retries), ULONG{SAR_OK});
  EXPECT_EQ(matched, 2u);
  EXPECT_EQ(skf->SKF_CreateContainer(app, name, &h), ULONG{SAR_OK});

  // The test form names the finger; the list form takes it when listed.
  ULONG result = untouched;
  ASSERT_EQ(skf->SKF_VerifyFingerInit(app, USER_TYPE), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_TestFinger(app, USER_TYPE, &result), ULONG{SAR_OK});
  EXPECT_EQ(result, 2u);
  ULONG listed[] = {0x107, 0x102};  // low bytes 7 and 2
  ASSERT_EQ(skf->SKF_VerifyFingersInit(app, USER_TYPE, 2, listed), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_VerifyFingers(app, USER_TYPE, 2, listed, &matched, &retries), ULONG{SAR_OK});
  ULONG others[] = {7};
  ASSERT_EQ(skf->SKF_VerifyFingersInit(app, USER_TYPE, 1, others), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_VerifyFingers(app, USER_TYPE, 1, others, &matched, &retries), ULONG{SAR_PIN_INCORRECT});
  EXPECT_EQ(retries, 4u);

  // A finger that is not enrolled costs a try.
  set("finger=5");
  EXPECT_EQ(verify_finger(&matched, &retries), ULONG{SAR_PIN_INCORRECT});
  EXPECT_EQ(retries, 3u);
  EXPECT_EQ(info().left, 3u);
}

// A descriptor ties a finger to a container; the query form and the
// descriptor list read it back, container name included.
TEST_F(FingerTest, DescriptorsNameTheirContainer) {
  const HCONTAINER keys = make_container("signing-keys");
  enroll(USER_TYPE, 1);
  enroll(USER_TYPE, 3);
  BYTE descriptor[16];
  for (BYTE i = 0; i < 16; ++i) descriptor[i] = static_cast<BYTE>(0xA0 + i);
  ASSERT_EQ(skf->SKF_SetFingerDescriptor(app, USER_TYPE, 3, descriptor, keys, 0x42), ULONG{SAR_OK});

  BYTE read[16] = {};
  char name[64] = {};
  ULONG value = untouched, finger = untouched;
  ASSERT_EQ(skf->SKF_GetFingerDescriptor(app, USER_TYPE, 1, read, name, &value), ULONG{SAR_OK});  // second finger
  EXPECT_EQ(std::vector<BYTE>(read, read + 16), std::vector<BYTE>(descriptor, descriptor + 16));
  EXPECT_STREQ(name, "signing-keys");
  EXPECT_EQ(value, 0x42u);

  set("finger=3");
  ASSERT_EQ(skf->SKF_VerifyFingerInit(app, USER_TYPE), ULONG{SAR_OK});
  memset(name, 0, sizeof name);
  ASSERT_EQ(skf->SKF_QueryFinger(app, USER_TYPE, &finger, read, name, &value), ULONG{SAR_OK});
  EXPECT_EQ(finger, 3u);
  EXPECT_STREQ(name, "signing-keys");

  // The container's own finger verifies; another finger does not.
  ULONG matched = untouched, retries = untouched;
  ASSERT_EQ(skf->SKF_VerifyContainerFingerInit(app, USER_TYPE, keys, 3), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_VerifyContainerFinger(app, USER_TYPE, keys, 3, &matched, &retries), ULONG{SAR_OK});
  EXPECT_EQ(matched, 3u);
  ASSERT_EQ(skf->SKF_VerifyContainerFingerInit(app, USER_TYPE, keys, 1), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_VerifyContainerFinger(app, USER_TYPE, keys, 1, &matched, &retries), ULONG{SAR_PIN_INCORRECT});

  // A container of another application is not this application's.
  HAPPLICATION other = create_app("other");
  ASSERT_EQ(verify(other, USER_TYPE, user_pin), ULONG{SAR_OK});
  char other_name[] = "theirs";
  HCONTAINER theirs = nullptr;
  ASSERT_EQ(skf->SKF_CreateContainer(other, other_name, &theirs), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_SetFingerDescriptor(app, USER_TYPE, 3, descriptor, theirs, 1), ULONG{SAR_INVALIDHANDLEERR});
}

// Indexes, fingers, counts and types travel in one byte: what does not fit
// is refused before any command, and never becomes another command.
TEST_F(FingerTest, OneByteFieldsAreRefusedWhenTooLarge) {
  const HCONTAINER keys = make_container("keys");
  enroll(USER_TYPE, 1);
  enroll(USER_TYPE, 2);
  BYTE descriptor[16] = {1};
  ASSERT_EQ(skf->SKF_SetFingerDescriptor(app, USER_TYPE, 1, descriptor, keys, 9), ULONG{SAR_OK});
  BYTE read[16] = {};
  char name[64] = {};
  ULONG value = untouched, matched = untouched, retries = untouched;
  // Index 0 is the token's first record.
  ASSERT_EQ(skf->SKF_GetFingerDescriptor(app, USER_TYPE, 0, read, name, &value), ULONG{SAR_OK});
  EXPECT_EQ(read[0], 1);
  EXPECT_EQ(value, 9u);

  std::vector<ULONG> long_list(256, 1);
  const unsigned before = token_commands();
  const std::pair<const char*, std::function<ULONG()>> refused[] = {
      {"index 255", [&] { return skf->SKF_GetFingerDescriptor(app, USER_TYPE, 255, read, name, &value); }},
      {"delete 0x1FF", [&] { return skf->SKF_DeleteFinger(app, USER_TYPE, 0x1FF); }},
      {"delete 0x102", [&] { return skf->SKF_DeleteFinger(app, USER_TYPE, 0x102); }},
      {"PIN type 2", [&] { return skf->SKF_DeleteFinger(app, 2, 1); }},
      {"PIN type 0x101", [&] { return skf->SKF_EnableFinger(app, 0x101, 1); }},
      {"256 listed", [&] { return skf->SKF_VerifyFingersInit(app, USER_TYPE, 256, long_list.data()); }},
      {"list missing", [&] { return skf->SKF_VerifyFingers(app, USER_TYPE, 1, nullptr, &matched, &retries); }},
      {"enrol 256", [&] { return skf->SKF_EnrollFingerInit(app, USER_TYPE, 256); }},
      {"value 256", [&] { return skf->SKF_SetFingerDescriptor(app, USER_TYPE, 1, descriptor, keys, 256); }},
      {"record 0x10000", [&] { return skf->SKF_InitializeFinger(app, 0x10000, 1, 1, 1); }},
      {"record P1 256", [&] { return skf->SKF_InitializeFingerEx(app, 256, 0, 1, 1, 1, 1); }},
  };
  for (const auto& [what, call] : refused) EXPECT_EQ(call(), ULONG{SAR_INVALIDPARAMERR}) << what;
  EXPECT_EQ(token_commands(), before);
  EXPECT_EQ(info().enrolled, 2u);

  // Unknown handles.
  EXPECT_EQ(skf->SKF_DeleteFinger(reinterpret_cast<HAPPLICATION>(0x7777), USER_TYPE, 1), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_VerifyContainerFingerInit(app, USER_TYPE, reinterpret_cast<HCONTAINER>(0x7777), 1),
            ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_CleanAllFingers(reinterpret_cast<DEVHANDLE>(0x7777)), ULONG{SAR_INVALIDPARAMERR});

  // 0xFF itself names every finger of the type; the clean names all.
  ASSERT_EQ(skf->SKF_DeleteFinger(app, USER_TYPE, 2), ULONG{SAR_OK});
  EXPECT_EQ(info().enrolled, 1u);
  ASSERT_EQ(skf->SKF_DeleteFinger(app, USER_TYPE, 0xFF), ULONG{SAR_OK});
  EXPECT_EQ(info().enrolled, 0u);
  enroll(ADMIN_TYPE, 4);
  ASSERT_EQ(skf->SKF_CleanAllFingers(dev), ULONG{SAR_OK});
  EXPECT_EQ(info(ADMIN_TYPE).enrolled, 0u);
}

// Only switch value 1 turns fingerprints on.
TEST_F(FingerTest, SwitchValues) {
  const std::pair<ULONG, ULONG> rows[] = {{0, 0}, {1, 1}, {5, 0}, {1, 1}, {0xFFFFFFFF, 0}};
  for (const auto& [value, enabled] : rows) {
    ASSERT_EQ(skf->SKF_EnableFinger(app, USER_TYPE, value), ULONG{SAR_OK}) << value;
    EXPECT_EQ(info().enabled, enabled) << value;
  }
}

// The token's refusals of a verification: tries left, locked, still waiting.
TEST_F(FingerTest, RefusalsOfAVerification) {
  struct row {
    const char* status;
    ULONG code;
    ULONG retries;
  };
  const row rows[] = {
      {"63C2", SAR_PIN_INCORRECT, 2},
      {"63C0", SAR_PIN_LOCKED, 0},
      {"6F0D", XAR_TOKEN_WAITING, 0},
      {"6A80", SAR_INVALIDPARAMERR, 0},
  };
  for (const row& r : rows) {
    set(std::string("status=B2/0:") + r.status + ":1");
    ULONG matched = untouched, retries = untouched;
    EXPECT_EQ(skf->SKF_VerifyFinger(app, USER_TYPE, &matched, &retries), r.code) << r.status;
    EXPECT_EQ(retries, r.retries) << r.status;
    EXPECT_EQ(matched, untouched) << r.status;
  }
}

// Answers shorter than their fields are failures with the outputs untouched,
// never a success that hands out stale values.
TEST_F(FingerTest, ShortAnswersAreFailures) {
  const HCONTAINER keys = make_container("keys");
  enroll(USER_TYPE, 1);
  BYTE descriptor[16] = {0x5A};
  ASSERT_EQ(skf->SKF_SetFingerDescriptor(app, USER_TYPE, 1, descriptor, keys, 3), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  const std::string d18(36, '1');  // 18 bytes
  ULONG a = untouched, b = untouched, c = untouched, d = untouched, size = 0;
  BYTE read[16] = {};
  char name[64] = "kept";
  const std::pair<std::string, std::function<ULONG()>> rows[] = {
      {"answer=C0/B2/00:9000::1", [&] { return skf->SKF_VerifyFinger(app, USER_TYPE, &a, &b); }},
      {"answer=C0/B2/00:9000::1", [&] { return skf->SKF_TestFinger(app, USER_TYPE, &a); }},
      {"answer=C0/B2/00:9000:01" + d18 + ":1",
       [&] { return skf->SKF_QueryFinger(app, USER_TYPE, &a, read, name, &b); }},
      {"answer=C0/B4/01:9000:" + d18 + ":1",
       [&] { return skf->SKF_GetFingerDescriptor(app, USER_TYPE, 0, read, name, &a); }},
      {"answer=C0/B4/00:9000:01010505000000000000000000:1",
       [&] { return skf->SKF_GetFingerInfo(app, USER_TYPE, &a, &b, &c, &d, nullptr, &size); }},
      {"answer=C0/BE/00:9000::1", [&] {
         ULONG list[] = {1};
         return skf->SKF_VerifyFingers(app, USER_TYPE, 1, list, &a, &b);
       }},
  };
  for (const auto& [rule, call] : rows) {
    set(rule);
    EXPECT_EQ(call(), ULONG{SAR_FAIL}) << rule;
  }
  EXPECT_EQ(a, untouched);
  EXPECT_EQ(b, untouched);
  EXPECT_EQ(d, untouched);
  EXPECT_EQ(read[0], 0);
  EXPECT_STREQ(name, "kept");
  char verified_name[] = "other";
  HCONTAINER h = nullptr;
  EXPECT_EQ(skf->SKF_CreateContainer(app, verified_name, &h), ULONG{SAR_USER_NOT_LOGGED_IN})
      << "an empty answer logged nobody in";
}

// Container names come back in a 64-byte field with their terminator: a
// longer name is refused and the field is left alone.
TEST_F(FingerTest, ContainerNamesAreBoundedByTheField) {
  const HCONTAINER keys = make_container("keys");
  enroll(USER_TYPE, 1);
  BYTE descriptor[16] = {};
  ASSERT_EQ(skf->SKF_SetFingerDescriptor(app, USER_TYPE, 1, descriptor, keys, 0), ULONG{SAR_OK});
  const auto hex_name = [](size_t n) {
    std::string hex;
    for (size_t i = 0; i < n; ++i) hex += "4E";  // "N"
    return hex;
  };
  struct row {
    size_t length;
    ULONG code;
  };
  const row rows[] = {{100, SAR_NAMELENERR}, {64, SAR_NAMELENERR}, {63, SAR_OK}};
  for (const row& r : rows) {
    set("answer=C0/74:9000:" + hex_name(r.length) + ":1");
    char field[64 + 8];
    memset(field, '#', sizeof field);
    BYTE read[16];
    ULONG value = untouched;
    EXPECT_EQ(skf->SKF_GetFingerDescriptor(app, USER_TYPE, 0, read, field, &value), r.code) << r.length;
    EXPECT_EQ(std::string(field + 64, 8), std::string(8, '#')) << "nothing past the field";
    if (r.code == SAR_OK) {
      EXPECT_EQ(std::string(field), std::string(r.length, 'N'));
    } else {
      EXPECT_EQ(field[0], '#') << r.length;
      EXPECT_EQ(value, untouched);
    }
  }
}

// An empty PIN verifies with a finger; refusals report the token's count of
// tries, and no try left is the locked code before the sensor is used.
TEST_F(FingerTest, EmptyPinVerifiesWithAFinger) {
  enroll(USER_TYPE, 2);
  set("finger=2,finger-waits=2,verify-waits=2");
  ULONG retries = untouched;
  ASSERT_EQ(verify_by_finger(&retries), ULONG{SAR_OK});
  char name[] = "keys";
  HCONTAINER h = nullptr;
  EXPECT_EQ(skf->SKF_CreateContainer(app, name, &h), ULONG{SAR_OK});

  set("finger-waits=0,verify-waits=0,finger-match=0");
  for (ULONG left = 4; left > 0; --left) {
    EXPECT_EQ(verify_by_finger(&retries), ULONG{SAR_PIN_INCORRECT});
    EXPECT_EQ(retries, left);
  }
  EXPECT_EQ(verify_by_finger(&retries), ULONG{SAR_PIN_LOCKED});
  EXPECT_EQ(retries, 0u);
  retries = untouched;
  const unsigned before = token_commands();
  EXPECT_EQ(verify_by_finger(&retries), ULONG{SAR_PIN_LOCKED});
  EXPECT_EQ(retries, 0u);
  EXPECT_EQ(token_commands(), before + 1) << "only the information was read";

  // Unblocked by the administrator, the finger works again.
  ASSERT_EQ(verify(app, ADMIN_TYPE, admin_pin), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_UnblockFinger(app, USER_TYPE), ULONG{SAR_OK});
  set("finger-match=1");
  EXPECT_EQ(verify_by_finger(&retries), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_VerifyPIN(app, USER_TYPE, nullptr, &retries), ULONG{SAR_OK});
}

// A wait for a finger leaves the library lock free between polls, so other
// threads' calls go through, and another thread's cancel ends it. Both the
// wait of the Init (no finger comes) and the wait of the verification (the
// finger is not read) are cancelled.
TEST_F(FingerTest, CancelFromAnotherThread) {
  enroll(USER_TYPE, 1);
  struct row {
    const char* settings;
    std::function<ULONG()> wait;
    ULONG (*cancel)(HAPPLICATION);
  };
  const row rows[] = {
      {"finger=none", [&] { return verify_by_finger(nullptr); }, skf->SKF_CancelVerifyFinger},
      {"finger=1,verify-waits=1000", [&] { return verify_by_finger(nullptr); }, skf->SKF_CancelVerifyFinger},
      {"finger=none", [&] { return skf->SKF_VerifyFingerInit(app, USER_TYPE); }, skf->SKF_CancelEnrollFinger},
      {"finger=none", [&] { return skf->SKF_EnrollFingerInit(app, USER_TYPE, 3); }, skf->SKF_CancelVerifyFinger},
  };
  for (const row& r : rows) {
    set(r.settings);
    auto waiting = std::async(std::launch::async, r.wait);
    ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout) << r.settings;
    // Another call gets the lock while the wait goes on.
    EXPECT_EQ(info().enabled, 1u) << r.settings;
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << r.settings;
    EXPECT_EQ(r.cancel(app), ULONG{SAR_OK}) << r.settings;
    EXPECT_EQ(waiting.get(), finger_cancelled) << r.settings;
  }
}

}  // namespace
}  // namespace skf_test
