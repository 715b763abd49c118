/*
 * Checks starting programs with ShellExecuteExA and ShellExecuteA, waiting for them, opening
 * processes by id, and making sequential UUIDs. The programs are shell scripts placed at the host
 * path of a platform path. Each script writes its working folder and arguments to ran.txt under
 * SANDIVO_PREFIX, which the started process inherits from the fixture, and the tests read that
 * file back. ShellExecuteA returns an HINSTANCE that is read as an integer: above 32 on success,
 * an SE_ERR code otherwise.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <rpc.h>
#include <shellapi.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "fresh_prefix.h"
#include "win32_host.h"

namespace {

// A stand-in program: writes its working folder and arguments, one a line, and exits with 3.
void placeScript(const char *platformPath) {
  // Parent folders are made first. Mode 0700 lets the host run the script, which exits with 3 so
  // its exit code can be told apart from a plain 0.
  const std::string host = win32::hostPath(platformPath);
  win32::makeDirectories(host.substr(0, host.rfind('/')));
  std::ofstream(host) << "#!/bin/sh\n"
                         "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$SANDIVO_PREFIX/ran.txt\"\n"
                         "exit 3\n";
  ::chmod(host.c_str(), 0700);
}

// Empty until the script has written the file, since readHostFile gives empty text for a path it
// cannot read.
std::string ranText(const std::string &prefix) { return readHostFile(prefix + "/ran.txt"); }

// Zeroed first so that every field not set here is null or 0. SEE_MASK_NOCLOSEPROCESS asks for
// hProcess, which the caller must close.
SHELLEXECUTEINFOA waitableStart(const char *file, const char *parameters) {
  SHELLEXECUTEINFOA info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.nShow = SW_HIDE;
  return info;
}

}  // namespace

class ProcessTest : public FreshPrefix {};

TEST_F(ProcessTest, StartsAndWaitsForAProgramOfTheSystemFolder) {
  placeScript("C:\\Windows\\system32\\taskkill.exe");
  // The bare name taskkill is found as taskkill.exe in the system folder; the quoted two words
  // must reach the program as one argument, without its quotes.
  SHELLEXECUTEINFOA info = waitableStart("taskkill", "/F /T /IM Personal.exe \"two words\"");
  ASSERT_TRUE(ShellExecuteExA(&info)) << GetLastError();
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(CloseHandle(info.hProcess));
  const std::string text = ranText(prefix());
  // The leading line feed anchors the arguments right after the pwd line, one per line, in the
  // order given.
  EXPECT_NE(text.find("\n/F\n/T\n/IM\nPersonal.exe\ntwo words\n"), std::string::npos) << text;
}

TEST_F(ProcessTest, MissingProgramFailsCleanly) {
  // No script is placed in this test, so the program cannot be found.
  SHELLEXECUTEINFOA info = waitableStart("taskkill", "/F /T /IM Personal.exe");
  EXPECT_FALSE(ShellExecuteExA(&info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(info.hProcess, nullptr);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), SE_ERR_FNF);
  // With a null hProcess the wait fails at once instead of blocking.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_FAILED);

  // A plain file that is no program is not started either.
  { std::ofstream(win32::hostPath("C:\\Windows\\notes.exe")) << "text"; }
  // A file with an .exe name but no execute permission and no program text is refused with a code
  // of 32 or below.
  EXPECT_LE(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "notes.exe", nullptr, nullptr, SW_HIDE)), 32);
}

TEST_F(ProcessTest, OpenRunsInTheGivenWorkingFolder) {
  placeScript("C:\\Program Files\\Personal\\Personal.exe");
  // No wait handle is asked for, so the script's output is polled below.
  const INT_PTR r = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", "Personal.exe", nullptr, "C:\\Program Files\\Personal", SW_HIDE));
  EXPECT_GT(r, 32);
  // Polls up to 200 times at 10 ms, two seconds in all, until the script has written ran.txt.
  for (int i = 0; i < 200 && ranText(prefix()).empty(); ++i) Sleep(10);
  // Without arguments the file holds only the working folder, which pwd reports as its host path.
  EXPECT_EQ(ranText(prefix()), win32::hostPath("C:\\Program Files\\Personal") + "\n");

  // The print verb has no association for a program and gives SE_ERR_NOASSOC.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "print", "Personal.exe", nullptr,
                                                    "C:\\Program Files\\Personal", SW_HIDE)),
            SE_ERR_NOASSOC);
  // With an empty working folder the bare name is not found, and the call gives SE_ERR_FNF.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "Personal.exe", nullptr, "", SW_HIDE)),
            SE_ERR_FNF);
}

// A process opened by its id runs until it has ended, also while its parent has not collected it
// yet; an id that no process has cannot be opened.
TEST(OpenProcessById, RunsUntilItEndsEvenUncollected) {
  DWORD code = 0;
  // The test's own process is open and still running, so its exit code reads STILL_ACTIVE.
  HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_TRUE(CloseHandle(self));

  const pid_t child = ::fork();
  // The child only waits for a signal, and it leaves with _exit so that it never runs the test
  // framework's code.
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  ::kill(child, SIGKILL);
  // Ended, not yet collected: it runs no longer.
  for (int i = 0; i < 500 && code == STILL_ACTIVE; ++i) {
    // Up to 500 polls of 10 ms, five seconds in all, for the kill to take effect.
    Sleep(10);
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
  }
  // A process killed by the signal reports exit code 0 here.
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(CloseHandle(process));
  // Opened by its id while still uncollected: there, and ended.
  code = STILL_ACTIVE;
  HANDLE ended = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
  ASSERT_NE(ended, nullptr);
  EXPECT_TRUE(GetExitCodeProcess(ended, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(CloseHandle(ended));
  int status = 0;
  // The child must still be waitable here, which shows that neither handle reaped it.
  EXPECT_EQ(::waitpid(child, &status, 0), child) << "the handle must not collect another's child";
  // Once reaped, the id names no process, and opening it fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Uuid, SequentialUuidsAreVersionOneAndDistinct) {
  std::set<std::string> seen;
  uint64_t lastTime = 0;
  for (int i = 0; i < 1000; ++i) {
    UUID u;
    ASSERT_EQ(UuidCreateSequential(&u), RPC_S_OK);
    EXPECT_EQ(u.Data3 >> 12, 1);            // version 1: time-based
    EXPECT_EQ(u.Data4[0] & 0xC0, 0x80);     // RFC 4122 variant
    // The 60-bit timestamp is built from the low 12 bits of Data3 above Data2 above Data1, and it
    // must grow from one call to the next.
    const uint64_t t = (static_cast<uint64_t>(u.Data3 & 0x0FFF) << 48) |
                       (static_cast<uint64_t>(u.Data2) << 32) | u.Data1;
    EXPECT_GT(t, lastTime);
    lastTime = t;
    RPC_CSTR text = nullptr;
    ASSERT_EQ(UuidToStringA(&u, &text), RPC_S_OK);
    const std::string s(reinterpret_cast<char *>(text));
    EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);
    // RpcStringFreeA frees the text and sets the pointer to null, which is why s copied the text
    // beforehand.
    EXPECT_EQ(text, nullptr);
    // 36 characters: 32 lower-case hex digits in groups of 8-4-4-4-12, with hyphens at positions
    // 8, 13, 18 and 23.
    ASSERT_EQ(s.size(), 36u);
    for (size_t k = 0; k < s.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(s[k], '-');
      } else {
        EXPECT_TRUE(std::strchr("0123456789abcdef", s[k])) << s;
      }
    }
    // Every one of the 1000 strings must be new.
    EXPECT_TRUE(seen.insert(s).second) << s;
  }
}
