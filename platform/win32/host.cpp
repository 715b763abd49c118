#include "win32_host.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

// The user's entry in the user database, looked up once per process. The stand-in also runs
// inside other programs (the PKCS#11 module's hosts): getpwuid's result lives in a buffer shared
// by the whole process, which a host may be holding, so only the reentrant lookup is used.
struct UserEntry {
  std::string name;
  std::string home;
};

UserEntry lookUpUser() {
  UserEntry entry;
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd pw;
  struct passwd *found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (rc == 0 && found) {
    if (found->pw_name) entry.name = found->pw_name;
    if (found->pw_dir) entry.home = found->pw_dir;
  }
  return entry;
}

const UserEntry &user() {
  static const UserEntry entry = lookUpUser();
  return entry;
}

}  // namespace

std::string userName() {
  if (!user().name.empty()) return user().name;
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
    } else if (!user().home.empty()) {
      // A session started without an environment (a service, env -i) still has a user.
      home = user().home;
    } else {
      return std::string();
    }
    prefix = home + "/.local/share/sandivo";
  }
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  return prefix;
}

}  // namespace

// Naming a path makes nothing: the installation (the prefix with its drive C:) is made by the
// program at its start (preparePrefix), and folders below it where the program makes them. A
// process that only looks, such as a PKCS#11 consumer loading our module, leaves nothing behind,
// also in a prefix that holds other files but no drive C:.
std::string prefixDir() { return prefixLocation(); }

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
