// The process id and the environment.
#include <windows.h>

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
