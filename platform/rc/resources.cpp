// The platform's resource functions over the compiled tables.
#include "resource_tables.h"
#include "winres_api.h"
#include "win32_host.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rc {
namespace {

// Function-local static, so the list exists before the first ModuleRegistration constructor runs,
// whichever translation unit's static initializers run first. Modules stay in registration order,
// which is the order every lookup below searches.
std::vector<const ResourceModule *> &registered() {
  static std::vector<const ResourceModule *> modules;
  return modules;
}

// The modules a handle selects: the one it names, or all of them.
std::vector<const ResourceModule *> selected(HMODULE handle) {
  // A module's handle is its own address (see moduleHandle), so handles are compared through the
  // same cast. A handle that names no registered module, null included, selects every module in
  // registration order.
  for (const ResourceModule *m : registered())
    if (reinterpret_cast<HMODULE>(const_cast<ResourceModule *>(m)) == handle) return {m};
  return registered();
}

// Compares with ASCII case folding; the final test makes "abc" and "ab" unequal, because one
// string ends before the other.
bool equalsIgnoringCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b)
    if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

// A wanted type or name ("#123", MAKEINTRESOURCE(123) or a name) against a stored one.
bool matches(const char *want, WORD number, const char *name) {
  // A MAKEINTRESOURCE number matches only a numbered entry (no stored name) with the same number;
  // number 0 never matches.
  if (IS_INTRESOURCE(want)) return name == nullptr && number == LOWORD(want) && number != 0;
  // "#123" is read as decimal and must be digits only: "#12x" leaves end on 'x' and a lone "#"
  // leaves end at want + 1, so both fail, and values above 0xFFFF never match.
  if (want[0] == '#') {
    char *end = nullptr;
    unsigned long n = std::strtoul(want + 1, &end, 10);
    return name == nullptr && end != want + 1 && *end == '\0' && n == number && n <= 0xFFFF;
  }
  // Anything else is a name and matches only a named entry, ignoring case.
  return name != nullptr && equalsIgnoringCase(want, name);
}

// Tells whether p points at the start of an entry in some registered module's table, so a handle
// from outside is checked before it is dereferenced. std::less gives a total order over unrelated
// pointers, which plain < does not promise. A pointer into the middle of an entry fails the offset
// test.
bool isKnownEntry(const void *p) {
  std::less<const void *> before;
  for (const ResourceModule *m : registered()) {
    const void *first = m->entries, *last = m->entries + m->entryCount;
    if (!before(p, first) && before(p, last)) {
      size_t offset = static_cast<size_t>(static_cast<const char *>(p) -
                                          static_cast<const char *>(first));
      return offset % sizeof(ResourceEntry) == 0;
    }
  }
  return false;
}

// Turns an icon or bitmap handle back into its entry, accepting only a numbered type equal to
// type, so an icon handle passed where a bitmap is wanted yields null.
const ResourceEntry *entryOfType(const void *handle, WORD type) {
  if (handle == nullptr || !isKnownEntry(handle)) return nullptr;
  auto *e = static_cast<const ResourceEntry *>(handle);
  return e->typeName == nullptr && e->typeId == type ? e : nullptr;
}

// The version block is resource type 16, number 1, looked up in every registered module and in any
// language; the first match wins.
const ResourceEntry *versionEntry() {
  return findResource(nullptr, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1));
}

// Keeps the part after the last '/' or '\' and drops a trailing ".exe" in any case:
// "C:\App\Tool.EXE" gives "Tool". A name that is exactly ".exe" stays as it is, because its size
// must exceed 4.
std::string baseName(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > 4 && equalsIgnoringCase(name.c_str() + name.size() - 4, ".exe"))
    name.resize(name.size() - 4);
  return name;
}

