// The framework's entry point, run in a program of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

struct ProgramRun {
  int exitCode;
  std::string output;
};

ProgramRun runProgram(const char *mode) {
  std::string command = std::string("MFC_TEST_MODE=") + mode + " QT_QPA_PLATFORM=offscreen timeout 20 '" +
                        WINMAIN_PROGRAM + "' 2>/dev/null";
  ProgramRun run{-1, std::string()};
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof(buffer), pipe)) run.output += buffer;
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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

}  // namespace
