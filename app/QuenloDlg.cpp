/*
 * The main dialog's window side: it sets up the edits, the font, the title, the icon and the
 * system menu, routes button and edit notifications, and holds the empty starting state of one
 * pickup. The constructor puts every handle and buffer at its empty value (NULL, 0, or
 * INVALID_HANDLE_VALUE for file handles). OnInitDialog runs first; when certificatesKept finds
 * leftovers it posts WM_QUENLO_SHOWN to itself, and OnShown then calls finishInterruptedPickups
 * once the dialog is up. toHexUpper and loadString are static helpers that the other pickup files
 * and dialogs call.
 */
#include "QuenloDlg.h"

#include "AboutDlg.h"
#include "SettingsDialog.h"
#include "resource.h"

#include <applog.h>

#include <cstring>
#include <vector>

namespace {

// Posted to itself by the main dialog when it starts with kept certificates, so that what it
// asks about them comes after the dialog is on the screen.
const UINT WM_QUENLO_SHOWN = WM_APP + 1;

}  // namespace

BEGIN_MESSAGE_MAP(CQuenloDlg, CDialog)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_MANUAL, &CQuenloDlg::OnBnClickedManual)
    ON_BN_CLICKED(IDC_SETTINGS, &CQuenloDlg::OnBnClickedSettings)
    ON_EN_CHANGE(IDC_REFERENCE, &CQuenloDlg::OnEnChangeReference)
    ON_MESSAGE(WM_QUENLO_SHOWN, &CQuenloDlg::OnShown)
END_MESSAGE_MAP()

CQuenloDlg::CQuenloDlg(CWnd *pParent)
    : CDialog(IDD_QUENLO_DIALOG, pParent),
      m_hIcon(NULL),
      m_manualDlg(NULL),
      m_hProv(0),
      m_hKey(0),
      m_subjectBlob(NULL),
      m_subjectBlobSize(0),
      m_requestInfo(),
      m_publicKeyInfo(NULL),
      m_signedRequest(NULL),
      m_signedRequestSize(0),
      m_certPublicKey(NULL),
      m_hCertStore(NULL),
      m_hCertMapping(NULL),
      m_certView(NULL),
      m_hCertFile(INVALID_HANDLE_VALUE),
      m_certContext(NULL),
      m_certPublicKeySize(0),
      m_certificate(NULL),
      m_configuration(QUENLO_SETTINGS_KEY),
      m_certificateReceived(false),
      m_passPhraseRefused(false),
      m_backupLock(INVALID_HANDLE_VALUE)
{
    // Loaded once here so SetIcon, OnPaint and OnQueryDragIcon all draw the same handle.
    m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

// Handles and buffers are released by the pickup's own steps; the process ends right after the
// dialog.
CQuenloDlg::~CQuenloDlg()
{
    // Runs whenever the dialog object goes, so a backup lock taken during the pickup ends with the
    // dialog even when no export ran.
    releaseBackupLock();
}

void CQuenloDlg::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_REFERENCE, m_reference);
    DDX_Text(pDX, IDC_PASSWORD_FIELD, m_password);
}

