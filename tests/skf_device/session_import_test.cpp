// Session keys wrapped under a container's SM2 pair by OpenSSL, unwrapped
// in the token, and used against OpenSSL.
#include <openssl/evp.h>

#include "ecc_fixture.h"

namespace skf_test {
namespace {

class SessionImportTest : public ImportedExchangeTest {
protected:
  // SM4-CBC of `plain` with padding under the key of `h`.
  bytes encrypt_with(HANDLE h, bytes plain) {
    BLOCKCIPHERPARAM p{};
    p.IVLen = 16;
    p.PaddingType = 1;
    EXPECT_EQ(skf->SKF_EncryptInit(h, p), ULONG{SAR_OK});
    bytes out(plain.size() + 16);
    ULONG length = static_cast<ULONG>(out.size());
    EXPECT_EQ(skf->SKF_Encrypt(h, plain.data(), static_cast<ULONG>(plain.size()), out.data(), &length), ULONG{SAR_OK});
    out.resize(length);
    return out;
  }

  static bytes openssl_sm4_cbc(const bytes& key, const bytes& plain) {
    const bytes iv(16, 0);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_cbc(), nullptr, key.data(), iv.data());
    bytes out(plain.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
  }
};

// A 16-byte key is unwrapped by the token; a longer value is decrypted by
// the token and its first 16 bytes set as the key.
TEST_F(SessionImportTest, WrappedKeysEncryptAsOpenSsl) {
  const bytes key = random_bytes(16), plain = random_bytes(40);
  const bytes expected = openssl_sm4_cbc(key, plain);
  bytes longer = key;
  longer.resize(24, 0x5C);
  struct row {
    const char* what;
    bytes wrapped_value;
    bool ex;
  };
  const row rows[] = {{"Ex, 16 bytes", key, true}, {"16 bytes", key, false}, {"24 bytes", longer, false}};
  for (const row& r : rows) {
    bytes blob = cipher_blob(openssl_encrypt(exchange.get(), r.wrapped_value));
    HANDLE h = nullptr;
    const ULONG rc = r.ex ? skf->SKF_ImportSessionKeyEx(container, 0, SGD_SM4_CBC, blob.data(),
                                                         static_cast<ULONG>(blob.size()), &h)
                          : skf->SKF_ImportSessionKey(container, SGD_SM4_CBC, blob.data(),
                                                       static_cast<ULONG>(blob.size()), &h);
    ASSERT_EQ(rc, ULONG{SAR_OK}) << r.what;
    EXPECT_EQ(encrypt_with(h, plain), expected) << r.what;
    EXPECT_EQ(skf->SKF_CloseHandle(h), ULONG{SAR_OK});
  }
}

// Lengths are checked before the blob is read: its header must be there,
// and its cipher within what was given.
TEST_F(SessionImportTest, ShortOrOverlongBlobsAreRefused) {
  bytes blob = cipher_blob(openssl_encrypt(exchange.get(), random_bytes(16)));
  HANDLE h = nullptr;
  const unsigned before = token_commands();
  EXPECT_EQ(skf->SKF_ImportSessionKey(container, SGD_SM4_CBC, blob.data(), 163, &h), ULONG{SAR_INDATALENERR});
  EXPECT_EQ(token_commands(), before + 1);  // the container type only
  for (const ULONG given : {ULONG{163}, static_cast<ULONG>(blob.size() - 1)})
    EXPECT_EQ(skf->SKF_ImportSessionKeyEx(container, 0, SGD_SM4_CBC, blob.data(), given, &h), ULONG{SAR_INDATALENERR})
        << given;
  bytes huge = cipher_blob(openssl_encrypt(exchange.get(), random_bytes(1000)));
  EXPECT_EQ(skf->SKF_ImportSessionKeyEx(container, 0, SGD_SM4_CBC, huge.data(), static_cast<ULONG>(huge.size()), &h),
            ULONG{SAR_INDATALENERR});
}

}  // namespace
}  // namespace skf_test
