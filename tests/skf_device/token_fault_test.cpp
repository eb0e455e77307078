// The object functions against a token that answers wrongly: short and long
// answers, portions that never end, a small buffer. Each case sets its rule
// on a fresh virtual token through tokensim's console.
#include <functional>
#include <string>
#include <vector>

#include "key_fixture.h"

namespace skf_test {
namespace {

class TokenFaultTest : public KeyTest {
protected:
  void rule(const std::string& settings) {
    ASSERT_EQ(bus->ask(std::string("set ") + serial + " " + settings), "set " + settings);
  }
  // The token plugged in again (its rules gone) and opened afresh.
  void replug() {
    ASSERT_EQ(skf->SKF_DisConnectDev(dev), ULONG{SAR_OK});
    bus->unplug(serial);
    bus->plug(serial);
    dev = connect(serial);
    char bank[] = "bank", keys[] = "keys";
    ASSERT_EQ(skf->SKF_OpenApplication(dev, bank, &app), ULONG{SAR_OK});
    ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
    ASSERT_EQ(skf->SKF_OpenContainer(app, keys, &container), ULONG{SAR_OK});
  }
};

// An answer of the wrong length is a failure, never a success that leaves
// the outputs as they were.
TEST_F(TokenFaultTest, AnswersOfTheWrongLength) {
  struct row {
    const char* rule;
    std::function<ULONG()> call;
  };
  ULONG max = 77, left = 77, state = 77, type = 77;
  BYTE b = 0;
  HAPPLICATION opened = nullptr;
  HCONTAINER opened_container = nullptr;
  char bank[] = "bank", keys[] = "keys";
  const row rows[] = {
      {"answer=80/26:9000:0001:1", [&] { return skf->SKF_OpenApplication(dev, bank, &opened); }},
      {"answer=80/26:9000:000000000000000000010002:1", [&] { return skf->SKF_OpenApplication(dev, bank, &opened); }},
      {"answer=80/14:9000:0A0A:1", [&] { return skf->SKF_GetPINInfo(app, USER_TYPE, &max, &left, nullptr); }},
      {"answer=C0/60:9000:0A0A0606:1", [&] { return skf->SKF_GetApplicationInfoEx(app, &b, &b, &b, &b, &state); }},
      {"answer=80/42:9000:01:1", [&] { return skf->SKF_OpenContainer(app, keys, &opened_container); }},
      {"answer=80/4A:9000:0100000100:1", [&] { return skf->SKF_GetContainerType(container, &type); }},
      // A challenge of no bytes at all.
      {"answer=80/50:9000::1", [&] { return verify(app, USER_TYPE, user_pin); }},
  };
  for (const row& r : rows) {
    rule(r.rule);
    EXPECT_EQ(r.call(), ULONG{SAR_FAIL}) << r.rule;
  }
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(opened_container, nullptr);
  EXPECT_EQ(max, 77u);
  EXPECT_EQ(state, 77u);
  EXPECT_EQ(type, 77u);

  // A remote unblock challenge shorter than asked for is not handed out.
  BYTE challenge[16] = {};
  rule("answer=80/50/01:9000:0102030405060708:1");
  EXPECT_EQ(skf->SKF_GenRemoteUnblockRequest(app, challenge, 16), ULONG{SAR_FAIL});
  EXPECT_EQ(challenge[0], 0);
}

// Portions that never end are bounded by the collection area and by the
// number of requests; the lock is free again afterwards.
TEST_F(TokenFaultTest, PortionsThatNeverEnd) {
  const std::string names_1000 = std::string(2000, '4');  // 1000 bytes of "D"
  struct row {
    const char* what;
    std::string rule;
    ULONG expected;
    std::function<ULONG(BYTE*, ULONG*)> call;
  };
  const auto enum_apps = [&](BYTE* out, ULONG* size) {
    return skf->SKF_EnumApplication(dev, reinterpret_cast<char*>(out), size);
  };
  const auto enum_containers = [&](BYTE* out, ULONG* size) {
    return skf->SKF_EnumContainer(app, reinterpret_cast<char*>(out), size);
  };
  const auto enum_files = [&](BYTE* out, ULONG* size) {
    return skf->SKF_EnumFiles(app, reinterpret_cast<char*>(out), size);
  };
  const auto export_cert = [&](BYTE* out, ULONG* size) { return skf->SKF_ExportCertificate(container, TRUE, out, size); };
  const row rows[] = {
      {"empty application portions", "answer=80/22:6A9E::*", SAR_FAIL, enum_apps},
      {"application names past 1024 bytes", "answer=80/22:6A9E:" + names_1000 + ":*", SAR_BUFFER_TOO_SMALL, enum_apps},
      {"empty container portions", "answer=80/46:6A9E::*", SAR_FAIL, enum_containers},
      {"container names past 2048 bytes", "answer=80/46:6A9E:" + names_1000 + ":*", SAR_FAIL, enum_containers},
      {"empty file portions", "answer=80/34:6A9E::*", SAR_FAIL, enum_files},
      {"file names past 2048 bytes", "answer=80/34:6A9E:" + names_1000 + ":*", SAR_FAIL, enum_files},
      {"empty certificate portions", "answer=80/4E:6A9E::*", SAR_FAIL, export_cert},
      {"certificate past 64 KiB", "answer=80/4E:6A9E:" + names_1000 + ":*", SAR_FAIL, export_cert},
  };
  std::vector<BYTE> out(70000);
  for (const row& r : rows) {
    replug();
    rule(r.rule);
    ULONG size = static_cast<ULONG>(out.size());
    EXPECT_EQ(r.call(out.data(), &size), r.expected) << r.what;
  }
  ULONG state = 0;
  char serial_name[] = "SN00001";
  EXPECT_EQ(skf->SKF_GetDevState(serial_name, &state), ULONG{SAR_OK}) << "the library lock is free";
}

// After a PIN change and an unblock, the token holds no session key.
TEST_F(TokenFaultTest, NoSessionKeyOutlivesThePinCommands) {
  char old_pin[] = "user1234", new_pin[] = "changed-1", admin[] = "admin123", fresh[] = "fresh-pin";
  ULONG retries = 0;
  ASSERT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, old_pin, new_pin, &retries), ULONG{SAR_OK});
  EXPECT_EQ(bus->ask(std::string("keys ") + serial), "keys 0");
  ASSERT_EQ(skf->SKF_UnblockPIN(app, admin, fresh, &retries), ULONG{SAR_OK});
  EXPECT_EQ(bus->ask(std::string("keys ") + serial), "keys 0");

