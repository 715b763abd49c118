// One registry read from a hive of many values in one key (every call reads the hive file whole),
// beside reading the same file into memory. The fitted complexity of the read
// shows whether finding values by name stays constant per value (O(N) for the whole hive) or
// grows with the key (O(N^2)).
#include <benchmark/benchmark.h>

#include <windows.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char kKey[] = "Software\\Kovrin\\Trelvik";

// A private prefix holding a user hive of `values` values; the path of its hive file.
std::string prepareHive(int values) {
  static std::string root;
  if (root.empty()) {
    char pattern[] = "/tmp/sandivo-registry-bench.XXXXXX";
    root = ::mkdtemp(pattern);
    std::atexit([] { std::system(("rm -rf '" + root + "'").c_str()); });
  }
  const std::string prefix = root + "/" + std::to_string(values);
  ::mkdir(prefix.c_str(), 0700);
  ::setenv("SANDIVO_PREFIX", prefix.c_str(), 1);
  const std::string hive = prefix + "/user.reg";
  std::ofstream out(hive);
  out << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\" << kKey << "]\n";
  for (int i = 0; i < values; ++i) out << "\"Value" << i << "\"=\"text of value " << i << "\"\n";
  return hive;
}

void BM_QueryLastValue(benchmark::State &state) {
  const int values = static_cast<int>(state.range(0));
  prepareHive(values);
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    state.SkipWithError("the hive did not open");
    return;
  }
  const std::string name = "Value" + std::to_string(values - 1);
  for (auto _ : state) {
    char data[64];
    DWORD size = sizeof data;
    benchmark::DoNotOptimize(
        RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size));
  }
  RegCloseKey(key);
  state.SetComplexityN(values);
}

void BM_ReadHiveFile(benchmark::State &state) {
  const int values = static_cast<int>(state.range(0));
  const std::string hive = prepareHive(values);
  for (auto _ : state) {
    std::ifstream in(hive, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    benchmark::DoNotOptimize(text.str().size());
  }
  state.SetComplexityN(values);
}

}  // namespace

BENCHMARK(BM_QueryLastValue)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ReadHiveFile)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)
    ->Complexity();
