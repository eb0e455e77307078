#pragma once
// What the four pages share: the record they follow, and token requests
// whose answers are dropped once the page has moved on (a newer request or
// another record).
#include <QWidget>

#include <functional>

#include "work_thread.h"

class TokenPage : public QWidget {
  Q_OBJECT

public:
  using QWidget::QWidget;
  UkeyFunctionOperation* record() const { return record_; }

public slots:
  void on_setOperation(UkeyFunctionOperation* record);

protected:
  // Called after a new record was taken.
  virtual void recordChanged() = 0;

  bool tokenPresent() const { return record_ && record_->isPresent() && record_->worker(); }

  // Runs `work` on the record's worker; `show` gets the result on this
  // thread, unless another request was made meanwhile.
  template <class Result>
  void request(std::function<Result(UkeyFunctionOperation&)> work, std::function<void(Result)> show) {
    const unsigned ticket = ++generation_;
    runOnWorker<Result>(record_, this, std::move(work), [this, ticket, show = std::move(show)](Result result) {
      if (ticket == generation_) show(std::move(result));
    });
  }
  // Drops the answers of requests already made.
  void forgetRequests() { ++generation_; }

private:
  UkeyFunctionOperation* record_ = nullptr;
  unsigned generation_ = 0;
};
