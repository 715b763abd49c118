// The framework's core classes as the program uses them: application object, windows and
// dialogs with message maps and data exchange, fonts, menus, paint contexts, the wait cursor,
// message boxes and file search. Written for this stand-in, drawn with Qt 6 Widgets behind the
// platform's handles; the program's own code sees only the framework's documented interface.
#pragma once

#include <windows.h>
#include <winuser.h>
#include <richedit.h>
#include <winres_api.h>

#include <afx.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#define AFXAPI
#define AFX_CDECL
#ifndef PASCAL
#define PASCAL
#endif
#define afx_msg
#define AFX_MSG_CALL

#ifndef _T
#define _T(x) x
#define _TEXT(x) x
#endif
#ifndef TEXT
#define TEXT(x) x
#endif

#ifndef ASSERT
#define ASSERT(f) ((void)0)
#endif
#ifndef VERIFY
#define VERIFY(f) ((void)(f))
#endif
#ifndef ASSERT_VALID
#define ASSERT_VALID(p) ((void)0)
#endif
#ifndef TRACE
#define TRACE(...) ((void)0)
#endif

// Run-time class information is not used by this program; the macros exist so that the usual
// declarations compile.
#define DECLARE_DYNAMIC(class_name)
#define IMPLEMENT_DYNAMIC(class_name, base_class_name)
#define DECLARE_DYNCREATE(class_name)
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)

// Framework command ids and string ids.
#define ID_HELP 0xE146
#define ID_DEFAULT_HELP 0xE147
#define AFX_IDP_PARSE_UINT 0xF117

#define CN_COMMAND 0

class CCmdTarget;
class CWnd;
class CDialog;
class CMenu;
class CFont;
class CDataExchange;
class CWinApp;

// Message maps: static tables of (message, notification, id range, handler). The handler is a
// small generated function that calls the member with the message's arguments.
typedef LRESULT (*AFX_PMSG)(CCmdTarget *target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP *(*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY *lpEntries;
};

namespace afx_detail {
template <class F> struct MemberClass;
template <class C, class R, class... A> struct MemberClass<R (C::*)(A...)> { typedef C type; };

// void f()
template <auto F> LRESULT callVoid(CCmdTarget *t, WPARAM, LPARAM) {
  typedef typename MemberClass<decltype(F)>::type C;
  (static_cast<C *>(t)->*F)();
  return 0;
}
// void f(UINT, LPARAM)
template <auto F> LRESULT callUintLparam(CCmdTarget *t, WPARAM w, LPARAM l) {
  typedef typename MemberClass<decltype(F)>::type C;
  (static_cast<C *>(t)->*F)(static_cast<UINT>(w), l);
  return 0;
}
// R f() returning a handle or a number
template <auto F> LRESULT callResult(CCmdTarget *t, WPARAM, LPARAM) {
  typedef typename MemberClass<decltype(F)>::type C;
  return (LRESULT)((static_cast<C *>(t)->*F)());
}
// void f(UINT) for command ranges
template <auto F> LRESULT callRange(CCmdTarget *t, WPARAM w, LPARAM) {
  typedef typename MemberClass<decltype(F)>::type C;
  (static_cast<C *>(t)->*F)(LOWORD(w));
  return 0;
}
// LRESULT f(WPARAM, LPARAM)
template <auto F> LRESULT callMessage(CCmdTarget *t, WPARAM w, LPARAM l) {
  typedef typename MemberClass<decltype(F)>::type C;
  return (static_cast<C *>(t)->*F)(w, l);
}
}  // namespace afx_detail

#define DECLARE_MESSAGE_MAP()                            \
 protected:                                              \
  static const AFX_MSGMAP *PASCAL GetThisMessageMap();   \
  virtual const AFX_MSGMAP *GetMessageMap() const;

// The same for the framework's own classes, whose other overrides are marked as such.
#define AFX_DECLARE_MESSAGE_MAP_OVERRIDE()               \
 protected:                                              \
  static const AFX_MSGMAP *PASCAL GetThisMessageMap();   \
  const AFX_MSGMAP *GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
  const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); }   \
  const AFX_MSGMAP *PASCAL theClass::GetThisMessageMap() {                            \
    typedef theClass ThisClass;                                                       \
    typedef baseClass TheBaseClass;                                                   \
    (void)sizeof(ThisClass);                                                          \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {

#define END_MESSAGE_MAP()                                                              \
  { 0, 0, 0, 0, nullptr }                                                              \
  }                                                                                    \
  ;                                                                                    \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                  \
  }

