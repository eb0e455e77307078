/*
 * Converts SM2 and RSA public keys, SM2 signatures and SM2 ciphertexts between the SKF structures
 * and the OpenSSL key objects and DER forms other tools use. Every SM2 value sits in the last 32
 * bytes of a 64-byte field, so each conversion copies or checks that tail and treats the leading
 * 32 bytes as padding. Public keys pass through EVP_PKEY: blobs become keys with the curve check
 * OpenSSL makes, keys become blobs by their group name, and RSA keys go to the rsa_forms
 * functions. Parsers clear the OpenSSL error queue after their attempts, so failed tries leave no
 * stale entries.
 */
#include "key_forms.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

#include "rsa_forms.h"

namespace skftool {
namespace {

// SM2 coordinates, hashes and signature halves: 32 bytes, right-aligned in
// the 64-byte fields of the SKF structures.
constexpr size_t sm2_size = 32;
// Every 64-byte field holds its 32-byte value at offsets 32 to 63.
constexpr size_t field_size = 64;
// 64 - 32 = 32 leading bytes, which are zero in every field this file fills.
constexpr size_t field_pad = field_size - sm2_size;
constexpr ULONG sm2_bits = 256;
constexpr char sm2_group[] = "SM2";

using bio_ptr = std::unique_ptr<BIO, decltype(&BIO_free)>;
using bn_ptr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using sequence_ptr = std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)>;

// Frees each item and then the stack; as the deleter of sequence_ptr it also frees every item
// already pushed.
void free_sequence(ASN1_SEQUENCE_ANY* sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }

// A nonzero byte here would make the value wider than 256 bits, and the 32-byte copies below would
// silently drop it.
bool padding_is_zero(const BYTE* field) {
  for (size_t i = 0; i < field_pad; ++i)
    if (field[i] != 0) return false;
  return true;
}

// Reads only the last 32 bytes as a big-endian unsigned number, so the padding is ignored; null
// only when OpenSSL cannot allocate.
bn_ptr number_of_field(const BYTE* field) { return bn_ptr(BN_bin2bn(field + field_pad, sm2_size, nullptr), BN_free); }

// A non-negative number of at most 32 bytes into the last 32 of a field.
bool field_of_number(const BIGNUM* number, BYTE* field) {
  // A 33-byte number fails here and leaves the field untouched; zero passes and becomes 32 zero
  // bytes, since BN_bn2binpad pads with leading zeros.
  if (!number || BN_is_negative(number) || BN_num_bytes(number) > static_cast<int>(sm2_size)) return false;
  memset(field, 0, field_size);
  return BN_bn2binpad(number, field + field_pad, sm2_size) == static_cast<int>(sm2_size);
}

// BIO_new_mem_buf reads the vector's bytes in place, so the vector must outlive the BIO.
bio_ptr memory_bio(const std::vector<uint8_t>& data) {
  return bio_ptr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), BIO_free);
}

// Takes ownership of the certificate and frees it; X509_get_pubkey hands back its own reference,
// so the key outlives the certificate. A null certificate gives null.
EVP_PKEY* public_key_of_certificate(X509* cert) {
  EVP_PKEY* key = cert ? X509_get_pubkey(cert) : nullptr;
  X509_free(cert);
  return key;
}

