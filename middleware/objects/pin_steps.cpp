/*
 * Each verification or PIN change fetches a fresh 8-byte challenge into a 16-byte area and derives
 * a PIN key. It then sends the application identifiers with a block built by pin_block. Scoped
 * guards wipe the challenge area and the key on every exit. verify_pin builds its block from the
 * challenge; send_new_pin builds it from the new PIN and adds a MAC the token computes with the
 * challenge area as initial value. Refusals go through pin_failure right after the command,
 * because pin_failure reads that command's status.
 */
#include "objects/pin_steps.h"

#include <string.h>

#include <vector>

#include "device/token_session.h"
#include "objects/object_frame.h"

namespace veltrakey {
namespace {

constexpr size_t challenge_size = 8;

// Wipes the area when it goes out of scope.
struct scoped_challenge {
  challenge_area area{};
  ~scoped_challenge() { explicit_bzero(area.data(), area.size()); }
};

}  // namespace

scoped_pin_key::~scoped_pin_key() { explicit_bzero(key_.data(), key_.size()); }

// Any type other than ADMIN_TYPE counts as the user, so callers check pin_type_valid first.
void mark_verified(const gm_sc_dev& device, gm_sc_app& app, ULONG type) {
  record_login(device, type == ADMIN_TYPE ? app.admin_login : app.user_login);
}

ULONG fetch_challenge(gm_sc_dev& device, challenge_area& area) {
  std::vector<uint8_t> random;
  const ULONG rc = exact_answer(device, cmd::gen_random, {.le = challenge_size}, challenge_size, random);
  // The area is zeroed before the copy, so a failed fetch leaves no stale bytes, and the second
  // half is always zero.
  area.fill(0);
  if (rc == SAR_OK) std::copy(random.begin(), random.end(), area.begin());
  // A token may answer with no bytes at all: an empty vector has no area.
  if (!random.empty()) explicit_bzero(random.data(), random.size());
  return rc;
}

ULONG verify_pin(gm_sc_dev& device, gm_sc_app& app, ULONG type, std::string_view pin, ULONG* retry_count) {
  scoped_challenge challenge;
  if (const ULONG rc = fetch_challenge(device, challenge.area); rc != SAR_OK) return rc;
  const scoped_pin_key key(pin, pin_key_mode::verification);
  // Only the first 8 bytes of the area, the challenge itself, go into the verification block.
  const secure_buffer block = pin_block(key.bytes(), std::span(challenge.area).first(challenge_size));
  command_writer data;
  put_ids(data, app).bytes({block.data(), block.size()});
  const int rc = token_operation(device.transport, cmd::verify_pin,
                                 {.p2 = static_cast<uint8_t>(type), .data = data.view()});
  if (rc != token_ok) return pin_failure(rc, retry_count);
  mark_verified(device, app, type);
  return SAR_OK;
}

ULONG send_new_pin(gm_sc_dev& device, const gm_sc_app& app, cmd id, uint8_t p2, const pin_key_bytes& key,
                   std::string_view new_pin, ULONG* retry_count) {
  // The count is reset first, so a failed challenge or MAC step leaves it at 0.
  if (retry_count) *retry_count = 0;
  scoped_challenge challenge;
  if (const ULONG rc = fetch_challenge(device, challenge.area); rc != SAR_OK) return rc;
  const auto pin_bytes = bytes_of(new_pin.data(), new_pin.size());
  pin_mac mac{};
  // Without the MAC the token would count a failed try against the PIN.
  if (const ULONG rc = token_mac(device, key, challenge.area, pin_bytes, mac); rc != SAR_OK) return rc;
  const secure_buffer block = pin_block(key, pin_bytes);
  command_writer data;
  put_ids(data, app).bytes({block.data(), block.size()}).bytes(mac);
  const int rc = token_operation(device.transport, id, {.p2 = p2, .data = data.view()});
  return rc == token_ok ? SAR_OK : pin_failure(rc, retry_count);
}

ULONG send_pin_material(gm_sc_dev& device, const gm_sc_app& app, cmd id, uint8_t p2,
                        std::span<const uint8_t> material, ULONG* retry_count) {
  command_writer data;
  put_ids(data, app).bytes(material);
  const int rc = token_operation(device.transport, id, {.p2 = p2, .data = data.view()});
  return rc == token_ok ? SAR_OK : pin_failure(rc, retry_count);
}

}  // namespace veltrakey
