/*
 * Checks GetPrivateProfileStringA on an INI file written at the start of each test under the fresh
 * prefix. It covers name lookup without regard to case, trimming and quote removal, defaults,
 * cutting to the buffer, and the lists returned for a null section or key.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "fresh_prefix.h"
#include "win32_host.h"

class ProfileTest : public FreshPrefix {
 protected:
  void SetUp() override {
    // FreshPrefix::SetUp makes the prefix and sets SANDIVO_PREFIX, which hostPath needs before the
    // file can be written.
    FreshPrefix::SetUp();
    // The file has CRLF lines, a comment, the same key in another section, padding around a
    // lower-case key and its value, a quoted value and an empty one.
    std::ofstream(win32::hostPath("C:\\quarnel.ini"))
        << "; settings\r\n[Other]\r\nLogDir=wrong\r\n"
        << "[params]\r\n  logdir = C:\\Logs\\Quenlo  \r\nLogLevel=\"3\"\r\nEmpty=\r\n";
  }
};

TEST_F(ProfileTest, ReadsValuesByCaseInsensitiveNames) {
  struct Case { const char *section, *key, *def; const char *value; DWORD error; };
  const Case cases[] = {
      {"Params", "LogDir", "", "C:\\Logs\\Quenlo", ERROR_SUCCESS},
      {"PARAMS", "LogLevel", "", "3", ERROR_SUCCESS},  // enclosing quotes removed
      {"Params", "Empty", "x", "", ERROR_SUCCESS},
      {"Params", "Missing", "dflt  ", "dflt", ERROR_FILE_NOT_FOUND},
      {"Nothing", "LogDir", nullptr, "", ERROR_FILE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    char buf[256] = "unchanged";
    // A stale error is set first, so each case shows that the call itself sets ERROR_SUCCESS on a
    // hit.
    SetLastError(12345);
    const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.def, buf, 255, "C:\\quarnel.ini");
    EXPECT_EQ(std::string(buf, n), c.value) << c.section << "/" << c.key;
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(GetLastError(), c.error) << c.key;
  }
}

TEST_F(ProfileTest, MissingFileGivesTheDefaultAndLongValuesAreCut) {
  char buf[8];
  EXPECT_EQ(GetPrivateProfileStringA("Params", "LogDir", "def", buf, sizeof buf, "C:\\none.ini"), 3u);
  EXPECT_STREQ(buf, "def");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The 14-character value meets an 8-byte buffer and is cut to 7 characters and a NUL; the call
  // returns 7.
  EXPECT_EQ(GetPrivateProfileStringA("Params", "LogDir", "", buf, sizeof buf, "C:\\quarnel.ini"), 7u);
  EXPECT_STREQ(buf, "C:\\Logs");
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
  char buf[64];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, "C:\\quarnel.ini");
  // Each name ends in a NUL and the list ends in one more. n leaves out that last NUL, so n+1
  // bytes hold the list, 14 here; the names keep the case they have in the file.
  EXPECT_EQ(std::string(buf, n + 1), std::string("Other\0params\0\0", 14));
  n = GetPrivateProfileStringA("Params", nullptr, "", buf, sizeof buf, "C:\\quarnel.ini");
  EXPECT_EQ(std::string(buf, n + 1), std::string("logdir\0LogLevel\0Empty\0\0", 23));
}
