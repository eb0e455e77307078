// The main window with scripted SKF libraries: discovery, start-up, device
// events, and shutdown.
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include "tessaloom.h"
#include "tool_fixture.h"

namespace {

// The name under which the scripted library presents the token in most tests.
constexpr char token[] = "scripted#token1";

// True only when all four pages show the same record, which includes all of them null when no
// token is chosen.
bool pagesFollow(Tessaloom& window, UkeyFunctionOperation* record) {
  return window.basicInfo()->record() == record && window.certInfo()->record() == record &&
         window.pinManage()->record() == record && window.sealPage()->record() == record;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

private:
  // A fresh folder for each test, made in init and removed in cleanup.
  std::unique_ptr<ToolFolder> tool_;
  std::vector<std::unique_ptr<ScriptedLibrary>> libraries_;
  // A scripted library in the tool's folder, watched for token calls on
  // the window thread.
  ScriptedLibrary* addLibrary(const QString& fileName) {
    libraries_.push_back(tool_->addLibrary(fileName));
    // Watching starts before any window exists, so calls made during start-up are counted too.
    libraries_.back()->scripted_forbid_thread();
    return libraries_.back().get();
  }

private slots:
  void init() { tool_ = std::make_unique<ToolFolder>(); }
  void cleanup() {
    // Counted before the libraries are closed, since the counts live in the loaded copies; the
    // libraries are closed before the folder holding their files is removed.
    for (const auto& library : libraries_) QCOMPARE(library->scripted_forbidden_calls(), 0);
    libraries_.clear();
    tool_.reset();
  }

  void form() {
    Tessaloom window(tool_->thirdlib());
    QCOMPARE(window.objectName(), QStringLiteral("TessaloomClass"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Lumivar"));
    QCOMPARE(window.size(), QSize(900, 540));
    // Equal minimum and maximum sizes keep the window from being resized.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.status()->objectName(), QStringLiteral("labelStatus"));
    const QStringList tabs = {"基本信息", "印章查询", "PIN码管理", "证书信息"};
    QCOMPARE(window.tabs()->count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i) QCOMPARE(window.tabs()->tabText(i), tabs[i]);
    QVERIFY(window.styleSheet().contains("#1296db"));
    QVERIFY(!window.windowIcon().isNull());
  }

  void startUp_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("tokenPresent");
    QTest::newRow("no SKF folder") << false << false;
    QTest::newRow("library, no token") << true << false;
    QTest::newRow("library with a token") << true << true;
  }
  void startUp() {
    QFETCH(bool, folder);
    QFETCH(bool, tokenPresent);
    ScriptedLibrary* library = nullptr;
    if (folder) {
      library = addLibrary("libScriptedSKF.so");
      if (tokenPresent) library->scripted_insert(token);
    } else {
      // ToolFolder always makes SKF, so it is removed here to start with no folder, which leaves
      // no operation at all.
      QDir(tool_->skfFolder()).removeRecursively();
    }
    Tessaloom window(tool_->thirdlib());
    // One operation per file in SKF.
    QCOMPARE(window.operationCount(), folder ? 1 : 0);
    QVERIFY(waitUntil([&] { return window.started(); }));
    if (tokenPresent) {
      QVERIFY(waitUntil([&] { return pagesFollow(window, window.operation(0)); }));
      QVERIFY(waitUntil([&] { return window.basicInfo()->value(BasicInfo::serialNumber) == "SN0001"; }));
    } else {
      // Nothing should be chosen even after a pause, so the pages stay empty.
      QTest::qWait(100);
      QVERIFY(pagesFollow(window, nullptr));
      // An update with no record shows the no-UKey message.
      window.basicInfo()->on_ukeyUpdate();
      QCOMPARE(window.basicInfo()->result(), QStringLiteral("没有检测到UKey!"));
    }
  }

  // Each plug connects anew and each removal disconnects: no handle is
  // left behind however often the token comes and goes.
  void plugUnplugReplug() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    Tessaloom window(tool_->thirdlib());
    // Plugging only once the worker waits makes the first insertion arrive as an event.
    QVERIFY(waitUntil([&] { return window.started() && library->scripted_waiters() == 1; }));
    UkeyFunctionOperation* record = window.operation(0);
    for (int round = 0; round < 3; ++round) {
      library->scripted_plug(token);
      QVERIFY(waitUntil([&] { return record->isPresent() && pagesFollow(window, record); }));
      QCOMPARE(record->state(), TokenState::ready);
      // Exactly one device is open while the token is present and none after removal, in every
      // round.
      QCOMPARE(library->scripted_open_devices(), 1);
      library->scripted_unplug(token);
      QVERIFY(waitUntil([&] { return !record->isPresent(); }));
      QCOMPARE(library->scripted_open_devices(), 0);
      QVERIFY(waitUntil([&] { return window.basicInfo()->result() == QStringLiteral("没有检测到UKey!"); }));
    }
  }

  void removalOfAnotherTokenIsIgnored() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    library->scripted_insert(token);
    Tessaloom window(tool_->thirdlib());
    UkeyFunctionOperation* record = window.operation(0);
    QVERIFY(waitUntil([&] { return record->isPresent() && library->scripted_waiters() == 1; }));
    // A removal event names a token other than the one held.
    library->scripted_event(DEV_EVENT_REMOVAL, "scripted#other");
    // Taken, handled, and the worker waiting again: counting waits would
    // also count one a page's request cancelled before the event came.
    QVERIFY(waitUntil([&] { return library->scripted_pending_events() == 0 && library->scripted_waiters() == 1; }));
    QVERIFY(record->isPresent());
    // The foreign removal closed nothing.
    QCOMPARE(library->scripted_calls("SKF_DisConnectDev"), 0);

    // An insertion switches to the new token.
    library->scripted_plug("scripted#token2");
    // Switching closes the first token's device once and opens the new one, leaving one open.
    QVERIFY(waitUntil([&] { return library->scripted_calls("SKF_DisConnectDev") == 1; }));
    QCOMPARE(library->scripted_open_devices(), 1);
    QVERIFY(record->isPresent());
  }

