// Session keys that arrive wrapped under a container's key pair: unwrapped
// inside the token, or (for an SM2 container and a key of another length
// than 16 bytes) decrypted by the token and set as a value.
#include <string.h>

#include <cstddef>
#include <vector>

#include "core/algorithms.h"
#include "core/export_frame.h"
#include "crypto/ecc_forms.h"
#include "crypto/session_key_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/object_handles.h"
#include "hostcrypto/secure_buffer.h"

namespace veltrakey {
namespace {

constexpr ULONG rsa_container = 1;
constexpr ULONG sm2_container = 2;
// The most wrapped bytes one "ImportSessionKey" carries.
constexpr size_t max_wrapped = 1024;
// The length of a wrapped key the token unwraps itself.
constexpr ULONG token_unwrapped_length = 16;
// Room for a key decrypted by the token.
constexpr size_t decrypted_key_room = 256;

// A caller's cipher blob, copied to storage aligned for the structure:
// only when the given length holds its header and its whole cipher.
class cipher_blob_copy {
public:
  ULONG copy(const BYTE* data, ULONG length) {
    if (length < cipher_blob_header) return SAR_INDATALENERR;
    ULONG cipher_length = 0;
    memcpy(&cipher_length, data + offsetof(ECCCIPHERBLOB, CipherLen), sizeof cipher_length);
    if (cipher_length > length - cipher_blob_header) return SAR_INDATALENERR;
    const size_t used = cipher_blob_header + cipher_length;
    storage_.assign((std::max(used, sizeof(ECCCIPHERBLOB)) + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    memcpy(storage_.data(), data, used);
    return SAR_OK;
  }
  ECCCIPHERBLOB& blob() { return *reinterpret_cast<ECCCIPHERBLOB*>(storage_.data()); }

private:
  std::vector<uint64_t> storage_;
};

// app, cont, algorithm, wrapped length, wrapped bytes: an SM2 container's
// blob travels in the token's cipher form.
ULONG put_wrapped(command_writer& data, ULONG container_type, const BYTE* wrapped, ULONG length) {
  if (container_type != sm2_container) {
    if (length > max_wrapped) return SAR_INDATALENERR;
    data.be32(length).bytes({wrapped, length});
    return SAR_OK;
  }
  cipher_blob_copy copy;
  if (const ULONG rc = copy.copy(wrapped, length); rc != SAR_OK) return rc;
  if (cipher_form_header + copy.blob().CipherLen > max_wrapped) return SAR_INDATALENERR;
  command_writer form(cipher_form_header + copy.blob().CipherLen);
  put_cipher_form(form, copy.blob());
  data.be32(static_cast<uint32_t>(form.size())).bytes(form.view());
  return SAR_OK;
}

ULONG import_session_key_ex(HCONTAINER hContainer, ULONG key_pair, ULONG algorithm_id, const BYTE* wrapped,
                            ULONG length, HANDLE* handle) {
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  if (!wrapped || !length || !handle) return SAR_INVALIDPARAMERR;
  // The token judges the identifier.
  const ULONG algorithm = translate_symmetric_algorithm(algorithm_id);
  std::vector<uint8_t> info;
  if (const ULONG rc = read_container_info(*found.device, *found.application, *found.container, info); rc != SAR_OK)
    return rc;
  command_writer data(16 + max_wrapped);
  put_ids(data, *found.container).be32(algorithm);
  if (const ULONG rc = put_wrapped(data, info[0], wrapped, length); rc != SAR_OK) return rc;
  return create_session_key(*found.device, *found.container, cmd::import_session_key,
                            {.p1 = static_cast<uint8_t>(key_pair), .data = data.view()}, algorithm, handle);
}

// The key decrypted by the token and set as a value, each step a call of
// its own: the decrypted value never outlives this function.
ULONG import_decrypted(HCONTAINER hContainer, ULONG algorithm_id, const BYTE* wrapped, ULONG length, HANDLE* handle) {
  const ULONG cleared = locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    found.application->ext_state_1 = 0;  // as XKF_SetApplicationExtAtttr(hApp, 0x80002001)
    return SAR_OK;
  });
  if (cleared != SAR_OK) return cleared;
  cipher_blob_copy copy;
  if (const ULONG rc = copy.copy(wrapped, length); rc != SAR_OK) return rc;
  secure_buffer key(decrypted_key_room);
  ULONG key_length = static_cast<ULONG>(key.size());
  if (const ULONG rc = SKF_ECCPrvKeyDecryptEx(hContainer, 0, &copy.blob(), key.data(), &key_length); rc != SAR_OK)
    return rc;
  // A value shorter than the algorithm's key would be set padded with zeros.
  const auto algorithm = find_symmetric_algorithm(translate_symmetric_algorithm(algorithm_id));
  if (algorithm && key_length < algorithm->key_bytes) return SAR_INDATAERR;
  return SKF_SetSessionKey(hContainer, key.data(), algorithm_id, handle);
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportSessionKeyEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulAlgId,
                                                          BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey) {
  return locked_export(
      [&] { return import_session_key_ex(hContainer, ulKeySpec, ulAlgId, pbWrapedData, ulWrapedLen, phKey); });
}

// Built from other exports, each with its own lock.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData,
                                                        ULONG ulWrapedLen, HANDLE* phKey) {
  return guarded_export([&]() -> ULONG {
    ULONG type = 0;
    if (SKF_GetContainerType(hContainer, &type) != SAR_OK) type = 0;
    if (type != rsa_container) {
      // The cipher length sits at offset 160: the data must reach past it.
      if (!pbWrapedData || ulWrapedLen < cipher_blob_header) return SAR_INDATALENERR;
      ULONG cipher_length = 0;
      memcpy(&cipher_length, pbWrapedData + offsetof(ECCCIPHERBLOB, CipherLen), sizeof cipher_length);
      if (cipher_length != token_unwrapped_length)
        return import_decrypted(hContainer, ulAlgId, pbWrapedData, ulWrapedLen, phKey);
    }
    return SKF_ImportSessionKeyEx(hContainer, 0, ulAlgId, pbWrapedData, ulWrapedLen, phKey);
  });
}
