// The PKCS#11 entry points this component exports (the module libsandivo_pkcs11.so): 46
// functions of version 2 and the vendor extension C_UnblockPIN. Each passes its arguments
// unchanged to the smart-card middleware's module, loaded on the first C_Initialize or
// C_GetFunctionList, and returns the module's result.
#pragma once

#include <memory>

#include "c_log.h"
#include "cryptoki.h"

#define SANDIVO_PKCS11_EXPORT __attribute__((visibility("default")))

// What this module offers under each name of the version 2 interface: FORWARD (passes the call
// to the loaded module), LOAD (loads the module first, then passes the call) or NONE (not
// exported).
#define SANDIVO_EXPORT_OF_C_Initialize LOAD
#define SANDIVO_EXPORT_OF_C_Finalize FORWARD
#define SANDIVO_EXPORT_OF_C_GetInfo FORWARD
#define SANDIVO_EXPORT_OF_C_GetFunctionList LOAD
#define SANDIVO_EXPORT_OF_C_GetSlotList FORWARD
#define SANDIVO_EXPORT_OF_C_GetSlotInfo FORWARD
#define SANDIVO_EXPORT_OF_C_GetTokenInfo FORWARD
#define SANDIVO_EXPORT_OF_C_GetMechanismList FORWARD
#define SANDIVO_EXPORT_OF_C_GetMechanismInfo NONE
#define SANDIVO_EXPORT_OF_C_InitToken NONE
#define SANDIVO_EXPORT_OF_C_InitPIN FORWARD
#define SANDIVO_EXPORT_OF_C_SetPIN FORWARD
#define SANDIVO_EXPORT_OF_C_OpenSession FORWARD
#define SANDIVO_EXPORT_OF_C_CloseSession FORWARD
#define SANDIVO_EXPORT_OF_C_CloseAllSessions FORWARD
#define SANDIVO_EXPORT_OF_C_GetSessionInfo FORWARD
#define SANDIVO_EXPORT_OF_C_GetOperationState NONE
#define SANDIVO_EXPORT_OF_C_SetOperationState NONE
#define SANDIVO_EXPORT_OF_C_Login FORWARD
#define SANDIVO_EXPORT_OF_C_Logout FORWARD
#define SANDIVO_EXPORT_OF_C_CreateObject FORWARD
#define SANDIVO_EXPORT_OF_C_CopyObject NONE
#define SANDIVO_EXPORT_OF_C_DestroyObject FORWARD
#define SANDIVO_EXPORT_OF_C_GetObjectSize NONE
#define SANDIVO_EXPORT_OF_C_GetAttributeValue FORWARD
#define SANDIVO_EXPORT_OF_C_SetAttributeValue FORWARD
#define SANDIVO_EXPORT_OF_C_FindObjectsInit FORWARD
#define SANDIVO_EXPORT_OF_C_FindObjects FORWARD
#define SANDIVO_EXPORT_OF_C_FindObjectsFinal FORWARD
#define SANDIVO_EXPORT_OF_C_EncryptInit FORWARD
#define SANDIVO_EXPORT_OF_C_Encrypt FORWARD
#define SANDIVO_EXPORT_OF_C_EncryptUpdate FORWARD
#define SANDIVO_EXPORT_OF_C_EncryptFinal FORWARD
#define SANDIVO_EXPORT_OF_C_DecryptInit FORWARD
#define SANDIVO_EXPORT_OF_C_Decrypt NONE
#define SANDIVO_EXPORT_OF_C_DecryptUpdate FORWARD
#define SANDIVO_EXPORT_OF_C_DecryptFinal FORWARD
#define SANDIVO_EXPORT_OF_C_DigestInit FORWARD
#define SANDIVO_EXPORT_OF_C_Digest FORWARD
#define SANDIVO_EXPORT_OF_C_DigestUpdate FORWARD
#define SANDIVO_EXPORT_OF_C_DigestKey NONE
#define SANDIVO_EXPORT_OF_C_DigestFinal FORWARD
#define SANDIVO_EXPORT_OF_C_SignInit FORWARD
#define SANDIVO_EXPORT_OF_C_Sign FORWARD
#define SANDIVO_EXPORT_OF_C_SignUpdate NONE
#define SANDIVO_EXPORT_OF_C_SignFinal NONE
#define SANDIVO_EXPORT_OF_C_SignRecoverInit NONE
#define SANDIVO_EXPORT_OF_C_SignRecover NONE
#define SANDIVO_EXPORT_OF_C_VerifyInit FORWARD
#define SANDIVO_EXPORT_OF_C_Verify FORWARD
#define SANDIVO_EXPORT_OF_C_VerifyUpdate NONE
#define SANDIVO_EXPORT_OF_C_VerifyFinal NONE
#define SANDIVO_EXPORT_OF_C_VerifyRecoverInit FORWARD
#define SANDIVO_EXPORT_OF_C_VerifyRecover FORWARD
#define SANDIVO_EXPORT_OF_C_DigestEncryptUpdate NONE
#define SANDIVO_EXPORT_OF_C_DecryptDigestUpdate NONE
#define SANDIVO_EXPORT_OF_C_SignEncryptUpdate NONE
#define SANDIVO_EXPORT_OF_C_DecryptVerifyUpdate NONE
#define SANDIVO_EXPORT_OF_C_GenerateKey FORWARD
#define SANDIVO_EXPORT_OF_C_GenerateKeyPair NONE
#define SANDIVO_EXPORT_OF_C_WrapKey FORWARD
#define SANDIVO_EXPORT_OF_C_UnwrapKey FORWARD
#define SANDIVO_EXPORT_OF_C_DeriveKey NONE
#define SANDIVO_EXPORT_OF_C_SeedRandom FORWARD
#define SANDIVO_EXPORT_OF_C_GenerateRandom FORWARD
#define SANDIVO_EXPORT_OF_C_GetFunctionStatus NONE
#define SANDIVO_EXPORT_OF_C_CancelFunction NONE
#define SANDIVO_EXPORT_OF_C_WaitForSlotEvent FORWARD

