// Session keys wrapped under a caller's RSA public key: a new key the token
// makes in the container, or one a handle already names. The wrapped key is
// one modulus long, so its length is known before the token is asked and a
// size query makes no key.
#include <vector>

#include "core/algorithms.h"
#include "core/export_frame.h"
#include "crypto/rsa_key_forms.h"
#include "crypto/session_key_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/session_keys.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {

constexpr size_t key_id_size = 2;
constexpr size_t new_key_answer_limit = 1026;
constexpr size_t wrapped_key_limit = 1024;

// Appends the peer key's form to the command data, then answers a size
// query, or a buffer too short for the wrapped key, without the token.
// `answered` tells whether the call ends here with the code returned.
ULONG prepare_wrapping(command_writer& data, const RSAPUBLICKEYBLOB& key, BYTE* out, ULONG* out_length,
                       bool& answered) {
  answered = true;
  if (!put_rsa_public_form(data, key)) return SAR_INVALIDPARAMERR;
  const ULONG needed = static_cast<ULONG>(rsa_modulus_bytes(key.BitLen));
  answered = !out || *out_length < needed;
  if (!answered) return SAR_OK;
  const ULONG rc = out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
  *out_length = needed;
  return rc;
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                                           RSAPUBLICKEYBLOB* pPubKey, BYTE* pbData,
                                                           ULONG* pulDataLen, HANDLE* phSessionKey) {
  return locked_export([&]() -> ULONG {
    if (!hContainer || !pPubKey || !phSessionKey || !pulDataLen) return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    const ULONG algorithm = translate_symmetric_algorithm(ulAlgId);
    command_writer data;
    put_ids(data, *found.container).be32(algorithm);
    bool answered = false;
    if (const ULONG rc = prepare_wrapping(data, *pPubKey, pbData, pulDataLen, answered); answered) return rc;
    std::vector<uint8_t> answer;
    if (const ULONG rc = send_token_command(found.device->transport, cmd::rsa_export_session_key,
                                            {.data = data.view()}, &answer, {.capacity = new_key_answer_limit});
        rc != SAR_OK)
      return rc;
    if (answer.size() <= key_id_size) return SAR_FAIL;
    const uint32_t key_id = uint32_t{answer[0]} << 8 | answer[1];
    const std::span<const uint8_t> wrapped = std::span(answer).subspan(key_id_size);
    // A key the caller cannot receive is of no use to anyone: the token
    // forgets it rather than keep it without a handle.
    if (wrapped.size() > *pulDataLen) {
      destroy_token_key(*found.device, found.container->application_id, found.container->container_id, key_id);
      *pulDataLen = static_cast<ULONG>(wrapped.size());
      return SAR_BUFFER_TOO_SMALL;
    }
    const ULONG rc = copy_sized_output(wrapped, pbData, pulDataLen);
    add_session_key(*found.device, *found.container, key_id, algorithm, phSessionKey);
    return rc;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAExportSessionKeyByHandle(HANDLE hSessionKey, RSAPUBLICKEYBLOB* pPubKey,
                                                                   BYTE* pbData, ULONG* pulDataLen) {
  return locked_export([&]() -> ULONG {
    const found_session_key found = find_session_key(hSessionKey);
    if (!found.key) return SAR_INVALIDHANDLEERR;
    if (!pPubKey || !pulDataLen) return SAR_INVALIDPARAMERR;
    command_writer data;
    put_ids(data, *found.container).be16(found.key->key_id);
    bool answered = false;
    if (const ULONG rc = prepare_wrapping(data, *pPubKey, pbData, pulDataLen, answered); answered) return rc;
    std::vector<uint8_t> wrapped;
    if (const ULONG rc = send_token_command(found.device->transport, cmd::rsa_export_session_key_ex,
                                            {.data = data.view()}, &wrapped, {.capacity = wrapped_key_limit});
        rc != SAR_OK)
      return rc;
    return copy_sized_output(wrapped, pbData, pulDataLen);
  });
}
