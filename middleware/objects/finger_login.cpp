// A finger in place of a PIN: the verification SKF_VerifyPIN runs when it is
// given no PIN text. Each step is a whole exported call with its own hold of
// the library lock.
#include "objects/finger_steps.h"

namespace veltrakey {
namespace {

// The tries left, the fourth byte of the information record.
ULONG read_tries_left(HAPPLICATION application, ULONG type, ULONG& left) {
  ULONG enabled = 0, enrolled = 0, most = 0, rest_size = 0;
  return SKF_GetFingerInfo(application, type, &enabled, &enrolled, &most, &left, nullptr, &rest_size);
}

}  // namespace

ULONG verify_pin_by_finger(HAPPLICATION application, ULONG type, ULONG* retry_count) {
  // Only a cancel from now on ends this verification.
  const uint64_t seen = finger_cancel.count();
  ULONG left = 0;
  if (const ULONG rc = read_tries_left(application, type, left); rc != SAR_OK) return rc;
  if (left == 0) {
    if (retry_count) *retry_count = 0;
    return SAR_PIN_LOCKED;
  }
  if (const ULONG rc = SKF_VerifyFingerInit(application, type); rc != SAR_OK) return rc;
  ULONG matched = 0, tries = 0;
  const ULONG rc = wait_for_sensor([&] { return SKF_VerifyFinger(application, type, &matched, &tries); },
                                   login_wait, seen);
  if (rc == SAR_OK || rc == finger_wait_cancelled || rc == SAR_TIMEOUTERR) {
    if (rc == SAR_TIMEOUTERR) stop_sensor(application);
    return rc;
  }
  // The token's own count of tries decides, whatever the refusal said.
  if (read_tries_left(application, type, left) != SAR_OK) return rc;
  if (retry_count) *retry_count = left;
  return left == 0 ? SAR_PIN_LOCKED : rc;
}

}  // namespace veltrakey
