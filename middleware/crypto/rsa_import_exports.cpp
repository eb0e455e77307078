// RSA key pairs imported into a container's exchange slot: in clear, or
// encrypted under a session key that is itself wrapped under the
// container's signature key. The token unwraps blobs of its own layout;
// DER keys are unwrapped through the session-key functions and converted
// on the host.
#include <string.h>

#include <algorithm>
#include <iterator>
#include <span>

#include "core/algorithms.h"
#include "core/export_frame.h"
#include "crypto/rsa_key_forms.h"
#include "crypto/rsa_steps.h"
#include "crypto/session_key_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/token_steps.h"
#include "hostcrypto/rsa_key_blob.h"
#include "hostcrypto/secure_buffer.h"
#include "protocol/command_chain.h"

namespace veltrakey {
namespace {

constexpr ULONG exchange_slot = 0;
constexpr ULONG signature_slot = 1;
constexpr size_t default_key_length = 16;
constexpr size_t unwrapped_key_area = 256;
constexpr size_t decrypted_key_area = 2048;
// Keys wrapped for the triple-DES path: two 8-byte halves, used as
// K1 K2 K1 with the three-key cipher in CBC mode. The IV agreed with the
// parties that encrypt such keys is eight zero bytes.
constexpr ULONG two_key_des_caller_values[] = {0x1002, 0x2002};
constexpr ULONG three_key_des_cbc = 0x80000242;
constexpr size_t two_key_des_length = 16;
constexpr size_t des_half = 8;
constexpr size_t des_iv_length = 8;
constexpr ULONG block_padding = 1;
constexpr ULONG no_padding = 0;

// The key length of an algorithm as the caller names it; identifiers the
// library does not take count as 16-byte keys.
size_t key_length_of(ULONG algorithm) {
  const auto found = find_symmetric_algorithm(algorithm);
  return found ? found->key_bytes : default_key_length;
}

// A blob encrypted in whole key-length units with one unit to spare is the
// token's own layout; anything else is taken for an encrypted DER key.
bool token_unwraps(ULONG algorithm, ULONG encrypted_length) {
  const size_t d = key_length_of(algorithm);
  return encrypted_length == d * (rsa_private_blob_size / d + 1);
}

// A clear blob must be whole: the token reads all of its 1164 bytes.
ULONG import_clear(HCONTAINER hContainer, BYTE* blob, ULONG length) {
  if (!blob || length != rsa_private_blob_size) return SAR_INVALIDPARAMERR;
  return SKF_ImportExtRSAKeyPair(hContainer, exchange_slot, reinterpret_cast<RSAPRIVATEKEYBLOB*>(blob));
}

// The token decrypts the session key with the container's signature key
// and the blob with the session key.
ULONG import_on_token(HCONTAINER hContainer, ULONG algorithm, const BYTE* wrapped, ULONG wrapped_length,
                      const BYTE* encrypted, ULONG encrypted_length) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (!wrapped || !wrapped_length || !encrypted) return SAR_INVALIDPARAMERR;
    if (!user_logged_in(found)) return XAR_USER_NOT_VERIFIED;
    command_writer opening;
    put_ids(opening, *found.container)
        .be32(translate_symmetric_algorithm(algorithm))
        .be32(wrapped_length)
        .bytes(bytes_of(wrapped, wrapped_length))
        .be32(0)
        .be32(encrypted_length);
    if (opening.size() > found.device->max_data) return SAR_INDATALENERR;
    const int rc =
        send_chained(found.device->transport, build_command(cmd::import_rsa_key_pair, {.data = opening.view()}),
                     bytes_of(encrypted, encrypted_length), found.device->max_data);
    return rc == token_ok ? SAR_OK : token_failure(rc);
  });
}

// A session key in the container for the length of one import; closed on
// every way out.
class import_session_key {
public:
  import_session_key() = default;
  import_session_key(const import_session_key&) = delete;
  import_session_key& operator=(const import_session_key&) = delete;
  ~import_session_key() {
    if (handle_) SKF_CloseHandle(handle_);
  }
  ULONG set(HCONTAINER hContainer, std::span<const uint8_t> value, ULONG algorithm) {
    return SKF_SetSessionKey(hContainer, const_cast<BYTE*>(value.data()), algorithm, &handle_);
  }
  HANDLE handle() const { return handle_; }

private:
  HANDLE handle_ = nullptr;
};

// The session key, decrypted with the container's signature key; it must
// be exactly `expected` bytes long.
ULONG unwrap_session_key(HCONTAINER hContainer, const BYTE* wrapped, ULONG wrapped_length, size_t expected,
                         secure_buffer& key) {
  key = secure_buffer(unwrapped_key_area);
  ULONG length = static_cast<ULONG>(key.size());
  if (const ULONG rc = SKF_RSADecrypt(hContainer, signature_slot, const_cast<BYTE*>(wrapped), wrapped_length,
                                      key.data(), &length);
      rc != SAR_OK)
    return rc;
  return length == expected ? SAR_OK : SAR_INDATALENERR;
}

