// Dialogs from templates: geometry in dialog units of the template font, the controls with
// their styles and notifications, the dialog manager's keys, the system menu, modal loops.

#include <resource_tables.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <cmath>
#include <map>
#include <mutex>
#include <strings.h>

#include "edit.h"
#include "mfc_internal.h"

namespace afxq {

namespace {

// Check boxes and radio buttons without the automatic style only notify; the program sets
// their state.
class CheckBox : public QCheckBox {
 public:
  // The automatic flag is true only for BS_AUTOCHECKBOX and BS_AUTO3STATE. It decides whether a
  // click advances the check state itself. The clicked signal, and with it BN_CLICKED, comes
  // either way.
  CheckBox(const QString &text, QWidget *parent, bool automatic)
      : QCheckBox(text, parent), automatic_(automatic) {}

 protected:
  // QAbstractButton calls this on each click before it emits clicked. Doing nothing here leaves a
  // plain BS_CHECKBOX or BS_3STATE unchanged, so the program's BN_CLICKED handler has to set the
  // state.
  void nextCheckState() override {
    if (automatic_) QCheckBox::nextCheckState();
  }

 private:
  bool automatic_;
};

class RadioButton : public QRadioButton {
 public:
  // Only BS_AUTORADIOBUTTON buttons are auto-exclusive. Checking one of them unchecks the
  // auto-exclusive siblings under the same parent, while plain radio buttons are left for the
  // program to clear.
  RadioButton(const QString &text, QWidget *parent, bool automatic)
      : QRadioButton(text, parent), automatic_(automatic) {
    setAutoExclusive(automatic);
  }

 protected:
  void nextCheckState() override {
    if (automatic_) QRadioButton::nextCheckState();
  }

 private:
  bool automatic_;
};

// Kind of control chosen from the template class. Everything unrecognised becomes Other.
enum class ControlClass { Button, Edit, Static, RichEdit, Other };

// Matches the predefined class atoms first, then the class name without regard to case. A null
// name counts as empty and yields Other. Only the first 8 characters are compared for RichEdit, so
// any name that begins with it, such as RichEdit20A, matches.
ControlClass classOf(const rc::ControlTemplate &c) {
  switch (c.classAtom) {
    case rc::kClassButton:
      return ControlClass::Button;
    case rc::kClassEdit:
      return ControlClass::Edit;
    case rc::kClassStatic:
      return ControlClass::Static;
    default:
      break;
  }
  const char *name = c.className ? c.className : "";
  if (strcasecmp(name, "Button") == 0) return ControlClass::Button;
  if (strcasecmp(name, "Edit") == 0) return ControlClass::Edit;
  if (strcasecmp(name, "Static") == 0) return ControlClass::Static;
  if (strncasecmp(name, "RichEdit", 8) == 0) return ControlClass::RichEdit;
  return ControlClass::Other;
}

// The control's text names the bitmap resource, either as an ordinal wrapped by MAKEINTRESOURCEA
// or as a string. An entry without file bytes is returned as null, so callers test one pointer.
const rc::ResourceEntry *templateBitmap(const rc::ControlTemplate &c) {
  const char *name = c.textIsOrdinal ? MAKEINTRESOURCEA(c.textOrdinal) : c.text;
  const rc::ResourceEntry *entry = rc::findBitmap(nullptr, name);
  return entry && entry->fileImage ? entry : nullptr;
}

QPixmap bitmapPixmap(const rc::ResourceEntry *entry) {
  if (!entry) return QPixmap();
  return QPixmap::fromImage(bitmapImage(entry->fileImage, entry->fileSize));
}

// The bitmap of a picture control, read when the control is first shown: the pictures of a
// dialog created hidden (a modeless one waiting for its button) cost nothing before that.
class PendingBitmap : public QObject {
 public:
  // Parented to the label, so it is deleted together with it. It watches the label's events until
  // the first show.
  PendingBitmap(QLabel *label, const rc::ResourceEntry *entry) : QObject(label), entry_(entry) {
    label->installEventFilter(this);
  }
  // On the first Show event it decodes the pixmap and clears entry_ so this happens once, then
  // removes itself as filter. It returns false so the show itself goes on unchanged.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Show && entry_) {
      static_cast<QLabel *>(watched)->setPixmap(bitmapPixmap(entry_));
      entry_ = nullptr;
      watched->removeEventFilter(this);
    }
    return false;
  }
  // With entry_ cleared, a later Show leaves whatever pixmap the label already holds.
  void drop() { entry_ = nullptr; }

