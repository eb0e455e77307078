#include "objects/token_mac.h"

#include <algorithm>
#include <vector>

#include "objects/object_frame.h"
#include "device/object_handles.h"

namespace veltrakey {
namespace {

constexpr uint32_t mac_algorithm = 0x00000401;  // SM4-ECB
constexpr size_t session_key_field = 32;
constexpr size_t key_ids_size = 6;  // application, container and key identifiers
constexpr uint32_t no_padding = 0;
constexpr uint32_t no_feedback = 0;
constexpr size_t mac_answer_max = 16;

// A key loaded into the token for one MAC; destroyed when the guard goes,
// whatever happened in between.
class loaded_key {
public:
  loaded_key(gm_sc_dev& device, const gm_sc_cont& container, uint16_t key_id)
      : device_(device), container_(container), key_id_(key_id) {}
  loaded_key(const loaded_key&) = delete;
  loaded_key& operator=(const loaded_key&) = delete;
  ~loaded_key() {
    command_writer ids;
    token_operation(device_.transport, cmd::destroy_session_key, {.data = put_ids(ids).view()});
  }
  // The container's identifiers and the key's, as the MAC commands start.
  command_writer& put_ids(command_writer& out) const { return veltrakey::put_ids(out, container_).be16(key_id_); }

private:
  gm_sc_dev& device_;
  const gm_sc_cont& container_;
  uint16_t key_id_;
};

ULONG compute(gm_sc_dev& device, const loaded_key& key, const challenge_area& iv, std::span<const uint8_t> message,
              pin_mac& mac) {
  command_writer init;
  key.put_ids(init).be16(static_cast<uint32_t>(iv.size())).bytes(iv).be32(no_padding).be32(no_feedback);
  if (const ULONG rc = run_command(device, cmd::mac_init, {.data = init.view()}); rc != SAR_OK) return rc;

  // Each piece travels behind the identifiers, within the token's buffer.
  if (device.max_data <= key_ids_size) return SAR_FAIL;
  const size_t piece = device.max_data - key_ids_size;
  for (size_t offset = 0; offset < message.size(); offset += piece) {
    command_writer update;
    key.put_ids(update).bytes(message.subspan(offset, std::min(piece, message.size() - offset)));
    if (const ULONG rc = run_command(device, cmd::mac_update, {.data = update.view()}); rc != SAR_OK) return rc;
  }

  command_writer final_ids;
  std::vector<uint8_t> answer;
  const int rc = mac_final_operation(device.transport, key.put_ids(final_ids).view(), &answer,
                                     {.capacity = mac_answer_max});
  if (rc != token_ok) return token_failure(rc);
  if (answer.size() < mac.size()) return SAR_FAIL;
  std::copy_n(answer.begin(), mac.size(), mac.begin());
  return SAR_OK;
}

}  // namespace

ULONG token_mac(gm_sc_dev& device, const pin_key_bytes& key, const challenge_area& iv,
                std::span<const uint8_t> message, pin_mac& mac) {
  gm_sc_cont* container = nullptr;
  if (const ULONG rc = mac_container(device, &container); rc != SAR_OK) return rc;

  command_writer load;
  put_ids(load, *container).be32(mac_algorithm).field(key, session_key_field);
  uint16_t key_id = 0;
  // A full key store is reported as such (SAR_NO_ROOM): the keys in it
  // belong to handles of this or another program.
  const int rc = set_session_key_operation(device.transport, load.view(), &key_id);
  if (rc != token_ok) return token_failure(rc);
  const loaded_key loaded(device, *container, key_id);
  return compute(device, loaded, iv, message, mac);
}

}  // namespace veltrakey
