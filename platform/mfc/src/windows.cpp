// Window handles over Qt widgets, message sending, and the native behaviour of each control
// class (texts, fonts, icons, limits, check states, default button, system commands).

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>

#include <resource_tables.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "edit.h"
#include "mfc_internal.h"

namespace afxq {

// Writes through a volatile pointer, so every zero byte is a real store that the compiler may not
// drop, even when the memory is freed right afterwards.
void secureClear(void *data, size_t size) {
  volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
  while (size--) *p++ = 0;
}

namespace {

// Never destroyed: a fatal error ends the process with exit() while windows still exist, and
// no handle may be looked up in a table that is being torn down.
std::unordered_map<QWidget *, std::unique_ptr<WndInfo>> &windows() {
  // The table is keyed by the widget pointer, which is also the handle value (see toHwnd).
  static auto *table = new std::unordered_map<QWidget *, std::unique_ptr<WndInfo>>;
  return *table;
}

// Removes the widget's entry and detaches the objects bound to it. The permanent object loses its
// handle, stops being the main window and gets PostNcDestroy; the temporary object only loses its
// handle. The entry is moved out before it is erased, so the WndInfo stays alive during these
// calls while the table no longer lists it.
void forget(QWidget *widget) {
  auto &table = windows();
  auto it = table.find(widget);
  if (it == table.end()) return;
  std::unique_ptr<WndInfo> gone = std::move(it->second);
  table.erase(it);
  if (gone->permanent) {
    CWnd *object = gone->permanent;
    object->m_hWnd = nullptr;
    forgetMainWindow(object);
    object->PostNcDestroy();
  }
  if (gone->temporary) gone->temporary->m_hWnd = nullptr;
}

// Static texts show "&x" as an underlined x; "&&" is one ampersand.
QString withoutPrefix(const QString &text) {
  QString out;
  out.reserve(text.size());
  for (int i = 0; i < text.size(); ++i) {
    // A '&' makes the next character literal: "&File" gives "File" and "A&&B" gives "A&B". A '&'
    // at the very end is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

// The application's main window ends with its window, and with its object when that goes first:
// the entry point must never reach a dialog that lived on InitInstance's stack.
void forgetMainWindow(CWnd *object) {
  CWinApp *app = AfxGetApp();
  // Only that object is cleared; a different main window is left in place.
  if (app && app->m_pMainWnd == object) app->m_pMainWnd = nullptr;
}

// A handle is just the widget's address. Going back goes through toWidget, which accepts only
// registered widgets.
HWND toHwnd(QWidget *widget) { return reinterpret_cast<HWND>(widget); }

// Any handle not in the table gives null, including that of a widget already destroyed or
// forgotten.
QWidget *toWidget(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto &table = windows();
  auto it = table.find(reinterpret_cast<QWidget *>(hwnd));
  return it == table.end() ? nullptr : it->first;
}

WndInfo *info(QWidget *widget) {
  auto &table = windows();
  auto it = table.find(widget);
  return it == table.end() ? nullptr : it->second.get();
}

WndInfo *info(HWND hwnd) { return info(reinterpret_cast<QWidget *>(hwnd)); }

// An earlier entry for the same widget is replaced. The entry lives until the widget's destroyed
// signal runs forget, so the returned reference is valid until then.
WndInfo &registerWindow(QWidget *widget, Kind kind, int id, DWORD style, DWORD exStyle) {
  auto entry = std::make_unique<WndInfo>();
  entry->widget = widget;
  entry->kind = kind;
  entry->id = id;
  entry->style = style;
  entry->exStyle = exStyle;
  WndInfo &ref = *entry;
  windows()[widget] = std::move(entry);
  // The lambda keeps only the pointer value and uses it as a table key, never to reach the widget
  // being destroyed.
  QObject::connect(widget, &QObject::destroyed, [widget]() { forget(widget); });
  return ref;
}

// The whole subtree is checked because a handler of any part may be running, for example a
// button's BN_CLICKED handler destroying its own dialog.
void destroyWindow(HWND hwnd) {
  QWidget *widget = toWidget(hwnd);
  if (!widget) return;
  bool busy = false;
  std::vector<QWidget *> subtree{widget};
  for (QWidget *child : widget->findChildren<QWidget *>()) subtree.push_back(child);
  for (QWidget *w : subtree) {
    WndInfo *wi = info(w);
    if (wi && wi->dispatchDepth > 0) busy = true;
  }
  if (busy) {
    // A handler of this window is still running: forget the handles now, free the widget
    // once the handler has returned.
    widget->hide();
    // Forgetting every handle at once makes IsWindow false right away. The running handler's
    // sendMessage then finds no entry, so its decrement is skipped.
    for (QWidget *w : subtree) forget(w);
    widget->deleteLater();
  } else {
    // With no handler running, deleting the widget also deletes its children, and the destroyed
    // signal of each one forgets its handle.
    delete widget;
  }
}

// A window with a permanent CWnd goes through its WindowProc; otherwise it gets the native
// behaviour. dispatchDepth counts nested dispatches so that destroyWindow knows when to defer the
// deletion. An unregistered handle returns 0.
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WndInfo *wi = info(hwnd);
  if (!wi) return 0;
  QPointer<QWidget> guard(wi->widget);
  ++wi->dispatchDepth;
  LRESULT result = wi->permanent ? wi->permanent->WindowProc(message, wParam, lParam)
                                 : nativeProc(hwnd, message, wParam, lParam);
  // The handler may have destroyed the window. The guard catches a deleted widget and the second
  // lookup catches a forgotten one, so a freed entry is never touched.
  if (guard) {
    if (WndInfo *again = info(guard.data())) --again->dispatchDepth;
  }
  return result;
}

// Sends WM_COMMAND with the control id in the low word and the notification code in the high word.
// Nothing is sent when the control or its parent is not registered.
void notifyParent(QWidget *control, UINT code) {
  WndInfo *wi = info(control);
  QWidget *parent = control->parentWidget();
  if (!wi || !parent || !info(parent)) return;
  sendMessage(toHwnd(parent), WM_COMMAND, MAKEWPARAM(wi->id, code),
              reinterpret_cast<LPARAM>(toHwnd(control)));
}

// Only direct children are searched, dialogs are skipped, and the first match in child order wins.
QWidget *dialogItem(QWidget *dialog, int id) {
  if (!dialog) return nullptr;
  for (QObject *child : dialog->children()) {
    QWidget *w = qobject_cast<QWidget *>(child);
    if (!w) continue;
    WndInfo *wi = info(w);
    if (wi && wi->kind != Kind::Dialog && wi->id == id) return w;
  }
  return nullptr;
}

// The text comes from the first kind that matches: window title, line edit, plain text edit, rich
// edit, button, group box, and finally the kept sandivoText property that labels store. Anything
// else gives an empty string. The result is UTF-8.
std::string windowText(QWidget *widget) {
  if (!widget) return std::string();
  WndInfo *wi = info(widget);
  QString text;
  if (widget->isWindow()) {
    text = widget->windowTitle();
  } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
    text = edit->text();
  } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
    text = plain->toPlainText();
  } else if (QTextEdit *rich = richEditor(widget)) {
    // Pending RTF is converted first so the read sees its text. The richEditor test above also
    // builds a host's editor if it was not built yet.
    settleRichText(widget);
    text = rich->toPlainText();
  } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
    text = button->text();
  } else if (auto *group = qobject_cast<QGroupBox *>(widget)) {
    text = group->title();
  } else if (widget->property("sandivoText").isValid()) {
    text = widget->property("sandivoText").toString();
  }
  (void)wi;
  QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

void setWindowText(QWidget *widget, const char *text) {
  if (!widget) return;
  QString q = QString::fromUtf8(text ? text : "");
  if (widget->isWindow()) {
    widget->setWindowTitle(q);
  } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
    // setText would reset the cursor and selection, so it is called only when the text actually
    // differs.
    if (edit->text() != q) edit->setText(q);
  } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget)) {
    plain->setPlainText(q);
  } else if (QTextEdit *rich = richEditor(widget)) {
    // The new text replaces everything, so pending RTF is discarded rather than converted.
    dropPendingRichText(widget);
    rich->setPlainText(q);
  } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
    button->setText(q);
  } else if (auto *group = qobject_cast<QGroupBox *>(widget)) {
    group->setTitle(q);
  } else if (auto *label = qobject_cast<QLabel *>(widget)) {
    WndInfo *wi = info(widget);
    bool noPrefix = wi && (wi->style & SS_NOPREFIX);
    // The raw text, '&' marks included, is kept for windowText. The label shows it with its
    // prefixes resolved, unless SS_NOPREFIX is set.
    widget->setProperty("sandivoText", q);
    // A label that shows a picture keeps it; only the stored text changes.
    if (label->pixmap().isNull()) {
      label->setText(noPrefix ? q : withoutPrefix(q));
      fitLabel(label);
    }
  }
}

