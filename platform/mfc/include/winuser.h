// The platform's window functions, messages, styles and the GDI pieces the dialogs use, as the
// platform documents them. Written for this stand-in: windows are Qt widgets behind opaque
// handles, and texts are UTF-8 (the ANSI code page). Names without the A suffix are inline
// functions, not macros, so that member functions of the same names stay untouched.
#pragma once

#include <windows.h>

// Window messages.
#ifndef WM_NULL
#define WM_NULL 0x0000
// These values are the platform's own message numbers, so code that sends them or switches on them
// keeps the platform's meaning of wParam and lParam.
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETREDRAW 0x000B
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ICONERASEBKGND 0x0027
#define WM_SETFONT 0x0030
#define WM_GETFONT 0x0031
#define WM_QUERYDRAGICON 0x0037
#define WM_NOTIFY 0x004E
#define WM_HELP 0x0053
#define WM_CONTEXTMENU 0x007B
#define WM_GETICON 0x007F
#define WM_SETICON 0x0080
#define WM_NCDESTROY 0x0082
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_LBUTTONDOWN 0x0201
#define WM_RBUTTONDOWN 0x0204
// DM_GETDEFID, DM_SETDEFID and the rich-edit EM_ messages are counted up from this value, so they
// mean something only to a window of the class that defines them.
#define WM_USER 0x0400
// The first message an application may define for its own windows (WM_USER belongs to the
// window's class: a dialog's DM_ messages live there).
#define WM_APP 0x8000
#endif

// System commands (WM_SYSCOMMAND; the low four bits are the system's own).
#ifndef SC_SIZE
#define SC_SIZE 0xF000
// Mask wParam with 0xFFF0 before comparing it with these values; a command such as 0xF012 masks to
// SC_MOVE.
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_KEYMENU 0xF100
#define SC_RESTORE 0xF120
#endif

#ifndef ICON_SMALL
// The wParam of WM_SETICON and WM_GETICON, which picks the title-bar icon (small) or the
// task-switching icon (big).
#define ICON_SMALL 0
#define ICON_BIG 1
#endif

// Message boxes.
#ifndef MB_OK
#define MB_OK 0x00000000L
// A message box style takes one value from each field: buttons in the low four bits (MB_TYPEMASK),
// the icon in the next four (MB_ICONMASK) and the default button above them (MB_DEFMASK). For
// example, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x4 | 0x20 | 0x100 = 0x124.
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_CANCELTRYCONTINUE 0x00000006L
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
// These aliases share their values with the names they stand for, so either name shows the same
// icon.
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFBUTTON4 0x00000300L
// MB_APPLMODAL is zero and is the default when no modality bit is set.
#define MB_APPLMODAL 0x00000000L
#define MB_SYSTEMMODAL 0x00001000L
#define MB_TASKMODAL 0x00002000L
#define MB_SETFOREGROUND 0x00010000L
#define MB_TOPMOST 0x00040000L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONMASK 0x000000F0L
#define MB_DEFMASK 0x00000F00L
#endif

// Dialog box command ids.
#ifndef IDOK
#define IDOK 1
// These are the values MessageBoxA returns and the command ids that the standard dialog buttons
// send with WM_COMMAND.
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11
#endif
#ifndef IDC_STATIC
// Many labels may share this id, so it names no single control.
#define IDC_STATIC (-1)
#endif

// Window styles.
#ifndef WS_OVERLAPPED
#define WS_OVERLAPPED 0x00000000L
// The window styles fill the high word; control-specific styles such as ES_, BS_ and SS_ use the
// low word of the same value. WS_CAPTION is WS_BORDER | WS_DLGFRAME (0x00800000 | 0x00400000 =
// 0x00C00000).
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
// The two box bits reuse the bits of WS_GROUP and WS_TABSTOP. They mean minimize or maximize boxes
// on a top-level window with a system menu, and group or tab stop on a child control.
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#endif
#ifndef WS_EX_DLGMODALFRAME
// Extended styles travel in a separate style word, so their bits may overlap the WS_ bits without
// conflict.
#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTEXTHELP 0x00000400L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#endif

