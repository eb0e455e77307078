// The four pages against a scripted token: what each shows, its messages,
// and what it clears.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <cstring>

#include "cert_viewer.h"
#include "notice.h"
#include "seal_builder.h"
#include "seal_text.h"
#include "tessaloom.h"
#include "tool_fixture.h"

// Lets QTest data columns carry DEVINFO values.
Q_DECLARE_METATYPE(DEVINFO)

namespace {

// The one scripted token that init inserts; every scripted_ setup call in these tests names it.
constexpr char token[] = "scripted#token1";

// One message the tool would have shown, recorded by the presenter installed in init.
struct Notice {
  QMessageBox::Icon icon;
  QString text;
};

// The bytes placed in the token's "eseal" file: a seal built from the spec, in its text form.
QByteArray sealFileText(const oes::SealSpec& spec) {
  return QByteArray::fromStdString(oes::sealText(oes::makeSeal(spec), true));
}

}  // namespace

// Each test gets a fresh ToolFolder holding the scripted library, sets the token's data, then
// opens the window, so the pages load that data on their first query.
class PagesTest : public QObject {
  Q_OBJECT

  ToolFolder* folder_ = nullptr;
  std::unique_ptr<ScriptedLibrary> library_;
  std::unique_ptr<Tessaloom> window_;
  // Filled by the presenter and cleared in init, so every test starts with none.
  QList<Notice> notices_;

  // A window whose pages follow a token with both certificates and a seal.
  void openWindow(bool provider = true) {
    // Passing false skips linkProvider, the case the seal page reports as provider absent.
    if (provider) folder_->linkProvider();
    window_ = std::make_unique<Tessaloom>(folder_->thirdlib());
    // The window counts as ready once the device page follows the first token record.
    QVERIFY(waitUntil([&] { return window_->basicInfo()->record() == window_->operation(0); }));
  }
  void setCertificate(bool sign, const QByteArray& der) {
    library_->scripted_set_cert(token, sign, reinterpret_cast<const BYTE*>(der.constData()), ULONG(der.size()));
  }
  void setSealFile(const QByteArray& text) {
    library_->scripted_set_file(token, "eseal", reinterpret_cast<const BYTE*>(text.constData()), ULONG(text.size()));
  }
  // keyClicks sends one character at a time, so the field's validator judges each one, unlike
  // setText; the field is cleared first so earlier text cannot count against the length limit.
  void typeInto(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
  }
  bool noticeShown() { return waitUntil([&] { return !notices_.isEmpty(); }); }
  // Starts a new seal query and waits until the label no longer begins with 正在, the text it shows
  // while a query runs. It returns the final label text, which is empty when a picture is shown.
  QString refreshedSealText() {
    window_->sealPage()->on_esealQuery();
    QLabel* label = window_->sealPage()->sealLabel();
    // The wait's result is ignored; on a timeout the pending text is returned and the caller's
    // comparison fails.
    waitUntil([&] { return !label->text().startsWith(QStringLiteral("正在")); });
    return label->text();
  }

private slots:
  void init() {
    folder_ = new ToolFolder;
    library_ = folder_->addLibrary("libScriptedSKF.so");
    // Records this thread as forbidden. Any SKF call made from it, other than cancelling a wait,
    // is counted, and cleanup requires the count to be zero, so the pages must do their token work
    // off the window thread.
    library_->scripted_forbid_thread();
    // Inserted without an arrival event, so the token is already present when the window first
    // enumerates.
    library_->scripted_insert(token);
    notices_.clear();
    // Every notice must carry the title PIN操作; its icon and text are recorded instead of a box
    // being shown.
    setNoticePresenter([this](QMessageBox::Icon icon, const QString& title, const QString& text) {
      QCOMPARE(title, QStringLiteral("PIN操作"));
      notices_.append({icon, text});
    });
  }
  void cleanup() {
    // The window is destroyed first, so its token work has ended before the forbidden-call count
    // is read and the library is released.
    window_.reset();
    QCOMPARE(library_->scripted_forbidden_calls(), 0);
    library_.reset();
    delete folder_;
    setNoticePresenter({});
  }

