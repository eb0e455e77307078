#pragma once
// Session-key objects: a key the token creates in a container becomes a
// gm_sc_key under that container's object. Every function that makes a
// session key (generated, set, imported, exported under a peer key, agreed)
// ends in these steps.
#include <cstdint>
#include <optional>
#include <span>

#include "core/algorithms.h"
#include "core/handles.h"
#include "protocol/command_table.h"
#include "protocol/token_operation.h"
#include "skf.h"

namespace veltrakey {

// The key a full key store gives up when a key is created: the token
// numbers a container's keys from 1, so in a full store this one exists.
inline constexpr uint32_t recovery_key_id = 8;
// The key value field of "SetSessionKey".
inline constexpr size_t key_value_field = 32;

// The accepted symmetric algorithm a caller's identifier names, after the
// short vendor names are translated; nothing for any other identifier.
std::optional<symmetric_algorithm> symmetric_for(ULONG caller_value);

// A new key object for a key the token holds in the container, made in the
// token session the device's transport serves; its handle goes to *handle.
// The object, for the caller to mark.
gm_sc_key& add_session_key(const gm_sc_dev& device, gm_sc_cont& container, uint32_t key_id, ULONG algorithm,
                           HANDLE* handle);

// Runs a command whose answer starts with the 2-byte id of a key the token
// made in the container, then adds its key object. When the key store is
// full (0x6A84), key 8 of the same container is destroyed and the command
// sent once more, unless a handle still names key 8: then SAR_NO_ROOM, as
// the new key would take key 8's id and that handle would silently name it.
ULONG create_session_key(gm_sc_dev& device, gm_sc_cont& container, cmd id, const command_args& args,
                         ULONG algorithm, HANDLE* handle);

// "SetSessionKey" with a key value: the algorithm's key length of `key`,
// at the start of the zero-filled 32-byte field.
ULONG set_session_key_value(gm_sc_dev& device, gm_sc_cont& container, const symmetric_algorithm& algorithm,
                            const BYTE* key, HANDLE* handle);

}  // namespace veltrakey
