#pragma once
// SM2 values between the SKF structures and the token's byte forms. The SKF
// structures hold each 32-byte value right-aligned in a 64-byte field; the
// token takes and gives the 32 bytes alone, numbers big-endian.
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/command_writer.h"
#include "hostcrypto/sm2_curve.h"
#include "skf.h"

namespace veltrakey {

inline constexpr ULONG sm2_bits = 256;
// BitLen, x, y.
inline constexpr size_t public_key_form_size = 4 + 2 * sm2_field_size;
// 256, 0x04, x, y, HASH, L; the cipher follows.
inline constexpr size_t cipher_form_header = 4 + 1 + 3 * sm2_field_size + 4;
// The cipher blob's fixed part before `Cipher`.
inline constexpr size_t cipher_blob_header = offsetof(ECCCIPHERBLOB, Cipher);

// An answer that may carry plain text or key bytes: wiped when it goes.
struct wiped_answer {
  wiped_answer() = default;
  wiped_answer(const wiped_answer&) = delete;
  wiped_answer& operator=(const wiped_answer&) = delete;
  ~wiped_answer() {
    if (bytes.capacity()) explicit_bzero(bytes.data(), bytes.capacity());
  }
  std::vector<uint8_t> bytes;
};

// The 68-byte public-key form: BitLen (at most 256; the caller's blob is
// left as it is), x, y.
command_writer& put_public_key_form(command_writer& out, const ECCPUBLICKEYBLOB& key);

// The cipher form of a blob whose CipherLen the caller has bounded.
command_writer& put_cipher_form(command_writer& out, const ECCCIPHERBLOB& blob);
// The same without its leading 256: 0x04, x, y, HASH, L, cipher.
command_writer& put_cipher_form_body(command_writer& out, const ECCCIPHERBLOB& blob);

// The enveloped key form of a blob: its bit lengths capped at 256 in the
// form (the caller's blob is left as it is), its wrapped key's cipher at
// most 64 bytes (SAR_INDATALENERR otherwise, nothing written).
inline constexpr size_t enveloped_cipher_limit = 64;
inline constexpr size_t enveloped_key_form_limit = 217 + enveloped_cipher_limit;
ULONG put_enveloped_key_form(command_writer& out, const ENVELOPEDKEYBLOB& blob);

// x and y, 32 bytes each, into a public-key blob of BitLen 256.
void fill_public_key(std::span<const uint8_t, 2 * sm2_field_size> xy, ECCPUBLICKEYBLOB& key);

// Answers the token gives. Each reader takes an answer of exactly its form's
// length and fills the caller's structure only then: SAR_OK, or SAR_FAIL for
// a malformed answer, the structure untouched.
ULONG read_public_key(std::span<const uint8_t> answer, ECCPUBLICKEYBLOB& key);      // x, y
ULONG read_public_key_form(std::span<const uint8_t> answer, ECCPUBLICKEYBLOB& key);  // BitLen 256, x, y
ULONG read_signature(std::span<const uint8_t> answer, ECCSIGNATUREBLOB& signature);  // 4 bytes, r, s
// An ephemeral key with the new key's 32-bit id after it.
ULONG read_ephemeral_key(std::span<const uint8_t> answer, ECCPUBLICKEYBLOB& key, uint32_t& key_id);

// A cipher form followed by `trailing` further bytes (a key id). Its
// cipher is at most `max_cipher` bytes long.
struct cipher_form {
  std::span<const uint8_t> x, y, hash, cipher, trailing;
};
ULONG parse_cipher_form(std::span<const uint8_t> answer, size_t trailing, size_t max_cipher, cipher_form& form);
// The blob of a parsed form; the caller's blob has room for the cipher.
void fill_cipher_blob(const cipher_form& form, ECCCIPHERBLOB& blob);

}  // namespace veltrakey
