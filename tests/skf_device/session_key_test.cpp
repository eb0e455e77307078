// Session keys made in the token: generated, set from a value, set through
// a device; the key store kept in step with the handles.
#include <set>

#include "key_fixture.h"

namespace skf_test {
namespace {

using bytes = std::vector<BYTE>;

// "APP/CONTAINER/KEY:ALGORITHM" → "APP/CONTAINER".
std::string container_of(const std::string& item) { return item.substr(0, 9); }

TEST_F(KeyTest, GeneratesKeysUnderTheInternalAlgorithm) {
  struct row {
    ULONG caller;
    const char* listed;
  };
  // vendor short names become their full identifiers
  const row rows[] = {{SGD_SM4_ECB, "00000401"}, {SGD_SM4_CBC, "00000402"}, {SGD_SM4_OFB, "00000408"},
                      {0x00002001, "80000241"}, {0x00001002, "80000222"}};
  set_token("standins=on");
  for (const row& r : rows) {
    HANDLE h = generate(r.caller);
    ASSERT_NE(h, nullptr);
    const auto keys = token_keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].substr(keys[0].find(':') + 1), r.listed);
    HANDLE again = nullptr;
    EXPECT_EQ(skf->SKF_GenerateKey(container, r.caller, &again), ULONG{SAR_OK});
    EXPECT_EQ(skf->SKF_CloseHandle(again), ULONG{SAR_OK});
    EXPECT_EQ(skf->SKF_CloseHandle(h), ULONG{SAR_OK});
    EXPECT_TRUE(token_keys().empty());
  }
}

TEST_F(KeyTest, RefusesBadArgumentsBeforeTheToken) {
  bytes key(32, 0x11);
  HANDLE h = nullptr;
  const unsigned before = token_commands();
  for (const ULONG algorithm : {ULONG{0}, ULONG{0x00000080}, ULONG{0x00000403}, ULONG{0x12345678}}) {
    EXPECT_EQ(skf->SKF_GenerateSessionKey(container, algorithm, &h), ULONG{SAR_INVALIDPARAMERR}) << algorithm;
    EXPECT_EQ(skf->SKF_SetSessionKey(container, key.data(), algorithm, &h), ULONG{SAR_INVALIDPARAMERR});
    EXPECT_EQ(skf->SKF_SetSymmKey(dev, key.data(), algorithm, &h), ULONG{SAR_INVALIDPARAMERR});
  }
  EXPECT_EQ(skf->SKF_GenerateSessionKey(container, SGD_SM4_ECB, nullptr), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_SetSessionKey(container, nullptr, SGD_SM4_ECB, &h), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenerateSessionKey(app, SGD_SM4_ECB, &h), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_SetSessionKey(nullptr, key.data(), SGD_SM4_ECB, &h), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_SetSymmKey(app, key.data(), SGD_SM4_ECB, &h), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(token_commands(), before);
}

// A full store gives up key 8 of the container only when no handle names
// it; otherwise the new key would take its id and two handles would name
// one key.
TEST_F(KeyTest, RoomRecoveryNeverTakesAKeyAHandleNames) {
  std::vector<HANDLE> handles;
  for (int i = 0; i < 8; ++i) handles.push_back(generate(SGD_SM4_ECB));
  const auto full = token_keys();
  ASSERT_EQ(full.size(), 8u);
  generate(SGD_SM4_CBC, SAR_NO_ROOM);
  EXPECT_EQ(token_keys(), full);

  // Key 8 closed through its handle and made again behind the library's
  // back: now nothing names it, so it makes the room.
  ASSERT_EQ(skf->SKF_CloseHandle(handles.back()), ULONG{SAR_OK});
  handles.pop_back();
  const std::string ids = container_of(full.back());
  ASSERT_EQ(generate_behind_the_library(ids), 8u);
  handles.push_back(generate(SGD_SM4_CBC));
  const auto after = token_keys();
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after.back(), ids + "/0008:00000402");

  // Every handle names its own key: closing them empties the store.
  EXPECT_EQ(std::set<HANDLE>(handles.begin(), handles.end()).size(), 8u);
  for (HANDLE h : handles) EXPECT_EQ(skf->SKF_CloseHandle(h), ULONG{SAR_OK});
  EXPECT_TRUE(token_keys().empty());
}

// An agreement handle names the token's pending agreement, not a key of
// the store: sharing key 8's id, it does not keep key 8 from making room.
TEST_F(KeyTest, RoomRecoveryIsNotHeldBackByAnAgreement) {
  std::vector<HANDLE> handles;
  for (int i = 0; i < 7; ++i) handles.push_back(generate(SGD_SM4_ECB));
  const std::string ids = container_of(token_keys().back());
  ASSERT_EQ(generate_behind_the_library(ids), 8u);
  // The token answers the agreement with its ephemeral key and id 8.
  set_token("answer=80/82:9000:" + std::string(2 * (4 + 64), '1') + "00000008:1");
  ECCPUBLICKEYBLOB ephemeral{};
  HANDLE agreement = nullptr;
  ASSERT_EQ(skf->SKF_GenerateAgreementDataWithECC(container, SGD_SM4_ECB, &ephemeral, nullptr, 0, &agreement),
            ULONG{SAR_OK});

  handles.push_back(generate(SGD_SM4_CBC));
  const auto after = token_keys();
  ASSERT_EQ(after.size(), 8u);
  EXPECT_EQ(after.back(), ids + "/0008:00000402");
  EXPECT_EQ(skf->SKF_CloseHandle(agreement), ULONG{SAR_OK});
  EXPECT_EQ(token_keys(), after);
  for (HANDLE h : handles) EXPECT_EQ(skf->SKF_CloseHandle(h), ULONG{SAR_OK});
  EXPECT_TRUE(token_keys().empty());
}

