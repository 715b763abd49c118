/*
 * Scripts a user for the program's dialogs from inside the test process. The Driver keeps a queue
 * of steps, each with a readiness test, an action and whether a message box may be open meanwhile.
 * A 10 ms single-shot timer owned by context_ calls tick. tick re-arms the timer first, so it
 * keeps running inside any nested modal loop that the code under test starts, and it runs at most
 * one ready step per firing. A timeout or an unexpected message box records a failure and switches
 * the driver into abandoning, which closes one popup or modal window per tick until none is left.
 * Input steps act on the dialog that expectDialog or useWindow stored in current_, and deliver
 * keys, clicks and context-menu events from zero-delay timers, so each tick returns before its
 * input is handled; DialogView reads one dialog's controls through the platform layer.
 */
#include "mfc_driver.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "../src/mfc_internal.h"

namespace mfctest {

namespace {

// Uses the monotonic clock, so wall-clock changes cannot stretch or cut a timeout; callers only
// subtract two readings.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Null gives false without calling afxq::info; any widget the platform layer has not recorded as
// Kind::Dialog also gives false.
bool isDialog(QWidget *w) {
  afxq::WndInfo *wi = w ? afxq::info(w) : nullptr;
  return wi && wi->kind == afxq::Kind::Dialog;
}

std::string utf8(const QString &s) {
  // The byte count is passed along, so the copy keeps embedded NUL characters.
  QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

// Sends a key press and release to the widget that has the focus when the key arrives, as the
// keyboard would.
void sendKey(QWidget *fallback, int key, Qt::KeyboardModifiers mods, const QString &text) {
  // The key goes to whatever holds the focus when it is delivered; fallback is used only when no
  // widget has the focus, for example while the offscreen window is not active.
  QWidget *target = QApplication::focusWidget();
  if (!target) target = fallback;
  if (!target) return;
  // The press can close and delete the target (Escape ending a dialog); in that case no release is
  // sent.
  QPointer<QWidget> guard(target);
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  if (!guard) return;
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

// Printable ASCII maps onto Qt key codes by its upper-case code point, so 'a' gives 0x41, which is
// Qt::Key_A. Other characters, such as 'é', give Key_unknown, and the character then reaches the
// widget only through the event's text.
int keyFor(QChar ch) {
  ushort u = ch.toUpper().unicode();
  if (u >= 0x20 && u < 0x7F) return u;
  return Qt::Key_unknown;
}

// The platform's id of a message box button; Qt's own boxes by their standard buttons.
int buttonId(QMessageBox *box, QAbstractButton *button) {
  // A button that carries a "sandivoId" property reports that id, whatever its standard role.
  QVariant id = button->property("sandivoId");
  if (id.isValid()) return id.toInt();
  switch (box->standardButton(button)) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Cancel:
      return IDCANCEL;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Abort:
      return IDABORT;
    case QMessageBox::Retry:
      return IDRETRY;
    case QMessageBox::Ignore:
      return IDIGNORE;
    // A button with neither a property nor one of these roles reports 0, which is none of the ID
    // constants.
    default:
      return 0;
  }
}

}  // namespace

namespace {
// The handler that was installed before quietOffscreen; messages are passed on to it so that
// earlier handlers still see them.
QtMessageHandler g_previousHandler = nullptr;

// The offscreen platform says for every window that it cannot raise it or pass size hints
// on; those lines only bury a test's own output.
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  // Only warnings that start with this prefix are dropped; every other message passes through.
  if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support"))) return;
  if (g_previousHandler) {
    g_previousHandler(type, context, message);
  } else {
    // With no earlier handler, the message is formatted by Qt's pattern and written to stderr, as
    // Qt's default output would be.
    QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
  }
}
}  // namespace

void ensureApplication() {
  // Installing the handler twice would make quietOffscreen its own previous handler, so that it
  // calls itself without end.
  static bool installed = false;
  if (!installed) {
    installed = true;
    g_previousHandler = qInstallMessageHandler(quietOffscreen);
  }
  afxq::haveApplication();
}

// ---- DialogView ----

std::string DialogView::caption() const { return dialog_ ? utf8(dialog_->windowTitle()) : std::string(); }

QWidget *DialogView::control(int id) const { return afxq::dialogItem(dialog_.data(), id); }

HWND DialogView::hwnd() const { return afxq::toHwnd(dialog_.data()); }
HWND DialogView::item(int id) const { return afxq::toHwnd(control(id)); }

std::string DialogView::text(int id) const { return afxq::windowText(control(id)); }
bool DialogView::exists(int id) const { return control(id) != nullptr; }

bool DialogView::enabled(int id) const {
  QWidget *c = control(id);
  return c && c->isEnabled();
}

bool DialogView::visible(int id) const {
  QWidget *c = control(id);
  // isVisibleTo follows the control and its parents up to the dialog, so the answer holds even
  // while the dialog itself is hidden.
  return c && c->isVisibleTo(dialog_.data());
}

int DialogView::checked(int id) const {
  // The check state comes from the control's own message procedure, answering BM_GETCHECK.
  return static_cast<int>(afxq::nativeProc(item(id), BM_GETCHECK, 0, 0));
}

int DialogView::focusId() const {
  HWND focus = GetFocus();
  QWidget *w = afxq::toWidget(focus);
  // When the focus is in another window, or nowhere, the result is 0 rather than the id of a
  // control outside this dialog.
  if (!w || w->window() != dialog_.data()) return 0;
  return GetDlgCtrlID(focus);
}

bool DialogView::passwordStyle(int id) const {
  auto *edit = qobject_cast<QLineEdit *>(control(id));
  return edit && edit->echoMode() == QLineEdit::Password;
}

// ---- Driver ----

Driver::Driver(int stepTimeoutMs) : timeoutMs_(stepTimeoutMs), context_(nullptr) {
  // The application must exist before context_ and the timers that hang on it.
  ensureApplication();
  // context_ is the context object of every timer the driver starts; destroying it cancels those
  // still pending, so no lambda runs on a destroyed Driver.
  context_.reset(new QObject);
  arm();
}

Driver::~Driver() {
  // stopped_ is set before context_ goes, so that arm starts no new timer from here on.
  stopped_ = true;
  context_.reset();
}

void Driver::arm() {
  if (stopped_ || !context_) return;
  // A single shot each time; tick re-arms it, giving a poll every 10 ms for as long as the driver
  // lives.
  QTimer::singleShot(10, context_.get(), [this]() { tick(); });
}

Driver &Driver::add(std::string what, std::function<bool()> ready, std::function<void()> act,
                    bool boxAllowed) {
  steps_.push_back(Step{std::move(what), std::move(ready), std::move(act), boxAllowed});
  return *this;
}

bool Driver::unexpectedMessageBox(bool boxAllowed) {
  auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
  if (!box || boxAllowed) return false;
  // The "sandivoText" property holds the text the program passed, which is preferred to the box's
  // displayed text.
  std::string text = box->property("sandivoText").isValid()
                         ? box->property("sandivoText").toByteArray().toStdString()
                         : utf8(box->text());
  std::string message = "unexpected message box \"" + utf8(box->windowTitle()) + "\": " + text;
  if (!steps_.empty()) message += " (while waiting for: " + steps_.front().what + ")";
  fail(message);
  // The rest of the script is dropped, and abandoning then closes the box and everything beneath
  // it.
  steps_.clear();
  stepStarted_ = 0;
  abandoning_ = true;
  return true;
}

void Driver::fail(const std::string &message) { failures_.push_back(message); }

// A run with any failure is unfinished, even when every step ran.
bool Driver::finished() const { return steps_.empty() && failures_.empty(); }

std::string Driver::failures() const {
  std::string all;
  for (const std::string &f : failures_) all += f + "\n";
  // Only the first step that never ran is named; the steps after it are not listed.
  if (!steps_.empty()) all += "not reached: " + steps_.front().what + "\n";
  return all;
}

// Each call closes a single window; tick calls it again on later firings until nothing modal
// remains.
void Driver::abandon() {
  // Close what is left, innermost first, so that the code under test returns.
  if (QWidget *popup = QApplication::activePopupWidget()) {
    popup->close();
    return;
  }
  QWidget *modal = QApplication::activeModalWidget();
  if (!modal) {
    // Abandoning ends only here, once no popup and no modal window is left.
    abandoning_ = false;
    return;
  }
  if (auto *box = qobject_cast<QMessageBox *>(modal)) {
    // 0 is not a button id, so the code under test sees no answer it could mistake for a real
    // choice.
    box->done(0);
  } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
    files->reject();
  } else if (isDialog(modal)) {
    // Dialogs of the platform layer end as Cancel would, through EndDialog with IDCANCEL.
    EndDialog(afxq::toHwnd(modal), IDCANCEL);
  } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
    dialog->reject();
  }
}

