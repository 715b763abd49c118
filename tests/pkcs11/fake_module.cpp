// A stand-in middleware module for the loader's tests. Its C_GetFunctionList returns the value
// of FAKE_CRYPTOKI_GETLIST_RV (0 when unset); C_Initialize and C_UnblockPIN record their
// arguments for fakeCryptokiCalls(), and C_UnblockPIN answers with a value of its own.
// A misbehaving module: C_Initialize and C_GetInfo throw when FAKE_CRYPTOKI_THROW is set.
// Its list is partly empty (C_Initialize, C_Finalize and C_GetInfo only; not even
// C_GetFunctionList), and wholly empty when FAKE_CRYPTOKI_EMPTY_LIST is set.
// Nothing here has a destructor, so it still answers from a process's exit handlers.
#include <cstdlib>
#include <stdexcept>

#include "cryptoki.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

struct FakeCryptokiCalls {
  int initializeCalls;
  CK_VOID_PTR initializeArgument;
  int unblockCalls;
  CK_ULONG unblockArguments[5];
};

namespace {

FakeCryptokiCalls g_calls;

CK_RV fakeInitialize(CK_VOID_PTR pInitArgs) {
  if (std::getenv("FAKE_CRYPTOKI_THROW")) throw std::runtime_error("C_Initialize failed inside");
  ++g_calls.initializeCalls;
  g_calls.initializeArgument = pInitArgs;
  return CKR_OK;
}

CK_RV fakeFinalize(CK_VOID_PTR) { return CKR_OK; }

CK_RV fakeGetInfo(CK_INFO_PTR info) {
  if (std::getenv("FAKE_CRYPTOKI_THROW")) throw std::logic_error("C_GetInfo failed inside");
  *info = CK_INFO{};
  info->cryptokiVersion = {2, 20};
  return CKR_OK;
}

CK_FUNCTION_LIST g_list = [] {
  CK_FUNCTION_LIST list{};
  list.version = {2, 20};
  list.C_Initialize = &fakeInitialize;
  list.C_Finalize = &fakeFinalize;
  list.C_GetInfo = &fakeGetInfo;
  return list;
}();

}  // namespace

FAKE_EXPORT const FakeCryptokiCalls *fakeCryptokiCalls() { return &g_calls; }

FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  const char *rv = std::getenv("FAKE_CRYPTOKI_GETLIST_RV");
  CK_RV result = rv ? std::strtoul(rv, nullptr, 0) : CKR_OK;
  static const CK_FUNCTION_LIST empty = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 20};
    return list;
  }();
  if (result == CKR_OK) *ppFunctionList = std::getenv("FAKE_CRYPTOKI_EMPTY_LIST") ? const_cast<CK_FUNCTION_LIST *>(&empty) : &g_list;
  return result;
}

FAKE_EXPORT CK_RV C_UnblockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPuk, CK_ULONG ulPukLen,
                               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen) {
  ++g_calls.unblockCalls;
  g_calls.unblockArguments[0] = hSession;
  g_calls.unblockArguments[1] = reinterpret_cast<CK_ULONG>(pPuk);
  g_calls.unblockArguments[2] = ulPukLen;
  g_calls.unblockArguments[3] = reinterpret_cast<CK_ULONG>(pNewPin);
  g_calls.unblockArguments[4] = ulNewPinLen;
  return 0x80000123UL;  // a vendor-defined result
}
