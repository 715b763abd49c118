// Cost of going through the module's exported entry points, beside the same calls made straight
// into SoftHSM2's function list, in one run against one initialised SoftHSM2 instance. Each call
// is measured in interleaved pairs of batches (the exports', SoftHSM2's, then the other order
// next time); every benchmark prints the median of the pairs' ratios on a line of its own and
// reports the medians as counters (sandivo_ns, softhsm_ns per call, ratio).
#include "bench_median.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptoki.h"
#include "softhsm_token.h"

namespace {

struct Setup {
  CK_FUNCTION_LIST sandivo{};  // the module's exports used here
  CK_FUNCTION_LIST_PTR softhsm = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_SLOT_ID slot = 0;
  std::string root;

  template <typename F>
  static void bind(void *module, const char *name, F &slot) {
    slot = reinterpret_cast<F>(::dlsym(module, name));
    if (!slot) throw std::runtime_error(std::string("missing export ") + name);
  }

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

    void *module = ::dlopen(SANDIVO_PKCS11_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!module) throw std::runtime_error(::dlerror());
    bind(module, "C_Initialize", sandivo.C_Initialize);
    bind(module, "C_GetInfo", sandivo.C_GetInfo);
    bind(module, "C_GetSlotList", sandivo.C_GetSlotList);
    bind(module, "C_GetSlotInfo", sandivo.C_GetSlotInfo);
    bind(module, "C_GetTokenInfo", sandivo.C_GetTokenInfo);
    bind(module, "C_OpenSession", sandivo.C_OpenSession);
    bind(module, "C_CloseSession", sandivo.C_CloseSession);
    bind(module, "C_GetSessionInfo", sandivo.C_GetSessionInfo);
    bind(module, "C_GenerateRandom", sandivo.C_GenerateRandom);

    void *middleware = ::dlopen(softhsm_fixture::kModule, RTLD_NOW | RTLD_LOCAL);
    if (!middleware) throw std::runtime_error(::dlerror());
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(middleware, "C_GetFunctionList"));
    if (!getList || getList(&softhsm) != CKR_OK) throw std::runtime_error("no SoftHSM2 list");

    // One initialisation through the module serves both paths: it is the same SoftHSM2.
    if (sandivo.C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize failed");
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    if (sandivo.C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK || count == 0)
      throw std::runtime_error("no slot");
    slot = slots[0];  // SoftHSM2 lists its initialised tokens first
    if (sandivo.C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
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

const int kBatch = 256;  // calls per timed side of a pair
const int kPairs = 301;

// One side of a pair: kBatch calls, seconds per call; false when a call failed. The call is a
// lambda type of its own, so nothing but the call through the list is in the loop.
template <typename Call>
bool timeBatch(const Call &call, const CK_FUNCTION_LIST &f, double &seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kBatch; ++i)
    if (call(f) != CKR_OK) return false;
  seconds = std::chrono::duration<double>(Clock::now() - start).count() / kBatch;
  return true;
}

template <typename Call>
void Pairs(benchmark::State &state, const std::string &name, const Call &call) {
  Setup &s = Setup::instance();
  std::vector<double> sandivo, softhsm, ratios;
  bool sandivoFirst = true;
  for (auto _ : state) {
    double m = 0, h = 0;
    bool ok = sandivoFirst ? timeBatch(call, s.sandivo, m) && timeBatch(call, *s.softhsm, h)
                           : timeBatch(call, *s.softhsm, h) && timeBatch(call, s.sandivo, m);
    sandivoFirst = !sandivoFirst;
    if (!ok) {
      state.SkipWithError("call failed");
      return;
    }
    sandivo.push_back(m);
    softhsm.push_back(h);
    ratios.push_back(h > 0 ? m / h : 0);
  }
  const double ratio = median(ratios);
  state.counters["sandivo_ns"] = median(sandivo) * 1e9;
  state.counters["softhsm_ns"] = median(softhsm) * 1e9;
  state.counters["ratio"] = ratio;
  std::printf("%s sandivo/softhsm ratio: %.3f\n", name.c_str(), ratio);
  std::fflush(stdout);
}

template <typename Call>
void add(const char *name, Call call) {
  benchmark::RegisterBenchmark(name, [name, call](benchmark::State &state) { Pairs(state, name, call); })
      ->Iterations(kPairs)
      ->UseRealTime();
}

void registerAll() {
  add("C_GetInfo",
      [](const CK_FUNCTION_LIST &f) {
        CK_INFO info;
        return f.C_GetInfo(&info);
      });
  add("C_GetSlotList",
      [](const CK_FUNCTION_LIST &f) {
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        return f.C_GetSlotList(CK_TRUE, slots, &count);
      });
  add("C_GetSlotInfo",
      [](const CK_FUNCTION_LIST &f) {
        CK_SLOT_INFO info;
        return f.C_GetSlotInfo(Setup::instance().slot, &info);
      });
  add("C_GetTokenInfo",
      [](const CK_FUNCTION_LIST &f) {
        CK_TOKEN_INFO info;
        return f.C_GetTokenInfo(Setup::instance().slot, &info);
      });
  add("C_OpenSession+C_CloseSession",
      [](const CK_FUNCTION_LIST &f) {
        CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
        CK_RV rv = f.C_OpenSession(Setup::instance().slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
        return rv != CKR_OK ? rv : f.C_CloseSession(h);
      });
  add("C_GetSessionInfo",
      [](const CK_FUNCTION_LIST &f) {
        CK_SESSION_INFO info;
        return f.C_GetSessionInfo(Setup::instance().session, &info);
      });
  add("C_GenerateRandom(32)",
      [](const CK_FUNCTION_LIST &f) {
        CK_BYTE out[32];
        CK_RV rv = f.C_GenerateRandom(Setup::instance().session, out, sizeof out);
         benchmark::DoNotOptimize(out);
        return rv;
      });
}

[[maybe_unused]] const int registered = (registerAll(), 0);

}  // namespace
