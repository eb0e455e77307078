#pragma once
// The MAC that authenticates a new PIN, computed by the token itself under a
// PIN key: the key is loaded for the moment into a session-key slot of the
// application and container reserved for this, and destroyed again on every
// path, so no PIN key outlives the command it authenticates.
#include <array>
#include <cstdint>
#include <span>

#include "core/handles.h"
#include "device/object_handles.h"
#include "hostcrypto/pin_block.h"

namespace veltrakey {

inline constexpr size_t pin_mac_size = 4;
using pin_mac = std::array<uint8_t, pin_mac_size>;
// The 16-byte area whose first 8 bytes are the token's challenge.
using challenge_area = std::array<uint8_t, sm4_block_size>;

// SAR_OK and the first 4 bytes of the SM4 CBC-MAC of `message` under `key`
// with the challenge area as initial value; otherwise the code of the step
// that failed, and the PIN command must not be sent. A token without room
// for one more session key gives SAR_NO_ROOM; no other key is evicted.
ULONG token_mac(gm_sc_dev& device, const pin_key_bytes& key, const challenge_area& iv,
                std::span<const uint8_t> message, pin_mac& mac);

}  // namespace veltrakey
