#include "bus/unix_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tokensim {
namespace {

constexpr int listen_backlog = 8;

int bind_and_listen(const sockaddr_un& addr, int type) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, listen_backlog) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// A socket file left behind by a process that died without removing it:
// a socket that refuses connections. A socket someone listens on, or any
// other kind of file, is not stale.
bool stale_socket(const sockaddr_un& addr, int type) {
  struct stat st {};
  if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool refused = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

}  // namespace

int listen_on_unix_socket(const std::string& path, int type) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = bind_and_listen(addr, type);
  if (fd >= 0 || errno != EADDRINUSE) return fd;
  if (!stale_socket(addr, type)) {
    errno = EADDRINUSE;
    return -1;
  }
  // Taken over from a process that crashed.
  unlink(addr.sun_path);
  return bind_and_listen(addr, type);
}

}  // namespace tokensim
