// Signatures made by the token, and their verification.
#include "key_operation_steps.h"

using namespace vk_pkcs11;

namespace {

// Signs what the operation has taken, after `last` (null for the final step).
CK_RV sign(CK_SESSION_HANDLE hSession, const CK_BYTE* last, CK_ULONG last_length, bool one_shot, CK_BYTE_PTR pSignature,
           CK_ULONG_PTR pulSignatureLen) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    crypto_operation& op = s.sign;
    if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (one_shot && !data_ok(last, last_length)) return finish(state, op, CKR_ARGUMENTS_BAD, true);
    return give_output(state, op, output_length(op, key_use::sign, 0), true, pSignature, pulSignatureLen,
                       [&](bytes& signature) {
                         bytes input;
                         CK_RV rv = one_shot ? add_data(state, owner, op, last, last_length) : CKR_OK;
                         if (rv == CKR_OK) rv = finish_input(state, owner, op, input);
                         return rv == CKR_OK ? token_sign(state, owner, op, input, signature) : rv;
                       });
  });
}

CK_RV verify(CK_SESSION_HANDLE hSession, const CK_BYTE* last, CK_ULONG last_length, bool one_shot,
             CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    crypto_operation& op = s.verify;
    if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
    if ((one_shot && !data_ok(last, last_length)) || !data_ok(pSignature, ulSignatureLen))
      return finish(state, op, CKR_ARGUMENTS_BAD, true);
    bytes input;
    CK_RV rv = one_shot ? add_data(state, owner, op, last, last_length) : CKR_OK;
    if (rv == CKR_OK) rv = finish_input(state, owner, op, input);
    if (rv == CKR_OK) rv = host_verify(op, input, bytes(pSignature, pSignature + ulSignatureLen));
    return finish(state, op, rv, true);
  });
}

}  // namespace

extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::sign);
}

extern "C" CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen) {
  return sign(hSession, pData, ulDataLen, true, pSignature, pulSignatureLen);
}

extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return update_key_operation(hSession, pPart, ulPartLen, key_use::sign);
}

extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  return sign(hSession, nullptr, 0, false, pSignature, pulSignatureLen);
}

extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::verify);
}

extern "C" CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen) {
  return verify(hSession, pData, ulDataLen, true, pSignature, ulSignatureLen);
}

extern "C" CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return update_key_operation(hSession, pPart, ulPartLen, key_use::verify);
}

extern "C" CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  return verify(hSession, nullptr, 0, false, pSignature, ulSignatureLen);
}
