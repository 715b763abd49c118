/*
 * Checks win32::hostPath, win32::platformPath and win32::userName, which map platform paths to
 * host paths under a prefix. The prefix comes from SANDIVO_PREFIX, or from the home folder in the
 * user database when SANDIVO_PREFIX, HOME and XDG_DATA_HOME are all unset. These tests use plain
 * TEST without the fixture, so SANDIVO_PREFIX must already be set when they start.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "win32_host.h"

TEST(HostPath, TranslatesPlatformPathsBelowThePrefix) {
  const std::string prefix = std::getenv("SANDIVO_PREFIX");
  struct Case { const char *in; std::string out; };
  // A drive letter of either case maps to drive_ plus the lower-case letter, with no trailing
  // slash for a bare root. A root path without a drive falls on drive C. Host-absolute and
  // relative paths only have their backslashes turned, and .. segments are passed through as
  // written.
  const Case cases[] = {
      {"C:\\Temp\\trelvik.log", prefix + "/drive_c/Temp/trelvik.log"},
      {"c:/Temp/a", prefix + "/drive_c/Temp/a"},
      {"D:\\", prefix + "/drive_d"},
      {"\\Kovrin\\Quenlo", prefix + "/drive_c/Kovrin/Quenlo"},
      {"/home/user/cert.p12", "/home/user/cert.p12"},
      {"log\\x.txt", "log/x.txt"},
      {"C:\\a\\..\\..\\b", prefix + "/drive_c/a/../../b"},
  };
  for (const Case &c : cases) EXPECT_EQ(win32::hostPath(c.in), c.out) << c.in;
}

TEST(HostPath, PlatformPathReversesDrivePaths) {
  const std::string host = win32::hostPath("C:\\Temp\\x.cer");
  // A host path under the prefix turns back into the platform path it came from; a path outside
  // the prefix is returned unchanged.
  EXPECT_EQ(win32::platformPath(host), "C:\\Temp\\x.cer");
  EXPECT_EQ(win32::platformPath("/etc/passwd"), "/etc/passwd");
}

// The stand-in also runs inside other programs (the PKCS#11 module's hosts). Without HOME, a path
// translation takes the home folder from the user database, and neither it nor the user's name
// may touch the process-wide buffer in which the host keeps its own getpwuid result.
TEST(HostPath, HomeFromTheUserDatabaseLeavesTheHostsLookupAlone) {
  std::string otherName;
  uid_t other = 0;
  ::setpwent();
  // Any user other than the caller will do; its getpwuid entry is what hostPath and userName must
  // leave untouched.
  while (const struct passwd *p = ::getpwent()) {
    if (p->pw_uid != ::getuid()) {
      other = p->pw_uid;
      otherName = p->pw_name;
      break;
    }
  }
  ::endpwent();
  ASSERT_FALSE(otherName.empty()) << "the user database names no other user";
  struct passwd mine;
  struct passwd *found = nullptr;
  char buffer[16384];
  // The reentrant lookup fills a buffer owned by the test, so taking the expected home and name
  // here does not touch the process-wide entry.
  ASSERT_EQ(::getpwuid_r(::getuid(), &mine, buffer, sizeof buffer, &found), 0);
  ASSERT_NE(found, nullptr);

  struct Unset {
    std::vector<std::pair<std::string, std::string>> saved;
    // Unsets the three variables so that hostPath has to ask the user database. The destructor
    // restores the saved values when the test ends, also after a failed ASSERT.
    Unset() {
      for (const char *name : {"HOME", "XDG_DATA_HOME", "SANDIVO_PREFIX"}) {
        if (const char *value = std::getenv(name)) saved.emplace_back(name, value);
        ::unsetenv(name);
      }
    }
    ~Unset() {
      for (const auto &s : saved) ::setenv(s.first.c_str(), s.second.c_str(), 1);
    }
  } unset;
  // held points into the process-wide buffer; if a later lookup reused that buffer, its name and
  // uid would change.
  const struct passwd *held = ::getpwuid(other);
  ASSERT_NE(held, nullptr);
  // Two rounds cover both a first lookup and a repeated one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(win32::hostPath("C:\\Temp\\a"), std::string(mine.pw_dir) + "/.local/share/sandivo/drive_c/Temp/a");
    EXPECT_EQ(win32::userName(), mine.pw_name);
  }
  EXPECT_EQ(held->pw_name, otherName);
  EXPECT_EQ(held->pw_uid, other);
}
