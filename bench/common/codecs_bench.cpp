// Base64 of 1 MiB: the program's codec beside OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock on the
// same bytes, with the time ratio printed after the run.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "codecs.h"

namespace {

// One MiB; its base64 text is 4 * 349526 = 1398104 characters.
constexpr size_t kSize = 1 << 20;

const std::vector<unsigned char> &data() {
  // Built on the first call only; every benchmark then reads the same static vector.
  static const std::vector<unsigned char> bytes = [] {
    // A fixed seed gives every run the same bytes, so both codecs are timed on identical input.
    std::mt19937 rng(2026);
    std::vector<unsigned char> v(kSize);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
  }();
  return bytes;
}

// The same bytes in base64 without line feeds, which both decoders accept.
const std::string &text() {
  static const std::string t = [] {
    // Leaves room for the padded text plus the NUL that EVP_EncodeBlock writes; the resize keeps
    // only the characters it counts.
    std::string s(4 * ((kSize + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&s[0]), data().data(),
                                  static_cast<int>(kSize));
    s.resize(static_cast<size_t>(n));
    return s;
  }();
  return t;
}

void BM_Encode_Sandivo(benchmark::State &state) {
  // Twice the input is ample: 1398104 characters plus 18396 line feeds (one per 57 input bytes),
  // so the encoder never stops for lack of room.
  std::string out(kSize * 2, '\0');
  for (auto _ : state) {
    uint32_t len = 0;
    base64Encode(data().data(), kSize, &out[0], static_cast<uint32_t>(out.size()), &len);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Encode_OpenSSL(benchmark::State &state) {
  std::vector<unsigned char> out(kSize * 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data().data(), static_cast<int>(kSize)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Decode_Sandivo(benchmark::State &state) {
  // 1398104 bytes of room exceeds the 1048576 decoded bytes plus one, so the decoder never reports
  // a full buffer.
  std::vector<unsigned char> out(text().size());
  for (auto _ : state) {
    uint32_t len = 0;
    benchmark::DoNotOptimize(base64Decode(text().data(), static_cast<uint32_t>(text().size()),
                                          out.data(), static_cast<uint32_t>(out.size()), &len));
  }
  // Counts the 1 MiB of bytes rather than the longer text, matching the encode figures.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_Decode_OpenSSL(benchmark::State &state) {
  // EVP_DecodeBlock writes three bytes per four characters, here 1048578 including the padding
  // group's zeros, which fit this buffer.
  std::vector<unsigned char> out(text().size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(),
                                             reinterpret_cast<const unsigned char *>(text().data()),
                                             static_cast<int>(text().size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_Encode_Sandivo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Encode_OpenSSL)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_Sandivo)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode_OpenSSL)->Unit(benchmark::kMicrosecond);

// The console report, plus the time per iteration of each run for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        perIteration_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    // The base class still prints the console table after the times are recorded.
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    for (const char *op : {"Encode", "Decode"}) {
      const auto sandivo = perIteration_.find(std::string("BM_") + op + "_Sandivo");
      const auto openssl = perIteration_.find(std::string("BM_") + op + "_OpenSSL");
      // Prints nothing for an operation whose two runs did not both take place, for example when a
      // filter left one out. Example: 800 µs against 400 µs prints 2.00.
      if (sandivo != perIteration_.end() && openssl != perIteration_.end() && openssl->second > 0)
        std::printf("%s 1 MiB: sandivo / openssl time = %.2f\n", op, sandivo->second / openssl->second);
    }
  }

 private:
  // Time per iteration keyed by benchmark name; a later run with the same name replaces the
  // earlier one.
  std::map<std::string, double> perIteration_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Called after every run has been reported, so the ratios follow the table.
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
