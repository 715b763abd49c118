// The pass-phrase dialog: the user chooses the pass phrase that protects the key backup and the
// PKCS#12 file (mode 0), or enters an existing one (mode 1).
#pragma once

#include <afxwin.h>

class CSelectPassword : public CDialog
{
public:
    // The longest pass phrase: the PKCS#12 password made from it holds 255 characters. A longer
    // one is refused with a message, never cut: the file must open with what the user typed.
    static const int kMaxLength = 255;

    CSelectPassword(CWnd *pParent, int mode);

    CEdit m_passwordEdit;
    CString m_password;
    CString m_confirmation;
    CString m_prompt;
    int m_minLength;
    int m_mode;

protected:
    virtual void DoDataExchange(CDataExchange *pDX);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    DECLARE_MESSAGE_MAP()
};
