// Containers and certificates end to end, against a virtual token.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "object_fixture.h"

namespace skf_test {
namespace {

// Reads a certificate file from the CERT_FIXTURES directory as raw bytes. A file that cannot be
// opened gives an empty vector, which the size assertion in the round-trip test catches.
std::vector<BYTE> fixture(const std::string& name) {
  std::ifstream in(std::string(CERT_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContainerTest : public ObjectTest {
protected:
  void SetUp() override {
    ObjectTest::SetUp();
    // Every test here starts logged in as the user, because creating and deleting containers needs
    // that login.
    ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
  }

  // The name is taken by value so that data() gives the non-const char* the SKF call wants. On
  // failure, h stays null and the test reports the name.
  HCONTAINER create(std::string name, ULONG expected = SAR_OK) {
    HCONTAINER h = nullptr;
    EXPECT_EQ(skf->SKF_CreateContainer(app, name.data(), &h), expected) << name;
    return h;
  }

  std::vector<std::string> container_names() {
    return names_from([&](char* list, ULONG* size) { return skf->SKF_EnumContainer(app, list, size); });
  }

  // Imports the certificate, asks for its length with a null buffer, sizes back to that length,
  // then exports. The first non-zero code is returned, and later steps are skipped.
  ULONG round_trip(HCONTAINER h, BOOL sign, std::vector<BYTE> cert, std::vector<BYTE>& back) {
    if (const ULONG rc = skf->SKF_ImportCertificate(h, sign, cert.data(), static_cast<ULONG>(cert.size())); rc)
      return rc;
    ULONG length = 0;
    if (const ULONG rc = skf->SKF_ExportCertificate(h, sign, nullptr, &length); rc) return rc;
    back.assign(length, 0);
    return skf->SKF_ExportCertificate(h, sign, back.data(), &length);
  }
};

TEST_F(ContainerTest, NamesUpTo39CharactersAreCreated) {
  // 39 characters is the longest accepted name. 40 characters and the empty name are both refused,
  // and neither is created.
  const std::string name39(39, 'c'), name40(40, 'd');
  HCONTAINER h = create(name39);
  ASSERT_NE(h, nullptr);
  create(name40, SAR_INVALIDPARAMERR);
  create("", SAR_INVALIDPARAMERR);
  EXPECT_EQ(container_names(), std::vector<std::string>{name39});

  expect_short_buffer_refused([&](char* list, ULONG* size) { return skf->SKF_EnumContainer(app, list, size); });

  // A second open is a second, independent handle.
  std::string name = name39;
  HCONTAINER again = nullptr;
  ASSERT_EQ(skf->SKF_OpenContainer(app, name.data(), &again), ULONG{SAR_OK});
  EXPECT_NE(again, h);
  EXPECT_EQ(skf->SKF_CloseContainer(again), ULONG{SAR_OK});
  // Closing the same handle a second time is refused as an invalid handle.
  EXPECT_EQ(skf->SKF_CloseContainer(again), ULONG{SAR_INVALIDHANDLEERR});
  // The 9 is a sentinel, so the check below proves the call wrote 0.
  ULONG type = 9;
  EXPECT_EQ(skf->SKF_GetContainerType(h, &type), ULONG{SAR_OK});
  EXPECT_EQ(type, 0u) << "no key pair yet";

  // Deleting by name takes every handle of it.
  ASSERT_EQ(skf->SKF_OpenContainer(app, name.data(), &again), ULONG{SAR_OK});
  // Deleting by name invalidates h and again alike. Opening the name afterwards reports
  // SAR_APPLICATION_NOT_EXISTS.
  ASSERT_EQ(skf->SKF_DeleteContainer(app, name.data()), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_GetContainerType(h, &type), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_CloseContainer(again), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_TRUE(container_names().empty());
  EXPECT_EQ(skf->SKF_OpenContainer(app, name.data(), &again), ULONG{SAR_APPLICATION_NOT_EXISTS});
}

TEST_F(ContainerTest, LongNamesAreDeletedWithTheirHandles) {
  // Containers made by other software may have names up to 128 characters.
  std::string name(100, 'L');
  // The command unit is built by hand, bypassing the library's 39-character limit. Its length byte
  // is 2 plus the name length, 102 here.
  std::vector<BYTE> create_unit = {0x80, 0x40, 0x00, 0x00, 0x00, 0x00, static_cast<BYTE>(2 + name.size()), 0x00, 0x02};
  create_unit.insert(create_unit.end(), name.begin(), name.end());
  create_unit.insert(create_unit.end(), {0x00, 0x02});
  const auto created = transmit(create_unit);
  // The second-to-last byte of the answer is the first status byte. 0x90 means the token created
  // the container.
  ASSERT_EQ(created[created.size() - 2], 0x90);
  HCONTAINER h = nullptr;
  ASSERT_EQ(skf->SKF_OpenContainer(app, name.data(), &h), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_DeleteContainer(app, name.data()), ULONG{SAR_OK});
  ULONG type = 0;
  EXPECT_EQ(skf->SKF_GetContainerType(h, &type), ULONG{SAR_INVALIDHANDLEERR});
  // 129 characters is over the 128 that foreign names may use, so the library refuses the open.
  std::string too_long(129, 'x');
  EXPECT_EQ(skf->SKF_OpenContainer(app, too_long.data(), &h), ULONG{SAR_INVALIDPARAMERR});
}

TEST_F(ContainerTest, WithoutTheUserNothingIsSent) {
  HCONTAINER h = create("keys");
  ASSERT_EQ(skf->SKF_ClearSecureState(app), ULONG{SAR_OK});
  char name[] = "more";
  HCONTAINER other = nullptr;
  // After ClearSecureState, each write call is refused with SAR_USER_NOT_LOGGED_IN.
  EXPECT_EQ(skf->SKF_CreateContainer(app, name, &other), ULONG{SAR_USER_NOT_LOGGED_IN});
  char keys[] = "keys";
  EXPECT_EQ(skf->SKF_DeleteContainer(app, keys), ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(skf->SKF_DeleteKeyPair(h, 1), ULONG{SAR_USER_NOT_LOGGED_IN});
  EXPECT_EQ(skf->SKF_DeleteCertificate(h, 1), ULONG{SAR_USER_NOT_LOGGED_IN});
  // "keys" is still listed, so the refused delete removed nothing.
  EXPECT_EQ(container_names(), std::vector<std::string>{"keys"});
}

TEST_F(ContainerTest, CertificatesRoundTripInBothSlots) {
  HCONTAINER h = create("certs");
  struct row {
    const char* what;
    std::vector<BYTE> cert;
    BOOL sign;
  };
  // Sizes sit around one 1024-byte piece: exactly one piece, one byte over, and 3000 bytes. 3000
  // bytes split into 1024, 1024 and 952.
  std::vector<BYTE> one_piece(1024), two_pieces(1025), large(3000);
  // i * 7 is cut to a byte, which gives a repeating but non-constant pattern.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 7);
  std::copy(large.begin(), large.begin() + 1024, one_piece.begin());
  std::copy(large.begin(), large.begin() + 1025, two_pieces.begin());
  const row rows[] = {
      {"RSA root, 1063 bytes, signing", fixture("rsa_root.der"), TRUE},
      {"SM2 leaf, 831 bytes, exchange", fixture("sm2_leaf.der"), FALSE},
      {"exactly one piece", one_piece, 0x100},  // any non-zero value is the signing slot
      {"one byte more", two_pieces, FALSE},
      {"three pieces", large, 2},
  };
  for (const row& r : rows) {
    ASSERT_GT(r.cert.size(), 500u) << r.what;
    std::vector<BYTE> back;
    // Each row overwrites the slot its sign value selects. Values 0x100 and 2 both pick the
    // signing slot, so the last signing import is the 3000-byte one.
    ASSERT_EQ(round_trip(h, r.sign, r.cert, back), ULONG{SAR_OK}) << r.what;
    EXPECT_EQ(back, r.cert) << r.what;
  }
  // Both slots are filled: the signing one holds the last signing import.
  BYTE type = 9, byte1 = 0, byte2 = 0;
  ULONG value1 = 9, value2 = 9;
  ASSERT_EQ(skf->SKF_GetContainerInfo(h, &type, &value1, &value2, &byte1, &byte2), ULONG{SAR_OK});
  // byte1 and byte2 are each 1 because both slots now hold a certificate.
  EXPECT_EQ(byte1, 1);
  EXPECT_EQ(byte2, 1);

  ULONG length = 10;
  std::vector<BYTE> small(10);
  EXPECT_EQ(skf->SKF_ExportCertificate(h, TRUE, small.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
  // The short export writes back 3000, the length of the last signing import.
  EXPECT_EQ(length, large.size());
  EXPECT_EQ(skf->SKF_ImportCertificate(h, TRUE, nullptr, 0), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_ImportCertificate(h, TRUE, small.data(), 0), ULONG{SAR_INVALIDPARAMERR});

  ASSERT_EQ(skf->SKF_DeleteCertificate(h, 1), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_ExportCertificate(h, TRUE, nullptr, &length), ULONG{SAR_CERTNOTFOUNTERR});
  // 0x101 is refused rather than cut to its low byte 0x01, the signing slot just emptied.
  EXPECT_EQ(skf->SKF_DeleteCertificate(h, 0x101), ULONG{SAR_INVALIDPARAMERR}) << "selectors are not cut to a byte";
  EXPECT_EQ(skf->SKF_DeleteKeyPair(h, 1), ULONG{SAR_KEYNOTFOUNTERR});
}

TEST_F(ContainerTest, ExtendedInformation) {
  HCONTAINER h = create("info");
  BYTE info[] = {1, 2, 3};
  // Tag 0x0102 is accepted. 0x10000 is refused as a bad parameter, 1024 bytes of data are refused
  // as too long, and a null handle is refused as invalid.
  EXPECT_EQ(skf->SKF_SetContainerExInfo(h, 0x0102, sizeof info, info), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_SetContainerExInfo(h, 0x10000, sizeof info, info), ULONG{SAR_INVALIDPARAMERR});
  std::vector<BYTE> huge(1024);
  EXPECT_EQ(skf->SKF_SetContainerExInfo(h, 1, static_cast<ULONG>(huge.size()), huge.data()), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(skf->SKF_SetContainerExInfo(nullptr, 1, sizeof info, info), ULONG{SAR_INVALIDHANDLEERR});
}

}  // namespace
}  // namespace skf_test
