// Cost of going through our exported entry points, beside the same calls made straight into
// SoftHSM2's function list, in one run against one initialised SoftHSM2 instance.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cryptoki.h"
#include "softhsm_token.h"

namespace {

struct Setup {
  CK_FUNCTION_LIST exports{};  // our module's exports used here
  CK_FUNCTION_LIST_PTR direct = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_SLOT_ID slot = 0;
  std::string root;

  Setup() {
    // A private prefix and token for the run; nothing of the user's is touched.
    char tmpl[] = "/tmp/sandivo-bench.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root = tmpl;
    ::setenv("SANDIVO_PREFIX", (root + "/prefix").c_str(), 1);
    ::setenv("SANDIVO_SOURCE_DIR", SANDIVO_SOURCE_DIR, 0);
    std::filesystem::create_directories(root + "/prefix");
    if (!softhsm_fixture::makeToken(root + "/softhsm") ||
        !softhsm_fixture::placeMiddlewareModule(softhsm_fixture::kModule))
      throw std::runtime_error("SoftHSM2 token fixture failed");

    void *ours = ::dlopen(SANDIVO_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!ours) throw std::runtime_error(::dlerror());
    exports.C_Initialize = reinterpret_cast<CK_C_Initialize>(::dlsym(ours, "C_Initialize"));
    exports.C_GetSlotList = reinterpret_cast<CK_C_GetSlotList>(::dlsym(ours, "C_GetSlotList"));
    exports.C_GenerateRandom =
        reinterpret_cast<CK_C_GenerateRandom>(::dlsym(ours, "C_GenerateRandom"));
    exports.C_OpenSession = reinterpret_cast<CK_C_OpenSession>(::dlsym(ours, "C_OpenSession"));
    exports.C_GetInfo = reinterpret_cast<CK_C_GetInfo>(::dlsym(ours, "C_GetInfo"));
    exports.C_GetSlotInfo = reinterpret_cast<CK_C_GetSlotInfo>(::dlsym(ours, "C_GetSlotInfo"));
    exports.C_GetTokenInfo = reinterpret_cast<CK_C_GetTokenInfo>(::dlsym(ours, "C_GetTokenInfo"));
    exports.C_GetSessionInfo =
        reinterpret_cast<CK_C_GetSessionInfo>(::dlsym(ours, "C_GetSessionInfo"));

    void *softhsm = ::dlopen(softhsm_fixture::kModule, RTLD_NOW | RTLD_LOCAL);
    if (!softhsm) throw std::runtime_error(::dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(softhsm, "C_GetFunctionList"));
    if (!getList || getList(&direct) != CKR_OK) throw std::runtime_error("no SoftHSM2 list");

    // One initialisation through our module serves both paths: it is the same SoftHSM2.
    if (exports.C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize failed");
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    if (exports.C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0)
      throw std::runtime_error("no slot");
    slot = slots[0];  // SoftHSM2 lists its initialised tokens first
    if (exports.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
      throw std::runtime_error("C_OpenSession failed");
  }
  ~Setup() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  static Setup &instance() {
    static Setup setup;
    return setup;
  }
};

const CK_FUNCTION_LIST &path(const benchmark::State &state) {
  Setup &s = Setup::instance();
  return state.range(0) == 0 ? s.exports : *s.direct;
}

void GenerateRandom32(benchmark::State &state) {
  const CK_FUNCTION_LIST &f = path(state);
  CK_SESSION_HANDLE session = Setup::instance().session;
  CK_BYTE out[32];
  for (auto _ : state) {
    if (f.C_GenerateRandom(session, out, sizeof out) != CKR_OK) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(state.range(0) == 0 ? "our exports" : "SoftHSM2 directly");
}

void GetSlotList(benchmark::State &state) {
  const CK_FUNCTION_LIST &f = path(state);
  CK_SLOT_ID slots[8];
  for (auto _ : state) {
    CK_ULONG count = 8;
    if (f.C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK) state.SkipWithError("failed");
    benchmark::DoNotOptimize(slots);
  }
  state.SetLabel(state.range(0) == 0 ? "our exports" : "SoftHSM2 directly");
}

void GetInfo(benchmark::State &state) {
  const CK_FUNCTION_LIST &f = path(state);
  CK_INFO info;
  for (auto _ : state) {
    if (f.C_GetInfo(&info) != CKR_OK) state.SkipWithError("failed");
    benchmark::DoNotOptimize(info);
  }
  state.SetLabel(state.range(0) == 0 ? "our exports" : "SoftHSM2 directly");
}

void GetSlotInfo(benchmark::State &state) {
  const CK_FUNCTION_LIST &f = path(state);
  CK_SLOT_INFO info;
  for (auto _ : state) {
    if (f.C_GetSlotInfo(Setup::instance().slot, &info) != CKR_OK) state.SkipWithError("failed");
    benchmark::DoNotOptimize(info);
  }
  state.SetLabel(state.range(0) == 0 ? "our exports" : "SoftHSM2 directly");
}

void GetSessionInfo(benchmark::State &state) {
  const CK_FUNCTION_LIST &f = path(state);
  CK_SESSION_INFO info;
  for (auto _ : state) {
    if (f.C_GetSessionInfo(Setup::instance().session, &info) != CKR_OK)
      state.SkipWithError("failed");
    benchmark::DoNotOptimize(info);
  }
  state.SetLabel(state.range(0) == 0 ? "our exports" : "SoftHSM2 directly");
}

BENCHMARK(GetInfo)->Arg(0)->Arg(1);
BENCHMARK(GetSlotInfo)->Arg(0)->Arg(1);
BENCHMARK(GetSessionInfo)->Arg(0)->Arg(1);
BENCHMARK(GenerateRandom32)->Arg(0)->Arg(1);
BENCHMARK(GetSlotList)->Arg(0)->Arg(1);

}  // namespace
