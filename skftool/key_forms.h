#pragma once
// SM2 keys, signatures and ciphertexts between the structures of the SKF
// interface and the standard forms other tools read and write: public keys
// as SubjectPublicKeyInfo, signatures as DER ECDSA-Sig-Value (or raw r || s),
// ciphertexts as DER SEQUENCE { x, y, hash, cipher } as OpenSSL writes them.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "skf.h"

namespace skftool {

using pkey_ptr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// An SM2 or RSA public key in the structure of the SKF interface.
using key_blob = std::variant<ECCPUBLICKEYBLOB, RSAPUBLICKEYBLOB>;
inline bool is_rsa(const key_blob& key) { return std::holds_alternative<RSAPUBLICKEYBLOB>(key); }
// The key a blob holds; null when it holds none.
pkey_ptr key_of_blob(const key_blob& blob);
// The blob of an SM2 or RSA public key; false for other keys, and RSA keys
// that do not fit the blob.
bool blob_of_key(EVP_PKEY* key, key_blob& blob);

// The SM2 public key a blob holds; null when it holds no point of the curve.
pkey_ptr sm2_key_of_blob(const ECCPUBLICKEYBLOB& blob);
// The blob of an SM2 public key; false when the key is not an SM2 key.
bool blob_of_sm2_key(EVP_PKEY* key, ECCPUBLICKEYBLOB& blob);
// A public key, or the public key of a certificate, in PEM or DER; null,
// with a message, when the data holds neither.
pkey_ptr read_public_key(const std::vector<uint8_t>& data);
// The text `write` puts into a memory BIO (PEM, as OpenSSL's PEM_write_bio_*
// functions write it); false when it fails.
bool pem_text(const std::function<int(BIO*)>& write, std::vector<uint8_t>& pem);
// The key as a PEM SubjectPublicKeyInfo; false when it cannot be written.
bool pem_of_public_key(EVP_PKEY* key, std::vector<uint8_t>& pem);

enum class signature_format { der, raw };
// "der" or "raw"; false, with a message, for anything else.
bool parse_signature_format(const std::string& text, signature_format& format);
std::vector<uint8_t> encode_signature(const ECCSIGNATUREBLOB& signature, signature_format format);
// False when the data is not one signature of that format.
bool decode_signature(const std::vector<uint8_t>& data, signature_format format, ECCSIGNATUREBLOB& signature);

// An ECCCIPHERBLOB with its cipher bytes: the 164-byte header, then CipherLen bytes.
constexpr size_t cipher_blob_header = offsetof(ECCCIPHERBLOB, Cipher);
inline ECCCIPHERBLOB* as_cipher_blob(std::vector<uint8_t>& storage) {
  return reinterpret_cast<ECCCIPHERBLOB*>(storage.data());
}
// The DER ciphertext of a blob; empty when it cannot be encoded.
std::vector<uint8_t> der_of_cipher_blob(const ECCCIPHERBLOB& blob);
// The blob of a DER ciphertext; false when the data is not one.
bool cipher_blob_of_der(const std::vector<uint8_t>& der, std::vector<uint8_t>& storage);

}  // namespace skftool
