/*
 * Reads and writes the byte layouts the key-pair commands share: key and container references, SM2
 * public keys, SM2 ciphertexts and signatures, and RSA public keys. Readers take fields in order
 * from a data_reader and report malformed input by throwing token_error with a status word, while
 * writers append to an output buffer.
 */
#include "core/token_keys.h"

namespace tokensim {

container_ref container_by_id(token& t, data_reader& in) {
  application_record& a = t.app(in.u16());
  return {&a, &t.container(a, in.u16())};
}

key_ref read_key_ref(data_reader& in) {
  key_ref ref;
  ref.app = in.u16();
  ref.container = in.u16();
  ref.id = in.u16();
  return ref;
}

// The bit-length field must be exactly 256 before any coordinates are read; a null key from
// sm2_from_public also answers SW_WRONG_DATA.
pkey_ptr read_sm2_public_form(data_reader& in) {
  if (in.u32() != 256) throw token_error(SW_WRONG_DATA);
  const auto x = in.take(32);
  const auto y = in.take(32);
  pkey_ptr key = sm2_from_public(x, y);
  if (!key) throw token_error(SW_WRONG_DATA);
  return key;
}

void write_sm2_public_form(bytes& out, EVP_PKEY* key) {
  put_u32(out, 256);
  put_bytes(out, sm2_public_xy(key));
}

sm2_cipher read_sm2_cipher_form(data_reader& in) {
  // The bit-length field and the point-format byte are read only to step past them.
  in.u32();
  in.u8();
  sm2_cipher c;
  c.x = in.copy(32);
  c.y = in.copy(32);
  c.hash = in.copy(32);
  const uint32_t length = in.u32();
  // An empty ciphertext is refused before copy is asked for zero bytes.
  if (length == 0) throw token_error(SW_WRONG_LENGTH);
  c.cipher = in.copy(length);
  return c;
}

void write_sm2_cipher_form(bytes& out, const sm2_cipher& c) {
  // The fixed 256 and 0x04 fill the two fields the reader skips, so written output can be read
  // back.
  put_u32(out, 256);
  out.push_back(0x04);
  put_bytes(out, c.x);
  put_bytes(out, c.y);
  put_bytes(out, c.hash);
  put_u32(out, static_cast<uint32_t>(c.cipher.size()));
  put_bytes(out, c.cipher);
}

void write_sm2_signature(bytes& out, const bytes& r_s) {
  put_u32(out, 256);
  put_bytes(out, r_s);
}

void write_rsa_public(bytes& out, EVP_PKEY* key) {
  auto parts = rsa_components(key);
  if (!parts) throw token_error(SW_UNKNOWN);
  // The modulus field is sized from the key's bit count, rounded up to whole bytes: a 2048-bit key
  // gives 256 bytes.
  put_bytes(out, right_align(parts->n, (rsa_bits(key) + 7) / 8));
  put_bytes(out, right_align(parts->e, 4));
}

}  // namespace tokensim
