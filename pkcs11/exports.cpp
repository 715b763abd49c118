// The 47 exported entry points. Every export is a boundary that no exception crosses.
//
// g_token is written once, at the first successful load and under a lock, before it is marked
// stored; the forwarders read it only after seeing that mark. Nothing they touch is ever
// destroyed, so they stay safe from any thread and from a consumer's exit handlers.
#include "pkcs11_exports.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "cryptoki_dso.h"

using KovrinSec::Security::Pkcs11CryptoToken;

C_LOG g_cryptoTokenLog("Kovrin::CryptoToken", sizeof("Kovrin::CryptoToken") - 1);

namespace {

// g_token's storage: constant-initialised and never destroyed, as the token it refers to.
union TokenReference {
  constexpr TokenReference() : token() {}
  ~TokenReference() {}
  std::shared_ptr<Pkcs11CryptoToken> token;
};
TokenReference g_tokenReference;
std::atomic<bool> g_tokenStored{false};
std::mutex g_tokenLock;

// The token in g_token, or null before the first successful load.
Pkcs11CryptoToken *loadedToken() noexcept {
  return g_tokenStored.load(std::memory_order_acquire) ? g_token.get() : nullptr;
}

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

std::shared_ptr<Pkcs11CryptoToken> &g_token = g_tokenReference.token;

bool ensureCryptokiLoaded() {
  try {
    std::shared_ptr<Pkcs11CryptoToken> token = Pkcs11CryptoToken::instance();
    // After the first success every call returns that same object: storing it once is enough,
    // and keeps g_token unwritten while the forwarders read it.
    if (!g_tokenStored.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(g_tokenLock);
      if (!g_tokenStored.load(std::memory_order_relaxed)) {
        g_token = token;
        g_tokenStored.store(true, std::memory_order_release);
      }
    }
    return static_cast<bool>(token);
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
      const CK_FUNCTION_LIST_PTR list = loadedToken()->functionList();                         \
      if (!list->name) return missingEntry(#name);                                              \
      return list->name args;                                                                   \
    } catch (...) {                                                                             \
      return CKR_GENERAL_ERROR;                                                                 \
    }                                                                                           \
  }
// The others only forward; before any module was loaded there is nothing to forward to.
#define SANDIVO_DEFINE_EXPORT_FORWARD(name, params, args)                                      \
  extern "C" CK_RV name params {                                                                \
    const Pkcs11CryptoToken *token = loadedToken();                                             \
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
  Pkcs11CryptoToken *token = loadedToken();
  if (!token) return CKR_CRYPTOKI_NOT_INITIALIZED;
  try {
    return token->unblockPin(hSession, pPuk, ulPukLen, pNewPin, ulNewPinLen);
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}
