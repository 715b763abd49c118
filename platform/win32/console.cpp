// Console control events: the host's termination signals reach the program's handler routines
// (SetConsoleCtrlHandler, see windows.h).
//
// The signal handler does only what is safe inside one: it writes the signal's number into a
// pipe. One thread of the stand-in's own reads the pipe and runs the routines, one event after
// the other, while the events that come meanwhile wait in the pipe. Whichever thread a signal
// lands on only writes a byte, without ever waiting, so a routine that waits holds up nothing.
//
// The program's own threads are best left alone altogether: a signal handled on a thread cuts its
// wait in poll() short with EINTR, and the certificate server's runtime gives its call up on the
// first such EINTR while it reads the answer (and on the eleventh of one wait for it). A program
// on the framework's entry therefore routes the signals before any other thread exists
// (routeTerminationSignals, win32_host.h): they are blocked on every thread but the stand-in's
// own, where the system then delivers them, as on the platform, where a console event interrupts
// no thread of the program.
#include <windows.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <vector>

#include "win32_host.h"

namespace {

struct Event {
  int signal;
  DWORD ctrlType;
};
const Event kEvents[] = {
    {SIGINT, CTRL_C_EVENT},
    {SIGHUP, CTRL_CLOSE_EVENT},
    {SIGTERM, CTRL_SHUTDOWN_EVENT},
};

std::mutex g_lock;                         // the routines, and the start below
std::vector<PHANDLER_ROUTINE> g_routines;  // in the order registered
bool g_started = false;                    // the pipe and the dispatching thread
bool g_installed = false;                  // the signals' handlers
int g_events[2] = {-1, -1};                // read end: the dispatching thread; write end: the handler
pid_t g_owner = 0;                         // the process whose routines the pipe feeds

DWORD ctrlTypeOf(int signo) {
  for (const Event &e : kEvents)
    if (e.signal == signo) return e.ctrlType;
  return CTRL_C_EVENT;
}

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const Event &e : kEvents) sigaddset(&set, e.signal);
  return set;
}

// The default ending, on the dispatching thread, which never blocks the signals: the process
// ends as the signal ends it.
[[noreturn]] void endAs(int signo) {
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signo, &fallback, nullptr);
  raise(signo);
  // Not reached: the signal's default action has ended the process.
  _exit(128 + signo);
}

void onSignal(int signo) {
  const int saved = errno;
  if (getpid() != g_owner) {
    // A child that this process forked and that has not yet started its program: it ends as the
    // signal ends it (once this handler returns), and its parent's routines hear nothing of it.
    signal(signo, SIG_DFL);
    raise(signo);
    errno = saved;
    return;
  }
  const unsigned char number = static_cast<unsigned char>(signo);
  // The write end never blocks: a pipe with no room left (tens of thousands of events not yet
  // dispatched) drops this one rather than stall the thread that the signal interrupted.
  const ssize_t written = write(g_events[1], &number, 1);
  (void)written;
  errno = saved;
}

void *dispatch(void *) {
  // Born with the signals blocked when the program's threads block them; this thread takes them.
  const sigset_t signals = terminationSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  for (;;) {
    unsigned char number = 0;
    const ssize_t n = read(g_events[0], &number, 1);
    if (n < 0 && errno == EINTR) continue;
    // The pipe's ends live as long as the process: nothing else ends this loop.
    if (n != 1) return nullptr;
    const int signo = number;
    const DWORD ctrlType = ctrlTypeOf(signo);
    std::vector<PHANDLER_ROUTINE> routines;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      routines = g_routines;
    }
    bool handled = false;
    for (auto routine = routines.rbegin(); routine != routines.rend() && !handled; ++routine)
      handled = (*routine)(ctrlType) != FALSE;
    // Only Ctrl+C can be taken back; a closed terminal or a shutdown ends the process all the same.
    if (!handled || ctrlType != CTRL_C_EVENT) endAs(signo);
  }
}

// The pipe and the dispatching thread, under g_lock. false with the last error set when one of
// them could not be had; nothing is changed then.
bool start() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    const int error = errno;
    win32::setLastErrorFromErrno(error);
    return false;
  }
  if (fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0) {
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    win32::setLastErrorFromErrno(error);
    return false;
  }
  g_events[0] = ends[0];
  g_events[1] = ends[1];
  g_owner = getpid();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, dispatch, nullptr);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    close(ends[0]);
    close(ends[1]);
    g_events[0] = g_events[1] = -1;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  g_started = true;
  return true;
}

// From the first routine on, the signals go through the pipe.
void install() {
  for (const Event &e : kEvents) {
    struct sigaction current = {};
    sigaction(e.signal, nullptr, &current);
    // Ignored since the process started (nohup, a background job): it stays ignored.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(e.signal, &action, nullptr);
  }
  g_installed = true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  if (HandlerRoutine == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_lock);
  if (!Add) {
    for (auto routine = g_routines.rbegin(); routine != g_routines.rend(); ++routine) {
      if (*routine == HandlerRoutine) {
        g_routines.erase(std::next(routine).base());
        return TRUE;
      }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!g_started && !start()) return FALSE;
  if (!g_installed) install();
  g_routines.push_back(HandlerRoutine);
  return TRUE;
}

namespace win32 {

bool routeTerminationSignals() {
  std::lock_guard<std::mutex> hold(g_lock);
  const sigset_t signals = terminationSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &signals, &previous);
  if (g_started || start()) return true;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return false;
}

void unblockTerminationSignals(sigset_t &mask) {
  for (const Event &e : kEvents) sigdelset(&mask, e.signal);
}

}  // namespace win32