 private:
  const rc::ResourceEntry *entry_;
};

// Same name rule as templateBitmap, loaded through LoadIconA with no instance handle.
HICON templateIcon(const rc::ControlTemplate &c) {
  const char *name = c.textIsOrdinal ? MAKEINTRESOURCEA(c.textOrdinal) : c.text;
  return LoadIconA(nullptr, name);
}

// Maps the template's class and style bits to a widget and a Kind. Pictures and etched lines may
// change the rectangle they were given. The common registration, state and event-filter steps at
// the end apply to every kind.
QWidget *makeControl(DialogWidget *dialog, const rc::ControlTemplate &c, const QRect &rect) {
  DWORD style = c.style;
  QString text = QString::fromUtf8(c.text ? c.text : "");
  QWidget *widget = nullptr;
  Kind kind = Kind::Other;
  bool tabStop = (style & WS_TABSTOP) != 0;
  QRect geometry = rect;

  switch (classOf(c)) {
    case ControlClass::Button: {
      // Any button type other than group box, check box or radio button falls through to a push
      // button, BS_DEFPUSHBUTTON included.
      DWORD type = style & BS_TYPEMASK;
      if (type == BS_GROUPBOX) {
        auto *group = new QGroupBox(text, dialog);
        group->setFocusPolicy(Qt::NoFocus);
        widget = group;
        kind = Kind::GroupBox;
      } else if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
                 type == BS_AUTO3STATE) {
        auto *box = new CheckBox(text, dialog, type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE);
        box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        widget = box;
        kind = Kind::CheckBox;
      } else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
        widget = new RadioButton(text, dialog, type == BS_AUTORADIOBUTTON);
        kind = Kind::RadioButton;
      } else {
        auto *push = new QPushButton(text, dialog);
        // With autoDefault, a push button that takes the focus in the dialog becomes Qt's default
        // button for the time it has it.
        push->setAutoDefault(true);
        widget = push;
        kind = Kind::PushButton;
      }
      // Every button but the group box notifies its clicks.
      if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [button]() { notifyParent(button, BN_CLICKED); });
      // Without WS_TABSTOP, Tab skips the button but a click still focuses it. A group box never
      // takes focus.
      if (!tabStop) widget->setFocusPolicy(kind == Kind::GroupBox ? Qt::NoFocus : Qt::ClickFocus);
      break;
    }
    case ControlClass::Edit: {
      // WS_BORDER or the client-edge extended style gives a framed edit. Without either, the frame
      // is removed.
      bool framed = (style & WS_BORDER) || (c.exStyle & WS_EX_CLIENTEDGE);
      if (style & ES_MULTILINE) {
        auto *plain = new QPlainTextEdit(dialog);
        plain->setPlainText(text);
        plain->setReadOnly(style & ES_READONLY);
        if (!framed) plain->setFrameShape(QFrame::NoFrame);
        // Scroll bars appear only for WS_VSCROLL or WS_HSCROLL. Otherwise they are never shown,
        // even for overflowing text.
        plain->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
        plain->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                                 : Qt::ScrollBarAlwaysOff);
        widget = plain;
        kind = Kind::MultiLineEdit;
        QObject::connect(plain, &QPlainTextEdit::textChanged, plain,
                         [plain]() { notifyParent(plain, EN_CHANGE); });
      } else {
        auto *edit = new EditControl(text, dialog);
        if (style & ES_PASSWORD) edit->setEchoMode(QLineEdit::Password);
        edit->setReadOnly(style & ES_READONLY);
        edit->setFrame(framed);
        if (style & ES_CENTER) edit->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        // Tested after ES_CENTER, so when both bits are set the text is right-aligned.
        if (style & ES_RIGHT) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        widget = edit;
        kind = Kind::Edit;
        QObject::connect(edit, &QLineEdit::textChanged, edit,
                         [edit]() { notifyParent(edit, EN_CHANGE); });
      }
      widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
      break;
    }
    case ControlClass::Static: {
      DWORD type = style & SS_TYPEMASK;
      if (type == SS_BITMAP || type == SS_ICON) {
        auto *label = new QLabel(dialog);
        QSize size;
        if (type == SS_BITMAP) {
          const rc::ResourceEntry *bitmap = templateBitmap(c);
          // bitmapSize reads only the header, so a valid size lets the decoding wait for the first
          // show. When the header gives no valid size, the image is decoded now and its size comes
          // from the pixmap, which may be null.
          size = bitmap ? bitmapSize(bitmap->fileImage, bitmap->fileSize) : QSize();
          if (size.isValid()) {
            new PendingBitmap(label, bitmap);
          } else {
            const QPixmap pixmap = bitmapPixmap(bitmap);
            label->setPixmap(pixmap);
            size = pixmap.size();
          }
        } else {
          // Icons are drawn at 32×32 pixels.
          const QPixmap pixmap = iconOf(templateIcon(c)).pixmap(32, 32);
          label->setPixmap(pixmap);
          size = pixmap.size();
        }
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (style & SS_SUNKEN) {
          label->setFrameShape(QFrame::Panel);
          label->setFrameShadow(QFrame::Sunken);
        }
        // The platform sizes a picture control to its image, unless the real-size style keeps
        // the control's rectangle (and clips the image).
        if (!(style & SS_REALSIZEIMAGE) && size.isValid() && !size.isEmpty()) {
          int frame = 2 * label->frameWidth();
          geometry.setSize(size + QSize(frame, frame));
        }
        widget = label;
        kind = Kind::Picture;
      } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME ||
                 type == SS_BLACKFRAME || type == SS_GRAYFRAME || type == SS_WHITEFRAME ||
                 type == SS_BLACKRECT || type == SS_GRAYRECT || type == SS_WHITERECT) {
        auto *frame = new QFrame(dialog);
        frame->setFrameShape(type == SS_ETCHEDHORZ   ? QFrame::HLine
                             : type == SS_ETCHEDVERT ? QFrame::VLine
                                                     : QFrame::Box);
        // The range test relies on SS_ETCHEDHORZ, SS_ETCHEDVERT and SS_ETCHEDFRAME being
        // consecutive values. The black, gray and white frames and rectangles fall outside it and
        // stay plain.
        frame->setFrameShadow(type <= SS_ETCHEDFRAME && type >= SS_ETCHEDHORZ ? QFrame::Sunken
                                                                              : QFrame::Plain);
        // A horizontal etched line at least 2 pixels tall keeps the sunken line from being clipped
        // when the converted height is 0 or 1.
        if (type == SS_ETCHEDHORZ) geometry.setHeight(std::max(2, geometry.height()));
        widget = frame;
        kind = Kind::Frame;
      } else {
        auto *label = new QLabel(dialog);
        Qt::Alignment align = Qt::AlignTop;
        if (type == SS_CENTER) align |= Qt::AlignHCenter;
        else if (type == SS_RIGHT) align |= Qt::AlignRight;
        else align |= Qt::AlignLeft;
        label->setAlignment(align);
        // Only SS_LEFT, SS_CENTER and SS_RIGHT wrap. Other text types, such as SS_LEFTNOWORDWRAP,
        // keep each line whole.
        label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
        // Plain text, so a caption that contains markup characters is shown as written.
        label->setTextFormat(Qt::PlainText);
        if (style & SS_SUNKEN) {
          label->setFrameShape(QFrame::Panel);
          label->setFrameShadow(QFrame::Sunken);
        }
        widget = label;
        kind = Kind::Label;
      }
      widget->setFocusPolicy(Qt::NoFocus);
      break;
    }
    case ControlClass::RichEdit: {
      // Rich edits get the same focus rule as edits: strong focus with a tab stop, click focus
      // without.
      widget = makeRichEdit(dialog, style, c.exStyle, text, tabStop ? Qt::StrongFocus : Qt::ClickFocus,
                            dialog);
      kind = Kind::RichEdit;
      break;
    }
    case ControlClass::Other: {
      // An unknown class becomes an empty panel that takes no focus. Its id and styles are still
      // registered below, so lookups by id still find it.
      auto *frame = new QFrame(dialog);
      frame->setFrameShape(QFrame::StyledPanel);
      frame->setFocusPolicy(Qt::NoFocus);
      widget = frame;
      kind = Kind::Other;
      break;
    }
  }

  // Every kind passes through these steps. The geometry set here is the one adjusted above, for
  // pictures and etched lines.
  registerWindow(widget, kind, c.id, style, c.exStyle);
  widget->setGeometry(geometry);
  if (kind == Kind::Label) {
    widget->setProperty("sandivoRect", geometry);
    setWindowText(widget, c.text ? c.text : "");
  }
  if (style & WS_DISABLED) widget->setEnabled(false);
  // A control without WS_VISIBLE starts hidden. The program can show it later through its window.
  if (!(style & WS_VISIBLE)) widget->setVisible(false);
  // Lowering puts the group box under its siblings whatever its place in the template, so the
  // controls inside it stay on top.
  if (kind == Kind::GroupBox) widget->lower();
  widget->installEventFilter(dialog);
  // Scroll areas get their mouse events on the viewport, so the dialog filters that as well as the
  // area.
  if (auto *area = qobject_cast<QAbstractScrollArea *>(widget)) area->viewport()->installEventFilter(dialog);
  return widget;
}

