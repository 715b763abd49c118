#include "QuenloApp.h"

#include "AboutDlg.h"
#include "QuenloDlg.h"
#include "resource.h"

// Process-wide objects, built in this order before the user interface starts.
std::string g_requestVersion = "1.0";
CQuenloApp theApp;
std::vector<std::string> g_slotDescriptions;

BEGIN_MESSAGE_MAP(CQuenloApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CQuenloApp::CQuenloApp() {}

CQuenloApp::~CQuenloApp() {}

BOOL CQuenloApp::InitInstance()
{
    AfxEnableControlContainer();
    AfxInitRichEdit();

    CQuenloDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    // No message loop of the framework's own: the process ends with the dialog.
    return FALSE;
}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

CAboutDlg::~CAboutDlg() {}
