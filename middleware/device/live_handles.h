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
// A session key the token holds: agreements, and keys of a token session
// that ended, are handles of the wrong kind here.
found_session_key find_session_key(HANDLE h);
// An agreement handle of the token session the transport serves.
found_session_key find_agreement(HANDLE h);
// Any key object, agreement or not, of any token session: for closing.
found_session_key find_key_object(HANDLE h);
found_mac find_mac(HANDLE h);
found_digest find_digest(HANDLE h);

// The check itself, for a device reached some other way.
void forget_stale_transport(gm_sc_dev* device);

}  // namespace veltrakey
