/*
 * Turns token answers into session-key objects. send_creating runs a command and reads the new
 * key's id from the answer. create_session_key sends it once more after free_recovery_key destroys
 * the container's recovery key, but only when the token reports a full key store. add_session_key
 * wraps the id in a gm_sc_key, appends it to the container's list and gives its handle to the
 * caller. set_session_key_value builds the SetSessionKey data with command_writer, then takes the
 * same path.
 */
#include "crypto/session_key_steps.h"

#include <memory>
#include <vector>

#include "device/command_writer.h"
#include "device/session_keys.h"
#include "device/token_steps.h"
#include "transport/device_base.h"

namespace veltrakey {
namespace {

constexpr uint16_t sw_key_store_full = 0x6A84;
constexpr size_t key_id_size = 2;

int send_creating(gm_sc_dev& device, cmd id, const command_args& args, uint16_t& key_id) {
  std::vector<uint8_t> answer;
  const int rc = token_operation(device.transport, id, args, &answer);
  if (rc != token_ok) return rc;
  // Without the id no handle could name the key.
  if (answer.size() < key_id_size) return token_response_too_long;
  // The id is read high byte first: an answer starting {0x00, 0x09} gives key id 9, and any bytes
  // after the second are ignored.
  key_id = static_cast<uint16_t>(answer[0] << 8 | answer[1]);
  return token_ok;
}

// Makes room by destroying key 8 of the container, when no handle names it.
ULONG free_recovery_key(gm_sc_dev& device, const gm_sc_cont& container) {
  if (key_has_handle(device, container.application_id, container.container_id, recovery_key_id)) return SAR_NO_ROOM;
  // A store filled by other containers has no key 8 here: still no room.
  if (destroy_token_key(device, container.application_id, container.container_id, recovery_key_id) != SAR_OK)
    return SAR_NO_ROOM;
  return SAR_OK;
}

}  // namespace

std::optional<symmetric_algorithm> symmetric_for(ULONG caller_value) {
  return find_symmetric_algorithm(translate_symmetric_algorithm(caller_value));
}

gm_sc_key& add_session_key(const gm_sc_dev& device, gm_sc_cont& container, uint32_t key_id, ULONG algorithm,
                           HANDLE* handle) {
  auto key = std::make_unique<gm_sc_key>(key_id, algorithm, container.container_id);
  // Records the token session the key was made in.
  key->token_session = current_token_session(device);
  *handle = key->as_handle();
  // The reference is taken before release, because after the append the container's list owns the
  // object.
  gm_sc_key& added = *key;
  container.session_keys.append(key.release());
  return added;
}

ULONG create_session_key(gm_sc_dev& device, gm_sc_cont& container, cmd id, const command_args& args,
                         ULONG algorithm, HANDLE* handle) {
  uint16_t key_id = 0;
  int rc = send_creating(device, id, args, key_id);
  // last_sw is tested here, before free_recovery_key sends commands of its own that may change it.
  if (rc == token_status_failed && last_sw == sw_key_store_full) {
    if (const ULONG room = free_recovery_key(device, container); room != SAR_OK) return room;
    // There is only one retry: if this send also fails, even with a full store again, its code
    // goes through token_failure.
    rc = send_creating(device, id, args, key_id);
  }
  if (rc != token_ok) return token_failure(rc);
  add_session_key(device, container, key_id, algorithm, handle);
  return SAR_OK;
}

ULONG set_session_key_value(gm_sc_dev& device, gm_sc_cont& container, const symmetric_algorithm& algorithm,
                            const BYTE* key, HANDLE* handle) {
  // 8 bytes for the two ids and the algorithm, plus the 32-byte key field: 40 bytes in all.
  command_writer data(8 + key_value_field);
  // A 16-byte key gives 16 key bytes followed by 16 zeros; key bytes past 32 are cut off by field.
  put_ids(data, container).be32(algorithm.id).field(bytes_of(key, algorithm.key_bytes), key_value_field);
  return create_session_key(device, container, cmd::set_session_key, {.data = data.view()}, algorithm.id, handle);
}

}  // namespace veltrakey
