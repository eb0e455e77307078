#pragma once
// Signatures the user confirms at the token. The token answers "still
// waiting" until the user presses its button; the library asks again about
// once a second, a bounded number of times, and leaves the library lock free
// between attempts so that other callers (a cancel above all) get through.
// Each attempt runs as its own locked step and looks its handles up again,
// since a container may be closed while the lock is free.
#include <functional>

#include "skf.h"

namespace veltrakey {

// The wait count travels in two bytes.
inline constexpr ULONG max_confirmation_wait_count = 0xFFFF;
// Attempts beyond the caller's wait count.
inline constexpr ULONG extra_confirmation_attempts = 5;
// What a wait ended by a cancel in this process returns: the code the
// token gives for a refused confirmation.
inline constexpr ULONG confirmation_cancelled = XAR_STATUS_6F02_6F0C;

// The signing key a wait is for; a cancel for the same container handle and
// selector ends it.
struct confirmation_target {
  HANDLE container;
  ULONG selector;
};

// Runs `start` once, then `attempt` up to wait count + 5 times, each under
// the library lock. An attempt that returns XAR_TOKEN_WAITING is followed by
// a pause of about a second without the lock; any other result ends the
// wait, as does the last attempt. A wait count the token cannot take is
// SAR_INVALIDPARAMERR.
ULONG confirm_at_token(const confirmation_target& target, ULONG wait_count, const std::function<ULONG()>& start,
                       const std::function<ULONG()>& attempt);

// Ends the pauses of every wait for the target; each returns
// confirmation_cancelled. The caller tells the token itself.
void cancel_confirmations(const confirmation_target& target);

}  // namespace veltrakey
