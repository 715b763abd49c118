// The console control events: a termination signal reaches the registered routines on a thread
// of their own, whichever thread it lands on, and what the routines return decides whether and
// how the process ends. Each case runs console_probe (console_probe.cpp) in a process of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The probe with the routines named, its standard input and output on pipes; killed by its id
// when the test is done with it.
class Probe {
 public:
  explicit Probe(const std::vector<std::string> &routines, bool ignoreHangUp = false) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      // As nohup starts a program.
      if (ignoreHangUp) signal(SIGHUP, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      std::vector<char *> argv = {const_cast<char *>(CONSOLE_PROBE)};
      for (const std::string &r : routines) argv.push_back(const_cast<char *>(r.c_str()));
      argv.push_back(nullptr);
      execv(CONSOLE_PROBE, argv.data());
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    output_ = output[0];
    std::istringstream ready(line());
    std::string word;
    ready >> word >> mainThread_ >> pollerThread_;
    if (word != "ready") mainThread_ = pollerThread_ = 0;
  }

  ~Probe() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
  }

  bool started() const { return mainThread_ != 0 && pollerThread_ != 0; }
  pid_t pid() const { return pid_; }

  // Sends the signal to one thread of the probe: "main" or "poller".
  void signalThread(int signo, const std::string &thread) {
    const pid_t tid = thread == "main" ? mainThread_ : pollerThread_;
    ASSERT_EQ(syscall(SYS_tgkill, pid_, tid, signo), 0);
  }

  // The next line of output; empty when the output ended or none came within 20 seconds.
  std::string line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        const std::string text = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return text;
      }
      struct pollfd ready = {output_, POLLIN, 0};
      if (std::chrono::steady_clock::now() > deadline || poll(&ready, 1, 100) < 0) return std::string();
      if (ready.revents == 0) continue;
      char chunk[256];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) return std::string();
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Every line until the output ends.
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    for (std::string text = line(); !text.empty(); text = line()) lines.push_back(text);
    return lines;
  }

  void send(const std::string &text) {
    const std::string full = text + "\n";
    ASSERT_EQ(write(input_, full.data(), full.size()), static_cast<ssize_t>(full.size()));
  }

  // Ends the input, which ends a probe that is still running with exit code 0.
  void closeInput() {
    close(input_);
    input_ = -1;
  }

  // How the probe ended: "exit <code>", "signal <number>", or "running" when it had not ended
  // within 20 seconds.
  std::string end() {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "exit " + std::to_string(WEXITSTATUS(status));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "running";
  }

 private:
  pid_t pid_ = -1;
  pid_t mainThread_ = 0;
  pid_t pollerThread_ = 0;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  std::string buffered_;
};

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Mapping {
  int signo;
  DWORD event;
};
const Mapping kMappings[] = {{SIGINT, CTRL_C_EVENT}, {SIGHUP, CTRL_CLOSE_EVENT}, {SIGTERM, CTRL_SHUTDOWN_EVENT}};

std::string routineLine(int index, DWORD event) {
  return "routine " + std::to_string(index) + " event " + std::to_string(event) + " on own";
}

// A signal that lands on the main thread or on another one, each blocked in poll(), reaches the
// routine as its event on a thread that is neither; a routine that returns FALSE lets the
// process end as that signal ends it.
TEST(ConsoleCtrlHandler, EachSignalReachesTheRoutineOnAThreadOfItsOwn) {
  for (const Mapping &m : kMappings) {
    for (const char *thread : {"main", "poller"}) {
      SCOPED_TRACE(std::string(strsignal(m.signo)) + " to the " + thread + " thread");
      Probe probe({"false"});
      ASSERT_TRUE(probe.started());
      probe.signalThread(m.signo, thread);
      EXPECT_EQ(probe.rest(), std::vector<std::string>{routineLine(0, m.event)});
      EXPECT_EQ(probe.end(), "signal " + std::to_string(m.signo));
    }
  }
}

// The routines are called last registered first, until one returns TRUE. TRUE keeps the process
// only for Ctrl+C; a closed terminal or a shutdown ends it once the routine has returned. A
// routine that was removed is not called, and with none left the signal ends the process.
TEST(ConsoleCtrlHandler, WhatTheRoutinesReturnDecidesTheEnd) {
  struct Case {
    std::vector<std::string> routines;
    int signo;
    std::vector<std::string> calls;
    bool keeps;
  };
  const Case cases[] = {
      {{"false", "true"}, SIGINT, {routineLine(1, CTRL_C_EVENT)}, true},
      {{"true", "false"}, SIGINT, {routineLine(1, CTRL_C_EVENT), routineLine(0, CTRL_C_EVENT)}, true},
      {{"false", "true"}, SIGHUP, {routineLine(1, CTRL_CLOSE_EVENT)}, false},
      {{"false", "true"}, SIGTERM, {routineLine(1, CTRL_SHUTDOWN_EVENT)}, false},
      {{"true", "false"}, SIGTERM, {routineLine(1, CTRL_SHUTDOWN_EVENT), routineLine(0, CTRL_SHUTDOWN_EVENT)}, false},
      {{"true", "removed"}, SIGINT, {routineLine(0, CTRL_C_EVENT)}, true},
      {{"removed"}, SIGINT, {}, false},
  };
  for (const Case &c : cases) {
    std::string names;
    for (const std::string &r : c.routines) names += r + " ";
    SCOPED_TRACE(names + strsignal(c.signo));
    Probe probe(c.routines);
    ASSERT_TRUE(probe.started());
    probe.signalThread(c.signo, "main");
    if (c.keeps) {
      std::vector<std::string> calls;
      for (size_t i = 0; i < c.calls.size(); ++i) calls.push_back(probe.line());
      EXPECT_EQ(calls, c.calls);
      // Still there to answer, and it ends only when its input ends.
      probe.send("ping");
      EXPECT_EQ(probe.line(), "pong");
      probe.closeInput();
      EXPECT_EQ(probe.rest(), std::vector<std::string>());
      EXPECT_EQ(probe.end(), "exit 0");
    } else {
      EXPECT_EQ(probe.rest(), c.calls);
      EXPECT_EQ(probe.end(), "signal " + std::to_string(c.signo));
    }
  }
}

