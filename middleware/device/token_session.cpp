/*
 * Compares the token session stored in login and key records with the one the device's transport
 * reports now. With no transport, made_in_this_session counts as a match and current_token_session
 * reports 0.
 */
#include "device/token_session.h"

#include "transport/device_base.h"

namespace veltrakey {

uint32_t current_token_session(const gm_sc_dev& device) {
  return device.transport ? device.transport->token_session() : 0;
}

bool made_in_this_session(const gm_sc_dev& device, uint32_t token_session) {
  return device.transport == nullptr || device.transport->token_session() == token_session;
}

void record_login(const gm_sc_dev& device, login_record& login) {
  // The login is stamped with the current session, which is 0 when no transport is attached.
  login = {.granted = true, .token_session = current_token_session(device)};
}

bool login_holds(const gm_sc_dev& device, const login_record& login) {
  return login.granted && made_in_this_session(device, login.token_session);
}

}  // namespace veltrakey
