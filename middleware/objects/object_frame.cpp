#include "objects/object_frame.h"

#include <string.h>

#include <algorithm>

#include "core/status_word.h"

namespace veltrakey {

command_writer::~command_writer() {
  if (bytes_.capacity()) explicit_bzero(bytes_.data(), bytes_.capacity());
}

command_writer& command_writer::u8(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

command_writer& command_writer::be16(uint32_t value) {
  return u8(static_cast<uint8_t>(value >> 8)).u8(static_cast<uint8_t>(value));
}

command_writer& command_writer::be32(uint32_t value) { return be16(value >> 16).be16(value); }

command_writer& command_writer::le32(uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) u8(static_cast<uint8_t>(value >> shift));
  return *this;
}

command_writer& command_writer::bytes(std::span<const uint8_t> data) {
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

command_writer& command_writer::text(std::string_view text) { return bytes(bytes_of(text.data(), text.size())); }

command_writer& command_writer::field(std::span<const uint8_t> data, size_t width) {
  const size_t n = std::min(data.size(), width);
  bytes(data.first(n));
  bytes_.insert(bytes_.end(), width - n, 0);
  return *this;
}

command_writer& command_writer::field(std::string_view text, size_t width) {
  return field(bytes_of(text.data(), text.size()), width);
}

std::string_view name_within(const char* text, size_t capacity) {
  if (text == nullptr) return {};
  const size_t n = strnlen(text, capacity + 1);
  return n <= capacity ? std::string_view(text, n) : std::string_view();
}

namespace {
constexpr uint16_t sw_retries_mask = 0xFFF0;
constexpr uint16_t sw_retries_base = 0x63C0;
}  // namespace

ULONG pin_failure(int result, ULONG* retry_count) {
  if (retry_count) *retry_count = 0;
  if (result != token_status_failed || (last_sw & sw_retries_mask) != sw_retries_base) return token_failure(result);
  const ULONG left = last_sw & 0x000F;
  if (retry_count) *retry_count = left;
  return left > 0 ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED;
}

ULONG exact_answer(gm_sc_dev& device, cmd id, const command_args& args, size_t size, std::vector<uint8_t>& answer) {
  const int rc = token_operation(device.transport, id, args, &answer, {.capacity = size});
  if (rc != token_ok) return token_failure(rc);
  // A short answer carries no usable value.
  return answer.size() == size ? SAR_OK : SAR_FAIL;
}

ULONG collect_portions(const portion_request& request, const portion_limits& limits, std::vector<uint8_t>& out) {
  const operation_options options{.capacity = limits.portion, .also_accepted = sw_more_data};
  std::vector<uint8_t> portion;
  for (size_t round = 0; round < limits.rounds; ++round) {
    const int rc = request(options, &portion);
    if (rc != token_ok) return token_failure(rc);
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

command_writer& put_ids(command_writer& out, const gm_sc_app& app) { return out.be16(app.application_id); }

command_writer& put_ids(command_writer& out, const gm_sc_cont& container) {
  return out.be16(container.application_id).be16(container.container_id);
}

}  // namespace veltrakey
