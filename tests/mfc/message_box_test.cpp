// Message boxes: the platform's button sets, icons and return ids; the framework's default
// icons and caption; the wait cursor around modal windows.

#include <afxwin.h>
#include <mfc_driver.h>

#include <QApplication>
#include <QCursor>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <vector>

namespace {

using mfctest::Driver;
using mfctest::MessageBoxSeen;

CWinApp theTestApp("Sandivo Test");

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { mfctest::ensureApplication(); }
};

TEST_F(MessageBoxTest, ButtonSetsAndIconsReturnThePlatformIds) {
  struct Case {
    UINT type;
    std::vector<int> buttons;
    int answer;
  } cases[] = {
      {MB_OK, {IDOK}, IDOK},
      {MB_OKCANCEL | MB_ICONWARNING, {IDOK, IDCANCEL}, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDNO},
      {MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDYES},
      {MB_YESNOCANCEL | MB_ICONERROR, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
      {MB_RETRYCANCEL | MB_ICONINFORMATION, {IDRETRY, IDCANCEL}, IDRETRY},
      {MB_ABORTRETRYIGNORE | MB_ICONERROR, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    MessageBoxSeen seen;
    Driver driver;
    driver.expectMessageBox(c.answer, &seen);
    int result = MessageBoxA(nullptr, "Datoteka že obstaja.\r\nPrepišem?", "Datoteka obstaja", c.type);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(result, c.answer);
    EXPECT_EQ(seen.buttonIds, c.buttons);
    EXPECT_EQ(seen.icon, c.type & MB_ICONMASK);
    EXPECT_EQ(seen.text, "Datoteka že obstaja.\r\nPrepišem?");
    EXPECT_EQ(seen.caption, "Datoteka obstaja");
  }
}

TEST_F(MessageBoxTest, ShowsTheTextAsPlainTextWithItsLineBreak) {
  QString shown;
  Driver driver;
  driver
      .until([]() { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
             "message box")
      .then([&]() { shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())->text(); })
      .expectMessageBox(IDOK);
  MessageBoxA(nullptr, "<b>izvoženo</b> v datoteko:\r\n/tmp/a.p12", "Informacija", MB_ICONINFORMATION);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  EXPECT_EQ(shown, QString::fromUtf8("<b>izvoženo</b> v datoteko:\n/tmp/a.p12"));
}

TEST_F(MessageBoxTest, FrameworkBoxAddsItsIconAndTheApplicationName) {
  struct Case {
    UINT type;
    UINT icon;
    int answer;
  } cases[] = {
      {MB_OK, MB_ICONEXCLAMATION, IDOK},
      {MB_OKCANCEL, MB_ICONEXCLAMATION, IDOK},
      {MB_YESNO, MB_ICONQUESTION, IDYES},
      {MB_OK | MB_ICONINFORMATION, MB_ICONINFORMATION, IDOK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    MessageBoxSeen seen;
    Driver driver;
    driver.expectMessageBox(c.answer, &seen);
    EXPECT_EQ(AfxMessageBox("Text", c.type), c.answer);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_EQ(seen.caption, "Sandivo Test");
  }
}

TEST_F(MessageBoxTest, WaitCursorStepsAsideForAModalBoxAndComesBackOnRestore) {
  CCmdTarget target;
  auto waiting = []() {
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  };
  target.BeginWaitCursor();
  target.BeginWaitCursor();
  target.EndWaitCursor();
  EXPECT_TRUE(waiting());  // calls nest

  bool waitingDuringBox = true;
  Driver driver;
  driver
      .until([]() { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
             "message box")
      .then([&]() { waitingDuringBox = waiting(); })
      .expectMessageBox(IDOK);
  AfxMessageBox("Busy");
  EXPECT_TRUE(driver.finished()) << driver.failures();
  EXPECT_FALSE(waitingDuringBox);
  EXPECT_FALSE(waiting());
  target.RestoreWaitCursor();
  EXPECT_TRUE(waiting());
  target.EndWaitCursor();
  EXPECT_FALSE(waiting());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
