// The shell's program start. The stand-in has no file associations: the file named must be an
// executable program; "open" (or no verb) runs it, with the parameters split like a command line.
// A name without a folder is looked for in the working folder, then in the system and the
// platform folder below the prefix (with ".exe" appended when it has no extension); the host's
// PATH is not searched, so the program cannot start host tools by accident.
#pragma once

#include "windows.h"

#define SEE_MASK_DEFAULT 0x00000000UL
#define SEE_MASK_NOCLOSEPROCESS 0x00000040UL
#define SEE_MASK_FLAG_NO_UI 0x00000400UL
#define SEE_MASK_NOASYNC 0x00000100UL

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

typedef struct _SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void *lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;
} SHELLEXECUTEINFOA, *LPSHELLEXECUTEINFOA;

BOOL ShellExecuteExA(SHELLEXECUTEINFOA *pExecInfo);
// Returns a value above 32 on success, else one of the SE_ERR_ codes.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, INT nShowCmd);
