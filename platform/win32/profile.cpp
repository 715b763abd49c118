// Reading of private profile (ini) files: "[section]" lines, "key=value" lines, ';' comments.
// Section and key names compare without regard to ASCII case; values are trimmed and lose one
// pair of enclosing quotes, as on the platform.
#include <windows.h>

#include <strings.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "win32_host.h"

namespace {

std::string trim(const std::string &s) {
  const char *ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool sameName(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

struct Entry {
  std::string section, key, value;
  bool isSection;
};

bool readProfile(const char *fileName, std::vector<Entry> &out) {
  std::string name = fileName;
  // A bare file name lives in the platform folder, as on the platform.
  if (name.find_first_of("\\/") == std::string::npos) name = "C:\\Windows\\" + name;
  std::ifstream in(win32::hostPath(name.c_str()), std::ios::binary);
  if (!in) return false;
  std::string line, section;
  bool inSection = false;
  while (std::getline(in, line)) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      const size_t end = t.find(']');
      section = trim(t.substr(1, end == std::string::npos ? std::string::npos : end - 1));
      inSection = true;
      out.push_back({section, std::string(), std::string(), true});
      continue;
    }
    if (!inSection) continue;
    const size_t eq = t.find('=');
    std::string key = trim(t.substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : trim(t.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    out.push_back({section, key, value, false});
  }
  return true;
}

// One text, cut to fit and terminated: the length copied.
DWORD copyText(const std::string &text, LPSTR out, DWORD size) {
  const size_t n = text.size() < size ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

// A list of NUL-terminated names ending in a second NUL; when it does not fit, it is cut and
// still ends in two NULs, and the result is size - 2.
DWORD copyList(const std::vector<std::string> &names, LPSTR out, DWORD size) {
  std::string all;
  for (const std::string &n : names) all.append(n).push_back('\0');
  if (all.size() + 1 <= size) {
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, all.data(), size - 2);
  out[size - 2] = out[size - 1] = '\0';
  return size - 2;
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpReturnedString || nSize == 0) return 0;
  std::string def = lpDefault ? lpDefault : "";
  while (!def.empty() && def.back() == ' ') def.pop_back();

  std::vector<Entry> entries;
  if (!lpFileName || !readProfile(lpFileName, entries)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    if (!lpAppName || !lpKeyName) return copyList({}, lpReturnedString, nSize);
    return copyText(def, lpReturnedString, nSize);
  }
  if (!lpAppName) {
    std::vector<std::string> sections;
    for (const Entry &e : entries)
      if (e.isSection) sections.push_back(e.section);
    SetLastError(ERROR_SUCCESS);
    return copyList(sections, lpReturnedString, nSize);
  }
  if (!lpKeyName) {
    std::vector<std::string> keys;
    for (const Entry &e : entries)
      if (!e.isSection && sameName(e.section, lpAppName)) keys.push_back(e.key);
    SetLastError(ERROR_SUCCESS);
    return copyList(keys, lpReturnedString, nSize);
  }
  for (const Entry &e : entries) {
    if (!e.isSection && sameName(e.section, lpAppName) && sameName(e.key, lpKeyName)) {
      SetLastError(ERROR_SUCCESS);
      return copyText(e.value, lpReturnedString, nSize);
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return copyText(def, lpReturnedString, nSize);
}
