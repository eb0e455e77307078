#pragma once
// The steps the PIN functions are built from. PINs never travel as text:
// each becomes an SM4 key, which either answers a fresh token challenge or
// carries a new PIN, authenticated by a MAC the token computes.
#include <string_view>

#include "core/handles.h"
#include "hostcrypto/pin_block.h"
#include "objects/token_mac.h"
#include "protocol/command_table.h"
#include "skf.h"

namespace veltrakey {

// The longest PIN the verification key takes whole; a longer one would be
// cut and could not be told apart from its first 32 characters.
inline constexpr size_t max_pin_length = 32;
// PIN fields of the application record and of caller-prepared material.
inline constexpr size_t max_pin_field = 16;

// A PIN key wiped when it goes out of scope.
class scoped_pin_key {
public:
  scoped_pin_key(std::string_view pin, pin_key_mode mode) : key_(pin_key(pin, mode)) {}
  scoped_pin_key(const scoped_pin_key&) = delete;
  scoped_pin_key& operator=(const scoped_pin_key&) = delete;
  ~scoped_pin_key();
  const pin_key_bytes& bytes() const { return key_; }

private:
  pin_key_bytes key_;
};

// Whether the PIN type names the administrator (0) or the user (1).
inline bool pin_type_valid(ULONG type) { return type == ADMIN_TYPE || type == USER_TYPE; }

// Records a successful verification of that PIN type on the host object,
// for the token session the device serves now.
void mark_verified(const gm_sc_dev& device, gm_sc_app& app, ULONG type);

// "GenRandom" of 8 bytes into the first half of the area; the rest is zero.
ULONG fetch_challenge(gm_sc_dev& device, challenge_area& area);

// Verifies the PIN against a fresh challenge and marks the type verified.
ULONG verify_pin(gm_sc_dev& device, gm_sc_app& app, ULONG type, std::string_view pin, ULONG* retry_count);

// Sends `id` (P2 = p2) with the application identifier, the new PIN's block
// under `key` and the token's MAC of the new PIN under the same key and a
// fresh challenge. Nothing is sent when the MAC cannot be had.
ULONG send_new_pin(gm_sc_dev& device, const gm_sc_app& app, cmd id, uint8_t p2, const pin_key_bytes& key,
                   std::string_view new_pin, ULONG* retry_count);

// Sends `id` (P2 = p2) with the application identifier and caller-prepared
// material; a refused PIN is reported by the PIN rule.
ULONG send_pin_material(gm_sc_dev& device, const gm_sc_app& app, cmd id, uint8_t p2,
                        std::span<const uint8_t> material, ULONG* retry_count);

}  // namespace veltrakey
