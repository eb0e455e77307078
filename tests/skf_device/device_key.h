#pragma once
// The virtual token's factory device key and the answer to its
// authentication challenge.
#include <openssl/evp.h>

#include <array>

#include "skf.h"

namespace skf_test {

inline constexpr char default_auth_key[] = "1234567812345678";

// SM4-ECB of one block, as the device authentication wants it.
inline std::array<BYTE, 16> sm4_ecb_block(const BYTE key[16], const BYTE in[16]) {
  std::array<BYTE, 16> out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in, 16);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

}  // namespace skf_test
