/*
 * Keeps the list of transport objects and updates it from scans driven by a comma-separated
 * filter. HID discovery gets the third field, and disk discovery, or service discovery in
 * protected mode, gets the first. refresh compares scanned paths with held objects, marking each
 * seen again or gone and creating objects for new paths. purge later deletes the ones marked gone,
 * so refresh must run before purge has anything to remove. add_connected and add_device put
 * objects in the list without any scan.
 */
#include "transport/device_manager.h"

#include <algorithm>

#include "transport/device_winhid_hs.h"
#include "transport/device_winscsi.h"
#include "transport/transport_choice.h"

namespace veltrakey {
namespace {

constexpr size_t max_filter_copy = 1024;
constexpr size_t max_pattern_field = 255;
constexpr size_t max_hid_field = 1023;

std::string strip_leading_blanks(const std::string& field) {
  const size_t start = field.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : field.substr(start);
}

}  // namespace

device_manager::device_manager() = default;
device_manager::~device_manager() = default;

void device_manager::set_sysfs_root(const std::string& root) {
  hid_discover_.set_sysfs_root(root);
  disk_discover_.set_sysfs_root(root);
}

void device_manager::ask_protected_mode() {
  // The platform layer asks the system once per process and caches it.
  const sandbox_answer answer = sandbox_query_();
  if (answer.known) protected_mode_ = answer.sandboxed ? 1 : 0;
}

int device_manager::scan(const std::string& filter, std::vector<std::string>* paths) {
  std::vector<std::string> fields = split_fields(filter.substr(0, max_filter_copy), ',', SIZE_MAX);
  // With fewer than two fields nothing is scanned: "tk5100" alone returns 0 and leaves `paths`
  // untouched.
  if (fields.size() < 2) return 0;
  // Fields beyond the third are ignored.
  fields.resize(std::min<size_t>(fields.size(), 3));
  if (fields.size() == 3) {
    static constexpr size_t limits[3] = {max_pattern_field, max_pattern_field, max_hid_field};
    // Leading blanks are trimmed and lengths capped only when all three fields exist. With two
    // fields they stay exactly as given.
    for (size_t i = 0; i < 3; ++i) fields[i] = strip_leading_blanks(fields[i]).substr(0, limits[i]);
  }
  int found = 0;
  if (fields.size() == 3 && !fields[2].empty()) found += hid_discover_.scan(fields[2], paths);
  if (!fields[0].empty()) {
    ask_protected_mode();
    // Protected mode is asked on each disk scan. An unknown answer keeps the previous value, which
    // starts at 0, so the disk discoverer is used unless a sandbox is confirmed.
    device_discover& disks = protected_mode_ == 1 ? static_cast<device_discover&>(rpc_discover_)
                                                  : static_cast<device_discover&>(disk_discover_);
    found += disks.scan(fields[0], paths);
  }
  // The result is the sum of what both discoverers report, which need not equal the number of
  // entries added to `paths`.
  return found;
}

int device_manager::rescan(const std::string& filter) {
  int gone = 0, added = 0;
  // The gone and added counts are collected here but not used.
  last_count_ = refresh(&gone, &added, filter);
  return last_count_;
}

int device_manager::refresh(int* gone, int* added, const std::string& filter) {
  // The stored filter is replaced even when the scan finds nothing.
  filter_ = filter.substr(0, max_filter_length);
  std::vector<std::string> paths;
  const int n = scan(filter_, &paths);
  for (auto& device : devices_) {
    const bool seen = std::find(paths.begin(), paths.end(), device->path()) != paths.end();
    // Every held object gets a state on each refresh, including objects from add_connected and
    // add_device.
    device->set_state(seen ? device_state_seen_again : device_state_gone);
    if (!seen && gone) ++*gone;
  }
  for (const std::string& path : paths) {
    // Paths already held are skipped. A path whose transport cannot be made is skipped silently
    // and is not counted as added.
    if (find_path(path)) continue;
    if (device_base* device = create_device(path)) {
      device->set_state(device_state_new);
      if (added) ++*added;
    }
  }
  return n;
}

device_base* device_manager::find_path(const std::string& path) const {
  for (const auto& device : devices_) {
    if (path == device->path()) return device.get();
  }
  return nullptr;
}

device_base* device_manager::create_device(const std::string& path) {
  if (device_base* known = find_path(path)) return known;
  // The protected mode from the latest ask decides which kind of transport is made.
  std::unique_ptr<device_base> device = make_transport(path, protected_mode_ == 1);
  if (!device) return nullptr;
  devices_.push_back(std::move(device));
  return devices_.back().get();
}

bool device_manager::contains(const device_base* device) const {
  if (!device) return false;
  return std::any_of(devices_.begin(), devices_.end(),
                     [device](const auto& d) { return d.get() == device; });
}

int device_manager::purge() {
  // Only objects in the gone state are deleted; pointers to them held elsewhere no longer refer to
  // live objects.
  devices_.remove_if([](const auto& d) { return d->state() == device_state_gone; });
  return 0;
}

device_base* device_manager::add_connected(const std::string& path, int fd) {
  std::unique_ptr<device_base> device;
  // A path containing "usbstor" gets a SCSI port that owns `fd`; any other path gets a HID port.
  if (path.find("usbstor") != std::string::npos) {
    device = std::make_unique<device_winscsi>(path, adopt_scsi_port(path, fd, true));
  } else {
    // The caller keeps its HID handle; the object never closes it.
    device = std::make_unique<device_winhid_hs>(path, adopt_hid_port(path, fd, false));
  }
  return add_device(std::move(device));
}

device_base* device_manager::add_device(std::unique_ptr<device_base> device) {
  devices_.push_back(std::move(device));
  return devices_.back().get();
}

int device_manager::remove_device(device_base* device) {
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [device](const auto& d) { return d.get() == device; });
  // A null or unknown object returns 1 and leaves the list untouched.
  if (!device || it == devices_.end()) return 1;
  devices_.erase(it);
  return 0;
}

}  // namespace veltrakey
