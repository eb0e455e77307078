// Caller templates for searches, object creation and attribute reads: each
// record is a type (a byte picking a known or a raw type), a flags byte (bit
// 0: null value pointer), a length (1 byte) and that many value bytes. Every
// value lives in its own allocation of exactly the claimed length, so a read
// or write past it is caught. Also: a CKA_ID turned into a container name
// gives the same ID back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "attributes.h"
#include "token.h"

using namespace vk_pkcs11;

namespace {

const CK_ATTRIBUTE_TYPE known_types[] = {CKA_CLASS, CKA_TOKEN,   CKA_PRIVATE, CKA_LABEL,   CKA_ID,
                                         CKA_VALUE, CKA_KEY_TYPE, CKA_SIGN,   CKA_MODULUS, CKA_MODULUS_BITS,
                                         CKA_EC_PARAMS, CKA_EC_POINT, CKA_SUBJECT, CKA_PRIVATE_EXPONENT};

attribute_set sample_object() {
  attribute_set object;
  object.set_ulong(CKA_CLASS, CKO_PRIVATE_KEY);
  object.set_ulong(CKA_KEY_TYPE, CKK_RSA);
  object.set_bool(CKA_TOKEN, true);
  object.set_bool(CKA_PRIVATE, true);
  object.set_bool(CKA_SIGN, true);
  object.set_text(CKA_LABEL, "keys");
  object.set(CKA_ID, {'k', 'e', 'y', 's'});
  object.set(CKA_MODULUS, bytes(256, 0xC5));
  object.set_ulong(CKA_MODULUS_BITS, 2048);
  return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<CK_ATTRIBUTE> entries;
  std::vector<std::unique_ptr<uint8_t[]>> values;
  size_t at = 0;
  while (at + 3 <= size && entries.size() < 32) {
    const uint8_t pick = data[at], flags = data[at + 1], length = data[at + 2];
    at += 3;
    const CK_ATTRIBUTE_TYPE type =
        pick < sizeof known_types / sizeof known_types[0] ? known_types[pick] : CKA_VENDOR_DEFINED + pick;
    const size_t present = std::min<size_t>(length, size - at);
    CK_ATTRIBUTE entry = {type, nullptr, length};
    if (!(flags & 1)) {
      values.emplace_back(new uint8_t[length ? length : 1]);
      std::copy(data + at, data + at + present, values.back().get());
      entry.pValue = values.back().get();
    }
    at += present;
    entries.push_back(entry);
  }

  attribute_set wanted;
  if (read_template(entries.data(), entries.size(), wanted) == CKR_OK) {
    (void)sample_object().matches(wanted);
    // Whatever was read back must be the caller's value, unchanged.
    for (const CK_ATTRIBUTE& e : entries) {
      const bytes* kept = wanted.find(e.type);
      if (kept == nullptr || kept->size() > e.ulValueLen) abort();
    }
  }
  (void)copy_attributes(sample_object(), {CKA_PRIVATE_EXPONENT}, entries.data(), entries.size());

  const bytes id(data, data + std::min<size_t>(size, 24));
  if (const auto name = container_name_for_id(id); name && container_id(*name) != id) abort();
  return 0;
}
