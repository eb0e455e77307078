#pragma once
// The SKF library as the module reaches it: loaded at run time, entry points
// bound by name. The required ones make the slots, sessions, PINs and
// objects; the others decide which mechanisms and object changes are offered
// (a missing one leaves its pointer null).
#include <string>

#include "skf.h"

namespace vk_pkcs11 {

#define VK_SKF_REQUIRED(X)                                                                                  \
  X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_DisConnectDev) X(SKF_GetDevState) X(SKF_GetDevInfo)               \
  X(SKF_GenRandom) X(SKF_WaitForDevEvent) X(SKF_CancelWaitForDevEvent) X(SKF_EnumApplication)             \
  X(SKF_OpenApplication) X(SKF_CloseApplication) X(SKF_GetPINInfo) X(SKF_VerifyPIN) X(SKF_ChangePIN)      \
  X(SKF_UnblockPIN) X(SKF_ClearSecureState) X(SKF_EnumContainer) X(SKF_OpenContainer)                     \
  X(SKF_CloseContainer) X(SKF_GetContainerType) X(SKF_ExportCertificate) X(SKF_EnumFiles)                 \
  X(SKF_GetFileInfo) X(SKF_ReadFile)

#define VK_SKF_OPTIONAL(X)                                                                                  \
  X(SKF_CreateContainer) X(SKF_DeleteContainer) X(SKF_ImportCertificate) X(SKF_DeleteCertificate)         \
  X(SKF_CreateFile) X(SKF_WriteFile) X(SKF_DeleteFile) X(SKF_DigestInit) X(SKF_Digest) X(SKF_DigestUpdate) \
  X(SKF_DigestFinal) X(SKF_CloseHandle) X(SKF_ExportPublicKey) X(SKF_GenECCKeyPair) X(SKF_ECCSignData)    \
  X(SKF_ExtECCEncrypt) X(SKF_ECCPrvKeyDecrypt) X(SKF_GenRSAKeyPair) X(SKF_RSASignData)  \
  X(SKF_RSADecrypt) X(SKF_RSAPrivateOperation) X(SKF_SetSymmKey) X(SKF_EncryptInit) X(SKF_EncryptUpdate)          \
  X(SKF_DecryptInit) X(SKF_DecryptUpdate)

class skf_binding {
public:
  // Loads `path`; on failure `error()` says why and `loaded()` is false.
  explicit skf_binding(const std::string& path);
  skf_binding(const skf_binding&) = delete;
  skf_binding& operator=(const skf_binding&) = delete;
  ~skf_binding();

  bool loaded() const { return loaded_; }
  const std::string& error() const { return error_; }

#define VK_SKF_POINTER(name) decltype(&::name) name = nullptr;
  VK_SKF_REQUIRED(VK_SKF_POINTER)
  VK_SKF_OPTIONAL(VK_SKF_POINTER)
#undef VK_SKF_POINTER

private:
  void* handle_ = nullptr;
  bool loaded_ = false;
  std::string error_;
};

// The SKF library the module uses: VELTRAKEY_SKF_LIBRARY when set, else
// libVeltrakeySKF.so beside the module or in the folder above it, else that
// name searched the usual way.
std::string skf_library_path();

}  // namespace vk_pkcs11
