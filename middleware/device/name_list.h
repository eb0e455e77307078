#pragma once
// Name lists handed to callers: "a\0b\0" plus a final zero.
#include <cstddef>
#include <string>

#include "skf.h"

namespace veltrakey {

// Longest name lists the library hands out.
inline constexpr size_t max_enum_list = 4096;
inline constexpr size_t max_event_list = 1024;

// A name list "a\0b\0" plus its final zero into the caller's buffer, by the
// size-query rule, refusing lists longer than `bound`.
ULONG copy_name_list(const std::string& list, size_t bound, char* out, ULONG* out_length);

}  // namespace veltrakey
