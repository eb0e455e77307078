/*
 * Appends integers, raw bytes and fixed-width fields to one growing byte vector. Every appender
 * returns the writer, so calls chain in the order the bytes go out. On destruction the vector's
 * whole reserved capacity is zeroed.
 */
#include "device/command_writer.h"

#include <string.h>

#include <algorithm>

namespace veltrakey {

command_writer::~command_writer() {
  // A capacity of zero means nothing was ever reserved, so there is no buffer to wipe.
  if (bytes_.capacity()) explicit_bzero(bytes_.data(), bytes_.capacity());
}

command_writer& command_writer::u8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

command_writer& command_writer::be16(uint32_t value) {
  // Only the low 16 bits are written: be16(0x12345) appends 0x23 0x45.
  return u8(static_cast<uint8_t>(value >> 8)).u8(static_cast<uint8_t>(value));
}

// be32(0x01020304) appends 01 02 03 04, while le32 appends the same value as 04 03 02 01.
command_writer& command_writer::be32(uint32_t value) { return be16(value >> 16).be16(value); }

command_writer& command_writer::le32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) u8(static_cast<uint8_t>(value >> shift));
  return *this;
}

command_writer& command_writer::bytes(std::span<const uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

command_writer& command_writer::text(std::string_view text) { return bytes(bytes_of(text.data(), text.size())); }

command_writer& command_writer::field(std::span<const uint8_t> data, size_t width) {
  // Data longer than the width is cut to it: 10 bytes into width 8 keep the first 8, and 5 bytes
  // get 3 zero bytes after them.
  const size_t n = std::min(data.size(), width);
  bytes(data.first(n));
  bytes_.insert(bytes_.end(), width - n, 0);
  return *this;
}

command_writer& command_writer::field(std::string_view text, size_t width) {
  return field(bytes_of(text.data(), text.size()), width);
}

command_writer& put_ids(command_writer& out, const gm_sc_app& app) { return out.be16(app.application_id); }

// Four bytes: the application id, then the container id, each big-endian.
command_writer& put_ids(command_writer& out, const gm_sc_cont& container) {
  return out.be16(container.application_id).be16(container.container_id);
}

}  // namespace veltrakey