#define ON_COMMAND(id, memberFxn) \
  {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), &afx_detail::callVoid<memberFxn>},
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(idLast), &afx_detail::callRange<memberFxn>},
#define ON_CONTROL(wNotifyCode, id, memberFxn) \
  {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), &afx_detail::callVoid<memberFxn>},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_MESSAGE(message, memberFxn) \
  {(UINT)(message), 0, 0, 0, &afx_detail::callMessage<memberFxn>},
#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND, 0, 0, 0, &afx_detail::callUintLparam<&ThisClass::OnSysCommand>},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, &afx_detail::callVoid<&ThisClass::OnPaint>},
#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0, 0, 0, &afx_detail::callResult<&ThisClass::OnQueryDragIcon>},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, &afx_detail::callVoid<&ThisClass::OnClose>},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, &afx_detail::callVoid<&ThisClass::OnDestroy>},

// Geometry helpers.
class CPoint : public tagPOINT {
 public:
  CPoint() { x = y = 0; }
  CPoint(int ix, int iy) { x = ix; y = iy; }
};

class CSize : public tagSIZE {
 public:
  CSize() { cx = cy = 0; }
  CSize(int x, int y) { cx = x; cy = y; }
};

class CRect : public tagRECT {
 public:
  CRect() { left = top = right = bottom = 0; }
  CRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  CRect(const RECT &r) { *static_cast<RECT *>(this) = r; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return CSize(Width(), Height()); }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
  void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};

class CObject {
 public:
  virtual ~CObject() = default;
};

class CCmdTarget : public CObject {
 public:
  // The wait cursor over the whole application; calls nest.
  void BeginWaitCursor();
  void EndWaitCursor();
  void RestoreWaitCursor();

  // Looks the command up in this object's message map chain and calls its handler.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void *pExtra, void *pHandlerInfo);

 protected:
  static const AFX_MSGMAP *PASCAL GetThisMessageMap();
  virtual const AFX_MSGMAP *GetMessageMap() const;

  friend struct AfxDispatch;
};

class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  void Restore();
  CWaitCursor(const CWaitCursor &) = delete;
  CWaitCursor &operator=(const CWaitCursor &) = delete;
};

// GDI objects.
class CGdiObject : public CObject {
 public:
  HGDIOBJ m_hObject = nullptr;
  CGdiObject() = default;
  ~CGdiObject() override;
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  CGdiObject(const CGdiObject &) = delete;
  CGdiObject &operator=(const CGdiObject &) = delete;
};

class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONT *lpLogFont);
  BOOL CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight,
                  BYTE bItalic, BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet,
                  BYTE nOutPrecision, BYTE nClipPrecision, BYTE nQuality, BYTE nPitchAndFamily,
                  LPCTSTR lpszFacename);
  // nPointSize in tenths of a point.
  BOOL CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, void *pDC = nullptr);
  int GetLogFont(LOGFONT *pLogFont);
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
  static CFont *PASCAL FromHandle(HFONT hFont);
};

class CDC : public CObject {
 public:
  HDC m_hDC = nullptr;
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON hIcon);
  BOOL DrawIcon(POINT point, HICON hIcon) { return DrawIcon(point.x, point.y, hIcon); }
};

// Paint context of one WM_PAINT; valid only inside the window's paint handler.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd *pWnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};
  CPaintDC(const CPaintDC &) = delete;
  CPaintDC &operator=(const CPaintDC &) = delete;

 private:
  HWND m_hWnd;
};

class CMenu : public CObject {
 public:
  HMENU m_hMenu = nullptr;
  CMenu() = default;
  ~CMenu() override;
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
  UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
  UINT GetMenuItemCount() const;
  UINT GetMenuItemID(int nPos) const;
  int GetMenuString(UINT nIDItem, CString &rString, UINT nFlags) const;
  operator HMENU() const { return m_hMenu; }
  HMENU GetSafeHmenu() const { return m_hMenu; }
  static CMenu *PASCAL FromHandle(HMENU hMenu);
  CMenu(const CMenu &) = delete;
  CMenu &operator=(const CMenu &) = delete;
};

