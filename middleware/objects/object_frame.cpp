/*
 * Helpers the export functions share: bounded reading of caller text, the PIN status rule, bounded
 * collection of answers in portions, and the creation-rights check. pin_failure and
 * collect_portions read last_sw, the status of the latest token command, so each must follow that
 * command directly.
 */
#include "objects/object_frame.h"

#include <string.h>

#include <algorithm>

#include "core/status_word.h"

namespace veltrakey {

std::string_view name_within(const char* text, size_t capacity) {
  if (text == nullptr) return {};
  // Reading up to capacity + 1 bytes tells a full field from an overlong one: with capacity 16, 16
  // characters pass and 17 give an empty view.
  const size_t n = strnlen(text, capacity + 1);
  return n <= capacity ? std::string_view(text, n) : std::string_view();
}

namespace {
constexpr uint16_t sw_retries_mask = 0xFFF0;
constexpr uint16_t sw_retries_base = 0x63C0;
}  // namespace

ULONG pin_failure(int result, ULONG* retry_count) {
  if (retry_count) *retry_count = 0;
  // Only a failed status of the form 0x63Cx counts: 0x63C2 leaves 2 tries, and 0x63C0 locks the
  // PIN.
  if (result != token_status_failed || (last_sw & sw_retries_mask) != sw_retries_base) return token_failure(result);
  const ULONG left = last_sw & 0x000F;
  if (retry_count) *retry_count = left;
  return left > 0 ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED;
}

ULONG collect_portions(const portion_request& request, const portion_limits& limits, std::vector<uint8_t>& out) {
  const operation_options options{.capacity = limits.portion, .also_accepted = sw_more_data};
  std::vector<uint8_t> portion;
  for (size_t round = 0; round < limits.rounds; ++round) {
    const int rc = request(options, &portion);
    if (rc != token_ok) return token_failure(rc);
    // With total 1024 and 1000 bytes collected, a 30-byte portion gives limits.overflow.
    if (portion.size() > limits.total - out.size()) return limits.overflow;
    out.insert(out.end(), portion.begin(), portion.end());
    if (last_sw != sw_more_data) return SAR_OK;
  }
  // A token that never stops signalling more is not answered with a part.
  return SAR_FAIL;
}

bool rights_accepted(ULONG rights) {
  static constexpr ULONG accepted[] = {0x00, 0x01, 0x10, 0x11, 0xFF};
  return std::find(std::begin(accepted), std::end(accepted), rights) != std::end(accepted);
}

}  // namespace veltrakey
