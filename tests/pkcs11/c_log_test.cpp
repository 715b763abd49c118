// The PKCS#11 component's error log: ini lookup, daily file, line layout and the scrambling of
// marked segments.
#include "c_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "codecs.h"

namespace {

// Returns the marker text "<missing>" when the file cannot be opened, so an expected empty file
// and an absent one give different results in a comparison.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// code under test reads the ini file. An existing file is truncated.
void writeFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Uses stat, which follows a symbolic link, so a link to a missing target counts as absent.
bool exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs a test inside its own fresh working directory below the test's temporary folder.
class InFreshDirectory : public ::testing::Test {
protected:
  // Each test gets a directory "caseN" below the process's working directory. The counter is
  // shared by every fixture of the program, so no two tests reuse a directory. The ini lookup and
  // the default log folder are relative to the working directory, so each test starts with
  // neither.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    m_previous = cwd;
    static int counter = 0;
    m_dir = m_previous + "/case" + std::to_string(++counter);
    ASSERT_EQ(::mkdir(m_dir.c_str(), 0700), 0);
    ASSERT_EQ(::chdir(m_dir.c_str()), 0);
  }
  // Restores the working directory and the real clock, so a test that installed nowForTest cannot
  // move the dates of later tests. The loaded log directory is not reset, so each test loads its
  // own.
  void TearDown() override {
    ASSERT_EQ(::chdir(m_previous.c_str()), 0);
    C_LOG::timeSource = &std::time;
  }
  // The directory the test started in, and the one made for it.
  std::string m_previous, m_dir;
};

// Local time 13 December 2026, 09:05:07 (a day first, single-digit hour).
std::time_t fixedTime() {
  // mktime takes months from zero and years from 1900, so 11 and 126 give December 2026. tm_isdst
  // of -1 lets mktime decide whether daylight saving applies.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 13;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
// The time nowForTest reports. Tests add seconds to it to reach a later minute, or a later day and
// so a new file.
std::time_t g_now = 0;
// Has std::time's signature, so it can be placed in C_LOG::timeSource.
std::time_t nowForTest(std::time_t *out) {
  if (out) *out = g_now;
  return g_now;
}

// Builds expected file content with the same encoder the log uses. Each byte becomes two
// characters, so "xy" gives four.
std::string scrambled(const std::string &text) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  std::string hex(2 * text.size(), '\0');
  scrambledHexEncode(bytes.data(), static_cast<int>(bytes.size()), &hex[0]);
  return hex;
}

// Trims the output to the byte count the decoder returns, not to half the input length.
std::string unscrambled(const std::string &hex) {
  std::vector<unsigned char> bytes(hex.size() / 2);
  int n = scrambledHexDecode(hex.data(), static_cast<int>(hex.size()), bytes.data());
  return std::string(bytes.begin(), bytes.begin() + n);
}

using IniLookup = InFreshDirectory;

TEST_F(IniLookup, FirstFileWithAValueWinsForEachKeySeparately) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, const char *>> files;
    const char *dir;
    int level;
  };
  const Case cases[] = {
      {"no ini file", {}, ".\\log\\", -1},
      {"only the third file",
       {{"Skaldwin.ini", "[Params]\nLogDir=C:\\third\nLogLevel=3\n"}},
       "C:\\third\\",
       3},
      {"first file wins",
       {{"quarnel.ini", "[Params]\nLogDir=C:\\first\nLogLevel=1\n"},
        {"SkaldwinCommon.ini", "[Params]\nLogDir=C:\\second\nLogLevel=2\n"},
        {"Skaldwin.ini", "[Params]\nLogDir=C:\\third\nLogLevel=3\n"}},
       "C:\\first\\",
       1},
      {"empty LogDir and negative LogLevel pass on to the next file",
       {{"quarnel.ini", "[Params]\nLogDir=\nLogLevel=-4\n"},
        {"SkaldwinCommon.ini", "[Params]\nLogDir=D:\\logs\nLogLevel=0\n"}},
       "D:\\logs\\",
       0},
      {"keys come from different files",
       {{"quarnel.ini", "[Params]\nLogLevel=5\n"},
        {"SkaldwinCommon.ini", "[Other]\nLogDir=C:\\wrong\n"},
        {"Skaldwin.ini", "[Params]\nLogDir=C:\\third\nLogLevel=2\n"}},
       "C:\\third\\",
       5},
      {"a final separator is doubled",
       {{"quarnel.ini", "[Params]\nLogDir=C:\\logs\\\n"}},
       "C:\\logs\\\\",
       -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's files, so each case sees only the files it lists.
    for (const char *name : {"quarnel.ini", "SkaldwinCommon.ini", "Skaldwin.ini"}) ::unlink(name);
    for (const auto &file : c.files) writeFile(file.first, file.second);
    C_LOG::LoadLogDir();
    C_LOG::LoadLogLevel();
    EXPECT_STREQ(C_LOG::logDirectory(), c.dir);
    EXPECT_EQ(C_LOG::logLevel(), c.level);
  }
}

