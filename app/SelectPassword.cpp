#include "SelectPassword.h"

#include "QuenloDlg.h"
#include "resource.h"

// No handler for typing: every check waits for OK, so no message breaks into what the user types.
BEGIN_MESSAGE_MAP(CSelectPassword, CDialog)
END_MESSAGE_MAP()

CSelectPassword::CSelectPassword(CWnd *pParent, int mode)
    : CDialog(IDD_SELECT_PASSWORD, pParent), m_minLength(6), m_mode(mode)
{
}

void CSelectPassword::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_PASSWORD, m_passwordEdit);
    DDX_Text(pDX, IDC_PASSWORD, m_password);
    DDX_Text(pDX, IDC_PASSWORD_CONFIRM, m_confirmation);
    DDX_Text(pDX, IDC_PASSWORD_PROMPT, m_prompt);
}

BOOL CSelectPassword::OnInitDialog()
{
    CDialog::OnInitDialog();

    SetWindowText(CQuenloDlg::loadString(m_mode == 0 ? IDS_SELECT_PASSWORD_CAPTION : IDS_ENTER_PASSWORD_CAPTION));
    m_prompt = CQuenloDlg::loadString(m_mode == 0 ? IDS_SELECT_PASSWORD_PROMPT : IDS_ENTER_PASSWORD_PROMPT);
    if (m_mode == 1) {
        GetDlgItem(IDC_PASSWORD_CONFIRM)->EnableWindow(FALSE);
        GetDlgItem(IDC_PASSWORD_CONFIRM_LABEL)->EnableWindow(FALSE);
    }
    SetDlgItemText(IDC_PASSWORD_LABEL, CQuenloDlg::loadString(IDS_PASSWORD_LABEL));
    SetDlgItemText(IDC_PASSWORD_CONFIRM_LABEL, CQuenloDlg::loadString(IDS_PASSWORD_CONFIRM_LABEL));
    // The edits take any length (0: the largest limit), so that a paste is never cut short
    // without a word; the length is checked on OK.
    m_passwordEdit.SetLimitText(0);
    static_cast<CEdit *>(GetDlgItem(IDC_PASSWORD_CONFIRM))->SetLimitText(0);
    m_passwordEdit.SetFocus();
    UpdateData(FALSE);
    return FALSE;
}

void CSelectPassword::OnOK()
{
    UpdateData(TRUE);
    const CString caption = CQuenloDlg::loadString(IDS_ERROR_CAPTION);
    // In both modes: what is too long cannot become the PKCS#12 password, and cutting it would
    // give a file that does not open with what the user entered. The length is that of the ANSI
    // text in bytes, as the PKCS#12 password takes it; the confirmation merely has to equal it.
    if (m_password.GetLength() > kMaxLength) {
        CString text;
        text.Format(CQuenloDlg::loadString(IDS_PASSWORD_TOO_LONG), kMaxLength);
        MessageBox(text, caption, MB_ICONERROR);
        GotoDlgCtrl(&m_passwordEdit);   // its text selected: the next paste replaces it
        return;
    }
    if (m_mode == 1) {
        EndDialog(IDOK);
        return;
    }

    if (m_password.GetLength() < m_minLength) {
        CString text;
        text.Format(CQuenloDlg::loadString(IDS_PASSWORD_TOO_SHORT), m_minLength);
        MessageBox(text, caption, MB_ICONERROR);
        return;
    }
    if (m_password != m_confirmation || m_password.IsEmpty()) {
        MessageBox(CQuenloDlg::loadString(IDS_PASSWORDS_DIFFER), caption, MB_ICONERROR);
        return;
    }
    for (int i = 0; i < m_password.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(m_password[i]);
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) {
            MessageBox(CQuenloDlg::loadString(IDS_PASSWORD_CHARACTERS), caption, MB_ICONERROR);
            return;
        }
    }
    EndDialog(IDOK);
}

void CSelectPassword::OnCancel()
{
    m_password.Empty();
    UpdateData(FALSE);
    EndDialog(IDCANCEL);
}
