// Tests only: makes a hooked platform function fail on its n-th call with a chosen error code,
// as if the system had refused it (a full disk, a missing provider, a refused token).
//
//   failtest::Injection injection;          // disarms everything when it goes
//   injection.fail("CryptGenKey", NTE_FAIL);  // the first call from now on fails
//   injection.fail("fclose", ENOSPC, 1, ".bin");  // the first close of a file whose path has ".bin"
//   injection.failEvery("flock", ENOLCK);     // a disk that never gives a lock
//   injection.before("DeleteFileA", [] { ... });   // runs just before the first delete
//   injection.readShort(1, ".bin");             // the first fread of it reads only half
//
// Functions that report through GetLastError get the code as their last error, run-time library
// calls (fopen, fread, fwrite, fflush, fclose, _chsize_s, _commit) get it as errno. fread, fwrite,
// fflush and fclose are reached through the linker's --wrap, which this library adds to the links
// of the tests that use it; the program's own link never has it.
#pragma once

#include <functional>
#include <string>

namespace failtest {

// What a test arms: the `nth` call (counted from the arming, 1 for the next) of `function` whose
// path contains `pathPart` (any call when empty) fails with `error`. Further calls go through.
class Injection {
 public:
  Injection();
  ~Injection();
  Injection(const Injection &) = delete;
  Injection &operator=(const Injection &) = delete;

  Injection &fail(const std::string &function, unsigned long error, int nth = 1,
                  const std::string &pathPart = std::string());
  // Runs `action` at the `nth` such call, before the call goes on as usual: a test holds the
  // program there while something else happens (another process names a file).
  Injection &before(const std::string &function, std::function<void()> action, int nth = 1,
                    const std::string &pathPart = std::string());
  // Every call of `function` whose path contains `pathPart` fails with `error`: a condition that
  // lasts (a disk without locks), not one failed step.
  Injection &failEvery(const std::string &function, unsigned long error,
                       const std::string &pathPart = std::string());
  // The `nth` fread of a stream whose path contains `pathPart` reads half of what it is asked
  // for, without an error: a file that shrank after its size was taken. It counts among the
  // calls of fread that fail() rules count.
  Injection &readShort(int nth = 1, const std::string &pathPart = std::string());
  // Whether every armed failure has happened (at least once for failEvery).
  bool allFired() const;
  // Disarms everything.
  void clear();
};

}  // namespace failtest
