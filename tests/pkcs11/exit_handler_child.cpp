// A consumer of our module that calls it from an exit handler registered before the module was
// loaded, so that the handler runs after the module's static destructors. It prints what the
// calls returned. Usage: exit_handler_child <our module>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "cryptoki.h"

namespace {

CK_C_Finalize g_finalize;
CK_C_GetInfo g_getInfo;
CK_RV (*g_unblockPin)(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG);

void callFromExitHandler() {
  CK_INFO info{};
  const CK_RV finalized = g_finalize(nullptr);
  const CK_RV got = g_getInfo(&info);
  const CK_RV unblocked = g_unblockPin(1, nullptr, 0, nullptr, 0);
  std::printf("C_Finalize 0x%lx, C_GetInfo 0x%lx, C_UnblockPIN 0x%lx\n", finalized, got, unblocked);
  std::fflush(stdout);
}

template <typename Function>
Function symbol(void *module, const char *name) {
  return reinterpret_cast<Function>(::dlsym(module, name));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  std::atexit(callFromExitHandler);
  void *module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) return 3;
  g_finalize = symbol<CK_C_Finalize>(module, "C_Finalize");
  g_getInfo = symbol<CK_C_GetInfo>(module, "C_GetInfo");
  g_unblockPin = symbol<decltype(g_unblockPin)>(module, "C_UnblockPIN");
  auto initialize = symbol<CK_C_Initialize>(module, "C_Initialize");
  if (!g_finalize || !g_getInfo || !g_unblockPin || !initialize) return 4;
  if (initialize(nullptr) != CKR_OK) return 5;
  std::exit(0);
}
