// The registry: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each a text file in the prefix,
// read whole for every call and written whole after every change.
//
// Hive files: <prefix>/user.reg (HKEY_CURRENT_USER) and <prefix>/system.reg
// (HKEY_LOCAL_MACHINE), mode 0600, in the platform's registry export format, UTF-8:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\Software\Kovrin\Trelvik]
//   "TLSKeyPassphrase"="C0E4E8"          REG_SZ; inside quotes \\ is \ and \" is "
//   "ProxyPort"=dword:00001f90           REG_DWORD, hex
//   "Blob"=hex:01,02,ff                  REG_BINARY, bytes in hex separated by commas
//   "Path"=hex(2):25,41,25,00            any other type, hex(<type in hex>): the value's
//                                        bytes as stored, e.g. REG_EXPAND_SZ (2) as UTF-8
//                                        text with its NUL (not UTF-16)
//   @="text"                             the key's default (unnamed) value
//
// A line ending in "\" continues a hex list on the next line (leading blanks ignored). Lines
// that begin with ";" are comments. A key section may appear without sections for its parent
// keys; they exist implicitly. Names of keys and values compare without regard to ASCII case.
// A REG_SZ written as "text" reads back as the text's bytes followed by one NUL. The file ends
// with a line feed; one that does not is taken as cut short.
//
// Writers, including scripts that prepare a hive for a test, hold an exclusive flock() on
// "<hive file>.lock" (created 0600 when missing) while they read, change and replace the file,
// and replace it by writing a new file in the same folder and renaming it over the old one.
// The temporary file is created new (never through a link or over a file someone left there).
// A hive that cannot be read in this format is reported on standard error and renamed to
// "<hive file>.damaged-<date>-<time>-<pid>"; the call that found it fails with
// ERROR_REGISTRY_CORRUPT, so that the caller can tell its user, and the calls after it start
// from an empty hive. When it cannot be moved aside, every call fails with that code. A hive
// that cannot be read at all (no permission, a folder at its name, a read error) is reported on
// standard error too, and stays as it is: every call fails, with ERROR_ACCESS_DENIED or
// ERROR_CANTREAD, and none writes over it.
//
// Value names holding a line feed cannot be written in this format and are refused with
// ERROR_INVALID_PARAMETER, as are key names holding one. Values are found by name through an
// index, so a key with very many values loads in time proportional to their number.
//
// Hive texts and value data may hold secrets (a proxy password): every buffer they pass
// through here is cleared before it is released.
#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "handles.h"
#include "win32_host.h"
#include "wiped.h"