BOOL CQuenloDlg::OnInitDialog()
{
    // The log's folder is made below, so the very first start loses this line.
    logMessage("========== Quenlo application enter ==========");
    // The base call runs DoDataExchange, which fills the two edits from m_reference and
    // m_password.
    CDialog::OnInitDialog();
    makeLogFolder();

    CMenu *sysMenu = GetSystemMenu(FALSE);
    if (sysMenu != NULL) {
        CString about;
        about.LoadString(IDS_ABOUTBOX);
        // The About entry is added only when the string table has its text.
        if (!about.IsEmpty()) {
            sysMenu->AppendMenu(MF_SEPARATOR);
            sysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // The manual is a modeless child, created hidden once here and only shown or focused later by
    // OnBnClickedManual.
    m_manualDlg.Create(IDD_MANUAL, this);

    CEdit *reference = static_cast<CEdit *>(GetDlgItem(IDC_REFERENCE));
    // 27 characters is also the length at which OnEnChangeReference moves the focus on, so the two
    // numbers must agree.
    reference->SetLimitText(27);
    reference->SetFocus();
    CEdit *password = static_cast<CEdit *>(GetDlgItem(IDC_PASSWORD_FIELD));
    password->SetLimitText(12);

    LOGFONT lf;
    std::memset(&lf, 0, sizeof(lf));
    lf.lfHeight = 21;
    std::strcpy(lf.lfFaceName, "Arial");
    m_editFont.CreateFontIndirect(&lf);
    password->SetFont(&m_editFont);
    reference->SetFont(&m_editFont);

    // Title: the template's caption, a blank and the product version of the version resource.
    char modulePath[256];
    // When any step below fails, version stays empty and the title gets only a trailing blank.
    GetModuleFileNameA(NULL, modulePath, sizeof(modulePath));
    CString version;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(modulePath, &handle);
    if (size != 0) {
        std::vector<BYTE> block(size + 1);
        if (GetFileVersionInfoA(modulePath, 0, size, block.data())) {
            LPVOID value = NULL;
            UINT length = 0;
            if (VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length)
                && value != NULL)
                version = static_cast<const char *>(value);
        }
    }
    CString title;
    GetWindowText(title);
    SetWindowText(title + " " + version);

    // Posted rather than called: the message is handled by DoModal's loop after this returns, so
    // any question about kept certificates comes with the dialog already on the screen.
    if (certificatesKept())
        PostMessage(WM_QUENLO_SHOWN);
    return TRUE;
}

LRESULT CQuenloDlg::OnShown(WPARAM, LPARAM)
{
    finishInterruptedPickups();
    return 0;
}

void CQuenloDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    // The low four bits of a system-command ID belong to the system, so the match is made on the
    // masked value.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CQuenloDlg::OnPaint()
{
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        // Centres the icon; for example a 32-pixel client width and a 32-pixel icon give (32 - 32
        // + 1) / 2 = 0.
        const int x = (rect.Width() - cxIcon + 1) / 2;
        const int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CQuenloDlg::OnQueryDragIcon()
{
    // The icon handle is handed back as the cursor shown while dragging the minimized window.
    return static_cast<HCURSOR>(static_cast<void *>(m_hIcon));
}

void CQuenloDlg::OnBnClickedManual()
{
    if (m_manualDlg.IsWindowVisible())
        m_manualDlg.SetFocus();
    else
        m_manualDlg.ShowWindow(SW_SHOW);
}

void CQuenloDlg::OnBnClickedSettings()
{
    // The settings dialog saves through its own configuration object; this handler does not
    // refresh m_configuration.
    CSettingsDialog settings;
    settings.DoModal();
}

void CQuenloDlg::OnEnChangeReference()
{
    // Reads both edits; typing or pasting the 27th character of the reference jumps straight to
    // the password field.
    UpdateData(TRUE);
    if (m_reference.GetLength() == 27)
        GetDlgItem(IDC_PASSWORD_FIELD)->SetFocus();
}

void CQuenloDlg::OnCancel()
{
    releaseContext();
    EndDialog(IDCANCEL);
}

void CQuenloDlg::releaseContext()
{
    // In card mode the context is left alone here; m_hProv goes back to 0 so a second call does
    // nothing.
    if (!m_configuration.SmartCard && m_hProv != 0) {
        CryptReleaseContext(m_hProv, 0);
        m_hProv = 0;
    }
}

void CQuenloDlg::toHexUpper(DWORD count, const BYTE *bytes, char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    // Each byte gives two digits, high nibble first; for example 0x3C gives "3C", and a count of 0
    // writes only the NUL.
    for (DWORD i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * count] = '\0';
}

CString CQuenloDlg::loadString(UINT id)
{
    CString text;
    text.LoadString(id);
    return text;
}
