#pragma once
// One SKF library and the token the tool works with through it. Its token
// operations run only on the library's worker thread (WorkThread), which
// serialises them; the window thread reads only the state below.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "skf.h"
#include "skf_module.h"

class WorkThread;

// The library's answer when an operation could not call it at all: entry
// point absent, or no device or application to call it on.
constexpr ULONG kNotAvailable = 0xFFFFFFFFu;

enum class TokenState : uint8_t {
  absent,         // no device known
  noApplication,  // connected, but no application could be opened
  ready,          // connected, first application open
};

class UkeyFunctionOperation {
public:
  // Largest certificate the tool reads; larger is refused, never cut.
  static constexpr size_t maxCertificate = 10 * 1024 * 1024;
  // Largest file the tool reads.
  static constexpr size_t maxFile = 102400;
  // The event wait's name buffer: the longest list the library returns.
  static constexpr ULONG eventNameBuffer = 1024;
  // PIN buffer: up to 127 bytes of PIN and its terminating NUL.
  static constexpr size_t pinBuffer = 128;

  explicit UkeyFunctionOperation(std::string libPath);
  UkeyFunctionOperation(const UkeyFunctionOperation&) = delete;
  UkeyFunctionOperation& operator=(const UkeyFunctionOperation&) = delete;
  // Closes the handles and unloads the library; only once the worker is gone.
  ~UkeyFunctionOperation();

  // --- worker thread ---
  // Loads the library, binds its entry points and connects the first
  // present token. Returns the EnumDev code (kNotAvailable without it).
  ULONG startUp();
  // Waits for one device event; `changed` is set when this record's device
  // changed (insertion of a token, removal of this record's token).
  ULONG waitDevEvent(bool& changed);
  // Brings the device in line with the tokens present, for events a
  // cancelled wait may have missed; `changed` as above.
  void resync(bool& changed);
  ULONG getDevInfo(DEVINFO& info);
  ULONG exportCert(bool sign, std::vector<uint8_t>& certificate);
  ULONG readFile(const std::string& name, std::vector<uint8_t>& content);
  ULONG verifyPin(const std::string& pin, ULONG& retries);
  ULONG changePin(const std::string& oldPin, const std::string& newPin, ULONG& retries);
  // Closes the container and the device; the worker's last call.
  void closeDevice() { detach(); }

  // --- any thread ---
  // Wakes a waiting worker; the library may lose a cancel sent before the
  // wait begins, so callers repeat it while the worker still waits.
  void cancelWait();
  bool canWait() const { return module_.entries().WaitForDevEvent != nullptr; }
  bool isPresent() const { return state_.load() != TokenState::absent; }
  TokenState state() const { return state_.load(); }
  const std::string& libPath() const { return module_.path(); }
  // The loader's reason when the library did not load (set by startUp).
  const std::string& loadError() const { return module_.error(); }
  bool loaded() const { return loaded_.load(); }

  WorkThread* worker() const { return worker_; }
  void setWorker(WorkThread* worker) { worker_ = worker; }

private:
  const SkfEntryPoints& skf() const { return module_.entries(); }
  ULONG enumDevice();
  ULONG presentNames(std::vector<std::string>& names);
  void attach(const std::string& name);
  void detach();
  bool openApplication();
  ULONG openFirstContainer();
  void clearVerifiedState();

  SkfModule module_;
  WorkThread* worker_ = nullptr;
  std::atomic<bool> loaded_{false};
  std::atomic<TokenState> state_{TokenState::absent};
  // Worker thread only.
  std::string devName_;
  std::string appName_;
  std::string containerName_;
  DEVHANDLE hDev_ = nullptr;
  HAPPLICATION hApp_ = nullptr;
  HCONTAINER hContainer_ = nullptr;
};

// The names of a NUL-separated list ending in an empty name, read no
// further than `length` bytes.
std::vector<std::string> splitNameList(const char* list, size_t length);
