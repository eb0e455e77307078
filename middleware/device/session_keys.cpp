/*
 * Keeps host key and MAC objects in step with the token's volatile key store. A key is named by
 * the triple of application id, container id and key id. token_holds_key screens out agreements
 * and keys from earlier token sessions before any key is destroyed or counted. key_has_handle
 * walks the device's applications, their containers, and then the key and MAC objects. The destroy
 * steps send DestroySessionKey for each held key, and drop_macs_of_key removes the MAC objects
 * tied to one key id.
 */
#include "device/session_keys.h"

#include <vector>

#include "device/command_writer.h"
#include "device/token_steps.h"
#include "transport/device_base.h"

namespace veltrakey {
namespace {

bool key_object_names(const gm_sc_dev& device, const gm_sc_cont& container, uint32_t key_id) {
  for (const gm_handle* payload : container.session_keys) {
    const auto* key = static_cast<const gm_sc_key*>(payload);
    // A key object with a matching id counts only when the token still holds the key it names.
    if (key->key_id == key_id && token_holds_key(device, *key)) return true;
  }
  return false;
}

bool mac_object_names(const gm_sc_cont& container, uint32_t key_id) {
  // MAC objects count by key id alone, whatever their session.
  for (const gm_handle* payload : container.macs)
    if (static_cast<const gm_sc_mac*>(payload)->key_id == key_id) return true;
  return false;
}

}  // namespace

bool token_holds_key(const gm_sc_dev& device, const gm_sc_key& key) {
  return !key.agreement && made_in_this_session(device, key.token_session);
}

ULONG destroy_token_key(gm_sc_dev& device, uint16_t application_id, uint16_t container_id, uint32_t key_id) {
  command_writer ids;
  ids.be16(application_id).be16(container_id).be16(key_id);
  // No answer is requested. The result is SAR_OK or the mapped failure code.
  return send_token_command(device.transport, cmd::destroy_session_key, {.data = ids.view()});
}

bool key_has_handle(const gm_sc_dev& device, uint16_t application_id, uint16_t container_id, uint32_t key_id) {
  for (const gm_handle* app_payload : device.applications) {
    const auto* app = static_cast<const gm_sc_app*>(app_payload);
    if (app->application_id != application_id) continue;
    for (const gm_handle* payload : app->containers) {
      const auto* container = static_cast<const gm_sc_cont*>(payload);
      if (container->container_id != container_id) continue;
      if (key_object_names(device, *container, key_id) || mac_object_names(*container, key_id)) return true;
    }
  }
  return false;
}

void drop_macs_of_key(gm_sc_cont& container, uint32_t key_id) {
  // Handle ids are collected first and removed afterwards, so the list is not changed while it is
  // being iterated.
  std::vector<uintptr_t> made_from_key;
  for (const gm_handle* payload : container.macs)
    if (static_cast<const gm_sc_mac*>(payload)->key_id == key_id) made_from_key.push_back(payload->handle_id());
  for (const uintptr_t id : made_from_key) container.macs.remove_by_handle(id);
}

void destroy_container_keys(gm_sc_dev& device, const gm_sc_cont& container) {
  for (const gm_handle* payload : container.session_keys) {
    const auto* key = static_cast<const gm_sc_key*>(payload);
    if (token_holds_key(device, *key))
      destroy_token_key(device, container.application_id, container.container_id, key->key_id);
  }
}

void destroy_application_keys(gm_sc_dev& device, const gm_sc_app& application) {
  for (const gm_handle* payload : application.containers)
    destroy_container_keys(device, *static_cast<const gm_sc_cont*>(payload));
}

}  // namespace veltrakey
