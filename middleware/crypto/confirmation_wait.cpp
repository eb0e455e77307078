#include "crypto/confirmation_wait.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

#include "core/export_frame.h"

namespace veltrakey {
namespace {

constexpr auto attempt_interval = std::chrono::milliseconds(1000);

struct pending_wait {
  confirmation_target target;
  bool cancelled = false;
};

// The waits in progress in this process. Cancels come from other threads,
// outside the library lock of the waiting thread, so the list has its own.
std::mutex pending_mutex;
std::condition_variable pending_changed;
std::list<pending_wait> pending;

bool same_target(const confirmation_target& a, const confirmation_target& b) {
  return a.container == b.container && a.selector == b.selector;
}

// One wait's entry in the list, from before its first command to its end.
class registered_wait {
public:
  explicit registered_wait(const confirmation_target& target) {
    std::lock_guard lock(pending_mutex);
    entry_ = pending.insert(pending.end(), pending_wait{target});
  }
  registered_wait(const registered_wait&) = delete;
  registered_wait& operator=(const registered_wait&) = delete;
  ~registered_wait() {
    std::lock_guard lock(pending_mutex);
    pending.erase(entry_);
  }

  // Pauses for one interval; false once the wait is cancelled.
  bool pause() {
    std::unique_lock lock(pending_mutex);
    return !pending_changed.wait_for(lock, attempt_interval, [this] { return entry_->cancelled; });
  }

private:
  std::list<pending_wait>::iterator entry_;
};

}  // namespace

ULONG confirm_at_token(const confirmation_target& target, ULONG wait_count, const std::function<ULONG()>& start,
                       const std::function<ULONG()>& attempt) {
  if (wait_count > max_confirmation_wait_count) return SAR_INVALIDPARAMERR;
  // Registered first: a cancel from here on ends this wait.
  registered_wait wait(target);
  if (const ULONG rc = locked_export(start); rc != SAR_OK) return rc;
  const ULONG attempts = wait_count + extra_confirmation_attempts;
  for (ULONG n = 1;; ++n) {
    const ULONG rc = locked_export(attempt);
    if (rc != XAR_TOKEN_WAITING || n == attempts) return rc;
    if (!wait.pause()) return confirmation_cancelled;
  }
}

void cancel_confirmations(const confirmation_target& target) {
  {
    std::lock_guard lock(pending_mutex);
    for (pending_wait& wait : pending)
      if (same_target(wait.target, target)) wait.cancelled = true;
  }
  pending_changed.notify_all();
}

}  // namespace veltrakey
