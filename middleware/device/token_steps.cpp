#include "device/token_steps.h"

namespace veltrakey {

ULONG send_token_command(device_base* transport, cmd id, const command_args& args, std::vector<uint8_t>* answer,
                         const operation_options& options) {
  const int rc = token_operation(transport, id, args, answer, options);
  return rc == token_ok ? SAR_OK : token_failure(rc);
}

}  // namespace veltrakey
