// The in-process test driver: acts as the user of the program's dialogs while the code under
// test runs its modal loops.
//
// A test scripts a sequence of steps before it starts the code under test:
//
//   mfctest::Driver driver;
//   driver.expectDialog("Select Password").setText(1004, "abc").click(IDOK);
//   mfctest::MessageBoxSeen box;
//   driver.expectMessageBox(IDOK, &box);
//   dialog.DoModal();            // the driver works inside this modal loop
//   EXPECT_TRUE(driver.finished()) << driver.failures();
//
// Steps run strictly in order. A step that waits (a dialog, a message box, a file dialog, a
// popup menu) waits until that window is the active modal one. Actions reach the program as a
// user's would: clicks and keystrokes are posted events, typed text goes key by key (so text
// limits and EN_CHANGE apply), a paste goes through the clipboard. The driver runs on re-armed
// single-shot timers, which keep firing inside nested modal loops. A step that does not come
// true within the timeout is a failure; the driver then closes whatever modal windows are left
// so that the test cannot hang (a program that keeps opening them for longer than the timeout
// ends the test process with exit code 1 and the failures on standard error). A message box that the next step does not expect (or that comes
// up after the last step) fails the run at once, with its caption and text.
#pragma once

#include <afxwin.h>

#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QTimer;

namespace mfctest {

// Makes the QApplication for a test program (offscreen by the test environment); idempotent.
void ensureApplication();

// What the program showed in a message box.
struct MessageBoxSeen {
  std::string text;     // as the program passed it (UTF-8, line breaks as given)
  std::string caption;
  UINT icon = 0;        // MB_ICONERROR, MB_ICONWARNING, MB_ICONINFORMATION, MB_ICONQUESTION or 0
  UINT buttons = 0;     // MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL, ...
  UINT type = 0;        // the whole type the program passed
  std::vector<int> buttonIds;  // IDOK, IDCANCEL, IDYES, ... in the order shown
};

// A view of one dialog window for checks inside a step.
class DialogView {
 public:
  explicit DialogView(QWidget *dialog) : dialog_(dialog) {}
  bool valid() const { return !dialog_.isNull(); }
  std::string caption() const;
  std::string text(int id) const;     // the control's window text
  bool exists(int id) const;
  bool enabled(int id) const;
  bool visible(int id) const;         // shown on the dialog (WS_VISIBLE)
  int checked(int id) const;          // BST_CHECKED / BST_UNCHECKED
  int focusId() const;                // id of the control with the focus, 0 when none
  bool passwordStyle(int id) const;
  QWidget *widget() const { return dialog_.data(); }
  QWidget *control(int id) const;
  HWND hwnd() const;
  HWND item(int id) const;

 private:
  QPointer<QWidget> dialog_;
};

class Driver {
 public:
  explicit Driver(int stepTimeoutMs = 10000);
  ~Driver();
  Driver(const Driver &) = delete;
  Driver &operator=(const Driver &) = delete;

  // Waits until the active modal dialog (or, failing that, the active window) has this caption;
  // the following control steps act on it.
  Driver &expectDialog(const std::string &caption);
  // Acts on a visible modeless dialog with this caption (it need not be active).
  Driver &useWindow(const std::string &caption);

  // Control steps on the current dialog.
  Driver &setText(int id, const std::string &text);  // WM_SETTEXT, as SetDlgItemText does
  Driver &type(int id, const std::string &text);     // focus, then one key press per character
  Driver &paste(int id, const std::string &text);    // focus, clipboard, Ctrl+V
  Driver &click(int id);                             // a mouse click on the button
  Driver &focus(int id);
  Driver &key(int qtKey, int qtModifiers = 0);       // a key press on the focused control
  Driver &rightClick();                              // on the dialog's own surface
  Driver &check(std::function<void(DialogView &)> checks);  // runs on the current dialog

  // Waits for a popup menu and chooses the entry with this command id.
  Driver &chooseMenuItem(UINT_PTR id);
  // Waits for a message box, records it, and answers with the button of this id.
  Driver &expectMessageBox(int answerId, MessageBoxSeen *seen = nullptr);
  // Waits for the file dialog and chooses this path, or cancels it. `proposed`, when given,
  // receives the file name the dialog offered when it came up (UTF-8), before the path is typed.
  Driver &answerFileDialog(const std::string &path, std::string *proposed = nullptr);
  Driver &cancelFileDialog();
  // A step of the test's own, run when the steps before it are done.
  Driver &then(std::function<void()> action);
  // Waits until the condition holds.
  Driver &until(std::function<bool()> condition, const std::string &what);

  // Runs an event loop until every step is done or a step timed out (for modeless windows,
  // when no modal loop of the program runs).
  bool run();

  bool finished() const;
  std::string failures() const;
  const std::vector<MessageBoxSeen> &messageBoxes() const { return seen_; }

 private:
  struct Step {
    std::string what;
    std::function<bool()> ready;  // may be empty: ready at once
    std::function<void()> act;
    // Whether a message box may be open while the step waits: only the steps that answer or
    // await one, and the test's own steps. A box the script does not expect ends the run at once.
    bool boxAllowed;
  };
  Driver &add(std::string what, std::function<bool()> ready, std::function<void()> act,
              bool boxAllowed = false);
  // Fails the run when a message box is open that the next step does not expect.
  bool unexpectedMessageBox(bool boxAllowed);
  void arm();
  void tick();
  void fail(const std::string &message);
  void abandon();
  QWidget *current() const { return current_.data(); }
  QWidget *control(int id) const;

  int timeoutMs_;
  std::deque<Step> steps_;
  std::vector<std::string> failures_;
  std::vector<MessageBoxSeen> seen_;
  QPointer<QWidget> current_;
  std::unique_ptr<QObject> context_;
  long long stepStarted_ = 0;
  long long abandonStarted_ = 0;
  bool abandoning_ = false;
  bool stopped_ = false;
};

}  // namespace mfctest
