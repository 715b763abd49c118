// Internals of the dialog layer: how handles map to Qt widgets, the per-window state the
// platform keeps, and the native behaviour of each window class.
#pragma once

#include <afxwin.h>

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPainter;

class QTextEdit;

namespace afxq {

// Clears memory in a way the compiler keeps.
void secureClear(void *data, size_t size);

// The text of a string-table entry: the program's resources, then the framework's own
// prompts; nullptr when neither has it.
const char *loadStringText(UINT id);

enum class Kind {
  Dialog,
  PushButton,
  CheckBox,
  RadioButton,
  GroupBox,
  Edit,
  MultiLineEdit,
  Label,
  Picture,
  Frame,
  RichEdit,
  Other,
};

struct MenuItem {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::string text;
};

struct MenuData {
  std::vector<MenuItem> items;
};

// What the platform keeps for each window.
struct WndInfo {
  QWidget *widget = nullptr;
  Kind kind = Kind::Other;
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  CWnd *permanent = nullptr;             // attached object (CDialog, DDX_Control member, ...)
  std::unique_ptr<CWnd> temporary;       // object handed out by FromHandle when none attached
  HICON icons[2] = {nullptr, nullptr};   // small, big
  HFONT font = nullptr;
  std::unique_ptr<CMenu> systemMenu;      // created on first GetSystemMenu; owns its items
  int defId = 0;                         // dialogs: the default push button
  int dispatchDepth = 0;                 // messages being handled for this window
  bool lockoutNotify = false;            // dialogs: inside UpdateData
  QPointer<QWidget> owner;               // top-level windows: the owner to reactivate
  QPainter *painter = nullptr;           // set during WM_PAINT
};

HWND toHwnd(QWidget *widget);
// The widget of a live window handle, or nullptr.
QWidget *toWidget(HWND hwnd);
WndInfo *info(HWND hwnd);
WndInfo *info(QWidget *widget);
// Registers a widget as a window; removed again when the widget is destroyed.
WndInfo &registerWindow(QWidget *widget, Kind kind, int id, DWORD style, DWORD exStyle);
// Deletes the widget (later, when a message of it is being handled) and forgets its handles.
void destroyWindow(HWND hwnd);

// Clears the application's main-window pointer when it names this object.
void forgetMainWindow(CWnd *object);

// Sends a message: to the attached object's WindowProc, or straight to the native handling.
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The window class's own handling of a message.
LRESULT nativeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The rich-edit control's messages (stream-in, background colour, text length).
LRESULT richEditProc(QWidget *widget, UINT message, WPARAM wParam, LPARAM lParam);
// A rich-edit control that is not shown keeps a whole-document RTF stream-in as it came and
// converts it when it is first shown or its text is read: settles that conversion now, or
// drops it when the text is replaced. Any other widget is left alone.
void settleRichText(QWidget *widget);
void dropPendingRichText(QWidget *widget);
// The window of a rich-edit control from a template. Its editor is built when the control is
// first shown or a message needs it: a hidden dialog's rich edits cost little before that.
// `filter` also watches the editor (the dialog's keys).
QWidget *makeRichEdit(QWidget *parent, DWORD style, DWORD exStyle, const QString &text,
                      Qt::FocusPolicy focus, QObject *filter);
// The editor behind a rich-edit control's window (built now when it is not yet); nullptr for
// any other widget.
QTextEdit *richEditor(QWidget *control);

// Sends WM_COMMAND with the notification to the control's parent dialog.
void notifyParent(QWidget *control, UINT code);

// Enter, Escape and the close box of a dialog: the dialog manager's command for the button
// (the default one or IDCANCEL), unless that button exists and is disabled.
void dialogCommand(QWidget *dialog, int id);

// Child window of the dialog with this id.
QWidget *dialogItem(QWidget *dialog, int id);

// Widget text as the platform sees it (UTF-8).
std::string windowText(QWidget *widget);
void setWindowText(QWidget *widget, const char *text);

// A static text control at its template rectangle, widened when its one-line text overshoots
// it by a little.
void fitLabel(QLabel *label);

// Top-level window of a handle (the dialog of a control).
QWidget *topLevel(QWidget *widget);
// False on a platform without a stacking order (offscreen).
bool canRaise();
// After a modal window closed: gives the owner the activation back.
void reactivate(QWidget *owner);
// The owner a modal window gets when the caller names none: the active window, else the
// application's main window.
QWidget *defaultOwner(CWnd *given);

// The message box behind MessageBoxA, CWnd::MessageBox and AfxMessageBox.
int messageBox(QWidget *owner, const char *text, const char *caption, UINT type);

// Icons and fonts behind handles.
QIcon iconOf(HICON icon);
// The picture of a bitmap file (BITMAPFILEHEADER and a DIB); a null image when unreadable.
QImage bitmapImage(const uint8_t *file, size_t size);
// The picture's size from a bitmap file's header, without reading its pixels; invalid when the
// header is not one the DIB reader knows.
QSize bitmapSize(const uint8_t *file, size_t size);
// A picture control whose template bitmap is still to be read (when it is first shown) forgets
// it: the program has given the control another image.
void dropPendingBitmap(QWidget *picture);
// Every image of an icon file (ICONDIR and its entries), in the file's order.
std::vector<QImage> iconImages(const uint8_t *file, size_t size);
QFont fontOf(HFONT font, const QFont &fallback);
HFONT makeFont(const LOGFONTA &logFont);
// The template font's base units (average character width, character height).
struct BaseUnits {
  int cx;
  int cy;
};
BaseUnits baseUnits(const QFont &font);
int mulDiv(int value, int numerator, int denominator);

// The items behind a menu handle, or nullptr.
MenuData *menuOf(HMENU menu);
// The window's system menu (made with the platform's entries on first use), or nullptr when
// the window has no WS_SYSMENU.
CMenu *systemMenu(WndInfo &wi);

// The wait cursor is taken down while a modal window runs (as the platform's cursor follows
// the window under it) and comes back with RestoreWaitCursor.
void suspendWaitCursor();

// Thrown by CDataExchange::Fail, caught by UpdateData.
struct DataExchangeFailed {};

// The system menu popup of a dialog, at the given global position.
void showSystemMenu(QWidget *dialog, const QPoint &globalPos);

// Maps the platform's dialog font names to fonts of this system (once per process).
void installFontSubstitutes();

// Installs Qt's catalog of standard texts for the current default locale (at start the user's
// locale); again after the default locale changed.
void installSystemTranslations();

// Ensures a QApplication exists (for callers outside AfxWinMain); false when none can be
// made.
bool haveApplication();

// The dialog window: keys, close box and system menu as the platform's dialog manager
// handles them.
class DialogWidget : public QDialog {
 public:
  explicit DialogWidget(QWidget *owner);
  // Ends the dialog with the result (EndDialog): the modal loop returns it; a dialog ended
  // before its loop starts does not run one.
  void endModal(int result);
  bool ended() const { return ended_; }
  int endResult() const { return endResult_; }
  bool eventFilter(QObject *watched, QEvent *event) override;

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 public:
  void done(int result) override;
  void reject() override;
  void accept() override;

 private:
  bool closing_ = false;
  bool ended_ = false;
  int endResult_ = 0;
};

// Builds the dialog window and its controls from a template. Returns nullptr when the
// template is missing.
DialogWidget *buildDialog(const void *dialogTemplate, QWidget *owner);

}  // namespace afxq