// Data exchange between a dialog's controls and its members.
class CDataExchange {
 public:
  BOOL m_bSaveAndValidate;
  CWnd *m_pDlgWnd;
  CDataExchange(CWnd *pDlgWnd, BOOL bSaveAndValidate);
  HWND PrepareCtrl(int nIDC);
  HWND PrepareEditCtrl(int nIDC);
  // Gives the focus back to the last prepared control (all its text selected when it is an
  // edit) and abandons the exchange; UpdateData then returns FALSE.
  [[noreturn]] void Fail();

  int m_idLastControl = 0;
  BOOL m_bEditLastControl = FALSE;
};

void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, CString &value);
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, UINT &value);
void AFXAPI DDX_Check(CDataExchange *pDX, int nIDC, int &value);
void AFXAPI DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl);

class CWnd : public CCmdTarget {
 public:
  HWND m_hWnd = nullptr;

  CWnd();
  ~CWnd() override;
  CWnd(const CWnd &) = delete;
  CWnd &operator=(const CWnd &) = delete;

  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The object attached to the handle, or a temporary one kept until the window goes away.
  static CWnd *PASCAL FromHandle(HWND hWnd);
  static CWnd *PASCAL FromHandlePermanent(HWND hWnd);
  BOOL Attach(HWND hWndNew);
  HWND Detach();
  BOOL SubclassWindow(HWND hWnd);
  BOOL SubclassDlgItem(UINT nID, CWnd *pParent);
  virtual BOOL DestroyWindow();

  // Texts.
  void SetWindowText(LPCTSTR lpszString);
  int GetWindowText(LPTSTR lpszStringBuf, int nMaxCount) const;
  void GetWindowText(CString &rString) const;
  int GetWindowTextLength() const;
  CWnd *GetDlgItem(int nID) const;
  void GetDlgItem(int nID, HWND *phWnd) const;
  int GetDlgItemText(int nID, LPTSTR lpStr, int nMaxCount) const;
  int GetDlgItemText(int nID, CString &rString) const;
  void SetDlgItemText(int nID, LPCTSTR lpszString);
  UINT GetDlgItemInt(int nID, BOOL *lpTrans = nullptr, BOOL bSigned = TRUE) const;
  void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE);
  int GetDlgCtrlID() const;
  BOOL CheckDlgButton(int nIDButton, UINT nCheck);
  UINT IsDlgButtonChecked(int nIDButton) const;

  // Messages.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // State.
  CWnd *SetFocus();
  static CWnd *PASCAL GetFocus();
  BOOL EnableWindow(BOOL bEnable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  BOOL IsZoomed() const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
  CWnd *GetParent() const;
  CWnd *GetOwner() const;
  CWnd *GetTopLevelParent() const;
  static CWnd *PASCAL GetActiveWindow();
  CWnd *SetActiveWindow();
  BOOL SetForegroundWindow();
  void BringWindowToTop();
  void CenterWindow(CWnd *pAlternateOwner = nullptr);
  void GetClientRect(LPRECT lpRect) const;
  void GetWindowRect(LPRECT lpRect) const;
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
  void Invalidate(BOOL bErase = TRUE);
  void UpdateWindow();

  int MessageBox(LPCTSTR lpszText, LPCTSTR lpszCaption = nullptr, UINT nType = MB_OK);
  // The window's system menu, or nullptr when the window has none (no WS_SYSMENU).
  CMenu *GetSystemMenu(BOOL bRevert) const;
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  HICON GetIcon(BOOL bBigIcon) const;
  void SetFont(CFont *pFont, BOOL bRedraw = TRUE);
  CFont *GetFont() const;

  // Exchanges the dialog data; notifications of the controls are not delivered meanwhile.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual void DoDataExchange(CDataExchange *pDX);
  virtual void PostNcDestroy();
  // The current message's default processing.
  LRESULT Default();

 protected:
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnClose();
  afx_msg void OnDestroy();

  AFX_DECLARE_MESSAGE_MAP_OVERRIDE()

  friend struct AfxDispatch;
};

