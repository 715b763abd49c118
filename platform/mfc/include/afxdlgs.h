// The framework's common dialogs: the file dialog.
#pragma once

#include <afxwin.h>

#ifndef OFN_READONLY
// Defined only when the platform headers lack OFN_READONLY. Each flag is a separate bit, so
// callers combine them with | in the dialog's dwFlags argument or in m_ofn.Flags.
#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_ENABLETEMPLATE 0x00000040
#define OFN_NOVALIDATE 0x00000100
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_NOTESTFILECREATE 0x00010000
#define OFN_EXPLORER 0x00080000
#define OFN_NODEREFERENCELINKS 0x00100000
#define OFN_LONGNAMES 0x00200000
#define OFN_DONTADDTORECENT 0x02000000
#define OFN_FORCESHOWHIDDEN 0x10000000
#endif

// The ANSI form of the file-name structure: every string field is a char pointer, matching
// CString's byte strings.
typedef struct tagOFNA {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
  LPARAM lCustData;
  void *lpfnHook;
  LPCSTR lpTemplateName;
  void *pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEA, *LPOPENFILENAMEA;
// OPENFILENAME names only the ANSI structure, whatever the build, as TCHAR is char here.
typedef OPENFILENAMEA OPENFILENAME;

class CCommonDialog : public CDialog {
 public:
  // Uses CDialog's template-less constructor, so the common dialog has no resource id, and keeps
  // the parent in the CDialog member.
  explicit CCommonDialog(CWnd *pParentWnd) : CDialog() { m_pParentWnd = pParentWnd; }
};

// The open and save file dialog. The filter is "description|patterns|...|" with patterns
// separated by ";". The chosen path is the host's absolute path (which the stand-in's path
// translation takes as it is).
class CFileDialog : public CCommonDialog {
 public:
  // The default flags hide the read-only box and ask before overwriting an existing file;
  // bOpenFileDialog chooses between opening and saving.
  explicit CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr,
                       LPCTSTR lpszFileName = nullptr,
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                       LPCTSTR lpszFilter = nullptr, CWnd *pParentWnd = nullptr,
                       DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
  ~CFileDialog() override;

  // IDOK with a chosen file, IDCANCEL otherwise.
  INT_PTR DoModal() override;
  CString GetPathName() const;
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;
  CString GetFolderPath() const;

  // Public, so a caller can adjust the structure's fields after construction and before DoModal.
  OPENFILENAME m_ofn;

 private:
  BOOL m_bOpenFileDialog;
  CString m_strDefExt;
  CString m_strFilter;
  CString m_strInitialName;
  CString m_strPath;
  char m_szFileName[MAX_PATH * 4];
};
