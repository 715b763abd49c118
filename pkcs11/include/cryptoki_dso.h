// Loader of the smart-card middleware's PKCS#11 module and the process-wide token object that
// keeps its function list. The module is loaded on first use and never unloaded.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <windows.h>

#include "c_log.h"
#include "cryptoki.h"

// The middleware's optional vendor function. Its five arguments pass through unchanged; on this
// platform they are word-sized, like those of C_SetPIN.
typedef CK_RV (*CK_C_UnblockPIN)(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk,
                                 CK_ULONG ulPukLen, CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen);

namespace Kovrin {
namespace Security {

class CryptokiDsoHandler {
public:
  // The vendor function and whether the module provides it.
  struct VendorFunction {
    CK_C_UnblockPIN function = nullptr;
    bool available = false;
  };

  virtual std::string defaultDsoPath() const = 0;
  virtual std::string resolveDsoPath() const = 0;
  // Loads the module at the resolved path and fills the function list and the vendor
  // function; throws std::runtime_error when the module cannot be used.
  virtual void loadDso() = 0;
  virtual void onLoadFailure() = 0;
  virtual ~CryptokiDsoHandler() = default;

  // defaultDsoPath, resolveDsoPath, loadDso; set up only when all three succeed.
  void setup();
  // Throws std::runtime_error when the handler is not set up.
  void ensureSetup() const;
  CK_FUNCTION_LIST_PTR *functionListEntry();
  VendorFunction *unblockPinEntry();

  const std::string &modulePath() const { return m_modulePath; }
  const std::string &resolvedPath() const { return m_resolvedPath; }
  std::string_view functionListName() const { return m_functionListName; }
  std::string_view unblockPinName() const { return m_unblockPinName; }
  std::string_view className() const { return m_className; }
  CK_FUNCTION_LIST_PTR *functionListField() { return &m_functionList; }

protected:
  CryptokiDsoHandler() = default;

  std::string m_modulePath;
  std::string m_resolvedPath;
  const std::string_view m_functionListName = "C_GetFunctionList";
  const std::string_view m_unblockPinName = "C_UnblockPIN";
  CK_FUNCTION_LIST_PTR m_functionList = nullptr;
  VendorFunction m_vendor;
  bool m_setUp = false;
  const std::string_view m_className = "Kovrin::Security::CryptokiDsoHandler";
};

class SmartCardCryptokiDsoHandler : public CryptokiDsoHandler {
public:
  // The variable's name is kept only; the module path never depends on the environment.
  explicit SmartCardCryptokiDsoHandler(std::string environmentVariable);

  std::string defaultDsoPath() const override;
  std::string resolveDsoPath() const override;
  void loadDso() override;
  void onLoadFailure() override;

  const std::string &environmentVariable() const { return m_environmentVariable; }

private:
  std::string m_environmentVariable;
  HMODULE m_module = nullptr;
  std::string m_errorText = "Unable to load or setup trust-store Cryptoki DSO ";
};

// A set-up smart-card handler; the exception of a failed set-up passes on.
std::unique_ptr<CryptokiDsoHandler> makeSmartCardHandler();

}  // namespace Security
}  // namespace Kovrin

namespace KovrinSec {
namespace Security {

class Pkcs11CryptoToken {
public:
  // The one token object of the process, created (and the module loaded) on the first call
  // and held in g_token, the exports' reference, from then on. A failed load throws
  // std::runtime_error and the next call tries again. Concurrent first calls wait for one
  // creation.
  static std::shared_ptr<Pkcs11CryptoToken> instance();
  // The token once a load succeeded, else null. Never waits; safe from any thread.
  static Pkcs11CryptoToken *loaded() noexcept;

  explicit Pkcs11CryptoToken(std::unique_ptr<Kovrin::Security::CryptokiDsoHandler> handler);

  // The module's function list (never null once the token exists).
  CK_FUNCTION_LIST_PTR functionList() const { return *m_functionList; }
  // The module's C_UnblockPIN, or CKR_GENERAL_ERROR and a log line when it has none.
  CK_RV unblockPin(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk, CK_ULONG ulPukLen,
                   CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen);

private:
  std::unique_ptr<Kovrin::Security::CryptokiDsoHandler> m_handler;
  CK_FUNCTION_LIST_PTR *m_functionList;
  Kovrin::Security::CryptokiDsoHandler::VendorFunction *m_vendor;
  C_LOG m_log;
};

}  // namespace Security
}  // namespace KovrinSec