namespace {

const char kHeader[] = "Windows Registry Editor Version 5.00";

enum class Root { User, Machine };

const char *rootName(Root r) {
  return r == Root::User ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// Empty when there is no prefix.
std::string hiveFile(Root r) {
  const std::string prefix = win32::prefixDir();
  if (prefix.empty()) return prefix;
  return prefix + (r == Root::User ? "/user.reg" : "/system.reg");
}

bool sameName(const std::string &a, const std::string &b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The form under which names are indexed: ASCII letters in lower case, as names compare.
std::string folded(const std::string &name) {
  std::string out = name;
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Hive text and value data.
using Text = win32::WipedText;

struct Value {
  std::string name;  // empty: the default value
  DWORD type;
  Text data;
};

struct Key {
  std::string path;  // below the root, components separated by '\'; empty for the root
  win32::WipedVector<Value> values;
  std::unordered_map<std::string, size_t> index;  // folded name -> position in values

  Value *findValue(const std::string &name) {
    auto it = index.find(folded(name));
    return it == index.end() ? nullptr : &values[it->second];
  }
  // Replaces the value of the same name, or adds it.
  void setValue(Value v) {
    const auto placed = index.try_emplace(folded(v.name), values.size());
    if (!placed.second) {
      Value &same = values[placed.first->second];
      same.type = v.type;
      same.data = std::move(v.data);
    } else {
      values.push_back(std::move(v));
    }
  }
  bool deleteValue(const std::string &name) {
    auto it = index.find(folded(name));
    if (it == index.end()) return false;
    values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
    index.clear();
    for (size_t i = 0; i < values.size(); ++i) index.emplace(folded(values[i].name), i);
    return true;
  }
};

struct Hive {
  std::vector<Key> keys;
  std::unordered_map<std::string, size_t> index;  // folded path -> position in keys

  Key *find(const std::string &path) {
    auto it = index.find(folded(path));
    return it == index.end() ? nullptr : &keys[it->second];
  }
  // Adds a key that has no section yet.
  Key &add(const std::string &path) {
    index.emplace(folded(path), keys.size());
    keys.push_back(Key{path, {}, {}});
    return keys.back();
  }
  void remove(const std::string &path) {
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](const Key &k) { return sameName(k.path, path); }),
               keys.end());
    index.clear();
    for (size_t i = 0; i < keys.size(); ++i) index.emplace(folded(keys[i].path), i);
  }
  // A key exists with its own section or as the parent of one.
  bool exists(const std::string &path) { return path.empty() || find(path) || hasChildren(path); }
  bool hasChildren(const std::string &path) {
    for (const Key &k : keys)
      if (k.path.size() > path.size() + 1 && k.path[path.size()] == '\\' &&
          sameName(k.path.substr(0, path.size()), path))
        return true;
    return false;
  }
};

// ---- Text form ----------------------------------------------------------------------------

struct ParseError {
  int line;
  std::string what;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text starting at s[pos] == '"'; pos ends after the closing quote.
template <typename Out>
bool parseQuoted(const Text &s, size_t &pos, Out &out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  out.clear();
  ++pos;
  while (pos < s.size()) {
    // The plain run up to the next quote or backslash goes over in one piece.
    size_t stop = pos;
    while (stop < s.size() && s[stop] != '"' && s[stop] != '\\') ++stop;
    out.append(s.data() + pos, stop - pos);
    pos = stop;
    if (pos == s.size()) break;
    if (s[pos] == '"') {
      ++pos;
      return true;
    }
    if (++pos >= s.size()) return false;
    if (s[pos] != '\\' && s[pos] != '"') return false;
    out.push_back(s[pos++]);
  }
  return false;
}

bool parseHexBytes(const Text &s, Text &out) {
  out.clear();
  Text t;
  for (char c : s)
    if (c != ' ' && c != '\t') t.push_back(c);
  if (t.empty()) return true;
  size_t pos = 0;
  while (true) {
    if (pos + 2 > t.size()) return false;
    const int hi = hexDigit(t[pos]), lo = hexDigit(t[pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    pos += 2;
    if (pos == t.size()) return true;
    if (t[pos] != ',') return false;
    ++pos;
  }
}

bool parseData(const Text &s, Value &v) {
  size_t pos = 0;
  if (!s.empty() && s[0] == '"') {
    Text text;
    if (!parseQuoted(s, pos, text) || pos != s.size()) return false;
    v.type = REG_SZ;
    v.data = text + '\0';
    return true;
  }
  if (s.compare(0, 6, "dword:") == 0) {
    const Text digits = s.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    DWORD d = 0;
    for (char c : digits) {
      const int h = hexDigit(c);
      if (h < 0) return false;
      d = d * 16 + static_cast<DWORD>(h);
    }
    v.type = REG_DWORD;
    v.data.assign(reinterpret_cast<const char *>(&d), 4);  // little-endian host
    return true;
  }
  if (s.compare(0, 4, "hex:") == 0) {
    v.type = REG_BINARY;
    return parseHexBytes(s.substr(4), v.data);
  }
  if (s.compare(0, 4, "hex(") == 0) {
    const size_t close = s.find("):");
    if (close == std::string::npos || close == 4 || close > 12) return false;
    DWORD type = 0;
    for (size_t i = 4; i < close; ++i) {
      const int h = hexDigit(s[i]);
      if (h < 0) return false;
      type = type * 16 + static_cast<DWORD>(h);
    }
    v.type = type;
    return parseHexBytes(s.substr(close + 2), v.data);
  }
  return false;
}

Hive parseHive(const Text &text, Root root) {
  if (!text.empty() && text.back() != '\n') throw ParseError{0, "the file does not end with a line feed (cut short?)"};
  win32::WipedVector<Text> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    Text line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (!lines.empty() && lines[0].compare(0, 3, "\xEF\xBB\xBF") == 0) lines[0].erase(0, 3);
  Hive hive;
  size_t i = 0;
  while (i < lines.size() && lines[i].empty()) ++i;
  if (i >= lines.size() || lines[i] != kHeader) throw ParseError{static_cast<int>(i + 1), "no header line"};
  const std::string rootText = rootName(root);
  Key *current = nullptr;
  for (++i; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i + 1);
    const Text &line = lines[i];
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.rfind(']');
      if (close == std::string::npos || close != line.size() - 1) throw ParseError{lineNo, "unclosed key name"};
      const std::string name(line.data() + 1, close - 1);
      std::string path;
      if (sameName(name, rootText)) {
        path.clear();
      } else if (name.size() > rootText.size() + 1 && name[rootText.size()] == '\\' &&
                 sameName(name.substr(0, rootText.size()), rootText)) {
        path = name.substr(rootText.size() + 1);
      } else {
        throw ParseError{lineNo, "key outside " + rootText};
      }
      if (path.find("\\\\") != std::string::npos || (!path.empty() && path.back() == '\\'))
        throw ParseError{lineNo, "empty key name component"};
      current = hive.find(path);
      if (!current) current = &hive.add(path);
      continue;
    }
    if (line[0] != '"' && line[0] != '@') throw ParseError{lineNo, "not a key, value or comment"};
    if (!current) throw ParseError{lineNo, "value before the first key"};
    Value v;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!parseQuoted(line, pos, v.name)) {
      throw ParseError{lineNo, "unterminated value name"};
    }
    if (pos >= line.size() || line[pos] != '=') throw ParseError{lineNo, "no '=' after the value name"};
    Text data = line.substr(pos + 1);
    if (data.compare(0, 3, "hex") == 0) {
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        if (++i >= lines.size()) throw ParseError{lineNo, "hex list cut short"};
        const Text &next = lines[i];
        data += next.substr(std::min(next.find_first_not_of(" \t"), next.size()));
      }
    }
    if (!parseData(data, v)) throw ParseError{lineNo, "unreadable value data"};
    current->setValue(std::move(v));
  }
  return hive;
}

