// Command targets and windows: message-map dispatch, the window functions of CWnd, data
// exchange, the wait cursor.

#include <afxcmn.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mfc_internal.h"

using afxq::info;
using afxq::toWidget;

// Walks the message map chain of a target.
struct AfxDispatch {
  // Searches the target's own map first and then each base map through pfnGetBaseMap, so a derived
  // entry wins over a base entry for the same message. A map with a null pfnGetBaseMap ends the
  // chain, and within a map the first entry with a null pfn ends the entries. The id range is
  // inclusive: an entry with nID 100 and nLastID 105 matches id 103. Returns null when no map
  // matches.
  static const AFX_MSGMAP_ENTRY *find(const CCmdTarget *target, UINT message, UINT code, UINT id) {
    for (const AFX_MSGMAP *map = target->GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
      for (const AFX_MSGMAP_ENTRY *e = map->lpEntries; e && e->pfn; ++e) {
        if (e->nMessage == message && e->nCode == code && e->nID <= id && id <= e->nLastID) return e;
      }
    }
    return nullptr;
  }
};

namespace {

struct CurrentMessage {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};
// Holds the message that WindowProc is handling on this thread so that Default() can pass the same
// message on. Each thread has its own copy.
thread_local CurrentMessage t_current;

// count nests BeginWaitCursor and EndWaitCursor calls. shown records whether an override cursor is
// pushed, so at most one push is outstanding and setOverrideCursor and restoreOverrideCursor stay
// balanced.
struct WaitCursorState {
  int count = 0;
  bool shown = false;
};
WaitCursorState &waitCursor() {
  static WaitCursorState state;
  return state;
}

void showWaitCursor() {
  WaitCursorState &s = waitCursor();
  // Without an application object nothing is pushed and shown stays false, so a later call can
  // still show the cursor.
  if (!s.shown && QGuiApplication::instance()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    s.shown = true;
  }
}

void hideWaitCursor() {
  WaitCursorState &s = waitCursor();
  if (s.shown && QGuiApplication::instance()) {
    QApplication::restoreOverrideCursor();
    s.shown = false;
  }
}

}  // namespace

namespace afxq {
// Hides the cursor but leaves count unchanged, so RestoreWaitCursor can show it again while a
// BeginWaitCursor is still open.
void suspendWaitCursor() { hideWaitCursor(); }
}  // namespace afxq

// ---- CCmdTarget ----

const AFX_MSGMAP *PASCAL CCmdTarget::GetThisMessageMap() {
  // The only entry is the terminator with a null pfn, and the map has no base, so a lookup that
  // reaches this map ends here without a match.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP *CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// The handler receives a WPARAM with the id in the low word and the code in the high word, and an
// lParam of 0. Returns TRUE only when a map entry was found and called.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void *, void *) {
  const AFX_MSGMAP_ENTRY *entry =
      AfxDispatch::find(this, WM_COMMAND, static_cast<UINT>(nCode), nID);
  if (!entry) return FALSE;
  entry->pfn(this, MAKEWPARAM(nID, nCode), 0);
  return TRUE;
}

void CCmdTarget::BeginWaitCursor() {
  // count rises on every call, but showWaitCursor pushes the cursor only once.
  ++waitCursor().count;
  showWaitCursor();
}

void CCmdTarget::EndWaitCursor() {
  WaitCursorState &s = waitCursor();
  // The count > 0 test makes an unmatched EndWaitCursor do nothing. The cursor is hidden only when
  // the last open Begin ends: two Begins followed by one End leave it shown.
  if (s.count > 0 && --s.count == 0) hideWaitCursor();
}

void CCmdTarget::RestoreWaitCursor() {
  if (waitCursor().count > 0) showWaitCursor();
}

CWaitCursor::CWaitCursor() {
  // Falls back to a temporary CCmdTarget when there is no application object. This works because
  // the wait-cursor state is one static object, not part of any CCmdTarget.
  if (CWinApp *app = AfxGetApp()) app->BeginWaitCursor();
  else CCmdTarget().BeginWaitCursor();
}

CWaitCursor::~CWaitCursor() {
  if (CWinApp *app = AfxGetApp()) app->EndWaitCursor();
  else CCmdTarget().EndWaitCursor();
}

