/*
 * Copies a zero-separated name list plus its final zero into the caller's buffer, following the
 * size-query rule.
 */
#include "device/name_list.h"

#include <cstring>

namespace veltrakey {

ULONG copy_name_list(const std::string& list, size_t bound, char* out, ULONG* out_length) {
  const size_t needed = list.size() + 1;
  // "a\0b\0" has size 4 and needs 5, so a length of 4 is answered with 5 and SAR_BUFFER_TOO_SMALL.
  if (needed > bound || *out_length < needed) {
    *out_length = static_cast<ULONG>(needed);
    return SAR_BUFFER_TOO_SMALL;
  }
  memcpy(out, list.data(), list.size());
  out[list.size()] = '\0';
  *out_length = static_cast<ULONG>(needed);
  return SAR_OK;
}

}  // namespace veltrakey
