/*
 * Emulates a token's SCSI side: execute looks at each 12-byte CDB and either answers it directly
 * or routes it to the framed or bulk paths. On the framed path, a data-out transfer carries one
 * command unit, which is run through the hub at once. Its response and fault plan are stored until
 * a later data-in transfer collects them. On the bulk path, a write stores one block and its
 * cipher parameters, and a later read runs the hub's cipher over that block. Both paths keep state
 * in the target between calls, so each write must come before its read.
 */
#include "bus/scsi_target.h"

#include <algorithm>
#include <cstring>

#include "bus/endpoint_io.h"

namespace tokensim {
namespace {

// Must fill CDB bytes 2 to 10, with byte 11 zero, for opcode 0xFE to count as framed. Only the
// nine characters are compared, not the terminating zero.
constexpr char framed_signature[] = "GMCAPIDFS";

scsi_outcome with_action(scsi_outcome::action_kind action) {
  scsi_outcome o;
  o.action = action;
  return o;
}

// SCSI status 2 (CHECK CONDITION) is the answer to every request this file refuses.
scsi_outcome check_condition() {
  scsi_outcome o;
  o.status = 2;
  return o;
}

// Cuts the data to the host's transfer length so count reports what is really sent: 36 bytes of
// INQUIRY data with length 8 send 8.
scsi_outcome data_in(std::vector<uint8_t> bytes, uint32_t length) {
  if (bytes.size() > length) bytes.resize(length);
  scsi_outcome o;
  o.count = uint32_t(bytes.size());
  o.data = std::move(bytes);
  return o;
}

// Standard INQUIRY data. The token presents itself as a CD unit, as such
// tokens do, so its first byte (peripheral type 5) is not zero.
std::vector<uint8_t> inquiry_data() {
  // Space-filled so the text fields are blank-padded. Byte 4 is the additional length, 36 - 5 =
  // 31. Vendor, product and revision go in bytes 8, 16 and 32 of the standard layout.
  std::vector<uint8_t> d(36, ' ');
  d[0] = 0x05;
  d[1] = 0x80;
  d[2] = 0x02;
  d[3] = 0x02;
  d[4] = 31;
  d[5] = d[6] = d[7] = 0;
  std::memcpy(&d[8], "VELKON", 6);
  std::memcpy(&d[16], "TK5100", 6);
  std::memcpy(&d[32], "1.00", 4);
  return d;
}

}  // namespace

scsi_outcome scsi_target::execute(const std::array<uint8_t, 12>& cdb, bool in, const std::vector<uint8_t>& data,
                                  uint32_t length, const std::atomic<bool>& stop) {
  // A framed CDB with any other sub-code or the wrong direction falls through to the switch, where
  // 0xFE reaches default and is refused.
  const bool framed = cdb[0] == 0xFE && std::memcmp(&cdb[2], framed_signature, 9) == 0 && cdb[11] == 0;
  if (framed && cdb[1] == 0x01 && !in) return framed_command(data, length);
  if (framed && cdb[1] == 0x02 && in) return framed_response(length, stop);
  switch (cdb[0]) {
    case 0x12:  // INQUIRY
      // Capped by both the transfer length and the allocation length in CDB byte 4: with cdb[4] =
      // 5, five bytes go back.
      return in ? data_in(inquiry_data(), std::min<uint32_t>(length, cdb[4])) : check_condition();
    case 0xF9: {  // bulk limit
      const uint32_t limit = hub_.bulk_limit();
      if (!in || limit == 0) return check_condition();
      // Sent as four little-endian bytes: 4096 becomes 00 10 00 00.
      return data_in({uint8_t(limit), uint8_t(limit >> 8), uint8_t(limit >> 16), uint8_t(limit >> 24)}, length);
    }
    case 0xFB:  // bulk mode on/off
      bulk_mode_ = cdb[1] != 0;
      return scsi_outcome();
    case 0xFF:
      if (cdb[1] == 0x01 && !in) return bulk_write(cdb, data, length);
      if (cdb[1] == 0x02 && in) return bulk_read(length);
      return check_condition();
    default:
      return check_condition();
  }
}

scsi_outcome scsi_target::framed_command(const std::vector<uint8_t>& data, uint32_t length) {
  // The payload is marker 0x12, a big-endian length, then the unit: 12 00 05 is followed by five
  // bytes. Bytes after 3 + n are ignored.
  if (data.size() < 3 || data[0] != 0x12) return check_condition();
  const size_t n = size_t(data[1]) << 8 | data[2];
  if (3 + n > data.size()) return check_condition();
  // The fault plan is taken once per framed command, so a plan's command budget counts these
  // writes.
  pending_ = hub_.run(data.data() + 3, n);
  pending_fault_ = hub_.take_fault();
  has_pending_ = true;
  scsi_outcome o;
  o.count = length;
  return o;
}

scsi_outcome scsi_target::framed_response(uint32_t length, const std::atomic<bool>& stop) {
  // Each response can be read once: a second read with no new command in between is refused.
  if (!has_pending_) return check_condition();
  has_pending_ = false;
  const fault_plan plan = pending_fault_;
  // The delay comes before any other fault. If the pause is cut short by stop, the connection is
  // hung up instead of answered.
  if (plan.delay_ms && !pause_unless_stopped(plan.delay_ms, stop)) return with_action(scsi_outcome::hang_up);
  if (plan.drop) return with_action(scsi_outcome::no_answer);
  if (plan.disconnect) return with_action(scsi_outcome::hang_up);
  const size_t m = pending_.size();
  // A wrong-length fault claims five bytes more than are sent, and a bad-marker fault sends 0x13
  // in place of 0x12. Otherwise the frame mirrors the command's framing.
  const size_t claimed = plan.wrong_length ? m + 5 : m;
  std::vector<uint8_t> frame = {uint8_t(plan.bad_marker ? 0x13 : 0x12), uint8_t(claimed >> 8), uint8_t(claimed)};
  frame.insert(frame.end(), pending_.begin(), pending_.end());
  return data_in(std::move(frame), length);
}

scsi_outcome scsi_target::bulk_write(const std::array<uint8_t, 12>& cdb, const std::vector<uint8_t>& data,
                                     uint32_t length) {
  // The transfer must be whole 512-byte sectors within the hub's bulk limit: 1024 passes, 1000 is
  // refused.
  if (length > hub_.bulk_limit() || length % 512 != 0) return check_condition();
  bulk_direction_ = cdb[2];
  // Little-endian fields: the algorithm is in bytes 3 to 6 and the meaningful data length in bytes
  // 7 and 8.
  bulk_algorithm_ = uint32_t(cdb[3]) | uint32_t(cdb[4]) << 8 | uint32_t(cdb[5]) << 16 | uint32_t(cdb[6]) << 24;
  bulk_length_ = uint16_t(cdb[7] | cdb[8] << 8);
  bulk_block_ = data;
  scsi_outcome o;
  o.count = length;
  return o;
}

scsi_outcome scsi_target::bulk_read(uint32_t length) {
  if (bulk_block_.empty()) return check_condition();
  // The block is zero-filled to whole sectors; only its first bulk_length_
  // bytes are the host's data.
  const size_t n = std::min<size_t>(bulk_length_, bulk_block_.size());
  auto block = hub_.run_bulk(bulk_algorithm_, bulk_direction_, std::span(bulk_block_).first(n));
  // The stored block is dropped whether or not the cipher accepts it, so a refused block must be
  // written again before another read.
  bulk_block_.clear();
  if (!block) return check_condition();
  // Zero-padded up to the transfer length: a 100-byte result read with length 512 gains 412 zeros.
  block->resize(std::max<size_t>(block->size(), length), 0);
  return data_in(std::move(*block), length);
}

}  // namespace tokensim
