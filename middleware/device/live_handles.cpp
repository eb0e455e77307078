/*
 * Wraps the handle-tree lookups so each device found has its transport checked before use.
 * forget_stale_transport nulls the transport pointer when the manager no longer holds that
 * transport or its path differs from the recorded one. The session-key and agreement finders then
 * also filter on the key's kind and token session.
 */
#include "device/live_handles.h"

#include "device/session_keys.h"
#include "transport/token_manager.h"

namespace veltrakey {
namespace {

template <class Found>
Found with_live_transport(Found found) {
  // On a miss, found.device is null and nothing is checked.
  if (found.device) forget_stale_transport(found.device);
  return found;
}

}  // namespace

void forget_stale_transport(gm_sc_dev* device) {
  if (device->transport == nullptr) return;
  // Only the address is compared until the manager confirms it holds it.
  if (!token_access.contains(device->transport) || device->transport_path != device->transport->path())
    device->transport = nullptr;
}

gm_sc_dev* find_device(HANDLE h) {
  gm_sc_dev* device = lookup_device(h);
  if (device) forget_stale_transport(device);
  return device;
}

found_application find_application(HANDLE h) { return with_live_transport(lookup_application(h)); }
found_container find_container(HANDLE h) { return with_live_transport(lookup_container(h)); }
found_session_key find_key_object(HANDLE h) { return with_live_transport(lookup_session_key(h)); }

found_session_key find_session_key(HANDLE h) {
  const found_session_key found = find_key_object(h);
  // The kind and session test runs after the transport check, on the device the lookup returned.
  return found.key && token_holds_key(*found.device, *found.key) ? found : found_session_key{};
}

found_session_key find_agreement(HANDLE h) {
  const found_session_key found = find_key_object(h);
  const bool usable =
      found.key && found.key->agreement && made_in_this_session(*found.device, found.key->token_session);
  return usable ? found : found_session_key{};
}
found_mac find_mac(HANDLE h) { return with_live_transport(lookup_mac(h)); }
found_digest find_digest(HANDLE h) { return with_live_transport(lookup_digest(h)); }

}  // namespace veltrakey