// Dialog styles.
#ifndef DS_SETFONT
#define DS_ABSALIGN 0x01L
// DS_ bits describe the dialog template and share the low word with other styles of the dialog
// window.
#define DS_SYSMODAL 0x02L
#define DS_3DLOOK 0x04L
#define DS_FIXEDSYS 0x08L
#define DS_NOFAILCREATE 0x10L
#define DS_LOCALEDIT 0x20L
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_NOIDLEMSG 0x100L
#define DS_SETFOREGROUND 0x200L
#define DS_CONTROL 0x0400L
#define DS_CENTER 0x0800L
#define DS_CENTERMOUSE 0x1000L
#define DS_CONTEXTHELP 0x2000L
// This combines DS_SETFONT and DS_FIXEDSYS, 0x40 | 0x08 = 0x48.
#define DS_SHELLFONT (DS_SETFONT | DS_FIXEDSYS)
#endif

// Edit control styles, notifications and messages.
#ifndef ES_LEFT
#define ES_LEFT 0x0000L
// ES_LEFT, ES_CENTER and ES_RIGHT are alternatives (0, 1, 2), not independent flags; the other ES_
// values are single bits.
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_LOWERCASE 0x0010L
#define ES_PASSWORD 0x0020L
#define ES_AUTOVSCROLL 0x0040L
#define ES_AUTOHSCROLL 0x0080L
#define ES_NOHIDESEL 0x0100L
#define ES_OEMCONVERT 0x0400L
#define ES_READONLY 0x0800L
#define ES_WANTRETURN 0x1000L
#define ES_NUMBER 0x2000L
#endif
#ifndef EN_SETFOCUS
// An edit control sends its notification in the high word of WM_COMMAND's wParam, with its control
// id in the low word, as MAKEWPARAM(id, EN_CHANGE).
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_ERRSPACE 0x0500
#define EN_MAXTEXT 0x0501
#define EN_HSCROLL 0x0601
#define EN_VSCROLL 0x0602
#endif
#ifndef EM_GETSEL
#define EM_GETSEL 0x00B0
#define EM_SETSEL 0x00B1
#define EM_GETLINECOUNT 0x00BA
#define EM_REPLACESEL 0x00C2
#define EM_LIMITTEXT 0x00C5
// This is the same message number, so both names set the same limit.
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETPASSWORDCHAR 0x00CC
#define EM_SETREADONLY 0x00CF
#define EM_GETLIMITTEXT 0x00D5
#endif

// Button styles, notifications and messages.
#ifndef BS_PUSHBUTTON
#define BS_PUSHBUTTON 0x00000000L
// The low four bits (BS_TYPEMASK) hold one button type as a value, not as flags. BS_GROUPBOX (7)
// contains the bits of BS_CHECKBOX (2), so test with (style & BS_TYPEMASK) == type.
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_USERBUTTON 0x00000008L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_OWNERDRAW 0x0000000BL
#define BS_TYPEMASK 0x0000000FL
#define BS_LEFTTEXT 0x00000020L
#define BS_MULTILINE 0x00002000L
#endif
#ifndef BN_CLICKED
// BN_CLICKED is 0, so a click's WM_COMMAND wParam, MAKEWPARAM(id, 0), equals the button's id
// alone.
#define BN_CLICKED 0
#define BN_DOUBLECLICKED 5
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7
#endif
#ifndef BM_GETCHECK
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_GETSTATE 0x00F2
#define BM_SETSTATE 0x00F3
#define BM_SETSTYLE 0x00F4
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0000
// BM_GETCHECK returns these values and BM_SETCHECK takes them in wParam; BST_INDETERMINATE applies
// to three-state buttons.
#define BST_CHECKED 0x0001
#define BST_INDETERMINATE 0x0002
#endif

// Static control styles and messages.
#ifndef SS_LEFT
#define SS_LEFT 0x00000000L
// Values up to SS_TYPEMASK (0x1F) are one exclusive control type. For example, SS_ETCHEDHORZ
// (0x10) must not be combined with SS_ICON (3); the flags from SS_NOPREFIX upward combine freely.
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define SS_ICON 0x00000003L
#define SS_BLACKRECT 0x00000004L
#define SS_GRAYRECT 0x00000005L
#define SS_WHITERECT 0x00000006L
#define SS_BLACKFRAME 0x00000007L
#define SS_GRAYFRAME 0x00000008L
#define SS_WHITEFRAME 0x00000009L
#define SS_SIMPLE 0x0000000BL
#define SS_LEFTNOWORDWRAP 0x0000000CL
#define SS_BITMAP 0x0000000EL
#define SS_ETCHEDHORZ 0x00000010L
#define SS_ETCHEDVERT 0x00000011L
#define SS_ETCHEDFRAME 0x00000012L
#define SS_TYPEMASK 0x0000001FL
#define SS_NOPREFIX 0x00000080L
#define SS_NOTIFY 0x00000100L
#define SS_CENTERIMAGE 0x00000200L
#define SS_RIGHTJUST 0x00000400L
#define SS_REALSIZEIMAGE 0x00000800L
#define SS_SUNKEN 0x00001000L
#endif
#ifndef STM_SETICON
// STM_SETIMAGE and STM_GETIMAGE take IMAGE_BITMAP or IMAGE_ICON in wParam to say which kind of
// handle lParam carries.
#define STM_SETICON 0x0170
#define STM_GETICON 0x0171
#define STM_SETIMAGE 0x0172
#define STM_GETIMAGE 0x0173
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#endif

