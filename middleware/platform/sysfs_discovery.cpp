// Enumeration of hidraw nodes and SCSI disks from sysfs.
#include "platform/sysfs_discovery.h"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace veltrakey {
namespace {

// Returns the names sorted, skipping every name that starts with a dot, "." and ".." included. A
// directory that cannot be opened gives an empty list, so a missing sysfs class simply finds
// nothing.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A missing or unreadable file gives an empty string, because getline on a failed stream leaves
// `line` empty.
std::string first_line(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Lower case, blanks trimmed, inner blanks as '_' (as the system's interface
// paths spell vendor and product).
std::string path_field(std::string text) {
  // isspace and tolower get the byte as unsigned char, so bytes above 127 are never passed as
  // negative values.
  auto not_blank = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_blank));
  text.erase(std::find_if(text.rbegin(), text.rend(), not_blank).base(), text.end());
  for (char& c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // '#' and '/' are mapped as well, since the composed path uses '#' as its separator and
    // "/dev/" as its node marker. For example, " ACME Disk/2 " becomes "acme_disk_2".
    c = std::isspace(u) || c == '#' || c == '/' ? '_' : char(std::tolower(u));
  }
  return text;
}

// HID_ID=0003:00007C31:0000C3D4 -> vendor 7c31, product c3d4.
bool parse_hid_id(const std::string& uevent_file, unsigned* vendor, unsigned* product) {
  std::ifstream in(uevent_file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("HID_ID=", 0) != 0) continue;
    unsigned bus = 0;
    // Only the first HID_ID line counts. The bus field is read and dropped, and a line with fewer
    // than three hex fields fails the parse without trying later lines.
    return std::sscanf(line.c_str() + 7, "%x:%x:%x", &bus, vendor, product) == 3;
  }
  return false;
}

}  // namespace

std::vector<std::string> sysfs_hid_paths(const std::string& sysfs_root) {
  std::vector<std::string> paths;
  const std::string cls = sysfs_root + "/class/hidraw";
  for (const std::string& node : entries_of(cls)) {
    unsigned vendor = 0, product = 0;
    if (!parse_hid_id(cls + "/" + node + "/device/uevent", &vendor, &product)) continue;
    char ids[32];
    // Masking to 16 bits keeps each id to four hex digits, so 0x00007C31 prints as "7c31" and the
    // result fits in `ids`.
    std::snprintf(ids, sizeof(ids), "vid_%04x&pid_%04x", vendor & 0xFFFF, product & 0xFFFF);
    paths.push_back(std::string("hid#") + ids + "#/dev/" + node);
  }
  return paths;
}

std::vector<std::string> sysfs_disk_paths(const std::string& sysfs_root) {
  std::vector<std::string> paths;
  const std::string cls = sysfs_root + "/block";
  for (const std::string& node : entries_of(cls)) {
    // Only nodes whose names begin with "sd" are taken; other block devices such as loop devices
    // are passed over.
    if (node.rfind("sd", 0) != 0) continue;
    const std::string dev = cls + "/" + node + "/device/";
    const std::string vendor = path_field(first_line(dev + "vendor"));
    const std::string model = path_field(first_line(dev + "model"));
    // A disk with neither vendor nor model is dropped. A disk with only one of them keeps an empty
    // field in its path.
    if (vendor.empty() && model.empty()) continue;
    paths.push_back("usbstor#disk&ven_" + vendor + "&prod_" + model + "#/dev/" + node);
  }
  return paths;
}

std::string sysfs_scsi_generic_node(const std::string& sysfs_root, const std::string& disk_node) {
  // Only the last path component is used, so "/dev/sdb" looks up "sdb". Without a '/', rfind gives
  // npos and npos + 1 wraps to 0, which takes the whole string.
  const std::string disk = disk_node.substr(disk_node.rfind('/') + 1);
  // Refusing "." and ".." keeps the lookup to entries inside the block directory.
  if (disk.empty() || disk == "." || disk == "..") return {};
  const std::vector<std::string> generic = entries_of(sysfs_root + "/block/" + disk + "/device/scsi_generic");
  // Because entries_of sorts, the first name is taken; for example, "sg1" gives "/dev/sg1".
  return generic.empty() ? std::string() : "/dev/" + generic.front();
}

}  // namespace veltrakey
