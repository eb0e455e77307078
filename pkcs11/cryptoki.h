#pragma once
// Cryptoki 2.40 types and constants, from the header p11-kit ships, plus the
// interface record of Cryptoki 3.0 that C_GetInterface hands out (the
// Debian 12 header predates it; the layout is the published one).
#include <p11-kit/pkcs11.h>

#include "veltrakey_pkcs11.h"

#ifndef CKF_INTERFACE_FORK_SAFE
#define CKF_INTERFACE_FORK_SAFE 0x00000001UL
typedef struct CK_INTERFACE {
  CK_CHAR* pInterfaceName;
  CK_VOID_PTR pFunctionList;
  CK_FLAGS flags;
} CK_INTERFACE;
typedef CK_INTERFACE* CK_INTERFACE_PTR;
typedef CK_INTERFACE_PTR* CK_INTERFACE_PTR_PTR;
#endif
