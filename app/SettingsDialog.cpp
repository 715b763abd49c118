/*
 * Edits the proxy settings and the card flag on its own CConfiguration object. Each click on the
 * two check boxes and each change of the proxy name pulls the controls into m_configuration and
 * recomputes which controls are enabled. OnOK checks the values again, asks for confirmation when
 * the card flag is set, and only then calls save. Cancel closes without saving.
 */
#include "SettingsDialog.h"

#include "QuenloDlg.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CSettingsDialog, CDialog)
    ON_BN_CLICKED(IDC_USE_PROXY, &CSettingsDialog::OnSettingChanged)
    ON_BN_CLICKED(IDC_SMART_CARD, &CSettingsDialog::OnSettingChanged)
    ON_EN_CHANGE(IDC_PROXY_NAME, &CSettingsDialog::OnSettingChanged)
END_MESSAGE_MAP()

CSettingsDialog::CSettingsDialog(CWnd *pParent)
    : CDialog(IDD_SETTINGS, pParent), m_configuration(QUENLO_SETTINGS_KEY)
{
}

CSettingsDialog::~CSettingsDialog() {}

void CSettingsDialog::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_USE_PROXY, reinterpret_cast<int &>(m_configuration.EnableProxy));
    DDX_Check(pDX, IDC_SMART_CARD, reinterpret_cast<int &>(m_configuration.SmartCard));
    DDX_Text(pDX, IDC_PROXY_NAME, m_configuration.ProxyName);
    DDX_Text(pDX, IDC_PROXY_PORT, m_configuration.ProxyPort);
    DDX_Text(pDX, IDC_PROXY_USER, m_configuration.ProxyUsername);
    DDX_Text(pDX, IDC_PROXY_PASSWORD, m_configuration.ProxyPassword);
}

BOOL CSettingsDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    updateControlStates();
    return TRUE;
}

void CSettingsDialog::OnSettingChanged()
{
    UpdateData(TRUE);
    updateControlStates();
}

void CSettingsDialog::updateControlStates()
{
    static const int proxyControls[] = {
        IDC_PROXY_NAME_LABEL, IDC_PROXY_NAME, IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT,
        IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD,
    };
    // Proxy fields are enabled only while the proxy box is ticked; ticking it with an empty name
    // greys OK until a name is typed.
    const BOOL enable = m_configuration.EnableProxy ? TRUE : FALSE;
    for (int id : proxyControls) {
        CWnd *control = GetDlgItem(id);
        if (control != NULL)
            control->EnableWindow(enable);
    }
    CWnd *ok = GetDlgItem(IDOK);
    if (ok != NULL)
        ok->EnableWindow(!(m_configuration.EnableProxy && m_configuration.ProxyName.IsEmpty()));
}

void CSettingsDialog::OnOK()
{
    // A failed exchange leaves the dialog open with nothing saved.
    if (!UpdateData(TRUE))
        return;
    // Repeats the rule of updateControlStates, because OnOK can also be reached without clicking
    // the OK button.
    if (m_configuration.EnableProxy && m_configuration.ProxyName.IsEmpty()) {
        MessageBox(CQuenloDlg::loadString(IDS_ENTER_PROXY), CQuenloDlg::loadString(IDS_ERROR_CAPTION),
                   MB_ICONERROR);
        return;
    }
    // Choosing Cancel in the warning keeps the dialog open, and nothing is saved.
    if (m_configuration.SmartCard == 1) {
        if (MessageBox(CQuenloDlg::loadString(IDS_SMART_CARD_WARNING), CQuenloDlg::loadString(IDS_INFO_CAPTION),
                       MB_ICONWARNING | MB_OKCANCEL) == IDCANCEL)
            return;
    }
    // Reached only after every check has passed, so the configuration is written only with a named
    // proxy or none.
    m_configuration.save();
    EndDialog(IDOK);
}
