// Raw RSA operations, encryption and decryption: with a container's key
// pair, with a caller's public key, and with a caller's private key that is
// loaded into the token's volatile memory for the operation.
#include <vector>

#include "core/export_frame.h"
#include "crypto/rsa_key_forms.h"
#include "crypto/rsa_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {

// Answer cap, in bytes, for the raw container operations and for every operation with a caller's
// key.
constexpr size_t raw_answer_limit = 512;
// Larger answer cap for the container encrypt and decrypt commands.
constexpr size_t cipher_answer_limit = 1024;
// The private-key blob goes to the token's memory in two commands: the
// public fields (chaining bit set), then the private ones.
constexpr size_t ram_key_first_part = offsetof(RSAPRIVATEKEYBLOB, PrivateExponent);
// P1 of the operation that uses the key just loaded into the token's volatile memory.
constexpr uint8_t external_key_p1 = 1;

// Shared body of the four container exports: command `id` runs with the selector and `capacity`
// through container_key_answer. Private-key commands pass needs_login, so a user who has not
// logged in gets SAR_USER_NOT_LOGGED_IN before anything is sent.
ULONG container_operation(HCONTAINER hContainer, ULONG selector, cmd id, size_t capacity, bool needs_login,
                          const BYTE* input, ULONG length, BYTE* out, ULONG* out_length) {
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  // A null input is accepted only with length 0. The selector is checked before it is narrowed to
  // uint8_t below.
  if ((!input && length) || !out_length || selector > max_key_selector) return SAR_INVALIDPARAMERR;
  if (needs_login && !user_logged_in(found)) return SAR_USER_NOT_LOGGED_IN;
  return container_key_answer(found, {id, static_cast<uint8_t>(selector), 0, capacity}, bytes_of(input, length), out,
                              out_length);
}

// Public-key operations with the caller's key in the token's form; P1 0 is
// the raw operation, 1 the padded encryption.
ULONG public_key_operation(gm_sc_dev& device, cmd id, const RSAPUBLICKEYBLOB& key, const BYTE* input, ULONG length,
                           BYTE* out, ULONG* out_length) {
  // Command data in order: the key in the token's form, then the input length, then the input
  // itself.
  command_writer data;
  // A key blob the token form cannot hold is refused before any command goes out.
  if (!put_rsa_public_form(data, key)) return SAR_INVALIDPARAMERR;
  data.be32(length).bytes(bytes_of(input, length));
  return answer_for_caller(device, id, {.data = data.view()}, raw_answer_limit, out, out_length);
}

// Loads a private-key blob into the token's volatile memory.
ULONG load_private_key(gm_sc_dev& device, const RSAPRIVATEKEYBLOB& key) {
  // The blob travels as raw struct bytes, so its layout is what the token reads; offsetof splits
  // it at PrivateExponent.
  const auto blob = bytes_of(&key, sizeof key);
  std::unique_ptr<gm_apdu> first =
      build_command(cmd::import_ext_rsa_key_pair_to_ram, {.data = blob.first(ram_key_first_part)});
  // With chaining set, the first command is one part of a longer one, and the private fields
  // follow in the second.
  first->set_chaining();
  // If the first part fails, no private field is sent, and the token code is mapped to a SAR_
  // result.
  if (const int rc = run_operation(device.transport, std::move(first)); rc != token_ok) return token_failure(rc);
  return send_token_command(device.transport, cmd::import_ext_rsa_key_pair_to_ram,
                            {.data = blob.subspan(ram_key_first_part)});
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAPublicOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbInput,
                                                          ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return locked_export([&]() -> ULONG {
    // Public operation: no login needed.
    return container_operation(hContainer, ulKeySpec, cmd::rsa_public, raw_answer_limit, false, pbInput, ulInputLen,
                               pbOutput, pulOutputLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAPrivateOperation(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbInput,
                                                           ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return locked_export([&]() -> ULONG {
    // Uses the container's private key, so a logged-in user is required.
    return container_operation(hContainer, ulKeySpec, cmd::rsa_private, raw_answer_limit, true, pbInput, ulInputLen,
                               pbOutput, pulOutputLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAEncrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbInput,
                                                  ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return locked_export([&]() -> ULONG {
    // Same path as the raw operations, with the larger answer cap.
    return container_operation(hContainer, ulKeySpec, cmd::rsa_encrypt, cipher_answer_limit, false, pbInput,
                               ulInputLen, pbOutput, pulOutputLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSADecrypt(HCONTAINER hContainer, ULONG ulKeySpec, BYTE* pbInput,
                                                  ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return locked_export([&]() -> ULONG {
    // Needs login, like the raw private operation.
    return container_operation(hContainer, ulKeySpec, cmd::rsa_decrypt, cipher_answer_limit, true, pbInput,
                               ulInputLen, pbOutput, pulOutputLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_RSAPrvKeyDecrypt(HCONTAINER hContainer, BYTE* pbInput, ULONG ulInputLen,
                                                        BYTE* pbOutput, ULONG* pulOutputLen) {
  // Always uses selector 0 through SKF_RSADecrypt, which takes the lock; this export adds no lock
  // of its own around the call.
  return SKF_RSADecrypt(hContainer, 0, pbInput, ulInputLen, pbOutput, pulOutputLen);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob,
                                                             BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                                             ULONG* pulOutputLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    // Unlike SKF_ExtRSAEncrypt, the input is required and its length must pass
    // rsa_block_length_accepted. An unknown device handle also gives SAR_INVALIDPARAMERR rather
    // than a handle error.
    if (!device || !rsa_block_length_accepted(ulInputLen) || !pRSAPubKeyBlob || !pbInput || !pulOutputLen)
      return SAR_INVALIDPARAMERR;
    // The raw operation gives one modulus, as long as its input.
    if (!pbOutput) {
      *pulOutputLen = ulInputLen;
      // A size query sends nothing: a 256-byte input reports 256. A buffer that is present but
      // small is passed on to answer_for_caller.
      return SAR_OK;
    }
    return public_key_operation(*device, cmd::ex_rsa_pub_key_operation, *pRSAPubKeyBlob, pbInput, ulInputLen,
                                pbOutput, pulOutputLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtRSAEncrypt(DEVHANDLE hDev, RSAPUBLICKEYBLOB* pRSAPubKeyBlob, BYTE* pbInput,
                                                     ULONG ulInputLen, BYTE* pbOutput, ULONG* pulOutputLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    // No block-length rule here, and a null input is allowed with length 0.
    if (!device || !pRSAPubKeyBlob || (!pbInput && ulInputLen) || !pulOutputLen) return SAR_INVALIDPARAMERR;
    return public_key_operation(*device, cmd::ex_rsa_pub_key_encrypt, *pRSAPubKeyBlob, pbInput, ulInputLen,
                                pbOutput, pulOutputLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB* pRSAPriKeyBlob,
                                                             BYTE* pbInput, ULONG ulInputLen, BYTE* pbOutput,
                                                             ULONG* pulOutputLen) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !pRSAPriKeyBlob || (!pbInput && ulInputLen) || !pulOutputLen) return SAR_INVALIDPARAMERR;
    // The key is loaded on every call, and the operation follows inside the same locked_export
    // call.
    if (const ULONG rc = load_private_key(*device, *pRSAPriKeyBlob); rc != SAR_OK) return rc;
    // The input goes as is, with no key and no length field, unlike the public-key commands.
    const command_args args{.p1 = external_key_p1, .data = bytes_of(pbInput, ulInputLen)};
    return answer_for_caller(*device, cmd::rsa_operation, args, raw_answer_limit, pbOutput, pulOutputLen);
  });
}
