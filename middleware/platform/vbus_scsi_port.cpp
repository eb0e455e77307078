// SCSI pass-through to a disk-class token on the virtual bus.
#include "platform/vbus_scsi_port.h"

#include <algorithm>
#include <vector>

#include "platform/fd_wait.h"
#include "platform/vbus.h"
#include "platform/vbus_protocol.h"

namespace veltrakey {

vbus_scsi_port::vbus_scsi_port(std::string path) : path_(std::move(path)) {}

vbus_scsi_port::vbus_scsi_port(std::string path, int fd, bool owns)
    : path_(std::move(path)), fd_(fd, owns) {}

int vbus_scsi_port::open() {
  int fd = vbus_connect(path_);
  if (fd < 0) return -fd;
  fd_.reset(fd);
  return 0;
}

void vbus_scsi_port::close() { fd_.reset(); }

bool vbus_scsi_port::is_open() const { return fd_.valid(); }

// True only when the port is open and draining fails, meaning the peer closed the connection or
// recv failed. A closed port reports false.
bool vbus_scsi_port::connection_cut() { return fd_.valid() && !vbus_drain(fd_.get()); }

int vbus_scsi_port::execute(const uint8_t (&cdb)[scsi_cdb_length], scsi_direction direction,
                            uint8_t* data, size_t length, unsigned timeout_ms, size_t* transferred) {
  *transferred = 0;
  // The request carries the header and any outgoing data in one message. Length is capped at the
  // room left after the header for both directions.
  const size_t room = vbus::max_message - vbus::scsi_header_length;
  if (!fd_.valid() || length > room) return scsi_wait_failed;
  const bool out = direction == scsi_direction::out;
  std::vector<uint8_t> msg(vbus::scsi_header_length + (out ? length : 0));
  msg[0] = vbus::op_scsi;
  std::copy(cdb, cdb + scsi_cdb_length, msg.begin() + 1);
  // After the opcode and the CDB come the direction byte (1 when data comes from the token) and
  // the little-endian 32-bit length at byte 14.
  msg[13] = out ? 0 : 1;
  vbus::put_le32(&msg[14], uint32_t(length));
  if (out && length) std::copy(data, data + length, msg.begin() + vbus::scsi_header_length);

  // A leftover answer from a request that timed out must not be taken for this one.
  std::vector<uint8_t> answer(vbus::scsi_answer_header_length + length);
  size_t got = 0;
  // A time-out of 0 polls, so this loop empties every queued message before the new request is
  // sent.
  while (fd_recv(fd_.get(), answer.data(), answer.size(), 0, &got) == io_status::ok) {
  }
  io_status s = fd_send(fd_.get(), msg.data(), msg.size(), timeout_ms);
  if (s != io_status::ok) return s == io_status::timeout ? scsi_timeout : scsi_wait_failed;
  s = fd_recv(fd_.get(), answer.data(), answer.size(), timeout_ms, &got);
  if (s != io_status::ok) return s == io_status::timeout ? scsi_timeout : scsi_wait_failed;
  // The answer header echoes the opcode in byte 0, holds a status in byte 1 and holds a 32-bit
  // count from byte 2.
  if (got < vbus::scsi_answer_header_length || answer[0] != vbus::op_scsi) return scsi_wait_failed;
  if (answer[1] != 0) return scsi_bad_status;
  const size_t count = vbus::get_le32(&answer[2]);
  // A count larger than the requested length is refused rather than trusted.
  if (count > length) return scsi_wait_failed;
  if (!out) {
    // For reads, the message must be exactly header plus count bytes. For example, a 512-byte read
    // answered with count 512 must arrive as header + 512.
    if (got != vbus::scsi_answer_header_length + count) return scsi_wait_failed;
    // A read that returns nothing is reported as scsi_no_data, not as scsi_ok.
    if (count == 0) return scsi_no_data;
    std::copy(answer.begin() + vbus::scsi_answer_header_length,
              answer.begin() + vbus::scsi_answer_header_length + count, data);
  }
  *transferred = count;
  // For writes, `transferred` is the count the token reports; no data body is expected back.
  return scsi_ok;
}

}  // namespace veltrakey
