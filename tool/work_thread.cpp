/*
 * One worker thread per record: `serve` alternates between running queued jobs and blocking in the
 * library's device-event wait. `mutex_` guards `jobs_`, `stop_` and `waiting_`, and `wake_` wakes
 * the worker when a job or a stop arrives. `post` and `shutdown` break a running wait with
 * `cancelWait`; since a cancel sent before the wait starts is lost, `kicker_` and the shutdown
 * loop repeat it. Results go back through `deliver`, which queues them onto the thread this object
 * lives on.
 */
#include "work_thread.h"

#include <QDebug>

namespace {

// Back-off doubles from 100 ms: 0 clamps to 100, then 200, 400, 800, 1600, 3200, and stays at
// 5000.
constexpr std::chrono::milliseconds firstBackOff{100};
constexpr std::chrono::milliseconds lastBackOff{5000};
constexpr int kickIntervalMs = 50;
constexpr unsigned long shutdownStepMs = 20;

}  // namespace

WorkThread::WorkThread(QObject* parent, UkeyFunctionOperation* record) : QThread(parent), record_(record) {
  // Registration lets the signals that carry the record pointer be queued across threads.
  qRegisterMetaType<UkeyFunctionOperation*>("UkeyFunctionOperation*");
  // runOnWorker finds this worker through the record.
  record_->setWorker(this);
  kicker_.setInterval(kickIntervalMs);
  connect(&kicker_, &QTimer::timeout, this, &WorkThread::kickWait);
}

WorkThread::~WorkThread() {
  // The owner frees a worker only once it has left run().
  record_->setWorker(nullptr);
}

void WorkThread::post(Job job) {
  bool wasWaiting;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // After shutdown a posted job is dropped, so its result is never delivered.
    if (stop_) return;
    jobs_.push_back(std::move(job));
    // Read under the lock, but the cancel is sent after the lock is released.
    wasWaiting = waiting_;
  }
  wake_.notify_all();
  if (wasWaiting) {
    record_->cancelWait();
    if (!kicker_.isActive()) kicker_.start();
  }
}

void WorkThread::deliver(std::function<void()> done) {
  QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
}

void WorkThread::kickWait() {
  bool stillWaiting;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The timer keeps cancelling only while the worker is still in its wait and a job or stop
    // needs it out.
    stillWaiting = waiting_ && (!jobs_.empty() || stop_);
  }
  if (stillWaiting)
    record_->cancelWait();
  else
    kicker_.stop();
}

bool WorkThread::shutdown(std::chrono::milliseconds bound) {
  kicker_.stop();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
    // Queued jobs are discarded, so no token call starts after shutdown begins.
    jobs_.clear();
  }
  wake_.notify_all();
  if (!isRunning()) return true;
  // A cancel sent before the worker enters the wait is lost: repeat it
  // until the worker has left.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    record_->cancelWait();
    if (wait(shutdownStepMs)) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return !isRunning();
}

bool WorkThread::takeJob(Job& job) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stop_ || jobs_.empty()) return false;
  job = std::move(jobs_.front());
  jobs_.pop_front();
  return true;
}

void WorkThread::runJobs() {
  Job job;
  while (takeJob(job)) job(*record_);
}

bool WorkThread::interrupted() {
  std::lock_guard<std::mutex> hold(mutex_);
  return stop_ || !jobs_.empty();
}

void WorkThread::pauseFor(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> hold(mutex_);
  wake_.wait_for(hold, pause, [this] { return stop_ || !jobs_.empty(); });
}

void WorkThread::run() {
  // Its return code is ignored; sig_started is sent even when no token was found.
  record_->startUp();
  emit sig_started(record_);
  serve();
  record_->closeDevice();
}

void WorkThread::serve() {
  auto backOff = std::chrono::milliseconds{0};
  bool resyncDue = false;
  for (;;) {
    runJobs();
    // A cancelled wait may have missed an event: look at what is present.
    if (resyncDue) {
      resyncDue = false;
      bool changed = false;
      record_->resync(changed);
      if (changed) emit sig_notifyOperation(record_);
    }
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (stop_) return;
      // A job posted after runJobs finished is run before any wait starts.
      if (!jobs_.empty()) continue;
      // Without a wait entry point, the worker sleeps on the condition variable until a job or
      // stop arrives.
      if (!record_->canWait()) {
        wake_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
        continue;
      }
      // Set under the same lock as the stop and job checks, so a later post sees it and cancels
      // the wait.
      waiting_ = true;
    }
    bool changed = false;
    const ULONG code = record_->waitDevEvent(changed);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      waiting_ = false;
    }
    if (changed) {
      backOff = std::chrono::milliseconds{0};
      emit sig_notifyOperation(record_);
      continue;
    }
    if (interrupted()) {
      // A non-OK code after an interruption means the wait was cancelled, so a resync runs after
      // the jobs.
      resyncDue = code != SAR_OK;
      continue;
    }
    // A wait that keeps returning without an event must not spin.
    backOff = std::clamp(backOff * 2, firstBackOff, lastBackOff);
    if (code != SAR_OK) qDebug("%s: device wait failed (0x%08X)", record_->libPath().c_str(), code);
    // Returns early when a job or stop arrives, so the back-off does not delay posted work.
    pauseFor(backOff);
  }
}
