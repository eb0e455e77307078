/*
 * Exercises the device-level SKF calls against tokens on a virtual bus. Covered calls include
 * enumeration and its sizes, state queries, connect and disconnect, device information, labels,
 * random bytes, raw command transmit, device authentication, OEM-area writes and filtering, and
 * the raw hardware serial. Each test plugs its tokens through bus, connects with the fixture's
 * connect, and checks return codes and output lengths. Size queries follow one pattern: a null or
 * short buffer gets the needed length written back. A handle whose token went away must fail
 * without reaching another token.
 */
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "device_fixture.h"

namespace skf_test {
namespace {

TEST_F(DeviceTest, NoTokenOnTheBus) {
  ULONG size = 99;
  EXPECT_EQ(skf->SKF_EnumDev(TRUE, nullptr, &size), ULONG{SAR_DEVICE_REMOVED});
  // With no token present, enumeration reports SAR_DEVICE_REMOVED and also overwrites the caller's
  // 99 with 0.
  EXPECT_EQ(size, 0u);
  DEVHANDLE h = nullptr;
  char name[] = "NOSUCH";
  // A failed connect leaves the output handle null.
  EXPECT_NE(skf->SKF_ConnectDev(name, &h), ULONG{SAR_OK});
  EXPECT_EQ(h, nullptr);
}

// A client may ask for a token's state before it enumerates.
TEST_F(DeviceTest, StateOfAPresentTokenBeforeEnumeration) {
  bus->plug("SN00001");
  ULONG state = 9;
  char serial[] = "SN00001", unknown[] = "NOSUCH";
  ASSERT_EQ(skf->SKF_GetDevState(serial, &state), ULONG{SAR_OK});
  EXPECT_EQ(state, ULONG{DEV_PRESENT_STATE});
  ASSERT_EQ(skf->SKF_GetDevState(unknown, &state), ULONG{SAR_OK});
  EXPECT_EQ(state, ULONG{DEV_ABSENT_STATE});
  bus->unplug("SN00001");
  ASSERT_EQ(skf->SKF_GetDevState(serial, &state), ULONG{SAR_OK});
  EXPECT_EQ(state, ULONG{DEV_ABSENT_STATE});
}

TEST_F(DeviceTest, EnumerationSizesAndNames) {
  bus->plug("SN00001");
  bus->plug("SN00002");
  ULONG size = 0;
  ASSERT_EQ(skf->SKF_EnumDev(TRUE, nullptr, &size), ULONG{SAR_OK});
  // A null-buffer size query for two tokens answers 66: 32 bytes per token plus 2. This is more
  // than the 17 bytes the real list takes.
  EXPECT_EQ(size, 32u * 2 + 2);

  // The list: serial numbers, each ended by a zero, and a final zero.
  char list[64];
  size = 10;
  EXPECT_EQ(skf->SKF_EnumDev(TRUE, list, &size), ULONG{SAR_BUFFER_TOO_SMALL});
  // 17 bytes: "SN00001" and its zero (8), "SN00002" and its zero (8), and the final zero (1). A
  // 10-byte buffer is refused, and the exact size is written back.
  EXPECT_EQ(size, 17u);
  size = sizeof list;
  ASSERT_EQ(skf->SKF_EnumDev(TRUE, list, &size), ULONG{SAR_OK});
  ASSERT_EQ(size, 17u);
  // Each serial is 7 characters plus its zero, so the second name starts at list + 8. A set is
  // used because the order of the two names is not fixed.
  const std::set<std::string> names = {list, list + 8};
  EXPECT_EQ(names, (std::set<std::string>{"SN00001", "SN00002"}));
  EXPECT_EQ(list[16], '\0');
}

TEST_F(DeviceTest, ConnectBySerialAndReadDeviceInformation) {
  bus->plug("SN00001");
  DEVHANDLE h = connect("SN00001");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h), 0x3000u) << "the first handle of a freshly loaded library";
  DEVINFO info;
  ASSERT_EQ(skf->SKF_GetDevInfo(h, &info), ULONG{SAR_OK});
  EXPECT_STREQ(info.SerialNumber, "SN00001");
  EXPECT_EQ(ULONG(info.MaxBufferSize), 0x0400u);  // the token's buffer is 0x0420
  EXPECT_EQ(ULONG(info.MaxECCBufferSize), 0x03BBu);
  // Every Reserved byte of DEVINFO must come back zeroed.
  for (BYTE b : info.Reserved) ASSERT_EQ(b, 0);

