#pragma once
// Command data built field by field, as every family of exports writes it:
// numbers big-endian unless the writer says otherwise, application and
// container identifiers leading most data. Wiped when released: PIN blocks
// and key material travel in it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/handles.h"

namespace veltrakey {

class command_writer {
public:
  explicit command_writer(size_t expected = 128) { bytes_.reserve(expected); }
  command_writer(const command_writer&) = delete;
  command_writer& operator=(const command_writer&) = delete;
  ~command_writer();

  command_writer& u8(uint8_t value);
  command_writer& be16(uint32_t value);
  command_writer& be32(uint32_t value);
  command_writer& le32(uint32_t value);
  command_writer& bytes(std::span<const uint8_t> data);
  command_writer& text(std::string_view text);
  // Bytes zero-padded to `width`; the caller has checked that they fit.
  command_writer& field(std::span<const uint8_t> data, size_t width);
  command_writer& field(std::string_view text, size_t width);

  std::span<const uint8_t> view() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

private:
  std::vector<uint8_t> bytes_;
};

inline std::span<const uint8_t> bytes_of(const void* data, size_t length) {
  return {static_cast<const uint8_t*>(data), length};
}

// A big-endian 32-bit number from the first four bytes; the caller has
// checked that they are there.
inline uint32_t read_be32(std::span<const uint8_t> bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// Application and container identifiers as they lead most command data.
command_writer& put_ids(command_writer& out, const gm_sc_app& app);
command_writer& put_ids(command_writer& out, const gm_sc_cont& container);

}  // namespace veltrakey
