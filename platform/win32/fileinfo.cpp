// File identity and size behind an open handle.
#include <windows.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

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
  info.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                          : (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL
                                                   : FILE_ATTRIBUTE_READONLY;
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
