// Encryption with a public key (on the host for RSA, by the token for SM2)
// and decryption by the token. Both take the whole data at once; the update
// steps gather it.
#include "key_operation_steps.h"

using namespace vk_pkcs11;

namespace {

CK_RV cipher(CK_SESSION_HANDLE hSession, key_use use, const CK_BYTE* last, CK_ULONG last_length, bool one_shot,
             CK_BYTE_PTR out, CK_ULONG_PTR out_length) {
  return session_call(hSession, [&](module_state& state, session& s, slot& owner) -> CK_RV {
    crypto_operation& op = operation_for(s, use);
    if (!op.active) return CKR_OPERATION_NOT_INITIALIZED;
    if (one_shot && !data_ok(last, last_length)) return finish(state, op, CKR_ARGUMENTS_BAD, true);
    const size_t input_length = one_shot ? last_length : op.data.size();
    const bool exact = use == key_use::encrypt;
    return give_output(state, op, output_length(op, use, input_length), exact, out, out_length, [&](bytes& output) {
      bytes input = one_shot ? bytes(last, last + last_length) : op.data;
      return use == key_use::encrypt ? encrypt_with(state, owner, op, input, output)
                                     : token_decrypt(state, owner, op, input, output);
    });
  });
}

}  // namespace

extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                           CK_ULONG_PTR pulEncryptedDataLen) {
  return cipher(hSession, key_use::encrypt, pData, ulDataLen, true, pEncryptedData, pulEncryptedDataLen);
}

extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen) {
  return cipher(hSession, key_use::encrypt, nullptr, 0, false, pLastEncryptedPart, pulLastEncryptedPartLen);
}

extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  return cipher(hSession, key_use::decrypt, pEncryptedData, ulEncryptedDataLen, true, pData, pulDataLen);
}

extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  return cipher(hSession, key_use::decrypt, nullptr, 0, false, pLastPart, pulLastPartLen);
}

extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::encrypt);
}

extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::decrypt);
}

extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR,
                                 CK_ULONG_PTR pulEncryptedPartLen) {
  if (pulEncryptedPartLen) *pulEncryptedPartLen = 0;  // the cipher text comes at the end
  return update_key_operation(hSession, pPart, ulPartLen, key_use::encrypt);
}

extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen, CK_BYTE_PTR,
                                 CK_ULONG_PTR pulPartLen) {
  if (pulPartLen) *pulPartLen = 0;
  return update_key_operation(hSession, pPart, ulPartLen, key_use::decrypt);
}
