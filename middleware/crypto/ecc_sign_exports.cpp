// SM2 signatures over a 32-byte digest the caller prepared: made with a
// container's key pair, and verified with any public key. Both run in the
// token.
#include "core/export_frame.h"
#include "crypto/confirmation_wait.h"
#include "crypto/ecc_steps.h"

namespace veltrakey {
namespace {

// Every signing, confirmed-signing and cancel command sends this P1; the key spec travels in P2.
constexpr uint8_t sign_p1 = 2;
// Public-key form, data length, r, s around the data of a verification.
constexpr size_t verify_overhead = public_key_form_size + 4 + 2 * sm2_field_size;

// The signing commands' data: the container's ids and the digest.
ULONG sign_with_container(HCONTAINER hContainer, cmd id, uint8_t selector, BYTE* digest, ULONG digest_length,
                          ULONG length_error, ECCSIGNATUREBLOB* signature) {
  // The checks run in this order: pointers, then the handle, then the length. A bad handle is
  // therefore reported before a wrong digest length.
  if (!digest || !signature) return SAR_INVALIDPARAMERR;
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  if (digest_length != sm2_digest_size) return length_error;
  command_writer data;
  // Exactly 32 digest bytes are appended, which the length check above guarantees the caller
  // supplied.
  put_ids(data, *found.container).bytes({digest, sm2_digest_size});
  return sign_command(*found.device, id, {.p1 = sign_p1, .p2 = selector, .data = data.view()}, *signature);
}

// The attempt of a confirmed signature: the wait count leads the data.
ULONG interactive_attempt(HCONTAINER hContainer, uint8_t selector, ULONG wait_count, const BYTE* digest,
                          ECCSIGNATUREBLOB& signature) {
  // The container is looked up again on each attempt rather than kept from the first one.
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  command_writer data;
  // The wait count is written as a 16-bit big-endian field ahead of the container's ids.
  data.be16(wait_count);
  put_ids(data, *found.container).bytes({digest, sm2_digest_size});
  return sign_command(*found.device, cmd::ecc_sign_data_interactive,
                      {.p1 = sign_p1, .p2 = selector, .data = data.view()}, signature);
}

ULONG send_interactive_cancel(const found_container& found, uint8_t selector) {
  return send_token_command(found.device->transport, cmd::ecc_sign_data_interactive_cancel,
                            {.p1 = sign_p1, .p2 = selector});
}

ULONG verify_export(DEVHANDLE hDev, ECCPUBLICKEYBLOB* key, BYTE* data, ULONG length, ECCSIGNATUREBLOB* signature) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !key || !data || !signature) return SAR_INVALIDPARAMERR;
    // The data travels in one command with the key and the signature.
    if (length > device->max_data || device->max_data - length < verify_overhead) return SAR_INDATALENERR;
    command_writer command(verify_overhead + length);
    // r and s are taken from the second half of their 64-byte fields, so only the 32-byte values
    // are sent.
    put_public_key_form(command, *key)
        .be32(length)
        .bytes({data, length})
        .bytes({signature->r + sm2_field_size, sm2_field_size})
        .bytes({signature->s + sm2_field_size, sm2_field_size});
    // The verdict is the command's status alone; no answer bytes are read back.
    return send_token_command(device->transport, cmd::ecc_verify, {.data = command.view()});
  });
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen,
                                                   PECCSIGNATUREBLOB pSignature) {
  return locked_export([&]() -> ULONG {
    // The plain form sends P2 0 and reports a wrong digest length as SAR_MODULUSLENERR; the Ex
    // form passes the key spec as P2 and reports SAR_INDATALENERR.
    return sign_with_container(hContainer, cmd::ecc_sign_data, 0, pbDigest, ulDigestLen, SAR_MODULUSLENERR,
                               pSignature);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCSignDataEx(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbDigest,
                                                     ULONG ulDigestLen, PECCSIGNATUREBLOB pSignature) {
  return locked_export([&]() -> ULONG {
    return sign_with_container(hContainer, cmd::ecc_sign_data_ex, static_cast<uint8_t>(ulKeySpec), pbDigest,
                               ulDigestLen, SAR_INDATALENERR, pSignature);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                                 ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  // Both verify entry points share one body and send the same command.
  return verify_export(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                                    ULONG ulDataLen, PECCSIGNATUREBLOB pSignature) {
  return verify_export(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCSignDataInteractive(HCONTAINER hContainer, ULONG ulKeySpec,
                                                              ULONG ulWaitCount, BYTE* pbDigest, ULONG ulDigestLen,
                                                              PECCSIGNATUREBLOB pSignature) {
  return guarded_export([&]() -> ULONG {
    // Only the pointers are checked here; the handle and digest-length checks run in `start`,
    // which is handed to confirm_at_token together with the attempt.
    if (!pbDigest || !pSignature) return SAR_INVALIDPARAMERR;
    // Only the low 8 bits of the key spec are kept: 0x101 gives selector 1.
    const uint8_t selector = static_cast<uint8_t>(ulKeySpec);
    const auto start = [&]() -> ULONG {
      const found_container found = find_container(hContainer);
      if (!found.container) return SAR_INVALIDHANDLEERR;
      if (ulDigestLen != sm2_digest_size) return SAR_INDATALENERR;
      // Ends a request an earlier caller left pending; its outcome is no
      // matter.
      send_interactive_cancel(found, selector);
      return SAR_OK;
    };
    // The wait is keyed by the handle and the selector, the same pair that
    // SKF_ECCSignDataInteractiveCancel passes to cancel_confirmations.
    return confirm_at_token({hContainer, selector}, ulWaitCount, start, [&]() -> ULONG {
      return interactive_attempt(hContainer, selector, ulWaitCount, pbDigest, *pSignature);
    });
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ECCSignDataInteractiveCancel(HCONTAINER hContainer, ULONG ulKeySpec) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    const uint8_t selector = static_cast<uint8_t>(ulKeySpec);
    const ULONG rc = send_interactive_cancel(found, selector);
    // A wait of this process ends whatever the token answered.
    cancel_confirmations({hContainer, selector});
    // The caller gets the token's answer to the cancel, even though local waits have already been
    // ended.
    return rc;
  });
}