void Driver::tick() {
  // Re-armed first: an action below may start a nested modal loop, inside which the driver
  // must keep going.
  arm();
  if (abandoning_) {
    // Code under test that opens its windows again as often as they are closed (a question it
    // repeats until it gets an answer) would keep the test waiting for ever: the run ends here,
    // as a failure with what went wrong, rather than by the test runner's timeout.
    if (abandonStarted_ == 0) abandonStarted_ = nowMs();
    // With the default 10000 ms, windows that are still reappearing 10 seconds after abandoning
    // began end the process.
    if (nowMs() - abandonStarted_ > timeoutMs_) {
      std::fprintf(stderr, "test driver: the program's windows keep coming back after the run failed:\n%s",
                   failures().c_str());
      // _Exit runs no atexit handlers and does not flush stdio, so the report is flushed by hand
      // first.
      std::fflush(stderr);
      std::_Exit(1);
    }
    abandon();
    return;
  }
  // Reset, so that a later abandoning phase is timed from its own start.
  abandonStarted_ = 0;
  if (steps_.empty()) {
    // Nothing left to do while a modal window still waits for the user: the script missed a
    // step, and the code under test would wait for ever.
    if (unexpectedMessageBox(false)) return;
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal) modal = QApplication::activePopupWidget();
    if (!modal) {
      stepStarted_ = 0;
      return;
    }
    // Timed from the first tick that saw a window open with no steps left; at the default 10000 ms
    // that window fails the run 10 seconds later.
    if (stepStarted_ == 0) stepStarted_ = nowMs();
    if (nowMs() - stepStarted_ > timeoutMs_) {
      fail("a window stayed open after the last step: " + utf8(modal->windowTitle()));
      stepStarted_ = 0;
      abandoning_ = true;
    }
    return;
  }
  // Every path through the body returns, so at most one step runs per tick.
  while (!steps_.empty()) {
    Step &head = steps_.front();
    if (stepStarted_ == 0) stepStarted_ = nowMs();
    // A step whose ready is empty is ready at once.
    if (head.ready && !head.ready()) {
      if (unexpectedMessageBox(head.boxAllowed)) return;
      if (nowMs() - stepStarted_ > timeoutMs_) {
        fail("timed out waiting for: " + head.what);
        steps_.clear();
        stepStarted_ = 0;
        abandoning_ = true;
      }
      return;
    }
    // The step leaves the queue before its action runs. An action can start a nested modal loop in
    // which tick fires again, and it must not find the same step there and run it a second time.
    Step step = std::move(head);
    steps_.pop_front();
    // Reset, so that the next step's timeout counts from its own first check.
    stepStarted_ = 0;
    if (step.act) step.act();
    // One step per tick when the step posted input, so that the input arrives first.
    return;
  }
}