void CWaitCursor::Restore() {
  if (CWinApp *app = AfxGetApp()) app->RestoreWaitCursor();
  else CCmdTarget().RestoreWaitCursor();
}

// ---- CWnd ----

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // If this object is the cached temporary wrapper, only m_hWnd is cleared and the window
  // survives. A permanent wrapper's destruction destroys the native window.
  afxq::forgetMainWindow(this);
  if (!m_hWnd) return;
  HWND hwnd = m_hWnd;
  if (afxq::WndInfo *wi = info(hwnd)) {
    if (wi->permanent == this) wi->permanent = nullptr;
    if (wi->temporary.get() == this) {
      m_hWnd = nullptr;
      return;
    }
  }
  // The handle is cleared before destroyWindow runs, so this object no longer holds it during
  // destruction.
  m_hWnd = nullptr;
  afxq::destroyWindow(hwnd);
}

CWnd *PASCAL CWnd::FromHandlePermanent(HWND hWnd) {
  afxq::WndInfo *wi = info(hWnd);
  return wi ? wi->permanent : nullptr;
}

// Returns the permanent wrapper if there is one. Otherwise it builds, once, a temporary wrapper
// whose class depends on the window's kind; WndInfo owns it and reuses it on later calls. Returns
// null for a handle with no WndInfo.
CWnd *PASCAL CWnd::FromHandle(HWND hWnd) {
  afxq::WndInfo *wi = info(hWnd);
  if (!wi) return nullptr;
  if (wi->permanent) return wi->permanent;
  if (!wi->temporary) {
    switch (wi->kind) {
      case afxq::Kind::Edit:
      case afxq::Kind::MultiLineEdit:
        wi->temporary.reset(new CEdit);
        break;
      case afxq::Kind::PushButton:
      case afxq::Kind::CheckBox:
      case afxq::Kind::RadioButton:
      case afxq::Kind::GroupBox:
        wi->temporary.reset(new CButton);
        break;
      case afxq::Kind::Label:
      case afxq::Kind::Picture:
      case afxq::Kind::Frame:
        wi->temporary.reset(new CStatic);
        break;
      case afxq::Kind::RichEdit:
        wi->temporary.reset(new CRichEditCtrl);
        break;
      default:
        wi->temporary.reset(new CWnd);
        break;
    }
    wi->temporary->m_hWnd = hWnd;
  }
  return wi->temporary.get();
}

BOOL CWnd::Attach(HWND hWndNew) {
  afxq::WndInfo *wi = info(hWndNew);
  // Fails if the handle has no WndInfo or this object already wraps a window. On success it
  // replaces any earlier permanent wrapper of that handle.
  if (!wi || m_hWnd) return FALSE;
  wi->permanent = this;
  m_hWnd = hWndNew;
  return TRUE;
}

HWND CWnd::Detach() {
  HWND hwnd = m_hWnd;
  if (afxq::WndInfo *wi = info(hwnd)) {
    // Clears the permanent link only if it points at this object. The returned handle may be null.
    if (wi->permanent == this) wi->permanent = nullptr;
  }
  m_hWnd = nullptr;
  return hwnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd) { return Attach(hWnd); }

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd *pParent) {
  if (!pParent) return FALSE;
  return Attach(::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)));
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  // The handle is copied first, and WM_DESTROY goes through the normal message path before the
  // native window is destroyed. Returns FALSE when no window is attached.
  HWND hwnd = m_hWnd;
  SendMessage(WM_DESTROY);
  afxq::destroyWindow(hwnd);
  return TRUE;
}

void CWnd::PostNcDestroy() {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The previous current message is saved and restored, so a handler that sends another message
  // still has its own message in Default() afterwards. Dispatch order: WM_COMMAND goes to
  // OnCommand, WM_INITDIALOG on a CDialog goes to OnInitDialog, then a map entry with code 0 and
  // id 0, and otherwise the default handling.
  CurrentMessage saved = t_current;
  t_current = CurrentMessage{message, wParam, lParam};
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) result = DefWindowProc(message, wParam, lParam);
  } else if (message == WM_INITDIALOG && dynamic_cast<CDialog *>(this)) {
    result = static_cast<CDialog *>(this)->OnInitDialog();
  } else if (const AFX_MSGMAP_ENTRY *entry = AfxDispatch::find(this, message, 0, 0)) {
    result = entry->pfn(this, wParam, lParam);
  } else {
    result = DefWindowProc(message, wParam, lParam);
  }
  t_current = saved;
  return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return m_hWnd ? afxq::nativeProc(m_hWnd, message, wParam, lParam) : 0;
}

