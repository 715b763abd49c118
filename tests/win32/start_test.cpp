// What the process's start sets before the program runs, seen from inside a program started
// through the framework's entry.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace {

TEST(ProcessStart, TheProgramWritesNoCoreDump) {
  // Started with core files allowed, as a shell with "ulimit -c unlimited" would start it.
  struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  if (setrlimit(RLIMIT_CORE, &unlimited) != 0) {
    struct rlimit current = {};
    getrlimit(RLIMIT_CORE, &current);
    current.rlim_cur = current.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &current), 0);
  }
  FILE *pipe = popen("QT_QPA_PLATFORM=offscreen timeout 20 '" START_PROBE "' 2>/dev/null", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[128];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  EXPECT_EQ(output, "dumpable 0 core 0 0\n");
}

}  // namespace