bool Driver::run() {
  while (!steps_.empty() && !abandoning_) {
    // Waits up to 50 ms for events; the driver's timer keeps firing inside, so steps advance
    // without a modal loop of the program.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  while (abandoning_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return finished();
}

// Null when no dialog has been taken yet, or when the current one has been destroyed.
QWidget *Driver::control(int id) const { return afxq::dialogItem(current_.data(), id); }

Driver &Driver::expectDialog(const std::string &caption) {
  return add("dialog \"" + caption + "\"",
             [this, caption]() {
               // The readiness test also stores the found dialog in current_, so the steps that
               // follow act on it. The caption must match byte for byte as UTF-8, and the dialog
               // must be visible.
               QWidget *w = QApplication::activeModalWidget();
               if (!w) w = QApplication::activeWindow();
               if (!isDialog(w) || !w->isVisible() || utf8(w->windowTitle()) != caption) return false;
               current_ = w;
               return true;
             },
             nullptr);
}

Driver &Driver::useWindow(const std::string &caption) {
  return add("window \"" + caption + "\"",
             [this, caption]() {
               // The first visible dialog with that caption, in the order Qt lists top-level
               // widgets, wins; it need not be active.
               for (QWidget *w : QApplication::topLevelWidgets()) {
                 if (isDialog(w) && w->isVisible() && utf8(w->windowTitle()) == caption) {
                   current_ = w;
                   return true;
                 }
               }
               return false;
             },
             nullptr);
}

namespace {
// The current dialog takes input: it is the innermost modal window, or no modal window and no
// popup stands in the way of a modeless one.
bool takesInput(QWidget *dialog) {
  // A popup takes all input while it is open, so no control step may act under a menu.
  if (!dialog || !dialog->isVisible()) return false;
  if (QApplication::activePopupWidget()) return false;
  QWidget *modal = QApplication::activeModalWidget();
  return modal == dialog || modal == nullptr;
}
}  // namespace

Driver &Driver::setText(int id, const std::string &text) {
  return add("set text of " + std::to_string(id), [this]() { return takesInput(current()); },
             [this, id, text]() {
               QWidget *c = control(id);
               // A missing control is recorded as a failure, but the script goes on with the next
               // step.
               if (!c) return fail("no control " + std::to_string(id));
               SendMessageA(afxq::toHwnd(c), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
             });
}

Driver &Driver::focus(int id) {
  return add("focus " + std::to_string(id), [this]() { return takesInput(current()); },
             [this, id]() {
               QWidget *c = control(id);
               if (!c) return fail("no control " + std::to_string(id));
               // The window is activated so that focusWidget, and with it sendKey, finds the
               // control.
               c->window()->activateWindow();
               c->setFocus(Qt::MouseFocusReason);
               // As a click at the end of the text: the caret there, nothing selected.
               if (auto *edit = qobject_cast<QLineEdit *>(c)) {
                 edit->deselect();
                 edit->end(false);
               }
             });
}

Driver &Driver::type(int id, const std::string &text) {
  // type queues a focus step and then one step per character. type(1004, "ab") adds three steps,
  // so each key arrives on its own tick, after the one before it has been handled.
  focus(id);
  QString chars = QString::fromUtf8(text.c_str());
  for (QChar ch : chars) {
    add("type into " + std::to_string(id), [this]() { return takesInput(current()); },
        [this, id, ch]() {
          // Only a fallback: sendKey delivers to the focus widget as the key arrives.
          QPointer<QWidget> fallback = control(id);
          // Deferred, so that this tick returns before the key is handled; a key that opens a
          // modal box would otherwise hold the tick inside that box's loop.
          QTimer::singleShot(0, context_.get(), [fallback, ch]() {
            sendKey(fallback.data(), keyFor(ch), Qt::NoModifier, QString(ch));
          });
        });
  }
  return *this;
}

Driver &Driver::paste(int id, const std::string &text) {
  focus(id);
  return add("paste into " + std::to_string(id), [this]() { return takesInput(current()); },
             [this, id, text]() {
               // The clipboard is filled only when the step runs, directly before the Ctrl+V that
               // reads it.
               QApplication::clipboard()->setText(QString::fromUtf8(text.c_str()));
               QPointer<QWidget> fallback = control(id);
               QTimer::singleShot(0, context_.get(), [fallback]() {
                 sendKey(fallback.data(), Qt::Key_V, Qt::ControlModifier, QString());
               });
             });
}

Driver &Driver::key(int qtKey, int qtModifiers) {
  return add("key " + std::to_string(qtKey), [this]() { return takesInput(current()); },
             [this, qtKey, qtModifiers]() {
               // With nothing focused, the key goes to the current dialog itself.
               QPointer<QWidget> fallback = current();
               QTimer::singleShot(0, context_.get(), [fallback, qtKey, qtModifiers]() {
                 QString text;
                 // Return, Enter, Escape and Space carry their character as text as well as their
                 // key code; other keys carry none.
                 if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) text = QStringLiteral("\r");
                 else if (qtKey == Qt::Key_Escape) text = QString(QChar(0x1b));
                 else if (qtKey == Qt::Key_Space) text = QStringLiteral(" ");
                 sendKey(fallback.data(), qtKey, Qt::KeyboardModifiers(qtModifiers), text);
               });
             });
}

Driver &Driver::click(int id) {
  return add("click " + std::to_string(id), [this]() { return takesInput(current()); },
             [this, id]() {
               QPointer<QWidget> button = control(id);
               if (!button) return fail("no control " + std::to_string(id));
               QTimer::singleShot(0, context_.get(), [button]() {
                 // The button can be destroyed between scheduling and delivery, and again by the
                 // press, before the release.
                 if (!button) return;
                 // The centre of the button: an 80 by 24 button is pressed at (40, 12).
                 QPointF local(button->width() / 2.0, button->height() / 2.0);
                 QPointF global = button->mapToGlobal(local);
                 QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton,
                                   Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(button.data(), &press);
                 if (!button) return;
                 QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton,
                                     Qt::NoButton, Qt::NoModifier);
                 QApplication::sendEvent(button.data(), &release);
               });
             });
}

