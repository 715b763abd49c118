// The seam through which a test makes a platform function fail as the system would.
//
// A hooked function asks, as its first statement, whether this call is to fail:
//
//   if (win32::failedByTest("CryptGenKey")) return FALSE;
//
// The program never defines sandivoInjectedFailure. Its weak reference then resolves to null and
// the question is one test of a constant address, with no further behaviour. Only the tests'
// failure-injection library (platform/win32/testing) defines it; there a test arms the n-th call
// of a named function to fail with a chosen error code.
#pragma once

#include <test_seam.h>
#include <windows.h>

#include <cerrno>

// The error code with which this call of `function` must fail, or 0. `path` is the file the call
// concerns, when it has one (a platform path or a host path), else null.
extern "C" unsigned long sandivoInjectedFailure(const char *function, const char *path) SANDIVO_TEST_SEAM;

namespace win32 {

inline unsigned long injectedFailure(const char *function, const char *path = nullptr) {
  return sandivoInjectedFailure != nullptr ? sandivoInjectedFailure(function, path) : 0;
}

// True when the call must fail; the code is then the thread's last error.
inline bool failedByTest(const char *function, const char *path = nullptr) {
  const unsigned long code = injectedFailure(function, path);
  if (code != 0) SetLastError(static_cast<DWORD>(code));
  return code != 0;
}

// The same for run-time library calls, which report through errno.
inline bool failedByTestErrno(const char *function, const char *path = nullptr) {
  const unsigned long code = injectedFailure(function, path);
  if (code != 0) errno = static_cast<int>(code);
  return code != 0;
}

}  // namespace win32
