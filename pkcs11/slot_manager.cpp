/*
 * Keeps the list of connected tokens, and the slots built from their applications, in step with
 * what the SKF library reports. refresh lists device names, disconnects the devices no longer
 * listed and connects new ones. connect opens each visible application into a slot that slot_for
 * finds or makes by serial number and application name, so a returning token gets its old slot IDs
 * back. disconnect closes the applications of every slot using the device and clears their login
 * and objects. connect and disconnect both append slot IDs to the queue that next_event drains,
 * oldest first.
 */
#include "slot_manager.h"

#include <algorithm>

#include "skf_binding.h"

namespace vk_pkcs11 {

slot_manager::~slot_manager() {
  // Each disconnect erases the device from devices_, so this loop ends; at teardown the lost IDs
  // are not needed.
  std::vector<CK_SLOT_ID> ignored;
  while (!devices_.empty()) disconnect(devices_.back(), ignored);
}

std::vector<CK_SLOT_ID> slot_manager::refresh() {
  std::vector<std::string> present;
  std::vector<CK_SLOT_ID> lost;
  const ULONG listed =
      read_name_list([&](char* list, ULONG* size) { return skf_.SKF_EnumDev(TRUE, list, size); }, present);
  // The library answers "removed" when no token is there at all.
  if (listed == SAR_DEVICE_REMOVED)
    present.clear();
  else if (listed != SAR_OK)
    return lost;
  // The loop counts down because disconnect erases devices_[i], which shifts only the entries
  // already visited.
  for (size_t i = devices_.size(); i-- > 0;)
    if (std::find(present.begin(), present.end(), devices_[i]->name) == present.end()) disconnect(devices_[i], lost);
  for (const std::string& name : present) {
    // Devices are matched by their listed name, so a name that is already connected is never
    // connected twice.
    const bool known = std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) { return d->name == name; });
    if (!known) connect(name);
  }
  return lost;
}

bool slot_manager::lost_token(slot& s) {
  // A slot without a device already counts as lost, and the library is not asked.
  if (!s.device) return true;
  ULONG state = DEV_ABSENT_STATE;
  std::string name = s.device->name;
  // A failed state query counts as absence, the same as a state other than present.
  if (skf_.SKF_GetDevState(name.data(), &state) == SAR_OK && state == DEV_PRESENT_STATE) return false;
  // These IDs are dropped, but the slots still reach the event queue through disconnect.
  std::vector<CK_SLOT_ID> lost;
  disconnect(s.device, lost);
  return true;
}

slot* slot_manager::find(CK_SLOT_ID id) {
  for (const auto& s : slots_)
    if (s->id == id) return s.get();
  return nullptr;
}

std::optional<CK_SLOT_ID> slot_manager::next_event() {
  if (events_.empty()) return std::nullopt;
  const CK_SLOT_ID id = events_.front();
  events_.pop_front();
  return id;
}

void slot_manager::connect(const std::string& name) {
  auto device = std::make_shared<token_device>();
  device->name = name;
  std::string copy = name;
  // When connecting fails, the device is not recorded, so the next refresh sees the name as new
  // and tries again.
  if (skf_.SKF_ConnectDev(copy.data(), &device->handle) != SAR_OK) return;
  std::vector<std::string> apps;
  if (skf_.SKF_GetDevInfo(device->handle, &device->info) != SAR_OK ||
      read_name_list([&](char* list, ULONG* size) { return skf_.SKF_EnumApplication(device->handle, list, size); },
                     apps) != SAR_OK) {
    // Closes the connection again, so no open handle is left without an entry in devices_.
    skf_.SKF_DisConnectDev(device->handle);
    return;
  }
  devices_.push_back(device);
  // The serial number, not the listed name, keys the slots, so the same token returns to the same
  // slot IDs.
  const std::string serial = field_text(device->info.SerialNumber, sizeof device->info.SerialNumber);
  for (const std::string& app_name : apps) {
    if (is_internal_name(app_name)) continue;
    slot& s = slot_for(serial, app_name);
    std::string app_copy = app_name;
    // An application that fails to open keeps a slot from slot_for but no device, and no event is
    // queued for it.
    if (skf_.SKF_OpenApplication(device->handle, app_copy.data(), &s.app) != SAR_OK) continue;
    s.device = device;
    // A new generation marks sessions opened during the token's earlier arrival as gone.
    ++s.generation;
    s.forget_login();
    s.objects.clear();
    s.objects_loaded = false;
    events_.push_back(s.id);
  }
}

// Takes its own reference: the slots it clears may hold the only others.
void slot_manager::disconnect(std::shared_ptr<token_device> device, std::vector<CK_SLOT_ID>& lost) {
  // For each slot of this device, the application is closed, the login and loaded objects are
  // cleared, and the ID is both reported as lost and queued as an event.
  for (const auto& s : slots_) {
    if (s->device != device) continue;
    if (s->app) skf_.SKF_CloseApplication(s->app);
    s->app = nullptr;
    s->device.reset();
    s->forget_login();
    s->objects.clear();
    s->objects_loaded = false;
    lost.push_back(s->id);
    events_.push_back(s->id);
  }
  // The device closes after its applications. The parameter's own shared_ptr keeps it alive
  // through the erase below.
  skf_.SKF_DisConnectDev(device->handle);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

// The first slot for a serial and application pair takes the next ID, counting from 1. Slots are
// never removed, so IDs are never reused.
slot& slot_manager::slot_for(const std::string& serial, const std::string& app_name) {
  for (const auto& s : slots_)
    if (s->serial == serial && s->app_name == app_name) return *s;
  auto made = std::make_unique<slot>();
  made->id = next_slot_++;
  made->serial = serial;
  made->app_name = app_name;
  slots_.push_back(std::move(made));
  return *slots_.back();
}

}  // namespace vk_pkcs11
