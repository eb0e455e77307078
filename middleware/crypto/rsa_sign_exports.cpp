// RSA signatures: made with a container's key pair (plainly, with a hash
// code, or confirmed by the user at the token) and verified with a
// container's key or a caller's public key. Padding and DigestInfo are the
// token's; the host passes the data and the hash code.
#include <vector>

#include "core/export_frame.h"
#include "crypto/digest_steps.h"
#include "crypto/confirmation_wait.h"
#include "crypto/rsa_key_forms.h"
#include "crypto/rsa_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {

// The most answer bytes a plain or hash-coded signature takes; the confirmed signature is held to
// the smaller limit below.
constexpr size_t signature_limit = 2048;
constexpr size_t interactive_signature_limit = 1024;
// The container signature's fixed selector and "data as given" hash code.
constexpr uint8_t sign_data_selector = 2;
constexpr uint8_t data_as_given = 0x80;

// Shared by the plain and hash-coded signatures, which differ only in the command and the data
// limit. The handle is checked before the parameters, so an unknown handle with null data gives
// SAR_INVALIDHANDLEERR.
ULONG sign_export(HCONTAINER hContainer, const key_command& command, size_t data_limit, BYTE* data, ULONG length,
                  BYTE* signature, ULONG* signature_length) {
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  // The limit is exclusive: with rsa_sign_data_limit at 246, 245 bytes pass and 246 are refused;
  // the hash-coded signature stops at 244.
  if (!data || !signature_length || length >= data_limit) return SAR_INVALIDPARAMERR;
  if (!user_logged_in(found)) return SAR_USER_NOT_LOGGED_IN;
  // The signature reaches the caller by the size-query convention, so a length query still sends
  // the command to the token.
  return container_key_answer(found, command, bytes_of(data, length), signature, signature_length);
}

// "RSAVerify" with the caller's public key; the token's verdict is the
// result.
ULONG verify_with_key(DEVHANDLE hDev, const RSAPUBLICKEYBLOB* key, uint8_t hash_code, const BYTE* data,
                      ULONG length, const BYTE* signature, ULONG signature_length) {
  gm_sc_dev* device = find_device(hDev);
  // The signature must be one modulus long, 128 or 256 bytes, which also keeps its length within
  // the 16-bit field written below.
  if (!device || !key || !data || !signature || !rsa_block_length_accepted(signature_length))
    return SAR_INVALIDPARAMERR;
  command_writer form;
  if (!put_rsa_public_form(form, *key)) return SAR_INVALIDPARAMERR;
  form.be32(length).bytes(bytes_of(data, length)).be16(signature_length).bytes(bytes_of(signature, signature_length));
  // Checked after building, so the whole form, key included, must fit one command; nothing is
  // split across commands.
  if (form.size() > device->max_data) return SAR_INDATALENERR;
  // p1 is the fixed selector even with a caller's key; p2 is data_as_given for RSAVerify or the
  // translated hash code for ExtRSAVerify.
  const command_args args{.p1 = sign_data_selector, .p2 = hash_code, .data = form.view()};
  // No answer buffer is passed: the command's status is the verdict.
  return send_token_command(device->transport, cmd::rsa_verify, args);
}

// One attempt of a confirmed signature: the wait count leads the data.
ULONG interactive_attempt(HCONTAINER hContainer, const key_command& command, ULONG wait_count,
                          std::span<const uint8_t> data, std::vector<uint8_t>& signature) {
  // The container is found afresh on each attempt rather than carried over from the start step.
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  if (!user_logged_in(found)) return SAR_USER_NOT_LOGGED_IN;
  command_writer unit;
  // The wait count comes before the ids, unlike the other container commands, where the ids lead
  // the data.
  unit.be16(wait_count);
  put_ids(unit, *found.container).bytes(data);
  if (unit.size() > found.device->max_data) return SAR_INDATALENERR;
  const command_args args{.p1 = command.p1, .p2 = command.p2, .data = unit.view()};
  // The token's answer, at most command.capacity bytes, fills `signature`; the caller reads it
  // only after confirm_at_token reports success.
  return send_token_command(found.device->transport, command.id, args, &signature, {.capacity = command.capacity});
}

