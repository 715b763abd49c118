// The process id, the environment and the process's start.
#include <windows.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "win32_host.h"

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
  const char *value = lpName ? std::getenv(lpName) : nullptr;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return win32::copyPathOut(value, lpBuffer, nSize);
}

void Sleep(DWORD dwMilliseconds) { ::usleep(static_cast<useconds_t>(dwMilliseconds) * 1000u); }

namespace win32 {

bool keepMemoryOutOfCoreDumps() {
  // Not dumpable: no core file, and no other process of the user may attach to read memory.
  const bool notDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  const struct rlimit none = {0, 0};
  const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
  return notDumpable && noCore;
}

}  // namespace win32
