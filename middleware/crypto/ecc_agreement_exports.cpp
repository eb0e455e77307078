// The SM2 key agreement in the token. The initiator first has the token make
// an ephemeral pair bound to the container (the agreement handle names it),
// then sends the responder's keys and identity to get the agreed session
// key; the responder does both in one step. Identities go as given, each
// after its 4-byte length.
#include "core/algorithms.h"
#include "core/export_frame.h"
#include "crypto/ecc_steps.h"
#include "crypto/session_key_steps.h"

namespace veltrakey {
namespace {

constexpr size_t ephemeral_answer_limit = 132;
constexpr size_t agreed_key_answer_limit = 64;
constexpr size_t agreed_key_id_size = 4;

// P1 of the Ex forms: 1 when the caller's flag (low byte) is 0.
uint8_t negated_flag(ULONG flag) { return static_cast<uint8_t>(flag) == 0 ? 1 : 0; }

// An identity as given: null only when empty.
bool identity_given(const BYTE* id, ULONG length) { return id || length == 0; }

command_writer& put_identity(command_writer& out, const BYTE* id, ULONG length) {
  return out.be32(length).bytes({id, length});
}

// Whether the command fits one command of the device.
ULONG fits_device(const gm_sc_dev& device, const command_writer& data) {
  return data.size() <= device.max_data ? SAR_OK : SAR_INDATALENERR;
}

// What the id an agreement command answers with names: a session key in
// the token's key store, or the token's pending agreement.
enum class agreement_answer { session_key, pending_agreement };

// An agreement command whose answer is the own ephemeral key and the id of
// a new key object (agreement or session key) in the container.
ULONG ephemeral_command(const found_container& found, cmd id, uint8_t p1, const command_writer& data,
                        ULONG algorithm, agreement_answer names, ECCPUBLICKEYBLOB& ephemeral, HANDLE* handle) {
  if (const ULONG rc = fits_device(*found.device, data); rc != SAR_OK) return rc;
  std::vector<uint8_t> answer;
  if (const ULONG rc = send_token_command(found.device->transport, id, {.p1 = p1, .data = data.view()}, &answer,
                                          {.capacity = ephemeral_answer_limit});
      rc != SAR_OK)
    return rc;
  ECCPUBLICKEYBLOB key{};
  uint32_t key_id = 0;
  if (const ULONG rc = read_ephemeral_key(answer, key, key_id); rc != SAR_OK) return rc;
  ephemeral = key;
  // An agreement's id is not the id of a key in the store: its handle must
  // neither serve as a session key nor, closed, destroy the session key
  // that happens to share the id.
  add_session_key(*found.device, *found.container, key_id, algorithm, handle).agreement =
      names == agreement_answer::pending_agreement;
  return SAR_OK;
}

ULONG responder_export(HCONTAINER hContainer, uint8_t p1, ULONG algorithm, const ECCPUBLICKEYBLOB* peer,
                       const ECCPUBLICKEYBLOB* peer_ephemeral, ECCPUBLICKEYBLOB* ephemeral, const BYTE* id,
                       ULONG id_length, const BYTE* peer_id, ULONG peer_id_length, HANDLE* handle) {
  return locked_export([&]() -> ULONG {
    if (!peer || !peer_ephemeral || !ephemeral || !handle || !identity_given(id, id_length) ||
        !identity_given(peer_id, peer_id_length))
      return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    const ULONG translated = translate_symmetric_algorithm(algorithm);
    command_writer data;
    put_ids(data, *found.container).be32(translated);
    put_public_key_form(data, *peer);
    put_public_key_form(data, *peer_ephemeral);
    put_identity(data, peer_id, peer_id_length);
    put_identity(data, id, id_length);
    return ephemeral_command(found, cmd::generate_agreement_data_and_key_with_ecc, p1, data, translated,
                             agreement_answer::session_key, *ephemeral, handle);
  });
}

ULONG initiator_key_export(HANDLE hAgreementHandle, uint8_t p1, const ECCPUBLICKEYBLOB* peer,
                           const ECCPUBLICKEYBLOB* peer_ephemeral, const BYTE* peer_id, ULONG peer_id_length,
                           HANDLE* handle) {
  return locked_export([&]() -> ULONG {
    if (!peer || !peer_ephemeral || !handle || !identity_given(peer_id, peer_id_length)) return SAR_INVALIDPARAMERR;
    const found_session_key found = find_agreement(hAgreementHandle);
    if (!found.key) return SAR_INVALIDHANDLEERR;
    command_writer data;
    put_ids(data, *found.container).be32(found.key->key_id);
    put_public_key_form(data, *peer);
    put_public_key_form(data, *peer_ephemeral);
    put_identity(data, peer_id, peer_id_length);
    if (const ULONG rc = fits_device(*found.device, data); rc != SAR_OK) return rc;
    std::vector<uint8_t> answer;
    if (const ULONG rc = send_token_command(found.device->transport, cmd::generate_key_with_ecc,
                                            {.p1 = p1, .data = data.view()}, &answer,
                                            {.capacity = agreed_key_answer_limit});
        rc != SAR_OK)
      return rc;
    if (answer.size() < agreed_key_id_size) return SAR_FAIL;
    add_session_key(*found.device, *found.container, read_be32(answer), found.key->algorithm, handle);
    return SAR_OK;
  });
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                                                    ECCPUBLICKEYBLOB* pTempECCPubKeyBlob,
                                                                    BYTE* pbID, ULONG ulIDLen,
                                                                    HANDLE* phAgreementHandle) {
  return locked_export([&]() -> ULONG {
    if (!pTempECCPubKeyBlob || !phAgreementHandle || !identity_given(pbID, ulIDLen)) return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    const ULONG algorithm = translate_symmetric_algorithm(ulAlgId);
    command_writer data;
    put_identity(put_ids(data, *found.container).be32(algorithm), pbID, ulIDLen);
    return ephemeral_command(found, cmd::generate_agreement_data_with_ecc, 0, data, algorithm,
                             agreement_answer::pending_agreement, *pTempECCPubKeyBlob, phAgreementHandle);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(
    HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
    BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
  return responder_export(hContainer, 0, ulAlgId, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob,
                          pTempECCPubKeyBlob, pbID, ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECCEx(
    HCONTAINER hContainer, ULONG ulFlag, ULONG ulAlgId, ECCPUBLICKEYBLOB* pSponsorECCPubKeyBlob,
    ECCPUBLICKEYBLOB* pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID, ULONG ulIDLen,
    BYTE* pbSponsorID, ULONG ulSponsorIDLen, HANDLE* phKeyHandle) {
  return responder_export(hContainer, negated_flag(ulFlag), ulAlgId, pSponsorECCPubKeyBlob,
                          pSponsorTempECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, pbSponsorID, ulSponsorIDLen,
                          phKeyHandle);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                                          ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                          ULONG ulIDLen, HANDLE* phKeyHandle) {
  return initiator_key_export(hAgreementHandle, 0, pECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, phKeyHandle);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenerateKeyWithECCEx(HANDLE hAgreementHandle, ULONG ulFlag,
                                                            ECCPUBLICKEYBLOB* pECCPubKeyBlob,
                                                            ECCPUBLICKEYBLOB* pTempECCPubKeyBlob, BYTE* pbID,
                                                            ULONG ulIDLen, HANDLE* phKeyHandle) {
  return initiator_key_export(hAgreementHandle, negated_flag(ulFlag), pECCPubKeyBlob, pTempECCPubKeyBlob, pbID,
                              ulIDLen, phKeyHandle);
}
