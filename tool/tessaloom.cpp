/*
 * Builds the main window: one record and one worker for each discovered SKF library, four tab
 * pages fed by one record signal, and a status line listing the libraries that failed to load.
 * Workers report their start-up back here, and once all have reported, the pages get a record. On
 * close each worker gets a bounded time to stop, and one that does not is set aside with its
 * library.
 */
#include "tessaloom.h"

#include <QCoreApplication>
#include <QFile>
#include <QStatusBar>
#include <QVBoxLayout>

#include "library_discovery.h"

namespace {

const QString productNotice = QStringLiteral("Lumivar USB Key 检测工具：查看设备信息、证书、PIN码与电子印章");

QString bundledStyleSheet() {
  QFile file(QStringLiteral(":/Tessaloom/Resources/default.qss"));
  // A missing or unreadable resource gives an empty sheet, which leaves the default style.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

}  // namespace

Tessaloom::Tessaloom(const std::string& thirdlib, QWidget* parent) : QMainWindow(parent) {
  setUpWindow();

  // Records and workers are kept at matching indexes; stopWorkers relies on this to pair each
  // worker with its library.
  for (const std::string& path : discoverSkfLibraries(thirdlib + "/SKF")) {
    operations_.push_back(std::make_unique<UkeyFunctionOperation>(path));
    // The worker's parent is the window; stopWorkers removes that parent from any worker it sets
    // aside, so the window's destruction does not delete it.
    auto* worker = new WorkThread(this, operations_.back().get());
    workers_.push_back(worker);
    connect(worker, &WorkThread::sig_notifyOperation, this, &Tessaloom::on_notifyOperation);
    connect(worker, &WorkThread::sig_started, this, &Tessaloom::on_workerStarted);
  }

  auto* layout = new QVBoxLayout(centralWidget());
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  tabWidget_ = new QTabWidget(centralWidget());
  tabWidget_->setObjectName("tabWidget");
  tabWidget_->setTabPosition(QTabWidget::North);
  layout->addWidget(tabWidget_);

  // The pages are created without a parent; addTab makes the tab widget their parent.
  basicInfo_ = new BasicInfo;
  sealPage_ = new UkeySystem(thirdlib + "/liboes.so");
  pinManage_ = new PINManage;
  certInfo_ = new CertInfo;
  addPage(basicInfo_, QStringLiteral("基本信息"));
  addPage(sealPage_, QStringLiteral("印章查询"));
  addPage(pinManage_, QStringLiteral("PIN码管理"));
  addPage(certInfo_, QStringLiteral("证书信息"));

  setStyleSheet(bundledStyleSheet());
  // Workers start only after the pages are connected, so the first record notification has
  // receivers.
  for (WorkThread* worker : workers_) worker->start();
}

void Tessaloom::setUpWindow() {
  // The resource must be registered before the icon and the style sheet are read from it.
  Q_INIT_RESOURCE(tessaloom);
  if (objectName().isEmpty()) setObjectName("TessaloomClass");
  resize(900, 540);
  setWindowIcon(QIcon(QStringLiteral(":/Tessaloom/Resources/images/keykogo2.png")));
  auto* central = new QWidget(this);
  central->setObjectName("centralWidget");
  setCentralWidget(central);
  auto* bar = new QStatusBar(this);
  bar->setObjectName("statusBar");
  setStatusBar(bar);
  setWindowTitle(QCoreApplication::translate("TessaloomClass", "Lumivar"));

  // The dialog flag with only a close button, the fixed size and the disabled grip keep the window
  // at 900 by 540.
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  setFixedSize(900, 540);
  bar->setSizeGripEnabled(false);
  labelStatus_ = new QLabel(productNotice, this);
  labelStatus_->setObjectName("labelStatus");
  labelStatus_->setFrameShape(QFrame::Box);
  bar->addWidget(labelStatus_, 1);
}

void Tessaloom::addPage(TokenPage* page, const QString& title) {
  // Every page is fed by the one window signal, so all pages follow the same record.
  connect(this, &Tessaloom::sig_notifyOperation, page, &TokenPage::on_setOperation);
  tabWidget_->addTab(page, title);
}

void Tessaloom::on_notifyOperation(UkeyFunctionOperation* record) { emit sig_notifyOperation(record); }

// At start-up the pages take the last library in list order that found a
// token, however the workers' reports happen to arrive.
void Tessaloom::on_workerStarted(UkeyFunctionOperation* record) {
  // Each failed library adds one entry. The status shows all of them joined, and the tooltip
  // repeats the full text because the label may cut it off.
  if (!record->loaded()) {
    loadFailures_ << QStringLiteral("无法加载%1：%2")
                         .arg(QString::fromStdString(record->libPath()), QString::fromStdString(record->loadError()));
    labelStatus_->setText(loadFailures_.join(QStringLiteral("；")));
    labelStatus_->setToolTip(labelStatus_->text());
  }
  // Only the worker that reports last picks the record. When no token is present, no record is
  // sent and the pages keep the one they had.
  if (++startedCount_ != operationCount()) return;
  for (auto it = operations_.rbegin(); it != operations_.rend(); ++it)
    if ((*it)->isPresent()) return on_notifyOperation(it->get());
}

Tessaloom::~Tessaloom() { stopWorkers(); }

// A worker that does not leave in time keeps its thread object and its
// library: freeing either under a running thread would crash it. They stay
// listed here for the life of the process
// (never destroyed, not even at exit, when the thread may still run).
std::vector<std::pair<WorkThread*, std::unique_ptr<UkeyFunctionOperation>>>& abandonedWorkers() {
  static auto* abandoned = new std::vector<std::pair<WorkThread*, std::unique_ptr<UkeyFunctionOperation>>>;
  return *abandoned;
}

void Tessaloom::stopWorkers() {
  for (size_t i = 0; i < workers_.size(); ++i) {
    // The worker is deleted before its record, because the thread may use the record until it
    // stops.
    if (workers_[i]->shutdown(workerStopBound)) {
      delete workers_[i];
      operations_[i].reset();
    } else {
      qWarning("%s: the worker did not stop; its library stays loaded", operations_[i]->libPath().c_str());
      // Removing the parent keeps the window's destruction from deleting a thread that is still
      // running.
      workers_[i]->setParent(nullptr);
      abandonedWorkers().emplace_back(workers_[i], std::move(operations_[i]));
    }
  }
  workers_.clear();
}
