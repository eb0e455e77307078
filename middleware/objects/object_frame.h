#pragma once
// Steps the application, PIN, file and container functions share: command
// data written field by field, the caller's names measured against their
// fields, the PIN status rule and answers that arrive in portions.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/handles.h"
#include "device/live_handles.h"
#include "device/token_steps.h"
#include "protocol/token_operation.h"
#include "skf.h"

namespace veltrakey {

// Command data built field by field; numbers are big-endian unless the
// writer says otherwise. Wiped when released: PIN blocks travel in it.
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

// A caller's text of 1 to `capacity` characters, read no further than one
// byte past its field; empty when null, empty or too long.
std::string_view name_within(const char* text, size_t capacity);

// PIN answers: 0x63Cx leaves x tries, reported as SAR_PIN_INCORRECT, or as
// SAR_PIN_LOCKED when none is left; anything else goes through the status
// table. The retry count (when given) is 0 unless the token named one.
ULONG pin_failure(int result, ULONG* retry_count);

// Runs one command that answers nothing but its status.
inline ULONG run_command(gm_sc_dev& device, cmd id, const command_args& args) {
  return send_token_command(device.transport, id, args);
}

// Runs one command whose answer must be exactly `size` bytes long.
ULONG exact_answer(gm_sc_dev& device, cmd id, const command_args& args, size_t size, std::vector<uint8_t>& answer);

// An answer that arrives in portions: the token signals 0x6A9E while more
// follows. The walk is bounded three ways, so that no token can keep the
// library lock for ever or overrun the collection area.
struct portion_limits {
  size_t portion;         // the most bytes one answer may bring
  size_t total;           // the most bytes collected
  size_t rounds = 256;    // the most requests sent
  ULONG overflow = SAR_FAIL;  // the code when the answers would pass `total`
};
// `request` runs one command with the given options; its answer lands in
// the vector. Collected bytes are appended to `out`.
using portion_request = std::function<int(const operation_options&, std::vector<uint8_t>*)>;
ULONG collect_portions(const portion_request& request, const portion_limits& limits, std::vector<uint8_t>& out);

// The access rights an application or file may be created with.
bool rights_accepted(ULONG rights);

// Application and container identifiers as they lead most command data.
command_writer& put_ids(command_writer& out, const gm_sc_app& app);
command_writer& put_ids(command_writer& out, const gm_sc_cont& container);

}  // namespace veltrakey