// CustomizeWindowHint makes the window show only the hints added here. WS_CAPTION is two bits, and
// a title needs both of them.
Qt::WindowFlags windowFlags(DWORD style, bool owned) {
  Qt::WindowFlags flags = owned ? Qt::Dialog : Qt::Window;
  flags |= Qt::CustomizeWindowHint;
  if ((style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

}  // namespace

// Rounds half away from zero and returns -1 for a zero denominator. The product is taken in 64
// bits. For example, mulDiv(7, 6, 4): 42 gives (42+2)/4 = 11, and mulDiv(-7, 6, 4): -42 gives
// (-42-2)/4 = -11.
int mulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  long long product = static_cast<long long>(value) * numerator;
  long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

BaseUnits baseUnits(const QFont &font) {
  // Measuring asks the font system to resolve the font each time; every dialog of a template
  // font gets the same answer, so it is kept per font.
  static std::mutex lock;
  // Keyed by QFont::key(). The lock is released while measuring, so two threads may measure the
  // same font, and emplace then keeps the first result.
  static std::map<QString, BaseUnits> measured;
  const QString key = font.key();
  {
    std::lock_guard<std::mutex> guard(lock);
    auto it = measured.find(key);
    if (it != measured.end()) return it->second;
  }
  QFontMetrics metrics(font);
  int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The platform's character height rounds ascent and descent up each on its own.
  QFontMetricsF exact(font);
  // For example, an ascent of 10.3 and a descent of 2.1 give 11 + 3 = 14.
  int height = static_cast<int>(std::ceil(exact.ascent()) + std::ceil(exact.descent()));
  // The horizontal unit is the average width of the 52 letters, rounded to nearest. A width of 312
  // gives 312/26 = 12, then (12+1)/2 = 6.
  const BaseUnits units{(width / 26 + 1) / 2, height};
  std::lock_guard<std::mutex> guard(lock);
  measured.emplace(key, units);
  return units;
}

// The template's font is used only with DS_SETFONT and a non-empty name. A point size of 0 means
// 8. A weight of 0 keeps the default weight, and any other weight is clamped to 1..1000.
QFont templateFont(const rc::DialogTemplate &t) {
  QString family = QStringLiteral("MS Sans Serif");
  int points = 8;
  if ((t.style & DS_SETFONT) && t.fontName && *t.fontName) {
    family = QString::fromUtf8(t.fontName);
    points = t.pointSize ? t.pointSize : 8;
  }
  QFont font(family, points);
  if (t.weight) font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(t.weight, 1, 1000)));
  font.setItalic(t.italic != 0);
  return font;
}

