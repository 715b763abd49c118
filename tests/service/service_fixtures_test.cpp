// The children the fixtures start end with the test process that started them, even when it
// is killed mid-test and cannot stop them itself.
#include "fixture_process.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Each starter runs in the process that is killed afterwards, so its objects are never freed.
pid_t startCertServer()
{
  fixture::CertServer::Options options;
  options.ordersJson = R"({"orders": []})";
  return (new fixture::CertServer(options))->pid();
}

pid_t startProxy()
{
  return (new fixture::Proxy())->pid();
}

// The end-to-end runner's child tells its own id through a pipe before it becomes `sleep`.
pid_t startScreenChild()
{
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  const std::string script = "echo $$ >&" + std::to_string(fds[1]) + "; exec sleep 300";
  if (!(new e2e::Child)->start({"sh", "-c", script}, {}, fds[1]))
    return -1;
  close(fds[1]);
  char line[32] = {};
  const ssize_t n = read(fds[0], line, sizeof(line) - 1);
  close(fds[0]);
  return n > 0 ? atoi(line) : -1;
}

// Whether `pid`, a child of this process, has ended within `seconds`.
bool endsWithin(pid_t pid, int seconds)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline)
  {
    if (waitpid(pid, nullptr, WNOHANG) == pid)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(FixtureChildren, EndWhenTheTestProcessIsKilled)
{
  // Orphans of the killed process come to this one: it can wait for them, and it stops any
  // that would outlive their test.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct
  {
    const char *name;
    pid_t (*start)();
  } cases[] = {
      {"certificate server", startCertServer},
      {"proxy", startProxy},
      {"end-to-end runner", startScreenChild},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0)
    {
      close(fds[0]);
      pid_t child = -1;
      try
      {
        child = c.start();
      }
      catch (...)
      {
      }
      dprintf(fds[1], "%d\n", static_cast<int>(child));
      pause();
      _exit(0);
    }
    close(fds[1]);
    char line[32] = {};
    const ssize_t n = read(fds[0], line, sizeof(line) - 1);
    close(fds[0]);
    const pid_t child = n > 0 ? atoi(line) : -1;
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    ASSERT_GT(child, 0) << "not started";

    const bool ended = endsWithin(child, 10);
    if (!ended)
    {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "outlived the process that started it";
  }
}

}  // namespace
