// The run-time library's calls that take a platform path. fopen, remove and unlink keep their
// names in the program's code and arrive here through the linker's --wrap (see windows.h);
// the underscore names are declared in direct.h and io.h.
#include <windows.h>
#include <direct.h>
#include <io.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "win32_host.h"
#include "injected_failure.h"

extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
int __real_remove(const char *path);
int __real_unlink(const char *path);
FILE *__wrap_fopen(const char *path, const char *mode);
FILE *__wrap_fopen64(const char *path, const char *mode);
int __wrap_remove(const char *path);
int __wrap_unlink(const char *path);
}

namespace {

// The platform's mode letters without those this host does not know: "t" (text mode; there is
// no line-end translation here) and a ",ccs=..." encoding suffix.
std::string hostMode(const char *mode) {
  std::string m;
  for (const char *p = mode; *p && *p != ','; ++p)
    if (*p != 't') m.push_back(*p);
  return m;
}

// A stream that writes or creates never follows a symbolic link at its final name (the
// program writes keys and certificates to names it chose itself; a link planted there would
// take them elsewhere), and a file it creates is private to the user. Such a name fails as one
// that may not be written (errno ELOOP). Reading streams open as the C library does.
FILE *openStream(const char *path, const char *mode, FILE *(*realOpen)(const char *, const char *)) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string host = win32::hostPath(path);
  const std::string m = hostMode(mode);
  const bool update = m.find('+') != std::string::npos;
  if (m.empty() || (m[0] == 'r' && !update)) return realOpen(host.c_str(), m.c_str());
  int flags = O_NOFOLLOW | (update ? O_RDWR : O_WRONLY);
  switch (m[0]) {
    case 'r': break;
    case 'w': flags |= O_CREAT | O_TRUNC; break;
    case 'a': flags |= O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  if (m.find('x') != std::string::npos) flags |= O_EXCL;
  if (m.find('e') != std::string::npos) flags |= O_CLOEXEC;
  const int fd = ::open(host.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  const std::string streamMode = std::string(1, m[0]) + (update ? "+" : "");
  FILE *stream = ::fdopen(fd, streamMode.c_str());
  if (!stream) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return stream;
}

}  // namespace

extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
  if (win32::failedByTestErrno("fopen", path)) return nullptr;
  return openStream(path, mode, __real_fopen);
}

extern "C" FILE *__wrap_fopen64(const char *path, const char *mode) {
  if (win32::failedByTestErrno("fopen", path)) return nullptr;
  return openStream(path, mode, __real_fopen64);
}

extern "C" int __wrap_remove(const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return __real_remove(win32::hostPath(path).c_str());
}

extern "C" int __wrap_unlink(const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return __real_unlink(win32::hostPath(path).c_str());
}

int _unlink(const char *path) { return __wrap_unlink(path); }

namespace {

// The file a descriptor names, for the failure-injection seam's path filter.
std::string descriptorPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof(target) - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

}  // namespace

int _commit(int fd) {
  // The descriptor's path is looked up only when a test library is linked in.
  if (sandivoInjectedFailure != nullptr && win32::failedByTestErrno("_commit", descriptorPath(fd).c_str()))
    return -1;
  return ::fsync(fd) == 0 ? 0 : -1;
}

int _chsize_s(int fd, long long size) {
  if (sandivoInjectedFailure != nullptr && win32::failedByTestErrno("_chsize_s", descriptorPath(fd).c_str()))
    return errno;
  if (size < 0) {
    errno = EINVAL;
    return EINVAL;
  }
  while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int _fileno(FILE *stream) {
  if (!stream) {
    errno = EINVAL;
    return -1;
  }
  return ::fileno(stream);
}

int _access(const char *path, int mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  int how = F_OK;
  if (mode & 2) how |= W_OK;
  if (mode & 4) how |= R_OK;
  return ::access(win32::hostPath(path).c_str(), how);
}

int _mkdir(const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return ::mkdir(win32::hostPath(path).c_str(), 0700);
}

int _rmdir(const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return ::rmdir(win32::hostPath(path).c_str());
}

int _chdir(const char *path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return ::chdir(win32::hostPath(path).c_str());
}

char *_getcwd(char *buffer, int maxlen) {
  if (buffer) return maxlen > 0 ? ::getcwd(buffer, static_cast<size_t>(maxlen)) : nullptr;
  return ::getcwd(nullptr, 0);
}

int localtime_s(struct tm *tmDest, const time_t *sourceTime) {
  if (!tmDest) return EINVAL;
  if (!sourceTime || !::localtime_r(sourceTime, tmDest)) {
    *tmDest = tm{};
    for (int *field : {&tmDest->tm_sec, &tmDest->tm_min, &tmDest->tm_hour, &tmDest->tm_mday,
                       &tmDest->tm_mon, &tmDest->tm_year, &tmDest->tm_wday, &tmDest->tm_yday,
                       &tmDest->tm_isdst})
      *field = -1;
    return EINVAL;
  }
  return 0;
}
