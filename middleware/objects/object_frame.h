#pragma once
// Steps the application, PIN, file and container functions share: the
// caller's names measured against their fields, the PIN status rule and
// answers that arrive in portions.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/handles.h"
#include "device/command_writer.h"
#include "device/live_handles.h"
#include "device/token_steps.h"
#include "protocol/token_operation.h"
#include "skf.h"

namespace veltrakey {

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

}  // namespace veltrakey
