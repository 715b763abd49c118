#include "win32_host.h"

#include <cctype>
#include <cstdlib>
#include <sys/stat.h>
#include <cerrno>

namespace win32 {

namespace {

void makeDirs(const std::string &path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

}  // namespace

std::string prefixDir() {
  std::string prefix;
  if (const char *p = std::getenv("SANDIVO_PREFIX"); p && *p) {
    prefix = p;
  } else if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x) {
    prefix = std::string(x) + "/sandivo";
  } else {
    const char *home = std::getenv("HOME");
    prefix = std::string(home && *home ? home : "/tmp") + "/.local/share/sandivo";
  }
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  struct stat st;
  if (::stat(prefix.c_str(), &st) != 0) makeDirs(prefix);
  return prefix;
}

std::string hostPath(const char *path) {
  if (!path) return std::string();
  std::string p(path);
  for (char &c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
    std::string rest = p.substr(2);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    std::string out = prefixDir() + "/drive_" +
                      static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    if (!rest.empty()) out += "/" + rest;
    return out;
  }
  // A path that came in with backslashes and is rooted is a platform path on drive C:;
  // one that came in with '/' is already a host path.
  if (path[0] == '\\') {
    std::string rest = p;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return prefixDir() + "/drive_c" + (rest.empty() ? "" : "/" + rest);
  }
  return p;
}

std::string platformPath(const std::string &host) {
  const std::string root = prefixDir() + "/drive_";
  if (host.compare(0, root.size(), root) != 0 || host.size() <= root.size()) return host;
  char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(host[root.size()])));
  std::string rest = host.substr(root.size() + 1);
  if (!rest.empty() && rest.front() != '/') return host;
  std::string out = std::string(1, drive) + ":";
  out += rest.empty() ? "\\" : rest;
  for (char &c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace win32