using DailyFile = InFreshDirectory;

// The ini names the folder with a backslash, and the lines are expected under out/logs. The file
// name is logError, then day, month and four-digit year.
TEST_F(DailyFile, LineLayoutFileNameAndDateChange) {
  writeFile("quarnel.ini", "[Params]\nLogDir=out\\logs\n");
  C_LOG::LoadLogDir();
  ASSERT_EQ(::mkdir("out", 0700), 0);
  ASSERT_EQ(::mkdir("out/logs", 0700), 0);
  g_now = fixedTime();
  C_LOG::timeSource = &nowForTest;

  C_LOG log("Kovrin::CryptoToken", 19);
  log.LogError("Error: 100% %s %d", 0);  // written as it is: no format is applied
  EXPECT_EQ(log.status(), 0);
  // Sixty seconds later is still the same day, so the line goes to the same file with the time
  // 9:06:07.
  g_now += 60;
  log.LogError("second", 6);
  // One day later gives 14 December, so a new file is opened. The earlier file keeps only its two
  // lines.
  g_now += 24 * 3600;
  log.LogError("next day", 8);

  const std::string pid = std::to_string(::getpid());
  // Line layout: the hour padded to two places with a space, minutes and seconds, "-Quenlo(" with
  // the process id ")/", the name given to the log object, "::LogError() - ", the text and a line
  // feed.
  EXPECT_EQ(readFile("out/logs/logError13122026.txt"),
            " 9:05:07-Quenlo(" + pid + ")/Kovrin::CryptoToken::LogError() - Error: 100% %s %d\n" +
                " 9:06:07-Quenlo(" + pid + ")/Kovrin::CryptoToken::LogError() - second\n");
  EXPECT_EQ(readFile("out/logs/logError14122026.txt"),
            " 9:06:07-Quenlo(" + pid + ")/Kovrin::CryptoToken::LogError() - next day\n");
}

// A failed open sets status to -1 and loses the line. The same object then writes once the folder
// exists, so nothing needs to be reloaded.
TEST_F(DailyFile, MissingDirectoryDropsTheLineAndTheNextLineTriesAgain) {
  C_LOG::LoadLogDir();  // no ini file: .\log\ below the current directory
  g_now = fixedTime();
  C_LOG::timeSource = &nowForTest;
  C_LOG log("Test", 4);
  log.LogError("lost", 4);
  EXPECT_EQ(log.status(), -1);
  ASSERT_EQ(::mkdir("log", 0700), 0);
  log.LogError("kept", 4);
  EXPECT_EQ(log.status(), 0);
  const std::string text = readFile("log/logError13122026.txt");
  EXPECT_EQ(text.find("lost"), std::string::npos);
  EXPECT_NE(text.find("Test::LogError() - kept\n"), std::string::npos) << text;
}

TEST_F(DailyFile, ALinkPlantedAtTheDaysNameIsNotFollowed) {
  C_LOG::LoadLogDir();
  ASSERT_EQ(::mkdir("log", 0700), 0);
  writeFile("elsewhere.txt", "untouched\n");
  // A day no other test writes, so that the day's file is not open already.
  ASSERT_EQ(::symlink("../elsewhere.txt", "log/logError22012027.txt"), 0);
  // Forty days after 13 December is 22 January 2027, which is the date in the link's name.
  g_now = fixedTime() + 40 * 86400;
  C_LOG::timeSource = &nowForTest;
  C_LOG log("Test", 4);
  log.LogError("line", 4);
  // The link's target must stay as it was, so the write did not go through the link.
  EXPECT_EQ(log.status(), -1) << "the line is dropped";
  EXPECT_EQ(readFile("elsewhere.txt"), "untouched\n");
}

