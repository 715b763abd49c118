// The 47 exported entry points. Every export is a boundary that no exception crosses.
//
// The loader publishes the token in g_token once, at the first successful load and under its
// lock; the forwarders reach it only through Pkcs11CryptoToken::loaded, which tells that it is
// published. Nothing they touch is ever destroyed, so they stay safe from any thread and from a
// consumer's exit handlers.
#include "pkcs11_exports.h"

#include <exception>
#include <string>
#include <string_view>

#include "cryptoki_dso.h"

using KovrinSec::Security::Pkcs11CryptoToken;

C_LOG g_cryptoTokenLog("Kovrin::CryptoToken", sizeof("Kovrin::CryptoToken") - 1);

namespace {

// The middleware's list has no function for an export: say so in the log instead of calling
// address 0. C_GetFunctionList may not answer CKR_FUNCTION_NOT_SUPPORTED, so it fails as a
// whole.
CK_RV missingEntry(std::string_view name) {
  const std::string text = "Error: the function list of the Cryptoki DSO has no `" +
                           std::string(name) + "`.";
  g_cryptoTokenLog.LogError(text.c_str(), text.size());
  return name == "C_GetFunctionList" ? CKR_GENERAL_ERROR : CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace

bool ensureCryptokiLoaded() {
  try {
    // The loader itself puts the token in g_token.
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
      const CK_FUNCTION_LIST_PTR list = Pkcs11CryptoToken::loaded()->functionList();            \
      if (!list->name) return missingEntry(#name);                                              \
      return list->name args;                                                                   \
    } catch (...) {                                                                             \
      return CKR_GENERAL_ERROR;                                                                 \
    }                                                                                           \
  }
// The others only forward; before any module was loaded there is nothing to forward to.
#define SANDIVO_DEFINE_EXPORT_FORWARD(name, params, args)                                      \
  extern "C" CK_RV name params {                                                                \
    const Pkcs11CryptoToken *token = Pkcs11CryptoToken::loaded();                               \
    if (!token) return CKR_CRYPTOKI_NOT_INITIALIZED;                                            \
    try {                                                                                       \
      const CK_FUNCTION_LIST_PTR list = token->functionList();                                  \
      if (!list->name) return missingEntry(#name);                                              \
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
