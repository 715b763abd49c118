// The file dialog answered by the driver, and file search through the path translation.

#include <afxdlgs.h>
#include <mfc_driver.h>
#include <win32_host.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using mfctest::Driver;

// Creates an empty file, or empties one that exists; if fopen fails the ASSERT returns only from
// this helper, so the calling test records the failure and goes on.
void touch(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fclose(f);
}

// The folder sits under SANDIVO_TEST_TMP, or under /tmp when that is unset; mkdir's result is
// ignored, so a folder that already exists is reused as it is.
std::string testFolder() {
  const char *tmp = std::getenv("SANDIVO_TEST_TMP");
  std::string dir = std::string(tmp ? tmp : "/tmp") + "/files";
  mkdir(dir.c_str(), 0700);
  return dir;
}

class FileTest : public ::testing::Test {
 protected:
  // Each test calls ensureApplication before it makes any driver or dialog.
  void SetUp() override { mfctest::ensureApplication(); }
};

TEST_F(FileTest, FileDialogReturnsTheAnsweredPathWithTheDefaultExtension) {
  std::string dir = testFolder();
  struct Case {
    std::string answer;
    std::string path;
  } cases[] = {
      {dir + "/export", dir + "/export.p12"},   // no extension typed: the default one
      {dir + "/export.txt", dir + "/export.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    // A fresh Driver for each case keeps one case's scripted answers out of the next; finished()
    // then checks that every scripted step was used.
    Driver driver;
    driver.answerFileDialog(c.answer);
    // The second argument, "p12", is the default extension, which the first case expects to be
    // appended to an answer typed without one.
    CFileDialog dialog(TRUE, "p12", "Janez Novak", 0x80822, "Certifikati (*.p12)|*.p12|");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_STREQ(dialog.GetPathName(), c.path.c_str());
  }
}

TEST_F(FileTest, FileDialogRefusesWhatItsFlagsRequireToExistAndStaysOpen) {
  std::string dir = testFolder();
  std::string existing = dir + "/present.p12";
  touch(existing);
  struct Case {
    BOOL open;
    DWORD flags;
    std::string first;   // answered first
    bool refused;        // a message box, and the dialog asks again
    std::string mention; // in the message
  } cases[] = {
      {TRUE, 0x80822, dir + "/missing/export.p12", true, dir + "/missing"},
      {FALSE, OFN_PATHMUSTEXIST, dir + "/missing/export.p12", true, dir + "/missing"},
      {TRUE, OFN_FILEMUSTEXIST, dir + "/absent.p12", true, "absent.p12"},
      {TRUE, OFN_FILEMUSTEXIST, dir + "/gone/absent.p12", true, "gone"},
      {TRUE, OFN_EXPLORER, dir + "/missing/export.p12", false, ""},  // nothing required
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    mfctest::MessageBoxSeen refusal;
    Driver driver;
    driver.answerFileDialog(c.first);
    // The script runs in order: the first answer is refused by a message box answered OK, then the
    // dialog, still open, gets the existing file as its second answer.
    if (c.refused) driver.expectMessageBox(IDOK, &refusal).answerFileDialog(existing);
    CFileDialog dialog(c.open, "p12", nullptr, c.flags, "Certifikati (*.p12)|*.p12|");
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    // A refused case ends on the second answer; every other case keeps the first answer as typed.
    EXPECT_STREQ(dialog.GetPathName(), (c.refused ? existing : c.first).c_str());
    if (c.refused) EXPECT_NE(refusal.text.find(c.mention), std::string::npos) << refusal.text;
    else EXPECT_TRUE(driver.messageBoxes().empty());
  }
}

TEST_F(FileTest, SaveDialogAsksBeforeReplacingAFile) {
  std::string dir = testFolder();
  std::string existing = dir + "/kept.p12";
  touch(existing);
  mfctest::MessageBoxSeen question;
  Driver driver;
  // Answering No to the replace question must bring the file dialog back, so the same path is
  // answered twice and only Yes ends the dialog.
  driver.answerFileDialog(existing)
      .expectMessageBox(IDNO, &question)  // declined: the file dialog stays
      .answerFileDialog(existing)
      .expectMessageBox(IDYES);
  CFileDialog dialog(FALSE, "p12", nullptr, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST,
                     "Certifikati (*.p12)|*.p12||");
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  EXPECT_STREQ(dialog.GetPathName(), existing.c_str());
  // The replace question offers Yes and No, in that order.
  EXPECT_EQ(question.buttonIds, (std::vector<int>{IDYES, IDNO}));
  EXPECT_NE(question.text.find("kept.p12"), std::string::npos) << question.text;
}

TEST_F(FileTest, CancelledFileDialogReturnsCancel) {
  Driver driver;
  driver.cancelFileDialog();
  CFileDialog dialog(TRUE, "p12", "name", 0x80822, "Certifikati (*.p12)|*.p12|");
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  // A cancelled dialog leaves no path behind.
  EXPECT_TRUE(dialog.GetPathName().IsEmpty());
}

TEST_F(FileTest, FileFindSeesHostAndPlatformPaths) {
  std::string dir = testFolder();
  CFileFind find;
  EXPECT_FALSE(find.FindFile((dir + "/missing.p12").c_str()));
  touch(dir + "/present.p12");
  EXPECT_TRUE(find.FindFile((dir + "/present.p12").c_str()));

  // A platform path goes through the translation below the prefix.
  std::string host = win32::hostPath("C:\\Kovrin");
  // The folder is made through the shell with mkdir -p, so missing parent folders of the host path
  // are created too.
  std::string command = "mkdir -p '" + host + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  touch(host + "/a.bin");
  touch(host + "/b.bin");
  // FindFile finds the matches, but each name is read only after FindNextFile; that call returns
  // FALSE once it has moved onto the last match, and the loop still reads it, so two files give
  // two passes.
  ASSERT_TRUE(find.FindFile("C:\\Kovrin\\*.bin"));
  int found = 0;
  BOOL more = TRUE;
  while (more) {
    more = find.FindNextFile();
    CString name = find.GetFileName();
    EXPECT_TRUE(name == "a.bin" || name == "b.bin") << static_cast<LPCSTR>(name);
    // GetFilePath gives the path back in platform form with backslashes, not as the host path it
    // was found under.
    EXPECT_STREQ(find.GetFilePath(), ("C:\\Kovrin\\" + std::string(name)).c_str());
    ++found;
  }
  EXPECT_EQ(found, 2);
}

}  // namespace
