// The tests' side of the failure-injection seam (injected_failure.h): the armed failures, the
// definition of the hook that hooked platform functions ask, and the wrappers of fread, fwrite,
// fflush and fclose (linked with --wrap only into the tests that use this library).
#include "failure_injection.h"

#include <injected_failure.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
size_t __real_fread(void *data, size_t size, size_t count, FILE *stream);
size_t __real_fwrite(const void *data, size_t size, size_t count, FILE *stream);
int __real_fflush(FILE *stream);
int __real_fclose(FILE *stream);
size_t __wrap_fread(void *data, size_t size, size_t count, FILE *stream);
size_t __wrap_fwrite(const void *data, size_t size, size_t count, FILE *stream);
int __wrap_fflush(FILE *stream);
int __wrap_fclose(FILE *stream);
}

namespace {

struct Rule {
  std::string function;
  std::string pathPart;
  int nth;  // 0: every call
  unsigned long error;
  int calls;
  std::function<void()> action;  // run at the n-th call instead of failing it
  bool readShort;                // the call reads half of what it is asked for instead of failing
};

// What the call is to do: fail with `error`, read short, or neither; and what to run first.
struct Outcome {
  unsigned long error = 0;
  bool readShort = false;
  std::vector<std::function<void()>> actions;
};

std::mutex g_mutex;
std::vector<Rule> g_rules;

bool armed(const char *function) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Rule &rule : g_rules)
    if (rule.function == function) return true;
  return false;
}

// The host path of an open stream, for the path filter.
std::string streamPath(FILE *stream) {
  if (stream == nullptr) return std::string();
  char link[64];
  std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fileno(stream));
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof(target) - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Every matching rule counts the call, so that several rules can fail calls of one function; the
// first rule whose turn it is decides. The actions due run outside the lock, since an action may
// make calls that ask the seam again.
Outcome take(const char *function, const char *path) {
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Rule &rule : g_rules) {
      if (rule.function != function) continue;
      if (!rule.pathPart.empty() && (path == nullptr || std::string(path).find(rule.pathPart) == std::string::npos))
        continue;
      ++rule.calls;
      if (rule.nth != 0 && rule.calls != rule.nth) continue;
      if (rule.action) {
        outcome.actions.push_back(rule.action);
      } else if (outcome.error == 0 && !outcome.readShort) {
        outcome.error = rule.error;
        outcome.readShort = rule.readShort;
      }
    }
  }
  for (const std::function<void()> &action : outcome.actions) action();
  return outcome;
}

}  // namespace

extern "C" unsigned long sandivoInjectedFailure(const char *function, const char *path) {
  return take(function, path).error;
}

// A read that fails reads nothing and sets errno, as a device error does (the stream's error
// indicator aside); one cut short reads half of what was asked and reports no error, as when
// the file shrank after its size was taken.
extern "C" size_t __wrap_fread(void *data, size_t size, size_t count, FILE *stream) {
  if (armed("fread")) {
    const Outcome outcome = take("fread", streamPath(stream).c_str());
    if (outcome.error != 0) {
      errno = static_cast<int>(outcome.error);
      return 0;
    }
    if (outcome.readShort) return __real_fread(data, size, count / 2, stream);
  }
  return __real_fread(data, size, count, stream);
}

extern "C" size_t __wrap_fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  if (armed("fwrite") && win32::failedByTestErrno("fwrite", streamPath(stream).c_str())) return 0;
  return __real_fwrite(data, size, count, stream);
}

// A flush that fails leaves the stream's buffer unwritten, as a full disk does.
extern "C" int __wrap_fflush(FILE *stream) {
  if (armed("fflush") && stream != nullptr && win32::failedByTestErrno("fflush", streamPath(stream).c_str()))
    return EOF;
  return __real_fflush(stream);
}

// A close that fails still releases the stream, as the run-time library's does.
extern "C" int __wrap_fclose(FILE *stream) {
  if (armed("fclose")) {
    const unsigned long error = win32::injectedFailure("fclose", streamPath(stream).c_str());
    if (error != 0) {
      __real_fclose(stream);
      errno = static_cast<int>(error);
      return EOF;
    }
  }
  return __real_fclose(stream);
}

namespace failtest {

Injection::Injection() { clear(); }

Injection::~Injection() { clear(); }

Injection &Injection::fail(const std::string &function, unsigned long error, int nth,
                           const std::string &pathPart) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rules.push_back(Rule{function, pathPart, nth < 1 ? 1 : nth, error, 0, nullptr, false});
  return *this;
}

Injection &Injection::before(const std::string &function, std::function<void()> action, int nth,
                             const std::string &pathPart) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rules.push_back(Rule{function, pathPart, nth < 1 ? 1 : nth, 0, 0, std::move(action), false});
  return *this;
}

Injection &Injection::failEvery(const std::string &function, unsigned long error, const std::string &pathPart) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rules.push_back(Rule{function, pathPart, 0, error, 0, nullptr, false});
  return *this;
}

Injection &Injection::readShort(int nth, const std::string &pathPart) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rules.push_back(Rule{"fread", pathPart, nth < 1 ? 1 : nth, 0, 0, nullptr, true});
  return *this;
}

bool Injection::allFired() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const Rule &rule : g_rules)
    if (rule.calls < (rule.nth == 0 ? 1 : rule.nth)) return false;
  return true;
}

void Injection::clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_rules.clear();
}

}  // namespace failtest
