// The application object, the framework's entry point and its own texts.

#include <resource_tables.h>
#include <win32_host.h>

#include <QApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "mfc_internal.h"

namespace {

CWinApp *g_app = nullptr;

// The framework's own prompts (its string resources, language 1033).
struct FrameworkString {
  UINT id;
  const char *text;
};
const FrameworkString kFrameworkStrings[] = {
    {AFX_IDP_PARSE_UINT, "Please enter a positive integer."},
};

// The module's name: the executable's file name without its extension.
std::string moduleName() {
  char path[4096];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (n == 0 || n >= sizeof(path)) return "sandivo";
  QFileInfo file(QString::fromUtf8(path));
  return file.completeBaseName().toStdString();
}

}  // namespace

namespace afxq {
const char *loadStringText(UINT id) {
  if (const char *text = rc::findString(nullptr, id)) return text;
  for (const FrameworkString &s : kFrameworkStrings)
    if (s.id == id) return s.text;
  return nullptr;
}
}  // namespace afxq

// ---- CWinThread / CWinApp ----

BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return quitCode_; }

int CWinThread::Run() {
  quitCode_ = QApplication::instance() ? QApplication::exec() : 0;
  return ExitInstance();
}

BEGIN_MESSAGE_MAP(CWinApp, CWinThread)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) {
  if (lpszAppName) {
    appName_ = lpszAppName;
    m_pszAppName = appName_.c_str();
  }
  m_hInstance = AfxGetInstanceHandle();
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return CWinThread::ExitInstance(); }

HICON CWinApp::LoadIcon(UINT nIDResource) const {
  return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}

HICON CWinApp::LoadIcon(LPCTSTR lpszResourceName) const {
  return ::LoadIconA(AfxGetResourceHandle(), lpszResourceName);
}

HICON CWinApp::LoadStandardIcon(LPCTSTR) const { return nullptr; }

int CWinApp::DoMessageBox(LPCTSTR lpszPrompt, UINT nType, UINT) {
  if ((nType & MB_ICONMASK) == 0) {
    switch (nType & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL:
        nType |= MB_ICONEXCLAMATION;
        break;
      case MB_YESNO:
      case MB_YESNOCANCEL:
        nType |= MB_ICONQUESTION;
        break;
      default:
        break;
    }
  }
  return afxq::messageBox(afxq::defaultOwner(nullptr), lpszPrompt, AfxGetAppName(), nType);
}

// The program has no help file.
void CWinApp::OnHelp() {}

CWinApp *AFXAPI AfxGetApp() { return g_app; }

CWnd *AFXAPI AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

HINSTANCE AFXAPI AfxGetInstanceHandle() {
  // Any handle other than one module's selects all of the program's resources.
  static char instance;
  return reinterpret_cast<HINSTANCE>(&instance);
}

HINSTANCE AFXAPI AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

LPCTSTR AFXAPI AfxGetAppName() {
  if (g_app && g_app->m_pszAppName) return g_app->m_pszAppName;
  static const std::string name = moduleName();
  return name.c_str();
}

void AFXAPI AfxEnableControlContainer() {}
BOOL AFXAPI AfxInitRichEdit() { return TRUE; }
BOOL AFXAPI AfxInitRichEdit2() { return TRUE; }

int AFXAPI AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT nIDHelp) {
  if (g_app) return g_app->DoMessageBox(lpszText, nType, nIDHelp);
  UINT type = nType;
  if ((type & MB_ICONMASK) == 0) {
    UINT buttons = type & MB_TYPEMASK;
    type |= (buttons == MB_YESNO || buttons == MB_YESNOCANCEL) ? MB_ICONQUESTION : MB_ICONEXCLAMATION;
  }
  return afxq::messageBox(afxq::defaultOwner(nullptr), lpszText, AfxGetAppName(), type);
}

int AFXAPI AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  CString prompt;
  prompt.LoadString(nIDPrompt);
  return AfxMessageBox(prompt, nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}

int AFXAPI AfxWinMain(int argc, char **argv) {
  win32::keepMemoryOutOfCoreDumps();
  // Before Qt starts threads of its own, which then inherit the blocked termination signals:
  // a signal for the process never cuts short a wait of the program (its certificate server's
  // call above all). Without the thread that takes them, they stay where they land, as before.
  win32::routeTerminationSignals();
  // The prefix holds what the platform keeps for a program (its drives, registry and key store):
  // without it the program would run with no settings and nowhere to keep keys.
  std::string noPrefix;
  if (!win32::preparePrefix(noPrefix)) {
    std::fprintf(stderr, "%s: %s\n", argc > 0 ? argv[0] : "program", noPrefix.c_str());
    return 1;
  }
  // The platform has no broken-pipe signal: a peer that closes its socket while we write only
  // makes that write fail. Here the default action would end the process in the middle of a call.
  std::signal(SIGPIPE, SIG_IGN);
  static int s_argc;
  s_argc = argc;
  QApplication application(s_argc, argv);
  afxq::installFontSubstitutes();
  afxq::installSystemTranslations();
  CWinApp *app = AfxGetApp();
  if (!app) {
    // The program's one CWinApp object was not linked into the executable.
    std::fprintf(stderr, "%s: no application object\n", argc > 0 ? argv[0] : "program");
    return 1;
  }
  static std::string exeName;
  exeName = moduleName();
  app->m_pszExeName = exeName.c_str();
  if (!app->m_pszAppName) app->m_pszAppName = app->m_pszExeName;
  app->m_hInstance = AfxGetInstanceHandle();
  if (!app->InitInstance()) {
    if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd) app->m_pMainWnd->DestroyWindow();
    return app->ExitInstance();
  }
  return app->Run();
}