Driver &Driver::rightClick() {
  return add("right click", [this]() { return takesInput(current()); },
             [this]() {
               QPointer<QWidget> dialog = current();
               QTimer::singleShot(0, context_.get(), [dialog]() {
                 if (!dialog) return;
                 // A point near the top-left corner, in the dialog's own coordinates; the event
                 // goes to the dialog widget itself, whatever lies under that point.
                 QPoint local(2, 2);
                 QContextMenuEvent event(QContextMenuEvent::Mouse, local, dialog->mapToGlobal(local));
                 QApplication::sendEvent(dialog.data(), &event);
               });
             });
}

Driver &Driver::check(std::function<void(DialogView &)> checks) {
  // Waits only until a current dialog exists, not until it takes input, so checks can run while
  // another window covers it.
  return add("check", [this]() { return current() != nullptr; },
             [this, checks]() {
               DialogView view(current());
               checks(view);
             });
}

// Always ready, and a message box may be open while it runs.
Driver &Driver::then(std::function<void()> action) { return add("test step", nullptr, std::move(action), true); }

Driver &Driver::until(std::function<bool()> condition, const std::string &what) {
  // A message box may be open while the condition is awaited; a timeout fails the run as any other
  // step does.
  return add(what, std::move(condition), nullptr, true);
}

