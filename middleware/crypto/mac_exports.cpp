// MACs computed by the token with a session key: a MAC handle names the
// key, the data goes in pieces of one command each, and the final step
// gives the MAC. Closing the MAC handle leaves the key to its own handle.
#include <memory>
#include <vector>

#include "core/algorithms.h"
#include "core/export_frame.h"
#include "crypto/cipher_steps.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/pieces.h"
#include "device/session_keys.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {

constexpr size_t key_ids_size = 6;
// Some tokens give only the first 4 bytes of the MAC (they answer 0x6C04
// when asked for 16).
constexpr size_t short_mac_length = 4;

command_writer& put_key_ids(command_writer& out, const found_mac& found) {
  return put_ids(out, *found.container).be16(found.mac->key_id);
}

ULONG mac_init(HANDLE hKey, const BLOCKCIPHERPARAM* param, HANDLE* mac_handle) {
  const found_session_key found = find_session_key(hKey);
  if (!found.key) return SAR_INVALIDHANDLEERR;
  if (!param || !mac_handle || param->IVLen > max_iv_length) return SAR_INVALIDPARAMERR;
  command_writer data(key_ids_size + 2 + param->IVLen + 8);
  put_ids(data, *found.container)
      .be16(found.key->key_id)
      .be16(param->IVLen)
      .bytes({param->IV, param->IVLen})
      .be32(param->PaddingType)
      .be32(param->FeedBitLen);
  if (const ULONG rc = send_token_command(found.device->transport, cmd::mac_init, {.data = data.view()});
      rc != SAR_OK)
    return rc;
  auto mac = std::make_unique<gm_sc_mac>(found.key->key_id, found.key->algorithm, found.container->container_id);
  mac->token_session = found.key->token_session;
  *mac_handle = mac->as_handle();
  found.container->macs.append(mac.release());
  return SAR_OK;
}

// The MAC a handle names, when of the token session the transport serves:
// a restarted token lost the MAC's state and its key.
found_mac running_mac(HANDLE h) {
  const found_mac found = find_mac(h);
  return found.mac && made_in_this_session(*found.device, found.mac->token_session) ? found : found_mac{};
}

ULONG mac_update(const found_mac& found, std::span<const uint8_t> data) {
  const size_t max_data = found.device->max_data;
  const size_t piece = max_data > key_ids_size ? max_data - key_ids_size : 0;
  return for_each_piece(data.size(), piece, [&](size_t offset, size_t length) {
    command_writer unit(key_ids_size + length);
    put_key_ids(unit, found).bytes(data.subspan(offset, length));
    return send_token_command(found.device->transport, cmd::mac_update, {.data = unit.view()});
  });
}

// The room is settled before the token finishes the MAC, which it gives
// only once: a buffer of 16 bytes takes the whole MAC (or the 4 bytes a
// token that answers 0x6C04 gives), a buffer of 4 to 15 bytes asks the
// token for the first 4 bytes, and a smaller one is refused with the full
// length while the MAC keeps running.
ULONG mac_final(const found_mac& found, BYTE* out, ULONG* out_length) {
  if (!out_length) return SAR_INVALIDPARAMERR;
  if (!out || *out_length < short_mac_length) {
    const ULONG rc = out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
    *out_length = static_cast<ULONG>(mac_output_length);
    return rc;
  }
  command_writer ids;
  put_key_ids(ids, found);
  std::vector<uint8_t> mac;
  int rc = token_ok;
  if (*out_length >= mac_output_length) {
    rc = mac_final_operation(found.device->transport, ids.view(), &mac, {.capacity = mac_output_length});
  } else {
    auto apdu = build_command(cmd::mac_final, {.data = ids.view()});
    apdu->set_le(short_mac_length);
    rc = run_operation(found.device->transport, std::move(apdu), &mac, {.capacity = short_mac_length});
  }
  if (rc != token_ok) return token_failure(rc);
  if (mac.size() < short_mac_length) return SAR_FAIL;
  return copy_sized_output(mac, out, out_length);
}

}  // namespace
}  // namespace veltrakey

using namespace veltrakey;

extern "C" SKF_EXPORT ULONG DEVAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) {
  return locked_export([&] { return mac_init(hKey, pMacParam, phMac); });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData,
                                           ULONG* pulMacLen) {
  return locked_export([&]() -> ULONG {
    const found_mac found = running_mac(hMac);
    if (!found.mac) return SAR_INVALIDHANDLEERR;
    if ((!pbData && ulDataLen) || !pulMacLen) return SAR_INVALIDPARAMERR;
    // A size query or a buffer too small sends nothing, not even the data.
    if (!pbMacData || *pulMacLen < short_mac_length) return mac_final(found, pbMacData, pulMacLen);
    if (const ULONG rc = mac_update(found, {pbData, ulDataLen}); rc != SAR_OK) return rc;
    return mac_final(found, pbMacData, pulMacLen);
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) {
  return locked_export([&]() -> ULONG {
    const found_mac found = running_mac(hMac);
    if (!found.mac) return SAR_INVALIDHANDLEERR;
    if (!pbData && ulDataLen) return SAR_INVALIDPARAMERR;
    return mac_update(found, {pbData, ulDataLen});
  });
}

extern "C" SKF_EXPORT ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) {
  return locked_export([&]() -> ULONG {
    const found_mac found = running_mac(hMac);
    if (!found.mac) return SAR_INVALIDHANDLEERR;
    return mac_final(found, pbMacData, pulMacDataLen);
  });
}
