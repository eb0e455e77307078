/*
 * Veltrakey PKCS #11 module (libveltrakey-pkcs11.so): the vendor-defined
 * numbers it adds to Cryptoki 2.40, for applications that want the SM
 * algorithms of the token. Usable from C and C++ with any pkcs11.h; the
 * values are plain numbers in the CKM_/CKK_ vendor range (0x80000000 up).
 *
 * SM2 keys are CKK_EC keys on the SM2 curve: CKA_EC_PARAMS holds the DER
 * object identifier 1.2.156.10197.1.301 (06 08 2A 81 1C CF 55 01 82 2D) and
 * CKA_EC_POINT the DER OCTET STRING of the uncompressed point 04 || X || Y.
 *
 * Every key container of the token shows as a signing pair (CKA_SIGN) and an
 * encryption pair (CKA_DECRYPT), each with its certificate. The signing pair
 * and its certificate carry the container's CKA_ID: the container name's
 * bytes, or, for a container named "#" followed by hexadecimal digits, the
 * bytes those digits spell (how a binary CKA_ID given to C_GenerateKeyPair
 * is kept). The encryption pair's CKA_ID is that ID followed by the byte 0x01.
 */
#ifndef VELTRAKEY_PKCS11_H
#define VELTRAKEY_PKCS11_H

#ifdef __cplusplus
extern "C" {
#endif

/* SM2 key pair generation on the token. The public template may carry
 * CKA_EC_PARAMS (the SM2 identifier above); CKM_EC_KEY_PAIR_GEN with the
 * SM2 identifier is taken as well. */
#define CKM_VK_SM2_KEY_PAIR_GEN 0xD64B0001UL
/* SM2 signature over a message: the token hashes Z || M with SM3, where Z
 * comes from the signer's public key and the identity given by the
 * mechanism parameter (a CK_VK_SM2_PARAMS, or none for the default identity
 * "1234567812345678"). The signature is r || s, 32 bytes each. */
#define CKM_VK_SM2_SM3_SIGN 0xD64B0002UL
/* SM2 signature of a 32-byte value the caller already hashed (e); r || s. */
#define CKM_VK_SM2_SIGN 0xD64B0003UL
/* SM2 encryption with a public key and decryption with the token's private
 * key (of a container's encryption pair), 1 to 256 bytes of data. The cipher
 * text is the DER form OpenSSL reads and writes (GM/T 0009 order C1 C3 C2):
 * SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash (32 bytes),
 * OCTET STRING cipher }. */
#define CKM_VK_SM2_ENCRYPT 0xD64B0004UL
/* SM3 digest (32 bytes), computed on the token. */
#define CKM_VK_SM3 0xD64B0010UL

/* SM4 session keys (CKO_SECRET_KEY, 16-byte CKA_VALUE): generated from the
 * token's random numbers by C_GenerateKey, or given to C_CreateObject. They
 * are session objects (CKA_TOKEN false), sensitive and never extractable;
 * the token runs the cipher. */
#define CKK_VK_SM4 0xD64B0001UL
#define CKM_VK_SM4_KEY_GEN 0xD64B0020UL
/* SM4 in ECB mode: whole 16-byte blocks, no parameter. */
#define CKM_VK_SM4_ECB 0xD64B0021UL
/* SM4 in CBC mode; the parameter is the 16-byte initial value. CBC_PAD adds
 * PKCS #7 padding (1 to 16 bytes) when encrypting and checks and removes it
 * when decrypting. */
#define CKM_VK_SM4_CBC 0xD64B0022UL
#define CKM_VK_SM4_CBC_PAD 0xD64B0023UL

/* The SM2 signer identity of CKM_VK_SM2_SM3_SIGN (at most 8191 bytes). */
typedef struct CK_VK_SM2_PARAMS {
  unsigned char *pID;
  unsigned long ulIDLen;
} CK_VK_SM2_PARAMS;

#define CK_VK_SM2_DEFAULT_ID "1234567812345678"

#ifdef __cplusplus
}
#endif

#endif /* VELTRAKEY_PKCS11_H */