// Outside WindowProc, t_current holds zeros, so Default then passes message 0.
LRESULT CWnd::Default() { return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam); }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // Example: a wParam of 0x00010064 gives id 100 and code 1.
  UINT id = LOWORD(wParam);
  UINT code = HIWORD(wParam);
  // Notifications of the controls are dropped while the dialog exchanges its data.
  afxq::WndInfo *wi = info(m_hWnd);
  // A nonzero lParam marks a notification from a control. Returning TRUE treats the message as
  // handled, so it does not reach DefWindowProc.
  if (lParam != 0 && wi && wi->lockoutNotify) return TRUE;
  if (OnCmdMsg(id, static_cast<int>(code), nullptr, nullptr)) return TRUE;
  // Only plain commands fall through to the application object's map.
  if (code == CN_COMMAND) {
    if (CWinApp *app = AfxGetApp()) return app->OnCmdMsg(id, static_cast<int>(code), nullptr, nullptr);
  }
  return FALSE;
}

void CWnd::DoDataExchange(CDataExchange *) {}

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnPaint() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnClose() { Default(); }
void CWnd::OnDestroy() { Default(); }

void CWnd::SetWindowText(LPCTSTR lpszString) { ::SetWindowTextA(m_hWnd, lpszString); }

int CWnd::GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const {
  return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
}

void CWnd::GetWindowText(CString &rString) const {
  // The buffer is sized to the text length and length + 1 is passed so the terminator fits.
  // ReleaseBuffer then sets the length from that terminator.
  int length = ::GetWindowTextLengthA(m_hWnd);
  ::GetWindowTextA(m_hWnd, rString.GetBufferSetLength(length), length + 1);
  rString.ReleaseBuffer();
}

int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }

CWnd *CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

void CWnd::GetDlgItem(int nID, HWND *phWnd) const {
  if (phWnd) *phWnd = ::GetDlgItem(m_hWnd, nID);
}

int CWnd::GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const {
  return static_cast<int>(::GetDlgItemTextA(m_hWnd, nID, lpStr, nMaxCount));
}

int CWnd::GetDlgItemText(int nID, CString &rString) const {
  // Returns 0 with an empty string when the item is missing.
  HWND item = ::GetDlgItem(m_hWnd, nID);
  rString.Empty();
  if (!item) return 0;
  if (CWnd *w = FromHandle(item)) w->GetWindowText(rString);
  return rString.GetLength();
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) { ::SetDlgItemTextA(m_hWnd, nID, lpszString); }

