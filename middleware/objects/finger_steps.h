#pragma once
// The steps the fingerprint functions share. Fingerprint records belong to
// an application and a PIN type; every command starts with the application
// identifier. Waits for a finger poll the token with the library lock free
// between polls, end after a bound and end early when another thread cancels.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "core/handles.h"
#include "protocol/command_table.h"
#include "protocol/token_operation.h"
#include "skf.h"

namespace veltrakey {

// Finger numbers, indexes, counts and values travel in one byte.
inline constexpr ULONG max_finger_byte = 0xFF;
inline bool fits_finger_byte(ULONG value) { return value <= max_finger_byte; }

// The code of a wait that another thread cancelled.
inline constexpr ULONG finger_wait_cancelled = XAR_STATUS_6F02_6F0C;

// A cancel request seen by every fingerprint wait of the process. A wait
// remembers the count when it starts and ends once the count has moved, so
// one waiter never swallows the request meant for another.
class finger_cancel_signal {
public:
  uint64_t count() const { return count_.load(); }
  void raise();
  // Sleeps up to `ms` or until the count moves past `seen`; true when it has.
  bool sleep_unless_raised(uint64_t seen, unsigned ms);

private:
  std::atomic<uint64_t> count_{0};
  std::mutex sleeping_;
  std::condition_variable raised_;
};
extern finger_cancel_signal finger_cancel;

// How often a wait asks the token again, and for how long at most.
struct sensor_wait_plan {
  unsigned interval_ms;
  unsigned limit_ms;
};
// The Init commands: a finger has that long to reach the sensor.
inline constexpr sensor_wait_plan init_wait = {300, 60000};
// A verification in place of a PIN: the finger has that long to be read.
inline constexpr sensor_wait_plan login_wait = {200, 60000};

// Calls `poll` (which takes the library lock itself) until it answers
// anything but XAR_TOKEN_WAITING, pausing between calls. Ends with
// finger_wait_cancelled once finger_cancel has moved past `seen`, and with
// SAR_TIMEOUTERR when the plan's limit passes.
ULONG wait_for_sensor(const std::function<ULONG()>& poll, const sensor_wait_plan& plan, uint64_t seen);

// The application of a fingerprint function and its PIN type, checked:
// SAR_INVALIDHANDLEERR, SAR_INVALIDPARAMERR or SAR_OK.
ULONG find_finger_application(HAPPLICATION handle, ULONG type, found_application& found);
// The container of a fingerprint function: one of that very application.
ULONG find_finger_container(HCONTAINER handle, const found_application& owner, gm_sc_cont*& container);

// Wipes a vector's bytes when the scope ends: descriptors, container names
// and the sensor's record describe enrolled fingers.
class wiped_on_exit {
public:
  explicit wiped_on_exit(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  wiped_on_exit(const wiped_on_exit&) = delete;
  wiped_on_exit& operator=(const wiped_on_exit&) = delete;
  ~wiped_on_exit();

private:
  std::vector<uint8_t>& bytes_;
};

// Sends a fingerprint command whose data is the application identifier and
// `extra`; the answer, if wanted, lands in `answer` (at most `capacity` bytes).
int send_finger_command(gm_sc_dev& device, const gm_sc_app& app, cmd id, uint8_t p1, uint8_t p2,
                        std::span<const uint8_t> extra = {}, std::vector<uint8_t>* answer = nullptr,
                        size_t capacity = no_capacity_limit);

// Sends a fingerprint command that answers nothing but its status.
ULONG finger_status(const found_application& found, cmd id, uint8_t p1, uint8_t p2,
                    std::span<const uint8_t> extra = {});

// Tells the token to stop waiting for a finger, best effort: a sensor left
// waiting keeps its light on. Other waits of the process go on.
void stop_sensor(HAPPLICATION application);

// An Init command sent again while the token answers that the sensor still
// waits, each time under the library lock, which is free between sends.
// `one_init` finds its handles afresh, since they may go meanwhile. A wait
// that runs out tells the token to stop waiting.
ULONG repeat_init(HAPPLICATION application, const std::function<ULONG()>& one_init);

// A verification answered: success gives the matched finger (the first
// answer byte) and marks the PIN type verified; a refusal gives the tries
// left by the PIN rule. An empty answer is a failure.
ULONG finish_finger_verification(const gm_sc_dev& device, gm_sc_app& app, ULONG type, int result,
                                 const std::vector<uint8_t>& answer, ULONG* matched, ULONG* retry_count);

// The name of the application's container `container_id`, written with its
// terminator into a caller's field of `capacity` bytes; a name that does not
// fit is refused (SAR_NAMELENERR) and nothing is written.
inline constexpr size_t finger_name_field = 64;
ULONG container_name_into(gm_sc_dev& device, const gm_sc_app& app, uint16_t container_id, char* out,
                          size_t capacity = finger_name_field);

// The fingerprint function of a PIN type unblocked.
ULONG unblock_finger(gm_sc_dev& device, const gm_sc_app& app, ULONG type);

// Verification by fingerprint in place of a PIN: information, Init and
// verification, each an exported call of its own, so other threads (the
// cancel above all) run in between.
ULONG verify_pin_by_finger(HAPPLICATION application, ULONG type, ULONG* retry_count);

}  // namespace veltrakey
