#include "win32_host.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace win32 {

bool makeDirectories(const std::string &path, unsigned mode) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string userName() {
  if (const struct passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name)
    return pw->pw_name;
  if (const char *u = std::getenv("USER"); u && *u) return u;
  return "user";
}

DWORD copyPathOut(const std::string &text, char *buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

namespace {

// Where the prefix belongs, without making it: empty when no folder can be named.
std::string prefixLocation() {
  std::string prefix;
  if (const char *p = std::getenv("SANDIVO_PREFIX"); p && *p) {
    prefix = p;
  } else if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x) {
    prefix = std::string(x) + "/sandivo";
  } else {
    std::string home;
    if (const char *h = std::getenv("HOME"); h && *h) {
      home = h;
    } else if (const struct passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
      // A session started without an environment (a service, env -i) still has a user.
      home = pw->pw_dir;
    } else {
      return std::string();
    }
    prefix = home + "/.local/share/sandivo";
  }
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

std::string prefixDir() {
  const std::string prefix = prefixLocation();
  if (prefix.empty()) return prefix;
  // Drive C: exists on every installation; the program creates folders below its root. The
  // installation itself is made by the program at its start (preparePrefix), never by naming a
  // path: a process that only looks, such as a PKCS#11 consumer loading our module, makes no
  // installation where there was none.
  struct stat st;
  if (::stat((prefix + "/drive_c").c_str(), &st) != 0 && ::stat(prefix.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode))
    ::mkdir((prefix + "/drive_c").c_str(), 0700);
  return prefix;
}

bool preparePrefix(std::string &problem) {
  const std::string prefix = prefixLocation();
  if (prefix.empty()) {
    problem = "no folder for its files: SANDIVO_PREFIX, XDG_DATA_HOME and HOME are not set, "
              "and the user database has no home folder for user id " + std::to_string(::getuid());
    return false;
  }
  errno = 0;
  if (!makeDirectories(prefix + "/drive_c")) {
    const int err = errno;
    problem = "cannot make its folder " + prefix + ": " + std::strerror(err ? err : ENOTDIR);
    return false;
  }
  return true;
}

std::string hostPath(const char *path) {
  if (!path) return std::string();
  std::string p(path);
  const bool platformRooted = (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') ||
                              path[0] == '\\';
  // Without a prefix a platform path has no place: the empty path fails every file call.
  if (platformRooted && prefixLocation().empty()) return std::string();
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
  const std::string prefix = prefixDir();
  if (prefix.empty()) return host;
  const std::string root = prefix + "/drive_";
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