// Whether a path names the running program: the same file, or the same base name (the program
// may know itself by a platform path that does not exist on this host). Sets the platform's
// error for anything else.
bool namesOwnExecutable(const char *path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The host path is used only for stat; the base-name comparison below works on the path as the
  // caller gave it.
  std::string host = win32::hostPath(path);
  struct stat own {}, other {};
  const bool exists = ::stat(host.c_str(), &other) == 0;
  char self[4096];
  // A result equal to the buffer size may be cut, so such a result, like 0, skips both comparisons
  // and goes to the error.
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n > 0 && n < sizeof self) {
    // Same device and inode means the same file, even when reached through another name or link.
    if (exists && ::stat(self, &own) == 0 && own.st_dev == other.st_dev && own.st_ino == other.st_ino)
      return true;
    std::string mine = baseName(self), theirs = baseName(path);
    // An empty base name, as from a path ending in a slash, never matches.
    if (!theirs.empty() && equalsIgnoringCase(mine.c_str(), theirs.c_str())) return true;
  }
  // An existing file other than the program has no version block here, so it reports a missing
  // resource type; a path that does not exist reports a missing file.
  SetLastError(exists ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_FILE_NOT_FOUND);
  return false;
}

// Version block nodes: WORD wLength, WORD wValueLength, key, padding to 4, value, padding to 4,
// children. Every read is checked against the enclosing node.
struct VersionNode {
  const BYTE *start = nullptr;
  size_t length = 0;
  const char *key = nullptr;
  // The value starts after the key's NUL, rounded up to a multiple of 4 counted from start.
  const BYTE *value = nullptr;
  size_t valueLength = 0;
  // Children begin after the value padded to 4, but never past start + length.
  const BYTE *children = nullptr;
};

// An icon group or bitmap entry handed out as its handle.
template <typename Handle>
Handle imageHandle(HMODULE module, const char *name, WORD type) {
  // A null name finds nothing without searching; the type is passed as a MAKEINTRESOURCE number.
  const ResourceEntry *e = name ? findResource(module, MAKEINTRESOURCEA(type), name) : nullptr;
  if (e == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // The handle is the entry's own address, which iconFromHandle and bitmapFromHandle turn back
  // through entryOfType.
  return reinterpret_cast<Handle>(const_cast<ResourceEntry *>(e));
}

// Rounds up to a multiple of 4: 5 gives 8, 8 stays 8.
size_t align4(size_t n) { return (n + 3) & ~size_t(3); }

// Reads one node at p, of which available bytes may be read. Both lengths are little-endian WORDs;
// a node needs at least 5 bytes (the header and a key's NUL), must fit in available, must hold its
// key's NUL, and must hold its value after the padded key. For key "VS_VERSION_INFO" the NUL is at
// offset 19, the value begins at align4(20) = 20, and a 52-byte value puts the children at 72.
bool readNode(const BYTE *p, size_t available, VersionNode &node) {
  if (available < 4) return false;
  size_t length = p[0] | (p[1] << 8);
  size_t valueLength = p[2] | (p[3] << 8);
  if (length < 5 || length > available) return false;
  const char *key = reinterpret_cast<const char *>(p + 4);
  const void *nul = std::memchr(key, 0, length - 4);
  if (nul == nullptr) return false;
  size_t valueOffset = align4(static_cast<size_t>(static_cast<const BYTE *>(nul) - p) + 1);
  if (valueOffset > length || valueLength > length - valueOffset) return false;
  node.start = p;
  node.length = length;
  node.key = key;
  node.value = p + valueOffset;
  node.valueLength = valueLength;
  // min keeps the children pointer inside the node when the padding after the value would run past
  // its end.
  node.children = p + std::min(length, align4(valueOffset + valueLength));
  return true;
}

}  // namespace

// The module's address is stored, so the module must outlive every lookup.
ModuleRegistration::ModuleRegistration(const ResourceModule &module) {
  registered().push_back(&module);
}

// The inverse of the cast in selected: passing this handle to the functions here limits them to
// this one module.
HMODULE moduleHandle(const ResourceModule &module) {
  return reinterpret_cast<HMODULE>(const_cast<ResourceModule *>(&module));
}

