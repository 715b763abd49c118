// The framework's entry point, run in a program of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
  int exitCode;
  std::string output;
};

ProgramRun runCommand(const std::string &command) {
  ProgramRun run{-1, std::string()};
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe)) run.output += buffer;
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

ProgramRun runProgram(const char *mode) {
  return runCommand(std::string("MFC_TEST_MODE=") + mode + " QT_QPA_PLATFORM=offscreen timeout 20 '" +
                    WINMAIN_PROGRAM + "' 2>/dev/null");
}

// Runs the program in "loop" mode with no environment but what the run itself needs, its user
// database being the passwd file `passwd` (through the NSS wrapper); standard error included.
ProgramRun runWithoutEnvironment(const std::string &passwd, const std::string &group) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  return runCommand("env -i PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen MFC_TEST_MODE=loop "
                    "XDG_RUNTIME_DIR='" + std::string(runtime ? runtime : "") + "' "
                    "LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD='" + passwd +
                    "' NSS_WRAPPER_GROUP='" + group + "' timeout 20 '" + WINMAIN_PROGRAM + "' 2>&1");
}

TEST(AfxWinMain, EndsWithExitInstanceCodeAfterInitInstance) {
  // InitInstance returns FALSE after its dialog: no message loop, ExitInstance's code.
  ProgramRun dialog = runProgram("dialog");
  EXPECT_EQ(dialog.exitCode, 40);
  // The application is named after the executable when it is given no name.
  // The main window was a dialog on InitInstance's stack: the framework forgot it when the
  // dialog's window ended, so nothing reaches the dead object afterwards.
  EXPECT_EQ(dialog.output, "dialog 1 app mfc_winmain_program main window none\nmain window none\n");

  // The same when the object goes without ever having had a window.
  ProgramRun unshown = runProgram("unshown");
  EXPECT_EQ(unshown.exitCode, 40);
  EXPECT_EQ(unshown.output, "main window none\n");

  // InitInstance returns TRUE: the message loop runs until PostQuitMessage.
  ProgramRun loop = runProgram("loop");
  EXPECT_EQ(loop.exitCode, 43);
}

// Started without HOME, XDG_DATA_HOME and SANDIVO_PREFIX (as env -i or a service starts it), the
// program keeps its files under the home folder that the user database gives; when that has
// none either, it says so and does not start, instead of running with nowhere for its files.
TEST(AfxWinMain, TakesThePrefixFromTheUserDatabaseOrDoesNotStart) {
  const std::string tmp = std::getenv("SANDIVO_TEST_TMP");
  const std::string home = tmp + "/database-home";
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  const std::string group = tmp + "/group";
  std::ofstream(group) << "tester:x:" << gid << ":\n";
  const std::string withUs = tmp + "/passwd-with-us", withoutUs = tmp + "/passwd-without-us";
  std::ofstream(withUs) << "tester:x:" << uid << ":" << gid << ":Tester:" << home << ":/bin/sh\n";
  std::ofstream(withoutUs) << "other:x:" << (::getuid() + 4242) << ":" << gid << ":Other:/nonexistent:/bin/sh\n";

  ProgramRun found = runWithoutEnvironment(withUs, group);
  EXPECT_EQ(found.exitCode, 43) << found.output;
  struct stat st;
  EXPECT_TRUE(::stat((home + "/.local/share/sandivo/drive_c").c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      << found.output;

  ProgramRun none = runWithoutEnvironment(withoutUs, group);
  EXPECT_EQ(none.exitCode, 1) << none.output;
  EXPECT_NE(none.output.find("mfc_winmain_program: no folder for its files"), std::string::npos) << none.output;
  EXPECT_EQ(none.output.find("main window"), std::string::npos) << "the application started: " << none.output;
}

}  // namespace
