// Dynamic loading over dlopen. A module handle is the dlopen handle itself.
#include <windows.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "win32_host.h"

namespace {

// The modules we loaded: host path (for GetModuleFileNameA) and reference count. Every
// LoadLibraryA of a module adds one reference and every FreeLibrary takes one away, as on the
// platform; the entry goes with the last one. dlopen counts its own references the same way.
struct LoadedModule {
  std::string path;
  unsigned long references = 0;
};
std::mutex g_modulesMutex;
std::unordered_map<void *, LoadedModule> g_modules;

}  // namespace

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string path = win32::hostPath(lpLibFileName);
  // A name with a folder must exist as given; a bare name is left to the loader's search.
  const bool hasFolder = path.find('/') != std::string::npos;
  struct stat st;
  if (hasFolder && ::stat(path.c_str(), &st) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A module's references to its own functions bind inside the module, as they do on the
  // platform. Without RTLD_DEEPBIND a module that reaches its own exported names through
  // relocations (a PKCS#11 module's function list, for one) would bind them to same-named
  // functions already global in the process, such as the exports of our own PKCS#11 module
  // linked into the executable, and call itself in a loop. AddressSanitizer and
  // ThreadSanitizer refuse RTLD_DEEPBIND, so sanitized builds go without it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kOwnSymbolsFirst = 0;
#else
  constexpr int kOwnSymbolsFirst = RTLD_DEEPBIND;
#endif
  void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kOwnSymbolsFirst);
  if (!handle) {
    SetLastError(hasFolder ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    LoadedModule &module = g_modules[handle];
    if (module.references++ == 0) {
      char real[PATH_MAX];
      module.path = hasFolder && ::realpath(path.c_str(), real) ? real : path;
    }
  }
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(handle);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (lpModuleName) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // The process's global scope: the executable and the modules it was linked with. dlopen of
  // the program itself only counts a reference that nothing needs to give back.
  static void *const program = ::dlopen(nullptr, RTLD_NOW);
  if (!program) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HMODULE>(program);
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (!hModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Lookup by ordinal has no meaning for a shared object.
  if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  ::dlerror();
  void *sym = ::dlsym(reinterpret_cast<void *>(hModule), lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  void *handle = reinterpret_cast<void *>(hLibModule);
  {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    auto it = g_modules.find(handle);
    if (!handle || it == g_modules.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--it->second.references == 0) g_modules.erase(it);
    // Inside the lock, so that a concurrent LoadLibraryA of the same module cannot count a
    // reference that this dlclose is about to drop.
    ::dlclose(handle);
  }
  return TRUE;
}

// With no module: the running executable's real host path (/proc/self/exe). We give the host
// path rather than an invented "C:\..." one because it names a file that exists, and every
// path entry of the stand-in accepts it as it is.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::string path;
  if (!hModule) {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
      win32::setLastErrorFromErrno(errno);
      return 0;
    }
    path.assign(buf, static_cast<size_t>(n));
  } else {
    std::lock_guard<std::mutex> lock(g_modulesMutex);
    auto it = g_modules.find(reinterpret_cast<void *>(hModule));
    if (it == g_modules.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = it->second.path;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The platform truncates, terminates and returns the buffer size.
  if (path.size() >= nSize) {
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}
