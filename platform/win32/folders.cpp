// Special folders, the temporary folder and temporary files, the current directory.
#include <windows.h>
#include <shlobj.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "win32_host.h"

namespace {

// The platform form of a special folder, or empty for one we do not know.
std::string folderFor(int csidl) {
  const std::string user = "C:\\users\\" + win32::userName();
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_APPDATA: return user + "\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return user + "\\AppData\\Local";
    case CSIDL_PERSONAL: return user + "\\Documents";
    case CSIDL_DESKTOPDIRECTORY: return user + "\\Desktop";
    case CSIDL_PROGRAM_FILES: return "C:\\Program Files";
    case CSIDL_COMMON_APPDATA: return "C:\\ProgramData";
    case CSIDL_WINDOWS: return "C:\\Windows";
    case CSIDL_SYSTEM: return "C:\\Windows\\system32";
    default: return std::string();
  }
}

// The installation's own folders. On the platform they come with the installation and a user's
// program never makes them (they belong to the administrators), so they are named here without
// being made: a program that only looks for a file in them, as the PKCS#11 module loader does,
// leaves no folder behind. The user's folders are made on first use.
bool isInstallationFolder(int csidl) {
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_PROGRAM_FILES:
    case CSIDL_WINDOWS:
    case CSIDL_SYSTEM: return true;
    default: return false;
  }
}

// Makes sure the folder exists below the prefix (private to the user); false with the last
// error set when it cannot be made.
bool ensureFolder(const std::string &platformPath) {
  if (win32::makeDirectories(win32::hostPath(platformPath.c_str()))) return true;
  win32::setLastErrorFromErrno(errno ? errno : ENOTDIR);
  return false;
}

UINT systemFolder(int csidl, LPSTR lpBuffer, UINT uSize) {
  return win32::copyPathOut(folderFor(csidl), lpBuffer, uSize);
}

}  // namespace

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  const std::string path = folderFor(csidl);
  if (path.empty()) return E_INVALIDARG;
  if (!isInstallationFolder(csidl) && !ensureFolder(path)) return E_FAIL;
  std::snprintf(pszPath, MAX_PATH, "%s", path.c_str());
  return S_OK;
}

BOOL SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate) {
  const HRESULT hr =
      SHGetFolderPathA(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr,
                       SHGFP_TYPE_CURRENT, pszPath);
  return SUCCEEDED(hr) ? TRUE : FALSE;
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return systemFolder(CSIDL_SYSTEM, lpBuffer, uSize);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return systemFolder(CSIDL_WINDOWS, lpBuffer, uSize);
}

// The user's temporary folder C:\users\<user>\Temp, returned in host form with a final '/'.
// The files made in it are handed to libraries that open them with the untranslated C
// library (the TLS set-up passes them to OpenSSL), so the path must be one they understand.
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  const std::string platform = "C:\\users\\" + win32::userName() + "\\Temp";
  if (!ensureFolder(platform)) return 0;
  return win32::copyPathOut(win32::hostPath(platform.c_str()) + "/", lpBuffer, nBufferLength);
}

// uUnique 0: a new empty file (0600, created exclusively) named <path>\<pre><hex>.TMP with a
// number that no file there has yet. Otherwise only the name is made, as the platform does.
UINT GetTempFileNameA(LPCSTR lpPathName, LPCSTR lpPrefixString, UINT uUnique,
                      LPSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string dir = lpPathName;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/')
    dir += dir.find('\\') != std::string::npos ? '\\' : '/';
  const std::string prefix = std::string(lpPrefixString ? lpPrefixString : "").substr(0, 3);
  auto nameFor = [&](unsigned n) {
    char num[8];
    std::snprintf(num, sizeof num, "%X", n & 0xFFFFu);
    return dir + prefix + num + ".TMP";
  };
  if (dir.size() + prefix.size() + 4 + 4 >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  if (uUnique != 0) {
    std::snprintf(lpTempFileName, MAX_PATH, "%s", nameFor(uUnique).c_str());
    return uUnique & 0xFFFFu;
  }
  std::random_device rd;
  const unsigned start = rd();
  for (unsigned i = 0; i < 0x10000u; ++i) {
    const unsigned n = (start + i) & 0xFFFFu;
    if (n == 0) continue;
    const std::string name = nameFor(n);
    const int fd = ::open(win32::hostPath(name.c_str()).c_str(),
                          O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::snprintf(lpTempFileName, MAX_PATH, "%s", name.c_str());
      SetLastError(ERROR_SUCCESS);
      return n;
    }
    if (errno != EEXIST) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_DIRECTORY
                                                       : win32::errorFromErrno(errno));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) {
    win32::setLastErrorFromErrno(errno);
    return 0;
  }
  return win32::copyPathOut(buf, lpBuffer, nBufferLength);
}