// The file name "logErrorDDMMYYYY.txt" takes 20 bytes, and the terminating zero 1 more. That
// leaves 128 - 21 = 107 for the directory with its backslash, so 107 fits and 108 does not.
TEST_F(DailyFile, DirectoryLongerThanThePathBufferDropsTheLine) {
  // The full path must fit 128 bytes: the directory with its "\" may hold 107 characters.
  for (size_t dirLength : {107u, 108u}) {
    SCOPED_TRACE(dirLength);
    // For 107, "d107_" is 5 characters and 101 x's make 106. The appended backslash then gives
    // 107.
    std::string dir = "d" + std::to_string(dirLength) + "_";
    dir += std::string(dirLength - 1 - dir.size(), 'x');  // + "\" appended by the lookup
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    writeFile("quarnel.ini", "[Params]\nLogDir=" + dir + "\n");
    C_LOG::LoadLogDir();
    ASSERT_EQ(std::strlen(C_LOG::logDirectory()), dirLength);
    // A different day for each length, so each round opens its own file rather than reusing the
    // one open from the last round.
    g_now = fixedTime() + 86400 * static_cast<std::time_t>(dirLength);  // a new day: a new file
    C_LOG::timeSource = &nowForTest;
    C_LOG log("Test", 4);
    log.LogError("line", 4);
    const bool fits = dirLength <= 107;
    EXPECT_EQ(log.status(), fits ? 0 : -1);
    // Rebuilds the expected file name from the same clock value, in the log's day, month, year
    // order.
    char name[64];
    std::tm t;
    localtime_r(&g_now, &t);
    std::snprintf(name, sizeof name, "logError%02d%02d%04d.txt", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900);
    EXPECT_EQ(exists(dir + "/" + name), fits);
  }
}

// Ten days on is 23 December. The marked "1234" is written as "[#", 8 hex characters, "#]". at + 6
// skips "pin [#" and at + 14 skips those 8 characters.
TEST_F(DailyFile, MarkedSegmentsAreScrambledInTheFile) {
  C_LOG::LoadLogDir();
  ASSERT_EQ(::mkdir("log", 0700), 0);
  g_now = fixedTime() + 10 * 86400;
  C_LOG::timeSource = &nowForTest;
  C_LOG log("Test", 4);
  log.LogError("pin {#1234#} ok", 15);
  const std::string text = readFile("log/logError23122026.txt");
  const std::string::size_type at = text.find("pin [#");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("1234"), std::string::npos) << text;
  EXPECT_EQ(unscrambled(text.substr(at + 6, 8)), "1234");
  EXPECT_EQ(text.substr(at + 14), "#] ok\n");
}

