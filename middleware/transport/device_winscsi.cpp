/*
 * Carries token traffic to a device through a scsi_port, and every command passes through
 * transfer(), which picks the wait. Token commands travel framed: a tag byte, a two-byte
 * big-endian length, then the data, sent under a framed-send block and read back under a
 * framed-receive block. Vendor blocks go out raw for the inquiry probe, the bulk-limit query, the
 * bulk-mode switch and bulk transfers. bulk_transfer checks its padded size against bulk_limit_,
 * which query_limit sets from the device's answer.
 */
#include "transport/device_winscsi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "transport/scsi_frame.h"

namespace veltrakey {
namespace {

// Stored at construction, as the system's own value for this transport.
constexpr uint32_t initial_timeout = 120;
// The host never gives up on a transfer sooner than this: the device runs
// each command for up to 120 s, and abandoning one early would leave its
// answer to be taken for the next command's.
constexpr uint32_t minimum_wait_ms = 5000;
// Bulk data is padded up to whole units of this size, so 700 bytes go out as 1024.
constexpr size_t bulk_unit = 512;
// Frame data lengths ride in two bytes, so 0xFFFF is the most one frame carries.
constexpr size_t max_frame_data = 0xFFFF;

}  // namespace

// Opcode 0x12 is the standard SCSI INQUIRY; byte 4, its allocation length, holds only the low byte
// of inquiry_length.
void make_inquiry_block(uint8_t (&cdb)[scsi_cdb_length]) {
  std::fill(cdb, cdb + scsi_cdb_length, uint8_t(0));
  cdb[0] = 0x12;
  cdb[4] = uint8_t(inquiry_length);
}

// Delegates with a port made for the path; the two-argument form takes its port from the caller.
device_winscsi::device_winscsi(const std::string& path)
    : device_winscsi(path, make_scsi_port(path)) {}

device_winscsi::device_winscsi(const std::string& path, std::unique_ptr<scsi_port> port)
    : device_common(path, initial_timeout), port_(std::move(port)) {}

int device_winscsi::open() {
  // Closing first means a second open drops the earlier connection, noting any cut, before the
  // port reopens.
  close();
  // Media-change notification has no counterpart here; nothing to stop.
  return port_->open();
}

int device_winscsi::close() {
  // A cut is looked for only while the port is still open, before it is closed; close itself
  // always reports 0.
  if (port_->is_open() && port_->connection_cut()) note_connection_cut();
  port_->close();
  return 0;
}

int device_winscsi::transfer(const uint8_t (&cdb)[scsi_cdb_length], scsi_direction direction,
                             uint8_t* data, size_t length, size_t* transferred) {
  // A zero timeout_ms_ falls back to initial_timeout, and the result is then raised to
  // minimum_wait_ms: 0 gives 120, then 5000, while 30000 stays 30000.
  const uint32_t wait = std::max(timeout_ms_ ? timeout_ms_ : initial_timeout, minimum_wait_ms);
  return port_->execute(cdb, direction, data, length, wait, transferred);
}

int device_winscsi::send_command(const uint8_t* command, size_t n) {
  // The frame is the tag, the length's high byte, its low byte, then the data, so 300 bytes give
  // 0x01, 0x2C. A length over 0xFFFF or a failed transfer returns 1.
  if (n > max_frame_data) return 1;
  std::vector<uint8_t> frame(scsi_frame_header + n);
  frame[0] = scsi_frame_tag;
  frame[1] = uint8_t(n >> 8);
  frame[2] = uint8_t(n);
  // With n of 0 no copy is made, so command may then be null.
  if (n) std::memcpy(frame.data() + scsi_frame_header, command, n);
  uint8_t cdb[scsi_cdb_length];
  make_framed_block(framed_send_code, cdb);
  size_t moved = 0;
  return transfer(cdb, scsi_direction::out, frame.data(), frame.size(), &moved) == scsi_ok ? 0 : 1;
}

int device_winscsi::receive_response(uint8_t* buffer, size_t* length) {
  // *length is the room of buffer on entry and the reply's data length on return, 0 on any
  // failure. Codes: 1 transfer failed, 2 wrong tag, 3 reply of four bytes or fewer, 4 declared
  // length beyond what arrived.
  const size_t capacity = *length;
  *length = 0;
  std::vector<uint8_t> area(capacity + scsi_frame_header);
  uint8_t cdb[scsi_cdb_length];
  make_framed_block(framed_receive_code, cdb);
  size_t moved = 0;
  if (transfer(cdb, scsi_direction::in, area.data(), area.size(), &moved) != scsi_ok) return 1;
  if (area[0] != scsi_frame_tag) return 2;
  if (moved <= 4) return 3;
  // Big-endian, so bytes 0x01 0x2C give 300, which must lie within the bytes moved after the
  // header.
  const size_t m = size_t(area[1]) << 8 | area[2];
  if (m > moved - scsi_frame_header) return 4;
  std::memcpy(buffer, area.data() + scsi_frame_header, m);
  *length = m;
  return 0;
}

int device_winscsi::send_raw(const uint8_t (&block)[vendor_block_length], const uint8_t* data, size_t n) {
  size_t moved = 0;
  // The data pointer loses const only because transfer takes one pointer for both directions.
  return transfer(block, scsi_direction::out, const_cast<uint8_t*>(data), n, &moved);
}

int device_winscsi::receive_raw(const uint8_t (&block)[vendor_block_length], uint8_t* buffer, size_t* length) {
  size_t moved = 0;
  const int rc = transfer(block, scsi_direction::in, buffer, *length, &moved);
  *length = rc == scsi_ok ? moved : 0;
  return rc;
}

int device_winscsi::transceive(const uint8_t* command, size_t n, uint8_t* buffer, size_t* length) {
  if (send_command(command, n) != 0) return 1;
  // Any receive failure collapses to 2, so its finer code is not passed up.
  return receive_response(buffer, length) == 0 ? 0 : 2;
}

int device_winscsi::probe() {
  uint8_t cdb[scsi_cdb_length];
  make_inquiry_block(cdb);
  uint8_t answer[inquiry_length] = {};
  size_t length = sizeof(answer);
  const int rc = receive_raw(cdb, answer, &length);
  // The port's code and the answer both go to judge_inquiry, which decides the result.
  return judge_inquiry(rc, answer, length);
}

int device_winscsi::query_limit(uint32_t* limit) {
  // Vendor block 0xF9 with the remaining bytes zeroed. Only a four-byte answer is taken, in host
  // byte order; a failure, a short answer or a zero value falls back to default_bulk_limit, and
  // the call always returns 0.
  uint8_t cdb[scsi_cdb_length] = {0xF9};
  uint8_t value[4] = {};
  size_t length = sizeof(value);
  uint32_t answer = 0;
  if (receive_raw(cdb, value, &length) == scsi_ok && length == sizeof(value))
    std::memcpy(&answer, value, sizeof(answer));
  bulk_limit_ = answer ? answer : default_bulk_limit;
  *limit = bulk_limit_;
  return 0;
}

int device_winscsi::bulk_mode(bool on) {
  // Vendor block 0xFB with byte 1 set to 1 for on and 0 for off; no data follows.
  uint8_t cdb[scsi_cdb_length] = {0xFB, uint8_t(on ? 1 : 0)};
  return send_raw(cdb, nullptr, 0);
}

int device_winscsi::bulk_transfer(const bulk_block& block) {
  // Zeroed first, so a failure never leaves a stale length behind.
  if (block.output_length) *block.output_length = 0;
  const size_t n = block.length;
  const size_t padded = (n + bulk_unit - 1) / bulk_unit * bulk_unit;
  // Refused with 1 unless the padded size fits bulk_limit_, the real length fits both two bytes
  // and the output room, and output_length is given.
  if (padded > bulk_limit_ || n > 0xFFFF || n > block.output_capacity || !block.output_length) return 1;
  std::vector<uint8_t> area(padded, 0);
  if (n) std::memcpy(area.data(), block.input, n);
  // The write block is 0xFF 0x01, then the direction, the algorithm in bytes 3 to 6 little-endian
  // (0x401 gives 01 04 00 00), and the real length's low then high byte in 7 and 8.
  uint8_t write_cdb[scsi_cdb_length] = {0xFF, 0x01, uint8_t(block.direction)};
  for (int i = 0; i < 4; ++i) write_cdb[3 + i] = uint8_t(block.algorithm >> (8 * i));
  write_cdb[7] = uint8_t(n);
  write_cdb[8] = uint8_t(n >> 8);
  if (send_raw(write_cdb, area.data(), padded) != scsi_ok) return 1;
  uint8_t read_cdb[scsi_cdb_length] = {0xFF, 0x02};
  // The reply reuses the padded area, read with 0xFF 0x02 and room for the whole padded size; a
  // failed read returns 2.
  size_t length = padded;
  if (receive_raw(read_cdb, area.data(), &length) != scsi_ok) return 2;
  // The token must give back the whole padded block before any of it is used.
  if (length < n) return 2;
  if (n) std::memcpy(block.output, area.data(), n);
  *block.output_length = n;
  return 0;
}

}  // namespace veltrakey