// Dialog manager.
#ifndef DM_GETDEFID
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
// DM_GETDEFID returns this marker in its high word and the default button's id in its low word
// when the dialog has a default button.
#define DC_HASDEFID 0x534B
#endif

// ShowWindow (some are declared with the process functions as well).
#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif
#ifndef SW_NORMAL
// This is an alias of SW_SHOWNORMAL with the same value.
#define SW_NORMAL 1
#endif
#ifndef SW_SHOWMINIMIZED
#define SW_SHOWMINIMIZED 2
#endif
#ifndef SW_SHOWMAXIMIZED
#define SW_SHOWMAXIMIZED 3
#endif
#ifndef SW_MAXIMIZE
// This has the same value as SW_SHOWMAXIMIZED.
#define SW_MAXIMIZE 3
#endif
#ifndef SW_SHOWNOACTIVATE
#define SW_SHOWNOACTIVATE 4
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif
#ifndef SW_MINIMIZE
#define SW_MINIMIZE 6
#endif
#ifndef SW_SHOWMINNOACTIVE
#define SW_SHOWMINNOACTIVE 7
#endif
#ifndef SW_SHOWNA
#define SW_SHOWNA 8
#endif
#ifndef SW_RESTORE
#define SW_RESTORE 9
#endif
#ifndef SW_SHOWDEFAULT
#define SW_SHOWDEFAULT 10
#endif

// System metrics.
#ifndef SM_CXSCREEN
#define SM_CXSCREEN 0
// These are indexes for GetSystemMetrics; the icon metrics give the sizes that WM_SETICON's big
// and small icons are drawn at.
#define SM_CYSCREEN 1
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#endif

// Menus.
#ifndef MF_STRING
#define MF_INSERT 0x00000000L
// MF_INSERT, MF_BYCOMMAND, MF_ENABLED, MF_UNCHECKED and MF_STRING are all zero. They are the
// defaults that apply when no other bit is set, so testing them with & always gives 0.
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_SEPARATOR 0x00000800L
#define MF_ENABLED 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_DISABLED 0x00000002L
#define MF_UNCHECKED 0x00000000L
#define MF_CHECKED 0x00000008L
#define MF_STRING 0x00000000L
#define MF_POPUP 0x00000010L
#endif

// System colours.
#ifndef COLOR_WINDOW
#define COLOR_WINDOW 5
// These are indexes for GetSysColor; COLOR_3DFACE is the same index as COLOR_BTNFACE.
#define COLOR_WINDOWTEXT 8
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#endif

#ifndef RGB
// Red goes in the low byte, green in the next byte and blue in the third, so RGB(0x12, 0x34, 0x56)
// is 0x00563412. Each argument is first cut to a byte, so 256 becomes 0. The Get*Value macros take
// the same bytes back out.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) ((BYTE)(rgb))
#define GetGValue(rgb) ((BYTE)(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) ((BYTE)((rgb) >> 16))
#endif
#ifndef MAKEWPARAM
// l becomes the low word and h the high word; MAKEWPARAM(5, EN_CHANGE) is 0x03000005.
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#endif

// Fonts.
#ifndef LF_FACESIZE
#define LF_FACESIZE 32
// Weights run from 100 to 900 in steps of 100; 0 leaves the choice to the font mapper.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
// ANSI_CHARSET (0) and EASTEUROPE_CHARSET (238) are the two charsets that the RTF reader maps to
// code pages 1252 and 1250.
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define EASTEUROPE_CHARSET 238
#define OUT_DEFAULT_PRECIS 0
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
// The pitch sits in the low two bits of lfPitchAndFamily and the family in the high nibble, so
// FIXED_PITCH | FF_MODERN is 0x31.
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#endif

// The right and bottom edges lie just outside the rectangle, so the width is right - left and the
// height is bottom - top.
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
  LONG cx;
  LONG cy;
} SIZE, *PSIZE, *LPSIZE;

