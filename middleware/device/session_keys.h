#pragma once
// Session keys live in the token's volatile key store; the host names each
// with a key or MAC object under a container object. These steps keep the
// two sides in step when objects go: the key-object functions, the closing
// of handles, containers and applications all use them.
#include <cstdint>

#include "core/handles.h"
#include "device/token_session.h"
#include "skf.h"

namespace veltrakey {

// Whether the token behind the device holds the key a key object names:
// not for an agreement, nor for a key of an earlier token session.
bool token_holds_key(const gm_sc_dev& device, const gm_sc_key& key);

// "DestroySessionKey" for one key of the container `application_id` /
// `container_id`: SAR_OK or the token's refusal.
ULONG destroy_token_key(gm_sc_dev& device, uint16_t application_id, uint16_t container_id, uint32_t key_id);

// Whether a key or MAC object anywhere on the device names this key of the
// token (agreements and keys of an earlier token session name none), so
// that destroying it would leave that handle naming whatever key the token
// puts in its place next.
bool key_has_handle(const gm_sc_dev& device, uint16_t application_id, uint16_t container_id, uint32_t key_id);

// Removes the container's MAC objects made from this key: with the key
// gone they could compute nothing, and a key the token later gives the
// same id would silently serve them.
void drop_macs_of_key(gm_sc_cont& container, uint32_t key_id);

// Before a container or application object goes: tells the token to
// destroy the keys its key objects name and it holds (the token's answer
// changes nothing), so that closing frees their room in the key store.
void destroy_container_keys(gm_sc_dev& device, const gm_sc_cont& container);
void destroy_application_keys(gm_sc_dev& device, const gm_sc_app& application);

}  // namespace veltrakey
