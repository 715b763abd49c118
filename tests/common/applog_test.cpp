/*
 * Covers the application log: each call appends one line to a file below the prefix's C:\Temp
 * folder, made of a 20-character local timestamp and the formatted message, and a call writes
 * nothing when the folder does not exist. Other tests make the folder and write the line through a
 * drive that is a symbolic link to another directory, and check hexString's formatting.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "applog.h"
#include "codecs.h"
#include "durable.h"
#include "../win32/fresh_prefix.h"

namespace {

// The log's host path is built from the SANDIVO_PREFIX environment variable, where the C: drive's
// Temp folder lies.
std::string logPath() { return std::string(std::getenv("SANDIVO_PREFIX")) + "/drive_c/Temp/trelvik.log"; }

std::string readLog() { return readHostFile(logPath()); }

// "YYYY-MM-DD hh:mm:ss " followed by the message.
bool stampedLine(const std::string &line, const std::string &message) {
  // Each 'd' position must hold a digit and every other position must match literally; with
  // message "x", the line must be exactly 21 characters long.
  const char layout[] = "dddd-dd-dd dd:dd:dd ";
  if (line.size() != 20 + message.size()) return false;
  for (size_t i = 0; i < 20; ++i) {
    const bool ok = layout[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                     : line[i] == layout[i];
    if (!ok) return false;
  }
  return line.compare(20, std::string::npos, message) == 0;
}

class AppLogTest : public FreshPrefix {};

}  // namespace

TEST_F(AppLogTest, WithoutTheFolderTheLineIsLostQuietly) {
  logMessage("lost %d", 1);
  struct stat st;
  EXPECT_NE(::stat(logPath().c_str(), &st), 0);
}

TEST_F(AppLogTest, OneTimeStampedLinePerCall) {
  ASSERT_EQ(createDirectoryPath("C:\\Temp"), 0);
  logMessage("CryptGenKey: %d", -2146893816);
  const char *empty = "";  // through a variable: the format check refuses a literal ""
  logMessage(empty, 0);
  // The percent sign inside the argument stays as written: only the format is interpreted.
  logMessage("%s", "path with 100% in it");
  logMessage("Loading provider %s...", "Personal CSP");

  const std::string text = readLog();
  const std::vector<std::string> messages = {"CryptGenKey: -2146893816", "",
                                             "path with 100% in it",
                                             "Loading provider Personal CSP..."};
  std::istringstream lines(text);
  std::string line;
  size_t n = 0;
  while (std::getline(lines, line)) {
    // A line beyond the expected messages stops the test rather than indexing past the vector.
    ASSERT_LT(n, messages.size()) << text;
    EXPECT_TRUE(stampedLine(line, messages[n])) << line;
    ++n;
  }
  EXPECT_EQ(n, messages.size());
  // The final line also ends in a newline.
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(AppLogTest, TimeStampIsLocalTime) {
  ASSERT_EQ(createDirectoryPath("C:\\Temp"), 0);
  ASSERT_EQ(setenv("TZ", "UTC+5", 1), 0);  // five hours behind UTC
  tzset();
  const std::time_t before = std::time(nullptr);
  logMessage("x");
  const std::time_t after = std::time(nullptr);
  auto hourStamp = [](std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:", &local);
    return std::string(stamp);
  };
  // The first 14 characters are the date and the hour with its colon; comparing against the hour
  // before and after the call tolerates an hour boundary falling in between.
  const std::string written = readLog().substr(0, 14);
  EXPECT_TRUE(written == hourStamp(before) || written == hourStamp(after)) << written;
  unsetenv("TZ");
  tzset();
}

// The drive may lie on another disk behind a link: the log's folder is made below it, its entry
// reaches the disk through the linked level, and a line logged on the disk lands there.
TEST_F(AppLogTest, LogFolderIsMadeAndWrittenBelowALinkedLevel) {
  const std::string drive = prefix() + "/drive_c", disk = prefix() + "/other-disk";
  // rmdir succeeds only while drive_c is empty; the symbolic link then takes its name, pointing at
  // other-disk.
  ASSERT_EQ(::rmdir(drive.c_str()), 0);
  ASSERT_EQ(::mkdir(disk.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(disk.c_str(), drive.c_str()), 0);
  // An empty string means that the folder was made and the line was written.
  EXPECT_EQ(makeFolderOnDisk("C:\\Temp"), "");
  EXPECT_EQ(logMessageOnDisk("on the disk %d", 7), "");
  std::istringstream lines(readHostFile(disk + "/Temp/trelvik.log"));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(stampedLine(line, "on the disk 7")) << line;
}

TEST(HexString, LowerCaseTwoCharactersPerByte) {
  const unsigned char bytes[] = {0x00, 0xAB, 0x10, 0xFF};
  EXPECT_EQ(hexString(bytes, 3), "00ab10");
  EXPECT_EQ(hexString(bytes, 4), "00ab10ff");
  // A zero length gives an empty string.
  EXPECT_EQ(hexString(bytes, 0), "");
}
