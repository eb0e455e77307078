// Digests run in the token: started on a device, fed in pieces of the
// token's data size (or from a token file), finished into the caller's
// buffer. The token runs one digest at a time; the host objects only keep
// the algorithm.
#include <memory>
#include <string_view>
#include <vector>

#include "core/algorithms.h"
#include "core/export_frame.h"
#include "crypto/digest_steps.h"
#include "device/command_writer.h"
#include "device/file_info.h"
#include "device/live_handles.h"
#include "device/pieces.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {

constexpr size_t file_name_capacity = 32;

ULONG digest_init_export(DEVHANDLE hDev, ULONG algorithm, ECCPUBLICKEYBLOB* key, BYTE* id, ULONG id_length,
                         HANDLE* handle, bool display) {
  return locked_export([&]() -> ULONG {
    gm_sc_dev* device = find_device(hDev);
    if (!device || !handle || !is_accepted_digest(algorithm)) return SAR_INVALIDPARAMERR;
    // A null or empty identity is no identity: the digest starts without Z.
    signer_identity signer{.key = key, .identity = {}};
    if (id && id_length) {
      if (id_length > max_identity_length) return SAR_INVALIDPARAMERR;
      signer.identity = {id, id_length};
    }
    const uint8_t code = token_digest_code(algorithm);
    if (const ULONG rc = start_digest(*device, code, signer, display); rc != SAR_OK) return rc;
    auto digest = std::make_unique<gm_sc_digest>(code);
    *handle = digest->as_handle();
    device->digests.append(digest.release());
    return SAR_OK;
  });
}

ULONG digest_update_export(HANDLE hHash, BYTE* data, ULONG length, bool display) {
  return locked_export([&]() -> ULONG {
    const found_digest found = find_digest(hHash);
    if (!found.digest) return SAR_INVALIDHANDLEERR;
    if (!data && length) return SAR_INVALIDPARAMERR;
    return update_digest(*found.device, {data, length}, display);
  });
}

// The result length is known from the algorithm, so a null buffer is
// answered without the token and a short one is refused before the token
// finishes the digest, which would lose it.
template <class Finish>
ULONG finish_into(const found_digest& found, BYTE* out, ULONG* out_length, Finish finish) {
  if (!out_length) return SAR_INVALIDPARAMERR;
  const size_t needed = digest_output_length(found.digest->algorithm);
  if (!out || *out_length < needed) {
    const ULONG rc = out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    *out_length = static_cast<ULONG>(needed);
    return rc;
  }
  std::vector<uint8_t> digest;
  if (const ULONG rc = finish(digest); rc != SAR_OK) return rc;
  return copy_sized_output(digest, out, out_length);
}

// A message shorter than one command goes in one "Digest"; a longer one in
// updates and the final step. An empty message is the final step alone.
ULONG digest_message(gm_sc_dev& device, std::span<const uint8_t> message, std::vector<uint8_t>& digest) {
  if (!message.empty() && message.size() < device.max_data)
    return send_token_command(device.transport, cmd::digest, {.data = message}, &digest,
                              {.capacity = digest_answer_limit});
  if (const ULONG rc = update_digest(device, message, false); rc != SAR_OK) return rc;
  return finish_digest(device, digest);
}

// One "DigestFileUpdate": the token adds `length` bytes of the file from
// `offset` to the running digest.
ULONG digest_file_piece(gm_sc_dev& device, const gm_sc_app& app, std::string_view name, size_t offset,
                        size_t length) {
  command_writer data;
  put_ids(data, app)
      .be16(static_cast<uint32_t>(offset))
      .be16(static_cast<uint32_t>(length))
      .be16(static_cast<uint32_t>(name.size()))
      .text(name);
  return send_token_command(device.transport, cmd::digest_file_update,
                            {.data = data.view(), .le = static_cast<int32_t>(length)});
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                                  BYTE* pucID, ULONG ulIDLen, HANDLE* phHash) {
  return digest_init_export(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash, false);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DigestInit_Display(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                                          BYTE* pucID, ULONG ulIDLen, HANDLE* phHash) {
  return digest_init_export(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash, true);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                                              ULONG* pulHashLen) {
  return locked_export([&]() -> ULONG {
    const found_digest found = find_digest(hHash);
    if (!found.digest) return SAR_INVALIDHANDLEERR;
    if (!pbData && ulDataLen) return SAR_INVALIDPARAMERR;
    return finish_into(found, pbHashData, pulHashLen, [&](std::vector<uint8_t>& digest) {
      return digest_message(*found.device, {pbData, ulDataLen}, digest);
    });
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  return digest_update_export(hHash, pbData, ulDataLen, false);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DigestUpdate_Display(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  return digest_update_export(hHash, pbData, ulDataLen, true);
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  return locked_export([&]() -> ULONG {
    const found_digest found = find_digest(hHash);
    if (!found.digest) return SAR_INVALIDHANDLEERR;
    return finish_into(found, pHashData, pulHashLen,
                       [&](std::vector<uint8_t>& digest) { return finish_digest(*found.device, digest); });
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_DigestFile(HANDLE hHash, HAPPLICATION hApplication, LPSTR szFileName,
                                                  ULONG ulOffset) {
  return locked_export([&]() -> ULONG {
    const found_digest found = find_digest(hHash);
    const found_application owner = find_application(hApplication);
    if (!found.digest || !owner.application) return SAR_INVALIDHANDLEERR;
    // The digest runs on one token; its file must be on the same one.
    if (owner.device != found.device) return SAR_INVALIDPARAMERR;
    if (!text_fits(szFileName, file_name_capacity) || !*szFileName) return SAR_INVALIDPARAMERR;
    const std::string_view name(szFileName);
    file_info info{};
    if (const ULONG rc = read_file_info(*found.device, *owner.application, name, info); rc != SAR_OK) return rc;
    const ULONG size = info.size;
    // An offset past the end names no data: refused rather than sent as a
    // negative length.
    if (ulOffset > size) return SAR_INVALIDPARAMERR;
    return for_each_piece(size - ulOffset, found.device->max_data, [&](size_t offset, size_t length) {
      return digest_file_piece(*found.device, *owner.application, name, ulOffset + offset, length);
    });
  });
}
