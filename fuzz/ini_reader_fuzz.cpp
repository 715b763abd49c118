// The private-profile (ini) reader, on the PKCS#11 component's ini files in the current folder.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_prefix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string file = fuzzPrefix() + "/fuzz.ini";
  if (!writeWhole(file, data, size)) return 0;
  char out[256];
  // A value, the names of a section's keys, the names of the sections; then small buffers.
  for (DWORD room : {static_cast<DWORD>(sizeof out), 2u, 1u}) {
    GetPrivateProfileStringA("Params", "LogDir", "def", out, room, file.c_str());
    GetPrivateProfileStringA("Params", nullptr, "", out, room, file.c_str());
    GetPrivateProfileStringA(nullptr, nullptr, "", out, room, file.c_str());
  }
  return 0;
}