  // A MAC that fails half way leaves no key behind either, and no try is lost.
  rule("answer=80/C2:6A80::1");
  EXPECT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, fresh, new_pin, &retries), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(bus->ask(std::string("keys ") + serial), "keys 0");
  ULONG max = 0, left = 0;
  ASSERT_EQ(skf->SKF_GetPINInfo(app, USER_TYPE, &max, &left, nullptr), ULONG{SAR_OK});
  EXPECT_EQ(left, max);
}

// On a token with fingerprints, an application's enrolled fingers go with it.
TEST_F(TokenFaultTest, DeletingOnAFingerprintToken) {
  rule("fingerprint=on");
  char bank[] = "bank";
  ASSERT_EQ(skf->SKF_DeleteApplication(dev, bank), ULONG{SAR_OK});
  EXPECT_EQ(app_names(), std::vector<std::string>{});
}

// A token with a small buffer gets pieces that fit it, header and name
// included, even when a token with a larger one was connected last.
TEST_F(TokenFaultTest, PiecesFitTheTokenInUse) {
  ASSERT_EQ(skf->SKF_DisConnectDev(dev), ULONG{SAR_OK});
  rule("buffer=300");
  dev = connect(serial);
  bus->plug("SN00002");
  DEVHANDLE large = connect("SN00002");
  ASSERT_NE(large, nullptr);
  char bank[] = "bank";
  ASSERT_EQ(skf->SKF_OpenApplication(dev, bank, &app), ULONG{SAR_OK});
  ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});

  std::vector<BYTE> data(3000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i * 7);
  char file[] = "a-file-with-a-rather-long-name-3";
  ASSERT_EQ(skf->SKF_CreateFile(app, file, 3000, 0xFF, 0xFF), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_WriteFile(app, file, 0, data.data(), 3000), ULONG{SAR_OK});
  std::vector<BYTE> back(3000);
  ULONG length = 3000;
  ASSERT_EQ(skf->SKF_ReadFile(app, file, 0, 3000, back.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(back, data);

  char keys[] = "keys";
  HCONTAINER h = nullptr;
  ASSERT_EQ(skf->SKF_OpenContainer(app, keys, &h), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_ImportCertificate(h, TRUE, data.data(), 1063), ULONG{SAR_OK});
  length = 3000;
  ASSERT_EQ(skf->SKF_ExportCertificate(h, TRUE, back.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 1063u);

  char old_pin[] = "user1234", new_pin[] = "changed-1";
  ULONG retries = 0;
  EXPECT_EQ(skf->SKF_ChangePIN(app, USER_TYPE, old_pin, new_pin, &retries), ULONG{SAR_OK});
}

}  // namespace
}  // namespace skf_test
