/*
 * Puts one virtual token on the bus as a listening SEQPACKET socket named from its variant and
 * serial. plug starts an acceptor thread, which gives each connection its own worker thread
 * serving HID or SCSI traffic through the shared hub. Finished workers are reaped by the acceptor,
 * and unplug stops and joins everything. Removing the socket file from outside also stops the
 * token. The destructor calls unplug, so a plugged token is always torn down.
 */
#include "bus/virtual_token.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>


#include "bus/hid_endpoint.h"
#include "bus/scsi_endpoint.h"
#include "bus/scsi_target.h"
#include "bus/unix_listener.h"

namespace tokensim {
namespace {

constexpr int accept_poll_ms = 100;

}  // namespace

virtual_token::virtual_token(token_variant variant, std::string serial, std::shared_ptr<command_handler> handler)
    : variant_(variant), path_(device_path_for(variant, serial)), hub_(std::move(handler)) {}

virtual_token::~virtual_token() { unplug(); }

bool virtual_token::plug(const std::string& bus_dir) {
  // Plugging a running token again is a no-op that reports success.
  if (running_) return true;
  socket_file_ = bus_dir + "/" + path_;
  const int fd = listen_on_unix_socket(socket_file_, SOCK_SEQPACKET);
  if (fd < 0) return false;
  struct stat st {};
  // The inode is recorded so later checks can tell this socket file from another one created at
  // the same path.
  stat(socket_file_.c_str(), &st);
  socket_inode_ = st.st_ino;
  listen_fd_ = fd;
  // Flags are reset so a token can be plugged again after an unplug.
  stop_ = false;
  removed_ = false;
  running_ = true;
  acceptor_ = std::thread(&virtual_token::accept_loop, this);
  return true;
}

bool virtual_token::socket_file_intact() const {
  struct stat st {};
  return stat(socket_file_.c_str(), &st) == 0 && st.st_ino == socket_inode_;
}

void virtual_token::accept_loop() {
  while (!stop_) {
    pollfd p {listen_fd_, POLLIN, 0};
    // The timeout makes the loop check stop_ and the socket file at least every 100 ms, even with
    // no connection pending.
    const int ready = poll(&p, 1, accept_poll_ms);
    if (!socket_file_intact()) {
      // Unplugged from outside (the socket file was removed).
      removed_ = true;
      stop_ = true;
      break;
    }
    reap_finished_connections();
    if (ready <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is simply retried on the next round.
    if (fd < 0) continue;
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(connections_mutex_);
    // The worker only shuts its socket down; reap or unplug closes the descriptor. That way the
    // number cannot be reused while it is still listed.
    std::thread worker([this, fd, done] {
      if (is_hid(variant_)) {
        serve_hid_connection(fd, variant_, hub_, stop_);
      } else {
        serve_scsi_connection(fd, hub_, stop_);
      }
      // The host sees the hang-up at once; the descriptor is closed when reaped.
      shutdown(fd, SHUT_RDWR);
      *done = true;
    });
    connections_.push_back({fd, std::move(worker), done});
  }
  // Connections end with the token.
  std::lock_guard lock(connections_mutex_);
  // The shutdown wakes workers blocked on their sockets so that unplug can join them.
  for (auto& c : connections_) shutdown(c.fd, SHUT_RDWR);
}

void virtual_token::reap_finished_connections() {
  std::lock_guard lock(connections_mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!*it->done) {
      ++it;
      continue;
    }
    it->worker.join();
    close(it->fd);
    it = connections_.erase(it);
  }
}

void virtual_token::unplug() {
  if (!running_) return;
  stop_ = true;
  // The acceptor is joined first, so no new connection is added while the workers are being
  // joined.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(connections_mutex_);
    for (auto& c : connections_) {
      if (c.worker.joinable()) c.worker.join();
      close(c.fd);
    }
    connections_.clear();
  }
  close(listen_fd_);
  listen_fd_ = -1;
  // The file is removed only if it is still this token's. A file that was deleted or replaced from
  // outside is left alone.
  if (socket_file_intact()) unlink(socket_file_.c_str());
  running_ = false;
}

// HID variants have no SCSI session. Each SCSI session gets its own target state over the shared
// hub.
std::unique_ptr<scsi_target> virtual_token::open_session() {
  if (is_hid(variant_)) return nullptr;
  return std::make_unique<scsi_target>(hub_);
}

}  // namespace tokensim
