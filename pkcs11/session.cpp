/*
 * Keeps the open sessions in a map keyed by handle and numbered from a counter, and lists the
 * sessions one slot has, optionally only the read-write ones.
 */
#include "session.h"

#include "token.h"

namespace vk_pkcs11 {

CK_SESSION_HANDLE session_table::open(const slot& s, CK_FLAGS flags) {
  session made;
  // Post-increment from 1: the first session gets handle 1, and a closed handle is not given out
  // again.
  made.handle = next_++;
  made.slot_id = s.id;
  made.generation = s.generation;
  made.flags = flags;
  sessions_[made.handle] = made;
  return made.handle;
}

std::vector<CK_SESSION_HANDLE> session_table::of_slot(CK_SLOT_ID id, bool read_write_only) const {
  std::vector<CK_SESSION_HANDLE> handles;
  for (const auto& [handle, s] : sessions_)
    if (s.slot_id == id && (!read_write_only || s.read_write())) handles.push_back(handle);
  return handles;
}

}  // namespace vk_pkcs11
