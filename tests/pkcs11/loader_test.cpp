// The module loader's path expansion, its set-up check, and the one token object it makes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cryptoki_dso.h"
#include "pkcs11_exports.h"
#include "softhsm_token.h"

namespace {

// The smart-card handler with another default module path; nothing is installed there.
class HandlerWithPath : public Kovrin::Security::SmartCardCryptokiDsoHandler {
public:
  explicit HandlerWithPath(std::string path)
      : SmartCardCryptokiDsoHandler("KOVRIN_CRYPTOKI_DSO_PATH"), m_path(std::move(path)) {}
  std::string defaultDsoPath() const override { return m_path; }

private:
  std::string m_path;
};

TEST(ModuleLoader, ExpandsTheFirstMacroOfEachKindInExactCase) {
  struct Case {
    const char *path;
    const char *resolved;
  };
  const Case cases[] = {
      {"%APPDIR%\\Personal\\bin\\Personal.DLL", "C:\\Program Files\\Personal\\bin\\Personal.DLL"},
      {"%SYSTEM%\\p11.dll", "C:\\Windows\\system32\\p11.dll"},
      {"%SYSTEM%", "C:\\Windows\\system32"},
      {"%SYSTEM%\\%APPDIR%", "C:\\Windows\\system32\\C:\\Program Files"},
      {"%APPDIR%\\a\\%APPDIR%", "C:\\Program Files\\a\\%APPDIR%"},
      {"%appdir%\\p11.dll", "%appdir%\\p11.dll"},
      {"D:\\middleware\\p11.dll", "D:\\middleware\\p11.dll"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    HandlerWithPath handler(c.path);
    try {
      handler.setup();
      ADD_FAILURE() << "set up without a module";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(
          std::string(e.what()),
          std::string("Unable to load or setup trust-store Cryptoki DSO '") + c.resolved + "'.");
    }
    EXPECT_EQ(handler.modulePath(), c.path);
    EXPECT_EQ(handler.resolvedPath(), c.resolved);
  }
}

TEST(ModuleLoader, HandlerThatFailedToSetUpRefusesUse) {
  HandlerWithPath handler("D:\\missing.dll");
  EXPECT_THROW(handler.setup(), std::runtime_error);
  for (auto use : {+[](Kovrin::Security::CryptokiDsoHandler &h) { h.functionListEntry(); },
                   +[](Kovrin::Security::CryptokiDsoHandler &h) { h.unblockPinEntry(); }}) {
    try {
      use(handler);
      ADD_FAILURE() << "used before set-up";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(),
                   "Error in `Kovrin::Security::CryptokiDsoHandler`: attempting usage before it's "
                   "setup.");
    }
  }
}

// The token the loader makes is the one the exports forward through, however it was asked
// for: the exports never hold a token of their own. The only test of this program that loads a
// module, since a module stays loaded to the end of the process.
TEST(ModuleLoader, TokenTheLoaderMakesIsTheOneTheExportsUse) {
  using KovrinSec::Security::Pkcs11CryptoToken;
  ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(FAKE_MODULE));
  CK_INFO info{};
  EXPECT_EQ(C_GetInfo(&info), static_cast<CK_RV>(CKR_CRYPTOKI_NOT_INITIALIZED));
  EXPECT_EQ(Pkcs11CryptoToken::loaded(), nullptr);

  const std::shared_ptr<Pkcs11CryptoToken> token = Pkcs11CryptoToken::instance();
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(Pkcs11CryptoToken::instance(), token);
  EXPECT_EQ(Pkcs11CryptoToken::loaded(), token.get());
  EXPECT_EQ(g_token, token);
  // The fake middleware's own answer, through the export.
  EXPECT_EQ(C_GetInfo(&info), static_cast<CK_RV>(CKR_OK));
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 20);
}

}  // namespace
