#pragma once
// What the host records about a token lasts only as long as the token
// session it was recorded in: a restarted token has lost its session keys
// and forgotten who logged in. Each record keeps its session, and these
// steps compare it with the one the device's transport serves now.
#include <cstdint>

#include "core/handles.h"

namespace veltrakey {

// The token session the device's transport serves now; 0 without one.
uint32_t current_token_session(const gm_sc_dev& device);

// Whether something recorded in this token session (a key's, a MAC's, a
// login's) belongs to the one the device's transport serves now. A device
// without a transport cannot tell; its commands fail anyway.
bool made_in_this_session(const gm_sc_dev& device, uint32_t token_session);

// Records a login the token has just granted through the device.
void record_login(const gm_sc_dev& device, login_record& login);

// Whether a recorded login still holds: granted, and not in a session the
// token has since ended.
bool login_holds(const gm_sc_dev& device, const login_record& login);

}  // namespace veltrakey