// Signals that come while a routine runs neither end the process nor get lost: each is handed to
// the routines in its turn, in the order they came.
TEST(ConsoleCtrlHandler, EventsThatComeWhileARoutineRunsWaitTheirTurn) {
  Probe probe({"held"});
  ASSERT_TRUE(probe.started());
  probe.signalThread(SIGINT, "main");
  ASSERT_EQ(probe.line(), routineLine(0, CTRL_C_EVENT));
  // The first routine call still runs: a second Ctrl+C, then a shutdown. The main thread takes
  // each signal before it reads the next line, and answers it: the process lives on.
  for (int signo : {SIGINT, SIGTERM}) {
    probe.signalThread(signo, "main");
    probe.send("ping");
    EXPECT_EQ(probe.line(), "pong");
  }
  probe.send("release");
  EXPECT_EQ(probe.rest(), (std::vector<std::string>{routineLine(0, CTRL_C_EVENT), routineLine(0, CTRL_SHUTDOWN_EVENT)}));
  EXPECT_EQ(probe.end(), "signal " + std::to_string(SIGTERM));
}

// A program started with the terminal's hang-up ignored (nohup) keeps ignoring it once it has
// routines: they are not called and the process goes on.
TEST(ConsoleCtrlHandler, AHangUpIgnoredSinceTheStartStaysIgnored) {
  Probe probe({"false"}, true);
  ASSERT_TRUE(probe.started());
  probe.signalThread(SIGHUP, "main");
  probe.send("ping");
  EXPECT_EQ(probe.line(), "pong");
  probe.closeInput();
  EXPECT_EQ(probe.rest(), std::vector<std::string>());
  EXPECT_EQ(probe.end(), "exit 0");
}

// Routed as the framework's entry routes them, signals for the process reach the routines and
// cut no wait of the program's threads short; a program that it starts takes them as a program
// started from a shell does.
TEST(ConsoleCtrlHandler, RoutedSignalsInterruptNoThreadOfTheProgram) {
  Probe probe({"route", "true"});
  ASSERT_TRUE(probe.started());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(kill(probe.pid(), SIGINT), 0);
    EXPECT_EQ(probe.line(), routineLine(0, CTRL_C_EVENT));
  }
  probe.send("interrupted");
  EXPECT_EQ(probe.line(), "interrupted 0");

  const char *tmp = std::getenv("SANDIVO_TEST_TMP");
  ASSERT_NE(tmp, nullptr) << "run through tests/run_isolated.sh";
  const std::string report = std::string(tmp) + "/started-blocks";
  probe.send("spawn " + report);
  ASSERT_EQ(probe.line(), "spawned");
  const std::string status = readFile(report);
  const size_t line = status.find("\nSigBlk:");
  ASSERT_NE(line, std::string::npos) << status;
  const unsigned long long blocked = std::stoull(status.substr(line + 8), nullptr, 16);
  for (int signo : {SIGINT, SIGHUP, SIGTERM})
    EXPECT_EQ(blocked & (1ULL << (signo - 1)), 0u) << "the started program blocks " << strsignal(signo);

  ASSERT_EQ(kill(probe.pid(), SIGTERM), 0);
  EXPECT_EQ(probe.rest(), std::vector<std::string>{routineLine(0, CTRL_SHUTDOWN_EVENT)});
  EXPECT_EQ(probe.end(), "signal " + std::to_string(SIGTERM));
}

// Routed, and no routine yet: each signal ends the process at once, as that signal does.
TEST(ConsoleCtrlHandler, RoutedSignalsEndTheProcessUntilARoutineIsRegistered) {
  for (const Mapping &m : kMappings) {
    SCOPED_TRACE(strsignal(m.signo));
    Probe probe({"route"});
    ASSERT_TRUE(probe.started());
    ASSERT_EQ(kill(probe.pid(), m.signo), 0);
    EXPECT_EQ(probe.rest(), std::vector<std::string>());
    EXPECT_EQ(probe.end(), "signal " + std::to_string(m.signo));
  }
}

BOOL WINAPI neverRegistered(DWORD) { return TRUE; }

TEST(ConsoleCtrlHandler, ARoutineThatIsNotThereCannotBeRemovedNorANullOneAdded) {
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(neverRegistered, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
