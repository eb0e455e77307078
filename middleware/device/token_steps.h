#pragma once
// Sending a token command from an export and turning its result into the
// export's code: the step every family of exports shares.
#include <cstdint>
#include <vector>

#include "core/handles.h"
#include "core/status_word.h"
#include "protocol/token_operation.h"
#include "skf.h"

namespace veltrakey {

// The export's code for a failed token operation. An answer longer than
// the library takes is a failure too, never a silent success.
inline ULONG token_failure(int result) { return result == token_response_too_long ? SAR_FAIL : sw_to_sar(); }

// Authentication answers: 0x63Cx means x tries left, reported as the bare
// number. No try left (0x63C0) is the locked code: a bare 0 would read as
// success to every caller. Anything else goes through the status table.
inline ULONG auth_failure(int result) {
  if (result == token_status_failed && (last_sw & 0xFFF0) == 0x63C0)
    return (last_sw & 0x000F) != 0 ? last_sw & 0x000F : SAR_PIN_LOCKED;
  return token_failure(result);
}

// One token operation whose answer data, if any, goes to `answer`:
// SAR_OK, or token_failure() of its result.
ULONG send_token_command(device_base* transport, cmd id, const command_args& args = {},
                         std::vector<uint8_t>* answer = nullptr, const operation_options& options = {});

// One token operation whose answer must be exactly `size` bytes long: a
// shorter one carries no usable value and is SAR_FAIL.
ULONG exact_answer(gm_sc_dev& device, cmd id, const command_args& args, size_t size, std::vector<uint8_t>& answer);

}  // namespace veltrakey
