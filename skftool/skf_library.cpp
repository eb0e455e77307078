/*
 * Loads the SKF provider with dlopen and resolves each SKF_ entry point by its exact exported name
 * into the member of the same role. A symbol the library lacks leaves its member null. A failed
 * load leaves all members null and records the reason in error_. The destructor closes the library
 * only if it was opened.
 */
#include "skf_library.h"

#include <dlfcn.h>

namespace skftool {

skf_library::skf_library(const std::string& path) : path_(path) {
  // RTLD_NOW resolves the library's own undefined symbols at load time, so a broken provider fails
  // here. RTLD_LOCAL keeps its symbols out of the global namespace.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // dlerror can return null; in that case a message naming the path is used instead. The early
    // return leaves every entry point null.
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path;
    return;
  }
  // Each bind is independent, so their order does not matter, and one missing name does not stop
  // the others.
  bind(EnumDev, "SKF_EnumDev");
  bind(ConnectDev, "SKF_ConnectDev");
  bind(DisConnectDev, "SKF_DisConnectDev");
  bind(GetDevInfo, "SKF_GetDevInfo");
  bind(SetLabel, "SKF_SetLabel");
  bind(GenRandom, "SKF_GenRandom");
  bind(Transmit, "SKF_Transmit");
  bind(WaitForDevEvent, "SKF_WaitForDevEvent");
  bind(CancelWaitForDevEvent, "SKF_CancelWaitForDevEvent");
  bind(DevAuth, "SKF_DevAuth");
  bind(CreateApplication, "SKF_CreateApplication");
  bind(EnumApplication, "SKF_EnumApplication");
  bind(DeleteApplication, "SKF_DeleteApplication");
  bind(OpenApplication, "SKF_OpenApplication");
  bind(CloseApplication, "SKF_CloseApplication");
  bind(GetPINInfo, "SKF_GetPINInfo");
  bind(VerifyPIN, "SKF_VerifyPIN");
  bind(ChangePIN, "SKF_ChangePIN");
  bind(UnblockPIN, "SKF_UnblockPIN");
  bind(CreateFile, "SKF_CreateFile");
  bind(DeleteFile, "SKF_DeleteFile");
  bind(EnumFiles, "SKF_EnumFiles");
  bind(GetFileInfo, "SKF_GetFileInfo");
  bind(ReadFile, "SKF_ReadFile");
  bind(WriteFile, "SKF_WriteFile");
  bind(CreateContainer, "SKF_CreateContainer");
  bind(DeleteContainer, "SKF_DeleteContainer");
  bind(OpenContainer, "SKF_OpenContainer");
  bind(CloseContainer, "SKF_CloseContainer");
  bind(EnumContainer, "SKF_EnumContainer");
  bind(GetContainerInfo, "SKF_GetContainerInfo");
  bind(ImportCertificate, "SKF_ImportCertificate");
  bind(ExportCertificate, "SKF_ExportCertificate");
  bind(DeleteCertificate, "SKF_DeleteCertificate");
  bind(GenECCKeyPair, "SKF_GenECCKeyPair");
  bind(ExportPublicKey, "SKF_ExportPublicKey");
  bind(ECCSignData, "SKF_ECCSignData");
  bind(ECCVerify, "SKF_ECCVerify");
  bind(ExtECCEncrypt, "SKF_ExtECCEncrypt");
  bind(ECCPrvKeyDecrypt, "SKF_ECCPrvKeyDecrypt");
  bind(ECCPrvKeyDecryptEx, "SKF_ECCPrvKeyDecryptEx");
  bind(DigestInit, "SKF_DigestInit");
  bind(DigestUpdate, "SKF_DigestUpdate");
  bind(DigestFinal, "SKF_DigestFinal");
  bind(CloseHandle, "SKF_CloseHandle");
  bind(GenRSAKeyPair, "SKF_GenRSAKeyPair");
  bind(RSASignData, "SKF_RSASignData");
  bind(RSAVerify, "SKF_RSAVerify");
  bind(EnrollFingerInit, "SKF_EnrollFingerInit");
  bind(EnrollFinger, "SKF_EnrollFinger");
  bind(DeleteFinger, "SKF_DeleteFinger");
  bind(GetFingerInfo, "SKF_GetFingerInfo");
}

skf_library::~skf_library() {
  if (handle_) dlclose(handle_);
}

// A missing entry point stays null; the command that needs it says so.
template <class F>
void skf_library::bind(F& slot, const char* name) {
  // The slot's own function-pointer type, deduced as F, is the target of the cast, so each pointer
  // is typed like the skf.h declaration it stands for.
  slot = reinterpret_cast<F>(dlsym(handle_, name));
}

}  // namespace skftool