// Example: " 42 " is trimmed to "42" and parsed completely, so it succeeds. "12ab" leaves end at
// 'a' and fails. In signed mode "3000000000" fails the int32 range check but passes in unsigned
// mode. Any failure returns 0 and sets *lpTrans to FALSE.
UINT CWnd::GetDlgItemInt(int nID, BOOL *lpTrans, BOOL bSigned) const {
  CString text;
  GetDlgItemText(nID, text);
  text.Trim();
  char *end = nullptr;
  errno = 0;
  long long value = bSigned ? std::strtoll(text, &end, 10) : static_cast<long long>(std::strtoull(text, &end, 10));
  bool ok = !text.IsEmpty() && end && *end == 0 && errno == 0 &&
            (bSigned ? (value >= INT32_MIN && value <= INT32_MAX) : (value >= 0 && value <= UINT32_MAX));
  // strtoull accepts a leading minus sign, so unsigned mode rejects any '-' explicitly.
  if (!bSigned && text.Find('-') >= 0) ok = false;
  if (lpTrans) *lpTrans = ok;
  return ok ? static_cast<UINT>(value) : 0;
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
  CString text;
  // Signed mode reinterprets nValue as int, so 0xFFFFFFFF is shown as "-1".
  if (bSigned) text.Format("%d", static_cast<int>(nValue));
  else text.Format("%u", nValue);
  SetDlgItemText(nID, text);
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

BOOL CWnd::CheckDlgButton(int nIDButton, UINT nCheck) {
  // Returns TRUE whether or not the item exists.
  SendDlgItemMessage(nIDButton, BM_SETCHECK, nCheck, 0);
  return TRUE;
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const {
  return static_cast<UINT>(::SendDlgItemMessageA(m_hWnd, nIDButton, BM_GETCHECK, 0, 0));
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return afxq::sendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendDlgItemMessage(int nID, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
}

CWnd *CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd *PASCAL CWnd::GetFocus() { return FromHandle(::GetFocus()); }
BOOL CWnd::EnableWindow(BOOL bEnable) { return ::EnableWindow(m_hWnd, bEnable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

BOOL CWnd::IsZoomed() const {
  // Reads the state of the top-level window that contains this widget, so a child control reports
  // its window's state.
  QWidget *w = toWidget(m_hWnd);
  return w && w->window()->isMaximized();
}

DWORD CWnd::GetStyle() const {
  afxq::WndInfo *wi = info(m_hWnd);
  return wi ? wi->style : 0;
}

DWORD CWnd::GetExStyle() const {
  afxq::WndInfo *wi = info(m_hWnd);
  return wi ? wi->exStyle : 0;
}

// Builds the new style, but only changed bits with a live effect are applied: disabled, visible
// (SW_SHOWNA shows without activating), and password on a single-line edit backed by QLineEdit.
// Other bits are only stored. The third parameter is ignored. Example: removing WS_VISIBLE from a
// visible window hides it and returns TRUE.
BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT) {
  afxq::WndInfo *wi = info(m_hWnd);
  if (!wi) return FALSE;
  DWORD old = wi->style;
  DWORD style = (old & ~dwRemove) | dwAdd;
  if ((style ^ old) & WS_DISABLED) ::EnableWindow(m_hWnd, !(style & WS_DISABLED));
  if ((style ^ old) & WS_VISIBLE) ::ShowWindow(m_hWnd, (style & WS_VISIBLE) ? SW_SHOWNA : SW_HIDE);
  if ((style ^ old) & ES_PASSWORD && (wi->kind == afxq::Kind::Edit)) {
    if (auto *edit = qobject_cast<QLineEdit *>(wi->widget)) {
      edit->setEchoMode((style & ES_PASSWORD) ? QLineEdit::Password : QLineEdit::Normal);
    }
  }
  wi->style = style;
  return old != style;
}

CWnd *CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

CWnd *CWnd::GetOwner() const {
  afxq::WndInfo *wi = info(m_hWnd);
  // Uses the stored owner while the QPointer still refers to a live widget, and otherwise falls
  // back to the parent.
  if (wi && wi->owner) return FromHandle(afxq::toHwnd(wi->owner.data()));
  return GetParent();
}

CWnd *CWnd::GetTopLevelParent() const {
  QWidget *w = toWidget(m_hWnd);
  return w ? FromHandle(afxq::toHwnd(w->window())) : nullptr;
}

CWnd *PASCAL CWnd::GetActiveWindow() { return FromHandle(::GetActiveWindow()); }
CWnd *CWnd::SetActiveWindow() { return FromHandle(::SetActiveWindow(m_hWnd)); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }

void CWnd::BringWindowToTop() {
  if (QWidget *w = toWidget(m_hWnd)) w->window()->raise();
}

void CWnd::CenterWindow(CWnd *pAlternateOwner) {
  QWidget *w = toWidget(m_hWnd);
  if (!w) return;
  QWidget *around = pAlternateOwner ? toWidget(pAlternateOwner->m_hWnd) : w->parentWidget();
  // Centers on the alternate owner's top-level frame, otherwise on the parent's top-level frame,
  // otherwise on the screen's available area. If none of these gives a valid area, the window is
  // not moved. Example: area centre (500,400) and a 200x100 widget give a move to (400,350).
  QRect area = around ? around->window()->frameGeometry()
                      : (w->screen() ? w->screen()->availableGeometry() : QRect());
  if (area.isValid()) w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

void CWnd::GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
void CWnd::GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL) {
  if (QWidget *w = toWidget(m_hWnd)) w->setGeometry(x, y, nWidth, nHeight);
}

void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint) {
  // Converts the rectangle's edges into a size: left 10 and right 110 give a width of 100.
  if (lpRect) MoveWindow(lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                         lpRect->bottom - lpRect->top, bRepaint);
}

void CWnd::Invalidate(BOOL bErase) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }

int CWnd::MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType) {
  // A null caption becomes the application name. The owner is this window's top-level window, or
  // the default owner when no widget exists.
  if (!lpszCaption) lpszCaption = AfxGetAppName();
  QWidget *w = toWidget(m_hWnd);
  return afxq::messageBox(w ? w->window() : afxq::defaultOwner(nullptr), lpszText, lpszCaption, nType);
}

CMenu *CWnd::GetSystemMenu(BOOL bRevert) const {
  afxq::WndInfo *wi = info(m_hWnd);
  if (!wi) return nullptr;
  // With bRevert set, the cached system menu is dropped and null is returned.
  if (bRevert) {
    wi->systemMenu.reset();
    return nullptr;
  }
  return afxq::systemMenu(*wi);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
  return reinterpret_cast<HICON>(
      afxq::sendMessage(m_hWnd, WM_GETICON, bBigIcon ? ICON_BIG : ICON_SMALL, 0));
}

void CWnd::SetFont(CFont *pFont, BOOL bRedraw) {
  // A null font sends a null handle.
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(pFont ? pFont->m_hObject : nullptr), bRedraw);
}