// Each form a public key may come in, tried in turn.
EVP_PKEY* try_public_key(const std::vector<uint8_t>& data, int form) {
  bio_ptr in = memory_bio(data);
  if (!in) return nullptr;
  switch (form) {
    case 0: return PEM_read_bio_PUBKEY(in.get(), nullptr, nullptr, nullptr);
    case 1: return public_key_of_certificate(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
    case 2: return d2i_PUBKEY_bio(in.get(), nullptr);
    default: return public_key_of_certificate(d2i_X509_bio(in.get(), nullptr));
  }
}

// The ASN1_TYPE takes ownership of the value; a null value gives a null item, so callers check
// once for either failure.
ASN1_TYPE* typed(int type, void* value) {
  ASN1_TYPE* item = value ? ASN1_TYPE_new() : nullptr;
  if (item) ASN1_TYPE_set(item, type, value);
  return item;
}

// DER drops leading zeros, so a field ending in 00 ... 00 01 becomes INTEGER 1.
ASN1_TYPE* integer_item(const BYTE* field) {
  bn_ptr number = number_of_field(field);
  return typed(V_ASN1_INTEGER, number ? BN_to_ASN1_INTEGER(number.get(), nullptr) : nullptr);
}

// Copies the bytes into a new octet string; when setting them fails the string is freed and the
// item is null.
ASN1_TYPE* octets_item(const BYTE* bytes, size_t length) {
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  if (octets && ASN1_OCTET_STRING_set(octets, bytes, static_cast<int>(length)) != 1) {
    ASN1_OCTET_STRING_free(octets);
    octets = nullptr;
  }
  return typed(V_ASN1_OCTET_STRING, octets);
}

// False for any item that is not an INTEGER, or whose value is negative or longer than 32 bytes.
bool integer_field(const ASN1_TYPE* item, BYTE* field) {
  if (ASN1_TYPE_get(item) != V_ASN1_INTEGER) return false;
  bn_ptr number(ASN1_INTEGER_to_BN(item->value.integer, nullptr), BN_free);
  return field_of_number(number.get(), field);
}

// Null for every other type, so callers test type and presence with one check before reading the
// length.
const ASN1_OCTET_STRING* octets_of(const ASN1_TYPE* item) {
  return ASN1_TYPE_get(item) == V_ASN1_OCTET_STRING ? item->value.octet_string : nullptr;
}

}  // namespace

// Needs BitLen 256 and zero padding in both coordinates; the point is built as one 0x04 byte then
// X then Y, 65 bytes, the uncompressed form OpenSSL takes.
pkey_ptr sm2_key_of_blob(const ECCPUBLICKEYBLOB& blob) {
  pkey_ptr key(nullptr, EVP_PKEY_free);
  if (blob.BitLen != sm2_bits || !padding_is_zero(blob.XCoordinate) || !padding_is_zero(blob.YCoordinate)) return key;
  uint8_t point[1 + 2 * sm2_size];
  point[0] = POINT_CONVERSION_UNCOMPRESSED;
  memcpy(point + 1, blob.XCoordinate + field_pad, sm2_size);
  memcpy(point + 1 + sm2_size, blob.YCoordinate + field_pad, sm2_size);
  // A buffer size of 0 makes OpenSSL take the group name's length from its terminating zero.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(sm2_group), 0),
                               OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
                               OSSL_PARAM_construct_end()};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_from_name(nullptr, sm2_group, nullptr),
                                                                  EVP_PKEY_CTX_free);
  EVP_PKEY* made = nullptr;
  // Making the key checks that the point lies on the curve.
  if (ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
      EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) == 1)
    key.reset(made);
  // A refused point leaves errors on the queue; they are cleared because the null key already
  // reports the failure.
  ERR_clear_error();
  return key;
}

// Keys with no group name, such as RSA keys, fail the lookup and return false, which lets
// blob_of_key try RSA next. A name longer than 15 characters also fails.
bool blob_of_sm2_key(EVP_PKEY* key, ECCPUBLICKEYBLOB& blob) {
  char group[16] = {};
  if (!key || EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1 ||
      strcmp(group, sm2_group) != 0)
    return false;
  // The results of the two lookups are not checked here: a missing coordinate stays null, and
  // field_of_number rejects null.
  BIGNUM *x = nullptr, *y = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  const bn_ptr x_owner(x, BN_free), y_owner(y, BN_free);
  // The blob is cleared before it is filled, so the padding is zero; on false it may hold a partly
  // written X.
  memset(&blob, 0, sizeof blob);
  blob.BitLen = sm2_bits;
  return field_of_number(x, blob.XCoordinate) && field_of_number(y, blob.YCoordinate);
}

