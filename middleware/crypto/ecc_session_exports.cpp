// Session keys wrapped under a peer's SM2 public key: a new key the token
// makes in the container, or a key a handle already names. The wrapped key
// comes back in the cipher form; a cipher longer than a session key can be
// is refused before the caller's blob is written.
#include "core/algorithms.h"
#include "core/export_frame.h"
#include "crypto/ecc_steps.h"
#include "crypto/session_key_steps.h"
#include "device/session_keys.h"

namespace veltrakey {
namespace {

// The longest session key the cipher form may carry.
constexpr size_t wrapped_key_limit = 64;
constexpr size_t key_id_size = 2;
constexpr size_t export_answer_limit = cipher_form_header + wrapped_key_limit;
// A new key's answer is read whole even when its cipher is too long, so
// that the key can be given back.
constexpr size_t new_key_cipher_limit = 1024;
constexpr size_t new_key_answer_limit = cipher_form_header + new_key_cipher_limit + key_id_size;

// The by-handle forms: P1 0 or 1, the key's ids, the peer's key.
ULONG export_by_handle(HANDLE hSessionKey, uint8_t p1, const ECCPUBLICKEYBLOB* peer, ECCCIPHERBLOB* wrapped) {
  return locked_export([&]() -> ULONG {
    if (!peer || !wrapped) return SAR_INVALIDPARAMERR;
    const found_session_key found = find_session_key(hSessionKey);
    if (!found.key) return SAR_INVALIDHANDLEERR;
    command_writer data;
    put_ids(data, *found.container).be16(found.key->key_id);
    put_public_key_form(data, *peer);
    std::vector<uint8_t> answer;
    if (const ULONG rc = send_token_command(found.device->transport, cmd::ecc_export_session_key_ex,
                                            {.p1 = p1, .data = data.view()}, &answer,
                                            {.capacity = export_answer_limit});
        rc != SAR_OK)
      return rc;
    cipher_form form;
    if (const ULONG rc = parse_cipher_form(answer, 0, wrapped_key_limit, form); rc != SAR_OK) return rc;
    fill_cipher_blob(form, *wrapped);
    return SAR_OK;
  });
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId,
                                                           ECCPUBLICKEYBLOB* pPubKey, PECCCIPHERBLOB pData,
                                                           HANDLE* phSessionKey) {
  return locked_export([&]() -> ULONG {
    if (!pPubKey || !pData || !phSessionKey) return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    // The token judges the algorithm; the key object keeps its full name.
    const ULONG algorithm = translate_symmetric_algorithm(ulAlgId);
    command_writer data;
    put_ids(data, *found.container);
    put_public_key_form(data, *pPubKey).be32(algorithm);
    std::vector<uint8_t> answer;
    if (const ULONG rc = send_token_command(found.device->transport, cmd::ecc_export_session_key,
                                            {.data = data.view()}, &answer, {.capacity = new_key_answer_limit});
        rc != SAR_OK)
      return rc;
    cipher_form form;
    if (parse_cipher_form(answer, key_id_size, new_key_cipher_limit, form) != SAR_OK) return SAR_FAIL;
    const uint16_t key_id = static_cast<uint16_t>(form.trailing[0] << 8 | form.trailing[1]);
    if (form.cipher.size() > wrapped_key_limit) {
      // No handle will name the key the token made: its room goes back.
      destroy_token_key(*found.device, found.container->application_id, found.container->container_id, key_id);
      return SAR_FAIL;
    }
    fill_cipher_blob(form, *pData);
    add_session_key(*found.device, *found.container, key_id, algorithm, phSessionKey);
    return SAR_OK;
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCExportSessionKeyByHandle(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                                                   PECCCIPHERBLOB pData) {
  return export_by_handle(hSessionKey, 0, pPubKey, pData);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCExportSessionKeyByHandleEx(HANDLE hSessionKey, ECCPUBLICKEYBLOB* pPubKey,
                                                                     PECCCIPHERBLOB pData) {
  return export_by_handle(hSessionKey, 1, pPubKey, pData);
}