  // --- device information ---

  void deviceInfoFormatting_data() {
    QTest::addColumn<DEVINFO>("info");
    QTest::addColumn<QStringList>("shown");
    DEVINFO plain{};
    strcpy(plain.SerialNumber, "SN0001");
    strcpy(plain.Manufacturer, "Lumivar 科技");
    plain.HWVersion = {1, 0};
    plain.FirmwareVersion = {2, 15};
    // 0x401 is 1025, which the page is expected to show in decimal.
    plain.DevAuthAlgId = 0x401;
    // The largest 32-bit unsigned value must appear unchanged, without a sign or wrap.
    plain.TotalSpace = 4294967295u;
    plain.FreeSpace = 0;
    QTest::newRow("plain") << plain
                           << QStringList{"SN0001", "1.0", "2.15", "1025", "4294967295", "0", "Lumivar 科技"};
    DEVINFO full = plain;
    memset(full.SerialNumber, 'S', sizeof full.SerialNumber);  // no NUL inside the field
    memset(full.Manufacturer, 'M', sizeof full.Manufacturer);
    // The expected 32 and 64 characters are the full field widths, so the formatter must read no
    // more than the field's size.
    QTest::newRow("fields filled to the brim")
        << full << QStringList{QString(32, 'S'), "1.0", "2.15", "1025", "4294967295", "0", QString(64, 'M')};
  }
  void deviceInfoFormatting() {
    QFETCH(DEVINFO, info);
    QFETCH(QStringList, shown);
    const auto texts = formatDevInfo(info);
    QCOMPARE(QStringList(texts.begin(), texts.end()), shown);
  }

  // The values come from the scripted token's defaults: SN0001, Scripted Tokens and firmware 2.3.
  void deviceInfoPage() {
    openWindow();
    BasicInfo* page = window_->basicInfo();
    QVERIFY(waitUntil([&] { return page->value(BasicInfo::serialNumber) == "SN0001"; }));
    QCOMPARE(page->value(BasicInfo::vendorName), QStringLiteral("Scripted Tokens"));
    QCOMPARE(page->value(BasicInfo::firmwareVersion), QStringLiteral("2.3"));
    QCOMPARE(page->result(), QString());

    // A failure clears the old values and says why.
    library_->scripted_fail("SKF_GetDevInfo", SAR_MEMORYERR);
    page->on_ukeyUpdate();
    QVERIFY(waitUntil([&] { return page->result().contains("0x0a00000e"); }));
    QCOMPARE(page->value(BasicInfo::serialNumber), QString());
  }

  // --- certificates ---

  void certificateRows_data() {
    QTest::addColumn<bool>("sign");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<QStringList>("rows");
    // Expected row order is the signing certificate first, then the encryption certificate.
    QTest::newRow("signing only") << true << false << QStringList{"签名证书"};
    QTest::newRow("encryption only") << false << true << QStringList{"加密证书"};
    QTest::newRow("both") << true << true << QStringList{"签名证书", "加密证书"};
    QTest::newRow("none") << false << false << QStringList{};
  }
  void certificateRows() {
    QFETCH(bool, sign);
    QFETCH(bool, encrypt);
    QFETCH(QStringList, rows);
    // One SM2 and one RSA certificate, so both key types pass through the table.
    if (sign) setCertificate(true, makeCertificate("SM2", "Signer 签名"));
    if (encrypt) setCertificate(false, makeCertificate("RSA", "Encrypter"));
    openWindow();
    CertInfo* page = window_->certInfo();
    // Waits until the page leaves its 正在 state, whatever the outcome.
    QVERIFY(waitUntil([&] { return !page->result().startsWith(QStringLiteral("正在")); }));
    // Four rows are checked, more than can ever be filled, so any extra row would show up as a
    // mismatch.
    for (int row = 0; row < 4; ++row) {
      QTableWidgetItem* item = page->table()->item(row, 0);
      QCOMPARE(item ? item->text() : QString(), row < rows.size() ? rows[row] : QString());
    }
    // With no certificates, the result text carries 没有证书; otherwise it stays empty.
    if (rows.isEmpty()) QVERIFY(page->result().contains(QStringLiteral("没有证书")));
    else QCOMPARE(page->result(), QString());
  }

