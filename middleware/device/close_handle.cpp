// SKF_CloseHandle: closes session-key, MAC and digest handles. Devices,
// applications and containers have close functions of their own.
#include "core/export_frame.h"
#include "device/live_handles.h"
#include "device/session_keys.h"
#include "skf.h"

namespace veltrakey {
namespace {

ULONG close_handle(HANDLE h) {
  if (!h) return SAR_INVALIDHANDLEERR;
  const uintptr_t id = handle_value(h);
  if (const found_digest d = find_digest(h); d.digest) {
    d.device->digests.remove_by_handle(id);
    return SAR_OK;
  }
  // The MAC was made with a session key that has a handle of its own: the
  // key stays usable until that handle is closed.
  if (const found_mac m = find_mac(h); m.mac) {
    m.container->macs.remove_by_handle(id);
    return SAR_OK;
  }
  if (const found_session_key k = find_key_object(h); k.key) {
    // The handle goes whatever the token answers.
    if (token_holds_key(*k.device, *k.key)) {
      destroy_token_key(*k.device, k.application->application_id, k.container->container_id, k.key->key_id);
      drop_macs_of_key(*k.container, k.key->key_id);
    }
    k.container->session_keys.remove_by_handle(id);
    return SAR_OK;
  }
  return SAR_INVALIDHANDLEERR;
}

}  // namespace
}  // namespace veltrakey

extern "C" SKF_EXPORT ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle) {
  return veltrakey::locked_export([&]() -> ULONG { return veltrakey::close_handle(hHandle); });
}