// Returns null for a null template. Horizontal dialog units are a quarter of cx and vertical ones
// an eighth of cy. With units {6, 13}, a 50×14 button becomes 75×23 pixels: 300/4 = 75, and 182/8
// rounds to 23.
DialogWidget *buildDialog(const void *dialogTemplate, QWidget *owner) {
  const auto *t = static_cast<const rc::DialogTemplate *>(dialogTemplate);
  if (!t) return nullptr;
  auto *dialog = new DialogWidget(owner);
  dialog->setWindowFlags(windowFlags(t->style, owner != nullptr));
  dialog->setWindowTitle(QString::fromUtf8(t->caption ? t->caption : ""));
  QFont font = templateFont(*t);
  dialog->setFont(font);
  BaseUnits units = baseUnits(font);
  auto toPixels = [&](int x, int y, int cx, int cy) {
    return QRect(mulDiv(x, units.cx, 4), mulDiv(y, units.cy, 8), mulDiv(cx, units.cx, 4),
                 mulDiv(cy, units.cy, 8));
  };
  QRect client = toPixels(0, 0, t->cx, t->cy);
  // The dialog's size is fixed to the template's client area, so the user cannot resize it.
  dialog->setFixedSize(client.size());
  WndInfo &wi = registerWindow(dialog, Kind::Dialog, 0, t->style, t->exStyle);
  wi.owner = owner;
  for (size_t i = 0; i < t->controlCount; ++i) {
    const rc::ControlTemplate &c = t->controls[i];
    QWidget *control = makeControl(dialog, c, toPixels(c.x, c.y, c.cx, c.cy));
    // The first BS_DEFPUSHBUTTON in template order becomes the id DM_GETDEFID answers with and
    // Qt's default button. Once a non-zero id is stored, later ones stay plain.
    if (!wi.defId && qobject_cast<QPushButton *>(control) &&
        (c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      wi.defId = c.id;
      static_cast<QPushButton *>(control)->setDefault(true);
    }
  }
  return dialog;
}

// ---- the dialog window ----

DialogWidget::DialogWidget(QWidget *owner) : QDialog(owner) { setSizeGripEnabled(false); }

// closing_ is set around QDialog::done so that any call to done made during it goes straight to
// QDialog instead of starting another SC_CLOSE.
void DialogWidget::endModal(int result) {
  ended_ = true;
  endResult_ = result;
  closing_ = true;
  QDialog::done(result);
  closing_ = false;
}

// Outside endModal, the result is dropped. The request becomes SC_CLOSE, so the program's own
// handlers decide whether and how the dialog ends.
void DialogWidget::done(int result) {
  if (closing_) {
    QDialog::done(result);
    return;
  }
  // Qt's own ways of ending a dialog go through the dialog manager's IDCANCEL, as the close
  // box does on the platform.
  sendMessage(toHwnd(this), WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Both arrive at done, so their 0 and 1 only count while closing_ is set.
void DialogWidget::reject() { done(0); }
void DialogWidget::accept() { done(1); }

namespace {
// ShortcutOverride is matched too, so that accepting it keeps Alt+Space from triggering a shortcut
// before the key press arrives.
bool isAltSpace(QEvent *event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  return key->key() == Qt::Key_Space && (key->modifiers() & Qt::AltModifier);
}
}  // namespace

// Only the key press opens the menu. Both events are consumed, so the focused control never sees
// Alt+Space.
bool DialogWidget::eventFilter(QObject *watched, QEvent *event) {
  if (isAltSpace(event)) {
    if (event->type() == QEvent::KeyPress) {
      showSystemMenu(this, mapToGlobal(QPoint(0, 0)));
    }
    event->accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// The base handler called here is QWidget's, not QDialog's, so Qt's own Escape and default-button
// handling never run. The keypad modifier is dropped, so keypad Enter counts as Return.
void DialogWidget::keyPressEvent(QKeyEvent *event) {
  WndInfo *wi = info(this);
  if (!wi) {
    QWidget::keyPressEvent(event);
    return;
  }
  if (isAltSpace(event)) {
    showSystemMenu(this, mapToGlobal(QPoint(0, 0)));
    return;
  }
  Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
    dialogCommand(this, IDCANCEL);
    return;
  }
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
    LRESULT def = sendMessage(toHwnd(this), DM_GETDEFID, 0, 0);
    // DM_GETDEFID answers with DC_HASDEFID in the high word when a default id is set. For example,
    // button 1001 is commanded by its low word; otherwise the command is IDOK.
    dialogCommand(this, HIWORD(def) == DC_HASDEFID ? LOWORD(def) : IDOK);
    return;
  }
  QWidget::keyPressEvent(event);
}

void DialogWidget::closeEvent(QCloseEvent *event) {
  // The window stays open. Only the program's SC_CLOSE handling ends it.
  event->ignore();
  sendMessage(toHwnd(this), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::contextMenuEvent(QContextMenuEvent *event) {
  showSystemMenu(this, event->globalPos());
}

// Dialogs with a CDialog lend the painter to the WM_PAINT handler through WndInfo. The record is
// fetched again afterwards, because the handler can leave the widget without one.
void DialogWidget::paintEvent(QPaintEvent *event) {
  WndInfo *wi = info(this);
  if (!wi || !wi->permanent) {
    QDialog::paintEvent(event);
    return;
  }
  QPainter painter(this);
  wi->painter = &painter;
  sendMessage(toHwnd(this), WM_PAINT, 0, 0);
  if (WndInfo *again = info(this)) again->painter = nullptr;
}

// Builds the popup from the system menu's items, greying MF_GRAYED and MF_DISABLED ones. The popup
// deletes itself when closed. A chosen item is posted as WM_SYSCOMMAND with its id, so it is
// handled after the menu has closed. Nothing happens without a WndInfo or menu data.
void showSystemMenu(QWidget *dialog, const QPoint &globalPos) {
  WndInfo *wi = info(dialog);
  if (!wi) return;
  CMenu *menu = systemMenu(*wi);
  MenuData *data = menu ? menuOf(menu->m_hMenu) : nullptr;
  if (!data) return;
  auto *popup = new QMenu(dialog);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup->setObjectName(QStringLiteral("sandivoSystemMenu"));
  HWND hwnd = toHwnd(dialog);
  for (const MenuItem &item : data->items) {
    if (item.flags & MF_SEPARATOR) {
      popup->addSeparator();
      continue;
    }
    QAction *action = popup->addAction(QString::fromUtf8(item.text.c_str()));
    action->setData(QVariant::fromValue<qulonglong>(item.id));
    action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
    UINT_PTR id = item.id;
    QObject::connect(action, &QAction::triggered, dialog,
                     [hwnd, id]() { PostMessageA(hwnd, WM_SYSCOMMAND, id, 0); });
  }
  popup->popup(globalPos);
}

void installFontSubstitutes() {
  // A static flag makes the substitutions happen once per process. Qt tries the substitute
  // families in list order.
  static bool done = false;
  if (done) return;
  done = true;
  // The platform's dialog fonts are absent here. Their metric-compatible stand-in keeps the
  // texts of a template within their controls; the system's default font comes last.
  const QStringList substitutes = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                   QStringLiteral("DejaVu Sans")};
  for (const char *family : {"MS Sans Serif", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2"}) {
    QFont::insertSubstitutions(QString::fromLatin1(family), substitutes);
  }
}

// Clears every pending load under the picture, so its first show keeps the pixmap it already has.
void dropPendingBitmap(QWidget *picture) {
  if (!picture) return;
  for (QObject *child : picture->children())
    if (auto *pending = dynamic_cast<PendingBitmap *>(child)) pending->drop();
}

// QApplication keeps references to argc and argv, so they are static. The application is created
// only when none exists. The function returns true in every case.
bool haveApplication() {
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "sandivo";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives until the process ends
  }
  installFontSubstitutes();
  installSystemTranslations();
  return true;
}

}  // namespace afxq

// ---- CDialog ----

using afxq::info;
using afxq::toWidget;

BEGIN_MESSAGE_MAP(CDialog, CWnd)
  ON_COMMAND(IDOK, &CDialog::OnOK)
  ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

// The template id also becomes m_nIDHelp and is used as an ordinal name.
CDialog::CDialog(UINT nIDTemplate, CWnd *pParentWnd)
    : m_nIDHelp(nIDTemplate), m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)),
      m_pParentWnd(pParentWnd) {}

CDialog::CDialog(LPCTSTR lpszTemplateName, CWnd *pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  if (m_hWnd) CWnd::DestroyWindow();
}

// The order of steps matters. The widget is linked to this object and m_hWnd is set before
// WM_INITDIALOG, so handlers can reach their controls. The focus and the modeless show come after
// it. Modal dialogs are shown by exec in DoModal.
BOOL CDialog::createFromTemplate(CWnd *ownerWnd, bool modal) {
  if (!afxq::haveApplication()) return FALSE;
  const rc::DialogTemplate *t = rc::findDialog(nullptr, m_lpszTemplateName);
  if (!t) return FALSE;
  QWidget *owner = nullptr;
  if (ownerWnd && ownerWnd->m_hWnd) owner = afxq::topLevel(toWidget(ownerWnd->m_hWnd));
  else owner = afxq::defaultOwner(nullptr);
  afxq::DialogWidget *widget = afxq::buildDialog(t, owner);
  if (!widget) return FALSE;
  afxq::WndInfo *wi = info(widget);
  wi->permanent = this;
  m_hWnd = afxq::toHwnd(widget);
  m_nModalResult = -1;
  m_inModalLoop = false;

  // The first enabled tab stop gets the focus unless OnInitDialog returns FALSE.
  QWidget *first = nullptr;
  // Children in creation order, which is template order. The test uses the template's style bits,
  // not the widgets' current state.
  for (QObject *child : widget->children()) {
    QWidget *control = qobject_cast<QWidget *>(child);
    afxq::WndInfo *ci = control ? info(control) : nullptr;
    if (ci && (ci->style & WS_TABSTOP) && !(ci->style & WS_DISABLED) && (ci->style & WS_VISIBLE)) {
      first = control;
      break;
    }
  }
  LRESULT focusDefault = SendMessage(WM_INITDIALOG, reinterpret_cast<WPARAM>(afxq::toHwnd(first)), 0);
  // A WM_INITDIALOG handler that destroyed the window leaves m_hWnd cleared, and creation then
  // fails.
  if (!m_hWnd) return FALSE;
  // isEnabled is checked again because the handler may have disabled the control.
  if (focusDefault && first && first->isEnabled()) first->setFocus(Qt::TabFocusReason);
  if (!modal && (t->style & WS_VISIBLE)) ShowWindow(SW_SHOW);
  return TRUE;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd *pParentWnd) {
  return Create(MAKEINTRESOURCEA(nIDTemplate), pParentWnd);
}

BOOL CDialog::Create(LPCTSTR lpszTemplateName, CWnd *pParentWnd) {
  m_lpszTemplateName = lpszTemplateName;
  if (pParentWnd) m_pParentWnd = pParentWnd;
  return createFromTemplate(m_pParentWnd, false);
}

// Returns -1 when there is no application or creation fails. The active window from before is
// reactivated when the dialog has no owner. The QPointer notices if the widget is deleted during
// exec. An EndDialog called during WM_INITDIALOG skips the loop entirely.
INT_PTR CDialog::DoModal() {
  if (!afxq::haveApplication()) return -1;
  QWidget *before = QApplication::activeWindow();
  if (!createFromTemplate(m_pParentWnd, true)) return -1;
  auto *widget = static_cast<afxq::DialogWidget *>(toWidget(m_hWnd));
  QPointer<QWidget> owner = info(widget)->owner.data();
  if (!owner) owner = before;
  QPointer<afxq::DialogWidget> guard(widget);
  if (m_hWnd && !widget->ended()) {
    afxq::suspendWaitCursor();
    m_inModalLoop = true;
    widget->setWindowModality(Qt::ApplicationModal);
    widget->exec();
    m_inModalLoop = false;
  }
  // The loop's result is what EndDialog gave, by whichever way it was called.
  INT_PTR result = guard && guard->ended() ? guard->endResult() : m_nModalResult;
  if (m_hWnd) CWnd::DestroyWindow();
  afxq::reactivate(owner);
  return result;
}

void CDialog::EndDialog(int nResult) {
  // Stored here too, so DoModal can still return the result when the widget is gone by the time
  // the loop ends.
  m_nModalResult = nResult;
  ::EndDialog(m_hWnd, nResult);
}

// Copies the members into the controls. TRUE lets the first tab stop take the focus.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // When UpdateData reports failure, the dialog stays open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return CWnd::DefWindowProc(message, wParam, lParam);
}

