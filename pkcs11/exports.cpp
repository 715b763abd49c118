// The 47 exported entry points. Every export is a boundary that no exception crosses.
#include "pkcs11_exports.h"

#include <exception>
#include <string>

#include "cryptoki_dso.h"

using KovrinSec::Security::Pkcs11CryptoToken;

std::shared_ptr<Pkcs11CryptoToken> g_token;
C_LOG g_cryptoTokenLog("Kovrin::CryptoToken", sizeof("Kovrin::CryptoToken") - 1);

namespace {

template <typename Call>
CK_RV boundary(Call call) noexcept {
  try {
    return call();
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// The loaded module's function list, or null before the first successful load.
CK_FUNCTION_LIST_PTR loadedFunctionList() { return g_token ? g_token->functionList() : nullptr; }

}  // namespace

bool ensureCryptokiLoaded() {
  try {
    g_token = Pkcs11CryptoToken::instance();
    return static_cast<bool>(g_token);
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
    return boundary([&]() -> CK_RV {                                                            \
      if (!ensureCryptokiLoaded()) return CKR_GENERAL_ERROR;                                    \
      return g_token->functionList()->name args;                                                \
    });                                                                                         \
  }
// The others only forward; before any module was loaded there is nothing to forward to.
#define SANDIVO_DEFINE_EXPORT_FORWARD(name, params, args)                                      \
  extern "C" CK_RV name params {                                                                \
    return boundary([&]() -> CK_RV {                                                            \
      CK_FUNCTION_LIST_PTR list = loadedFunctionList();                                         \
      if (!list) return CKR_CRYPTOKI_NOT_INITIALIZED;                                           \
      return list->name args;                                                                   \
    });                                                                                         \
  }
#define SANDIVO_DEFINE_EXPORT_NONE(name, params, args)
#define SANDIVO_DEFINE_EXPORT(name, use, params, args) SANDIVO_DEFINE_EXPORT_##use(name, params, args)
CK_FUNCTIONS(SANDIVO_DEFINE_EXPORT)

extern "C" CK_RV C_UnblockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk, CK_ULONG ulPukLen,
                              CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen) {
  return boundary([&]() -> CK_RV {
    if (!g_token) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return g_token->unblockPin(hSession, pPuk, ulPukLen, pNewPin, ulNewPinLen);
  });
}