// On an HID and on a disk token.
class RestartTest : public KeyTest, public ::testing::WithParamInterface<const char*> {
protected:
  const char* token_variant() const override { return GetParam(); }
};

// A restarted token has lost its keys and numbers new ones from 1 again: a
// handle from before the restart names none of them. It, and a MAC made
// with it, serve nothing, and closing them, or their container, destroys
// nothing.
TEST_P(RestartTest, HandlesFromBeforeATokenRestartNameNoKey) {
  const HANDLE old_key = generate(SGD_SM4_ECB);
  generate(SGD_SM4_ECB);  // left for closing its container
  BLOCKCIPHERPARAM param{};
  HANDLE old_mac = nullptr;
  ASSERT_EQ(skf->SKF_MacInit(old_key, &param, &old_mac), ULONG{SAR_OK});
  const HCONTAINER old_container = container;
  bus->crash();
  bus->restart();
  bus->plug(serial, "", token_variant());
  dev = connect(serial);
  ASSERT_NE(dev, nullptr);
  char app_name[] = "bank", name[] = "keys";
  ASSERT_EQ(skf->SKF_OpenApplication(dev, app_name, &app), ULONG{SAR_OK});
  ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_OpenContainer(app, name, &container), ULONG{SAR_OK});
  const HANDLE new_key = generate(SGD_SM4_ECB);
  const auto keys = token_keys();
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(keys[0].substr(10, 4), "0001") << "the new key takes the old key's id";

  BYTE block[16] = {};
  const unsigned before = token_commands();
  EXPECT_EQ(skf->SKF_EncryptInit(old_key, param), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_MacUpdate(old_mac, block, sizeof block), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_CloseHandle(old_mac), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_CloseHandle(old_key), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_CloseHandle(old_key), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(token_commands(), before);
  EXPECT_EQ(token_keys(), keys);

  // A key made through the old container after the restart is the new
  // session's: closing the container takes it, and only it.
  HANDLE later = nullptr;
  ASSERT_EQ(skf->SKF_GenerateSessionKey(old_container, SGD_SM4_ECB, &later), ULONG{SAR_OK});
  ASSERT_EQ(token_keys().size(), 2u);
  EXPECT_EQ(skf->SKF_CloseContainer(old_container), ULONG{SAR_OK});
  EXPECT_EQ(token_keys(), keys);
  EXPECT_EQ(skf->SKF_CloseHandle(later), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_EncryptInit(new_key, param), ULONG{SAR_OK});
}

INSTANTIATE_TEST_SUITE_P(Variants, RestartTest, ::testing::Values("hs", "scsi"));

TEST_F(KeyTest, ClosingAContainerApplicationOrDeviceFreesItsKeys) {
  generate(SGD_SM4_ECB);
  generate(SGD_SM4_CBC);
  ASSERT_EQ(token_keys().size(), 2u);
  EXPECT_EQ(skf->SKF_CloseContainer(container), ULONG{SAR_OK});
  EXPECT_TRUE(token_keys().empty());

  char name[] = "keys";
  ASSERT_EQ(skf->SKF_OpenContainer(app, name, &container), ULONG{SAR_OK});
  generate(SGD_SM4_ECB);
  ASSERT_EQ(token_keys().size(), 1u);
  EXPECT_EQ(skf->SKF_CloseApplication(app), ULONG{SAR_OK});
  EXPECT_TRUE(token_keys().empty());

  // Disconnecting takes the keys of every container below the device, as
  // it takes their handles.
  char app_name[] = "bank";
  ASSERT_EQ(skf->SKF_OpenApplication(dev, app_name, &app), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_OpenContainer(app, name, &container), ULONG{SAR_OK});
  const HANDLE key = generate(SGD_SM4_ECB);
  ASSERT_EQ(token_keys().size(), 1u);
  EXPECT_EQ(skf->SKF_DisConnectDev(dev), ULONG{SAR_OK});
  EXPECT_TRUE(token_keys().empty());
  EXPECT_EQ(skf->SKF_CloseHandle(key), ULONG{SAR_INVALIDHANDLEERR});

  // A token pulled out first: the disconnection still ends at once.
  dev = connect(serial);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(skf->SKF_OpenApplication(dev, app_name, &app), ULONG{SAR_OK});
  ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_OpenContainer(app, name, &container), ULONG{SAR_OK});
  generate(SGD_SM4_ECB);
  bus->unplug(serial);
  EXPECT_EQ(skf->SKF_DisConnectDev(dev), ULONG{SAR_OK});
}

TEST_F(KeyTest, SetSymmKeyOpensTheMacContainerOnce) {
  bytes key(32, 0x5A);
  HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(skf->SKF_SetSymmKey(dev, key.data(), SGD_SM4_ECB, &first), ULONG{SAR_OK});
  const unsigned before = token_commands();
  ASSERT_EQ(skf->SKF_SetSymmKey(dev, key.data(), SGD_SM4_CBC, &second), ULONG{SAR_OK});
  EXPECT_EQ(token_commands(), before + 1);
  const auto keys = token_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(container_of(keys[0]), container_of(keys[1]));
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_EQ(skf->SKF_CloseHandle(first), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_CloseHandle(second), ULONG{SAR_OK});
  EXPECT_TRUE(token_keys().empty());
}

}  // namespace
}  // namespace skf_test
