// The prefix of the targets that read files: the given SANDIVO_PREFIX, else a private folder made
// once below the temporary folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline const std::string &fuzzPrefix() {
  static const std::string prefix = [] {
    // The test runner gives each run a private prefix; a bare run makes its own.
    const char *given = std::getenv("SANDIVO_PREFIX");
    if (given && *given) {
      mkdir(given, 0700);
      return std::string(given);
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sandivo-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) std::abort();
    setenv("SANDIVO_PREFIX", pattern.c_str(), 1);
    return pattern;
  }();
  return prefix;
}

inline bool writeWhole(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}