void CDialog::SetDefID(UINT nID) { SendMessage(DM_SETDEFID, nID, 0); }

DWORD CDialog::GetDefID() const {
  return static_cast<DWORD>(afxq::sendMessage(m_hWnd, DM_GETDEFID, 0, 0));
}

// Walks Qt's focus chain from the focused widget, skipping widgets without Tab focus. When it
// comes back to the focused widget, the focus stays there. Without a focused widget nothing
// happens.
void CDialog::NextDlgCtrl() const {
  if (QWidget *w = toWidget(m_hWnd)) {
    if (QWidget *focus = w->focusWidget()) {
      QWidget *next = focus->nextInFocusChain();
      while (next && next != focus && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
      if (next) next->setFocus(Qt::TabFocusReason);
    }
  }
}

void CDialog::PrevDlgCtrl() const {
  if (QWidget *w = toWidget(m_hWnd)) {
    if (QWidget *focus = w->focusWidget()) {
      QWidget *prev = focus->previousInFocusChain();
      while (prev && prev != focus && !(prev->focusPolicy() & Qt::TabFocus)) prev = prev->previousInFocusChain();
      if (prev) prev->setFocus(Qt::BacktabFocusReason);
    }
  }
}

void CDialog::GotoDlgCtrl(CWnd *pWndCtrl) {
  if (!pWndCtrl) return;
  QWidget *w = toWidget(pWndCtrl->m_hWnd);
  if (!w) return;
  w->setFocus(Qt::TabFocusReason);
  // A line edit also gets all of its text selected.
  if (auto *edit = qobject_cast<QLineEdit *>(w)) edit->selectAll();
}
