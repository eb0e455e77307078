// The virtual token's state file as it is loaded: a file on disk that may
// have been edited or cut short. A state that decodes must encode to an
// image that decodes to the same state again.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto device = tokensim::decode_state(std::span(data, size));
  if (!device) return 0;
  const auto image = tokensim::encode_state(*device);
  const auto again = tokensim::decode_state(image);
  if (!again || tokensim::encode_state(*again) != image) __builtin_trap();
  return 0;
}