// Applies M_LOAD, M_FORWARD or M_NONE to every function of the interface, as
// M_<use>(name, parameter list, argument list).
#define SANDIVO_FOR_EACH_EXPORT(M) CK_FUNCTIONS(M##_BY_USE)
#define SANDIVO_APPLY_USE(M, use, name, params, args) SANDIVO_APPLY_USE_(M, use, name, params, args)
#define SANDIVO_APPLY_USE_(M, use, name, params, args) M##_##use(name, params, args)

extern "C" {
#define SANDIVO_DECLARE_EXPORT_FORWARD(name, params, args) SANDIVO_PKCS11_EXPORT CK_RV name params;
#define SANDIVO_DECLARE_EXPORT_LOAD(name, params, args) SANDIVO_PKCS11_EXPORT CK_RV name params;
#define SANDIVO_DECLARE_EXPORT_NONE(name, params, args)
#define SANDIVO_DECLARE_EXPORT_BY_USE(name, params, args) \
  SANDIVO_APPLY_USE(SANDIVO_DECLARE_EXPORT, SANDIVO_EXPORT_OF_##name, name, params, args)
SANDIVO_FOR_EACH_EXPORT(SANDIVO_DECLARE_EXPORT)
#undef SANDIVO_DECLARE_EXPORT_BY_USE
#undef SANDIVO_DECLARE_EXPORT_NONE
#undef SANDIVO_DECLARE_EXPORT_LOAD
#undef SANDIVO_DECLARE_EXPORT_FORWARD

SANDIVO_PKCS11_EXPORT CK_RV C_UnblockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk,
                                         CK_ULONG ulPukLen, CK_UTF8CHAR_PTR pNewPin,
                                         CK_ULONG ulNewPinLen);
}

namespace KovrinSec {
namespace Security {
class Pkcs11CryptoToken;
}  // namespace Security
}  // namespace KovrinSec

// The one reference to the token object, which the loader (Pkcs11CryptoToken::instance) sets
// under its lock: empty until the first successful load, then that object for the rest of the
// process (never released, so that exit handlers can still call the exports).
extern std::shared_ptr<KovrinSec::Security::Pkcs11CryptoToken> &g_token;

// The component's error log, class name "Kovrin::CryptoToken".
extern C_LOG g_cryptoTokenLog;

// Loads the module through the token object when needed; false (and one error-log line)
// when it cannot be loaded. Safe from any thread.
bool ensureCryptokiLoaded();