template <typename In>
Text quote(const In &s) {
  Text out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + '"';
}

bool plainText(const Text &data) {
  if (data.empty() || data.back() != '\0') return false;
  for (size_t i = 0; i + 1 < data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

Text formatValue(const Value &v) {
  Text line = v.name.empty() ? Text("@=") : quote(v.name) + "=";
  if (v.type == REG_SZ && plainText(v.data)) return line + quote(v.data.substr(0, v.data.size() - 1));
  if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d;
    std::memcpy(&d, v.data.data(), 4);
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d));
    return line + buf;
  }
  char prefix[24];
  if (v.type == REG_BINARY) {
    std::snprintf(prefix, sizeof prefix, "hex:");
  } else {
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.type));
  }
  line += prefix;
  size_t column = line.size();
  for (size_t i = 0; i < v.data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(v.data[i]));
    line += byte;
    column += 2;
    if (i + 1 < v.data.size()) {
      line += ',';
      ++column;
      if (column > 76) {
        line += "\\\n  ";
        column = 2;
      }
    }
  }
  return line;
}

Text formatHive(const Hive &hive, Root root) {
  std::vector<const Key *> keys;
  for (const Key &k : hive.keys) keys.push_back(&k);
  std::stable_sort(keys.begin(), keys.end(), [](const Key *a, const Key *b) {
    return strcasecmp(a->path.c_str(), b->path.c_str()) < 0;
  });
  Text out = Text(kHeader) + "\n\n";
  for (const Key *k : keys) {
    const std::string section = "[" + std::string(rootName(root)) + (k->path.empty() ? "" : "\\" + k->path) + "]\n";
    out.append(section.data(), section.size());
    for (const Value &v : k->values) out += formatValue(v) + "\n";
    out += "\n";
  }
  return out;
}

// ---- The file under its lock --------------------------------------------------------------

