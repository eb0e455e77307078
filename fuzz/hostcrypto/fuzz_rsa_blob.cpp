// A DER private key as a caller hands it over for the SKF RSA blob. A key
// taken must fill the blob consistently: its bit length within the blob's
// limit, each number right-aligned in the width the bit length gives, the
// modulus filling its width. A key refused leaves the blob as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hostcrypto/rsa_key_blob.h"

namespace {

constexpr uint8_t untouched = 0xA5;

bool all_are(const void* data, size_t length, uint8_t value) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i)
    if (p[i] != value) return false;
  return true;
}

// The bytes of `field` before its last `length` are zero.
template <size_t N>
bool right_aligned(const BYTE (&field)[N], size_t length) {
  return length <= N && all_are(field, N - length, 0);
}

void check_taken(const RSAPRIVATEKEYBLOB& blob) {
  const size_t bits = blob.BitLen;
  if (blob.AlgID != SGD_RSA || bits == 0 || bits > veltrakey::max_blob_rsa_bits) __builtin_trap();
  const size_t full = bits / 8, half = (full + 1) / 2;
  if (!right_aligned(blob.Modulus, full) || !right_aligned(blob.PrivateExponent, full) ||
      !right_aligned(blob.Prime1, half) || !right_aligned(blob.Prime2, half) ||
      !right_aligned(blob.Prime1Exponent, half) || !right_aligned(blob.Prime2Exponent, half) ||
      !right_aligned(blob.Coefficient, half))
    __builtin_trap();
  // The modulus fills its width: the bit length is counted in whole bytes.
  if (bits % 8 != 0 || blob.Modulus[sizeof blob.Modulus - full] == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RSAPRIVATEKEYBLOB blob;
  memset(&blob, untouched, sizeof blob);
  if (veltrakey::rsa_der_to_blob({data, size}, blob))
    check_taken(blob);
  else if (!all_are(&blob, sizeof blob, untouched))
    __builtin_trap();
  return 0;
}
