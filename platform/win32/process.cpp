// The process id, the environment and the process's start.
#include <windows.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    for (;;) ::pause();
  }
  struct timespec left = {static_cast<time_t>(dwMilliseconds / 1000),
                          static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  // A signal handled on this thread interrupts the wait; the rest of it is slept all the same.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

namespace win32 {

bool keepMemoryOutOfCoreDumps() {
  // Not dumpable: no core file, and no other process of the user may attach to read memory.
  const bool notDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  const struct rlimit none = {0, 0};
  const bool noCore = ::setrlimit(RLIMIT_CORE, &none) == 0;
  return notDumpable && noCore;
}

ProcessState processState(DWORD pid) {
  if (pid == 0 || pid > static_cast<DWORD>(INT_MAX)) return ProcessState::None;
  // Signal 0 only asks: a process of another user answers EPERM, and exists all the same.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return ProcessState::None;
  // An ended process stays in the table until its parent collects it; its state is 'Z' then.
  // (Read with the system's own calls: the run-time library's fopen is the program's, which
  // tests may make fail.)
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ProcessState::Running;
  char line[512];
  const ssize_t n = ::read(fd, line, sizeof line - 1);
  ::close(fd);
  if (n <= 0) return ProcessState::Running;
  line[n] = '\0';
  // "pid (command) state ...": the command may hold blanks and parentheses, the last ')' ends it.
  const char *close = std::strrchr(line, ')');
  return close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X') ? ProcessState::Ended
                                                                           : ProcessState::Running;
}

bool processRuns(DWORD pid) { return processState(pid) == ProcessState::Running; }

}  // namespace win32