Driver &Driver::chooseMenuItem(UINT_PTR id) {
  return add("menu item " + std::to_string(id),
             [id]() {
               // Ready only when the active popup is a QMenu holding a non-separator entry whose
               // data equals the command id.
               auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
               if (!menu) return false;
               for (QAction *a : menu->actions())
                 if (!a->isSeparator() && a->data().toULongLong() == id) return true;
               return false;
             },
             [this, id]() {
               auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
               for (QAction *a : menu->actions()) {
                 if (!a->isSeparator() && a->data().toULongLong() == id) {
                   // A disabled entry is reported as a failure and is not triggered.
                   if (!a->isEnabled()) return fail("menu item disabled: " + std::to_string(id));
                   // The entry's command is posted by the menu; the menu closes as on a click.
                   a->trigger();
                   menu->close();
                   return;
                 }
               }
             });
}

Driver &Driver::expectMessageBox(int answerId, MessageBoxSeen *seen) {
  return add("message box",
             []() {
               // Ready as soon as any QMessageBox is the active modal widget.
               return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
             },
             [this, answerId, seen]() {
               auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
               MessageBoxSeen info;
               info.caption = utf8(box->windowTitle());
               QPointer<QAbstractButton> answer;
               for (QAbstractButton *b : box->buttons())
                 if (buttonId(box, b) == answerId) answer = b;
               // The "sandivoIds" property marks a box made by the platform layer, which carries
               // the program's own text, type and button order.
               if (box->property("sandivoIds").isValid()) {
                 info.text = box->property("sandivoText").toByteArray().toStdString();
                 info.type = box->property("sandivoType").toUInt();
                 // The type splits into its icon bits and its button bits; for example, MB_YESNO |
                 // MB_ICONQUESTION gives icon MB_ICONQUESTION and buttons MB_YESNO.
                 info.icon = info.type & MB_ICONMASK;
                 info.buttons = info.type & MB_TYPEMASK;
                 // The buttons in the platform's order (Qt lays them out by its own rules).
                 for (const QVariant &id : box->property("sandivoIds").toList()) info.buttonIds.push_back(id.toInt());
               } else {
                 // A box of Qt's own (the file dialog's overwrite question): its text and buttons.
                 info.text = utf8(box->text());
                 for (QAbstractButton *b : box->buttons()) info.buttonIds.push_back(buttonId(box, b));
               }
               // The box is recorded even when it lacks the requested button.
               seen_.push_back(info);
               if (seen) *seen = info;
               if (!answer) {
                 fail("message box \"" + info.text + "\" has no button " + std::to_string(answerId));
                 // Closed without a button, so that the code under test returns and the failure
                 // can be reported.
                 box->done(0);
                 return;
               }
               // Clicked from a deferred timer; the QPointer skips the click if the box was closed
               // before then.
               QTimer::singleShot(0, context_.get(), [answer]() {
                 if (answer) answer->click();
               });
             },
             true);
}