// "{#" and "#}" are replaced by "[#" and "#]", and the text between them is encoded. Text outside
// the markers is copied unchanged.
TEST(ScrambleMarkedSegments, SegmentsAndMarkers) {
  struct Case {
    const char *in;
    std::string out;
  };
  const Case cases[] = {
      {"a{#xy#}b", "a[#" + scrambled("xy") + "#]b"},
      {"{##}", "[##]"},
      {"no markers at all\n", "no markers at all\n"},
      // Fewer than 4 characters are copied as they are, markers and all.
      {"ab", "ab"},
      {"{#a", "{#a"},
      {"{#", "{#"},
      // From 4 characters on, a text is scanned.
      {"{#a\n", "[#" + scrambled("a") + "#]\n"},
      {"abc{", "abc{"},
      {"#}{# x#}", "#}[#" + scrambled(" x") + "#]"},
      // Each segment is encoded by itself: equal texts give equal groups.
      {"{#same#}/{#same#}", "[#" + scrambled("same") + "#]/[#" + scrambled("same") + "#]"},
      {"{#ab#}{#abc#}", "[#" + scrambled("ab") + "#][#" + scrambled("abc") + "#]"},
      // Never closed: scrambled to the end of the line, the final line feed kept.
      {"x{#secret\n", "x[#" + scrambled("secret") + "#]\n"},
      {"xyz{#\n", "xyz[##]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char out[256];
    // 0 means success. 256 bytes holds every expected output here.
    ASSERT_EQ(scrambleMarkedSegments(c.in, out, sizeof out), 0);
    EXPECT_EQ(std::string(out), c.out);
  }
  // Checks that the expected values built with scrambled can be decoded, so the table does not
  // depend on a one-way encoding.
  EXPECT_EQ(unscrambled(scrambled("xy")), "xy");
}

// -1 for a null input or output, and for any result that does not fit with its terminating zero.
TEST(ScrambleMarkedSegments, RefusesNullAndTooSmallOutput) {
  char out[8];
  EXPECT_EQ(scrambleMarkedSegments(nullptr, out, sizeof out), -1);
  EXPECT_EQ(scrambleMarkedSegments("abcd", nullptr, 8), -1);
  // 1 + 2 + 6 + 2 = 11 characters plus the zero need 12 bytes. The buffer has 8.
  EXPECT_EQ(scrambleMarkedSegments("a{#xyz#}", out, sizeof out), -1);  // needs 11 + 1
  // Eight copied characters plus the zero need 9 bytes.
  EXPECT_EQ(scrambleMarkedSegments("abcdefgh", out, sizeof out), -1);
}

// 20000 characters would need 40000 after encoding. Every marked segment is then dropped with its
// markers, including the short "{#x#}", and " - ENCRYPT ERROR" is added after the line feed.
TEST(ProtectLine, ALineThatCannotBeScrambledLosesItsMarkedText) {
  // A segment whose scrambled form outgrows the work buffer.
  const std::string secret(20000, '7');
  const std::string line = "pin {#" + secret + "#} ok {#x#}\n";
  std::vector<char> out(C_LOG::kMaxProtectedLine + 1);
  C_LOG::ProtectLine(line.c_str(), out.data(), out.size());
  EXPECT_EQ(std::string(out.data()), "pin  ok \n - ENCRYPT ERROR");
}

// Each "{#" and "#}" is removed, even without a partner. The text between them stays as it was.
TEST(StripSegmentMarkers, RemovesEveryMarkerPairedOrNot) {
  char out[64];
  stripSegmentMarkers("a{#b#}c#}d{#e", out, sizeof out);
  EXPECT_STREQ(out, "abcde");
}

// The day lies 20 days on, 2 January 2027, and each later part moves one day to get a fresh file.
TEST_F(DailyFile, LongLinesAreCutAndLongSegmentsStillScrambled) {
  C_LOG::LoadLogDir();
  ASSERT_EQ(::mkdir("log", 0700), 0);
  g_now = fixedTime() + 20 * 86400;
  C_LOG::timeSource = &nowForTest;
  C_LOG log("Test", 4);
  const std::string pid = std::to_string(::getpid());
  const std::string head = " 9:05:07-Quenlo(" + pid + ")/Test::LogError() - ";

  log.LogError(std::string(20000, 'x').c_str(), 20000);
  std::string text = readFile("log/logError02012027.txt");
  // A long line is cut at exactly kMaxLine characters, head included, and loses its line feed.
  EXPECT_EQ(text, head + std::string(C_LOG::kMaxLine - head.size(), 'x'));  // cut, no line feed

  // A segment that runs past the cut is scrambled whole: no clear text, no ENCRYPT ERROR.
  g_now += 86400;
  log.LogError(("{#" + std::string(20000, 's')).c_str(), 20002);
  text = readFile("log/logError03012027.txt");
  // The clear characters kept are those that fit after the head and "{#" within kMaxLine. Each
  // then becomes two hex characters inside "[#" and "#]", so the written line is longer than
  // kMaxLine.
  const size_t segment = C_LOG::kMaxLine - head.size() - 2;
  ASSERT_EQ(text.size(), head.size() + 2 + 2 * segment + 2) << text.substr(0, 200);
  EXPECT_EQ(text.substr(0, head.size() + 2), head + "[#");
  EXPECT_EQ(unscrambled(text.substr(head.size() + 2, 2 * segment)), std::string(segment, 's'));
  EXPECT_EQ(text.substr(text.size() - 2), "#]");
}

}  // namespace
