// Entry points whose work the token does not offer through the SKF
// interface: the mechanisms they would take are never listed, so they answer
// as for a mechanism or operation the module does not have.
#include "module.h"

using namespace vk_pkcs11;

namespace {

CK_RV refuse(CK_SESSION_HANDLE session, CK_RV code) {
  return session_call(session, [code](module_state&, vk_pkcs11::session&, slot&) { return code; });
}

}  // namespace

#define VK_NO_MECHANISM(name, ...) \
  extern "C" CK_RV name(CK_SESSION_HANDLE hSession, __VA_ARGS__) { return refuse(hSession, CKR_MECHANISM_INVALID); }
#define VK_NOT_STARTED(name, ...) \
  extern "C" CK_RV name(CK_SESSION_HANDLE hSession, __VA_ARGS__) { return refuse(hSession, CKR_OPERATION_NOT_INITIALIZED); }

VK_NO_MECHANISM(C_SignRecoverInit, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
VK_NOT_STARTED(C_SignRecover, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
VK_NO_MECHANISM(C_VerifyRecoverInit, CK_MECHANISM_PTR, CK_OBJECT_HANDLE)
VK_NOT_STARTED(C_VerifyRecover, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
VK_NOT_STARTED(C_DigestEncryptUpdate, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
VK_NOT_STARTED(C_DecryptDigestUpdate, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
VK_NOT_STARTED(C_SignEncryptUpdate, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
VK_NOT_STARTED(C_DecryptVerifyUpdate, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR)
VK_NO_MECHANISM(C_WrapKey, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR)
VK_NO_MECHANISM(C_UnwrapKey, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG,
                CK_OBJECT_HANDLE_PTR)
VK_NO_MECHANISM(C_DeriveKey, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR)

// Functions run to their end on the calling thread.
extern "C" CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE hSession) { return refuse(hSession, CKR_FUNCTION_NOT_PARALLEL); }
extern "C" CK_RV C_CancelFunction(CK_SESSION_HANDLE hSession) { return refuse(hSession, CKR_FUNCTION_NOT_PARALLEL); }