// Holds the hive's lock file for one call (exclusive: every call may have to write).
class HiveLock {
 public:
  explicit HiveLock(const std::string &hive) {
    fd_ = ::open((hive + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~HiveLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  bool held() const { return fd_ >= 0; }
  HiveLock(const HiveLock &) = delete;
  HiveLock &operator=(const HiveLock &) = delete;

 private:
  int fd_ = -1;
};

// Moves a damaged hive out of the way, with a report. false when it had to stay.
bool setAside(const std::string &file, const ParseError &e) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string aside = file + ".damaged-" + stamp + "-" + std::to_string(::getpid());
  // Never over an earlier damaged copy.
  for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n)
    aside = file + ".damaged-" + stamp + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  const std::string where = e.line ? "line " + std::to_string(e.line) + ": " : "";
  if (::rename(file.c_str(), aside.c_str()) == 0) {
    std::fprintf(stderr, "registry: %s is damaged (%s%s); kept as %s; starting from an empty hive\n",
                 file.c_str(), where.c_str(), e.what.c_str(), aside.c_str());
    return true;
  }
  std::fprintf(stderr, "registry: %s is damaged (%s%s); could not move it aside (%s)\n",
                 file.c_str(), where.c_str(), e.what.c_str(), std::strerror(errno));
  return false;
}

// A hive that exists but cannot be read (no permission, a folder in its place, a read error) is
// reported and left as it is: the call fails, and so does every call after it, so that nothing
// replaces settings that could not be read. The code for the caller.
LONG reportUnreadable(const std::string &file, int err) {
  std::fprintf(stderr, "registry: %s cannot be read (%s); left as it is\n", file.c_str(), std::strerror(err));
  return (err == EACCES || err == EPERM) ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
}

// Reads the hive (under the caller's lock). false with an error code when it cannot be read.
bool loadHive(Root root, Hive &hive, LONG &error) {
  const std::string file = hiveFile(root);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      hive = Hive();
      return true;
    }
    error = reportUnreadable(file, errno);
    return false;
  }
  Text text;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  const int readError = errno;
  SecureZeroMemory(buf, sizeof buf);
  ::close(fd);
  if (n < 0) {
    error = reportUnreadable(file, readError);
    return false;
  }
  try {
    hive = parseHive(text, root);
  } catch (const ParseError &e) {
    // A hive that could not be moved aside is never replaced: every call fails instead.
    setAside(file, e);
    error = ERROR_REGISTRY_CORRUPT;
    return false;
  }
  return true;
}

bool saveHive(Root root, const Hive &hive) {
  const std::string file = hiveFile(root);
  const std::string temp = file + ".new-" + std::to_string(::getpid());
  // Created new: a file or link found at this name (left by a process that had our id and
  // died, or planted) is removed, never written through; its target stays as it is.
  const int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temp.c_str(), create, 0600);
  if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0) fd = ::open(temp.c_str(), create, 0600);
  if (fd < 0) return false;
  const Text text = formatHive(hive, root);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == text.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// ---- Key handles --------------------------------------------------------------------------

struct KeyObject : win32::KernelObject {
  KeyObject(Root r, std::string p) : root(r), path(std::move(p)) {}
  Root root;
  std::string path;
};

// The root and path a key handle stands for; false for a handle we do not know.
bool resolve(HKEY hKey, Root &root, std::string &path) {
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) {
    root = hKey == HKEY_CURRENT_USER ? Root::User : Root::Machine;
    path.clear();
    return true;
  }
  auto key = std::dynamic_pointer_cast<KeyObject>(win32::findObject(reinterpret_cast<HANDLE>(hKey)));
  if (!key) return false;
  root = key->root;
  path = key->path;
  return true;
}

std::vector<std::string> components(const char *subKey) {
  std::vector<std::string> parts;
  std::string part;
  for (const char *p = subKey ? subKey : ""; ; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part.push_back(*p);
    }
  }
  return parts;
}

std::string join(const std::string &base, const std::string &part) {
  return base.empty() ? part : base + "\\" + part;
}

// The path of `subKey` below the key at `base`.
std::string subKeyPath(const std::string &base, const char *subKey) {
  std::string path = base;
  for (const std::string &part : components(subKey)) path = join(path, part);
  return path;
}

HKEY newKeyHandle(Root root, const std::string &path) {
  return reinterpret_cast<HKEY>(win32::addObject(std::make_shared<KeyObject>(root, path)));
}

// One call on a key: resolve it, lock and load its hive, and check that it still exists.
struct KeyCall {
  Root root;
  std::string path;
  Hive hive;
  std::unique_ptr<HiveLock> lock;
  LONG status = ERROR_SUCCESS;

