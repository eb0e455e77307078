#pragma once
// A bounded walk over DER: each element is read only within its parent.
#include <cstddef>
#include <cstdint>

namespace oes {

struct DerElement {
  uint8_t tag = 0;
  const uint8_t* value = nullptr;
  size_t length = 0;
};

class DerWalker {
public:
  DerWalker(const uint8_t* data, size_t length) : at_(data), end_(data + length) {}
  explicit DerWalker(const DerElement& constructed) : DerWalker(constructed.value, constructed.length) {}

  // Reads the next element; false at the end or on malformed input.
  bool next(DerElement& element);
  // Reads the next element and checks its tag.
  bool expect(uint8_t tag, DerElement& element) { return next(element) && element.tag == tag; }
  bool atEnd() const { return at_ == end_; }

private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// A non-negative INTEGER that fits a long.
bool readSmallInteger(const DerElement& element, long& value);

}  // namespace oes