  BYTE raw[sizeof(DEVINFO)];
  ULONG caps = 1, flags = 1;
  ASSERT_EQ(skf->XKF_GetDeviceCaps(h, raw, &caps, &flags), ULONG{SAR_OK});
  // XKF_GetDeviceCaps fills raw with the same bytes SKF_GetDevInfo put in the DEVINFO structure.
  EXPECT_EQ(0, memcmp(raw, &info, sizeof info));

  ULONG state = 0;
  char serial[] = "SN00001";
  EXPECT_EQ(skf->SKF_GetDevState(serial, &state), ULONG{SAR_OK});
  EXPECT_EQ(state, ULONG{DEV_PRESENT_STATE});
  char unknown[] = "NOSUCH";
  EXPECT_EQ(skf->SKF_GetDevState(unknown, &state), ULONG{SAR_OK});
  EXPECT_EQ(state, ULONG{DEV_ABSENT_STATE});

  EXPECT_EQ(skf->SKF_DisConnectDev(h), ULONG{SAR_OK});
  // Once disconnected, the handle is refused as a bad parameter, both for queries and for a second
  // disconnect.
  EXPECT_EQ(skf->SKF_GetDevInfo(h, &info), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DisConnectDev(h), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(connect("SN00001")), 0x3001u) << "handle values are not reused";
}

TEST_F(DeviceTest, UnknownNameWithATokenPresent) {
  bus->plug("SN00001");
  DEVHANDLE h = nullptr;
  char name[] = "NOSUCH";
  // An unknown serial with a token present gives SAR_DEVICE_REMOVED. A 265-character name is
  // refused as a bad parameter instead.
  EXPECT_EQ(skf->SKF_ConnectDev(name, &h), ULONG{SAR_DEVICE_REMOVED});
  std::string too_long(265, 'x');
  EXPECT_EQ(skf->SKF_ConnectDev(too_long.data(), &h), ULONG{SAR_INVALIDPARAMERR});
}

TEST_F(DeviceTest, LabelUpTo31Characters) {
  bus->plug("SN00001");
  DEVHANDLE h = connect("SN00001");
  std::string label31(31, 'L'), label32(32, 'M');
  ASSERT_EQ(skf->SKF_SetLabel(h, label31.data()), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_SetLabel(h, label32.data()), ULONG{SAR_INVALIDPARAMERR});
  DEVINFO info;
  ASSERT_EQ(skf->SKF_GetDevInfo(h, &info), ULONG{SAR_OK});
  // The refused 32-character label left the stored 31-character label in place.
  EXPECT_EQ(std::string(info.Label, strnlen(info.Label, 32)), label31) << "the refused label sent nothing";
}

TEST_F(DeviceTest, RandomBytesInPiecesAndNothingCopiedOnFailure) {
  bus->plug("SN00001");
  DEVHANDLE h = connect("SN00001");
  // The token gives at most 2046 bytes an answer, so 2500 must come in pieces.
  std::vector<BYTE> bytes(2500, 0);
  ASSERT_EQ(skf->SKF_GenRandom(h, bytes.data(), 2500), ULONG{SAR_OK});
  // More than 200 distinct byte values among 2500 is a loose check that the bytes vary.
  EXPECT_GT(std::set<BYTE>(bytes.begin(), bytes.end()).size(), 200u);
  // Bytes 2048 to 2499, 452 of them, lie beyond the first piece. Finding them non-zero shows the
  // later pieces were copied in too.
  EXPECT_NE(std::vector<BYTE>(bytes.begin() + 2048, bytes.end()), std::vector<BYTE>(452, 0));

  std::vector<BYTE> untouched(2500, 0xEE);
  // The fault makes one token answer come back with the wrong length. The whole call fails, and
  // the caller's 0xEE bytes stay as they were.
  bus->fault("SN00001", "wrong-length,count=1");
  EXPECT_NE(skf->SKF_GenRandom(h, untouched.data(), 2500), ULONG{SAR_OK});
  EXPECT_EQ(untouched, std::vector<BYTE>(2500, 0xEE));
  EXPECT_EQ(skf->SKF_GenRandom(h, nullptr, 16), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_GenRandom(nullptr, bytes.data(), 16), ULONG{SAR_INVALIDPARAMERR});
}

