// Dialog data exchange: texts, numbers and check boxes between controls and members, with the
// framework's own messages for a field that holds no number.

#include <afxwin.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// Digits with an optional sign, blanks around; the whole text must be the number.
bool parseInteger(const char *text, bool allowSign, long long min, unsigned long long max,
                  long long *signedOut, unsigned long long *unsignedOut) {
  const char *p = skipBlanks(text);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    if (!allowSign && *p == '-') return false;
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  unsigned long long value = 0;
  while (*p >= '0' && *p <= '9') {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    ++p;
  }
  if (*skipBlanks(p) != '\0') return false;
  if (negative) {
    if (value > static_cast<unsigned long long>(-(min + 1)) + 1) return false;
    if (signedOut) *signedOut = -static_cast<long long>(value);
    if (unsignedOut) *unsignedOut = 0;
  } else {
    if (value > max) return false;
    if (signedOut) *signedOut = static_cast<long long>(value);
    if (unsignedOut) *unsignedOut = value;
  }
  return true;
}

[[noreturn]] void failWith(CDataExchange *pDX, UINT prompt) {
  AfxMessageBox(prompt);
  pDX->Fail();
}

template <class T>
void exchangeSigned(CDataExchange *pDX, int nIDC, T &value) {
  HWND control = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    long long parsed = 0;
    if (!parseInteger(controlText(control), true, std::numeric_limits<T>::min(),
                      static_cast<unsigned long long>(std::numeric_limits<T>::max()), &parsed,
                      nullptr)) {
      failWith(pDX, AFX_IDP_PARSE_INT);
    }
    value = static_cast<T>(parsed);
  } else {
    CString text;
    text.Format("%lld", static_cast<long long>(value));
    setControlText(control, text);
  }
}

template <class T>
void exchangeUnsigned(CDataExchange *pDX, int nIDC, T &value, UINT prompt) {
  HWND control = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    unsigned long long parsed = 0;
    if (!parseInteger(controlText(control), false, 0,
                      static_cast<unsigned long long>(std::numeric_limits<T>::max()), nullptr,
                      &parsed)) {
      failWith(pDX, prompt);
    }
    value = static_cast<T>(parsed);
  } else {
    CString text;
    text.Format("%llu", static_cast<unsigned long long>(value));
    setControlText(control, text);
  }
}

template <class T>
void exchangeReal(CDataExchange *pDX, int nIDC, T &value, int digits) {
  HWND control = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    CString text = controlText(control);
    const char *start = skipBlanks(text);
    char *end = nullptr;
    errno = 0;
    double parsed = std::strtod(start, &end);
    if (end == start || *skipBlanks(end) != '\0' || errno == ERANGE || !std::isfinite(parsed)) {
      failWith(pDX, AFX_IDP_PARSE_REAL);
    }
    value = static_cast<T>(parsed);
  } else {
    CString text;
    text.Format("%.*g", digits, static_cast<double>(value));
    setControlText(control, text);
  }
}

}  // namespace

void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, CString &value) {
  HWND control = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) value = controlText(control);
  else setControlText(control, value);
}

void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, int &value) { exchangeSigned(pDX, nIDC, value); }
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, long &value) { exchangeSigned(pDX, nIDC, value); }
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, short &value) { exchangeSigned(pDX, nIDC, value); }

void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, UINT &value) {
  exchangeUnsigned(pDX, nIDC, value, AFX_IDP_PARSE_UINT);
}
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, unsigned long &value) {
  exchangeUnsigned(pDX, nIDC, value, AFX_IDP_PARSE_UINT);
}
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, BYTE &value) {
  exchangeUnsigned(pDX, nIDC, value, AFX_IDP_PARSE_BYTE);
}

void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, double &value) {
  exchangeReal(pDX, nIDC, value, DBL_DIG);
}
void AFXAPI DDX_Text(CDataExchange *pDX, int nIDC, float &value) {
  exchangeReal(pDX, nIDC, value, FLT_DIG);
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

void AFXAPI DDV_MaxChars(CDataExchange *pDX, CString const &value, int nChars) {
  if (pDX->m_bSaveAndValidate) {
    if (value.GetLength() > nChars) {
      CString number;
      number.Format("%d", nChars);
      CString prompt;
      AfxFormatString1(prompt, AFX_IDP_PARSE_STRING_SIZE, number);
      AfxMessageBox(prompt, MB_ICONEXCLAMATION, AFX_IDP_PARSE_STRING_SIZE);
      pDX->Fail();
    }
  } else if (pDX->m_idLastControl) {
    ::SendMessageA(::GetDlgItem(pDX->m_pDlgWnd->m_hWnd, pDX->m_idLastControl), EM_LIMITTEXT,
                   static_cast<WPARAM>(nChars), 0);
  }
}
