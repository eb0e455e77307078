// Digests computed by the token, checked against OpenSSL on the host.
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <string>
#include <vector>

#include "object_fixture.h"
#include "sm2_openssl.h"

namespace skf_test {
namespace {

// Deterministic test bytes. The i >> 8 term keeps successive 256-byte blocks from repeating: with
// seed 0, byte 0 is 0 and byte 256 is 1 (7937 mod 256).
bytes pattern(size_t n, unsigned seed) {
  bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(i * 31 + seed * 7 + (i >> 8));
  return out;
}

// Any algorithm other than SM3 or SHA-1 maps to SHA-256.
const EVP_MD* openssl_digest(ULONG algorithm) {
  switch (algorithm) {
    case SGD_SM3: return EVP_sm3();
    case SGD_SHA1: return EVP_sha1();
    default: return EVP_sha256();
  }
}

bytes host_digest(const EVP_MD* md, const bytes& prefix, const bytes& data) {
  // The buffer starts at the largest digest size and is cut to the n bytes the final step writes.
  bytes out(EVP_MAX_MD_SIZE);
  unsigned n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, prefix.data(), prefix.size());
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  EVP_MD_CTX_free(ctx);
  out.resize(n);
  return out;
}

// Two hex digits make each byte. A trailing odd digit is ignored.
bytes from_hex(const char* hex) {
  bytes out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out.push_back(static_cast<BYTE>(std::stoul(std::string(p, 2), nullptr, 16)));
  return out;
}

// A fresh SM2 public key as the SKF blob.
ECCPUBLICKEYBLOB sm2_public_key() { return public_blob(sm2_generate().get()); }

// Z of GM/T 0003: SM3(ENTL || ID || a || b || xG || yG || x || y).
bytes identity_z(const ECCPUBLICKEYBLOB& key, const bytes& id) {
  // The identity length in bits, as two big-endian bytes. A 16-byte id gives 128, that is 0x00 and
  // 0x80.
  bytes input = {static_cast<BYTE>(id.size() * 8 >> 8), static_cast<BYTE>(id.size() * 8)};
  input.insert(input.end(), id.begin(), id.end());
  // Appends four fixed 32-byte values between the identity and the key, in the order the formula
  // above gives.
  for (const char* hex : {"FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
                          "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
                          "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
                          "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0"}) {
    const bytes value = from_hex(hex);
    input.insert(input.end(), value.begin(), value.end());
  }
  // The blob's coordinate fields are 64 bytes with the 32-byte value in the upper half, so bytes
  // 32 to 63 are hashed.
  input.insert(input.end(), key.XCoordinate + 32, key.XCoordinate + 64);
  input.insert(input.end(), key.YCoordinate + 32, key.YCoordinate + 64);
  return host_digest(EVP_sm3(), {}, input);
}

class DigestTest : public ObjectTest {
protected:
  void SetUp() override {
    ObjectTest::SetUp();
    DEVINFO info{};
    ASSERT_EQ(skf->SKF_GetDevInfo(dev, &info), ULONG{SAR_OK});
    // max_data is the device's MaxBufferSize. The tests build message lengths around it to cross
    // the boundaries between pieces.
    max_data = info.MaxBufferSize;
    ASSERT_GT(max_data, 0u);
  }

  HANDLE init(ULONG algorithm, ECCPUBLICKEYBLOB* key = nullptr, bytes* id = nullptr) {
    HANDLE h = nullptr;
    // A null id is passed as a null pointer with length 0.
    EXPECT_EQ(skf->SKF_DigestInit(dev, algorithm, key, id ? id->data() : nullptr,
                                  id ? static_cast<ULONG>(id->size()) : 0, &h),
              ULONG{SAR_OK});
    return h;
  }

  bytes one_shot(HANDLE h, bytes data) {
    // 64 bytes is room for any digest tested here, and the output is cut to the length returned.
    bytes out(64);
    ULONG length = static_cast<ULONG>(out.size());
    EXPECT_EQ(skf->SKF_Digest(h, data.data(), static_cast<ULONG>(data.size()), out.data(), &length), ULONG{SAR_OK});
    out.resize(length);
    return out;
  }

  // The message fed in updates split at `split`, then the final step.
  bytes in_updates(HANDLE h, bytes data, size_t split) {
    EXPECT_EQ(skf->SKF_DigestUpdate(h, data.data(), static_cast<ULONG>(split)), ULONG{SAR_OK});
    EXPECT_EQ(skf->SKF_DigestUpdate(h, data.data() + split, static_cast<ULONG>(data.size() - split)), ULONG{SAR_OK});
    bytes out(64);
    ULONG length = static_cast<ULONG>(out.size());
    EXPECT_EQ(skf->SKF_DigestFinal(h, out.data(), &length), ULONG{SAR_OK});
    out.resize(length);
    return out;
  }

  // Sets the firmware version the token reports.
  void set_firmware(const char* version) {
    // The bus answers set commands with a text reply. Any reply containing "error" fails the test.
    const std::string reply = bus->ask(std::string("set ") + serial + " firmware=" + version);
    ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
  }

