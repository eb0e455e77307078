/*
 * Reads a token file's size and access rights with GetFileInfo. The command is addressed by the
 * application's identifier in P1 and P2, with the file name as data. The 12-byte answer holds a
 * big-endian size followed by two little-endian rights words.
 */
#include "device/file_info.h"

#include <vector>

#include "device/command_writer.h"
#include "device/token_steps.h"

namespace veltrakey {
namespace {
constexpr size_t file_info_size = 12;
}  // namespace

command_args by_application(const gm_sc_app& app, std::span<const uint8_t> data) {
  // The identifier 0x1234 gives P1 = 0x12 and P2 = 0x34.
  return {.p1 = static_cast<uint8_t>(app.application_id >> 8), .p2 = static_cast<uint8_t>(app.application_id),
          .data = data};
}

ULONG read_file_info(gm_sc_dev& device, const gm_sc_app& app, std::string_view name, file_info& info) {
  std::vector<uint8_t> answer;
  if (const ULONG rc = send_token_command(device.transport, cmd::get_file_info,
                                          by_application(app, bytes_of(name.data(), name.size())), &answer,
                                          {.capacity = file_info_size});
      rc != SAR_OK)
    return rc;
  // Requiring exactly 12 bytes keeps the indexes below within the answer.
  if (answer.size() != file_info_size) return SAR_FAIL;
  // The size travels big-endian, the rights as the token stores them.
  auto le32 = [&](size_t at) {
    return ULONG{answer[at]} | ULONG{answer[at + 1]} << 8 | ULONG{answer[at + 2]} << 16 | ULONG{answer[at + 3]} << 24;
  };
  // The size bytes 00 00 01 00 give 256.
  info = {ULONG{answer[0]} << 24 | ULONG{answer[1]} << 16 | ULONG{answer[2]} << 8 | answer[3], le32(4), le32(8)};
  return SAR_OK;
}

}  // namespace veltrakey
