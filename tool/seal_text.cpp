/*
 * Turns the Base64 text of the seal file into bytes. A filter keeps the Base64 characters outside
 * armour lines. A strict decoder rejects anything that is not canonical four-character groups, and
 * a helper converts seal sizes to pixels.
 */
#include "seal_text.h"

#include <array>

namespace {

constexpr uint8_t invalid = 0xFF;

// Every byte maps to invalid except the 64 alphabet characters, which map to their 6-bit values.
// '=' stays invalid and is handled separately by the callers.
constexpr std::array<uint8_t, 256> makeValues() {
  std::array<uint8_t, 256> values{};
  for (auto& value : values) value = invalid;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) values[uint8_t(alphabet[i])] = i;
  return values;
}
constexpr std::array<uint8_t, 256> values = makeValues();

bool endsSkip(uint8_t c) { return c == '\r' || c == '\n' || c == '\a'; }

}  // namespace

std::vector<char> filterSealText(const uint8_t* text, size_t length) {
  std::vector<char> kept;
  bool skipping = false;
  for (size_t i = 0; i < length && text[i] != '\0'; ++i) {
    const uint8_t c = text[i];
    if (skipping) {
      skipping = !endsSkip(c);
    } else if (c == '-') {
      skipping = true;
    } else if (values[c] != invalid || c == '=') {
      kept.push_back(char(c));
    }
  }
  return kept;
}

std::optional<std::vector<uint8_t>> decodeBase64(const std::vector<char>& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // Padding counts a '=' in the third and in the fourth place; the next check rejects a '=' in
    // the third place alone, so "ab=c" fails.
    const size_t padding = (text[at + 3] == '=') + (text[at + 2] == '=');
    if (padding > 0 && !last) return std::nullopt;
    if (text[at + 2] == '=' && text[at + 3] != '=') return std::nullopt;
    uint32_t group = 0;
    for (size_t i = 0; i < 4 - padding; ++i) {
      const uint8_t value = values[uint8_t(text[at + i])];
      if (value == invalid) return std::nullopt;
      // Each character adds six bits from the top of a 24-bit group: the first goes to bits
      // 23..18, the fourth to bits 5..0.
      group |= uint32_t(value) << (18 - 6 * i);
    }
    // Bits below the last whole byte must be zero in a canonical encoding.
    if ((padding == 1 && (group & 0xFF)) || (padding == 2 && (group & 0xFFFF))) return std::nullopt;
    const size_t bytes = 3 - padding;
    for (size_t i = 0; i < bytes; ++i) out.push_back(uint8_t(group >> (16 - 8 * i)));
  }
  return out;
}

// For example, 50 mm gives 50 / 25.4 * 120 = 236.2, cut to 236 pixels.
int sealPixels(int millimetres) { return int(millimetres / 25.4 * 120.0); }
