// The PKCS#11 entry points this component exports (the module libsandivo_pkcs11.so): 46
// functions of version 2 and the vendor extension C_UnblockPIN. Each passes its arguments
// unchanged to the smart-card middleware's module, loaded on the first C_Initialize or
// C_GetFunctionList, and returns the module's result.
#pragma once

#include "c_log.h"
#include "cryptoki.h"

#define SANDIVO_PKCS11_EXPORT __attribute__((visibility("default")))

extern "C" {
#define SANDIVO_DECLARE_EXPORT_FORWARD(name, params) SANDIVO_PKCS11_EXPORT CK_RV name params;
#define SANDIVO_DECLARE_EXPORT_LOAD(name, params) SANDIVO_PKCS11_EXPORT CK_RV name params;
#define SANDIVO_DECLARE_EXPORT_NONE(name, params)
#define SANDIVO_DECLARE_EXPORT(name, use, params, args) SANDIVO_DECLARE_EXPORT_##use(name, params)
CK_FUNCTIONS(SANDIVO_DECLARE_EXPORT)
#undef SANDIVO_DECLARE_EXPORT
#undef SANDIVO_DECLARE_EXPORT_NONE
#undef SANDIVO_DECLARE_EXPORT_LOAD
#undef SANDIVO_DECLARE_EXPORT_FORWARD

SANDIVO_PKCS11_EXPORT CK_RV C_UnblockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk,
                                         CK_ULONG ulPukLen, CK_UTF8CHAR_PTR pNewPin,
                                         CK_ULONG ulNewPinLen);
}

// The component's error log, class name "Kovrin::CryptoToken".
extern C_LOG g_cryptoTokenLog;

// Loads the module through the token object when needed; false (and one error-log line)
// when it cannot be loaded. Safe from any thread.
bool ensureCryptokiLoaded();