void fitLabel(QLabel *label) {
  QVariant placed = label->property("sandivoRect");
  // Only labels placed with a sandivoRect property are fitted; any other label keeps its geometry.
  if (!placed.isValid()) return;
  QRect rect = placed.toRect();
  // The platform's dialog font is narrower by a pixel or two on some texts than its stand-in
  // here; a one-line text that overshoots its rectangle by so little would wrap and lose its
  // last word. Such a label grows to its text instead, as long as it stays inside its window;
  // where there is no room, it wraps as the platform's would.
  QString text = label->text();
  // Example: a placed width of 100 and a needed width of 110 is within 125, so the label grows by
  // 10. It grows leftwards when right-aligned, 5 on each side when centred, and rightwards
  // otherwise. A needed width of 130 is over the limit, so the label keeps 100 and wraps.
  int width = label->fontMetrics().horizontalAdvance(text) + 2 * label->frameWidth() + 1;
  if (!text.contains(QLatin1Char('\n')) && width > rect.width() && width <= rect.width() * 5 / 4) {
    Qt::Alignment align = label->alignment();
    int grow = width - rect.width();
    QRect grown = rect;
    if (align & Qt::AlignRight) grown.setLeft(rect.left() - grow);
    else if (align & Qt::AlignHCenter) grown.adjust(-grow / 2, 0, grow - grow / 2, 0);
    else grown.setWidth(width);
    QWidget *parent = label->parentWidget();
    // The grown rectangle is used only if it stays within the parent's width; a label without a
    // parent always grows.
    if (!parent || (grown.left() >= 0 && grown.right() < parent->width())) rect = grown;
  }
  // The geometry is reset from the placed rectangle every time, so a label that had grown shrinks
  // back when its text gets shorter.
  label->setGeometry(rect);
}

