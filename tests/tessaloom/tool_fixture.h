#pragma once
// What the tool's tests share: a private thirdlib folder with copies of the
// scripted SKF library, control of each copy, certificates and seals.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "scripted_control.h"

// One copy of the scripted library, opened by the test as the tool opens it.
class ScriptedLibrary {
public:
  explicit ScriptedLibrary(const QString& path);
  ScriptedLibrary(const ScriptedLibrary&) = delete;
  ScriptedLibrary& operator=(const ScriptedLibrary&) = delete;
  ~ScriptedLibrary();
  bool loaded() const { return handle_ != nullptr; }

#define SCRIPTED_DECLARE(ret, name, args) ret(*name) args = nullptr;
  SCRIPTED_CONTROL_FUNCTIONS(SCRIPTED_DECLARE)
#undef SCRIPTED_DECLARE

private:
  void* handle_ = nullptr;
};

// A thirdlib folder: SKF/ with scripted libraries, and the provider.
class ToolFolder {
public:
  ToolFolder();
  std::string thirdlib() const { return dir_.path().toStdString(); }
  QString skfFolder() const { return dir_.path() + "/SKF"; }
  // Copies the scripted library into SKF/ under `fileName`.
  std::unique_ptr<ScriptedLibrary> addLibrary(const QString& fileName);
  void linkProvider();
  // Writes `bytes` into SKF/ under `fileName`.
  void addFile(const QString& fileName, const QByteArray& bytes);

private:
  QTemporaryDir dir_;
};

// A self-signed certificate; `keyType` "SM2" or "RSA".
QByteArray makeCertificate(const char* keyType, const QString& commonName, long validFromSeconds = 0,
                           long validDays = 365);

// Waits, running the event loop, until `done` or 5 s.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Saves a picture of `widget` under the build folder's screenshots/.
void saveScreenshot(QWidget* widget, const QString& name);