// Decrypts the encrypted key with the session key; `plain` receives the
// result.
ULONG decrypt_with(const import_session_key& key, BLOCKCIPHERPARAM param, const BYTE* encrypted, ULONG length,
                   secure_buffer& plain, ULONG& plain_length) {
  if (const ULONG rc = SKF_DecryptInit(key.handle(), param); rc != SAR_OK) return rc;
  plain = secure_buffer(decrypted_key_area);
  plain_length = static_cast<ULONG>(plain.size());
  return SKF_Decrypt(key.handle(), const_cast<BYTE*>(encrypted), length, plain.data(), &plain_length);
}

// The decrypted DER key into the container's exchange slot.
ULONG import_der(HCONTAINER hContainer, const secure_buffer& der, ULONG length) {
  RSAPRIVATEKEYBLOB blob;
  if (!rsa_der_to_blob({der.data(), length}, blob)) return SAR_INDATAERR;
  const ULONG rc = SKF_ImportExtRSAKeyPair(hContainer, exchange_slot, &blob);
  explicit_bzero(&blob, sizeof blob);
  return rc;
}

bool is_two_key_des(ULONG algorithm) {
  return std::find(std::begin(two_key_des_caller_values), std::end(two_key_des_caller_values), algorithm) !=
         std::end(two_key_des_caller_values);
}

// K1 K2 unwrapped, K1 K2 K1 set under the three-key cipher, the DER key
// decrypted in CBC mode with block padding.
ULONG import_two_key_des(HCONTAINER hContainer, const BYTE* wrapped, ULONG wrapped_length, const BYTE* encrypted,
                         ULONG encrypted_length) {
  secure_buffer halves;
  if (const ULONG rc = unwrap_session_key(hContainer, wrapped, wrapped_length, two_key_des_length, halves);
      rc != SAR_OK)
    return rc;
  secure_buffer three_keys(two_key_des_length + des_half);
  memcpy(three_keys.data(), halves.data(), two_key_des_length);
  memcpy(three_keys.data() + two_key_des_length, halves.data(), des_half);
  import_session_key key;
  if (const ULONG rc = key.set(hContainer, {three_keys.data(), three_keys.size()}, three_key_des_cbc); rc != SAR_OK)
    return rc;
  BLOCKCIPHERPARAM param{};
  param.IVLen = des_iv_length;
  param.PaddingType = block_padding;
  secure_buffer der;
  ULONG der_length = 0;
  if (const ULONG rc = decrypt_with(key, param, encrypted, encrypted_length, der, der_length); rc != SAR_OK) return rc;
  return import_der(hContainer, der, der_length);
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportRSAKeyPairDER(HCONTAINER hContainer, ULONG ulSymAlgId,
                                                           BYTE* pbWrappedKey, ULONG ulWrappedKeyLen,
                                                           BYTE* pbEncryptedData, ULONG ulEncryptedDataLen) {
  // Every step is an export of its own, with its own lock.
  return guarded_export([&]() -> ULONG {
    if (!pbWrappedKey || !pbEncryptedData) return SAR_INVALIDPARAMERR;
    // The key length is the one of the cipher the caller's value names,
    // vendor short names included.
    const auto algorithm = symmetric_for(ulSymAlgId);
    if (!algorithm) return SAR_INVALIDPARAMERR;
    secure_buffer value;
    if (const ULONG rc = unwrap_session_key(hContainer, pbWrappedKey, ulWrappedKeyLen, algorithm->key_bytes, value);
        rc != SAR_OK)
      return rc;
    import_session_key key;
    if (const ULONG rc = key.set(hContainer, {value.data(), algorithm->key_bytes}, ulSymAlgId); rc != SAR_OK)
      return rc;
    // Encrypted with block padding, or without.
    secure_buffer der;
    ULONG der_length = 0;
    BLOCKCIPHERPARAM param{};
    param.PaddingType = block_padding;
    if (decrypt_with(key, param, pbEncryptedData, ulEncryptedDataLen, der, der_length) != SAR_OK) {
      param.PaddingType = no_padding;
      if (const ULONG rc = decrypt_with(key, param, pbEncryptedData, ulEncryptedDataLen, der, der_length);
          rc != SAR_OK)
        return rc;
    }
    return import_der(hContainer, der, der_length);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey,
                                                        ULONG ulWrappedKeyLen, BYTE* pbEncryptedData,
                                                        ULONG ulEncryptedDataLen) {
  // Each way runs other exports, or takes the lock itself.
  return guarded_export([&]() -> ULONG {
    if (ulSymAlgId == 0 && !pbWrappedKey && ulWrappedKeyLen == 0)
      return import_clear(hContainer, pbEncryptedData, ulEncryptedDataLen);
    if (is_two_key_des(ulSymAlgId))
      return import_two_key_des(hContainer, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen);
    if (token_unwraps(ulSymAlgId, ulEncryptedDataLen))
      return import_on_token(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData,
                             ulEncryptedDataLen);
    return SKF_ImportRSAKeyPairDER(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData,
                                   ulEncryptedDataLen);
  });
}
