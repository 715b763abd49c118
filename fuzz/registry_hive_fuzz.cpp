// The registry's hive reader, on a user.reg that anyone with the user's rights may have edited.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_prefix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = fuzzPrefix() + "/user.reg";
  if (!writeWhole(file, data, size)) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kovrin\\Trelvik", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    for (const char *name : {"HTTPSServer", "EnableProxy", "ProxyPort", "ProxyPassword", ""}) {
      BYTE value[64];
      DWORD type = 0, length = sizeof value;
      RegQueryValueExA(key, name, nullptr, &type, value, &length);
    }
    RegCloseKey(key);
  }
  // A damaged hive is set aside; the next input starts from nothing.
  std::remove(file.c_str());
  return 0;
}
