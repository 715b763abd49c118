/*
 * Exercises LoadLibraryA, GetProcAddress, GetModuleFileNameA and FreeLibrary against a test shared
 * object copied from TEST_MODULE_PATH into the per-test prefix. Loading goes by platform path,
 * while GetModuleFileNameA reports the host path the file was copied to. Each load adds a
 * reference to one shared handle, and only the last FreeLibrary removes the entry. After that,
 * calls on the handle fail with platform error codes.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fresh_prefix.h"
#include "win32_host.h"

class ModuleTest : public FreshPrefix {
 protected:
  // Puts the test module where the PKCS#11 loader looks for the middleware's module.
  std::string placeModule(const char *platformPath) {
    // The host path of the platform path; its parent folders are made before the copy because the
    // fresh prefix holds only drive_c.
    const std::string host = win32::hostPath(platformPath);
    win32::makeDirectories(host.substr(0, host.rfind('/')));
    std::ifstream src(TEST_MODULE_PATH, std::ios::binary);
    std::ofstream dst(host, std::ios::binary);
    dst << src.rdbuf();
    return host;
  }
};

TEST_F(ModuleTest, LoadsByPlatformPathAndFindsExports) {
  const char *path = "C:\\Program Files\\Personal\\bin\\Personal.DLL";
  const std::string host = placeModule(path);
  HMODULE module = LoadLibraryA(path);
  ASSERT_NE(module, nullptr) << GetLastError();

  typedef int (*GetList)(void **);
  auto getList = reinterpret_cast<GetList>(
      reinterpret_cast<void *>(GetProcAddress(module, "C_GetFunctionList")));
  ASSERT_NE(getList, nullptr);
  void *list = nullptr;
  EXPECT_EQ(getList(&list), 0);
  // The export fills list with a pointer whose first int is 42, which shows the function came from
  // the copied module.
  EXPECT_EQ(*static_cast<int *>(list), 42);

  // Cleared first so the check sees only the error set by the failing lookup.
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "C_UnblockPIN"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  char name[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, name, sizeof name);
  EXPECT_EQ(std::string(name, n), host);
  EXPECT_TRUE(FreeLibrary(module));
  // The single load's reference is gone after the first free, so the second free is refused.
  EXPECT_FALSE(FreeLibrary(module));
}

TEST_F(ModuleTest, EveryLoadHoldsAReferenceUntilItsFree) {
  const char *path = "C:\\Program Files\\Personal\\bin\\Personal.DLL";
  const std::string host = placeModule(path);
  HMODULE first = LoadLibraryA(path);
  HMODULE second = LoadLibraryA(path);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(second, first) << "one module, one handle";

  // After one of two frees the module and its entry are still there.
  EXPECT_TRUE(FreeLibrary(first));
  char name[MAX_PATH];
  EXPECT_EQ(std::string(name, GetModuleFileNameA(second, name, sizeof name)), host);
  typedef int (*GetList)(void **);
  auto getList = reinterpret_cast<GetList>(
      reinterpret_cast<void *>(GetProcAddress(second, "C_GetFunctionList")));
  ASSERT_NE(getList, nullptr);
  void *list = nullptr;
  EXPECT_EQ(getList(&list), 0);
  EXPECT_EQ(*static_cast<int *>(list), 42);

  // The last free takes the entry; a further free is refused.
  EXPECT_TRUE(FreeLibrary(second));
  SetLastError(0);
  // After the last free the handle names no module: the call returns 0 with ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(GetModuleFileNameA(second, name, sizeof name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(FreeLibrary(second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ModuleTest, FailuresReportThePlatformCodes) {
  struct Case { const char *path; DWORD error; };
  // A file that is no shared object loads as badly as a foreign executable does.
  { std::ofstream(win32::hostPath("C:\\junk.dll")) << "MZ not a module"; }
  // Nothing is placed at the Personal path in this test, so its load fails as a missing module; an
  // empty path is a bad parameter.
  const Case cases[] = {
      {"C:\\Program Files\\Personal\\bin\\Personal.DLL", ERROR_MOD_NOT_FOUND},
      {"C:\\junk.dll", ERROR_BAD_EXE_FORMAT},
      {"", ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    // Reset for each case so that an error left by an earlier case cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(c.path), nullptr) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST_F(ModuleTest, ExecutableFileNameIsTheRunningProgram) {
  char name[MAX_PATH];
  // A null module names the running program, here the test binary win32_tests.
  const DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(name, n).substr(std::string(name, n).rfind('/') + 1), "win32_tests");
  char small[4];
  // With a 4-byte buffer the name is cut to three characters and a NUL; the call returns the
  // buffer size, 4, and sets ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
  EXPECT_EQ(small[3], '\0');
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}
