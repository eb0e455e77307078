// RSA key pairs: generated in a container, imported into one in clear, and
// external pairs the token generates and hands out whole.
#include <string.h>

#include <cstddef>

#include <vector>

#include "core/export_frame.h"
#include "crypto/rsa_key_forms.h"
#include "crypto/rsa_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/token_steps.h"
#include "protocol/command_chain.h"

namespace veltrakey {
namespace {

constexpr size_t gen_answer_limit = 260;
constexpr size_t gen_ex_answer_limit = 512;
// The external pair arrives in two parts that make up the private-key blob:
// AlgID, BitLen, Modulus and PublicExponent, then the private fields.
constexpr size_t ext_public_part = offsetof(RSAPRIVATEKEYBLOB, PrivateExponent);
constexpr size_t ext_private_part = sizeof(RSAPRIVATEKEYBLOB) - ext_public_part;

// Asks the token for a new key pair of `bits` under the selector and writes
// its public key. The size is checked before anything is sent and the
// answer must be exactly the public key of that size.
ULONG generate_key_pair(HCONTAINER hContainer, cmd id, ULONG selector, ULONG bits, size_t answer_limit,
                        RSAPUBLICKEYBLOB* blob) {
  if (!rsa_bits_accepted(bits) || !hContainer || !blob || selector > max_key_selector) return SAR_INVALIDPARAMERR;
  const found_container found = find_container(hContainer);
  if (!found.container) return SAR_INVALIDHANDLEERR;
  if (!user_logged_in(found)) return SAR_USER_NOT_LOGGED_IN;
  command_writer data;
  put_ids(data, *found.container).be16(bits);
  std::vector<uint8_t> answer;
  const command_args args{.p1 = static_cast<uint8_t>(selector), .data = data.view()};
  if (const ULONG rc = send_token_command(found.device->transport, id, args, &answer, {.capacity = answer_limit});
      rc != SAR_OK)
    return rc;
  RSAPUBLICKEYBLOB made;
  if (!rsa_public_blob_from(answer, bits, made)) return SAR_FAIL;
  *blob = made;
  return SAR_OK;
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob) {
  return locked_export([&]() -> ULONG {
    return generate_key_pair(hContainer, cmd::gen_rsa_key_pair, 0, ulBitsLen, gen_answer_limit, pBlob);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenRSAKeyPairEx(HCONTAINER hContainer, ULONG ulKeySpec, ULONG ulBitsLen,
                                                       RSAPUBLICKEYBLOB* pBlob) {
  return locked_export([&]() -> ULONG {
    return generate_key_pair(hContainer, cmd::gen_rsa_key_pair_ex, ulKeySpec, ulBitsLen, gen_ex_answer_limit, pBlob);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportExtRSAKeyPair(HCONTAINER hContainer, ULONG ulKeySpec,
                                                           RSAPRIVATEKEYBLOB* pPriKey) {
  return locked_export([&]() -> ULONG {
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (!pPriKey || ulKeySpec > max_key_selector) return SAR_INVALIDPARAMERR;
    if (!user_logged_in(found)) return SAR_USER_NOT_LOGGED_IN;
    command_writer opening;
    put_ids(opening, *found.container);
    const command_args args{.p1 = static_cast<uint8_t>(ulKeySpec), .data = opening.view()};
    const int rc = send_chained(found.device->transport, build_command(cmd::import_ext_rsa_key_pair, args),
                                bytes_of(pPriKey, sizeof *pPriKey), found.device->max_data);
    return rc == token_ok ? SAR_OK : token_failure(rc);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenExtRSAKey(DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB* pBlob) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !pBlob || !rsa_bits_accepted(ulBitsLen)) return SAR_INVALIDPARAMERR;
    std::vector<uint8_t> private_part, public_part;
    command_writer bits;
    bits.be16(ulBitsLen);
    // Both parts must fill the blob exactly; the private one is wiped
    // whatever happens.
    ULONG rc = exact_answer(*device, cmd::gen_ext_rsa_key_pair, {.p1 = 1, .p2 = 1, .data = bits.view()},
                            ext_private_part, private_part);
    if (rc == SAR_OK) rc = exact_answer(*device, cmd::export_ext_rsa_pub_key, {.p1 = 1}, ext_public_part, public_part);
    // BitLen travels big-endian in the public part; the blob holds it in
    // host order.
    if (rc == SAR_OK && read_be32(std::span(public_part).subspan(4)) != ulBitsLen) rc = SAR_FAIL;
    if (rc == SAR_OK) {
      memcpy(pBlob, public_part.data(), ext_public_part);
      memcpy(reinterpret_cast<uint8_t*>(pBlob) + ext_public_part, private_part.data(), ext_private_part);
      pBlob->AlgID = SGD_RSA;
      pBlob->BitLen = ulBitsLen;
    }
    if (!private_part.empty()) explicit_bzero(private_part.data(), private_part.size());
    return rc;
  });
}
