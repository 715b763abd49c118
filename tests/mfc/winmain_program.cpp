// A small program on the framework's entry, for the entry's test. MFC_TEST_MODE chooses what
// its InitInstance does: "dialog" runs a modal dialog and returns FALSE, "unshown" makes a dialog
// object on its stack the main window without showing it and returns FALSE, "loop" returns TRUE
// and ends the message loop with PostQuitMessage(3). ExitInstance adds 40 to the loop's code and
// tells whether a main window is still set.

#include <afxwin.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ids.h"

class QuickDlg : public CDialog {
 public:
  QuickDlg() : CDialog(IDD_INNER) {}

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    PostMessage(WM_COMMAND, IDOK, 0);
    return TRUE;
  }
};

class ProgramApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    const char *mode = std::getenv("MFC_TEST_MODE");
    if (mode && std::strcmp(mode, "loop") == 0) {
      PostQuitMessage(3);
      return TRUE;
    }
    if (mode && std::strcmp(mode, "unshown") == 0) {
      QuickDlg dlg;
      m_pMainWnd = &dlg;
      return FALSE;
    }
    QuickDlg dlg;
    m_pMainWnd = &dlg;
    INT_PTR result = dlg.DoModal();
    std::printf("dialog %d app %s main window %s\n", static_cast<int>(result), m_pszAppName,
                m_pMainWnd ? "set" : "none");
    return FALSE;
  }
  int ExitInstance() override {
    std::printf("main window %s\n", m_pMainWnd ? "set" : "none");
    return 40 + CWinApp::ExitInstance();
  }
};

ProgramApp theProgram;

int main(int argc, char **argv) { return AfxWinMain(argc, argv); }