  // The library may lose an event that comes while its wait is cancelled
  // for a page's request: the worker then looks at what is present.
  void insertionMissedDuringARequestIsFound() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    Tessaloom window(tool_->thirdlib());
    UkeyFunctionOperation* record = window.operation(0);
    QVERIFY(waitUntil([&] { return window.started() && library->scripted_waiters() == 1; }));
    library->scripted_insert(token);  // present, but no event reported
    QVERIFY(!record->isPresent());
    // An empty job, posted only to interrupt the wait; after running it the worker checks what is
    // present and finds the silent insertion.
    record->worker()->post([](UkeyFunctionOperation&) {});
    QVERIFY(waitUntil([&] { return record->isPresent() && pagesFollow(window, record); }));
  }

  void tokenWithoutApplication() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    library->scripted_insert(token);
    // An empty application name gives a token present without any application.
    library->scripted_set_application(token, "");
    Tessaloom window(tool_->thirdlib());
    QVERIFY(waitUntil([&] { return pagesFollow(window, window.operation(0)); }));
    QCOMPARE(window.operation(0)->state(), TokenState::noApplication);
    // The device information needs only the device.
    QVERIFY(waitUntil([&] { return window.basicInfo()->value(BasicInfo::serialNumber) == "SN0001"; }));
    // The certificate page reports that the UKey has no application.
    QVERIFY(waitUntil([&] { return window.certInfo()->result() == QStringLiteral("UKey中没有应用!"); }));
  }

  void laterLibraryWinsAtStartUp() {
    ScriptedLibrary* first = addLibrary("libAlphaSKF.so");
    ScriptedLibrary* second = addLibrary("libBetaSKF.so");
    first->scripted_insert(token);
    second->scripted_insert(token);
    Tessaloom window(tool_->thirdlib());
    // Each library file gets an operation; index 1 is the Beta copy.
    QCOMPARE(window.operationCount(), 2);
    QVERIFY(QString::fromStdString(window.operation(1)->libPath()).endsWith("libBetaSKF.so"));
    QVERIFY(waitUntil([&] { return pagesFollow(window, window.operation(1)); }));
    // After a pause the pages still follow the second operation, so the first does not take over
    // later.
    QTest::qWait(100);
    QVERIFY(pagesFollow(window, window.operation(1)));
  }

  void brokenLibraryIsReported() {
    // A file that is not a shared library still gets an operation, which fails to load.
    tool_->addFile("libBrokenSKF.so", "not a shared library");
    Tessaloom window(tool_->thirdlib());
    QCOMPARE(window.operationCount(), 1);
    QVERIFY(waitUntil([&] { return window.started(); }));
    QVERIFY(!window.operation(0)->loaded());
    QVERIFY(window.status()->text().contains("libBrokenSKF.so"));
    // The status text names both the file and that operation's own load error.
    QVERIFY(window.status()->text().contains(QString::fromStdString(window.operation(0)->loadError())));
    QVERIFY(!window.operation(0)->loadError().empty());
  }

  void shutdownWhileWaiting() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    auto window = std::make_unique<Tessaloom>(tool_->thirdlib());
    // The window is destroyed while its worker is blocked in the library's wait.
    QVERIFY(waitUntil([&] { return library->scripted_waiters() == 1; }));
    QElapsedTimer timer;
    timer.start();
    window.reset();
    // Closing must cancel the wait rather than sit out a timeout; the elapsed time is printed on
    // failure.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    // No thread is left inside the wait.
    QCOMPARE(library->scripted_waiters(), 0);
  }

  // Shutdown right after start: the cancel may come before the wait begins.
  void shutdownRightAfterStart() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    QElapsedTimer timer;
    timer.start();
    { Tessaloom window(tool_->thirdlib()); }
    QVERIFY(timer.elapsed() < 3000);
    QCOMPARE(library->scripted_waiters(), 0);
  }

  // A library call that never returns keeps its worker and library alive
  // rather than freeing them under the running thread.
  void hungWorkerIsKept() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    library->scripted_insert(token);
    auto window = std::make_unique<Tessaloom>(tool_->thirdlib());
    QVERIFY(waitUntil([&] {
      return window->basicInfo()->value(BasicInfo::serialNumber) == "SN0001" && library->scripted_waiters() == 1;
    }));
    // Later calls to this function block until scripted_release.
    library->scripted_block("SKF_GetDevInfo");
    window->basicInfo()->on_ukeyUpdate();
    // The second call is the one now stuck; the first answered the start-up query.
    QVERIFY(waitUntil([&] { return library->scripted_calls("SKF_GetDevInfo") >= 2; }));
    QElapsedTimer timer;
    timer.start();
    window.reset();
    // Destruction returns within the bound while the call is still blocked.
    QVERIFY(timer.elapsed() < 3500);
    // Released only after the window is gone, letting the kept thread finish.
    library->scripted_release();
  }

  // A wait that fails at once is not called in a tight loop.
  void failingWaitBacksOff() {
    ScriptedLibrary* library = addLibrary("libScriptedSKF.so");
    // Every wait now fails at once.
    library->scripted_wait_result(SAR_FAIL);
    Tessaloom window(tool_->thirdlib());
    QTest::qWait(1000);
    const int calls = library->scripted_calls("SKF_WaitForDevEvent");
    // Over one second, at least two calls show the wait is retried, and at most six show a pause
    // between retries.
    QVERIFY2(calls >= 2 && calls <= 6, qPrintable(QString::number(calls)));
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
