/*
 * Sends one signing command to the token and turns its answer, capped at signature_answer_limit
 * bytes, into a signature blob.
 */
#include "crypto/ecc_steps.h"

namespace veltrakey {

ULONG sign_command(gm_sc_dev& device, cmd id, const command_args& args, ECCSIGNATUREBLOB& signature) {
  std::vector<uint8_t> answer;
  if (const ULONG rc = send_token_command(device.transport, id, args, &answer, {.capacity = signature_answer_limit});
      rc != SAR_OK)
    return rc;
  return read_signature(answer, signature);
}

}  // namespace veltrakey