  ULONG max_data = 0;
};

TEST_F(DigestTest, EqualsOpenSslOverLengthsAndSplits) {
  // Lengths run from empty to 3 * max_data + 17, and max_data - 1 is safe because SetUp asserted
  // max_data > 0. Splits at 0 and n put an empty update at either end.
  const size_t lengths[] = {0, 1, 55, 64, max_data - 1, max_data, max_data + 1, 3 * max_data + 17};
  for (const ULONG algorithm : {SGD_SM3, SGD_SHA1, SGD_SHA256}) {
    for (const size_t n : lengths) {
      const bytes data = pattern(n, static_cast<unsigned>(n));
      const bytes expected = host_digest(openssl_digest(algorithm), {}, data);
      EXPECT_EQ(one_shot(init(algorithm), data), expected) << algorithm << " one-shot " << n;
      for (const size_t split : {size_t{0}, n / 2, n}) {
        EXPECT_EQ(in_updates(init(algorithm), data, split), expected) << algorithm << " " << n << " split " << split;
      }
    }
  }
}

TEST_F(DigestTest, Sm3WithIdentityEqualsOnBothFirmwarePaths) {
  ECCPUBLICKEYBLOB key = sm2_public_key();
  bytes id(16, '1');
  const bytes message = pattern(max_data + 100, 3);
  const bytes expected = host_digest(EVP_sm3(), identity_z(key, id), message);
  const bytes plain = host_digest(EVP_sm3(), {}, message);
  bytes empty;

  EXPECT_EQ(one_shot(init(SGD_SM3, &key, &id), message), expected);
  // A null or empty identity is no identity.
  EXPECT_EQ(one_shot(init(SGD_SM3, &key), message), plain);
  EXPECT_EQ(one_shot(init(SGD_SM3, &key, &empty), message), plain);

  // Firmware 1.81 cannot compute Z: the host assembles its input and the
  // token hashes it in two passes.
  set_firmware("0151");
  // token_commands counts commands sent to the token, so the difference counts those sent for one
  // call.
  unsigned before = token_commands();
  HANDLE h = init(SGD_SM3, &key, &id);
  EXPECT_EQ(token_commands() - before, 6u);  // device information, Init, Update, Final, Init, Update
  // Splitting at 10 also checks that updates work after the two-pass setup.
  EXPECT_EQ(in_updates(h, message, 10), expected);
  EXPECT_EQ(one_shot(init(SGD_SM3, &key, &empty), message), plain);

  set_firmware("0152");
  before = token_commands();
  h = init(SGD_SM3, &key, &id);
  EXPECT_EQ(token_commands() - before, 2u);  // device information, Init with the identity
  EXPECT_EQ(one_shot(h, message), expected);
}

TEST_F(DigestTest, CallerKeyIsAnInputOnly) {
  ECCPUBLICKEYBLOB key = sm2_public_key();
  // An out-of-range BitLen does not change the result, and the caller's blob comes back
  // unmodified.
  key.BitLen = 512;
  bytes id(16, '1');
  const bytes message = pattern(40, 1);
  EXPECT_EQ(one_shot(init(SGD_SM3, &key, &id), message), host_digest(EVP_sm3(), identity_z(key, id), message));
  EXPECT_EQ(key.BitLen, 512u);
}

TEST_F(DigestTest, BadArgumentsAreRefused) {
  ECCPUBLICKEYBLOB key = sm2_public_key();
  HANDLE h = nullptr;
  bytes long_id(8192, 'a');
  // An 8192-byte identity, the unknown algorithm 0x10, a null handle output and a null device are
  // each refused as bad parameters.
  EXPECT_EQ(skf->SKF_DigestInit(dev, SGD_SM3, &key, long_id.data(), 8192, &h), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DigestInit(dev, 0x00000010, nullptr, nullptr, 0, &h), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DigestInit(dev, SGD_SM3, nullptr, nullptr, 0, nullptr), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DigestInit(nullptr, SGD_SM3, nullptr, nullptr, 0, &h), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DigestInit_Display(dev, 0x00000010, nullptr, nullptr, 0, &h), ULONG{SAR_INVALIDPARAMERR});

  h = init(SGD_SHA1);
  ULONG length = 0;
  EXPECT_EQ(skf->SKF_DigestUpdate(h, nullptr, 5), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DigestFinal(h, nullptr, nullptr), ULONG{SAR_INVALIDPARAMERR});
  ASSERT_EQ(skf->SKF_CloseHandle(h), ULONG{SAR_OK});
  // After CloseHandle, update, final and one-shot calls all report an invalid handle.
  EXPECT_EQ(skf->SKF_DigestUpdate(h, nullptr, 0), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_DigestFinal(h, nullptr, &length), ULONG{SAR_INVALIDHANDLEERR});
  EXPECT_EQ(skf->SKF_Digest(h, nullptr, 0, nullptr, &length), ULONG{SAR_INVALIDHANDLEERR});
}

// The result length is known before the token finishes: a null buffer
// learns it, a short one is refused and the digest goes on.
TEST_F(DigestTest, RoomCheckedBeforeTheDigestEnds) {
  const struct {
    ULONG algorithm;
    ULONG length;
  } rows[] = {{SGD_SM3, 32}, {SGD_SHA1, 20}, {SGD_SHA256, 32}};
  for (const auto& row : rows) {
    bytes data = pattern(100, 2);
    const bytes expected = host_digest(openssl_digest(row.algorithm), {}, data);
    HANDLE h = init(row.algorithm);
    ULONG length = 0;
    EXPECT_EQ(skf->SKF_Digest(h, data.data(), 100, nullptr, &length), ULONG{SAR_OK});
    EXPECT_EQ(length, row.length);
    bytes out(row.length);
    length = row.length - 1;
    // The buffer one byte short is refused, and the needed length is written back. The same handle
    // then finishes the one-shot digest with the right result.
    EXPECT_EQ(skf->SKF_Digest(h, data.data(), 100, out.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
    EXPECT_EQ(length, row.length);
    EXPECT_EQ(one_shot(h, data), expected) << row.algorithm;

    h = init(row.algorithm);
    // Between updates and the final step, a null-buffer query and a 4-byte buffer both leave the
    // digest open for the full-size call.
    ASSERT_EQ(skf->SKF_DigestUpdate_Display(h, data.data(), 100), ULONG{SAR_OK});
    length = 0;
    EXPECT_EQ(skf->SKF_DigestFinal(h, nullptr, &length), ULONG{SAR_OK});
    EXPECT_EQ(length, row.length);
    length = 4;
    EXPECT_EQ(skf->SKF_DigestFinal(h, out.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
    length = row.length;
    EXPECT_EQ(skf->SKF_DigestFinal(h, out.data(), &length), ULONG{SAR_OK});
    EXPECT_EQ(out, expected) << row.algorithm;
  }
}

TEST_F(DigestTest, DisplayVariantsDigestTheSameData) {
  ECCPUBLICKEYBLOB key = sm2_public_key();
  bytes id = {'a', 'l', 'i', 'c', 'e'};
  bytes data = pattern(2 * max_data + 3, 4);
  HANDLE h = nullptr;
  ASSERT_EQ(skf->SKF_DigestInit_Display(dev, SGD_SM3, &key, id.data(), static_cast<ULONG>(id.size()), &h),
            ULONG{SAR_OK});
  // The _Display calls with an identity give the same Z-prefixed SM3 result as the host.
  ASSERT_EQ(skf->SKF_DigestUpdate_Display(h, data.data(), static_cast<ULONG>(data.size())), ULONG{SAR_OK});
  bytes out(32);
  ULONG length = 32;
  ASSERT_EQ(skf->SKF_DigestFinal(h, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(out, host_digest(EVP_sm3(), identity_z(key, id), data));
}

TEST_F(DigestTest, FileFromAnOffset) {
  const bytes content = pattern(2 * max_data + 50, 5);
  std::string name = "doc";
  ASSERT_EQ(skf->SKF_CreateFile(app, name.data(), static_cast<ULONG>(content.size()), 0xFF, 0xFF), ULONG{SAR_OK});
  bytes writable = content;
  ASSERT_EQ(skf->SKF_WriteFile(app, name.data(), 0, writable.data(), static_cast<ULONG>(writable.size())),
            ULONG{SAR_OK});
  // The offsets cover the start, an odd position, one full piece in, and the very end. The end
  // leaves nothing of the file to hash.
  for (const size_t offset : {size_t{0}, size_t{7}, size_t{max_data}, content.size()}) {
    HANDLE h = init(SGD_SHA256);
    bytes prefix = {'>'};
    // The one-byte prefix is fed first, so the file bytes must be appended to data already in the
    // digest.
    ASSERT_EQ(skf->SKF_DigestUpdate(h, prefix.data(), 1), ULONG{SAR_OK});
    ASSERT_EQ(skf->SKF_DigestFile(h, app, name.data(), static_cast<ULONG>(offset)), ULONG{SAR_OK}) << offset;
    bytes out(32);
    ULONG length = 32;
    ASSERT_EQ(skf->SKF_DigestFinal(h, out.data(), &length), ULONG{SAR_OK});
    EXPECT_EQ(out, host_digest(EVP_sha256(), prefix, bytes(content.begin() + static_cast<long>(offset), content.end())))
        << offset;
  }
  HANDLE h = init(SGD_SHA256);
  std::string missing = "none";
  // An offset past the end of the file is refused. The missing file and the null application
  // handle are refused too.
  EXPECT_EQ(skf->SKF_DigestFile(h, app, name.data(), static_cast<ULONG>(content.size() + 1)),
            ULONG{SAR_INVALIDPARAMERR});
  EXPECT_NE(skf->SKF_DigestFile(h, app, missing.data(), 0), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_DigestFile(h, nullptr, name.data(), 0), ULONG{SAR_INVALIDHANDLEERR});
}

}  // namespace
}  // namespace skf_test