TEST_F(DeviceTest, TransmitReturnsTheWholeAnswer) {
  bus->plug("SN00001");
  DEVHANDLE h = connect("SN00001");
  // GenRandom of 8 bytes as a raw extended command unit.
  BYTE command[] = {0x80, 0x50, 0x00, 0x00, 0x00, 0x00, 0x08};
  BYTE answer[64];
  ULONG length = sizeof answer;
  ASSERT_EQ(skf->SKF_Transmit(h, command, sizeof command, answer, &length), ULONG{SAR_OK});
  // 10 bytes: the 8 random bytes followed by the two status bytes, which answer[8] and answer[9]
  // check.
  ASSERT_EQ(length, 10u);
  EXPECT_EQ(answer[8], 0x90);
  EXPECT_EQ(answer[9], 0x00);

  length = 5;  // shorter than the answer
  // A 5-byte buffer is refused, and the full answer length is written back.
  EXPECT_EQ(skf->SKF_Transmit(h, command, sizeof command, answer, &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 10u);

  // A status word other than 9000 is still a completed exchange.
  BYTE unknown[] = {0x80, 0xEE, 0x00, 0x00};
  length = sizeof answer;
  ASSERT_EQ(skf->SKF_Transmit(h, unknown, sizeof unknown, answer, &length), ULONG{SAR_OK});
  // An unknown instruction gets only a two-byte status word, returned as SAR_OK.
  ASSERT_EQ(length, 2u);
  EXPECT_NE(answer[0], 0x90);
}

TEST_F(DeviceTest, DeviceAuthenticationReportsTriesLeft) {
  bus->plug("SN00001");
  DEVHANDLE h = connect("SN00001");
  BYTE wrong[16] = {};
  BYTE challenge[8];
  ULONG result = 0;
  // Each wrong answer returns the number of tries left as its code, counting 9 down to 1. A fresh
  // 8-byte GenRandom before each try serves as the challenge.
  for (ULONG expected = 9; expected >= 1; --expected) {
    ASSERT_EQ(skf->SKF_GenRandom(h, challenge, 8), ULONG{SAR_OK});
    result = skf->SKF_DevAuth(h, wrong, sizeof wrong);
    EXPECT_EQ(result, expected);
  }
  // The last try is refused as locked, never as a bare 0 that reads as success.
  ASSERT_EQ(skf->SKF_GenRandom(h, challenge, 8), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_DevAuth(h, wrong, sizeof wrong), ULONG{SAR_PIN_LOCKED});
  BYTE key[16] = {};
  // The locked, unauthenticated handle cannot change the device key.
  EXPECT_EQ(skf->SKF_ChangeDevAuthKey(h, key, 16), ULONG{SAR_INVALIDPARAMERR}) << "not authenticated";
  EXPECT_EQ(skf->SKF_DevAuth(h, nullptr, 16), ULONG{SAR_INVALIDPARAMERR});
}

TEST_F(DeviceTest, OemFilterListsAcceptedTokensOnly) {
  bus->plug("SN00001");
  bus->plug("SN00002");
  bus->plug("SN00003");
  // SN00001 keeps its erased OEM area (128 bytes of FF).
  struct oem_row {
    const char* serial;
    const char* id;
  };
  // SN00002 and SN00003 get an identifier at offset 0x80, zero-padded to 128 bytes. SN00001 keeps
  // its erased area.
  for (const oem_row& row : {oem_row{"SN00002", "OTHERNAME"}, oem_row{"SN00003", "THIRDNAME"}}) {
    DEVHANDLE h = connect(row.serial);
    BYTE area[128] = {};
    memcpy(area, row.id, strlen(row.id));
    ASSERT_EQ(skf->XKF_WriteOemInfo(h, 0x80, sizeof area, area), ULONG{SAR_OK});
    skf->SKF_DisConnectDev(h);
  }
  char filter[] = "";
  char accepted[] = "ORBELMANTIC,OTHERNAME";
  // The filter is empty, and the accepted list is comma-separated. Only SN00002's identifier
  // appears in it, so SN00003 is left out of the listing.
  ASSERT_EQ(skf->XKF_SetEnumDeviceString(filter, accepted), ULONG{SAR_OK});
  const auto listed = enumerate();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), (std::set<std::string>{"SN00001", "SN00002"}));
}

