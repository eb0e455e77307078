// SM2 key pairs of a container: generated in the token, imported enveloped
// or in the clear, and the public half of a container's pair read back (an
// RSA pair's too, since callers ask before they know the kind).
#include <algorithm>
#include <vector>

#include "core/export_frame.h"
#include "crypto/ecc_steps.h"
#include "crypto/rsa_key_forms.h"

namespace veltrakey {
namespace {

constexpr ULONG sm2_signature_algorithm = 0x00020100;
constexpr ULONG sm2_exchange_algorithm = 0x00020200;
constexpr size_t public_key_answer_limit = 512;
// Answers up to this length carry an SM2 key, longer ones an RSA key.
constexpr size_t sm2_answer_limit = 128;

// BitLen (1024 or 2048), the modulus of BitLen / 8 bytes, a 4-byte exponent:
// nothing else fills the blob.
ULONG read_rsa_public_key(std::span<const uint8_t> answer, RSAPUBLICKEYBLOB& key) {
  if (answer.size() < 4) return SAR_FAIL;
  return rsa_public_blob_from(answer.subspan(4), read_be32(answer), key) ? SAR_OK : SAR_FAIL;
}

// The blob the answer describes, as bytes for the size-query convention.
ULONG public_key_blob(std::span<const uint8_t> answer, std::vector<uint8_t>& blob) {
  if (answer.size() <= sm2_answer_limit) {
    ECCPUBLICKEYBLOB key{};
    if (const ULONG rc = read_public_key_form(answer, key); rc != SAR_OK) return rc;
    blob.assign(reinterpret_cast<const uint8_t*>(&key), reinterpret_cast<const uint8_t*>(&key) + sizeof key);
    return SAR_OK;
  }
  RSAPUBLICKEYBLOB key{};
  if (const ULONG rc = read_rsa_public_key(answer, key); rc != SAR_OK) return rc;
  blob.assign(reinterpret_cast<const uint8_t*>(&key), reinterpret_cast<const uint8_t*>(&key) + sizeof key);
  return SAR_OK;
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob) {
  return locked_export([&]() -> ULONG {
    if (!hContainer || !pBlob) return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (const ULONG rc = key_pair_login(found); rc != SAR_OK) return rc;
    if (ulAlgId != sm2_signature_algorithm && ulAlgId != sm2_exchange_algorithm) return SAR_INVALIDPARAMERR;
    command_writer data;
    put_ids(data, *found.container).be32(sm2_bits);
    std::vector<uint8_t> answer;
    if (const ULONG rc = exact_answer(*found.device, cmd::gen_ecc_key_pair, {.data = data.view()},
                                      2 * sm2_field_size, answer);
        rc != SAR_OK)
      return rc;
    return read_public_key(answer, *pBlob);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob,
                                                       ULONG* pulBlobLen) {
  return locked_export([&]() -> ULONG {
    if (!pulBlobLen) return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    command_writer data;
    put_ids(data, *found.container);
    // Any non-zero flag asks for the signing pair.
    const command_args args{.p1 = static_cast<uint8_t>(bSignFlag ? 1 : 0), .data = data.view()};
    std::vector<uint8_t> answer, blob;
    if (const ULONG rc = send_token_command(found.device->transport, cmd::export_public_key, args, &answer,
                                            {.capacity = public_key_answer_limit});
        rc != SAR_OK)
      return rc;
    if (const ULONG rc = public_key_blob(answer, blob); rc != SAR_OK) return rc;
    return copy_sized_output(blob, pbBlob, pulBlobLen);
  });
}

// The pair goes in the clear, in the host's own structure layout; both
// halves must describe a 256-bit key before the private one is sent.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportExtECCKeyPair(HCONTAINER hContainer, ULONG ulKeySpec,
                                                           ECCPUBLICKEYBLOB* pPubKey, ECCPRIVATEKEYBLOB* pPriKey) {
  return locked_export([&]() -> ULONG {
    if (!pPubKey || !pPriKey || pPubKey->BitLen != sm2_bits || pPriKey->BitLen != sm2_bits)
      return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    command_writer data(4 + sizeof *pPubKey + sizeof pPriKey->PrivateKey);
    put_ids(data, *found.container).bytes(bytes_of(pPubKey, sizeof *pPubKey)).bytes(pPriKey->PrivateKey);
    return send_token_command(found.device->transport, cmd::import_ext_ecc_key_pair,
                              {.p1 = static_cast<uint8_t>(ulKeySpec), .data = data.view()});
  });
}

// An exchange pair sent enveloped: its private key encrypted under a
// symmetric key, and that key encrypted to the container's signing pair.
extern "C" SKF_EXPORT ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob) {
  return locked_export([&]() -> ULONG {
    if (!pEnvelopedKeyBlob) return SAR_INVALIDPARAMERR;
    const found_container found = find_container(hContainer);
    if (!found.container) return SAR_INVALIDHANDLEERR;
    if (const ULONG rc = key_pair_login(found); rc != SAR_OK) return rc;
    command_writer data(enveloped_key_form_limit);
    put_ids(data, *found.container);
    if (const ULONG rc = put_enveloped_key_form(data, *pEnvelopedKeyBlob); rc != SAR_OK) return rc;
    return send_token_command(found.device->transport, cmd::import_ecc_key_pair, {.data = data.view()});
  });
}
