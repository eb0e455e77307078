// Files end to end, against a virtual token.
#include <string>
#include <vector>

#include "object_fixture.h"

namespace skf_test {
namespace {

class FileTest : public ObjectTest {
protected:
  // The name is copied because the SKF calls take a mutable char pointer; rights default to 0xFF
  // for both reading and writing.
  ULONG create(const std::string& name, ULONG size, ULONG read = 0xFF, ULONG write = 0xFF) {
    std::string n = name;
    return skf->SKF_CreateFile(app, n.data(), size, read, write);
  }
  ULONG write(const std::string& name, ULONG offset, std::vector<BYTE> data) {
    std::string n = name;
    return skf->SKF_WriteFile(app, n.data(), offset, data.data(), static_cast<ULONG>(data.size()));
  }
  // Reads up to size bytes at offset into out; length goes in as size and comes back as the count
  // the token returned.
  ULONG read(const std::string& name, ULONG offset, ULONG size, std::vector<BYTE>& out) {
    std::string n = name;
    // The extra byte keeps data() non-null even when size is 0; a null buffer would turn the call
    // into a size query.
    out.assign(size + 1, 0);  // never a null buffer, which asks for the size
    ULONG length = size;
    const ULONG rc = skf->SKF_ReadFile(app, n.data(), offset, size, out.data(), &length);
    // On failure out is emptied, so no zeros from the assign can be mistaken for file contents.
    out.resize(rc == SAR_OK ? length : 0);
    return rc;
  }
  std::vector<std::string> file_names() {
    return names_from([&](char* list, ULONG* size) { return skf->SKF_EnumFiles(app, list, size); });
  }
};

// Fills n bytes from seed, with i >> 8 shifting each 256-byte block; for example seed 1 at i = 256
// gives 1 + 3328 + 1 = 3330, which is 2 as a BYTE.
std::vector<BYTE> pattern(size_t n, BYTE seed) {
  std::vector<BYTE> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(seed + i * 13 + (i >> 8));
  return out;
}

TEST_F(FileTest, WrittenBytesReadBackAtOffsets) {
  struct row {
    ULONG size;
    ULONG offset;
  };
  // The sizes sit around 1024, the size of one read piece, and two rows write at nonzero offsets.
  const row rows[] = {{0, 0}, {1, 0}, {1023, 0}, {1024, 0}, {1025, 0}, {3000, 0}, {1025, 7}, {3000, 100}};
  int index = 0;
  for (const row& r : rows) {
    const std::string name = "f" + std::to_string(index++);
    // Each file gets 5 spare bytes past the end of its data, so row {3000, 0} makes f5 3005 bytes
    // long.
    ASSERT_EQ(create(name, r.offset + r.size + 5), ULONG{SAR_OK}) << name;
    // index has already been incremented, so f0 uses seed 1.
    const auto data = pattern(r.size, static_cast<BYTE>(index));
    ASSERT_EQ(write(name, r.offset, data), ULONG{SAR_OK}) << name;
    std::vector<BYTE> back;
    ASSERT_EQ(read(name, r.offset, r.size, back), ULONG{SAR_OK}) << name;
    EXPECT_EQ(back, data) << name << " at " << r.offset;
  }
  // Reading past the end stops at the end.
  std::vector<BYTE> tail;
  // f5 holds 3005 bytes, so 600 asked at offset 2500 returns only 3005 - 2500 = 505.
  ASSERT_EQ(read("f5", 2500, 600, tail), ULONG{SAR_OK});
  EXPECT_EQ(tail.size(), 505u);
  // Every row created its own file, so the list has one name per row.
  EXPECT_EQ(file_names().size(), std::size(rows));
}

TEST_F(FileTest, PiecesOfOneCommandEach) {
  ASSERT_EQ(create("pieces", 2500), ULONG{SAR_OK});
  const auto data = pattern(2500, 1);
  // Each written piece carries 8 bytes of header and the name besides the
  // data: 2048 bytes go in three commands.
  unsigned before = token_commands();
  ASSERT_EQ(write("pieces", 0, std::vector<BYTE>(data.begin(), data.begin() + 2048)), ULONG{SAR_OK});
  EXPECT_EQ(token_commands() - before, 3u);
  ASSERT_EQ(write("pieces", 2048, std::vector<BYTE>(data.begin() + 2048, data.end())), ULONG{SAR_OK});
  // 2500 bytes read as 1024, 1024 and 452, after the file's information.
  before = token_commands();
  std::vector<BYTE> back;
  ASSERT_EQ(read("pieces", 0, 2500, back), ULONG{SAR_OK});
  EXPECT_EQ(token_commands() - before, 4u);
  EXPECT_EQ(back, data);
}

TEST_F(FileTest, InformationRightsAndDeletion) {
  // user-only has read right 0x10 and write right 0x11; admin-only has 0x01 for both.
  ASSERT_EQ(create("user-only", 100, 0x10, 0x11), ULONG{SAR_OK});
  ASSERT_EQ(create("admin-only", 10, 0x01, 0x01), ULONG{SAR_OK});
  EXPECT_EQ(create("user-only", 10), ULONG{SAR_FILE_ALREADY_EXIST});
  FILEATTRIBUTE info{};
  char name[] = "user-only";
  ASSERT_EQ(skf->SKF_GetFileInfo(app, name, &info), ULONG{SAR_OK});
  EXPECT_STREQ(info.FileName, "user-only");
  EXPECT_EQ(ULONG(info.FileSize), 100u);
  EXPECT_EQ(ULONG(info.ReadRights), 0x10u);
  EXPECT_EQ(ULONG(info.WriteRights), 0x11u);
  // A null attribute pointer is accepted and still returns SAR_OK.
  EXPECT_EQ(skf->SKF_GetFileInfo(app, name, nullptr), ULONG{SAR_OK});

  // A null buffer asks for the file's size.
  ULONG length = 100;
  EXPECT_EQ(skf->SKF_ReadFile(app, name, 0, 100, nullptr, &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 100u);
  length = 50;
  // 50 is less than the 100-byte file, so the call refuses and puts the needed size into length.
  EXPECT_EQ(skf->SKF_ReadFile(app, name, 0, 100, nullptr, &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 100u);

  std::vector<BYTE> back;
  EXPECT_EQ(read("user-only", 0, 10, back), ULONG{SAR_USER_NOT_LOGGED_IN});
  ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
  EXPECT_EQ(read("user-only", 0, 10, back), ULONG{SAR_OK});
  // A user login does not open a file whose rights are 0x01; the admin verify below does.
  EXPECT_EQ(read("admin-only", 0, 10, back), ULONG{SAR_USER_NOT_LOGGED_IN});
  ASSERT_EQ(verify(app, ADMIN_TYPE, admin_pin), ULONG{SAR_OK});
  EXPECT_EQ(read("admin-only", 0, 10, back), ULONG{SAR_OK});

  ASSERT_EQ(skf->SKF_DeleteFile(app, name), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_GetFileInfo(app, name, &info), ULONG{SAR_FILE_NOT_EXIST});
  // Deleting user-only leaves admin-only as the only name listed.
  EXPECT_EQ(file_names(), std::vector<std::string>{"admin-only"});
}

TEST_F(FileTest, SizesNamesAndOffsetsOutsideTheirFields) {
  const std::string name32(32, 'n'), name33(33, 'n');
  // 0xFFFF fits the 16-bit size field, so the request reaches the token, which lacks room; 0x10000
  // does not fit and is refused before sending.
  EXPECT_EQ(create("largest", 0xFFFF), ULONG{SAR_NO_ROOM}) << "sent: the virtual token has 64 KiB in all";
  EXPECT_EQ(create("big", 0x10000), ULONG{SAR_INDATALENERR});
  ASSERT_EQ(create(name32, 1000), ULONG{SAR_OK});
  // A read right of 0x02 is refused, and so is a write right of 0x12.
  EXPECT_EQ(create("rights", 10, 0x02), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(create("rights", 10, 0xFF, 0x12), ULONG{SAR_INVALIDPARAMERR});

  // A name of 33 characters is refused everywhere, never cut to 32.
  std::string long_name = name33;
  std::vector<BYTE> data(4, 1), back;
  ULONG length = 4;
  FILEATTRIBUTE info{};
  EXPECT_EQ(create(name33, 10), ULONG{SAR_NAMELENERR});
  EXPECT_EQ(write(name33, 0, data), ULONG{SAR_NAMELENERR});
  EXPECT_EQ(skf->SKF_ReadFile(app, long_name.data(), 0, 4, back.data(), &length), ULONG{SAR_NAMELENERR});
  // For an over-long name the information call reports SAR_INVALIDPARAMERR, not SAR_NAMELENERR.
  EXPECT_EQ(skf->SKF_GetFileInfo(app, long_name.data(), &info), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DeleteFile(app, long_name.data()), ULONG{SAR_NAMELENERR});
  EXPECT_EQ(file_names(), std::vector<std::string>{name32}) << "the 32-character file is untouched";

  // Offsets travel in 16 bits: nothing may wrap onto the file's start.
  EXPECT_EQ(write(name32, 0xFFF8, pattern(16, 3)), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(write(name32, 0xFF00, pattern(0x200, 3)), ULONG{SAR_INDATALENERR});
  // The offset 0x10000 does not fit in 16 bits at all.
  EXPECT_EQ(write(name32, 0x10000, data), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(read(name32, 0xFFF8, 16, back), ULONG{SAR_INDATALENERR});
  ASSERT_EQ(read(name32, 0, 16, back), ULONG{SAR_OK});
  // The new file reads back as zeros, which shows that no wrapped write reached offset 0.
  EXPECT_EQ(back, std::vector<BYTE>(16, 0)) << "the start of the file kept its zeros";
}

TEST_F(FileTest, AcknowledgedWritesSurviveUnplugAndRestart) {
  const auto data = pattern(3000, 77);
  ASSERT_EQ(create("kept", 3000), ULONG{SAR_OK});
  ASSERT_EQ(write("kept", 0, data), ULONG{SAR_OK});

  // Unplugged and plugged in again.
  bus->unplug(serial);
  bus->plug(serial);
  // The old device handle is dropped and a new one connected; the application named bank is then
  // opened again to get a fresh app handle.
  ASSERT_EQ(skf->SKF_DisConnectDev(dev), ULONG{SAR_OK});
  dev = connect(serial);
  char name[] = "bank";
  ASSERT_EQ(skf->SKF_OpenApplication(dev, name, &app), ULONG{SAR_OK});
  std::vector<BYTE> back;
  ASSERT_EQ(read("kept", 0, 3000, back), ULONG{SAR_OK});
  EXPECT_EQ(back, data);

  // The virtual token program ends and starts again on the same store.
  bus->restart();
  bus->plug(serial);
  ASSERT_EQ(skf->SKF_DisConnectDev(dev), ULONG{SAR_OK});
  dev = connect(serial);
  ASSERT_EQ(skf->SKF_OpenApplication(dev, name, &app), ULONG{SAR_OK});
  ASSERT_EQ(read("kept", 0, 3000, back), ULONG{SAR_OK});
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace skf_test