// Exact, case-sensitive comparison of module names; the first registered match wins.
const ResourceModule *findModule(const char *name) {
  if (name == nullptr) return nullptr;
  for (const ResourceModule *m : registered())
    if (std::strcmp(m->name, name) == 0) return m;
  return nullptr;
}

// Scans the selected modules in order and each module's entries in table order. Language 0 accepts
// the first entry of that type and name in any language; any other value needs an exact language
// match.
const ResourceEntry *findResource(HMODULE module, const char *type, const char *name,
                                  WORD language) {
  if (type == nullptr || name == nullptr) return nullptr;
  for (const ResourceModule *m : selected(module)) {
    for (size_t i = 0; i < m->entryCount; ++i) {
      const ResourceEntry &e = m->entries[i];
      if (!matches(type, e.typeId, e.typeName) || !matches(name, e.nameId, e.nameStr)) continue;
      if (language == 0 || e.language == language) return &e;
    }
  }
  return nullptr;
}

// Dialog templates are resource type 5, and the entry's data is handed out as the template.
const DialogTemplate *findDialog(HMODULE module, const char *name) {
  const ResourceEntry *e = findResource(module, MAKEINTRESOURCEA(5), name);
  return e ? static_cast<const DialogTemplate *>(e->data) : nullptr;
}

// Returns the first string with this id in the selected modules, whatever its language; entries
// with null text are passed over. length, when given, receives the stored length in bytes.
const char *findString(HMODULE module, UINT id, size_t *length) {
  for (const ResourceModule *m : selected(module)) {
    for (size_t i = 0; i < m->stringCount; ++i) {
      if (m->strings[i].id == id && m->strings[i].text != nullptr) {
        if (length) *length = m->strings[i].length;
        return m->strings[i].text;
      }
    }
  }
  return nullptr;
}

const ResourceEntry *findBitmap(HMODULE module, const char *name) {
  return findResource(module, MAKEINTRESOURCEA(2), name);
}

const ResourceEntry *findIcon(HMODULE module, const char *name) {
  return findResource(module, MAKEINTRESOURCEA(14), name);
}

// Type 14 is the icon group type that LoadIconA hands out; type 2 is the bitmap type.
const ResourceEntry *iconFromHandle(HICON icon) { return entryOfType(icon, 14); }

