// The RSA key forms the token takes and gives, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/rsa_key_forms.h"

namespace veltrakey {
namespace {

// Modulus byte i holds i, so any byte in the output shows which offset of the field it came from.
// Exponent bytes 1 and 3 hold 1, giving {0,1,0,1}.
RSAPUBLICKEYBLOB key_of(ULONG bits) {
  RSAPUBLICKEYBLOB key{};
  key.AlgID = SGD_RSA;
  key.BitLen = bits;
  for (size_t i = 0; i < sizeof key.Modulus; ++i) key.Modulus[i] = static_cast<BYTE>(i);
  key.PublicExponent[1] = 1, key.PublicExponent[3] = 1;
  return key;
}

TEST(RsaKeyForms, PublicFormCarriesTheModulusOfItsSize) {
  for (const ULONG bits : {1024u, 2048u}) {
    command_writer out;
    ASSERT_TRUE(put_rsa_public_form(out, key_of(bits)));
    const std::vector<uint8_t> form(out.view().begin(), out.view().end());
    const size_t n = bits / 8;
    ASSERT_EQ(form.size(), n + 8);
    // A four-byte header comes first: 0, 0, bits >> 8, 0. That is 0,0,4,0 for 1024 bits and
    // 0,0,8,0 for 2048.
    EXPECT_EQ(std::vector<uint8_t>(form.begin(), form.begin() + 4),
              (std::vector<uint8_t>{0, 0, static_cast<uint8_t>(bits >> 8), 0}));
    // The last n bytes of the Modulus field, then the exponent as stored.
    EXPECT_EQ(form[4], static_cast<uint8_t>(256 - n));
    EXPECT_EQ(form[4 + n - 1], 255);
    EXPECT_EQ(std::vector<uint8_t>(form.end() - 4, form.end()), (std::vector<uint8_t>{0, 1, 0, 1}));
  }
}

TEST(RsaKeyForms, OtherSizesWriteNothing) {
  // Only 1024 and 2048 are accepted. Zero and all-ones sizes must also return false and leave the
  // writer empty.
  for (const ULONG bits : {0u, 512u, 1536u, 2056u, 4096u, 0x00080000u, 0xFFFFFFFFu}) {
    command_writer out;
    EXPECT_FALSE(put_rsa_public_form(out, key_of(bits))) << bits;
    EXPECT_EQ(out.size(), 0u);
  }
}

TEST(RsaKeyForms, GeneratedKeyAnswerMustBeExact) {
  // 132 bytes is 128 modulus bytes plus 4 exponent bytes, which is exactly what a 1024-bit answer
  // holds.
  std::vector<uint8_t> answer(132, 0xAB);
  answer[128] = 0, answer[129] = 1, answer[130] = 0, answer[131] = 1;
  RSAPUBLICKEYBLOB blob{};
  ASSERT_TRUE(rsa_public_blob_from(answer, 1024, blob));
  EXPECT_EQ(blob.AlgID, ULONG{SGD_RSA});
  EXPECT_EQ(blob.BitLen, 1024u);
  // The 128 modulus bytes go to the right of the 256-byte field, so Modulus[127] stays zero.
  EXPECT_EQ(blob.Modulus[127], 0);
  EXPECT_EQ(blob.Modulus[128], 0xAB);
  EXPECT_EQ(blob.PublicExponent[3], 1);
  RSAPUBLICKEYBLOB untouched{};
  // One byte short, one byte long, or the 2048-bit length (256 + 4) are all refused for 1024.
  for (const size_t length : {131u, 133u, 260u}) {
    answer.resize(length, 0);
    EXPECT_FALSE(rsa_public_blob_from(answer, 1024, untouched)) << length;
  }
  // 1536 bits is refused even though 196 = 192 + 4 is the matching length.
  EXPECT_FALSE(rsa_public_blob_from(std::vector<uint8_t>(196), 1536, untouched));
  // BitLen still reads 0, so refused calls have not written into the blob.
  EXPECT_EQ(untouched.BitLen, 0u);
}

}  // namespace
}  // namespace veltrakey
