#pragma once
// The main window: the SKF libraries of the thirdlib folder, one worker for
// each, and the four pages, which follow the library that reported last.
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>

#include <memory>
#include <vector>

#include "basic_info.h"
#include "cert_info.h"
#include "pin_manage.h"
#include "ukey_function_operation.h"
#include "ukey_system.h"
#include "work_thread.h"

class Tessaloom : public QMainWindow {
  Q_OBJECT

public:
  // How long shutdown waits for each worker to leave its wait.
  static constexpr std::chrono::milliseconds workerStopBound{2500};

  // `thirdlib` holds SKF/ with the SKF libraries and liboes.so.
  explicit Tessaloom(const std::string& thirdlib, QWidget* parent = nullptr);
  ~Tessaloom() override;

  int operationCount() const { return int(operations_.size()); }
  UkeyFunctionOperation* operation(int i) const { return operations_[size_t(i)].get(); }
  WorkThread* worker(int i) const { return workers_[size_t(i)]; }
  QTabWidget* tabs() const { return tabWidget_; }
  QLabel* status() const { return labelStatus_; }
  BasicInfo* basicInfo() const { return basicInfo_; }
  CertInfo* certInfo() const { return certInfo_; }
  PINManage* pinManage() const { return pinManage_; }
  UkeySystem* sealPage() const { return sealPage_; }
  // Whether every worker has finished its start-up enumeration.
  bool started() const { return startedCount_ == operationCount(); }

signals:
  void sig_notifyOperation(UkeyFunctionOperation* record);

public slots:
  void on_notifyOperation(UkeyFunctionOperation* record);

private slots:
  void on_workerStarted(UkeyFunctionOperation* record);

private:
  void setUpWindow();
  void addPage(TokenPage* page, const QString& title);
  void stopWorkers();

  std::vector<std::unique_ptr<UkeyFunctionOperation>> operations_;
  std::vector<WorkThread*> workers_;
  QTabWidget* tabWidget_ = nullptr;
  QLabel* labelStatus_ = nullptr;
  BasicInfo* basicInfo_ = nullptr;
  CertInfo* certInfo_ = nullptr;
  PINManage* pinManage_ = nullptr;
  UkeySystem* sealPage_ = nullptr;
  int startedCount_ = 0;
  QStringList loadFailures_;
};
