// Dialog data exchange: texts, unsigned numbers and check boxes between controls and members,
// with the framework's own message for a field that holds no number.

#include <afxwin.h>

#include <limits>

#include "mfc_internal.h"

CDataExchange::CDataExchange(CWnd *pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

HWND CDataExchange::PrepareCtrl(int nIDC) {
  HWND control = ::GetDlgItem(m_pDlgWnd ? m_pDlgWnd->m_hWnd : nullptr, nIDC);
  m_idLastControl = nIDC;
  m_bEditLastControl = FALSE;
  return control;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
  HWND control = PrepareCtrl(nIDC);
  m_bEditLastControl = TRUE;
  return control;
}

void CDataExchange::Fail() {
  if (m_bSaveAndValidate && m_idLastControl && m_pDlgWnd) {
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, m_idLastControl);
    ::SetFocus(control);
    if (m_bEditLastControl) ::SendMessageA(control, EM_SETSEL, 0, -1);
  }
  throw afxq::DataExchangeFailed{};
}

namespace {

CString controlText(HWND control) {
  CString text;
  int length = ::GetWindowTextLengthA(control);
  ::GetWindowTextA(control, text.GetBufferSetLength(length), length + 1);
  text.ReleaseBuffer();
  return text;
}

// Sets the text only when it differs, so that an unchanged field sends no EN_CHANGE.
void setControlText(HWND control, LPCSTR text) {
  if (controlText(control) != text) ::SetWindowTextA(control, text);
}

const char *skipBlanks(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Digits with an optional "+", blanks around; the whole text must be the number, at most `max`.
bool parseUnsigned(const char *text, unsigned long long max, unsigned long long *out) {
  const char *p = skipBlanks(text);
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return false;
  unsigned long long value = 0;
  while (*p >= '0' && *p <= '9') {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    ++p;
  }
  if (*skipBlanks(p) != '\0' || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, CString &value) {
  HWND control = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) value = controlText(control);
  else setControlText(control, value);
}

// A field that holds no unsigned 32-bit number brings up the framework's message, the focus goes
// to the field and the transfer fails. (DWORD members come here too: both are 32 bits.)
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, UINT &value) {
  HWND control = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    unsigned long long parsed = 0;
    if (!parseUnsigned(controlText(control), std::numeric_limits<UINT>::max(), &parsed)) {
      AfxMessageBox(AFX_IDP_PARSE_UINT);
      pDX->Fail();
    }
    value = static_cast<UINT>(parsed);
  } else {
    CString text;
    text.Format("%u", value);
    setControlText(control, text);
  }
}

void AFXAPI DDX_Check(CDataExchange *pDX, int nIDC, int &value) {
  HWND control = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    value = static_cast<int>(::SendMessageA(control, BM_GETCHECK, 0, 0));
  } else {
    if (value < 0 || value > 2) value = 0;
    ::SendMessageA(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
  }
}

void AFXAPI DDX_Control(CDataExchange *pDX, int nIDC, CWnd &rControl) {
  if (rControl.m_hWnd) return;
  HWND control = pDX->PrepareCtrl(nIDC);
  rControl.SubclassWindow(control);
}
