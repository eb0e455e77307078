// SM4 through session keys, on the command path (HID token) and the bulk
// path (disk token), checked against OpenSSL; the length rules at the
// edges; MACs against a host CBC-MAC.
#include <openssl/evp.h>

#include <map>
#include <string>
#include <vector>

#include "key_fixture.h"

namespace skf_test {
namespace {

using bytes = std::vector<BYTE>;

bytes pattern(size_t n, unsigned seed) {
  bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(i * 13 + seed * 5 + (i >> 7));
  return out;
}

const bytes key_value = pattern(16, 99);
const bytes iv_value = pattern(16, 7);

const EVP_CIPHER* openssl_sm4(ULONG algorithm) {
  switch (algorithm) {
    case SGD_SM4_ECB: return EVP_sm4_ecb();
    case SGD_SM4_CBC: return EVP_sm4_cbc();
    default: return EVP_sm4_ofb();
  }
}

// OpenSSL's answer; PKCS#7 padding only for ECB and CBC.
bytes host_cipher(ULONG algorithm, const bytes& data, bool padding, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, openssl_sm4(algorithm), nullptr, key_value.data(), iv_value.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
  bytes out(data.size() + 32);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// CBC-MAC under the key: 80 00.. completes an unaligned or empty last
// block, or is always added with padding type 1.
bytes host_mac(const bytes& data, bool pad_always) {
  bytes padded(data);
  if (pad_always || padded.empty() || padded.size() % 16) {
    padded.push_back(0x80);
    while (padded.size() % 16) padded.push_back(0);
  }
  const bytes cipher = [&] {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, key_value.data(), iv_value.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    bytes out(padded.size());
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, padded.data(), static_cast<int>(padded.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
  }();
  return bytes(cipher.end() - 16, cipher.end());
}

BLOCKCIPHERPARAM params(ULONG padding, ULONG iv_length = 16) {
  BLOCKCIPHERPARAM p{};
  std::copy(iv_value.begin(), iv_value.end(), p.IV);
  p.IVLen = iv_length;
  p.PaddingType = padding;
  return p;
}

class CipherTest : public KeyTest {
protected:
  void SetUp() override {
    KeyTest::SetUp();
    DEVINFO info{};
    ASSERT_EQ(skf->SKF_GetDevInfo(dev, &info), ULONG{SAR_OK});
    max_data = info.MaxBufferSize;
  }

  HANDLE key(ULONG algorithm) {
    auto found = keys.find(algorithm);
    if (found == keys.end()) found = keys.emplace(algorithm, set_key(key_value, algorithm)).first;
    return found->second;
  }

  void init(HANDLE h, bool encrypt, ULONG padding) {
    const auto p = params(padding);
    ASSERT_EQ(encrypt ? skf->SKF_EncryptInit(h, p) : skf->SKF_DecryptInit(h, p), ULONG{SAR_OK});
  }

  // One call after a size query; the query must promise at least what comes.
  bytes one_shot(HANDLE h, bool encrypt, const bytes& data) {
    auto call = encrypt ? skf->SKF_Encrypt : skf->SKF_Decrypt;
    ULONG size = 0;
    bytes in(data);
    EXPECT_EQ(call(h, in.data(), static_cast<ULONG>(in.size()), nullptr, &size), ULONG{SAR_OK});
    bytes out(size);
    ULONG length = size;
    last_rc = call(h, in.data(), static_cast<ULONG>(in.size()), out.data(), &length);
    if (last_rc != SAR_OK) return {};
    EXPECT_LE(length, size);
    out.resize(length);
    return out;
  }

  // Updates over the pieces cut at `splits`, then the final step; each
  // call gets a buffer of the size its query names.
  bytes streamed(HANDLE h, bool encrypt, const bytes& data, std::vector<size_t> splits) {
    auto update = encrypt ? skf->SKF_EncryptUpdate : skf->SKF_DecryptUpdate;
    auto final = encrypt ? skf->SKF_EncryptFinal : skf->SKF_DecryptFinal;
    bytes in(data), result;
    splits.push_back(data.size());
    size_t from = 0;
    for (const size_t to : splits) {
      ULONG size = 0;
      EXPECT_EQ(update(h, in.data() + from, static_cast<ULONG>(to - from), nullptr, &size), ULONG{SAR_OK});
      bytes out(size + 1);
      ULONG length = size;
      last_rc = update(h, in.data() + from, static_cast<ULONG>(to - from), out.data(), &length);
      if (last_rc != SAR_OK) return {};
      EXPECT_EQ(length, size);
      result.insert(result.end(), out.begin(), out.begin() + length);
      from = to;
    }
    ULONG size = 0;
    EXPECT_EQ(final(h, nullptr, &size), ULONG{SAR_OK});
    bytes out(size + 1);
    ULONG length = size;
    last_rc = final(h, out.data(), &length);
    if (last_rc != SAR_OK) return {};
    EXPECT_LE(length, size);
    result.insert(result.end(), out.begin(), out.begin() + length);
    return result;
  }

  // Every mode and padding over the lengths, one-shot and streamed, both
  // ways, against OpenSSL.
  void expect_openssl_results(const std::vector<size_t>& lengths) {
    for (const ULONG algorithm : {SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM4_OFB}) {
      const HANDLE h = key(algorithm);
      for (const ULONG padding : {0u, 1u}) {
        for (const size_t n : lengths) {
          const bool block_mode = algorithm != SGD_SM4_OFB;
          if (block_mode && padding == 0 && n % 16) continue;
          const bytes plain = pattern(n, static_cast<unsigned>(n));
          const bytes cipher = host_cipher(algorithm, plain, padding == 1, true);
          const std::string what = std::to_string(algorithm) + "/" + std::to_string(padding) + "/" + std::to_string(n);
          init(h, true, padding);
          EXPECT_EQ(one_shot(h, true, plain), cipher) << what;
          init(h, true, padding);
          EXPECT_EQ(streamed(h, true, plain, {n / 3, n / 3 + n / 4}), cipher) << what;
          init(h, false, padding);
          EXPECT_EQ(one_shot(h, false, cipher), plain) << what;
          init(h, false, padding);
          EXPECT_EQ(streamed(h, false, cipher, {cipher.size() / 2}), plain) << what;
        }
      }
    }
  }

  std::map<ULONG, HANDLE> keys;
  ULONG max_data = 0;
  ULONG last_rc = SAR_OK;  // of the last data call of one_shot() or streamed()
};

std::vector<size_t> up_to(size_t last) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= last; ++n) lengths.push_back(n);
  return lengths;
}

TEST_F(CipherTest, Sm4EqualsOpenSslOnTheCommandPath) { expect_openssl_results(up_to(100)); }

TEST_F(CipherTest, PiecesFitOneCommand) {
  expect_openssl_results({max_data - 1, max_data, max_data + 16, 3 * max_data + 5});
}

// The Part's own length rules at their edges.
TEST_F(CipherTest, LengthRulesAtTheEdges) {
  bytes data = pattern(64, 1), out(128);
  struct row {
    ULONG algorithm, padding;
    size_t n;
    ULONG rc;
    ULONG reported;
  };
  const row rows[] = {
      {SGD_SM4_CBC, 1, 32, SAR_OK, 48}, {SGD_SM4_CBC, 1, 33, SAR_OK, 48}, {SGD_SM4_ECB, 0, 17, SAR_INVALIDPARAMERR, 0},
      {SGD_SM4_CBC, 0, 17, SAR_INVALIDPARAMERR, 0}, {SGD_SM4_OFB, 0, 17, SAR_OK, 32},
  };
  for (const row& r : rows) {
    const HANDLE h = key(r.algorithm);
    init(h, true, r.padding);
    ULONG size = 0;
    EXPECT_EQ(skf->SKF_Encrypt(h, data.data(), static_cast<ULONG>(r.n), nullptr, &size), r.rc) << r.n;
    if (r.rc != SAR_OK) continue;
    EXPECT_EQ(size, r.reported);
    ULONG length = size;
    ASSERT_EQ(skf->SKF_Encrypt(h, data.data(), static_cast<ULONG>(r.n), out.data(), &length), ULONG{SAR_OK});
    EXPECT_EQ(bytes(out.begin(), out.begin() + length), host_cipher(r.algorithm, bytes(data.begin(), data.begin() + r.n), r.padding == 1, true));
  }

  // 10 and 10 bytes: nothing, then one block; 4 bytes wait for the final step.
  const HANDLE cbc = key(SGD_SM4_CBC);
  init(cbc, true, 1);
  ULONG length = 64;
  ASSERT_EQ(skf->SKF_EncryptUpdate(cbc, data.data(), 10, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 0u);
  length = 64;
  ASSERT_EQ(skf->SKF_EncryptUpdate(cbc, data.data() + 10, 10, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 16u);
  length = 64;
  ASSERT_EQ(skf->SKF_EncryptFinal(cbc, out.data() + 16, &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 32), host_cipher(SGD_SM4_CBC, bytes(data.begin(), data.begin() + 20), true, true));

  // Decrypting 32 bytes with padding: the update gives one block and keeps
  // the last for the final step, which removes the padding.
  const bytes plain(data.begin(), data.begin() + 20);
  bytes cipher = host_cipher(SGD_SM4_CBC, plain, true, true);
  init(cbc, false, 1);
  length = 64;
  ASSERT_EQ(skf->SKF_DecryptUpdate(cbc, cipher.data(), 32, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 16u);
  length = 64;
  ASSERT_EQ(skf->SKF_DecryptFinal(cbc, out.data() + 16, &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 20), plain);

  // 8 bytes left for the final step of a 16-byte block cipher.
  init(cbc, false, 0);
  length = 64;
  ASSERT_EQ(skf->SKF_DecryptUpdate(cbc, cipher.data(), 8, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 0u);
  length = 64;
  EXPECT_EQ(skf->SKF_DecryptFinal(cbc, out.data(), &length), ULONG{SAR_INDATALENERR});
}

// A buffer too small is refused before any input is taken: the same call
// with room succeeds and gives the whole result.
TEST_F(CipherTest, ShortBuffersLoseNothing) {
  const HANDLE h = key(SGD_SM4_CBC);
  const bytes plain = pattern(40, 3);
  const bytes cipher = host_cipher(SGD_SM4_CBC, plain, true, true);
  bytes in(plain), out(64);

  init(h, true, 1);
  ULONG length = 47;
  EXPECT_EQ(skf->SKF_Encrypt(h, in.data(), 40, out.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 48u);
  ASSERT_EQ(skf->SKF_Encrypt(h, in.data(), 40, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(bytes(out.begin(), out.begin() + length), cipher);

  bytes c(cipher);
  init(h, false, 1);
  length = 15;
  EXPECT_EQ(skf->SKF_DecryptUpdate(h, c.data(), 48, out.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 32u);
  ASSERT_EQ(skf->SKF_DecryptUpdate(h, c.data(), 48, out.data(), &length), ULONG{SAR_OK});
  ASSERT_EQ(length, 32u);
  length = 8;
  EXPECT_EQ(skf->SKF_DecryptFinal(h, out.data() + 32, &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 16u);
  ASSERT_EQ(skf->SKF_DecryptFinal(h, out.data() + 32, &length), ULONG{SAR_OK});
  EXPECT_EQ(bytes(out.begin(), out.begin() + 32 + length), plain);
}

TEST_F(CipherTest, InitAndStateRules) {
  const HANDLE cbc = key(SGD_SM4_CBC);
  bytes data(32), out(64);
  ULONG length = 64;
  // no Init yet, and none after a Final
  EXPECT_EQ(skf->SKF_EncryptUpdate(cbc, data.data(), 16, out.data(), &length), ULONG{SAR_NOTINITIALIZEERR});
  init(cbc, true, 0);
  EXPECT_EQ(skf->SKF_DecryptUpdate(cbc, data.data(), 16, out.data(), &length), ULONG{SAR_NOTINITIALIZEERR});
  ASSERT_EQ(skf->SKF_EncryptFinal(cbc, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(skf->SKF_EncryptFinal(cbc, out.data(), &length), ULONG{SAR_NOTINITIALIZEERR});
  EXPECT_EQ(skf->SKF_Encrypt(nullptr, data.data(), 16, nullptr, &length), ULONG{SAR_INVALIDHANDLEERR});

  // an 8-byte IV is refused for encryption; decryption leaves it to the token
  const unsigned before = token_commands();
  EXPECT_EQ(skf->SKF_EncryptInit(cbc, params(0, 8)), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(token_commands(), before);
  EXPECT_NE(skf->SKF_DecryptInit(cbc, params(0, 8)), ULONG{SAR_OK});
  EXPECT_EQ(token_commands(), before + 1);
  // no IV is read past its 32-byte field
  EXPECT_EQ(skf->SKF_EncryptInit(key(SGD_SM4_ECB), params(0, 33)), ULONG{SAR_INVALIDPARAMERR});
  EXPECT_EQ(skf->SKF_DecryptInit(cbc, params(0, 33)), ULONG{SAR_INVALIDPARAMERR});
}

// A ciphertext whose padding is wrong is a failure on either path, never
// plain text with the padding left on.
TEST_F(CipherTest, BadPaddingIsAFailure) {
  const HANDLE h = key(SGD_SM4_CBC);
  const bytes cipher = host_cipher(SGD_SM4_CBC, pattern(32, 4), false, true);
  init(h, false, 1);
  one_shot(h, false, cipher);
  EXPECT_NE(last_rc, ULONG{SAR_OK});
}

TEST_F(CipherTest, MacEqualsTheHostCbcMac) {
  const HANDLE h = key(SGD_SM4_ECB);
  for (const ULONG padding : {0u, 1u}) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{max_data - 6}, size_t{max_data - 5},
                           size_t{2 * max_data + 3}}) {
      bytes data = pattern(n, 5);
      const bytes expected = host_mac(data, padding == 1);
      BLOCKCIPHERPARAM p = params(padding);
      HANDLE mac = nullptr;
      ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
      bytes out(16);
      ULONG length = 16;
      ASSERT_EQ(skf->SKF_Mac(mac, data.data(), static_cast<ULONG>(n), out.data(), &length), ULONG{SAR_OK});
      EXPECT_EQ(out, expected) << padding << "/" << n;
      ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
      ASSERT_EQ(skf->SKF_MacUpdate(mac, data.data(), static_cast<ULONG>(n / 2)), ULONG{SAR_OK});
      ASSERT_EQ(skf->SKF_MacUpdate(mac, data.data() + n / 2, static_cast<ULONG>(n - n / 2)), ULONG{SAR_OK});
      ASSERT_EQ(skf->SKF_MacFinal(mac, out.data(), &length), ULONG{SAR_OK});
      EXPECT_EQ(out, expected) << padding << "/" << n << " in updates";
      EXPECT_EQ(skf->SKF_CloseHandle(mac), ULONG{SAR_OK});
    }
  }
}

// The room is settled before the token gives the MAC, which it gives once.
TEST_F(CipherTest, MacRoomAndFourByteMacs) {
  const HANDLE h = key(SGD_SM4_ECB);
  bytes data = pattern(40, 6), out(16);
  const bytes full = host_mac(data, false);
  const bytes first4(full.begin(), full.begin() + 4);
  BLOCKCIPHERPARAM p = params(0);
  HANDLE mac = nullptr;
  ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_MacUpdate(mac, data.data(), 40), ULONG{SAR_OK});
  const unsigned before = token_commands();
  ULONG length = 0;
  EXPECT_EQ(skf->SKF_MacFinal(mac, nullptr, &length), ULONG{SAR_OK});
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(skf->SKF_Mac(mac, data.data(), 40, nullptr, &length), ULONG{SAR_OK});
  length = 2;
  EXPECT_EQ(skf->SKF_MacFinal(mac, out.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(token_commands(), before);
  ASSERT_EQ(skf->SKF_MacFinal(mac, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(out, full);

  // A 4-byte buffer takes the first 4 bytes.
  ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
  length = 4;
  ASSERT_EQ(skf->SKF_Mac(mac, data.data(), 40, out.data(), &length), ULONG{SAR_OK});
  EXPECT_EQ(bytes(out.begin(), out.begin() + length), first4);

  // A token that answers 0x6C04 until asked for 4 bytes gives its 4 bytes
  // into a 16-byte or a 4-byte buffer.
  set_token("short-mac=1");
  for (const ULONG room : {16u, 4u}) {
    ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
    length = room;
    ASSERT_EQ(skf->SKF_Mac(mac, data.data(), 40, out.data(), &length), ULONG{SAR_OK});
    EXPECT_EQ(bytes(out.begin(), out.begin() + length), first4) << room;
  }
  p.IVLen = 33;
  EXPECT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_INVALIDPARAMERR});
}

TEST_F(CipherTest, ClosingAMacLeavesItsKey) {
  const HANDLE h = key(SGD_SM4_CBC);
  BLOCKCIPHERPARAM p = params(0);
  HANDLE mac = nullptr;
  ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_CloseHandle(mac), ULONG{SAR_OK});
  EXPECT_EQ(token_keys().size(), 1u);
  const bytes plain = pattern(32, 8);
  init(h, true, 0);
  EXPECT_EQ(one_shot(h, true, plain), host_cipher(SGD_SM4_CBC, plain, false, true));

  // A MAC handle goes with the key it was made from.
  ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_CloseHandle(h), ULONG{SAR_OK});
  keys.clear();
  bytes out(16);
  ULONG length = 16;
  EXPECT_EQ(skf->SKF_MacFinal(mac, out.data(), &length), ULONG{SAR_INVALIDHANDLEERR});
}

// The token runs the key's block cipher over a counter from 0 on file
// contents, afresh after each call's last piece.
bytes host_keystream(const bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const bytes counter(16, 0);
  EVP_EncryptInit_ex(ctx, EVP_sm4_ctr(), nullptr, key_value.data(), counter.data());
  bytes out(data.size());
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

TEST_F(CipherTest, FileContentsThroughAKey) {
  const HANDLE h = key(SGD_SM4_ECB);
  char name[] = "sealed";
  ASSERT_EQ(skf->SKF_CreateFile(app, name, 4000, 0xFF, 0xFF), ULONG{SAR_OK});
  for (const size_t n : {size_t{0}, size_t{100}, size_t{max_data}, size_t{max_data + 100}}) {
    bytes plain = pattern(n, 9), out(n + 1);
    // pieces of half a command, then one flagged last piece, empty or not
    const unsigned before = token_commands();
    ASSERT_EQ(skf->SKF_EncryptWriteFile(h, name, 100, plain.data(), static_cast<ULONG>(n)), ULONG{SAR_OK});
    EXPECT_EQ(token_commands() - before, n / (max_data / 2) + 1) << n;
    ULONG length = static_cast<ULONG>(n);
    ASSERT_EQ(skf->SKF_ReadFile(app, name, 100, static_cast<ULONG>(n), out.data(), &length), ULONG{SAR_OK});
    EXPECT_EQ(bytes(out.begin(), out.begin() + length), host_keystream(plain)) << n;
    length = static_cast<ULONG>(n);
    ASSERT_EQ(skf->SKF_EncryptReadFile(h, name, 100, static_cast<ULONG>(n), out.data(), &length), ULONG{SAR_OK});
    EXPECT_EQ(bytes(out.begin(), out.begin() + length), plain) << n;
  }
  bytes out(64);
  ULONG length = 63;
  EXPECT_EQ(skf->SKF_EncryptReadFile(h, name, 0, 64, out.data(), &length), ULONG{SAR_BUFFER_TOO_SMALL});
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(skf->SKF_EncryptWriteFile(h, name, 0xFFF0, out.data(), 64), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(skf->SKF_EncryptWriteFile(app, name, 0, out.data(), 64), ULONG{SAR_INVALIDHANDLEERR});
}

TEST_F(CipherTest, KeyFromAFileAndClearingEveryKey) {
  // The key file's second 16-byte key is the test key.
  char key_container[] = "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7", file[] = "keyfile";
  HCONTAINER ignored = nullptr;
  ASSERT_EQ(skf->SKF_CreateContainer(app, key_container, &ignored), ULONG{SAR_OK});
  bytes content = pattern(16, 1);
  content.insert(content.end(), key_value.begin(), key_value.end());
  ASSERT_EQ(skf->SKF_CreateFile(app, file, 32, 0xFF, 0xFF), ULONG{SAR_OK});
  ASSERT_EQ(skf->SKF_WriteFile(app, file, 0, content.data(), 32), ULONG{SAR_OK});
  HANDLE h = nullptr;
  ASSERT_EQ(skf->SKF_SetSessionKeyFromFile(app, file, 1, 0, SGD_SM4_CBC, &h), ULONG{SAR_OK});
  const bytes plain = pattern(20, 2);
  init(h, true, 1);
  EXPECT_EQ(one_shot(h, true, plain), host_cipher(SGD_SM4_CBC, plain, true, true));
  EXPECT_EQ(skf->SKF_SetSessionKeyFromFile(app, file, 1, 0, 0x12345678, &h), ULONG{SAR_INVALIDPARAMERR});

  // Every key of the token goes, and every key and MAC handle of the device.
  key(SGD_SM4_ECB);
  BLOCKCIPHERPARAM p = params(0);
  HANDLE mac = nullptr;
  ASSERT_EQ(skf->SKF_MacInit(h, &p, &mac), ULONG{SAR_OK});
  ASSERT_EQ(token_keys().size(), 2u);
  EXPECT_EQ(skf->SKF_ClearSymmKey(dev), ULONG{SAR_OK});
  EXPECT_TRUE(token_keys().empty());
  for (const HANDLE gone : {h, keys[SGD_SM4_ECB], mac}) EXPECT_EQ(skf->SKF_CloseHandle(gone), ULONG{SAR_INVALIDHANDLEERR});
  keys.clear();
  EXPECT_EQ(skf->SKF_ClearSymmKey(app), ULONG{SAR_INVALIDHANDLEERR});
}

// The same on a disk token, whose cipher runs on the bulk path.
class BulkCipherTest : public CipherTest {
protected:
  const char* token_variant() const override { return "scsi"; }
};

TEST_F(BulkCipherTest, Sm4EqualsOpenSslOnTheBulkPath) {
  // the pieces go as bulk blocks, not as commands
  const HANDLE h = key(SGD_SM4_CBC);
  init(h, true, 1);
  const unsigned before = token_commands();
  one_shot(h, true, pattern(64, 1));
  EXPECT_EQ(token_commands(), before);
  expect_openssl_results(up_to(100));
}

TEST_F(BulkCipherTest, PiecesFitOneBulkBlock) { expect_openssl_results({4095, 4096, 4096 + 16, 3 * 4096 + 5}); }

TEST_F(BulkCipherTest, BadPaddingIsAFailure) {
  const HANDLE h = key(SGD_SM4_CBC);
  const bytes cipher = host_cipher(SGD_SM4_CBC, pattern(32, 4), false, true);
  init(h, false, 1);
  one_shot(h, false, cipher);
  EXPECT_EQ(last_rc, ULONG{SAR_INDATAERR});
}

}  // namespace
}  // namespace skf_test
