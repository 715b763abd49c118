// Shell folders. On this host every folder is below the prefix's drive C: (see win32_host.h):
//   CSIDL_APPDATA        C:\users\<user>\AppData\Roaming
//   CSIDL_LOCAL_APPDATA  C:\users\<user>\AppData\Local
//   CSIDL_PERSONAL       C:\users\<user>\Documents
//   CSIDL_DESKTOPDIRECTORY C:\users\<user>\Desktop
//   CSIDL_PROGRAM_FILES  C:\Program Files
//   CSIDL_COMMON_APPDATA C:\ProgramData
//   CSIDL_WINDOWS        C:\Windows
//   CSIDL_SYSTEM         C:\Windows\system32
// A folder is created (0700) the first time it is asked for, whatever the create flag says.
#pragma once

#include "windows.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// pszPath receives at most MAX_PATH characters with the terminating NUL.
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
BOOL SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate);
