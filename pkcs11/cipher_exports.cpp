// Encryption and decryption: with a public key and the token's private key
// (the whole data at once: the update steps gather it and give nothing back
// until the final step), or with an SM4 session key (block by block).
#include "key_operation_steps.h"

using namespace vk_pkcs11;

// Both init calls share init_key_operation, and key_use tells it which of the session's operations
// to start.
extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::encrypt);
}

extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                           CK_ULONG_PTR pulEncryptedDataLen) {
  // The single-part call and the final call share end_with_output: C_Encrypt hands its whole input
  // as the braced piece, while C_EncryptFinal passes an empty one.
  return end_with_output(hSession, key_use::encrypt, {pData, ulDataLen, true}, pEncryptedData, pulEncryptedDataLen);
}

extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  // Updates for both directions go through update_cipher with the caller's output buffer and
  // length.
  return update_cipher(hSession, key_use::encrypt, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen);
}

extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen) {
  return end_with_output(hSession, key_use::encrypt, {}, pLastEncryptedPart, pulLastEncryptedPartLen);
}

// This mirrors C_EncryptInit with key_use::decrypt.
extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
  return init_key_operation(hSession, pMechanism, hKey, key_use::decrypt);
}

extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                           CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  // Like C_Encrypt, the whole ciphertext goes as one piece to the step the final call also uses.
  return end_with_output(hSession, key_use::decrypt, {pEncryptedData, ulEncryptedDataLen, true}, pData, pulDataLen);
}

extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,
                                 CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen) {
  return update_cipher(hSession, key_use::decrypt, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen);
}

extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen) {
  // This is the decrypt counterpart of C_EncryptFinal, with an empty piece.
  return end_with_output(hSession, key_use::decrypt, {}, pLastPart, pulLastPartLen);
}
