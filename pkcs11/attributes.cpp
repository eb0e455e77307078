/*
 * Keeps PKCS #11 attributes as raw bytes keyed by type, with CK_ULONG values in host byte order
 * and flags as one byte. read_template turns a caller's template into such a set and checks the
 * sizes of number and flag types. matches tests a wanted set against an object's set.
 * copy_attributes answers C_GetAttributeValue entry by entry.
 */
#include "attributes.h"

#include <cstring>

namespace vk_pkcs11 {
namespace {

// Attributes whose value is a CK_ULONG (classes, types, sizes).
bool is_number(CK_ATTRIBUTE_TYPE type) {
  // read_template requires these types to be exactly sizeof(CK_ULONG) bytes long.
  static const std::set<CK_ATTRIBUTE_TYPE> numbers = {CKA_CLASS, CKA_KEY_TYPE, CKA_CERTIFICATE_TYPE,
                                                      CKA_MODULUS_BITS, CKA_VALUE_LEN, CKA_CERTIFICATE_CATEGORY,
                                                      CKA_KEY_GEN_MECHANISM};
  return numbers.count(type) != 0;
}

bool is_flag(CK_ATTRIBUTE_TYPE type) {
  // read_template requires these types to be exactly one CK_BBOOL long.
  static const std::set<CK_ATTRIBUTE_TYPE> flags = {
      CKA_TOKEN,   CKA_PRIVATE,    CKA_MODIFIABLE,       CKA_SENSITIVE,       CKA_EXTRACTABLE,
      CKA_ENCRYPT, CKA_DECRYPT,    CKA_SIGN,             CKA_VERIFY,          CKA_SIGN_RECOVER,
      CKA_WRAP,    CKA_UNWRAP,     CKA_DERIVE,           CKA_LOCAL,           CKA_ALWAYS_SENSITIVE,
      CKA_TRUSTED, CKA_VERIFY_RECOVER, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_AUTHENTICATE, CKA_COPYABLE,
      CKA_DESTROYABLE};
  return flags.count(type) != 0;
}

}  // namespace

void attribute_set::set_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
  bytes raw(sizeof value);
  memcpy(raw.data(), &value, sizeof value);
  set(type, std::move(raw));
}

// Stored as a single CK_TRUE or CK_FALSE byte, the size read_template demands of flags.
void attribute_set::set_bool(CK_ATTRIBUTE_TYPE type, bool value) { set(type, bytes{static_cast<uint8_t>(value ? CK_TRUE : CK_FALSE)}); }

void attribute_set::set_text(CK_ATTRIBUTE_TYPE type, const std::string& value) {
  set(type, bytes(value.begin(), value.end()));
}

const bytes* attribute_set::find(CK_ATTRIBUTE_TYPE type) const {
  const auto at = values_.find(type);
  return at == values_.end() ? nullptr : &at->second;
}

std::optional<CK_ULONG> attribute_set::ulong_of(CK_ATTRIBUTE_TYPE type) const {
  const bytes* raw = find(type);
  // A value of the wrong size reads as absent rather than being reinterpreted.
  if (raw == nullptr || raw->size() != sizeof(CK_ULONG)) return std::nullopt;
  CK_ULONG value;
  memcpy(&value, raw->data(), sizeof value);
  return value;
}

std::optional<bool> attribute_set::bool_of(CK_ATTRIBUTE_TYPE type) const {
  const bytes* raw = find(type);
  // Any non-zero single byte reads as true; any other size reads as absent.
  if (raw == nullptr || raw->size() != 1) return std::nullopt;
  return (*raw)[0] != 0;
}

std::string attribute_set::text_of(CK_ATTRIBUTE_TYPE type) const {
  const bytes* raw = find(type);
  // An absent attribute and an empty value both give an empty string.
  return raw ? std::string(raw->begin(), raw->end()) : std::string();
}

bool attribute_set::matches(const attribute_set& wanted) const {
  for (const auto& [type, value] : wanted.values()) {
    const bytes* mine = find(type);
    if (mine == nullptr) return false;
    // Flags compare by truth, as callers write them with any non-zero byte.
    if (is_flag(type) ? ((*mine)[0] != 0) != (value[0] != 0) : *mine != value) return false;
  }
  return true;
}

CK_RV read_template(const CK_ATTRIBUTE* attributes, CK_ULONG count, attribute_set& out) {
  if (attributes == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  for (CK_ULONG i = 0; i < count; ++i) {
    const CK_ATTRIBUTE& a = attributes[i];
    // A null value with a zero length is allowed and stored as an empty value.
    if (a.pValue == nullptr && a.ulValueLen != 0) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (is_number(a.type) && a.ulValueLen != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (is_flag(a.type) && a.ulValueLen != sizeof(CK_BBOOL)) return CKR_ATTRIBUTE_VALUE_INVALID;
    const auto* first = static_cast<const uint8_t*>(a.pValue);
    bytes value = a.ulValueLen ? bytes(first, first + a.ulValueLen) : bytes();
    // A type given twice with the same bytes is accepted; different bytes make the template
    // inconsistent.
    if (const bytes* earlier = out.find(a.type); earlier && *earlier != value) return CKR_TEMPLATE_INCONSISTENT;
    out.set(a.type, std::move(value));
  }
  return CKR_OK;
}

CK_RV copy_attributes(const attribute_set& object, const std::set<CK_ATTRIBUTE_TYPE>& sensitive,
                      CK_ATTRIBUTE* attributes, CK_ULONG count) {
  if (attributes == nullptr && count != 0) return CKR_ARGUMENTS_BAD;
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_ATTRIBUTE& a = attributes[i];
    const bytes* value = object.find(a.type);
    CK_RV refusal = CKR_OK;
    // Sensitivity is checked before presence, so a sensitive type reports CKR_ATTRIBUTE_SENSITIVE
    // even when the object lacks it. A null pValue only asks for the length and is never too
    // small.
    if (sensitive.count(a.type))
      refusal = CKR_ATTRIBUTE_SENSITIVE;
    else if (value == nullptr)
      refusal = CKR_ATTRIBUTE_TYPE_INVALID;
    else if (a.pValue != nullptr && a.ulValueLen < value->size())
      refusal = CKR_BUFFER_TOO_SMALL;
    // A refusal does not stop the loop, so every entry is answered, and a later refusal overwrites
    // an earlier code.
    if (refusal != CKR_OK) {
      a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = refusal;
      continue;
    }
    // An empty value copies nothing but still reports length 0.
    if (a.pValue != nullptr && !value->empty()) memcpy(a.pValue, value->data(), value->size());
    a.ulValueLen = value->size();
  }
  return rv;
}

}  // namespace vk_pkcs11
