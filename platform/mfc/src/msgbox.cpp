// Message boxes: the platform's icons, button sets and return ids over QMessageBox.

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "mfc_internal.h"

namespace afxq {

namespace {

// One button of a box: the id the box returns when it is chosen, the Qt standard button to add,
// and the label, which is read only when standard is NoButton.
struct ButtonSpec {
  int id;
  QMessageBox::StandardButton standard;  // NoButton: a button of our own
  const char *text;
};

// Only the button-set bits are looked at, and the buttons come back in display order. An unknown
// or zero set gives a single OK. The order matters, because the default-button bits of the type
// are an index into this list.
std::vector<ButtonSpec> buttonsFor(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {{IDOK, QMessageBox::Ok, nullptr}, {IDCANCEL, QMessageBox::Cancel, nullptr}};
    case MB_ABORTRETRYIGNORE:
      return {{IDABORT, QMessageBox::Abort, nullptr},
              {IDRETRY, QMessageBox::Retry, nullptr},
              {IDIGNORE, QMessageBox::Ignore, nullptr}};
    case MB_YESNOCANCEL:
      return {{IDYES, QMessageBox::Yes, nullptr},
              {IDNO, QMessageBox::No, nullptr},
              {IDCANCEL, QMessageBox::Cancel, nullptr}};
    case MB_YESNO:
      return {{IDYES, QMessageBox::Yes, nullptr}, {IDNO, QMessageBox::No, nullptr}};
    case MB_RETRYCANCEL:
      return {{IDRETRY, QMessageBox::Retry, nullptr}, {IDCANCEL, QMessageBox::Cancel, nullptr}};
    case MB_CANCELTRYCONTINUE:
      return {{IDCANCEL, QMessageBox::Cancel, nullptr},
              {IDTRYAGAIN, QMessageBox::NoButton, "&Try Again"},
              {IDCONTINUE, QMessageBox::NoButton, "&Continue"}};
    default:
      return {{IDOK, QMessageBox::Ok, nullptr}};
  }
}

// Only the icon bits are looked at. A type with no icon bits, or with bits not listed here, shows
// no icon.
QMessageBox::Icon iconFor(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONEXCLAMATION:
      return QMessageBox::Warning;
    case MB_ICONASTERISK:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// Without a Cancel button (or a single OK) the platform's box ignores Escape.
class EscapeBlocker : public QObject {
 public:
  using QObject::QObject;
  // Returning true consumes the Escape key press so the box cannot close through it. Every other
  // event passes on.
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
      return true;
    }
    return false;
  }
};

}  // namespace

int messageBox(QWidget *owner, const char *text, const char *caption, UINT type) {
  // Without an application object no box can be shown. The result is then 0, which matches no
  // button id.
  if (!haveApplication()) return 0;
  // Remembered before the box opens, so that activation can return here when there is no owner.
  QWidget *before = QApplication::activeWindow();
  QMessageBox box(owner);
  box.setObjectName(QStringLiteral("sandivoMessageBox"));
  box.setWindowTitle(QString::fromUtf8(caption ? caption : "Error"));
  QString body = QString::fromUtf8(text ? text : "");
  // CR LF is replaced before lone CR, so "a\r\nb" becomes "a\nb" and not "a\n\nb".
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  box.setTextFormat(Qt::PlainText);
  box.setText(body);
  box.setIcon(iconFor(type));
  // What the program asked for, for anyone who answers the box in its place.
  box.setProperty("sandivoType", static_cast<uint>(type));
  box.setProperty("sandivoText", QByteArray(text ? text : ""));

  std::vector<ButtonSpec> specs = buttonsFor(type);
  std::vector<QAbstractButton *> buttons;
  QAbstractButton *escape = nullptr;
  for (const ButtonSpec &spec : specs) {
    QAbstractButton *button =
        spec.standard != QMessageBox::NoButton
            ? box.addButton(spec.standard)
            : box.addButton(QString::fromUtf8(spec.text), QMessageBox::AcceptRole);
    button->setProperty("sandivoId", spec.id);
    buttons.push_back(button);
    // Cancel, wherever it stands in the set, is what Escape and closing the window choose.
    if (spec.id == IDCANCEL) escape = button;
  }
  QVariantList ids;
  for (const ButtonSpec &spec : specs) ids << spec.id;
  box.setProperty("sandivoIds", ids);
  // A lone button, such as the default OK, answers Escape too. A set of two or more without
  // Cancel, such as Yes/No, gets the blocking filter instead.
  if (!escape && specs.size() == 1) escape = buttons.front();
  EscapeBlocker blocker;
  if (escape) box.setEscapeButton(escape);
  else box.installEventFilter(&blocker);
  // The default-button bits give a zero-based index: MB_DEFBUTTON2 gives 1 and picks No in a
  // Yes/No/Cancel set. An index past the last button falls back to the first.
  size_t defaultIndex = (type & MB_DEFMASK) >> 8;
  if (defaultIndex >= buttons.size()) defaultIndex = 0;
  if (auto *push = qobject_cast<QPushButton *>(buttons[defaultIndex])) box.setDefaultButton(push);

  suspendWaitCursor();
  box.exec();
  QAbstractButton *clicked = box.clickedButton();
  // Closing the box without a click counts as its escape button. When there is none, the result is
  // IDCANCEL.
  if (!clicked) clicked = escape;
  int result = clicked ? clicked->property("sandivoId").toInt() : IDCANCEL;
  // Activation goes back to the owner, or else to the window that was active before the box
  // opened.
  reactivate(owner ? owner : before);
  return result;
}

}  // namespace afxq

// The box is owned by the top-level window that holds the handle's widget, not by the control
// itself. An unregistered handle gives a box with no owner.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  QWidget *owner = afxq::toWidget(hWnd);
  return afxq::messageBox(owner ? owner->window() : nullptr, lpText, lpCaption, uType);
}