  void certificateColumns() {
    // 9 * 3600 + 5 * 60 + 7 adds 32707 seconds to a round count, so the hour, minute and second
    // all differ from zero. The expected hour 7 has no leading zero.
    setCertificate(true, makeCertificate("SM2", "Signer 签名", 1700000000 + 9 * 3600 + 5 * 60 + 7));
    openWindow();
    QTableWidget* table = window_->certInfo()->table();
    QVERIFY(waitUntil([&] { return table->item(0, 0) != nullptr; }));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("C=CN, O=Lumivar, CN=Signer 签名"));
    // The second and third columns are expected to hold the same text for this certificate.
    QCOMPARE(table->item(0, 2)->text(), table->item(0, 1)->text());
    // 2023-11-14 22:13:20 UTC plus 9:05:07.
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("2023年11月15日 7:18:27"));
    QCOMPARE(table->horizontalHeaderItem(4)->text(), QStringLiteral("结束时间"));
  }

  void tableClearedOnTokenChange() {
    setCertificate(true, makeCertificate("SM2", "Signer"));
    openWindow();
    CertInfo* page = window_->certInfo();
    QVERIFY(waitUntil([&] { return page->table()->item(0, 0) != nullptr; }));
    // Unplugging queues a removal event; the page must clear the table on its own, without a
    // refresh.
    library_->scripted_unplug(token);
    QVERIFY(waitUntil([&] { return page->result() == QStringLiteral("没有检测到Ukey!"); }));
    QVERIFY(page->table()->item(0, 0) == nullptr);
  }

  // The viewer shows the certificate kept with the row, on its details page.
  void viewerOpensTheRowsCertificate() {
    // The certificate is replaced on the token after the table has loaded. The viewer must still
    // show the RSA "Encrypter" certificate, so it uses the DER kept with the row rather than
    // reading the token again.
    setCertificate(false, makeCertificate("RSA", "Encrypter"));
    openWindow();
    CertInfo* page = window_->certInfo();
    QVERIFY(waitUntil([&] { return page->table()->item(0, 0) != nullptr; }));
    setCertificate(false, makeCertificate("SM2", "Replaced on the token"));
    page->on_cellDoubleClicked(2, 0);  // an empty row: nothing
    QVERIFY(QApplication::activeModalWidget() == nullptr);

    QString title, subject, key;
    int index = -1;
    // The viewer runs modally, so the double-click call blocks. A zero-delay timer fires inside
    // the modal loop, reads the viewer and accepts it, which lets the call return.
    QTimer::singleShot(0, [&] {
      auto* viewer = qobject_cast<CertViewer*>(QApplication::activeModalWidget());
      if (!viewer) return;
      title = viewer->windowTitle();
      index = viewer->pages()->currentIndex();
      subject = viewer->summary().subject;
      key = viewer->summary().publicKeyAlgorithm;
      saveScreenshot(viewer, "certificate-viewer");
      viewer->accept();
    });
    // A click in the fourth column of the first row still opens the viewer on its details page.
    page->on_cellDoubleClicked(0, 3);
    QCOMPARE(title, QStringLiteral("pelmar"));
    QCOMPARE(index, int(CertViewer::detailsPage));
    QVERIFY(subject.endsWith("CN=Encrypter"));
    QCOMPARE(key, QStringLiteral("RSA"));
  }

  void sm2KeyIsNamed() {
    // An SM2 certificate must be summarized as an SM2 key of 256 bits with an SM2-with-SM3
    // signature.
    const auto summary = summarizeCertificate(makeCertificate("SM2", "Signer"));
    QVERIFY(summary);
    QCOMPARE(summary->publicKeyAlgorithm, QStringLiteral("SM2"));
    QCOMPARE(summary->publicKeyBits, 256);
    QCOMPARE(summary->signatureAlgorithm, QStringLiteral("SM2-with-SM3"));
    // A five-byte input that is not a certificate yields no summary.
    QVERIFY(!summarizeCertificate(QByteArray("\x30\x03\x02\x01\x01", 5)));
  }

  // --- PIN management ---

  void pinMessages_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("fields");  // verify, or old/new/confirm
    // The tries left set on the token before the action.
    QTest::addColumn<ULONG>("triesLeft");
    // False unplugs the token before the action. Cleared says whether the fields are expected to
    // be emptied afterwards.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("cleared");
    // Empty-field and mismatch rows are turned away before any token call, so the fields keep
    // their text.
    QTest::newRow("verify empty") << "verify" << QStringList{""} << ULONG(6) << true << "请输入用户PIN码" << false;
    QTest::newRow("verify no token") << "verify" << QStringList{"123456"} << ULONG(6) << false << "请插入Usbkey!" << false;
    QTest::newRow("verify right") << "verify" << QStringList{"123456"} << ULONG(6) << true << "PIN码验证成功!" << true;
    // Three tries and a wrong PIN leave 2, the count in the message.
    QTest::newRow("verify wrong, 0x63C2") << "verify" << QStringList{"000000"} << ULONG(3) << true
                                          << "PIN错误，还可以输入2次" << true;
    // One try left and a wrong PIN bring it to 0, which gives the lock message instead of a count.
    QTest::newRow("verify wrong, last try") << "verify" << QStringList{"000000"} << ULONG(1) << true
                                            << "PIN码已锁定，请联系管理员解锁!" << true;
    // With 0 tries, even the right PIN gets the lock message, because the token checks the count
    // before the PIN.
    QTest::newRow("verify locked") << "verify" << QStringList{"123456"} << ULONG(0) << true
                                   << "PIN码已锁定，请联系管理员解锁!" << true;
    // The verify field passes any text to the token as a PIN, so this is simply a wrong PIN: 6
    // tries become 5.
    QTest::newRow("verify any text") << "verify" << QStringList{"a b,c"} << ULONG(6) << true << "PIN错误，还可以输入5次"
                                     << true;
    // A 128-character PIN is refused with a length message, yet the field is still cleared.
    QTest::newRow("verify too long") << "verify" << QStringList{QString(128, 'x')} << ULONG(6) << true
                                     << "PIN码过长或含有无效字符!" << true;
    QTest::newRow("change old empty") << "change" << QStringList{"", "abc", "abc"} << ULONG(6) << true
                                      << "请输入用户旧PIN码" << false;
    QTest::newRow("change new empty") << "change" << QStringList{"123456", "", "abc"} << ULONG(6) << true
                                      << "请输入用户新PIN码" << false;
    QTest::newRow("change confirm empty") << "change" << QStringList{"123456", "abc", ""} << ULONG(6) << true
                                          << "请输入用户确认新PIN码" << false;
    QTest::newRow("change mismatch") << "change" << QStringList{"123456", "abc", "abd"} << ULONG(6) << true
                                     << "请确认新PIN码前后一致！" << false;
    QTest::newRow("change no token") << "change" << QStringList{"123456", "abc", "abc"} << ULONG(6) << false
                                     << "请插入Usbkey!" << false;
    QTest::newRow("change right") << "change" << QStringList{"123456", "n3w_P!n", "n3w_P!n"} << ULONG(6) << true
                                  << "PIN码修改成功!" << true;
    // A wrong old PIN costs a try just as a wrong verify does: 3 becomes 2.
    QTest::newRow("change wrong old") << "change" << QStringList{"654321", "abc", "abc"} << ULONG(3) << true
                                      << "PIN错误，还可以输入2次" << true;
  }
  void pinMessages() {
    QFETCH(QString, action);
    QFETCH(QStringList, fields);
    QFETCH(ULONG, triesLeft);
    QFETCH(bool, present);
    QFETCH(QString, message);
    QFETCH(bool, cleared);
    // The PIN and tries are set before the window opens, so the first query sees them.
    library_->scripted_set_pin(token, "123456", triesLeft);
    openWindow();
    if (!present) {
      library_->scripted_unplug(token);
      // Waits until the tool's record has seen the removal, so the action meets an absent token.
      QVERIFY(waitUntil([&] { return !window_->operation(0)->isPresent(); }));
    }
    PINManage* page = window_->pinManage();
    QList<QLineEdit*> edits;
    if (action == "verify") {
      edits = {page->verifyField()};
    } else {
      edits = {page->oldField(), page->newField(), page->confirmField()};
    }
    for (int i = 0; i < edits.size(); ++i) edits[i]->setText(fields[i]);
    action == "verify" ? page->on_verify() : page->on_alter();
    QVERIFY(noticeShown());
    QCOMPARE(notices_.size(), 1);
    QCOMPARE(notices_.front().text, message);
    const bool success = message.endsWith(QStringLiteral("成功!"));
    // Messages ending in 成功! use the information icon; all others use the warning icon.
    QCOMPARE(notices_.front().icon, success ? QMessageBox::Information : QMessageBox::Warning);
    for (int i = 0; i < edits.size(); ++i) QCOMPARE(edits[i]->text(), cleared ? QString() : fields[i]);
    // The page checks the PIN; it does not leave the token verified.
    QCOMPARE(library_->scripted_verified(token), 0);
    // After a successful change, verifying with the new PIN must succeed, and the last PIN the
    // library received must be exactly the new text.
    if (message == QStringLiteral("PIN码修改成功!")) {
      char pin[64];
      page->verifyField()->setText("n3w_P!n");
      notices_.clear();
      page->on_verify();
      QVERIFY(noticeShown());
      QCOMPARE(notices_.front().text, QStringLiteral("PIN码验证成功!"));
      library_->scripted_last_pin(pin, sizeof pin);
      QCOMPARE(QString(pin), QStringLiteral("n3w_P!n"));
    }
  }

  // The new and confirm fields keep only allowed signs, cap the length at 20 and drop blanks and
  // commas.
  void pinValidator_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("allowed signs") << "aZ9_!@#$%^&*+=" << "aZ9_!@#$%^&*+=";
    // 21 typed characters leave 20.
    QTest::newRow("21 characters") << QString(21, 'a') << QString(20, 'a');
    QTest::newRow("blank") << "ab cd" << "abcd";
    QTest::newRow("comma") << "ab,cd" << "abcd";
  }
  void pinValidator() {
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    openWindow();
    PINManage* page = window_->pinManage();
    for (QLineEdit* field : {page->newField(), page->confirmField()}) {
      typeInto(field, typed);
      QCOMPARE(field->text(), kept);
    }
    // The old PIN and the verify field take what was typed.
    for (QLineEdit* field : {page->oldField(), page->verifyField()}) {
      typeInto(field, typed);
      QCOMPARE(field->text(), typed);
      // Both fields also hide what is typed.
      QCOMPARE(field->echoMode(), QLineEdit::Password);
    }
  }

  // --- e-seal ---

  void sealPage_data() {
    QTest::addColumn<bool>("provider");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QSize>("picture");
    const QByteArray good = sealFileText({});
    // The default spec's seal is expected to show as a 188 by 188 picture.
    QTest::newRow("seal of 40 mm") << true << good << QString() << QSize(188, 188);
    QTest::newRow("provider absent") << false << good << "未找到印章数据-100" << QSize();
    // A short file text the provider is expected to reject, giving the provider-error message.
    QTest::newRow("provider error") << true << QByteArray("TUlJ\n") << "未找到印章数据2" << QSize();
    oes::SealSpec unreadable;
    // Picture bytes that are not an image: the file parses, but the picture cannot be shown.
    unreadable.picture = {'n', 'o', 't', ' ', 'p', 'n', 'g'};
    QTest::newRow("unreadable picture") << true << sealFileText(unreadable) << "印章图片无法识别" << QSize();
    // Text that cannot be Base64-decoded gives the format message.
    QTest::newRow("not Base64") << true << QByteArray("TUlJQ") << "印章数据格式错误，无法解码" << QSize();
    QByteArray full = good;
    // The good text is padded with newlines to exactly 102400 bytes, which is still read. The next
    // row adds one byte, giving 102401 and the too-large message, so 102400 is the largest file
    // read.
    full.append(QByteArray(102400 - good.size(), '\n'));
    QTest::newRow("102,400-byte file") << true << full << QString() << QSize(188, 188);
    QTest::newRow("102,401-byte file") << true << full + "\n" << "印章文件过大，无法读取" << QSize();
    QByteArray padded = good;
    // NUL bytes after the text must be ignored, not treated as part of the seal.
    padded.append(QByteArray(500, '\0'));
    QTest::newRow("NUL padding after the text") << true << padded << QString() << QSize(188, 188);
  }
  void sealPage() {
    QFETCH(bool, provider);
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    QFETCH(QSize, picture);
    setSealFile(file);
    openWindow(provider);
    // providerAvailable follows whether linkProvider was called for this window.
    QCOMPARE(window_->sealPage()->providerAvailable(), provider);
    QCOMPARE(refreshedSealText(), text);
    const QPixmap shown = window_->sealPage()->sealLabel()->pixmap(Qt::ReturnByValue);
    // A null pixmap is mapped to an empty QSize so it compares equal to rows that expect no
    // picture.
    QCOMPARE(shown.isNull() ? QSize() : shown.size(), picture);
  }

  // A missing file replaces the old seal with the reason.
  void missingFileClearsOldSeal() {
    setSealFile(sealFileText({}));
    openWindow();
    QCOMPARE(refreshedSealText(), QString());
    // With the file gone, the next query must fail, show the error code in the label and drop the
    // old picture.
    library_->scripted_remove_file(token, "eseal");
    QVERIFY(refreshedSealText().contains("0x0a000031"));
    QVERIFY(window_->sealPage()->sealLabel()->pixmap(Qt::ReturnByValue).isNull());
    // After the unplug, the label changes without any query, driven by the removal event.
    library_->scripted_unplug(token);
    QVERIFY(waitUntil([&] {
      return window_->sealPage()->sealLabel()->text() == QStringLiteral("未找到印章数据，请检查ukey是否连接电脑");
    }));
  }

  // Every page with a provisioned token, as the user sees it.
  void screenshots() {
    // Certificates made at the current time, so the captured dates are current.
    setCertificate(true, makeCertificate("SM2", "Lumivar 签名用户", long(time(nullptr))));
    setCertificate(false, makeCertificate("SM2", "Lumivar 加密用户", long(time(nullptr))));
    setSealFile(sealFileText({}));
    openWindow();
    window_->show();
    // Waits for both certificate rows and the seal picture before any capture.
    QVERIFY(waitUntil([&] { return window_->certInfo()->table()->item(1, 0) != nullptr; }));
    QVERIFY(waitUntil([&] { return !window_->sealPage()->sealLabel()->pixmap(Qt::ReturnByValue).isNull(); }));
    const char* names[] = {"page-device-info", "page-eseal", "page-pin", "page-certificates"};
    for (int tab = 0; tab < window_->tabs()->count(); ++tab) {
      window_->tabs()->setCurrentIndex(tab);
      QTest::qWait(50);
      saveScreenshot(window_.get(), names[tab]);
    }
  }
};

QTEST_MAIN(PagesTest)
#include "pages_test.moc"
