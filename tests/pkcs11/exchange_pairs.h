#pragma once
// Encryption pairs of the caller's own, imported into new containers of the
// provisioned token through the SKF library, as an enrolment tool would:
// the module shows them with CKA_DECRYPT, and OpenSSL holds the private
// halves to check what the token decrypts and what the module encrypts.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "module_fixture.h"
#include "skf_api.h"
#include "sm2_openssl.h"

namespace p11_test {

// Where the pairs go, and the CKA_ID the module gives them: the container
// name, then 0x01 for a container's encryption pair.
inline constexpr char rsa_container[] = "mail";
inline constexpr char sm2_container[] = "sm2mail";

struct exchange_pairs {
  skf_test::pkey_ptr rsa, sm2;
};

// Connects to the one token and logs the user into "bank", then imports.
inline void import_exchange_pairs(exchange_pairs& pairs) {
  pairs.rsa.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048}));
  pairs.sm2 = skf_test::sm2_generate();
  ASSERT_TRUE(pairs.rsa && pairs.sm2);
  skf_test::skf_api skf;
  char names[256] = {};
  ULONG size = sizeof names;
  ASSERT_EQ(skf.SKF_EnumDev(TRUE, names, &size), ULONG{SAR_OK});
  DEVHANDLE device = nullptr;
  ASSERT_EQ(skf.SKF_ConnectDev(names, &device), ULONG{SAR_OK});
  HAPPLICATION app = nullptr;
  HCONTAINER rsa = nullptr, sm2 = nullptr;
  ULONG retries = 0;
  std::string pin = user_pin;
  EXPECT_EQ(skf.SKF_OpenApplication(device, const_cast<char*>("bank"), &app), ULONG{SAR_OK});
  EXPECT_EQ(skf.SKF_VerifyPIN(app, USER_TYPE, pin.data(), &retries), ULONG{SAR_OK});
  EXPECT_EQ(skf.SKF_CreateContainer(app, const_cast<char*>(rsa_container), &rsa), ULONG{SAR_OK});
  EXPECT_EQ(skf.SKF_CreateContainer(app, const_cast<char*>(sm2_container), &sm2), ULONG{SAR_OK});

  unsigned char* der = nullptr;
  const int der_length = i2d_PrivateKey(pairs.rsa.get(), &der);
  RSAPRIVATEKEYBLOB rsa_blob{};
  EXPECT_EQ(skf.XKF_X509Der2RSAPRIVATEKEYBLOB(der, static_cast<ULONG>(der_length), &rsa_blob), 0u);
  OPENSSL_free(der);
  EXPECT_EQ(skf.SKF_ImportExtRSAKeyPair(rsa, 0, &rsa_blob), ULONG{SAR_OK});
  ECCPUBLICKEYBLOB sm2_public = skf_test::public_blob(pairs.sm2.get());
  ECCPRIVATEKEYBLOB sm2_private = skf_test::private_blob(pairs.sm2.get());
  EXPECT_EQ(skf.SKF_ImportExtECCKeyPair(sm2, 0, &sm2_public, &sm2_private), ULONG{SAR_OK});

  skf.SKF_CloseContainer(rsa);
  skf.SKF_CloseContainer(sm2);
  skf.SKF_CloseApplication(app);
  skf.SKF_DisConnectDev(device);
}

// RSA PKCS #1 v1.5 with OpenSSL on the other side; empty on failure.
inline std::vector<uint8_t> openssl_rsa(EVP_PKEY* key, bool encrypt, const std::vector<uint8_t>& input) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  const bool ready = ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
                     EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
  std::vector<uint8_t> out(512);
  size_t length = out.size();
  const int rc = !ready   ? 0
                 : encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &length, input.data(), input.size())
                           : EVP_PKEY_decrypt(ctx.get(), out.data(), &length, input.data(), input.size());
  out.resize(rc == 1 ? length : 0);
  return out;
}

}  // namespace p11_test
