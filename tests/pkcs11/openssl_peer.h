#pragma once
// OpenSSL as the independent side, through the SM2 helpers of the SKF tests:
// the module's points and r || s signatures put into the SKF structures.
#include <cstring>
#include <string>
#include <vector>

#include "sm2_openssl.h"

namespace p11_test {

// Whether r || s is the SM2 signature of `message` with the signer identity
// `id` under the key with the uncompressed point 04 || X || Y.
inline bool openssl_sm2_verify(const std::vector<uint8_t>& point, const std::string& id, const std::string& message,
                               const std::vector<uint8_t>& rs) {
  if (point.size() != 65 || rs.size() != 64) return false;
  ECCPUBLICKEYBLOB pub{};
  pub.BitLen = 256;
  memcpy(pub.XCoordinate + 32, point.data() + 1, 32);
  memcpy(pub.YCoordinate + 32, point.data() + 33, 32);
  ECCSIGNATUREBLOB signature{};
  memcpy(signature.r + 32, rs.data(), 32);
  memcpy(signature.s + 32, rs.data() + 32, 32);
  const auto key = skf_test::sm2_key(pub);
  return key && skf_test::openssl_verifies(key.get(), id, skf_test::bytes(message.begin(), message.end()), signature);
}

}  // namespace p11_test
