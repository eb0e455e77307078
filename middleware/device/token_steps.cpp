/*
 * Thin wrappers over token_operation that turn its status into SKF result codes. exact_answer
 * additionally requires the answer to have exactly the expected length.
 */
#include "device/token_steps.h"

namespace veltrakey {

ULONG send_token_command(device_base* transport, cmd id, const command_args& args, std::vector<uint8_t>* answer,
                         const operation_options& options) {
  const int rc = token_operation(transport, id, args, answer, options);
  // token_ok becomes SAR_OK, and every other status goes through token_failure.
  return rc == token_ok ? SAR_OK : token_failure(rc);
}

ULONG exact_answer(gm_sc_dev& device, cmd id, const command_args& args, size_t size, std::vector<uint8_t>& answer) {
  if (const ULONG rc = send_token_command(device.transport, id, args, &answer, {.capacity = size}); rc != SAR_OK) return rc;
  // The size is also the capacity, so a container open expecting 2 bytes gets SAR_FAIL for a
  // 1-byte answer.
  return answer.size() == size ? SAR_OK : SAR_FAIL;
}

}  // namespace veltrakey