CFont *CWnd::GetFont() const {
  return CFont::FromHandle(reinterpret_cast<HFONT>(afxq::sendMessage(m_hWnd, WM_GETFONT, 0, 0)));
}

// Sets lockoutNotify while the exchange runs, so notifications raised by writing control values
// are dropped in OnCommand. The previous value is restored afterwards, which lets exchanges nest.
// Returns FALSE when the exchange throws DataExchangeFailed.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  afxq::WndInfo *wi = info(m_hWnd);
  if (!wi) return FALSE;
  QPointer<QWidget> guard(wi->widget);
  bool outer = wi->lockoutNotify;
  wi->lockoutNotify = true;
  CDataExchange dx(this, bSaveAndValidate);
  BOOL ok = TRUE;
  try {
    DoDataExchange(&dx);
  } catch (const afxq::DataExchangeFailed &) {
    ok = FALSE;
  }
  // The window can be destroyed during DoDataExchange, so wi may no longer be valid. The guard
  // checks that the widget still exists, and its WndInfo is looked up again.
  if (guard) {
    if (afxq::WndInfo *again = info(guard.data())) again->lockoutNotify = outer;
  }
  return ok;
}

// ---- controls ----

HBITMAP CStatic::SetBitmap(HBITMAP hBitmap) {
  return reinterpret_cast<HBITMAP>(
      SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
}

HICON CStatic::SetIcon(HICON hIcon) {
  return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0));
}

int CButton::GetCheck() const {
  return static_cast<int>(afxq::sendMessage(m_hWnd, BM_GETCHECK, 0, 0));
}

void CButton::SetCheck(int nCheck) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(nCheck), 0); }

void CEdit::LimitText(int nChars) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0); }

UINT CEdit::GetLimitText() const {
  return static_cast<UINT>(afxq::sendMessage(m_hWnd, EM_GETLIMITTEXT, 0, 0));
}

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL) {
  SendMessage(EM_SETSEL, static_cast<WPARAM>(nStartChar), static_cast<LPARAM>(nEndChar));
}

void CEdit::ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo) {
  SendMessage(EM_REPLACESEL, static_cast<WPARAM>(bCanUndo), reinterpret_cast<LPARAM>(lpszNewText));
}

BOOL CEdit::SetReadOnly(BOOL bReadOnly) {
  return static_cast<BOOL>(SendMessage(EM_SETREADONLY, static_cast<WPARAM>(bReadOnly), 0));
}

void CEdit::SetPasswordChar(TCHAR ch) {
  // Casting through unsigned char keeps characters above 127 from sign-extending: a char holding
  // -23 becomes 233, not a huge WPARAM.
  SendMessage(EM_SETPASSWORDCHAR, static_cast<WPARAM>(static_cast<unsigned char>(ch)), 0);
}
