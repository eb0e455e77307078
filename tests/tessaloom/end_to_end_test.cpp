// Tessaloom with the real SKF library against a virtual token: the token is
// provisioned through the SKF interface (application, PIN, a container with
// both certificates, the "eseal" file), then every page shows its data.
// Skipped, with the missing functions named, while the library does not
// export all of them yet.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstring>

#include "../skf_device/virtual_bus.h"
#include "notice.h"
#include "seal_builder.h"
#include "tessaloom.h"
#include "tool_fixture.h"

namespace {

// The virtual bus plugs a token under this serial, and the device page is expected to show the
// same text.
constexpr char serial[] = "TL000001";
// Same value as the user PIN set during provisioning; typing it must succeed.
constexpr char userPin[] = "123456";
// Sixteen key bytes for SM4 device authentication. The literal also carries a terminating NUL,
// which the cipher never reads.
const unsigned char defaultAuthKey[] = "1234567812345678";

// X-macro of the SKF functions this test calls. The same list declares the pointers in Skf and
// binds them in initTestCase, so adding a name here covers both.
#define E2E_ENTRY_POINTS(X)                                                                                    \
  X(EnumDev) X(ConnectDev) X(DisConnectDev) X(GenRandom) X(DevAuth) X(CreateApplication) X(OpenApplication)    \
  X(EnumApplication) X(CloseApplication) X(VerifyPIN) X(ChangePIN) X(CreateContainer) X(OpenContainer)        \
  X(EnumContainer) X(CloseContainer) X(ImportCertificate) X(ExportCertificate) X(CreateFile) X(WriteFile)     \
  X(GetFileInfo) X(ReadFile)

struct Skf {
// Each member has the exact type of the SKF function it stands for, so calls through it are
// type-checked; it stays null until bound.
#define E2E_DECLARE(name) decltype(&SKF_##name) name = nullptr;
  E2E_ENTRY_POINTS(E2E_DECLARE)
#undef E2E_DECLARE
};

// Encrypts with SM4 in ECB mode with padding off, so the block size must be a multiple of 16. The
// output has 16 spare bytes and is cut to the length the update step wrote; with padding off, no
// final step is needed for whole blocks.
std::vector<uint8_t> sm4Encrypt(const uint8_t* key, const std::vector<uint8_t>& block) {
  std::vector<uint8_t> out(block.size() + 16);
  int length = 0;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_sm4_ecb(), nullptr, key, nullptr);
  EVP_CIPHER_CTX_set_padding(context, 0);
  EVP_EncryptUpdate(context, out.data(), &length, block.data(), int(block.size()));
  EVP_CIPHER_CTX_free(context);
  out.resize(size_t(length));
  return out;
}

}  // namespace

// Loads the real SKF library with dlopen, provisions a virtual token through it, then opens the
// tool on a folder linking that library and checks each page against the provisioned data.
class EndToEndTest : public QObject {
  Q_OBJECT

  std::unique_ptr<skf_test::virtual_bus> bus_;
  void* library_ = nullptr;
  Skf skf_;
  // Supplies the thirdlib layout, including the SKF folder, that the tool window reads.
  ToolFolder folder_;
  QByteArray signCertificate_, encryptCertificate_;