Driver &Driver::answerFileDialog(const std::string &path, std::string *proposed) {
  return add("file dialog",
             []() { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr; },
             [this, path, proposed]() {
               QPointer<QFileDialog> dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
               QTimer::singleShot(0, context_.get(), [dialog, path, proposed]() {
                 if (!dialog) return;
                 // Typed into the file name field, as a user would, over what the dialog offered.
                 QString typed = QString::fromUtf8(path.c_str());
                 // The path is typed into the line edit named "fileNameEdit" when the dialog has
                 // one; otherwise it is chosen with selectFile.
                 auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                 // The proposed name is read before the typed path overwrites it.
                 if (proposed) *proposed = name ? utf8(name->text()) : std::string();
                 if (name) name->setText(typed);
                 else dialog->selectFile(typed);
                 // accept runs the file dialog's own checks, so an overwrite question can follow;
                 // a later expectMessageBox step answers it.
                 QMetaObject::invokeMethod(dialog.data(), "accept", Qt::DirectConnection);
               });
             });
}

Driver &Driver::cancelFileDialog() {
  return add("file dialog",
             []() { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr; },
             [this]() {
               QPointer<QFileDialog> dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
               QTimer::singleShot(0, context_.get(), [dialog]() {
                 // Rejected from a deferred timer, and only if the dialog still exists by then.
                 if (dialog) dialog->reject();
               });
             });
}

}  // namespace mfctest
