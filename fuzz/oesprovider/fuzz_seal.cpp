// The e-seal path on untrusted bytes: the token file's text decoded as the
// tool decodes it, and both the raw bytes and the decoded seal read by the
// provider, with a picture buffer one byte short of what it reports.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "oes.h"
#include "seal_text.h"

namespace {

void render(const uint8_t* seal, size_t size) {
  int needed = 0, width = 0, height = 0;
  if (OES_GetSealImage(seal, int(size), 1, nullptr, &needed, &width, &height) != OES_OK) return;
  if (needed <= 0 || width <= 0 || height <= 0) __builtin_trap();
  std::vector<unsigned char> tight(static_cast<size_t>(needed - 1));
  int room = needed - 1;
  if (OES_GetSealImage(seal, int(size), 1, tight.data(), &room, &width, &height) != OES_ERR_BUFFER_TOO_SMALL)
    __builtin_trap();
  std::vector<unsigned char> picture(static_cast<size_t>(needed));
  room = needed;
  if (OES_GetSealImage(seal, int(size), 1, picture.data(), &room, &width, &height) != OES_OK || room != needed)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0) render(data, size);
  if (const auto seal = decodeSealText(data, size); seal && !seal->empty()) render(seal->data(), seal->size());
  return 0;
}
