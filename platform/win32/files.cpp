// Files and file mappings over file descriptors and mmap. Sharing modes are accepted and not
// enforced (this host has no mandatory locks); asynchronous I/O is not offered.
#include <windows.h>
#include <injected_failure.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "handles.h"
#include "win32_host.h"

namespace {

constexpr uint64_t kAllocationGranularity = 65536;

// ENOENT means a missing file when the folder exists, else a missing path.
DWORD missingError(const std::string &host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  const std::string dir = host.substr(0, slash);
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                : ERROR_PATH_NOT_FOUND;
}

void setErrorForPath(int err, const std::string &host) {
  SetLastError(err == ENOENT ? missingError(host) : win32::errorFromErrno(err));
}

struct MappingObject : win32::KernelObject {
  MappingObject(int f, uint64_t s, bool w) : fd(f), size(s), writable(w) {}
  ~MappingObject() override { ::close(fd); }
  int fd;
  uint64_t size;
  bool writable;
};

std::mutex g_viewsMutex;
std::map<const void *, size_t> g_views;

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (win32::failedByTest("CreateFileA", lpFileName)) return INVALID_HANDLE_VALUE;
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const bool read = dwDesiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool write =
      dwDesiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  int flags = O_CLOEXEC | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
  bool reportExisting = false;  // CREATE_ALWAYS and OPEN_ALWAYS say whether the file was there
  switch (dwCreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; reportExisting = true; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; reportExisting = true; break;
    case TRUNCATE_EXISTING:
      if (!write) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // A symbolic link at the final name is never followed: the program names only files it makes
  // itself, and a link planted there would carry what it writes (keys, certificates) elsewhere.
  // Such a name fails as one that may not be written. New files are private to the user.
  flags |= O_NOFOLLOW;
  const std::string host = win32::hostPath(lpFileName);
  // A folder opens only as an existing one, and only to be flushed: its descriptor reads, and
  // nothing is written through it. A link at a folder's name is followed, as the platform follows
  // one unless asked not to: a user's folder often lies on another disk behind one. A name that
  // is no folder (a file, or a link to one) opens below as a file, where no link is followed.
  if ((dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) && dwCreationDisposition == OPEN_EXISTING) {
    const int folder = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      HANDLE h = win32::addObject(std::make_shared<win32::FileObject>(folder, host, true));
      SetLastError(ERROR_SUCCESS);
      return h;
    }
    const int err = errno;
    if (err != ENOTDIR) {
      setErrorForPath(err, host);
      return INVALID_HANDLE_VALUE;
    }
  }
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
  bool existed = false;
  int fd = -1;
  if (reportExisting) {
    // Try to create first, so that "it was there" is known without a race.
    fd = ::open(host.c_str(), (flags & ~O_TRUNC) | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) {
      existed = true;
      fd = ::open(host.c_str(), flags & ~O_CREAT, mode);
    }
  } else {
    fd = ::open(host.c_str(), flags, mode);
  }
  if (fd < 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      setErrorForPath(errno, host);
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = win32::addObject(std::make_shared<win32::FileObject>(fd, host));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

namespace {

// The whole transfer of one ReadFile or WriteFile: repeated until done, the end of the file
// (reading) or an error. The count done is reported in every case.
BOOL transfer(HANDLE hFile, char *buffer, DWORD count, LPDWORD done, bool writing) {
  if (done) *done = 0;
  auto file = win32::objectAs<win32::FileObject>(hFile);
  if (!file) return FALSE;
  if (!buffer && count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD total = 0;
  while (total < count) {
    const ssize_t n = writing ? ::write(file->fd, buffer + total, count - total)
                              : ::read(file->fd, buffer + total, count - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && writing)) {
      // A descriptor opened without this direction is the platform's access denial.
      SetLastError(n == 0 ? ERROR_DISK_FULL
                   : errno == EBADF ? ERROR_ACCESS_DENIED
                                    : win32::errorFromErrno(errno));
      if (done) *done = total;
      return FALSE;
    }
    if (n == 0) break;  // end of file: success with what was read
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
  return transfer(hFile, static_cast<char *>(lpBuffer), nNumberOfBytesToRead,
                  lpNumberOfBytesRead, false);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  if (win32::failedByTest("WriteFile")) return FALSE;
  // transfer() only reads from the buffer when writing.
  return transfer(hFile, const_cast<char *>(static_cast<const char *>(lpBuffer)),
                  nNumberOfBytesToWrite, lpNumberOfBytesWritten, true);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = win32::objectAs<win32::FileObject>(hFile);
  struct stat st;
  if (!file || ::fstat(file->fd, &st) != 0) {
    if (file) win32::setLastErrorFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is then told apart from failure
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
  auto file = win32::objectAs<win32::FileObject>(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t distance = lpDistanceToMoveHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(*lpDistanceToMoveHigh) << 32) |
                                                static_cast<uint32_t>(lDistanceToMove))
                         : lDistanceToMove;
  const int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET
                     : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                     : dwMoveMethod == FILE_END     ? SEEK_END
                                                    : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  const off_t pos = ::lseek(file->fd, static_cast<off_t>(distance), whence);
  if (pos < 0) {
    SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : win32::errorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos);
}

namespace {

// Whether the file's descriptor was opened for writing.
bool writable(const win32::FileObject &file) {
  return (::fcntl(file.fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
}

}  // namespace

BOOL SetEndOfFile(HANDLE hFile) {
  auto file = win32::objectAs<win32::FileObject>(hFile);
  if (!file) return FALSE;
  if (win32::failedByTest("SetEndOfFile", file->path.c_str())) return FALSE;
  if (file->folder || !writable(*file)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const off_t end = ::lseek(file->fd, 0, SEEK_CUR);
  struct stat st;
  if (end < 0 || ::fstat(file->fd, &st) != 0) {
    win32::setLastErrorFromErrno(errno);
    return FALSE;
  }
  if (end > st.st_size) {
    // Blocks taken now, not a hole that a later write might find no room to fill.
    const int err = ::posix_fallocate(file->fd, st.st_size, end - st.st_size);
    if (err != 0) {
      // A failed allocation may have grown the file: it keeps its old end where it can.
      const int kept = ::ftruncate(file->fd, st.st_size);
      (void)kept;
      win32::setLastErrorFromErrno(err);
      return FALSE;
    }
  } else if (end < st.st_size && ::ftruncate(file->fd, end) != 0) {
    win32::setLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = win32::objectAs<win32::FileObject>(hFile);
  if (!file) return FALSE;
  if (win32::failedByTest("FlushFileBuffers", file->path.c_str())) return FALSE;
  // A file is flushed through a handle that may write to it; a folder through its own handle.
  if (!file->folder && !writable(*file)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::fsync(file->fd) != 0) {
    win32::setLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The file behind a lock's handle when the range is one: a range of no bytes would be the whole
// file to flock(), and the platform takes its offset from the OVERLAPPED structure.
std::shared_ptr<win32::FileObject> lockedFile(HANDLE hFile, DWORD low, DWORD high, LPOVERLAPPED overlapped) {
  auto file = win32::objectAs<win32::FileObject>(hFile);
  if (file && (!overlapped || (low == 0 && high == 0))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return file;
}

// The platform's code for a failed flock(). A lock that another handle holds is
// ERROR_LOCK_VIOLATION. A file system that gives no locks at all (a network home whose lock
// service is down: ENOLCK; one that never had them: EOPNOTSUPP, which is ENOTSUP here, or ENOSYS)
// is ERROR_NOT_SUPPORTED, "the request is not supported": no one holds a lock there, and a caller
// must be able to tell that apart from a lock that another holds.
DWORD lockError(int err) {
  if (err == EWOULDBLOCK) return ERROR_LOCK_VIOLATION;
  if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS) return ERROR_NOT_SUPPORTED;
  return win32::errorFromErrno(err);
}

// flock() on the handle's file, repeated when a signal interrupts it; the tests' failure seam
// stands in for the call itself ("flock"), so that its errors meet the same mapping.
BOOL flockFile(const win32::FileObject &file, int operation) {
  for (;;) {
    if (!win32::failedByTestErrno("flock", file.path.c_str()) && ::flock(file.fd, operation) == 0) return TRUE;
    const int err = errno;
    if (err == EINTR) continue;
    SetLastError(lockError(err));
    return FALSE;
  }
}

}  // namespace

BOOL LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD, DWORD nNumberOfBytesToLockLow,
                DWORD nNumberOfBytesToLockHigh, LPOVERLAPPED lpOverlapped) {
  auto file = lockedFile(hFile, nNumberOfBytesToLockLow, nNumberOfBytesToLockHigh, lpOverlapped);
  if (!file) return FALSE;
  if (win32::failedByTest("LockFileEx", file->path.c_str())) return FALSE;
  // flock() belongs to the open file description, as the platform's lock belongs to the
  // handle: another handle of this process conflicts as well, and the lock goes with the handle
  // or the process.
  const int operation = ((dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH) |
                        ((dwFlags & LOCKFILE_FAIL_IMMEDIATELY) ? LOCK_NB : 0);
  return flockFile(*file, operation);
}

BOOL UnlockFileEx(HANDLE hFile, DWORD, DWORD nNumberOfBytesToUnlockLow,
                  DWORD nNumberOfBytesToUnlockHigh, LPOVERLAPPED lpOverlapped) {
  auto file = lockedFile(hFile, nNumberOfBytesToUnlockLow, nNumberOfBytesToUnlockHigh, lpOverlapped);
  if (!file) return FALSE;
  return flockFile(*file, LOCK_UN);
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (win32::failedByTest("DeleteFileA", lpFileName)) return FALSE;
  if (!lpFileName || !*lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string host = win32::hostPath(lpFileName);
  if (::unlink(host.c_str()) != 0) {
    setErrorForPath(errno, host);
    return FALSE;
  }
  return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  if (win32::failedByTest("MoveFileA", lpExistingFileName)) return FALSE;
  if (!lpExistingFileName || !*lpExistingFileName || !lpNewFileName || !*lpNewFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string from = win32::hostPath(lpExistingFileName);
  const std::string to = win32::hostPath(lpNewFileName);
  // The check that the new name is free and the move are one step: a file that appears there
  // meanwhile is never replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without that rename: a second name for the file, then the old one goes.
    // Both names may not stay: writing to one would change the other.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return TRUE;
      err = errno;
      ::unlink(to.c_str());
    } else {
      err = errno;
    }
  }
  struct stat st;
  if (err == EXDEV) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
  } else if (err == ENOENT && ::lstat(from.c_str(), &st) == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);  // the new name's folder is missing
  } else {
    setErrorForPath(err, from);
  }
  return FALSE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string host = win32::hostPath(lpFileName);
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    setErrorForPath(errno, host);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return ::access(host.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string host = win32::hostPath(lpPathName);
  if (::mkdir(host.c_str(), 0700) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : win32::errorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR) {
  if (win32::failedByTest("CreateFileMappingA")) return nullptr;
  const bool writable = (flProtect & 0xFF) == PAGE_READWRITE;
  if (!writable && (flProtect & 0xFF) != PAGE_READONLY && (flProtect & 0xFF) != PAGE_WRITECOPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  int fd = -1;
  if (hFile == INVALID_HANDLE_VALUE) {
    // Backed by memory only, as the platform's paging-file mappings are.
    if (size == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    fd = ::memfd_create("mapping", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      win32::setLastErrorFromErrno(errno);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
  } else {
    auto file = win32::objectAs<win32::FileObject>(hFile);
    if (!file) return nullptr;
    const int access = ::fcntl(file->fd, F_GETFL) & O_ACCMODE;
    if (access == O_WRONLY || (writable && access != O_RDWR)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    struct stat st;
    if (::fstat(file->fd, &st) != 0) {
      win32::setLastErrorFromErrno(errno);
      return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
      if (fileSize == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
      }
      size = fileSize;
    } else if (size > fileSize) {
      // A larger mapping grows the file, which needs write access.
      if (!writable) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      if (::ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
        win32::setLastErrorFromErrno(errno);
        return nullptr;
      }
    }
    // The mapping keeps the file open after the file's own handle is closed.
    fd = ::fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      win32::setLastErrorFromErrno(errno);
      return nullptr;
    }
  }
  HANDLE h = win32::addObject(std::make_shared<MappingObject>(fd, size, writable));
  SetLastError(ERROR_SUCCESS);
  return h;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
  if (win32::failedByTest("MapViewOfFile")) return nullptr;
  auto mapping = win32::objectAs<MappingObject>(hFileMappingObject);
  if (!mapping) return nullptr;
  const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= mapping->size ||
      dwNumberOfBytesToMap > mapping->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const size_t length =
      dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<size_t>(mapping->size - offset);
  const bool copy = (dwDesiredAccess & FILE_MAP_COPY) && !(dwDesiredAccess & FILE_MAP_WRITE);
  const bool write = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if (write && !mapping->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const int prot = PROT_READ | (write || copy ? PROT_WRITE : 0);
  void *view = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd,
                      static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    win32::setLastErrorFromErrno(errno);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_viewsMutex);
  g_views[view] = length;
  SetLastError(ERROR_SUCCESS);
  return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  size_t length = 0;
  {
    std::lock_guard<std::mutex> lock(g_viewsMutex);
    auto it = g_views.find(lpBaseAddress);
    if (it == g_views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    g_views.erase(it);
  }
  ::munmap(const_cast<void *>(lpBaseAddress), length);
  return TRUE;
}
