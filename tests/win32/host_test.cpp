#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

#include "win32_host.h"

TEST(HostPath, TranslatesPlatformPathsBelowThePrefix) {
  const std::string prefix = std::getenv("SANDIVO_PREFIX");
  struct Case { const char *in; std::string out; };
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
  EXPECT_EQ(win32::platformPath(host), "C:\\Temp\\x.cer");
  EXPECT_EQ(win32::platformPath("/etc/passwd"), "/etc/passwd");
}