const ResourceEntry *bitmapFromHandle(HBITMAP bitmap) { return entryOfType(bitmap, 2); }

}  // namespace rc

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  if (lpBuffer == nullptr || cchBufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = 0;
  const char *text = rc::findString(hInstance, uID, &length);
  if (text == nullptr) {
    lpBuffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // For text bytes C5 BE 61 (a two-byte character, then 'a') and cchBufferMax 2, n starts at 1;
  // text[1] is a continuation byte, so n drops to 0 and the caller gets an empty string and 0.
  size_t n = std::min(length, static_cast<size_t>(cchBufferMax - 1));
  // A cut text ends before a whole character, never inside one.
  if (n < length)
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(lpBuffer, text, n);
  // The NUL always fits, because n never exceeds cchBufferMax - 1.
  lpBuffer[n] = '\0';
  return static_cast<int>(n);
}

HRSRC FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
  if (lpType == nullptr || lpName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Language 0, as FindResourceA passes, means any language.
  const rc::ResourceEntry *e = rc::findResource(hModule, lpType, lpName, wLanguage);
  if (e != nullptr) return reinterpret_cast<HRSRC>(const_cast<rc::ResourceEntry *>(e));
  // Tell which part was missing, as the platform does.
  if (wLanguage != 0 && rc::findResource(hModule, lpType, lpName) != nullptr)
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
  else {
    // With the language ruled out as the cause, the error tells a known type with an unknown name
    // apart from an unknown type, searching the same modules the lookup used.
    bool typeKnown = false;
    for (const rc::ResourceModule *m : rc::selected(hModule))
      for (size_t i = 0; i < m->entryCount && !typeKnown; ++i)
        typeKnown = rc::matches(lpType, m->entries[i].typeId, m->entries[i].typeName);
    SetLastError(typeKnown ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  }
  return nullptr;
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  return FindResourceExA(hModule, lpType, lpName, 0);
}

// The module argument is ignored: the handle alone identifies the entry, and it is checked against
// the registered tables before use.
HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  if (hResInfo == nullptr || !rc::isKnownEntry(hResInfo)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return const_cast<void *>(reinterpret_cast<const rc::ResourceEntry *>(hResInfo)->data);
}

// Resource data is already in memory, so locking hands back the same pointer.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  if (hResInfo == nullptr || !rc::isKnownEntry(hResInfo)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return reinterpret_cast<const rc::ResourceEntry *>(hResInfo)->size;
}

// Loading allocates nothing, so there is nothing to free; the result is always FALSE.
BOOL FreeResource(HGLOBAL) { return FALSE; }

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  // The handle output is always 0, and GetFileVersionInfoA ignores its handle argument.
  if (lpdwHandle) *lpdwHandle = 0;
  if (!rc::namesOwnExecutable(lptstrFilename)) return 0;
  const rc::ResourceEntry *e = rc::versionEntry();
  if (e == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  // The compiled version block's size in bytes is the buffer size GetFileVersionInfoA needs.
  return e->size;
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  if (lpData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!rc::namesOwnExecutable(lptstrFilename)) return FALSE;
  const rc::ResourceEntry *e = rc::versionEntry();
  if (e == nullptr) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  // A cut block would let VerQueryValueA read past the caller's buffer: refuse it.
  if (dwLen < e->size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Only e->size bytes are written; the rest of a larger buffer is left as it was.
  std::memcpy(lpData, e->data, e->size);
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID *lplpBuffer, UINT *puLen) {
  // Outputs are cleared first, so every failing path leaves them null and 0.
  if (lplpBuffer) *lplpBuffer = nullptr;
  if (puLen) *puLen = 0;
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) return FALSE;
  auto *p = static_cast<const BYTE *>(pBlock);
  rc::VersionNode node;
  // The caller's buffer size is not known here, so the root is read with the largest length a WORD
  // allows; its own length then bounds every later read.
  if (!rc::readNode(p, 0xFFFF, node)) return FALSE;
  // Each "\"-separated part names a child of the node reached so far.
  const char *s = lpSubBlock;
  // Empty parts are skipped, so "" or "\" keeps the root selected and returns its value, the fixed
  // file information, and "\A\\B" reads like "\A\B".
  for (;;) {
    while (*s == '\\') ++s;
    if (*s == '\0') break;
    const char *end = s;
    while (*end && *end != '\\') ++end;
    std::string part(s, end);
    s = end;
    const BYTE *child = node.children;
    const BYTE *limit = node.start + node.length;
    bool found = false;
    // Siblings follow one another at 4-byte boundaries inside the parent; one malformed child
    // fails the whole query.
    while (child < limit) {
      rc::VersionNode c;
      if (!rc::readNode(child, static_cast<size_t>(limit - child), c)) return FALSE;
      // Keys compare ignoring case.
      if (rc::equalsIgnoringCase(c.key, part.c_str())) {
        node = c;
        found = true;
        break;
      }
      child += rc::align4(c.length);
    }
    if (!found) return FALSE;
  }
  // A node without a value, such as a block, cannot be queried.
  if (node.valueLength == 0) return FALSE;
  *lplpBuffer = const_cast<BYTE *>(node.value);
  if (puLen) *puLen = static_cast<UINT>(node.valueLength);
  return TRUE;
}

HICON LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  return rc::imageHandle<HICON>(hInstance, lpIconName, 14);
}

HBITMAP LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
  return rc::imageHandle<HBITMAP>(hInstance, lpBitmapName, 2);
}