// A negative lfHeight asks for a character height and a positive one for a cell height. lfFaceName
// holds at most 31 characters plus the terminating zero.
typedef struct tagLOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  CHAR lfFaceName[LF_FACESIZE];
} LOGFONTA, *PLOGFONTA, *LPLOGFONTA;
typedef LOGFONTA LOGFONT;
typedef LPLOGFONTA LPLOGFONT;

// BeginPaint fills this structure; pass the same structure to EndPaint.
typedef struct tagPAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
} PAINTSTRUCT, *LPPAINTSTRUCT;

// This is one queued message with the time it was posted and the cursor position at that time.
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

// HFONT and other GDI handles are passed as this type to DeleteObject.
typedef HANDLE HGDIOBJ;

// Messages and window state.
LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
BOOL IsIconic(HWND hWnd);
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL DestroyWindow(HWND hWnd);
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
HWND SetFocus(HWND hWnd);
HWND GetFocus();
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hWnd);
BOOL SetForegroundWindow(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString);
// nMaxCount includes the terminating zero. The return value is the number of characters copied,
// not counting the zero.
int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount);
int GetWindowTextLengthA(HWND hWnd);
BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
BOOL GetClientRect(HWND hWnd, LPRECT lpRect);
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect);
BOOL InvalidateRect(HWND hWnd, const RECT *lpRect, BOOL bErase);
BOOL UpdateWindow(HWND hWnd);
int GetSystemMetrics(int nIndex);
DWORD GetSysColor(int nIndex);
BOOL MessageBeep(UINT uType);
// The low word is the horizontal base unit and the high word the vertical one.
LONG GetDialogBaseUnits();
// The rectangle is converted in place from dialog units to pixels of the given dialog.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);

// Ends the application's message loop with the exit code.
void PostQuitMessage(int nExitCode);

// Message boxes: the text and caption are UTF-8; returns IDOK, IDCANCEL, IDYES, IDNO, ...
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// Painting.
BOOL DrawIcon(HDC hDC, int X, int Y, HICON hIcon);
// Each BeginPaint must be matched by an EndPaint with the same PAINTSTRUCT.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT *lpPaint);
// The caller owns the returned font and releases it with DeleteObject.
HFONT CreateFontIndirectA(const LOGFONTA *lplf);
HFONT CreateFontA(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight,
                  DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet,
                  DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                  DWORD iPitchAndFamily, LPCSTR pszFaceName);
BOOL DeleteObject(HGDIOBJ ho);

// Menus.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
// When uFlags includes MF_POPUP, uIDNewItem carries a submenu handle instead of a command id.
BOOL AppendMenuA(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
int GetMenuItemCount(HMENU hMenu);
UINT GetMenuItemID(HMENU hMenu, int nPos);
// flags picks whether uIDItem is a command id (MF_BYCOMMAND) or a zero-based position
// (MF_BYPOSITION).
int GetMenuStringA(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);
// The return value is the item's previous MF_ state.
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);

// Each wrapper passes its arguments unchanged to the A function, so every text passed through it
// is a narrow UTF-8 string.
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageA(h, m, w, l); }
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageA(h, m, w, l); }
inline LRESULT SendDlgItemMessage(HWND h, int id, UINT m, WPARAM w, LPARAM l) {
  return SendDlgItemMessageA(h, id, m, w, l);
}
inline BOOL SetWindowText(HWND h, LPCSTR s) { return SetWindowTextA(h, s); }
inline int GetWindowText(HWND h, LPSTR s, int n) { return GetWindowTextA(h, s, n); }
inline int GetWindowTextLength(HWND h) { return GetWindowTextLengthA(h); }
inline BOOL SetDlgItemText(HWND h, int id, LPCSTR s) { return SetDlgItemTextA(h, id, s); }
inline UINT GetDlgItemText(HWND h, int id, LPSTR s, int n) { return GetDlgItemTextA(h, id, s, n); }
// The return value is one of the ID constants above, such as IDYES for the Yes button.
inline int MessageBox(HWND h, LPCSTR text, LPCSTR caption, UINT type) {
  return MessageBoxA(h, text, caption, type);
}
inline HFONT CreateFontIndirect(const LOGFONTA *lf) { return CreateFontIndirectA(lf); }
inline BOOL AppendMenu(HMENU m, UINT f, UINT_PTR id, LPCSTR s) { return AppendMenuA(m, f, id, s); }
inline int GetMenuString(HMENU m, UINT id, LPSTR s, int n, UINT f) {
  return GetMenuStringA(m, id, s, n, f);
}
