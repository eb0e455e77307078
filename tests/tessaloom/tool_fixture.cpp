/*
 * Sets up what the tool sees around it: a temporary folder with an SKF subfolder, into which the
 * scripted SKF library is copied under a chosen file name and then opened with dlopen, so the test
 * can call that copy's control functions. A ToolFolder must exist before libraries or files are
 * added, since both go under its SKF folder, while the provider is linked at the folder root.
 * Self-signed certificates are built with OpenSSL. Conditions are polled while the Qt event loop
 * runs, and widget pictures are saved for inspection.
 */
#include "tool_fixture.h"

#include <dlfcn.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QFile>
#include <QTest>

ScriptedLibrary::ScriptedLibrary(const QString& path) {
  // RTLD_NOW resolves every symbol at open, so a library with unresolved references fails here. On
  // failure every control pointer keeps its null default and loaded() reports false.
  handle_ = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return;
// The X-macro expands once per control function and looks each up by its own name; a symbol the
// copy lacks leaves that pointer null.
#define SCRIPTED_BIND(ret, name, args) name = reinterpret_cast<ret(*) args>(dlsym(handle_, #name));
  SCRIPTED_CONTROL_FUNCTIONS(SCRIPTED_BIND)
#undef SCRIPTED_BIND
}

ScriptedLibrary::~ScriptedLibrary() {
  if (handle_) dlclose(handle_);
}

// SKF is made at once, so skfFolder() exists before any library or file is added to it.
ToolFolder::ToolFolder() { QDir(dir_.path()).mkpath("SKF"); }

std::unique_ptr<ScriptedLibrary> ToolFolder::addLibrary(const QString& fileName) {
  const QString target = skfFolder() + "/" + fileName;
  // Each copy has its own file name, so each is loaded as a separate object with its own scripted
  // state.
  QFile::copy(QStringLiteral(SCRIPTED_SKF_PATH), target);
  return std::make_unique<ScriptedLibrary>(target);
}

// The provider goes at the folder root, beside SKF rather than inside it, as a symbolic link named
// liboes.so.
void ToolFolder::linkProvider() { QFile::link(QStringLiteral(OES_PROVIDER_PATH), dir_.path() + "/liboes.so"); }

void ToolFolder::addFile(const QString& fileName, const QByteArray& bytes) {
  QFile file(skfFolder() + "/" + fileName);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
}

QByteArray makeCertificate(const char* keyType, const QString& commonName, long validFromSeconds, long validDays) {
  // Any keyType other than "RSA" gives an SM2 key; RSA keys are 2048 bits.
  EVP_PKEY* key = std::string(keyType) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048))
                                                : EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  X509* certificate = X509_new();
  // The value 2 marks an X.509 v3 certificate.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 0x1234);
  ASN1_TIME_set(X509_getm_notBefore(certificate), validFromSeconds);
  // Days become seconds: the default 365 days adds 31,536,000 seconds to the start time.
  ASN1_TIME_set(X509_getm_notAfter(certificate), validFromSeconds + validDays * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Lumivar"), -1, -1, 0);
  const QByteArray cn = commonName.toUtf8();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                             -1, 0);
  // The issuer is the subject and the certificate is signed with its own key, which makes it
  // self-signed.
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  // RSA is signed with SHA-256, SM2 with SM3.
  X509_sign(certificate, key, std::string(keyType) == "RSA" ? EVP_sha256() : EVP_sm3());
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the DER buffer itself; it is freed once copied into
  // the QByteArray.
  const int length = i2d_X509(certificate, &der);
  QByteArray out(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return out;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // done is tested before the clock, so a condition already true returns at once, and false
    // comes only after the timeout has passed with the condition still unmet.
    if (timer.elapsed() > timeoutMs) return false;
    // qWait keeps processing events, so queued signals from worker threads can change the
    // condition between checks.
    QTest::qWait(10);
  }
  return true;
}

void saveScreenshot(QWidget* widget, const QString& name) {
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  widget->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name + ".png");
}
