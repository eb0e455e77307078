#pragma once
// The handle lookups every export uses. Each finds its object in the handle
// tree and, when found, drops the device's transport pointer once the
// manager no longer holds that transport for the device's path (the token
// went away), so a stale handle never reaches another token. A miss leaves
// every pointer null.
#include "core/handles.h"
#include "skf.h"

namespace veltrakey {

gm_sc_dev* find_device(HANDLE h);
found_application find_application(HANDLE h);
found_container find_container(HANDLE h);
found_session_key find_session_key(HANDLE h);
found_mac find_mac(HANDLE h);
found_digest find_digest(HANDLE h);

// The check itself, for a device reached some other way.
void forget_stale_transport(gm_sc_dev* device);

}  // namespace veltrakey