QWidget *topLevel(QWidget *widget) { return widget ? widget->window() : nullptr; }

bool canRaise() {
  // The offscreen platform of the tests has no stacking order.
  static const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  return !offscreen;
}

// A hidden window is left alone, and raising is skipped where canRaise reports no stacking order.
void reactivate(QWidget *owner) {
  if (!owner) return;
  QWidget *window = owner->window();
  if (!window->isVisible()) return;
  if (canRaise()) window->raise();
  window->activateWindow();
}

// The owner is chosen in this order: the given object's top-level window, the active modal widget,
// the active window, then the main window's top level. When none of these exists, the result is
// null.
QWidget *defaultOwner(CWnd *given) {
  if (given && given->m_hWnd) {
    if (QWidget *w = toWidget(given->m_hWnd)) return w->window();
  }
  if (QWidget *modal = QApplication::activeModalWidget()) return modal;
  if (QWidget *active = QApplication::activeWindow()) return active;
  CWnd *main = AfxGetMainWnd();
  if (main && main->m_hWnd) {
    if (QWidget *w = toWidget(main->m_hWnd)) return w->window();
  }
  return nullptr;
}

namespace {

// These text messages are shared by every control kind. WM_GETTEXT copies at most wParam-1 UTF-8
// bytes plus a zero: wParam 4 with "Cancel" gives "Can" and returns 3.
LRESULT textMessage(QWidget *widget, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      setWindowText(widget, reinterpret_cast<const char *>(lParam));
      return TRUE;
    case WM_GETTEXT: {
      char *out = reinterpret_cast<char *>(lParam);
      if (!out || wParam == 0) return 0;
      std::string text = windowText(widget);
      size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
      std::memcpy(out, text.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(windowText(widget).size());
    default:
      return 0;
  }
}

}  // namespace

// Acts like pressing a dialog button: a disabled button only beeps. An id with no control still
// sends WM_COMMAND with a null handle, so IDCANCEL works without a Cancel button.
void dialogCommand(QWidget *dialog, int id) {
  QWidget *button = dialogItem(dialog, id);
  if (button && !button->isEnabled()) {
    QApplication::beep();
    return;
  }
  sendMessage(toHwnd(dialog), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
              reinterpret_cast<LPARAM>(toHwnd(button)));
}

namespace {

// Only the button with that id stays default; every other push button among the direct children is
// cleared. The id is kept even when no button has it.
void setDefaultButton(QWidget *dialog, WndInfo &wi, int id) {
  wi.defId = id;
  for (QObject *child : dialog->children()) {
    if (auto *push = qobject_cast<QPushButton *>(child)) {
      WndInfo *bi = info(push);
      push->setDefault(bi && bi->id == id);
    }
  }
}

// Works on a QLineEdit or a QPlainTextEdit, whichever the widget is. Text limits need an
// EditControl, and every other message returns 0.
LRESULT editProc(QWidget *widget, WndInfo &wi, UINT message, WPARAM wParam, LPARAM lParam) {
  auto *edit = qobject_cast<QLineEdit *>(widget);
  auto *plain = qobject_cast<QPlainTextEdit *>(widget);
  switch (message) {
    case EM_LIMITTEXT:
      if (auto *limited = dynamic_cast<EditControl *>(widget)) limited->setLimit(wParam);
      return 0;
    case EM_GETLIMITTEXT:
      if (auto *limited = dynamic_cast<EditControl *>(widget)) return limited->limit();
      return 0;
    case EM_SETSEL:
      if (edit) {
        int start = static_cast<int>(static_cast<LONG>(wParam));
        int end = static_cast<int>(static_cast<LONG>(lParam));
        int length = edit->text().size();
        if (start < 0) {
          edit->deselect();
        } else {
          // The same clamping as the rich edit: (2, -1) on "hello" selects "llo", and a start past
          // the text moves to its end.
          if (end < 0 || end > length) end = length;
          if (start > length) start = length;
          edit->setSelection(start, end - start);
        }
      }
      return 0;
    case EM_GETSEL:
      if (edit) {
        // Without a selection both ends are the cursor position. The packed result has the start
        // in the low word and the end in the high word; the optional pointers receive the full
        // values.
        int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
        int end = start + static_cast<int>(edit->selectedText().size());
        if (wParam) *reinterpret_cast<DWORD *>(wParam) = static_cast<DWORD>(start);
        if (lParam) *reinterpret_cast<DWORD *>(lParam) = static_cast<DWORD>(end);
        return MAKELONG(start, end);
      }
      return 0;
    case EM_REPLACESEL: {
      QString text = QString::fromUtf8(reinterpret_cast<const char *>(lParam));
      if (edit) edit->insert(text);
      if (plain) plain->insertPlainText(text);
      return 0;
    }
    case EM_SETREADONLY:
      if (edit) edit->setReadOnly(wParam != 0);
      if (plain) plain->setReadOnly(wParam != 0);
      // The style bit follows the state, so later style queries see it.
      if (wParam) wi.style |= ES_READONLY; else wi.style &= ~static_cast<DWORD>(ES_READONLY);
      return TRUE;
    case EM_SETPASSWORDCHAR:
      if (edit) edit->setEchoMode(wParam ? QLineEdit::Password : QLineEdit::Normal);
      return 0;
    default:
      return 0;
  }
}

LRESULT buttonProc(QWidget *widget, UINT message, WPARAM wParam) {
  auto *button = qobject_cast<QAbstractButton *>(widget);
  if (!button) return 0;
  switch (message) {
    case BM_GETCHECK:
      // A check box reports all three states. Any other checkable button reports only checked or
      // unchecked, and a push button that cannot be checked always reports unchecked.
      if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        Qt::CheckState s = box->checkState();
        return s == Qt::Checked ? BST_CHECKED : s == Qt::PartiallyChecked ? BST_INDETERMINATE
                                                                          : BST_UNCHECKED;
      }
      return button->isCheckable() && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK: {
      // Signals are blocked so that a check set from code does not reach handlers as if the user
      // had clicked.
      QSignalBlocker block(button);
      if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        box->setCheckState(wParam == BST_CHECKED ? Qt::Checked
                           : wParam == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                         : Qt::Unchecked);
      } else if (button->isCheckable()) {
        button->setChecked(wParam == BST_CHECKED);
      }
      return 0;
    }
    case BM_CLICK:
      // click() takes the button's full click path, signals included.
      button->click();
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// Messages common to every kind are answered first, and anything left goes to the handler for the
// control's kind. An unregistered handle returns 0.
LRESULT nativeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WndInfo *wi = info(hwnd);
  if (!wi) return 0;
  QWidget *widget = wi->widget;
  switch (message) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
      // A rich edit reads its text itself, because it may still be pending; its WM_SETTEXT goes to
      // setWindowText, which drops pending RTF.
      if (wi->kind == Kind::RichEdit && message != WM_SETTEXT)
        return richEditProc(widget, message, wParam, lParam);
      return textMessage(widget, message, wParam, lParam);
    case WM_SETFONT:
      wi->font = reinterpret_cast<HFONT>(wParam);
      // The handle is kept as given for WM_GETFONT, and fontOf is handed the application font as
      // well. A nonzero lParam asks for a repaint.
      widget->setFont(fontOf(wi->font, QApplication::font()));
      if (lParam) widget->update();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(wi->font);
    case WM_SETICON: {
      // Slot 1 holds the big icon and slot 0 the small one. The window shows the big icon when
      // there is one, else the small. The icon the slot held before is returned.
      int which = wParam == ICON_BIG ? 1 : 0;
      HICON previous = wi->icons[which];
      wi->icons[which] = reinterpret_cast<HICON>(lParam);
      HICON shown = wi->icons[1] ? wi->icons[1] : wi->icons[0];
      widget->setWindowIcon(iconOf(shown));
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(wi->icons[wParam == ICON_BIG ? 1 : 0]);
    case WM_CLOSE:
      // Closing a dialog counts as Cancel. A top-level window of another kind is destroyed, and a
      // child window ignores the message.
      if (wi->kind == Kind::Dialog) {
        dialogCommand(widget, IDCANCEL);
      } else if (widget->isWindow()) {
        destroyWindow(hwnd);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command carry other data, so they are masked off before
      // comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // Sent through sendMessage so that a window object's own WM_CLOSE handler sees it.
          sendMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          widget->showMinimized();
          break;
        case SC_MAXIMIZE:
          widget->showMaximized();
          break;
        case SC_RESTORE:
          widget->showNormal();
          break;
        case SC_MOVE:
          if (QWindow *window = widget->windowHandle()) window->startSystemMove();
          break;
        default:
          break;
      }
      return 0;
    case WM_INITDIALOG:
      return TRUE;
    case DM_GETDEFID:
      // The id goes in the low word and DC_HASDEFID in the high word; 0 when no default id has
      // been set.
      return wi->defId ? MAKELONG(wi->defId, DC_HASDEFID) : 0;
    case DM_SETDEFID:
      setDefaultButton(widget, *wi, static_cast<int>(wParam));
      return TRUE;
    case WM_QUERYDRAGICON:
    case WM_PAINT:
    case WM_ICONERASEBKGND:
    case WM_DESTROY:
    case WM_COMMAND:
      // These messages are accepted and do nothing here.
      return 0;
    default:
      break;
  }
  switch (wi->kind) {
    case Kind::Edit:
    case Kind::MultiLineEdit:
      return editProc(widget, *wi, message, wParam, lParam);
    case Kind::PushButton:
    case Kind::CheckBox:
    case Kind::RadioButton:
      return buttonProc(widget, message, wParam);
    case Kind::RichEdit:
      return richEditProc(widget, message, wParam, lParam);
    case Kind::Picture:
    case Kind::Label:
      if (message == STM_SETIMAGE || message == STM_SETICON) {
        auto *label = qobject_cast<QLabel *>(widget);
        if (!label) return 0;
        dropPendingBitmap(label);
        // STM_SETICON carries the icon in wParam. STM_SETIMAGE carries it in lParam, with the
        // image type in wParam. Icons are drawn at 32 by 32, and a bitmap handle the resource
        // tables do not know leaves the label unchanged.
        if (message == STM_SETICON || wParam == IMAGE_ICON) {
          label->setPixmap(iconOf(reinterpret_cast<HICON>(message == STM_SETICON ? wParam : lParam))
                               .pixmap(32, 32));
        } else if (const rc::ResourceEntry *bitmap =
                       rc::bitmapFromHandle(reinterpret_cast<HBITMAP>(lParam))) {
          label->setPixmap(QPixmap::fromImage(bitmapImage(bitmap->fileImage, bitmap->fileSize)));
        }
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace afxq

// ---- the platform's window functions ----

using afxq::info;
using afxq::toWidget;

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  return afxq::sendMessage(hWnd, Msg, wParam, lParam);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  QWidget *widget = toWidget(hWnd);
  if (!widget) return FALSE;
  QPointer<QWidget> guard(widget);
  // The widget is the timer's context, so deleting it cancels the call. The check inside also
  // drops the message when the handle has since been forgotten or now names another widget.
  QTimer::singleShot(0, widget, [guard, hWnd, Msg, wParam, lParam]() {
    if (guard && toWidget(hWnd) == guard.data()) afxq::sendMessage(hWnd, Msg, wParam, lParam);
  });
  return TRUE;
}

LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // An unknown item gives a null handle, for which sendMessage returns 0.
  return afxq::sendMessage(GetDlgItem(hDlg, nIDDlgItem), Msg, wParam, lParam);
}

BOOL IsWindow(HWND hWnd) { return toWidget(hWnd) != nullptr; }

BOOL IsWindowVisible(HWND hWnd) {
  QWidget *w = toWidget(hWnd);
  if (!w) return FALSE;
  // The platform's notion: the window and every parent carry WS_VISIBLE.
  return w->isVisibleTo(w->window()) && w->window()->isVisible();
}

BOOL IsWindowEnabled(HWND hWnd) {
  QWidget *w = toWidget(hWnd);
  return w && w->isEnabled();
}

BOOL IsIconic(HWND hWnd) {
  QWidget *w = toWidget(hWnd);
  return w && w->window()->isMinimized();
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  QWidget *w = toWidget(hWnd);
  if (!w) return FALSE;
  // Returns nonzero when the window was disabled before the call, not whether the call succeeded.
  BOOL wasDisabled = !w->isEnabled();
  w->setEnabled(bEnable != FALSE);
  if (afxq::WndInfo *wi = info(hWnd)) {
    if (bEnable) wi->style &= ~static_cast<DWORD>(WS_DISABLED); else wi->style |= WS_DISABLED;
  }
  return wasDisabled;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  QWidget *w = toWidget(hWnd);
  if (!w) return FALSE;
  BOOL wasVisible = w->isVisible();
  // Commands not listed, such as SW_SHOW, show the window plainly. A top-level window is also
  // raised and activated unless SW_SHOWNA or SW_SHOWNOACTIVATE was given.
  switch (nCmdShow) {
    case SW_HIDE:
      w->hide();
      break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      w->showMinimized();
      break;
    case SW_SHOWMAXIMIZED:
      w->showMaximized();
      break;
    case SW_RESTORE:
      w->showNormal();
      break;
    default:
      w->show();
      if (w->isWindow() && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE) {
        if (afxq::canRaise()) w->raise();
        w->activateWindow();
      }
      break;
  }
  if (afxq::WndInfo *wi = info(hWnd)) {
    // Any command other than SW_HIDE marks the style visible, minimizing included.
    if (nCmdShow == SW_HIDE) wi->style &= ~static_cast<DWORD>(WS_VISIBLE); else wi->style |= WS_VISIBLE;
  }
  return wasVisible;
}

BOOL DestroyWindow(HWND hWnd) {
  if (!toWidget(hWnd)) return FALSE;
  // A window with a permanent object is destroyed through that object. Otherwise WM_DESTROY goes
  // out first, while the widget still exists.
  if (CWnd *object = CWnd::FromHandlePermanent(hWnd)) return object->DestroyWindow();
  afxq::sendMessage(hWnd, WM_DESTROY, 0, 0);
  afxq::destroyWindow(hWnd);
  return TRUE;
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  QWidget *w = toWidget(hDlg);
  auto *dialog = dynamic_cast<afxq::DialogWidget *>(w);
  // Only a DialogWidget can end; its result is passed on truncated to int.
  if (!dialog) return FALSE;
  dialog->endModal(static_cast<int>(nResult));
  return TRUE;
}

HWND SetFocus(HWND hWnd) {
  HWND previous = GetFocus();
  QWidget *w = toWidget(hWnd);
  if (w) {
    QWidget *window = w->window();
    // The focus moves only within the window's own tab order, so a visible window that is not
    // active is activated first.
    if (window->isVisible() && QApplication::activeWindow() != window) window->activateWindow();
    if (w->isWindow() && info(w) && info(w)->kind == afxq::Kind::Dialog) {
      // A dialog passes the focus on to the control that had it last, else its first one.
      QWidget *inner = w->focusWidget();
      if (!inner) {
        // Walks the focus chain once around the dialog and takes the first control that is
        // enabled, takes tab focus and is visible within the dialog.
        for (QWidget *next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain()) {
          if ((next->focusPolicy() & Qt::TabFocus) && next->isEnabled() && next->isVisibleTo(w)) {
            inner = next;
            break;
          }
        }
      }
      // Without a tab stop the dialog window keeps the focus itself.
      (inner ? inner : w)->setFocus(Qt::OtherFocusReason);
    } else {
      w->setFocus(Qt::OtherFocusReason);
    }
  }
  return previous;
}

HWND GetFocus() {
  QWidget *focus = QApplication::focusWidget();
  if (!focus) {
    // Right after a modal window closes, the window system may not have activated the one below
    // it yet; the focus that window will get is already its own, as on the platform, where the
    // owner is active again as soon as the modal window is gone.
    QWidget *active = QApplication::activeWindow();
    if (!active) active = QApplication::activeModalWidget();
    if (active) focus = active->focusWidget();
  }
  // A control's inner widget (the viewport of a text area) counts as the control.
  while (focus && !info(focus)) focus = focus->parentWidget();
  return afxq::toHwnd(focus);
}

HWND GetActiveWindow() {
  QWidget *active = QApplication::activeWindow();
  // Only registered windows count; an active Qt window that is not registered gives null.
  return info(active) ? afxq::toHwnd(active) : nullptr;
}

HWND SetActiveWindow(HWND hWnd) {
  HWND previous = GetActiveWindow();
  if (QWidget *w = toWidget(hWnd)) afxq::reactivate(w);
  return previous;
}

BOOL SetForegroundWindow(HWND hWnd) {
  QWidget *w = toWidget(hWnd);
  if (!w) return FALSE;
  afxq::reactivate(w);
  return TRUE;
}

HWND GetParent(HWND hWnd) {
  QWidget *w = toWidget(hWnd);
  if (!w) return nullptr;
  QWidget *parent = w->parentWidget();
  while (parent && !info(parent)) parent = parent->parentWidget();
  return afxq::toHwnd(parent);
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  return afxq::toHwnd(afxq::dialogItem(toWidget(hDlg), nIDDlgItem));
}

int GetDlgCtrlID(HWND hWnd) {
  afxq::WndInfo *wi = info(hWnd);
  return wi ? wi->id : 0;
}

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  if (!toWidget(hWnd)) return FALSE;
  afxq::sendMessage(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : ""));
  return TRUE;
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // The buffer starts out empty, so an unknown handle, which returns 0 without writing, still
  // leaves a valid empty string.
  lpString[0] = 0;
  return static_cast<int>(afxq::sendMessage(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                            reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthA(HWND hWnd) {
  return static_cast<int>(afxq::sendMessage(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
  return SetWindowTextA(GetDlgItem(hDlg, nIDDlgItem), lpString);
}

UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax) {
  return static_cast<UINT>(GetWindowTextA(GetDlgItem(hDlg, nIDDlgItem), lpString, cchMax));
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  QWidget *w = toWidget(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = RECT{0, 0, w->width(), w->height()};
  return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  QWidget *w = toWidget(hWnd);
  if (!w || !lpRect) return FALSE;
  // A top-level window reports its outer frame. A child reports its own size at its position on
  // the screen.
  QRect frame = w->isWindow() ? w->frameGeometry() : QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
  *lpRect = RECT{frame.left(), frame.top(), frame.left() + frame.width(),
                 frame.top() + frame.height()};
  return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL) {
  QWidget *w = toWidget(hWnd);
  if (!w) return FALSE;
  if (lpRect) {
    // RECT's right and bottom are exclusive, so the width is right minus left.
    w->update(QRect(lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                    lpRect->bottom - lpRect->top));
  } else {
    w->update();
  }
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  QWidget *w = toWidget(hWnd);
  if (!w) return FALSE;
  // repaint paints at once, whereas InvalidateRect's update only schedules a paint.
  w->repaint();
  return TRUE;
}

// Icon sizes are fixed. The screen size comes from the primary screen, or 1024 by 768 without an
// application or a screen. Every other metric is 0.
int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXSCREEN:
    case SM_CYSCREEN:
      if (QGuiApplication::instance()) {
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
          QSize size = screen->size();
          return nIndex == SM_CXSCREEN ? size.width() : size.height();
        }
      }
      return nIndex == SM_CXSCREEN ? 1024 : 768;
    default:
      return 0;
  }
}

DWORD GetSysColor(int nIndex) {
  // Without an application, a default palette is used. Any index other than the window and
  // window-text colours gets the window background colour.
  QPalette palette = QGuiApplication::instance() ? QApplication::palette() : QPalette();
  QColor color;
  switch (nIndex) {
    case COLOR_WINDOW:
      color = palette.color(QPalette::Base);
      break;
    case COLOR_WINDOWTEXT:
      color = palette.color(QPalette::Text);
      break;
    default:
      color = palette.color(QPalette::Window);
      break;
  }
  return RGB(color.red(), color.green(), color.blue());
}

BOOL MessageBeep(UINT) {
  if (QGuiApplication::instance()) QApplication::beep();
  return TRUE;
}

LONG GetDialogBaseUnits() {
  afxq::BaseUnits units = afxq::baseUnits(QFont("MS Sans Serif", 8));
  return MAKELONG(units.cx, units.cy);
}

BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
  QWidget *w = toWidget(hDlg);
  if (!w || !lpRect) return FALSE;
  afxq::BaseUnits units = afxq::baseUnits(w->font());
  // Dialog units are quarters of the horizontal base unit and eighths of the vertical one: a left
  // of 8 with cx 6 becomes 12 pixels.
  lpRect->left = afxq::mulDiv(lpRect->left, units.cx, 4);
  lpRect->right = afxq::mulDiv(lpRect->right, units.cx, 4);
  lpRect->top = afxq::mulDiv(lpRect->top, units.cy, 8);
  lpRect->bottom = afxq::mulDiv(lpRect->bottom, units.cy, 8);
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  // Queued like the platform's WM_QUIT, so that a loop that has not started yet still ends.
  if (QCoreApplication *app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, [nExitCode]() { QCoreApplication::exit(nExitCode); },
                              Qt::QueuedConnection);
  }
}
