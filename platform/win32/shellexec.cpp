// Starting programs (the shell's "open") and waiting for them.
#include <windows.h>
#include <shellapi.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "handles.h"
#include "win32_host.h"

extern char **environ;

namespace {

struct ProcessObject : win32::KernelObject {
  // `started`: a child of this program, collected here; otherwise a process opened by id,
  // which is only watched.
  explicit ProcessObject(pid_t p, bool started = true) : pid(p), child(started) {}
  ~ProcessObject() override {
    if (child && !reaped) reapInBackground(pid);
  }
  // Nobody waits for the child: collect it when it ends, so that it leaves no zombie.
  static void reapInBackground(pid_t p) {
    std::thread([p] { ::waitpid(p, nullptr, 0); }).detach();
  }
  // Collects the exit status; blocking or not. True once the process has ended.
  bool reap(bool block) {
    std::lock_guard<std::mutex> lock(mutex);
    if (reaped) return true;
    if (!child) {
      // Another's process cannot be waited for: ask whether it runs, as often as asked.
      if (win32::processRuns(static_cast<DWORD>(pid))) return false;
      reaped = true;
      exitCode = 0;
      return true;
    }
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped = true;
    if (r < 0) {
      exitCode = 0;  // already collected elsewhere (SIGCHLD ignored): its status is gone
    } else if (WIFEXITED(status)) {
      exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    } else {
      exitCode = 128u + static_cast<DWORD>(WTERMSIG(status));
    }
    return true;
  }
  pid_t pid;
  bool child;
  std::mutex mutex;
  bool reaped = false;
  DWORD exitCode = 0;
};

bool isRegularFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host path of the program to start, or empty.
std::string findProgram(const std::string &file, const std::string &workDir) {
  std::vector<std::string> names = {file};
  const size_t base = file.find_last_of("\\/");
  if (file.find('.', base == std::string::npos ? 0 : base) == std::string::npos)
    names.push_back(file + ".exe");
  if (base != std::string::npos) {
    for (const std::string &n : names) {
      const std::string host = win32::hostPath(n.c_str());
      if (isRegularFile(host)) return host;
    }
    return std::string();
  }
  std::vector<std::string> dirs;
  if (!workDir.empty()) dirs.push_back(workDir);
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
  dirs.push_back(win32::hostPath("C:\\Windows\\system32"));
  dirs.push_back(win32::hostPath("C:\\Windows"));
  for (const std::string &d : dirs)
    for (const std::string &n : names)
      if (isRegularFile(d + "/" + n)) return d + "/" + n;
  return std::string();
}

// The platform's command-line splitting: blanks separate, double quotes group, \" is a quote.
std::vector<std::string> splitParameters(const char *text) {
  std::vector<std::string> args;
  if (!text) return args;
  std::string cur;
  bool inArg = false, quoted = false;
  for (const char *p = text; *p; ++p) {
    if (*p == '\\' && p[1] == '"') {
      cur.push_back('"');
      inArg = true;
      ++p;
    } else if (*p == '"') {
      quoted = !quoted;
      inArg = true;
    } else if ((*p == ' ' || *p == '\t') && !quoted) {
      if (inArg) args.push_back(cur);
      cur.clear();
      inArg = false;
    } else {
      cur.push_back(*p);
      inArg = true;
    }
  }
  if (inArg) args.push_back(cur);
  return args;
}

// Starts the program; the child's pid, or 0 with the platform's error in `error`.
pid_t startProgram(LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, DWORD &error) {
  if (verb && *verb && strcasecmp(verb, "open") != 0) {
    error = ERROR_NO_ASSOCIATION;
    return 0;
  }
  if (!file || !*file) {
    error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  std::string workDir;
  if (directory && *directory) {
    workDir = win32::hostPath(directory);
    struct stat st;
    if (::stat(workDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = ERROR_DIRECTORY;
      return 0;
    }
  }
  const std::string program = findProgram(file, workDir);
  if (program.empty()) {
    error = ERROR_FILE_NOT_FOUND;
    return 0;
  }
  if (::access(program.c_str(), X_OK) != 0) {
    error = ERROR_ACCESS_DENIED;
    return 0;
  }
  std::vector<std::string> args = splitParameters(parameters);
  args.insert(args.begin(), program);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  // The program starts with the termination signals as a program started from a shell has
  // them, whatever this process's threads block.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  win32::unblockTerminationSignals(mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : win32::errorFromErrno(rc);
    return 0;
  }
  error = ERROR_SUCCESS;
  return pid;
}

HINSTANCE shellResult(DWORD error) {
  INT_PTR code;
  switch (error) {
    case ERROR_SUCCESS: code = 42; break;
    case ERROR_FILE_NOT_FOUND: code = SE_ERR_FNF; break;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: code = SE_ERR_PNF; break;
    case ERROR_ACCESS_DENIED: code = SE_ERR_ACCESSDENIED; break;
    case ERROR_NOT_ENOUGH_MEMORY: code = SE_ERR_OOM; break;
    case ERROR_NO_ASSOCIATION: code = SE_ERR_NOASSOC; break;
    case ERROR_BAD_EXE_FORMAT: code = 11; break;  // ERROR_BAD_FORMAT
    default: code = SE_ERR_FNF; break;
  }
  return reinterpret_cast<HINSTANCE>(code);
}

}  // namespace

BOOL ShellExecuteExA(SHELLEXECUTEINFOA *pExecInfo) {
  if (!pExecInfo || pExecInfo->cbSize != sizeof(SHELLEXECUTEINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pExecInfo->hProcess = nullptr;
  DWORD error = ERROR_SUCCESS;
  const pid_t pid = startProgram(pExecInfo->lpVerb, pExecInfo->lpFile, pExecInfo->lpParameters,
                                 pExecInfo->lpDirectory, error);
  pExecInfo->hInstApp = shellResult(error);
  if (!pid) {
    SetLastError(error);
    return FALSE;
  }
  if (pExecInfo->fMask & SEE_MASK_NOCLOSEPROCESS) {
    pExecInfo->hProcess = win32::addObject(std::make_shared<ProcessObject>(pid));
  } else {
    ProcessObject::reapInBackground(pid);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                        LPCSTR lpDirectory, INT) {
  DWORD error = ERROR_SUCCESS;
  const pid_t pid = startProgram(lpOperation, lpFile, lpParameters, lpDirectory, error);
  if (pid) ProcessObject::reapInBackground(pid);
  SetLastError(error);
  return shellResult(error);
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  auto process = win32::objectAs<ProcessObject>(hHandle);
  if (!process) return WAIT_FAILED;
  if (dwMilliseconds == INFINITE) {
    process->reap(true);
    return WAIT_OBJECT_0;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  while (!process->reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WAIT_OBJECT_0;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  // An ended process not yet collected is still there to be opened, as a process object that a
  // handle keeps is on the platform; its exit code then says that it ended.
  if (win32::processState(dwProcessId) == win32::ProcessState::None) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return win32::addObject(std::make_shared<ProcessObject>(static_cast<pid_t>(dwProcessId), false));
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = win32::objectAs<ProcessObject>(hProcess);
  if (!process || !lpExitCode) {
    if (process) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = process->reap(false) ? process->exitCode : static_cast<DWORD>(STILL_ACTIVE);
  return TRUE;
}
