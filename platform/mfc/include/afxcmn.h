// The framework's common controls: the rich-edit control.
#pragma once

#include <afxwin.h>
#include <richedit.h>

class CRichEditCtrl : public CWnd {
 public:
  // Reads the stream through the callback (EM_STREAMIN); SF_RTF reads Rich Text Format,
  // SF_TEXT plain text. Returns the number of characters read.
  long StreamIn(int nFormat, EDITSTREAM &es);
  // Returns the previous background colour.
  COLORREF SetBackgroundColor(BOOL bSysColor, COLORREF cr);
  BOOL SetReadOnly(BOOL bReadOnly = TRUE);
  long GetTextLength() const;
  void LimitText(long nChars = 0);
  void SetSel(long nStartChar, long nEndChar);
  void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE);
  DWORD SetEventMask(DWORD dwEventMask);
};
