// Message boxes: the platform's button sets, icons and return ids; the framework's default
// icons and caption; the wait cursor around modal windows; the standard texts of the box and
// the file dialog in the user's language.

#include <afxdlgs.h>
#include <afxwin.h>
#include <mfc_driver.h>

#include <QApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mfctest::Driver;
using mfctest::MessageBoxSeen;

// AfxMessageBox takes its caption from this application object, which is why the framework box
// test expects "Sandivo Test".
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
  // Each case gives the expected buttons in order and the one the driver presses; MessageBoxA must
  // return that button's id, and the icon seen must equal the type's MB_ICONMASK bits, which is 0
  // when no icon flag is set.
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

TEST_F(MessageBoxTest, StandardTextsOfBoxAndFileDialogSpeakTheUsersLanguage) {
  struct Case {
    const char *locale;
    std::string yes, no, cancel, fileName;
  } cases[] = {
      {"sl_SI", "&Da", "&Ne", "Prekliči", "Ime &datoteke:"},
      {"en_US", "&Yes", "&No", "Cancel", "File &name:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.locale);
    // The default locale is set before the box and the dialog are made, so both pick up its
    // language.
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    std::vector<std::string> box, files;  // UTF-8, readable in a failure
    // modal builds a predicate for the driver that is true once the active modal widget inherits
    // the named Qt class.
    auto modal = [](const char *className) {
      return [className]() {
        QWidget *w = QApplication::activeModalWidget();
        return w && w->inherits(className);
      };
    };
    Driver driver;
    // The script waits for the box, reads its three buttons and answers Yes, then waits for the
    // file dialog, reads its label and Cancel button and cancels it, in the same order as the
    // calls below.
    driver.until(modal("QMessageBox"), "message box")
        .then([&box]() {
          auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
          for (auto button : {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel})
            box.push_back(b->button(button) ? b->button(button)->text().toStdString() : "");
        })
        .expectMessageBox(IDYES)
        .until(modal("QFileDialog"), "file dialog")
        .then([&files]() {
          QWidget *d = QApplication::activeModalWidget();
          // The label and button box are looked up by object name; when either is not found, an
          // empty string is recorded instead.
          auto *label = d->findChild<QLabel *>(QStringLiteral("fileNameLabel"));
          auto *buttons = d->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
          files.push_back(label ? label->text().toStdString() : "");
          files.push_back(buttons && buttons->button(QDialogButtonBox::Cancel)
                              ? buttons->button(QDialogButtonBox::Cancel)->text().toStdString() : "");
        })
        .cancelFileDialog();
    EXPECT_EQ(MessageBoxA(nullptr, "Prepišem?", "Datoteka obstaja", MB_YESNOCANCEL), IDYES);
    CFileDialog dialog(TRUE, "p12", nullptr, 0x80822, "Certifikati (*.p12)|*.p12|");
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(box, (std::vector<std::string>{c.yes, c.no, c.cancel}));
    EXPECT_EQ(files, (std::vector<std::string>{c.fileName, c.cancel}));
  }
  // Putting the system locale back keeps later tests from running in the last case's language.
  QLocale::setDefault(QLocale::system());
}

TEST_F(MessageBoxTest, ShowsTheTextAsPlainTextWithItsLineBreak) {
  QString shown;
  Driver driver;
  driver
      .until([]() { return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr; },
             "message box")
      .then([&]() { shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())->text(); })
      .expectMessageBox(IDOK);
  // The tags must be shown literally and the \r\n must become a single \n in the box's text.
  MessageBoxA(nullptr, "<b>izvoženo</b> v datoteko:\r\n/tmp/a.p12", "Informacija", MB_ICONINFORMATION);
  EXPECT_TRUE(driver.finished()) << driver.failures();
  EXPECT_EQ(shown, QString::fromUtf8("<b>izvoženo</b> v datoteko:\n/tmp/a.p12"));
}

// A type without an icon flag gets exclamation for OK and OK/Cancel and question for Yes/No; an
// icon that is given is kept.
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
  // Two begins and one end leave one level open, so the wait cursor must still be shown.
  target.BeginWaitCursor();
  target.BeginWaitCursor();
  target.EndWaitCursor();
  EXPECT_TRUE(waiting());  // calls nest

  // This starts true, so the check below passes only if the step ran while the box was up and
  // found no wait cursor.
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
  // Closing the box does not bring the wait cursor back by itself; only RestoreWaitCursor does.
  EXPECT_FALSE(waiting());
  target.RestoreWaitCursor();
  EXPECT_TRUE(waiting());
  // This end balances the one begin still open, after which no override cursor may be left.
  target.EndWaitCursor();
  EXPECT_FALSE(waiting());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A box the script did not expect ends the driver's run at once (the step time-out here is far
// longer than the test's own), naming the box, and closes it so that the code under test goes on.
TEST_F(MessageBoxTest, UnexpectedBoxFailsTheRunAtOnceWithItsCaptionAndText) {
  struct Case {
    const char *what;
    // The first case waits for a dialog named "Nastavitve"; the second has no steps at all.
    bool stepPending;  // a step that waits for something else, or none left
  } cases[] = {{"while a dialog is awaited", true}, {"after the last step", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Driver driver(3600 * 1000);
    if (c.stepPending) driver.expectDialog("Nastavitve");
    // MessageBoxA returns here without any scripted answer, because the driver closes the
    // unexpected box itself.
    MessageBoxA(nullptr, "Napaka 5 pri izvozu", "Napaka", MB_ICONERROR);
    EXPECT_FALSE(driver.finished());
    const std::string failures = driver.failures();
    EXPECT_NE(failures.find("unexpected message box \"Napaka\": Napaka 5 pri izvozu"), std::string::npos)
        << failures;
    if (c.stepPending) {
      // When a step is still pending, the failure text must also name what that step was waiting
      // for.
      EXPECT_NE(failures.find("Nastavitve"), std::string::npos) << failures;
    }
  }
}

}  // namespace
