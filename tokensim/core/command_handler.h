#pragma once
// The seam between the virtual token's bus endpoints (which unwrap HID
// reports, SCSI blocks and pipe messages) and whatever answers the command
// units inside them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tokensim {

class command_handler {
public:
  virtual ~command_handler() = default;
  // One serialised command unit in; its response (data, then SW1 SW2) out.
  virtual std::vector<uint8_t> handle(const uint8_t* command, size_t length) = 0;
  // One block of the SCSI bulk path (direction 1 encrypt, 0 decrypt); nothing
  // when the token refuses it. A handler without a cipher gives it back.
  virtual std::optional<std::vector<uint8_t>> bulk(uint32_t algorithm, uint8_t direction,
                                                   std::span<const uint8_t> block) {
    (void)algorithm;
    (void)direction;
    return std::vector<uint8_t>(block.begin(), block.end());
  }
  // A line from the program's console (settings, queries); a line back.
  virtual std::string control(const std::string& request) {
    (void)request;
    return "error: this token takes no settings";
  }
};

}  // namespace tokensim
