/*
 * Sends one command whose data must fit the device's limit, then copies the answer to the caller
 * by the size-query convention. container_key_answer puts the container's ids before the input and
 * hands over to answer_for_caller.
 */
#include "crypto/rsa_steps.h"

#include <string.h>

#include <vector>

#include "core/export_frame.h"
#include "device/command_writer.h"
#include "device/token_steps.h"

namespace veltrakey {

ULONG answer_for_caller(gm_sc_dev& device, cmd id, const command_args& args, size_t capacity, BYTE* out,
                        ULONG* out_length) {
  if (args.data.size() > device.max_data) return SAR_INDATALENERR;
  std::vector<uint8_t> answer;
  ULONG rc = send_token_command(device.transport, id, args, &answer, {.capacity = capacity});
  if (rc == SAR_OK) rc = copy_sized_output(answer, out, out_length);
  // Runs whatever the send or the copy returned, so an answer left in the buffer after a failed
  // copy is cleared as well.
  if (!answer.empty()) explicit_bzero(answer.data(), answer.size());
  return rc;
}

ULONG container_key_answer(const found_container& found, const key_command& command, std::span<const uint8_t> input,
                           BYTE* out, ULONG* out_length) {
  command_writer data(4 + input.size());
  put_ids(data, *found.container).bytes(input);
  const command_args args{.p1 = command.p1, .p2 = command.p2, .data = data.view()};
  return answer_for_caller(*found.device, command.id, args, command.capacity, out, out_length);
}

}  // namespace veltrakey