// Dispatches on the alternative the variant holds; with only two alternatives std::get always
// finds the SM2 blob.
pkey_ptr key_of_blob(const key_blob& blob) {
  if (const RSAPUBLICKEYBLOB* rsa = std::get_if<RSAPUBLICKEYBLOB>(&blob)) return rsa_key_of_blob(*rsa);
  return sm2_key_of_blob(std::get<ECCPUBLICKEYBLOB>(blob));
}

// SM2 is tried first; the caller's blob changes only on success, so on false it keeps its old
// value.
bool blob_of_key(EVP_PKEY* key, key_blob& blob) {
  ECCPUBLICKEYBLOB sm2{};
  RSAPUBLICKEYBLOB rsa{};
  if (blob_of_sm2_key(key, sm2))
    blob = sm2;
  else if (blob_of_rsa_key(key, rsa))
    blob = rsa;
  else
    return false;
  return true;
}

// Stops at the first form that yields a key: a DER SubjectPublicKeyInfo, for example, is found on
// the third try after both PEM readers fail.
pkey_ptr read_public_key(const std::vector<uint8_t>& data) {
  pkey_ptr key(nullptr, EVP_PKEY_free);
  for (int form = 0; form < 4 && !key; ++form) key.reset(try_public_key(data, form));
  // Failed forms leave errors on the queue even when a later form succeeds, so the queue is
  // cleared either way.
  ERR_clear_error();
  if (!key) fprintf(stderr, "skftool: the key file holds no public key or certificate in PEM or DER\n");
  return key;
}

// The PEM writers return a positive value on success. The BIO owns the text, so it is copied out
// before the BIO is freed.
bool pem_text(const std::function<int(BIO*)>& write, std::vector<uint8_t>& pem) {
  bio_ptr out(BIO_new(BIO_s_mem()), BIO_free);
  if (!out || write(out.get()) <= 0) return false;
  char* text = nullptr;
  const long length = BIO_get_mem_data(out.get(), &text);
  pem.assign(text, text + length);
  return true;
}

bool pem_of_public_key(EVP_PKEY* key, std::vector<uint8_t>& pem) {
  return pem_text([key](BIO* out) { return PEM_write_bio_PUBKEY(out, key); }, pem);
}

// Matches lowercase only; "DER" is rejected.
bool parse_signature_format(const std::string& text, signature_format& format) {
  if (text == "der" || text == "raw") {
    format = text == "der" ? signature_format::der : signature_format::raw;
    return true;
  }
  fprintf(stderr, "skftool: the signature format is der or raw, not \"%s\"\n", text.c_str());
  return false;
}

// Raw output is 64 bytes, the last 32 of r followed by the last 32 of s; DER output is empty when
// building the structure fails.
std::vector<uint8_t> encode_signature(const ECCSIGNATUREBLOB& signature, signature_format format) {
  if (format == signature_format::raw) {
    std::vector<uint8_t> raw(signature.r + field_pad, signature.r + field_size);
    raw.insert(raw.end(), signature.s + field_pad, signature.s + field_size);
    return raw;
  }
  std::vector<uint8_t> der;
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> value(ECDSA_SIG_new(), ECDSA_SIG_free);
  bn_ptr r = number_of_field(signature.r), s = number_of_field(signature.s);
  if (!value || !r || !s || ECDSA_SIG_set0(value.get(), r.get(), s.get()) != 1) return der;
  // After a successful ECDSA_SIG_set0 the signature owns r and s, so releasing them avoids a
  // double free; when set0 fails they stay with the bn_ptrs.
  r.release();
  s.release();
  unsigned char* encoded = nullptr;
  // With a null output pointer, i2d allocates the buffer, which OPENSSL_free releases.
  const int length = i2d_ECDSA_SIG(value.get(), &encoded);
  if (length > 0) der.assign(encoded, encoded + length);
  OPENSSL_free(encoded);
  return der;
}

