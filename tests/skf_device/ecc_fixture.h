#pragma once
// A connected token with an application whose user PIN is verified and a
// container holding a signing key pair made by the token, for the SM2 tests.
#include <string>

#include "object_fixture.h"
#include "sm2_openssl.h"

namespace skf_test {

inline constexpr ULONG sm2_signing = 0x00020100;
inline constexpr ULONG sm2_exchange = 0x00020200;
inline constexpr ULONG sm2_encryption = 0x00020400;

inline std::string hex(const bytes& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const BYTE b : data) out += {digits[b >> 4], digits[b & 15]};
  return out;
}

class EccTest : public ObjectTest {
protected:
  void SetUp() override {
    ObjectTest::SetUp();
    ASSERT_EQ(verify(app, USER_TYPE, user_pin), ULONG{SAR_OK});
    std::string name = "keys";
    ASSERT_EQ(skf->SKF_CreateContainer(app, name.data(), &container), ULONG{SAR_OK});
    ASSERT_EQ(skf->SKF_GenECCKeyPair(container, sm2_signing, &signing_key), ULONG{SAR_OK});
  }

  bytes digest_with_identity(const ECCPUBLICKEYBLOB& key, const std::string& id, const bytes& message) {
    HANDLE h = nullptr;
    bytes id_bytes(id.begin(), id.end());
    EXPECT_EQ(skf->SKF_DigestInit(dev, SGD_SM3, const_cast<ECCPUBLICKEYBLOB*>(&key), id_bytes.data(),
                                  static_cast<ULONG>(id_bytes.size()), &h),
              ULONG{SAR_OK});
    bytes digest(32);
    ULONG length = 32;
    bytes data = message;
    EXPECT_EQ(skf->SKF_Digest(h, data.data(), static_cast<ULONG>(data.size()), digest.data(), &length),
              ULONG{SAR_OK});
    return digest;
  }

  void set_token(const std::string& settings) {
    const std::string reply = bus->ask(std::string("set ") + serial + " " + settings);
    ASSERT_EQ(reply.find("error"), std::string::npos) << reply;
  }

  // The token answers the next command with this header with `data`.
  void answer_next(const char* header, const bytes& data) {
    set_token(std::string("answer=") + header + ":9000:" + hex(data) + ":1");
  }

  HCONTAINER container = nullptr;
  ECCPUBLICKEYBLOB signing_key{};
};

// The container also holds an exchange pair imported in the clear, whose
// private key the tests keep in OpenSSL.
class ImportedExchangeTest : public EccTest {
protected:
  void SetUp() override {
    EccTest::SetUp();
    exchange = sm2_generate();
    ECCPUBLICKEYBLOB pub = public_blob(exchange.get());
    ECCPRIVATEKEYBLOB priv = private_blob(exchange.get());
    ASSERT_EQ(skf->SKF_ImportExtECCKeyPair(container, 0, &pub, &priv), ULONG{SAR_OK});
  }

  pkey_ptr exchange;
};

}  // namespace skf_test