  // Provisions the token: device authentication, an application with a user
  // PIN, a container with both certificates, and the seal file.
  bool provision() {
    // Size-query convention: the first call with a null buffer returns the needed size, and the
    // second fills the buffer. The extra zeroed byte keeps the list terminated, and ConnectDev
    // takes its first name.
    ULONG size = 0;
    if (skf_.EnumDev(TRUE, nullptr, &size) != SAR_OK) return false;
    std::vector<char> names(size + 1);
    if (skf_.EnumDev(TRUE, names.data(), &size) != SAR_OK) return false;
    DEVHANDLE device = nullptr;
    if (skf_.ConnectDev(names.data(), &device) != SAR_OK) return false;
    // The 8-byte random challenge is zero-padded to 16 bytes to form one SM4 block (r0..r7
    // followed by eight zeros), and its encryption under the default key is the authentication
    // answer.
    std::vector<uint8_t> challenge(8);
    if (skf_.GenRandom(device, challenge.data(), 8) != SAR_OK) return false;
    challenge.resize(16, 0);
    std::vector<uint8_t> answer = sm4Encrypt(defaultAuthKey, challenge);
    if (skf_.DevAuth(device, answer.data(), ULONG(answer.size())) != SAR_OK) return false;
    HAPPLICATION application = nullptr;
    // These are writable char arrays because the SKF functions take LPSTR rather than const char*.
    char appName[] = "LUMIVAR", adminPin[] = "12345678", pin[] = "123456";
    // The admin and user PINs each get 10 tries, which is why one wrong PIN later reports 9 left.
    if (skf_.CreateApplication(device, appName, adminPin, 10, pin, 10, SECURE_ANYONE_ACCOUNT, &application) !=
        SAR_OK)
      return false;
    ULONG retries = 0;
    if (skf_.VerifyPIN(application, USER_TYPE, pin, &retries) != SAR_OK) return false;
    HCONTAINER container = nullptr;
    char containerName[] = "SIGNER";
    if (skf_.CreateContainer(application, containerName, &container) != SAR_OK) return false;
    // TRUE imports the signing certificate and FALSE the encryption certificate, into the same
    // container.
    for (auto [sign, der] : {std::pair{TRUE, &signCertificate_}, std::pair{FALSE, &encryptCertificate_}})
      if (skf_.ImportCertificate(container, sign, reinterpret_cast<BYTE*>(der->data()), ULONG(der->size())) != SAR_OK)
        return false;
    skf_.CloseContainer(container);
    // The file is sized exactly to the seal text; anyone may read it, and writing needs the user
    // account.
    std::string seal = oes::sealText(oes::makeSeal({}), true);
    char fileName[] = "eseal";
    if (skf_.CreateFile(application, fileName, ULONG(seal.size()), SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT) !=
            SAR_OK ||
        skf_.WriteFile(application, fileName, 0, reinterpret_cast<BYTE*>(seal.data()), ULONG(seal.size())) != SAR_OK)
      return false;
    // The provisioning handles are closed before the tool opens the token on its own.
    skf_.CloseApplication(application);
    skf_.DisConnectDev(device);
    return true;
  }

private slots:
  void initTestCase() {
    bus_ = std::make_unique<skf_test::virtual_bus>();
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here. RTLD_LOCAL keeps
    // the library's symbols out of the global namespace.
    library_ = dlopen(SKF_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(library_, dlerror());
    QStringList missing;
// Every missing function is collected, and the test is then skipped once with the full list
// instead of failing on the first one.
#define E2E_BIND(name)                                                                 \
  skf_.name = reinterpret_cast<decltype(&SKF_##name)>(dlsym(library_, "SKF_" #name)); \
  if (!skf_.name) missing << "SKF_" #name;
    E2E_ENTRY_POINTS(E2E_BIND)
#undef E2E_BIND
    if (!missing.isEmpty())
      QSKIP(qPrintable("libVeltrakeySKF.so does not export yet: " + missing.join(", ")));

    // The third argument is the current time, the value the pages test uses as the validity start.
    signCertificate_ = makeCertificate("SM2", "Lumivar 签名", long(time(nullptr)));
    encryptCertificate_ = makeCertificate("SM2", "Lumivar 加密", long(time(nullptr)));
    // Plugged before provisioning because EnumDev must already list the token.
    bus_->plug(serial);
    QVERIFY2(provision(), "provisioning the virtual token failed");
    // The real library is linked under the name the discovery rules accept, inside the folder the
    // window is opened on.
    QFile::link(QStringLiteral(SKF_LIBRARY_PATH), folder_.skfFolder() + "/libVeltrakeySKF.so");
    folder_.linkProvider();
  }
  void cleanupTestCase() {
    // The library is closed before the bus is reset, the reverse of the order in which they were
    // set up.
    if (library_) dlclose(library_);
    bus_.reset();
  }

  void everyPageShowsTheToken() {
    Tessaloom window(folder_.thirdlib());
    // The window is ready once the device page follows the first operation record. The long
    // timeouts allow for the real library working through the virtual bus.
    QVERIFY(waitUntil([&] { return window.basicInfo()->record() == window.operation(0); }, 15000));
    QCOMPARE(window.operation(0)->state(), TokenState::ready);
    QVERIFY(waitUntil([&] { return window.basicInfo()->value(BasicInfo::serialNumber) == serial; }, 15000));
    QVERIFY(waitUntil([&] { return window.certInfo()->table()->item(1, 0) != nullptr; }, 15000));
    QCOMPARE(window.certInfo()->table()->item(0, 0)->text(), QStringLiteral("签名证书"));
    QVERIFY(window.certInfo()->table()->item(1, 1)->text().endsWith(QStringLiteral("CN=Lumivar 加密")));
    QVERIFY(waitUntil([&] { return !window.sealPage()->sealLabel()->pixmap(Qt::ReturnByValue).isNull(); }, 15000));
    QCOMPARE(window.sealPage()->sealLabel()->pixmap(Qt::ReturnByValue).size(), QSize(188, 188));

    QStringList notices;
    // Messages are collected instead of shown as dialogs; passing an empty presenter afterwards
    // restores the default.
    setNoticePresenter([&](QMessageBox::Icon, const QString&, const QString& text) { notices << text; });
    // A wrong PIN against the 10 tries set at creation leaves 9, the count the expected message
    // carries.
    window.pinManage()->verifyField()->setText("000000");
    window.pinManage()->on_verify();
    QVERIFY(waitUntil([&] { return notices.size() == 1; }, 15000));
    QCOMPARE(notices.last(), QStringLiteral("PIN错误，还可以输入9次"));
    window.pinManage()->verifyField()->setText(userPin);
    window.pinManage()->on_verify();
    QVERIFY(waitUntil([&] { return notices.size() == 2; }, 15000));
    QCOMPARE(notices.last(), QStringLiteral("PIN码验证成功!"));
    setNoticePresenter({});

    window.show();
    // One file name per tab, in tab order.
    const char* names[] = {"e2e-device-info", "e2e-eseal", "e2e-pin", "e2e-certificates"};
    for (int tab = 0; tab < window.tabs()->count(); ++tab) {
      window.tabs()->setCurrentIndex(tab);
      // A short wait lets the newly current tab paint before it is captured.
      QTest::qWait(50);
      saveScreenshot(&window, names[tab]);
    }
  }
};

QTEST_MAIN(EndToEndTest)
#include "end_to_end_test.moc"
