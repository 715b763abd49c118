#include "cryptoki_dso.h"

#include "pkcs11_exports.h"

#include <shlobj.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace Kovrin {
namespace Security {

namespace {

// Replaces the first occurrence of `macro` (exact case) in `path`.
void expandMacro(std::string &path, const std::string &macro, const std::string &value) {
  if (path.size() < 8) return;
  std::string::size_type at = path.find(macro);
  if (at != std::string::npos) path.replace(at, macro.size(), value);
}

// GetProcAddress's generic function pointer as the entry point's own type.
template <typename Function>
Function procAddress(HMODULE module, std::string_view name) {
  FARPROC proc = GetProcAddress(module, std::string(name).c_str());
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

void CryptokiDsoHandler::setup() {
  m_modulePath = defaultDsoPath();
  m_resolvedPath = resolveDsoPath();
  loadDso();
  m_setUp = true;
}

void CryptokiDsoHandler::ensureSetup() const {
  if (!m_setUp)
    throw std::runtime_error("Error in `" + std::string(m_className) +
                             "`: attempting usage before it's setup.");
}

CK_FUNCTION_LIST_PTR *CryptokiDsoHandler::functionListEntry() {
  ensureSetup();
  return &m_functionList;
}

CryptokiDsoHandler::VendorFunction *CryptokiDsoHandler::unblockPinEntry() {
  ensureSetup();
  return &m_vendor;
}

SmartCardCryptokiDsoHandler::SmartCardCryptokiDsoHandler(std::string environmentVariable)
    : m_environmentVariable(std::move(environmentVariable)) {}

std::string SmartCardCryptokiDsoHandler::defaultDsoPath() const {
  return "%APPDIR%\\Personal\\bin\\Personal.DLL";
}

std::string SmartCardCryptokiDsoHandler::resolveDsoPath() const {
  // Both folders are asked for every time; a failed call leaves an empty text.
  char systemDir[MAX_PATH] = "";
  if (GetSystemDirectoryA(systemDir, sizeof systemDir) == 0) systemDir[0] = '\0';
  char programFiles[MAX_PATH] = "";
  if (!SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, TRUE))
    programFiles[0] = '\0';
  std::string path = m_modulePath;
  expandMacro(path, "%SYSTEM%", systemDir);
  expandMacro(path, "%APPDIR%", programFiles);
  return path;
}

void SmartCardCryptokiDsoHandler::loadDso() {
  m_module = LoadLibraryA(m_resolvedPath.c_str());
  bool loaded = false;
  if (m_module) {
    auto getFunctionList = procAddress<CK_C_GetFunctionList>(m_module, m_functionListName);
    if (getFunctionList && getFunctionList(&m_functionList) == CKR_OK && m_functionList) {
      loaded = true;
      auto unblockPin = procAddress<CK_C_UnblockPIN>(m_module, m_unblockPinName);
      if (unblockPin) {
        m_vendor.function = unblockPin;
        m_vendor.available = true;
      }
    }
  }
  if (!loaded) {
    // A module that loaded but cannot be used is unloaded again, so that a repaired module at
    // the same path is loaded by the next attempt instead of the stale one.
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
    m_functionList = nullptr;
    onLoadFailure();
    throw std::runtime_error(m_errorText + "'" + m_resolvedPath + "'.");
  }
}

void SmartCardCryptokiDsoHandler::onLoadFailure() {}

std::unique_ptr<CryptokiDsoHandler> makeSmartCardHandler() {
  std::unique_ptr<CryptokiDsoHandler> handler =
      std::make_unique<SmartCardCryptokiDsoHandler>("KOVRIN_CRYPTOKI_DSO_PATH");
  handler->setup();
  return handler;
}

}  // namespace Security
}  // namespace Kovrin

namespace KovrinSec {
namespace Security {

Pkcs11CryptoToken::Pkcs11CryptoToken(std::unique_ptr<Kovrin::Security::CryptokiDsoHandler> handler)
    : m_handler(std::move(handler)),
      m_functionList(m_handler->functionListEntry()),
      m_vendor(m_handler->unblockPinEntry()),
      m_log("KovrinSec::Security::Pkcs11CryptoToken",
            sizeof("KovrinSec::Security::Pkcs11CryptoToken") - 1) {}

namespace {

// The loader's lock. Constant-initialised with nothing to destroy, so that a load from an exit
// handler still finds it usable.
std::mutex g_loaderLock;

// g_token's storage: constant-initialised and never destroyed. The object is never released:
// a consumer may call the exports from its exit handlers after the static destructors have run,
// and the module those calls reach is never unloaded either.
union TokenReference {
  constexpr TokenReference() : token() {}
  ~TokenReference() {}
  std::shared_ptr<Pkcs11CryptoToken> token;
};
TokenReference g_tokenReference;

// The token once g_token holds it: set under the loader's lock after g_token is written, never
// changed again, and read without the lock.
std::atomic<Pkcs11CryptoToken *> g_published{nullptr};

}  // namespace

std::shared_ptr<Pkcs11CryptoToken> Pkcs11CryptoToken::instance() {
  // After the first success g_token is never written again: a copy needs no lock.
  if (loaded() != nullptr) return g_token;
  // Concurrent first calls wait here for one creation; an exception leaves nothing stored, so
  // that the next call loads again.
  std::lock_guard<std::mutex> lock(g_loaderLock);
  if (g_published.load(std::memory_order_relaxed) == nullptr) {
    g_token = std::make_shared<Pkcs11CryptoToken>(Kovrin::Security::makeSmartCardHandler());
    g_published.store(g_token.get(), std::memory_order_release);
  }
  return g_token;
}

Pkcs11CryptoToken *Pkcs11CryptoToken::loaded() noexcept {
  return g_published.load(std::memory_order_acquire);
}

CK_RV Pkcs11CryptoToken::unblockPin(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk,
                                    CK_ULONG ulPukLen, CK_UTF8CHAR_PTR pNewPin,
                                    CK_ULONG ulNewPinLen) {
  if (m_vendor->available)
    return m_vendor->function(hSession, pPuk, ulPukLen, pNewPin, ulNewPinLen);
  std::string text =
      "Error: free-function `" + std::string(m_handler->unblockPinName()) + "` is not available.";
  m_log.LogError(text.c_str(), text.size());
  return CKR_GENERAL_ERROR;
}

}  // namespace Security
}  // namespace KovrinSec

std::shared_ptr<KovrinSec::Security::Pkcs11CryptoToken> &g_token =
    KovrinSec::Security::g_tokenReference.token;
