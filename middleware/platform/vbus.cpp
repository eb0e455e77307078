// Virtual bus directory checks and connections.
#include "platform/vbus.h"

#include "platform/private_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace veltrakey {

// When the variable is unset the result is empty, and vbus_directory_trusted then decides on that
// empty path.
std::string vbus_directory() {
  const char* dir = std::getenv("VELTRAKEY_VBUS");
  return dir ? std::string(dir) : std::string();
}

bool vbus_directory_trusted(const std::string& dir) { return directory_private_to_user(dir); }

std::vector<std::string> vbus_list(const std::string& dir) {
  std::vector<std::string> names;
  // The directory is checked before listing, so an untrusted directory yields no names at all.
  if (!vbus_directory_trusted(dir)) return names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // lstat does not follow links, so only entries that are sockets themselves are listed, never
    // links pointing to sockets elsewhere.
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool vbus_is_bus_path(const std::string& path) {
  // Discovered system paths carry "#/dev/" before their node, so any path without that marker is
  // treated as a bus token name.
  return path.find("#/dev/") == std::string::npos;
}

int vbus_connect(const std::string& path) {
  const std::string dir = vbus_directory();
  // The path must be a bare name inside the bus directory. A '/' or a dot entry is refused before
  // anything is connected.
  if (path.empty() || path.find('/') != std::string::npos || path == "." || path == "..")
    return -EINVAL;
  if (!vbus_directory_trusted(dir)) return -EACCES;
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  const std::string full = dir + "/" + path;
  // sun_path also needs room for the terminating NUL, hence the >= test; the memcpy copies size()
  // + 1 bytes to include it.
  if (full.size() >= sizeof(addr.sun_path)) return -ENAMETOOLONG;
  std::memcpy(addr.sun_path, full.c_str(), full.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -errno;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // errno is saved before close so that close cannot overwrite the connect error.
    int err = errno;
    ::close(fd);
    return -err;
  }
  return fd;
}

bool vbus_drain(int fd) {
  uint8_t scratch[2048];
  for (;;) {
    // On a SOCK_SEQPACKET socket, each recv drops one whole message even when it is longer than
    // `scratch`. MSG_DONTWAIT makes an empty queue end the loop instead of blocking.
    const ssize_t n = recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT | MSG_TRUNC);
    if (n > 0) continue;
    // Nothing queued is the normal end; 0 is the end of a closed connection.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace veltrakey

namespace veltrakey {
// Discovery appends the device node after the last '#'.
std::string system_node_of(const std::string& path) {
  auto hash = path.rfind('#');
  // A path with no '#' is returned whole. For example, "hid#vid_7c31&pid_c3d4#/dev/hidraw3" gives
  // "/dev/hidraw3".
  return hash == std::string::npos ? path : path.substr(hash + 1);
}
}  // namespace veltrakey
