// File identity and size behind an open handle, and folder listings.
#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "handles.h"
#include "win32_host.h"

namespace {

// 100-nanosecond intervals since 1601-01-01, the platform's file time.
FILETIME fileTime(const struct timespec &t) {
  const uint64_t kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970
  const uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + kEpochDifference) * 10000000ULL +
                         static_cast<uint64_t>(t.tv_nsec) / 100;
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(ticks);
  f.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return f;
}

DWORD attributesOf(const struct stat &st) {
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
         : (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL
                                  : FILE_ATTRIBUTE_READONLY;
}

// The platform's wildcards: * any run of characters, ? any one; case does not count. Every
// other character stands for itself. A final ".*" also matches a name without an extension
// ("*.*" is every name).
bool matches(const char *pattern, const char *name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') return matches(pattern + 1, name) || (*name != '\0' && matches(pattern, name + 1));
  if (*name == '\0') return std::strcmp(pattern, ".*") == 0;
  if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                             std::tolower(static_cast<unsigned char>(*name)))
    return false;
  return matches(pattern + 1, name + 1);
}

struct FindObject : win32::KernelObject {
  FindObject(DIR *d, const std::string &p)
      : dir(d), pattern(p), exact(p.find_first_of("*?") == std::string::npos) {}
  ~FindObject() override { ::closedir(dir); }
  DIR *dir;
  std::string pattern;
  // A name without wildcards names one file, found only under that very name, as every other
  // file call of this host finds it: whether a name is taken is the question CreateFileA meets.
  bool exact;
};

// The next entry of the listing that matches, in `data`; false at the end.
bool nextMatch(FindObject &find, LPWIN32_FIND_DATAA data) {
  while (const struct dirent *e = ::readdir(find.dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0 ||
        std::strlen(e->d_name) >= MAX_PATH ||
        (find.exact ? find.pattern != e->d_name : !matches(find.pattern.c_str(), e->d_name)))
      continue;
    struct stat st;
    if (::fstatat(::dirfd(find.dir), e->d_name, &st, 0) != 0) continue;  // gone meanwhile
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributesOf(st);
    data->ftCreationTime = fileTime(st.st_ctim);
    data->ftLastAccessTime = fileTime(st.st_atim);
    data->ftLastWriteTime = fileTime(st.st_mtim);
    data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
    data->nFileSizeLow = static_cast<DWORD>(st.st_size);
    std::strcpy(data->cFileName, e->d_name);
    return true;
  }
  return false;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string host = win32::hostPath(lpFileName);
  const size_t slash = host.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  DIR *dir = ::opendir(folder.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32::errorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<FindObject>(dir, host.substr(slash == std::string::npos ? 0 : slash + 1));
  if (!nextMatch(*find, lpFindFileData)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return win32::addObject(find);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
  std::shared_ptr<FindObject> find = win32::objectAs<FindObject>(hFindFile);
  if (!find) return FALSE;
  if (!lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!nextMatch(*find, lpFindFileData)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  if (!win32::objectAs<FindObject>(hFindFile)) return FALSE;
  return CloseHandle(hFindFile);
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  if (!lpFileInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<win32::FileObject> file = win32::objectAs<win32::FileObject>(hFile);
  if (!file) return FALSE;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) {
    win32::setLastErrorFromErrno(errno);
    return FALSE;
  }
  BY_HANDLE_FILE_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  info.dwFileAttributes = attributesOf(st);
  // The host keeps no creation time here: the last change of the file's status stands in.
  info.ftCreationTime = fileTime(st.st_ctim);
  info.ftLastAccessTime = fileTime(st.st_atim);
  info.ftLastWriteTime = fileTime(st.st_mtim);
  const uint64_t device = static_cast<uint64_t>(st.st_dev);
  info.dwVolumeSerialNumber = static_cast<DWORD>(device ^ (device >> 32));
  info.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  info.nFileSizeLow = static_cast<DWORD>(st.st_size);
  info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info.nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
  info.nFileIndexLow = static_cast<DWORD>(st.st_ino);
  *lpFileInformation = info;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
