#pragma once
// Steps the RSA functions share: the key-pair selector, the login their
// private-key operations need, and one command on a container's key pair
// whose answer goes to the caller.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/handles.h"
#include "device/token_session.h"
#include "protocol/command_table.h"
#include "skf.h"

namespace veltrakey {

// Selectors travel in one byte; a larger value would name another key.
inline constexpr ULONG max_key_selector = 0xFF;

inline bool user_logged_in(const found_container& found) {
  return login_holds(*found.device, found.application->user_login);
}

struct key_command {
  cmd id;
  uint8_t p1 = 0;
  uint8_t p2 = 0;
  size_t capacity;  // the most answer bytes taken
};

// One command whose answer (at most `capacity` bytes) goes to the caller by
// the size-query convention, so the token is asked even when only the
// length is wanted. Data that does not fit one command is SAR_INDATALENERR.
// Answers are wiped once copied: they may be plaintext.
ULONG answer_for_caller(gm_sc_dev& device, cmd id, const command_args& args, size_t capacity, BYTE* out,
                        ULONG* out_length);

// The same with the container's ids and `input` as the data.
ULONG container_key_answer(const found_container& found, const key_command& command, std::span<const uint8_t> input,
                           BYTE* out, ULONG* out_length);

}  // namespace veltrakey
