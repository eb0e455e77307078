/*
 * Loads the SKF shared library named by SKF_LIBRARY_PATH and exposes each export as a member
 * function pointer of the same name and type as its declaration in skf.h. The constructor opens
 * the library first; each entry member then looks up its own name with dlsym as it is initialized.
 * A missing library or a missing export throws std::runtime_error, so a constructed object has
 * every entry bound. The object cannot be copied, and its destructor unloads the library, which
 * invalidates every bound pointer.
 */
#pragma once
// The SKF library as applications see it: loaded with dlopen, entry points
// bound by name.
#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "skf.h"

namespace skf_test {

// Declares a member typed by decltype of the global declaration and initialized by looking up the
// same name spelled as a string. A change to a signature in skf.h therefore changes the member's
// type with no edit here, and the export must carry exactly the declared name.
#define SKF_ENTRY(name) decltype(&::name) name = bind<decltype(&::name)>(#name)

class skf_api {
public:
  // Only handle_ is set in this list; the entry members are initialized afterwards from their
  // default initializers, in declaration order.
  skf_api() : handle_(open()) {}
  skf_api(const skf_api&) = delete;
  skf_api& operator=(const skf_api&) = delete;
  // Pointers copied out of the entry members must not be called after this runs.
  ~skf_api() { dlclose(handle_); }

private:
  static void* open() {
    // RTLD_NOW resolves all of the library's symbols at load, so an unresolved dependency fails
    // here rather than at a later call. RTLD_LOCAL keeps its symbols out of the process's global
    // scope.
    void* h = dlopen(SKF_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    // dlerror is read only after a failed dlopen, so its message describes that failure.
    if (!h) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    return h;
  }
  template <class F>
  F bind(const char* name) {
    // A null result is reported as a missing export by name, which makes a typo or an older
    // library fail when the object is constructed.
    void* f = dlsym(handle_, name);
    if (!f) throw std::runtime_error(std::string("missing export ") + name);
    // Converting a data pointer to a function pointer is conditionally supported in C++; POSIX
    // dlsym relies on it being allowed.
    return reinterpret_cast<F>(f);
  }
  // Must stay declared above every entry member: members are initialized in declaration order, and
  // each bind reads handle_.
  void* handle_;

public:
  // Device enumeration, connection and vendor-specific device calls; each line below binds one
  // export at construction.
  SKF_ENTRY(SKF_EnumDev);
  SKF_ENTRY(SKF_ConnectDev);
  SKF_ENTRY(SKF_DisConnectDev);
  SKF_ENTRY(SKF_GetDevState);
  SKF_ENTRY(SKF_GetDevInfo);
  SKF_ENTRY(SKF_SetLabel);
  SKF_ENTRY(SKF_LockDev);
  SKF_ENTRY(SKF_UnlockDev);
  SKF_ENTRY(SKF_Transmit);
  SKF_ENTRY(SKF_DevAuth);
  SKF_ENTRY(SKF_ChangeDevAuthKey);
  SKF_ENTRY(SKF_GenRandom);
  SKF_ENTRY(SKF_WaitForDevEvent);
  SKF_ENTRY(SKF_CancelWaitForDevEvent);
  SKF_ENTRY(XKF_GetRawHWSN);
  SKF_ENTRY(XKF_GetDeviceCaps);
  SKF_ENTRY(XKF_WriteOemInfo);
  SKF_ENTRY(XKF_SetEnumDeviceString);
  SKF_ENTRY(XKF_AddConnectedDev);
  // applications and PINs
  SKF_ENTRY(SKF_CreateApplication);
  SKF_ENTRY(SKF_UpdateApplication);
  SKF_ENTRY(SKF_EnumApplication);
  SKF_ENTRY(SKF_DeleteApplication);
  SKF_ENTRY(SKF_OpenApplication);
  SKF_ENTRY(SKF_CloseApplication);
  SKF_ENTRY(SKF_GetApplicationInfoEx);
  SKF_ENTRY(SKF_IsVerifyPIN);
  SKF_ENTRY(XKF_SetApplicationExtAtttr);
  SKF_ENTRY(SKF_GetPINInfo);
  SKF_ENTRY(SKF_VerifyPIN);
  SKF_ENTRY(SKF_ChangePIN);
  SKF_ENTRY(SKF_UnblockPIN);
  SKF_ENTRY(SKF_ClearSecureState);
  SKF_ENTRY(SKF_VerifyPinMS);
  SKF_ENTRY(SKF_ChangePinMS);
  SKF_ENTRY(SKF_UnblockPinMS);
  SKF_ENTRY(SKF_GenRemoteUnblockRequest);
  SKF_ENTRY(SKF_RemoteUnblockPIN);
  SKF_ENTRY(XKF_GenRemoteUnlockResponse);
  // containers and certificates
  SKF_ENTRY(SKF_CreateContainer);
  SKF_ENTRY(SKF_DeleteContainer);
  SKF_ENTRY(SKF_OpenContainer);
  SKF_ENTRY(SKF_CloseContainer);
  SKF_ENTRY(SKF_EnumContainer);
  SKF_ENTRY(SKF_GetContainerType);
  SKF_ENTRY(SKF_GetContainerInfo);
  SKF_ENTRY(SKF_SetContainerExInfo);
  SKF_ENTRY(SKF_DeleteKeyPair);
  SKF_ENTRY(SKF_DeleteCertificate);
  SKF_ENTRY(SKF_ImportCertificate);
  SKF_ENTRY(SKF_ExportCertificate);
  // files
  SKF_ENTRY(SKF_CreateFile);
  SKF_ENTRY(SKF_DeleteFile);
  SKF_ENTRY(SKF_EnumFiles);
  SKF_ENTRY(SKF_GetFileInfo);
  SKF_ENTRY(SKF_ReadFile);
  SKF_ENTRY(SKF_WriteFile);
  // digests
  SKF_ENTRY(SKF_CloseHandle);
  SKF_ENTRY(SKF_DigestInit);
  SKF_ENTRY(SKF_DigestInit_Display);
  SKF_ENTRY(SKF_Digest);
  SKF_ENTRY(SKF_DigestUpdate);
  SKF_ENTRY(SKF_DigestUpdate_Display);
  SKF_ENTRY(SKF_DigestFinal);
  SKF_ENTRY(SKF_DigestFile);
  // session keys, ciphers and MACs
  SKF_ENTRY(SKF_GenerateSessionKey);
  SKF_ENTRY(SKF_GenerateKey);
  SKF_ENTRY(SKF_SetSessionKey);
  SKF_ENTRY(SKF_SetSymmKey);
  SKF_ENTRY(SKF_SetSessionKeyFromFile);
  SKF_ENTRY(SKF_ImportSessionKey);
  SKF_ENTRY(SKF_ImportSessionKeyEx);
  SKF_ENTRY(SKF_ClearSymmKey);
  SKF_ENTRY(SKF_EncryptInit);
  SKF_ENTRY(SKF_Encrypt);
  SKF_ENTRY(SKF_EncryptUpdate);
  SKF_ENTRY(SKF_EncryptFinal);
  SKF_ENTRY(SKF_DecryptInit);
  SKF_ENTRY(SKF_Decrypt);
  SKF_ENTRY(SKF_DecryptUpdate);
  SKF_ENTRY(SKF_DecryptFinal);
  // Every cipher and MAC entry here takes handles returned by the session-key calls above.
  SKF_ENTRY(SKF_MacInit);
  SKF_ENTRY(SKF_Mac);
  SKF_ENTRY(SKF_MacUpdate);
  SKF_ENTRY(SKF_MacFinal);
  SKF_ENTRY(SKF_EncryptReadFile);
  SKF_ENTRY(SKF_EncryptWriteFile);
  // SM2 key pairs and signatures
  SKF_ENTRY(SKF_GenECCKeyPair);
  SKF_ENTRY(SKF_ExportPublicKey);
  SKF_ENTRY(SKF_ECCSignData);
  SKF_ENTRY(SKF_ECCSignDataEx);
  SKF_ENTRY(SKF_ECCSignDataInteractive);
  SKF_ENTRY(SKF_ECCSignDataInteractiveCancel);
  SKF_ENTRY(SKF_ECCVerify);
  SKF_ENTRY(SKF_ExtECCVerify);
  SKF_ENTRY(SKF_ExtECCEncrypt);
  SKF_ENTRY(SKF_ECCPrvKeyDecrypt);
  SKF_ENTRY(SKF_ECCPrvKeyDecryptEx);
  SKF_ENTRY(SKF_ECCDecrypt);
  SKF_ENTRY(SKF_PrvKeyDecrypt);
  SKF_ENTRY(SKF_ImportExtECCKeyPair);
  SKF_ENTRY(SKF_GenExtECCKeyPair);
  SKF_ENTRY(SKF_ExtECCSign);
  SKF_ENTRY(SKF_ExtECCDecrypt);
  SKF_ENTRY(SKF_ImportECCKeyPair);
  SKF_ENTRY(SKF_ECCExportSessionKey);
  SKF_ENTRY(SKF_ECCExportSessionKeyByHandle);
  SKF_ENTRY(SKF_ECCExportSessionKeyByHandleEx);
  SKF_ENTRY(SKF_GenerateAgreementDataWithECC);
  SKF_ENTRY(SKF_GenerateAgreementDataAndKeyWithECC);
  SKF_ENTRY(SKF_GenerateAgreementDataAndKeyWithECCEx);
  SKF_ENTRY(SKF_GenerateKeyWithECC);
  SKF_ENTRY(SKF_GenerateKeyWithECCEx);
  // RSA
  SKF_ENTRY(SKF_GenRSAKeyPair);
  SKF_ENTRY(SKF_GenRSAKeyPairEx);
  SKF_ENTRY(SKF_ImportExtRSAKeyPair);
  SKF_ENTRY(SKF_GenExtRSAKey);
  SKF_ENTRY(SKF_RSASignData);
  SKF_ENTRY(SKF_RSASignEx);
  SKF_ENTRY(SKF_RSAVerify);
  SKF_ENTRY(SKF_ExtRSAVerify);
  SKF_ENTRY(SKF_RSAVerifyEx);
  SKF_ENTRY(SKF_RSASignDataInteractive);
  SKF_ENTRY(SKF_RSASignDataInteractiveCancel);
  SKF_ENTRY(SKF_RSAPublicOperation);
  SKF_ENTRY(SKF_RSAPrivateOperation);
  SKF_ENTRY(SKF_RSAEncrypt);
  SKF_ENTRY(SKF_RSADecrypt);
  SKF_ENTRY(SKF_RSAPrvKeyDecrypt);
  SKF_ENTRY(SKF_ExtRSAPubKeyOperation);
  SKF_ENTRY(SKF_ExtRSAEncrypt);
  SKF_ENTRY(SKF_ExtRSAPriKeyOperation);
  SKF_ENTRY(XKF_X509Der2RSAPRIVATEKEYBLOB);
  SKF_ENTRY(SKF_RSAExportSessionKey);
  SKF_ENTRY(SKF_RSAExportSessionKeyByHandle);
  // fingerprints
  SKF_ENTRY(SKF_InitializeFinger);
  SKF_ENTRY(SKF_InitializeFingerEx);
  SKF_ENTRY(SKF_EnrollFingerInit);
  SKF_ENTRY(SKF_EnrollFinger);
  SKF_ENTRY(SKF_VerifyFingerInit);
  SKF_ENTRY(SKF_VerifyFinger);
  SKF_ENTRY(SKF_TestFinger);
  SKF_ENTRY(SKF_QueryFinger);
  SKF_ENTRY(SKF_VerifyContainerFingerInit);
  SKF_ENTRY(SKF_VerifyContainerFinger);
  SKF_ENTRY(SKF_VerifyFingersInit);
  SKF_ENTRY(SKF_VerifyFingers);
  SKF_ENTRY(SKF_DeleteFinger);
  SKF_ENTRY(SKF_GetFingerDescriptor);
  SKF_ENTRY(SKF_SetFingerDescriptor);
  SKF_ENTRY(SKF_GetFingerInfo);
  SKF_ENTRY(SKF_CleanAllFingers);
  SKF_ENTRY(SKF_UnblockFinger);
  SKF_ENTRY(SKF_EnableFinger);
  SKF_ENTRY(SKF_CancelEnrollFinger);
  SKF_ENTRY(SKF_CancelVerifyFinger);
  SKF_ENTRY(SKF_ImportRSAKeyPair);
  SKF_ENTRY(SKF_ImportRSAKeyPairDER);
};

#undef SKF_ENTRY

}  // namespace skf_test
