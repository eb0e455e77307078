/*
 * Reads one DER element at a time: the tag, a short or long-form length, and a check that the
 * value lies within the remaining bytes before stepping past it. readSmallInteger turns a
 * non-negative INTEGER of one to four bytes into a long.
 */
#include "der_walker.h"

namespace oes {

// Single-byte tags and definite lengths of up to four bytes: all a seal uses.
bool DerWalker::next(DerElement& element) {
  if (end_ - at_ < 2) return false;
  const uint8_t tag = at_[0];
  // High-tag-number form, with all five low bits set, is refused.
  if ((tag & 0x1F) == 0x1F) return false;
  const uint8_t first = at_[1];
  const uint8_t* p = at_ + 2;
  size_t length = first;
  if (first & 0x80) {
    const size_t count = first & 0x7F;
    if (count == 0 || count > 4 || size_t(end_ - p) < count) return false;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | p[i];
    // 81 05 is refused because 5 fits the short form, and 82 00 90 is refused for its leading
    // zero.
    if (length < 0x80 || p[0] == 0) return false;  // not the shortest form
    p += count;
  }
  if (length > size_t(end_ - p)) return false;
  element.tag = tag;
  element.value = p;
  element.length = length;
  at_ = p + length;
  return true;
}

bool readSmallInteger(const DerElement& element, long& value) {
  if (element.tag != 0x02 || element.length == 0 || element.length > 4) return false;
  // A set top bit means a negative value, which is refused.
  if (element.value[0] & 0x80) return false;
  value = 0;
  for (size_t i = 0; i < element.length; ++i) value = (value << 8) | element.value[i];
  return true;
}

}  // namespace oes
