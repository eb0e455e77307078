// Signatures made by the token, and their verification.
#include "key_operation_steps.h"

using namespace vk_pkcs11;

// Signing and verifying share the key-operation steps; key_use selects which of the session's
// operations is begun, fed and ended.
extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::sign);
}

extern "C" CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen) {
  // C_Sign hands its data to the ending step and C_SignFinal hands an empty part, so one ending
  // step serves both the single-part and the multi-part form, including the buffer-size query.
  return end_with_output(hSession, key_use::sign, {pData, ulDataLen, true}, pSignature, pulSignatureLen);
}

// Parts go through the same update step as verification; only key_use tells the two apart.
extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return update_key_operation(hSession, pPart, ulPartLen, key_use::sign);
}

extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return end_with_output(hSession, key_use::sign, {}, pSignature, pulSignatureLen);
}

extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::verify);
}

extern "C" CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen) {
  // Verification takes a signature instead of giving output, so it ends through its own step; the
  // data part is filled here and empty in C_VerifyFinal.
  return end_verification(hSession, {pData, ulDataLen, true}, pSignature, ulSignatureLen);
}

extern "C" CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return update_key_operation(hSession, pPart, ulPartLen, key_use::verify);
}

extern "C" CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return end_verification(hSession, {}, pSignature, ulSignatureLen);
}
