// A program for the console control events' tests: registers the routines its arguments name, in
// that order, and waits with two threads blocked in poll(): the main thread on the standard input,
// another thread on a pipe that nobody writes.
//
//   console_probe [route] [ROUTINE...]   ROUTINE: true | false | held | removed
//
// route first routes the termination signals as the framework's entry does. true and false
// return that; held waits, at its first call only, until the input says "release", then returns
// TRUE; removed is registered and removed again at once. Each routine's call prints
// "routine <index> event <type> on <thread>", where thread is "main", "poller" or "own" (neither
// of the two). At the start it prints "ready <main tid> <poller tid>". From the input, "ping" is
// answered "pong"; "interrupted" with "interrupted <n>", the waits of the two threads that a
// signal cut short so far; "spawn <file>" starts cp through ShellExecuteEx to copy its own status
// (/proc/self/status, with its blocked signals) to the file, waits for it and says "spawned".
// The input's end ends the program with exit code 0.
#include <windows.h>
#include <shellapi.h>

#include "win32_host.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

pid_t g_mainThread = 0;
pid_t g_pollerThread = 0;
std::mutex g_lock;
std::condition_variable g_released;
bool g_release = false;
bool g_heldOnce = false;
std::atomic<int> g_interrupted{0};

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void say(const std::string &line) {
  const std::string text = line + "\n";
  const ssize_t written = write(1, text.data(), text.size());
  (void)written;
}

void report(int index, DWORD type) {
  const pid_t self = threadId();
  const char *where = self == g_mainThread ? "main" : self == g_pollerThread ? "poller" : "own";
  say("routine " + std::to_string(index) + " event " + std::to_string(type) + " on " + where);
}

template <int Index>
BOOL WINAPI returnsTrue(DWORD type) {
  report(Index, type);
  return TRUE;
}

template <int Index>
BOOL WINAPI returnsFalse(DWORD type) {
  report(Index, type);
  return FALSE;
}

template <int Index>
BOOL WINAPI held(DWORD type) {
  report(Index, type);
  std::unique_lock<std::mutex> lock(g_lock);
  if (!g_heldOnce) {
    g_heldOnce = true;
    g_released.wait(lock, [] { return g_release; });
  }
  return TRUE;
}

// The routine of a given kind at a given place; a few places are enough for the tests.
template <int Index>
PHANDLER_ROUTINE routineAt(const std::string &kind) {
  if (kind == "true") return returnsTrue<Index>;
  if (kind == "held") return held<Index>;
  return returnsFalse<Index>;
}

PHANDLER_ROUTINE routine(int index, const std::string &kind) {
  switch (index) {
    case 0: return routineAt<0>(kind);
    case 1: return routineAt<1>(kind);
    default: return routineAt<2>(kind);
  }
}

// Starts cp through ShellExecuteEx to copy its own status into `file`, and waits for it.
bool spawnReporter(const std::string &file) {
  const std::string parameters = "/proc/self/status \"" + file + "\"";
  SHELLEXECUTEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = "/bin/cp";
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExA(&info) || info.hProcess == NULL) return false;
  const bool ended = WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(info.hProcess);
  return ended;
}

}  // namespace

int main(int argc, char **argv) {
  g_mainThread = threadId();
  int first = 1;
  if (argc > 1 && std::string(argv[1]) == "route") {
    if (!win32::routeTerminationSignals()) return 2;
    first = 2;
  }
  for (int i = first; i < argc && i - first < 3; ++i) {
    const std::string kind = argv[i];
    PHANDLER_ROUTINE r = routine(i - first, kind);
    if (!SetConsoleCtrlHandler(r, TRUE)) {
      const DWORD error = GetLastError();
      say("SetConsoleCtrlHandler failed: " + std::to_string(error));
      return 2;
    }
    if (kind == "removed" && !SetConsoleCtrlHandler(r, FALSE)) {
      const DWORD error = GetLastError();
      say("SetConsoleCtrlHandler(FALSE) failed: " + std::to_string(error));
      return 2;
    }
  }

  int silent[2];
  if (pipe(silent) != 0) return 2;
  std::mutex started;
  std::condition_variable startedSignal;
  std::thread poller([&] {
    {
      std::lock_guard<std::mutex> lock(started);
      g_pollerThread = threadId();
    }
    startedSignal.notify_one();
    struct pollfd never = {silent[0], POLLIN, 0};
    for (;;)
      if (poll(&never, 1, -1) < 0 && errno == EINTR) ++g_interrupted;
  });
  poller.detach();
  {
    std::unique_lock<std::mutex> lock(started);
    startedSignal.wait(lock, [] { return g_pollerThread != 0; });
  }
  say("ready " + std::to_string(g_mainThread) + " " + std::to_string(g_pollerThread));

  std::string pending;
  for (;;) {
    struct pollfd input = {0, POLLIN, 0};
    // A signal handled on this thread ends the wait with EINTR: it is counted and waited again.
    if (poll(&input, 1, -1) < 0) {
      if (errno == EINTR) ++g_interrupted;
      continue;
    }
    char buffer[64];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0) continue;
    if (n == 0) return 0;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "ping") say("pong");
      if (line == "interrupted") say("interrupted " + std::to_string(g_interrupted));
      if (line.rfind("spawn ", 0) == 0) say(spawnReporter(line.substr(6)) ? "spawned" : "not spawned");
      if (line == "release") {
        {
          std::lock_guard<std::mutex> lock(g_lock);
          g_release = true;
        }
        g_released.notify_all();
      }
    }
  }
}