TEST_F(DeviceTest, OemAreaWritesAtTheirOffsets) {
  bus->plug("SN00001");
  DEVHANDLE h = connect("SN00001");
  // Past the token's area: the token refuses; past what an offset can say: refused here.
  std::vector<BYTE> area(1024, 0);
  // Offset 1023 plus 2 bytes runs one byte past the token's 1024-byte area, and the token answers
  // SAR_NO_ROOM. An offset of 0xFFFF is refused by the library before anything is sent.
  EXPECT_EQ(skf->XKF_WriteOemInfo(h, 1023, 2, area.data()), ULONG{SAR_NO_ROOM});
  EXPECT_EQ(skf->XKF_WriteOemInfo(h, 0xFFFF, 2, area.data()), ULONG{SAR_INVALIDPARAMERR});
  // The whole area in one call; the identifier at 0x80 decides whether the
  // token stays listed.
  memcpy(area.data() + 0x80, "FOREIGN", 7);
  ASSERT_EQ(skf->XKF_WriteOemInfo(h, 0, static_cast<ULONG>(area.size()), area.data()), ULONG{SAR_OK});
  EXPECT_TRUE(enumerate().empty()) << "FOREIGN is not an accepted OEM";
  // The dropped token's transport is gone; the handle fails cleanly.
  BYTE bytes[4];
  EXPECT_NE(skf->SKF_GenRandom(h, bytes, sizeof bytes), ULONG{SAR_OK});
  // On the dropped handle, a write of zero bytes with no buffer still returns SAR_OK.
  EXPECT_EQ(skf->XKF_WriteOemInfo(h, 0, 0, nullptr), ULONG{SAR_OK});
}

TEST_F(DeviceTest, RawHardwareSerialBySizeQuery) {
  bus->plug("SN00001");
  DEVHANDLE h = connect("SN00001");
  ULONG length = 0;
  ASSERT_EQ(skf->XKF_GetRawHWSN(h, nullptr, &length), ULONG{SAR_OK});
  ASSERT_GT(length, 0u);
  std::vector<BYTE> serial(length);
  // A buffer one byte short is refused, and the needed length is written back.
  ULONG short_length = length - 1;
  EXPECT_EQ(skf->XKF_GetRawHWSN(h, serial.data(), &short_length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(short_length, length);
  EXPECT_EQ(skf->XKF_GetRawHWSN(h, serial.data(), &length), ULONG{SAR_OK});
}

}  // namespace
}  // namespace skf_test

namespace skf_test {
namespace {

TEST_F(DeviceTest, AHandleNeverReachesATokenThatReplacedItsOwn) {
  bus->plug("SN00001");
  DEVHANDLE old_handle = connect("SN00001");
  bus->unplug("SN00001");
  // The enumeration after the unplug is what removes SN00001 from the library's list.
  EXPECT_TRUE(enumerate().empty());  // SN00001's transport object is deleted
  // A new object may now take the freed one's place in memory.
  bus->plug("SN00002");
  ASSERT_EQ(enumerate(), std::vector<std::string>{"SN00002"});  // the scan lets SN00001's object go
  BYTE bytes[8];
  // The old handle must fail rather than reach SN00002, even if SN00002's object sits at the freed
  // address. Disconnecting it still succeeds.
  EXPECT_NE(skf->SKF_GenRandom(old_handle, bytes, sizeof bytes), ULONG{SAR_OK});
  DEVINFO info;
  EXPECT_NE(skf->SKF_GetDevInfo(old_handle, &info), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_DisConnectDev(old_handle), ULONG{SAR_OK});
}

}  // namespace
}  // namespace skf_test