class CDialog : public CWnd {
 public:
  CDialog();
  explicit CDialog(UINT nIDTemplate, CWnd *pParentWnd = nullptr);
  explicit CDialog(LPCTSTR lpszTemplateName, CWnd *pParentWnd = nullptr);
  ~CDialog() override;

  // Modeless: creates the window from the template (shown when the template is visible).
  virtual BOOL Create(UINT nIDTemplate, CWnd *pParentWnd = nullptr);
  virtual BOOL Create(LPCTSTR lpszTemplateName, CWnd *pParentWnd = nullptr);
  // Runs the dialog in a nested modal loop; returns the EndDialog code, or -1 when the
  // template cannot be found.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);
  virtual BOOL OnInitDialog();
  void SetDefID(UINT nID);
  DWORD GetDefID() const;
  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd *pWndCtrl);

  UINT m_nIDHelp = 0;
  LPCTSTR m_lpszTemplateName = nullptr;
  CWnd *m_pParentWnd = nullptr;

 protected:
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  AFX_DECLARE_MESSAGE_MAP_OVERRIDE()

 private:
  friend struct AfxDispatch;
  BOOL createFromTemplate(CWnd *owner, bool modal);
  int m_nModalResult = -1;
  bool m_inModalLoop = false;
};

// Window classes of the controls, attachable by DDX_Control or SubclassDlgItem.
class CStatic : public CWnd {
 public:
  HBITMAP SetBitmap(HBITMAP hBitmap);
  HICON SetIcon(HICON hIcon);
};

class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int nCheck);
};

class CEdit : public CWnd {
 public:
  void LimitText(int nChars = 0);
  void SetLimitText(UINT nMax) { LimitText(static_cast<int>(nMax)); }
  UINT GetLimitText() const;
  void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
  void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE);
  BOOL SetReadOnly(BOOL bReadOnly = TRUE);
  void SetPasswordChar(TCHAR ch);
};

class CCommandLineInfo : public CObject {};

class CWinThread : public CCmdTarget {
 public:
  CWnd *m_pMainWnd = nullptr;
  virtual BOOL InitInstance();
  // The exit code of the message loop (PostQuitMessage's), 0 when none ran.
  virtual int ExitInstance();
  // Runs the message loop until PostQuitMessage, then returns ExitInstance().
  virtual int Run();

 private:
  int quitCode_ = 0;
};

class CWinApp : public CWinThread {
 public:
  explicit CWinApp(LPCTSTR lpszAppName = nullptr);
  ~CWinApp() override;

  LPCTSTR m_pszAppName = nullptr;
  LPCTSTR m_pszExeName = nullptr;
  HINSTANCE m_hInstance = nullptr;
  LPTSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;

  BOOL InitInstance() override;
  int ExitInstance() override;
  HICON LoadIcon(UINT nIDResource) const;
  HICON LoadIcon(LPCTSTR lpszResourceName) const;
  HICON LoadStandardIcon(LPCTSTR lpszIconName) const;
  virtual int DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT nIDPrompt);
  void SetRegistryKey(LPCTSTR) {}

  afx_msg void OnHelp();

  AFX_DECLARE_MESSAGE_MAP_OVERRIDE()

 private:
  std::string appName_;
  std::string exeName_;
};

CWinApp *AFXAPI AfxGetApp();
CWnd *AFXAPI AfxGetMainWnd();
HINSTANCE AFXAPI AfxGetInstanceHandle();
HINSTANCE AFXAPI AfxGetResourceHandle();
LPCTSTR AFXAPI AfxGetAppName();
void AFXAPI AfxEnableControlContainer();
BOOL AFXAPI AfxInitRichEdit();
BOOL AFXAPI AfxInitRichEdit2();
// The message box of the application (caption: the application's name). Without an icon in
// nType the framework adds one: the exclamation mark for OK and OK/Cancel, the question mark
// for Yes/No and Yes/No/Cancel.
int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);

// The framework's entry: makes the Qt application from the command line, runs the
// application object's InitInstance and then its message loop (when InitInstance returns
// TRUE), and returns ExitInstance's code. The program's main() returns its result.
int AFXAPI AfxWinMain(int argc, char **argv);
