#pragma once
// Attribute sets: what an object holds, what a caller's template asks for or
// gives, and the copy-out rules of C_GetAttributeValue.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cryptoki.h"

namespace vk_pkcs11 {

using bytes = std::vector<uint8_t>;

class attribute_set {
public:
  void set(CK_ATTRIBUTE_TYPE type, bytes value) { values_[type] = std::move(value); }
  void set_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
  void set_bool(CK_ATTRIBUTE_TYPE type, bool value);
  void set_text(CK_ATTRIBUTE_TYPE type, const std::string& value);

  bool has(CK_ATTRIBUTE_TYPE type) const { return values_.count(type) != 0; }
  const bytes* find(CK_ATTRIBUTE_TYPE type) const;
  std::optional<CK_ULONG> ulong_of(CK_ATTRIBUTE_TYPE type) const;
  // Any non-zero byte reads as true, as callers pass it.
  std::optional<bool> bool_of(CK_ATTRIBUTE_TYPE type) const;
  std::string text_of(CK_ATTRIBUTE_TYPE type) const;

  // Whether every attribute of `wanted` is here with the same value.
  bool matches(const attribute_set& wanted) const;
  const std::map<CK_ATTRIBUTE_TYPE, bytes>& values() const { return values_; }

private:
  std::map<CK_ATTRIBUTE_TYPE, bytes> values_;
};

// Reads a caller's template. CKR_ARGUMENTS_BAD for a null array with a
// count; CKR_ATTRIBUTE_VALUE_INVALID for a null value with a length, or a
// number or flag attribute of the wrong size; CKR_TEMPLATE_INCONSISTENT for
// one type given twice with different values.
CK_RV read_template(const CK_ATTRIBUTE* attributes, CK_ULONG count, attribute_set& out);

// C_GetAttributeValue on `object`: fills each entry of the caller's template
// (the length alone for a null value), marks what cannot be given with
// CK_UNAVAILABLE_INFORMATION and returns the code of the last such refusal:
// CKR_ATTRIBUTE_SENSITIVE for a type in `sensitive`, CKR_ATTRIBUTE_TYPE_INVALID
// for a type the object lacks, CKR_BUFFER_TOO_SMALL for a short buffer.
CK_RV copy_attributes(const attribute_set& object, const std::set<CK_ATTRIBUTE_TYPE>& sensitive,
                      CK_ATTRIBUTE* attributes, CK_ULONG count);

}  // namespace vk_pkcs11
