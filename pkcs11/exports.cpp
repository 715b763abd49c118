// The 47 exported entry points. Every export is a boundary that no exception crosses.
//
// The forwarders read the loaded module's function list with one atomic load of a pointer that
// the loader publishes once, under its lock; nothing they touch is ever destroyed, so they stay
// safe from any thread and from a consumer's exit handlers.
#include "pkcs11_exports.h"

#include <exception>
#include <string>

#include "cryptoki_dso.h"

using KovrinSec::Security::Pkcs11CryptoToken;

C_LOG g_cryptoTokenLog("Kovrin::CryptoToken", sizeof("Kovrin::CryptoToken") - 1);

bool ensureCryptokiLoaded() {
  try {
    return static_cast<bool>(Pkcs11CryptoToken::instance());
  } catch (const std::exception &e) {
    std::string text = std::string("Error: ") + e.what();
    g_cryptoTokenLog.LogError(text.c_str(), text.size());
    return false;
  }
}

// C_Initialize and C_GetFunctionList load the module first; a module that cannot be loaded
// gives CKR_GENERAL_ERROR and leaves the argument untouched.
#define SANDIVO_DEFINE_EXPORT_LOAD(name, params, args)                                         \
  extern "C" CK_RV name params {                                                                \
    try {                                                                                       \
      if (!ensureCryptokiLoaded()) return CKR_GENERAL_ERROR;                                    \
      return Pkcs11CryptoToken::loadedFunctionList()->name args;                                \
    } catch (...) {                                                                             \
      return CKR_GENERAL_ERROR;                                                                 \
    }                                                                                           \
  }
// The others only forward; before any module was loaded there is nothing to forward to.
#define SANDIVO_DEFINE_EXPORT_FORWARD(name, params, args)                                      \
  extern "C" CK_RV name params {                                                                \
    const CK_FUNCTION_LIST_PTR list = Pkcs11CryptoToken::loadedFunctionList();                 \
    if (!list) return CKR_CRYPTOKI_NOT_INITIALIZED;                                             \
    try {                                                                                       \
      return list->name args;                                                                   \
    } catch (...) {                                                                             \
      return CKR_GENERAL_ERROR;                                                                 \
    }                                                                                           \
  }
#define SANDIVO_DEFINE_EXPORT_NONE(name, params, args)
#define SANDIVO_DEFINE_EXPORT_BY_USE(name, params, args) \
  SANDIVO_APPLY_USE(SANDIVO_DEFINE_EXPORT, SANDIVO_EXPORT_OF_##name, name, params, args)
SANDIVO_FOR_EACH_EXPORT(SANDIVO_DEFINE_EXPORT)

extern "C" CK_RV C_UnblockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk, CK_ULONG ulPukLen,
                              CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen) {
  Pkcs11CryptoToken *token = Pkcs11CryptoToken::loaded();
  if (!token) return CKR_CRYPTOKI_NOT_INITIALIZED;
  try {
    return token->unblockPin(hSession, pPuk, ulPukLen, pNewPin, ulNewPinLen);
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}
