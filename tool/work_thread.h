#pragma once
// The worker of one SKF library: it waits for device events and runs every
// token call of that library, one at a time. Results reach the window thread
// through queued calls, so the window never blocks on a token.
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "ukey_function_operation.h"

Q_DECLARE_METATYPE(UkeyFunctionOperation*)

class WorkThread : public QThread {
  Q_OBJECT

public:
  using Job = std::function<void(UkeyFunctionOperation&)>;

  WorkThread(QObject* parent, UkeyFunctionOperation* record);
  ~WorkThread() override;

  // Runs `job` on this worker between two event waits.
  void post(Job job);
  // Runs `done` on the thread this object lives on (the window thread).
  void deliver(std::function<void()> done);
  // Asks the worker to leave and waits for it at most `bound`; false when it
  // is still running (then neither it nor its library may be freed).
  bool shutdown(std::chrono::milliseconds bound);

  UkeyFunctionOperation* record() const { return record_; }

signals:
  // The record's device changed (insertion, or removal of its token).
  void sig_notifyOperation(UkeyFunctionOperation* record);
  // The start-up enumeration is done (whether or not a token was found).
  void sig_started(UkeyFunctionOperation* record);

protected:
  void run() override;

private:
  // Runs jobs between event waits until asked to stop.
  void serve();
  bool takeJob(Job& job);
  void runJobs();
  // Sleeps up to `pause` unless a job or the stop request comes first.
  void pauseFor(std::chrono::milliseconds pause);
  bool interrupted();
  void kickWait();

  UkeyFunctionOperation* record_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  bool waiting_ = false;
  // Repeats the cancel while a job waits for the worker to leave its wait.
  QTimer kicker_;
};

// Runs `work` on the record's worker and hands its result to `show` on the
// window thread, unless `page` is gone by then.
template <class Result>
void runOnWorker(UkeyFunctionOperation* record, QObject* page, std::function<Result(UkeyFunctionOperation&)> work,
                 std::function<void(Result)> show) {
  WorkThread* worker = record->worker();
  QPointer<QObject> guard(page);
  worker->post([worker, guard, work = std::move(work), show = std::move(show)](UkeyFunctionOperation& r) {
    auto result = std::make_shared<Result>(work(r));
    worker->deliver([guard, show, result] {
      if (guard) show(std::move(*result));
    });
  });
}
