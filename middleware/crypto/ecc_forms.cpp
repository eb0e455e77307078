/*
 * Converts SM2 values between the SKF structures and the token's byte forms: writers append
 * big-endian forms to a command_writer, and readers check an answer's exact length before they
 * fill a structure. value_of takes the last 32 bytes out of a 64-byte field, and put_value puts 32
 * bytes back right-aligned after zeroing the rest. The readers fill fields only through put_value
 * and fill_public_key, so each field they write has its leading 32 bytes zeroed.
 */
#include "crypto/ecc_forms.h"

#include <algorithm>

namespace veltrakey {
namespace {

constexpr size_t field_size = sizeof(ECCPUBLICKEYBLOB::XCoordinate);
// With 64-byte fields and 32-byte values this is 32, so each value starts halfway into its field.
constexpr size_t value_offset = field_size - sm2_field_size;
// A leading 4-byte field that is skipped, then r and s: 4 + 2 * 32 = 68 bytes.
constexpr size_t signature_answer_size = 4 + 2 * sm2_field_size;
constexpr size_t key_id_size = 4;
constexpr ULONG enveloped_key_version = 0x00020400;

// The last 32 bytes of a 64-byte field.
std::span<const uint8_t> value_of(const BYTE (&field)[field_size]) { return {field + value_offset, sm2_field_size}; }

// A 32-byte value right-aligned in its zeroed 64-byte field.
void put_value(std::span<const uint8_t> value, BYTE (&field)[field_size]) {
  // Only the leading bytes are cleared here, because the copy below writes the rest of the field.
  memset(field, 0, value_offset);
  std::copy(value.begin(), value.end(), field + value_offset);
}

}  // namespace

command_writer& put_public_key_form(command_writer& out, const ECCPUBLICKEYBLOB& key) {
  // BitLen is capped only in the bytes sent: a BitLen of 512 goes out as 256, and 192 goes out as
  // it is. The form is 4 + 32 + 32 = 68 bytes.
  return out.be32(std::min(key.BitLen, sm2_bits)).bytes(value_of(key.XCoordinate)).bytes(value_of(key.YCoordinate));
}

command_writer& put_cipher_form(command_writer& out, const ECCCIPHERBLOB& blob) {
  // The leading 256 is written whatever the blob holds; the enveloped form writes its own bit
  // length and then uses only the body.
  return put_cipher_form_body(out.be32(sm2_bits), blob);
}

command_writer& put_cipher_form_body(command_writer& out, const ECCCIPHERBLOB& blob) {
  // The body is 1 + 3 * 32 + 4 + CipherLen bytes; CipherLen is copied as it stands, so the bound
  // must come from the caller.
  return out.u8(0x04)
      .bytes(value_of(blob.XCoordinate))
      .bytes(value_of(blob.YCoordinate))
      .bytes(blob.HASH)
      .be32(blob.CipherLen)
      .bytes({blob.Cipher, blob.CipherLen});
}

ULONG put_enveloped_key_form(command_writer& out, const ENVELOPEDKEYBLOB& blob) {
  const ECCCIPHERBLOB& wrapped = blob.ECCCipherBlob;
  // The check comes before anything is appended, so a refused blob leaves `out` as the caller
  // passed it.
  if (wrapped.CipherLen == 0 || wrapped.CipherLen > enveloped_cipher_limit) return SAR_INDATALENERR;
  // One capped value serves both bit-length fields, and bits / 8 gives the private key's length:
  // 256 gives 32.
  const ULONG bits = std::min(blob.ulBits, sm2_bits);
  out.be32(enveloped_key_version).be32(blob.ulSymmAlgID).be32(bits);
  put_cipher_form_body(out, wrapped);
  out.be32(bits).bytes(value_of(blob.PubKey.XCoordinate)).bytes(value_of(blob.PubKey.YCoordinate));
  // Only the last 32 bytes of the encrypted private key field are sent.
  out.be32(bits / 8).bytes(std::span(blob.cbEncryptedPriKey).last(sm2_field_size));
  return SAR_OK;
}

void fill_public_key(std::span<const uint8_t, 2 * sm2_field_size> xy, ECCPUBLICKEYBLOB& key) {
  key.BitLen = sm2_bits;
  put_value(xy.first(sm2_field_size), key.XCoordinate);
  put_value(xy.last(sm2_field_size), key.YCoordinate);
}

ULONG read_public_key(std::span<const uint8_t> answer, ECCPUBLICKEYBLOB& key) {
  if (answer.size() != 2 * sm2_field_size) return SAR_FAIL;
  fill_public_key(answer.first<2 * sm2_field_size>(), key);
  return SAR_OK;
}

ULONG read_public_key_form(std::span<const uint8_t> answer, ECCPUBLICKEYBLOB& key) {
  // Needs 68 bytes whose first four read 256; subspan(4) leaves the 64 bytes that read_public_key
  // requires.
  if (answer.size() != public_key_form_size || read_be32(answer) != sm2_bits) return SAR_FAIL;
  return read_public_key(answer.subspan(4), key);
}

ULONG read_signature(std::span<const uint8_t> answer, ECCSIGNATUREBLOB& signature) {
  if (answer.size() != signature_answer_size) return SAR_FAIL;
  // r comes from bytes 4 to 35 and s from bytes 36 to 67, each placed right-aligned in its field.
  put_value(answer.subspan(4, sm2_field_size), signature.r);
  put_value(answer.subspan(4 + sm2_field_size), signature.s);
  return SAR_OK;
}

ULONG read_ephemeral_key(std::span<const uint8_t> answer, ECCPUBLICKEYBLOB& key, uint32_t& key_id) {
  // Needs 72 bytes; the leading bit length is skipped and not checked, and the id is read
  // big-endian from the last four.
  if (answer.size() != public_key_form_size + key_id_size) return SAR_FAIL;
  fill_public_key(answer.subspan(4).first<2 * sm2_field_size>(), key);
  key_id = read_be32(answer.last(key_id_size));
  return SAR_OK;
}

ULONG parse_cipher_form(std::span<const uint8_t> answer, size_t trailing, size_t max_cipher, cipher_form& form) {
  // The header is 4 + 1 + 96 + 4 = 105 bytes, and its length field starts at offset 101. With
  // trailing 2 and a length of 16, only a 123-byte answer passes.
  if (answer.size() < cipher_form_header + trailing) return SAR_FAIL;
  const uint32_t length = read_be32(answer.subspan(cipher_form_header - 4));
  if (length > max_cipher || answer.size() != cipher_form_header + length + trailing) return SAR_FAIL;
  // Offset 5 skips the 256 and the 0x04 byte, so x starts at 5, y at 37 and hash at 69. The spans
  // point into `answer`, so it must outlive `form`.
  form.x = answer.subspan(5, sm2_field_size);
  form.y = answer.subspan(5 + sm2_field_size, sm2_field_size);
  form.hash = answer.subspan(5 + 2 * sm2_field_size, sm2_field_size);
  form.cipher = answer.subspan(cipher_form_header, length);
  form.trailing = answer.last(trailing);
  return SAR_OK;
}

void fill_cipher_blob(const cipher_form& form, ECCCIPHERBLOB& blob) {
  put_value(form.x, blob.XCoordinate);
  put_value(form.y, blob.YCoordinate);
  std::copy(form.hash.begin(), form.hash.end(), blob.HASH);
  // The cast cannot lose bits, because parse_cipher_form has already held the length to
  // max_cipher.
  blob.CipherLen = static_cast<ULONG>(form.cipher.size());
  std::copy(form.cipher.begin(), form.cipher.end(), blob.Cipher);
}

}  // namespace veltrakey