  explicit KeyCall(HKEY hKey) {
    if (!resolve(hKey, root, path)) {
      status = ERROR_INVALID_HANDLE;
      return;
    }
    const std::string file = hiveFile(root);
    if (file.empty()) {
      status = ERROR_CANTOPEN;
      return;
    }
    lock = std::make_unique<HiveLock>(file);
    if (!lock->held()) {
      status = ERROR_CANTOPEN;
      return;
    }
    if (!loadHive(root, hive, status)) return;
    if (!hive.exists(path)) status = ERROR_KEY_DELETED;
  }
};

}  // namespace

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyCall call(hKey);
  if (call.status != ERROR_SUCCESS) return call.status;
  const std::string path = subKeyPath(call.path, lpSubKey);
  if (!call.hive.exists(path)) return ERROR_FILE_NOT_FOUND;
  *phkResult = newKeyHandle(call.root, path);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                     const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  if (lpSubKey && lpSubKey[0] == '\\') return ERROR_BAD_PATHNAME;
  if (lpSubKey && std::strchr(lpSubKey, '\n')) return ERROR_INVALID_PARAMETER;  // no line for it
  KeyCall call(hKey);
  if (call.status != ERROR_SUCCESS) return call.status;
  std::string path = call.path;
  bool created = false;
  for (const std::string &part : components(lpSubKey)) {
    path = join(path, part);
    if (Key *k = call.hive.find(path)) {
      path = k->path;  // keep the stored spelling
    } else {
      if (!call.hive.exists(path)) created = true;
      call.hive.add(path);
    }
  }
  if (created && !saveHive(call.root, call.hive)) return ERROR_CANTWRITE;
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = newKeyHandle(call.root, path);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
  KeyCall call(hKey);
  if (call.status != ERROR_SUCCESS) return call.status;
  Key *key = call.hive.find(call.path);
  const Value *value = key ? key->findValue(lpValueName ? lpValueName : "") : nullptr;
  if (!value) return ERROR_FILE_NOT_FOUND;  // the caller's type, buffer and size stay as they were
  if (lpType) *lpType = value->type;
  const DWORD size = static_cast<DWORD>(value->data.size());
  if (lpData) {
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    std::memcpy(lpData, value->data.data(), size);
  }
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                    DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  // The hive's text form has no way to write a line feed inside a name.
  if (lpValueName && std::strchr(lpValueName, '\n')) return ERROR_INVALID_PARAMETER;
  KeyCall call(hKey);
  if (call.status != ERROR_SUCCESS) return call.status;
  Key *key = call.hive.find(call.path);
  if (!key) key = &call.hive.add(call.path);
  key->setValue(Value{lpValueName ? lpValueName : "", dwType,
                      Text(reinterpret_cast<const char *>(lpData), lpData ? cbData : 0)});
  return saveHive(call.root, call.hive) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  KeyCall call(hKey);
  if (call.status != ERROR_SUCCESS) return call.status;
  Key *key = call.hive.find(call.path);
  if (!key) return ERROR_FILE_NOT_FOUND;
  if (!key->deleteValue(lpValueName ? lpValueName : "")) return ERROR_FILE_NOT_FOUND;
  return saveHive(call.root, call.hive) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  KeyCall call(hKey);
  if (call.status != ERROR_SUCCESS) return call.status;
  const std::string path = subKeyPath(call.path, lpSubKey);
  if (path.empty()) return ERROR_ACCESS_DENIED;  // a root is never deleted
  if (!call.hive.exists(path)) return ERROR_FILE_NOT_FOUND;
  if (call.hive.hasChildren(path)) return ERROR_ACCESS_DENIED;
  call.hive.remove(path);
  // Its parent keeps existing, even when the deleted key was all that named it.
  const size_t slash = path.rfind('\\');
  if (slash != std::string::npos && !call.hive.exists(path.substr(0, slash)))
    call.hive.add(path.substr(0, slash));
  return saveHive(call.root, call.hive) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT ||
      hKey == HKEY_USERS)
    return ERROR_SUCCESS;
  if (!win32::objectAs<KeyObject>(reinterpret_cast<HANDLE>(hKey))) return ERROR_INVALID_HANDLE;
  CloseHandle(reinterpret_cast<HANDLE>(hKey));
  return ERROR_SUCCESS;
}
