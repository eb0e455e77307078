/*
 * Holds one dlopen handle and a function pointer for each SKF entry point, each typed as decltype
 * of its skf.h declaration, so calls through the members are checked against that header. Every
 * pointer starts null, and the constructor fills those the library exports. Callers test a slot,
 * as with SKFTOOL_HAS, before calling it.
 */
#pragma once
// An SKF provider loaded at run time, as applications load it: only the
// public C interface, bound by name.
#include <string>

#include "skf.h"

namespace skftool {

class skf_library {
public:
  // Loads `path` (a file name alone is searched the usual way); on failure
  // `error()` says why and every entry point is null.
  explicit skf_library(const std::string& path);
  // Copying is deleted because the destructor closes the handle; a copy would close it a second
  // time.
  skf_library(const skf_library&) = delete;
  skf_library& operator=(const skf_library&) = delete;
  ~skf_library();

  // True only when dlopen succeeded; individual entry points can still be null.
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

  // Device enumeration, connection, information and device events.
  decltype(&SKF_EnumDev) EnumDev = nullptr;
  decltype(&SKF_ConnectDev) ConnectDev = nullptr;
  decltype(&SKF_DisConnectDev) DisConnectDev = nullptr;
  decltype(&SKF_GetDevInfo) GetDevInfo = nullptr;
  decltype(&SKF_SetLabel) SetLabel = nullptr;
  decltype(&SKF_GenRandom) GenRandom = nullptr;
  decltype(&SKF_Transmit) Transmit = nullptr;
  decltype(&SKF_WaitForDevEvent) WaitForDevEvent = nullptr;
  decltype(&SKF_CancelWaitForDevEvent) CancelWaitForDevEvent = nullptr;
  // applications, PINs, files, containers and certificates
  decltype(&SKF_DevAuth) DevAuth = nullptr;
  decltype(&SKF_CreateApplication) CreateApplication = nullptr;
  decltype(&SKF_EnumApplication) EnumApplication = nullptr;
  decltype(&SKF_DeleteApplication) DeleteApplication = nullptr;
  decltype(&SKF_OpenApplication) OpenApplication = nullptr;
  decltype(&SKF_CloseApplication) CloseApplication = nullptr;
  decltype(&SKF_GetPINInfo) GetPINInfo = nullptr;
  decltype(&SKF_VerifyPIN) VerifyPIN = nullptr;
  decltype(&SKF_ChangePIN) ChangePIN = nullptr;
  decltype(&SKF_UnblockPIN) UnblockPIN = nullptr;
  decltype(&SKF_CreateFile) CreateFile = nullptr;
  decltype(&SKF_DeleteFile) DeleteFile = nullptr;
  decltype(&SKF_EnumFiles) EnumFiles = nullptr;
  decltype(&SKF_GetFileInfo) GetFileInfo = nullptr;
  decltype(&SKF_ReadFile) ReadFile = nullptr;
  decltype(&SKF_WriteFile) WriteFile = nullptr;
  decltype(&SKF_CreateContainer) CreateContainer = nullptr;
  decltype(&SKF_DeleteContainer) DeleteContainer = nullptr;
  decltype(&SKF_OpenContainer) OpenContainer = nullptr;
  decltype(&SKF_CloseContainer) CloseContainer = nullptr;
  decltype(&SKF_EnumContainer) EnumContainer = nullptr;
  decltype(&SKF_GetContainerInfo) GetContainerInfo = nullptr;
  decltype(&SKF_ImportCertificate) ImportCertificate = nullptr;
  decltype(&SKF_ExportCertificate) ExportCertificate = nullptr;
  decltype(&SKF_DeleteCertificate) DeleteCertificate = nullptr;
  // SM2 key pairs, signatures, encryption and digests
  decltype(&SKF_GenECCKeyPair) GenECCKeyPair = nullptr;
  decltype(&SKF_ExportPublicKey) ExportPublicKey = nullptr;
  decltype(&SKF_ECCSignData) ECCSignData = nullptr;
  decltype(&SKF_ECCVerify) ECCVerify = nullptr;
  decltype(&SKF_ExtECCEncrypt) ExtECCEncrypt = nullptr;
  decltype(&SKF_ECCPrvKeyDecrypt) ECCPrvKeyDecrypt = nullptr;
  decltype(&SKF_ECCPrvKeyDecryptEx) ECCPrvKeyDecryptEx = nullptr;
  decltype(&SKF_DigestInit) DigestInit = nullptr;
  decltype(&SKF_DigestUpdate) DigestUpdate = nullptr;
  decltype(&SKF_DigestFinal) DigestFinal = nullptr;
  decltype(&SKF_CloseHandle) CloseHandle = nullptr;
  // RSA key pairs and signatures
  decltype(&SKF_GenRSAKeyPair) GenRSAKeyPair = nullptr;
  decltype(&SKF_RSASignData) RSASignData = nullptr;
  decltype(&SKF_RSAVerify) RSAVerify = nullptr;
  // fingerprints
  decltype(&SKF_EnrollFingerInit) EnrollFingerInit = nullptr;
  decltype(&SKF_EnrollFinger) EnrollFinger = nullptr;
  decltype(&SKF_DeleteFinger) DeleteFinger = nullptr;
  decltype(&SKF_GetFingerInfo) GetFingerInfo = nullptr;

private:
  // Resolves name with dlsym into slot, leaving it null when the symbol is absent.
  template <class F>
  void bind(F& slot, const char* name);

  // Null after a failed load; the destructor checks it before calling dlclose.
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace skftool
