/*
 * Holds the shared fingerprint steps: a process-wide cancel counter, a polling wait that honours
 * it, handle checks, command framing and the decoding of answers. A waiter takes the counter's
 * value, wait_for_sensor polls and sleeps on the condition variable until the count moves, the
 * token stops answering that it waits, or the deadline passes. Each command built here puts the
 * application identifiers before its own data.
 */
#include "objects/finger_steps.h"

#include <string.h>

#include <algorithm>
#include <chrono>

#include "core/export_frame.h"
#include "device/live_handles.h"
#include "objects/object_frame.h"
#include "objects/pin_steps.h"

namespace veltrakey {

// This one object is shared by every wait and every cancel in the process.
finger_cancel_signal finger_cancel;

void finger_cancel_signal::raise() {
  {
    // The count goes up under the mutex, so a sleeper cannot miss the change between checking its
    // predicate and starting to wait.
    std::lock_guard<std::mutex> guard(sleeping_);
    ++count_;
  }
  raised_.notify_all();
}

bool finger_cancel_signal::sleep_unless_raised(uint64_t seen, unsigned ms) {
  std::unique_lock<std::mutex> guard(sleeping_);
  // The predicate makes spurious wakeups harmless, and the result is true whenever the count has
  // moved, even at the timeout.
  return raised_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return count_.load() != seen; });
}

ULONG wait_for_sensor(const std::function<ULONG()>& poll, const sensor_wait_plan& plan, uint64_t seen) {
  using clock = std::chrono::steady_clock;
  // With init_wait this allows about 200 polls at most: 60000 ms in steps of 300 ms.
  const auto deadline = clock::now() + std::chrono::milliseconds(plan.limit_ms);
  for (;;) {
    // The cancel check comes before the poll, so a cancel raised after the caller took `seen` ends
    // the wait without sending anything.
    if (finger_cancel.count() != seen) return finger_wait_cancelled;
    const ULONG rc = poll();
    if (rc != XAR_TOKEN_WAITING) return rc;
    // The poll comes before the deadline check, so an answer arriving late is still returned.
    if (clock::now() >= deadline) return SAR_TIMEOUTERR;
    if (finger_cancel.sleep_unless_raised(seen, plan.interval_ms)) return finger_wait_cancelled;
  }
}

ULONG find_finger_application(HAPPLICATION handle, ULONG type, found_application& found) {
  found = find_application(handle);
  if (!found.application) return SAR_INVALIDHANDLEERR;
  // The handle is checked first, so a bad handle wins over a bad type.
  return pin_type_valid(type) ? SAR_OK : SAR_INVALIDPARAMERR;
}

ULONG find_finger_container(HCONTAINER handle, const found_application& owner, gm_sc_cont*& container) {
  const found_container found = find_container(handle);
  // A container of another application would name a stranger's key.
  if (!found.container || found.device != owner.device ||
      found.container->application_id != owner.application->application_id)
    return SAR_INVALIDHANDLEERR;
  // The container is written only on success.
  container = found.container;
  return SAR_OK;
}

ULONG finger_status(const found_application& found, cmd id, uint8_t p1, uint8_t p2, std::span<const uint8_t> extra) {
  const int rc = send_finger_command(*found.device, *found.application, id, p1, p2, extra);
  return rc == token_ok ? SAR_OK : token_failure(rc);
}

void stop_sensor(HAPPLICATION application) {
  // This takes the lock itself, and its result is dropped; if the application has gone, nothing is
  // sent.
  locked_export([&]() -> ULONG {
    const found_application found = find_application(application);
    return found.application ? run_command(*found.device, cmd::enroll_verify_cancel, {}) : SAR_OK;
  });
}

ULONG repeat_init(HAPPLICATION application, const std::function<ULONG()>& one_init) {
  // The count is taken before the first send, so only cancels raised after this point end the
  // wait.
  const uint64_t seen = finger_cancel.count();
  const ULONG rc = wait_for_sensor([&] { return locked_export(one_init); }, init_wait, seen);
  if (rc == SAR_TIMEOUTERR) stop_sensor(application);
  return rc;
}

wiped_on_exit::~wiped_on_exit() {
  // Bytes past size() are cleared too; a vector with no capacity is skipped, so data() is never
  // touched.
  if (bytes_.capacity()) explicit_bzero(bytes_.data(), bytes_.capacity());
}

int send_finger_command(gm_sc_dev& device, const gm_sc_app& app, cmd id, uint8_t p1, uint8_t p2,
                        std::span<const uint8_t> extra, std::vector<uint8_t>* answer, size_t capacity) {
  command_writer data;
  // put_ids writes the application identifier, then extra follows it.
  put_ids(data, app).bytes(extra);
  return token_operation(device.transport, id, {.p1 = p1, .p2 = p2, .data = data.view()}, answer,
                         {.capacity = capacity});
}

ULONG finish_finger_verification(const gm_sc_dev& device, gm_sc_app& app, ULONG type, int result,
                                 const std::vector<uint8_t>& answer, ULONG* matched, ULONG* retry_count) {
  // A refusal gives the remaining tries through pin_failure; only success marks the type verified.
  if (result != token_ok) return pin_failure(result, retry_count);
  // Without the finger's number the token's answer proves nothing.
  if (answer.empty()) return SAR_FAIL;
  *matched = answer[0];
  // A success resets the reported tries to zero.
  if (retry_count) *retry_count = 0;
  mark_verified(device, app, type);
  return SAR_OK;
}

ULONG container_name_into(gm_sc_dev& device, const gm_sc_app& app, uint16_t container_id, char* out,
                          size_t capacity) {
  constexpr size_t longest_answer = 256;
  std::vector<uint8_t> name;
  const wiped_on_exit wipe(name);
  // The identifier is sent big-endian: 0x0102 goes as 01 02.
  const uint8_t id[] = {static_cast<uint8_t>(container_id >> 8), static_cast<uint8_t>(container_id)};
  const int rc = send_finger_command(device, app, cmd::get_container_name, 0, 0, id, &name, longest_answer);
  if (rc != token_ok) return token_failure(rc);
  // The name ends at its first zero byte, if the token sent one; the field
  // keeps room for the terminator. An empty answer is an empty name.
  const auto end = std::find(name.begin(), name.end(), 0);
  const size_t length = static_cast<size_t>(end - name.begin());
  // With the 64-byte field, a 63-byte name fits and a 64-byte name is refused before anything is
  // written.
  if (length >= capacity) return SAR_NAMELENERR;
  std::copy(name.begin(), end, out);
  out[length] = '\0';
  return SAR_OK;
}

ULONG unblock_finger(gm_sc_dev& device, const gm_sc_app& app, ULONG type) {
  constexpr uint8_t unblock_p1 = 1;
  // The PIN type is cut to its low byte, as p2.
  const int rc = send_finger_command(device, app, cmd::unblock_fingerprint, unblock_p1, static_cast<uint8_t>(type));
  return rc == token_ok ? SAR_OK : token_failure(rc);
}

}  // namespace veltrakey
