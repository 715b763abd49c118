// The run-time library's calls that take a platform path. fopen, remove and unlink keep their
// names in the program's code and arrive here through the linker's --wrap (see windows.h);
// the underscore names are declared in direct.h and io.h.
#include <windows.h>
#include <direct.h>
#include <io.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32_host.h"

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

}  // namespace

extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return __real_fopen(win32::hostPath(path).c_str(), hostMode(mode).c_str());
}

extern "C" FILE *__wrap_fopen64(const char *path, const char *mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return __real_fopen64(win32::hostPath(path).c_str(), hostMode(mode).c_str());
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
