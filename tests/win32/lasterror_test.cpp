/*
 * Checks that SetLastError is kept per thread: a new thread starts at 0 and leaves the caller's
 * value alone.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <thread>

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_FILE_EXISTS);
  DWORD seenInOther = 1;
  std::thread([&] { seenInOther = GetLastError(); }).join();
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(seenInOther, 0u);
}
