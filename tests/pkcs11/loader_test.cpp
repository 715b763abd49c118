// The module loader's path expansion and its set-up check.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "cryptoki_dso.h"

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

}  // namespace
