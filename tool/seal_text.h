#pragma once
// The token file "eseal" holds a seal as Base64 text, possibly wrapped and
// between armour lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Keeps the Base64 characters of the text up to its first NUL. A "-" starts
// a stretch that is dropped up to the next CR, LF or BEL, so armour lines
// vanish; every other character is dropped.
std::vector<char> filterSealText(const uint8_t* text, size_t length);

// Strict Base64: groups of four, padding only at the end, zero pad bits.
std::optional<std::vector<uint8_t>> decodeBase64(const std::vector<char>& text);

inline std::optional<std::vector<uint8_t>> decodeSealText(const uint8_t* text, size_t length) {
  return decodeBase64(filterSealText(text, length));
}

// A seal side in millimetres as pixels at 120 dots per inch, cut towards zero.
int sealPixels(int millimetres);
