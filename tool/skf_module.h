#pragma once
// One SKF library loaded at run time and the entry points the tool binds
// from it, by name, in the order of the list below.
#include <string>

#include "skf.h"

// The bound entry points, in slot order. ClearSecureState is bound when the
// library has it, so that a PIN check does not leave the token verified.
#define TESSALOOM_SKF_ENTRY_POINTS(X)                                                                       \
  X(EnumDev) X(ConnectDev) X(DisConnectDev) X(GetDevInfo) X(EnumApplication) X(OpenApplication)             \
  X(OpenContainer) X(CloseContainer) X(EnumContainer) X(EnumFiles) X(CreateFile) X(DeleteFile) X(GetFileInfo) \
  X(ReadFile) X(WriteFile) X(VerifyPIN) X(ChangePIN) X(WaitForDevEvent) X(CancelWaitForDevEvent)            \
  X(ExportCertificate) X(ClearSecureState)

struct SkfEntryPoints {
#define TESSALOOM_DECLARE_SLOT(name) decltype(&SKF_##name) name = nullptr;
  TESSALOOM_SKF_ENTRY_POINTS(TESSALOOM_DECLARE_SLOT)
#undef TESSALOOM_DECLARE_SLOT
};

class SkfModule {
public:
  explicit SkfModule(std::string path) : path_(std::move(path)) {}
  SkfModule(const SkfModule&) = delete;
  SkfModule& operator=(const SkfModule&) = delete;
  ~SkfModule() { unload(); }

  // Loads the file once; on failure `error()` holds the loader's reason.
  bool load();
  // Binds every entry point by name; a missing one stays null.
  void resolve();
  void unload();

  bool loaded() const { return handle_ != nullptr; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  const SkfEntryPoints& entries() const { return entries_; }

private:
  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
  SkfEntryPoints entries_;
};
