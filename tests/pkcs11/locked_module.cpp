// A middleware module that may be initialised from several threads at once, as a multi-threaded
// consumer expects: SoftHSM2's module with C_Initialize and C_Finalize behind one lock (SoftHSM2
// itself does not guard its own initialisation). Every other call goes to SoftHSM2 unchanged.
#include <dlfcn.h>

#include <cstring>
#include <mutex>

#include "cryptoki.h"

namespace {

std::mutex g_lock;
CK_FUNCTION_LIST_PTR g_softhsm = nullptr;
CK_FUNCTION_LIST g_list;

CK_RV lockedInitialize(CK_VOID_PTR args) {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_softhsm->C_Initialize(args);
}

CK_RV lockedFinalize(CK_VOID_PTR reserved) {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_softhsm->C_Finalize(reserved);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list);

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST **list) {
  if (!list) return CKR_ARGUMENTS_BAD;
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_softhsm) {
    // SoftHSM2 must reach its own entry points; sanitizers refuse RTLD_DEEPBIND, and the tests
    // load our module locally under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int ownSymbolsFirst = 0;
#else
    const int ownSymbolsFirst = RTLD_DEEPBIND;
#endif
    void *softhsm = ::dlopen(SOFTHSM_MODULE, RTLD_NOW | RTLD_LOCAL | ownSymbolsFirst);
    if (!softhsm) return CKR_GENERAL_ERROR;
    auto get = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(softhsm, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR loaded = nullptr;
    if (!get || get(&loaded) != CKR_OK || !loaded) return CKR_GENERAL_ERROR;
    std::memcpy(&g_list, loaded, sizeof g_list);
    g_list.C_Initialize = lockedInitialize;
    g_list.C_Finalize = lockedFinalize;
    g_list.C_GetFunctionList = C_GetFunctionList;  // its own list, not SoftHSM2's
    g_softhsm = loaded;
  }
  *list = &g_list;
  return CKR_OK;
}