// The cancel carries no data, only the selector and hash code that name the pending request.
ULONG send_interactive_cancel(const found_container& found, uint8_t selector, uint8_t hash_code) {
  return send_token_command(found.device->transport, cmd::rsa_sign_interactive_cancel,
                            {.p1 = selector, .p2 = hash_code});
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                                   BYTE* pbSignature, ULONG* pulSignLen) {
  return locked_export([&]() -> ULONG {
    const key_command command{cmd::rsa_sign_data, sign_data_selector, data_as_given, signature_limit};
    return sign_export(hContainer, command, rsa_sign_data_limit, pbData, ulDataLen, pbSignature, pulSignLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSASignEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashAlgId,
                                                 BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                                 ULONG* pulSignLen) {
  return locked_export([&]() -> ULONG {
    // Checked before the cast to one byte, which would otherwise turn 0x101 into key 1.
    if (ulKeySpec > max_key_selector) return SAR_INVALIDPARAMERR;
    const key_command command{cmd::rsa_sign_ex, static_cast<uint8_t>(ulKeySpec), token_digest_code(ulHashAlgId),
                              signature_limit};
    return sign_export(hContainer, command, rsa_sign_ex_data_limit, pbData, ulDataLen, pbSignature, pulSignLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbData,
                                                 ULONG ulDataLen, BYTE* pbSignature, ULONG ulSignLen) {
  return locked_export([&]() -> ULONG {
    return verify_with_key(hDev, pRSAPubKeyBlob, data_as_given, pbData, ulDataLen, pbSignature, ulSignLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtRSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                                    ULONG ulHashAlgId, BYTE* pbData, ULONG ulDataLen,
                                                    BYTE* pbSignature, ULONG ulSignLen) {
  return locked_export([&]() -> ULONG {
    return verify_with_key(hDev, pRSAPubKeyBlob, token_digest_code(ulHashAlgId), pbData, ulDataLen, pbSignature,
                           ulSignLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAVerifyEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulHashAlgId,
                                                   BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                                   ULONG ulSignLen) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (!pbData || !pbSignature || ulKeySpec > max_key_selector) return SAR_INVALIDPARAMERR;
    command_writer data;
    // Only the data is length-prefixed: the signature is neither checked nor sent with a length,
    // so the token takes every byte after the data as the signature.
    put_ids(data, *found.container).be32(ulDataLen).bytes(bytes_of(pbData, ulDataLen)).bytes(
        bytes_of(pbSignature, ulSignLen));
    // A too-long message is refused on the host before any command is sent.
    if (data.size() > found.device->max_data) return SAR_INDATALENERR;
    const command_args args{.p1 = static_cast<uint8_t>(ulKeySpec), .p2 = token_digest_code(ulHashAlgId),
                            .data = data.view()};
    return send_token_command(found.device->transport, cmd::rsa_verify_ex, args);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSASignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec,
                                                              ULONG ulHashAlgId, BYTE* pbData, ULONG ulDataLen,
                                                              ULONG ulWaitCount, BYTE* pbSignature,
                                                              ULONG* pulSignLen) {
  // The lock is taken per step, not for the whole wait.
  return guarded_export([&]() -> ULONG {
    // Parameters are checked once, outside the steps; the handle and the login are checked inside
    // each step.
    if (!pbData || !pulSignLen || ulKeySpec > max_key_selector) return SAR_INVALIDPARAMERR;
    const key_command command{cmd::rsa_sign_interactive, static_cast<uint8_t>(ulKeySpec),
                              token_digest_code(ulHashAlgId), interactive_signature_limit};
    // Runs before the attempts and clears any pending request with the same selector and hash
    // code, so the first attempt starts a new one.
    const auto start = [&]() -> ULONG {
      const found_container found = find_container(hContainer);
      if (!found.container) return SAR_INVALIDHANDLEERR;
      if (!user_logged_in(found)) return SAR_USER_NOT_LOGGED_IN;
      // Ends a request an earlier caller left pending; its outcome is no
      // matter.
      send_interactive_cancel(found, command.p1, command.p2);
      return SAR_OK;
    };
    std::vector<uint8_t> signature;
    // The wait is keyed on the container and selector, the same key the cancel export passes to
    // cancel_confirmations, which lets that export end this wait.
    const ULONG rc = confirm_at_token({hContainer, ulKeySpec}, ulWaitCount, start, [&]() -> ULONG {
      return interactive_attempt(hContainer, command, ulWaitCount, bytes_of(pbData, ulDataLen), signature);
    });
    if (rc != SAR_OK) return rc;
    // On success, a null or too-short pbSignature gets the needed length by the size-query
    // convention.
    return copy_sized_output(signature, pbSignature, pulSignLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSASignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec,
                                                                    ULONG ulHashAlgId) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (ulKeySpec > max_key_selector) return SAR_INVALIDPARAMERR;
    if (!user_logged_in(found)) return SAR_USER_NOT_LOGGED_IN;
    // The token is told first, and its code is what the caller gets back.
    const ULONG rc = send_interactive_cancel(found, static_cast<uint8_t>(ulKeySpec), token_digest_code(ulHashAlgId));
    // A wait of this process ends whatever the token answered.
    cancel_confirmations({hContainer, ulKeySpec});
    return rc;
  });
}