bool decode_signature(const std::vector<uint8_t>& data, signature_format format, ECCSIGNATUREBLOB& signature) {
  // Clearing first keeps the padding zero in both forms and leaves no old values on failure.
  memset(&signature, 0, sizeof signature);
  if (format == signature_format::raw) {
    // Raw input must be exactly 64 bytes: 63 or 65 are refused.
    if (data.size() != 2 * sm2_size) return false;
    memcpy(signature.r + field_pad, data.data(), sm2_size);
    memcpy(signature.s + field_pad, data.data() + sm2_size, sm2_size);
    return true;
  }
  // d2i moves `at` past the bytes it consumed, which the end check below compares against.
  const unsigned char* at = data.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> value(
      d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(data.size())), ECDSA_SIG_free);
  ERR_clear_error();
  // One signature and nothing after it.
  return value && at == data.data() + data.size() && field_of_number(ECDSA_SIG_get0_r(value.get()), signature.r) &&
         field_of_number(ECDSA_SIG_get0_s(value.get()), signature.s);
}

// Builds SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }. Cipher is read
// for CipherLen bytes, so the blob must be followed by that many bytes, as storage filled by
// cipher_blob_of_der is.
std::vector<uint8_t> der_of_cipher_blob(const ECCCIPHERBLOB& blob) {
  std::vector<uint8_t> der;
  sequence_ptr sequence(sk_ASN1_TYPE_new_null(), free_sequence);
  if (!sequence) return der;
  for (ASN1_TYPE* item : {integer_item(blob.XCoordinate), integer_item(blob.YCoordinate),
                          octets_item(blob.HASH, sizeof blob.HASH), octets_item(blob.Cipher, blob.CipherLen)})
    if (!item || sk_ASN1_TYPE_push(sequence.get(), item) <= 0) {
      ASN1_TYPE_free(item);
      return der;
    }
  unsigned char* encoded = nullptr;
  const int length = i2d_ASN1_SEQUENCE_ANY(sequence.get(), &encoded);
  if (length > 0) der.assign(encoded, encoded + length);
  OPENSSL_free(encoded);
  return der;
}

// Takes exactly four items with a 32-byte hash and a non-empty cipher, and nothing after the
// sequence. A 100-byte cipher gives storage of cipher_blob_header + 100 zeroed bytes.
bool cipher_blob_of_der(const std::vector<uint8_t>& der, std::vector<uint8_t>& storage) {
  const unsigned char* at = der.data();
  sequence_ptr sequence(d2i_ASN1_SEQUENCE_ANY(nullptr, &at, static_cast<long>(der.size())), free_sequence);
  ERR_clear_error();
  if (!sequence || at != der.data() + der.size() || sk_ASN1_TYPE_num(sequence.get()) != 4) return false;
  const ASN1_OCTET_STRING* hash = octets_of(sk_ASN1_TYPE_value(sequence.get(), 2));
  const ASN1_OCTET_STRING* cipher = octets_of(sk_ASN1_TYPE_value(sequence.get(), 3));
  if (!hash || ASN1_STRING_length(hash) != static_cast<int>(sm2_size) || !cipher || ASN1_STRING_length(cipher) <= 0)
    return false;
  const size_t cipher_length = static_cast<size_t>(ASN1_STRING_length(cipher));
  storage.assign(cipher_blob_header + cipher_length, 0);
  ECCCIPHERBLOB* blob = as_cipher_blob(storage);
  // Each coordinate must be a non-negative INTEGER of at most 32 bytes, right-aligned into its
  // field.
  if (!integer_field(sk_ASN1_TYPE_value(sequence.get(), 0), blob->XCoordinate) ||
      !integer_field(sk_ASN1_TYPE_value(sequence.get(), 1), blob->YCoordinate))
    return false;
  memcpy(blob->HASH, ASN1_STRING_get0_data(hash), sm2_size);
  blob->CipherLen = static_cast<ULONG>(cipher_length);
  // The cipher bytes start at the offset of Cipher and run past the array the structure declares,
  // into the rest of storage.
  memcpy(storage.data() + cipher_blob_header, ASN1_STRING_get0_data(cipher), cipher_length);
  return true;
}

}  // namespace skftool
