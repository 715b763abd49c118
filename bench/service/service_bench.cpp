// One complete enrollPersonalCertificate call against the local test certificate server (TLS
// with client certificate, schema validation, order lookup), beside the same request bytes
// posted by curl with the same client certificate. curl's figure includes starting its process.
// The two run in interleaved pairs (call, curl, then curl, call next time); the run prints the
// median of the pairs' ratios on a line and reports the medians as counters.
#include "bench_median.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_sandbox.h"
#include "pickup_call.h"
#include "test_request.h"

namespace {

const char *const kReference = "1000-2000-3000-4000-5000-04";
const char *const kPassword = "Geslo1234";
const char *const kOrders =
    R"({"orders": [{"reference": "1000-2000-3000-4000-5000-04", "password": "Geslo1234",)"
    R"( "state": "processed"}]})";

// The test's folder and server, and one request as the program sends it.
struct Setup
{
  fixture::BenchSandbox sandbox{"sandivo-bench", kOrders, SANDIVO_SOURCE_DIR, SANDIVO_SCRAMBLE_TOOL};
  PropertyMap map;
  std::string body;    // the request as the program sent it
  std::string action;  // and its SOAPAction header

  Setup()
  {
    map["reference"] = kReference;
    map["password"] = kPassword;
    map["request"] = fixture::makeRequest("BENCH").base64;
    fixture::CallResult r = fixture::callServer(sandbox.server().url(), map);
    if (r.code != -103)
      abort();
    body = fixture::readFile(sandbox.server().captureDir() + "/request-1.xml");
    fixture::writeFile(fixture::workDir() + "/request.xml", body);
    const std::string head = fixture::readFile(sandbox.server().captureDir() + "/request-1.http");
    const std::string field = "HTTP_SOAPACTION: ";
    size_t at = head.find(field);
    if (at == std::string::npos)
      abort();
    action = head.substr(at + field.size(), head.find('\n', at) - at - field.size());
  }
};

Setup &setup()
{
  static Setup s;
  return s;
}

// Seconds one side took; false when it did not give the expected answer.
template <typename Side>
bool timed(const Side &side, double &seconds)
{
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const bool ok = side();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return ok;
}

void BM_CallVersusCurl(benchmark::State &state)
{
  Setup &s = setup();
  const fixture::Pki &pki = fixture::pki();
  const std::string passFile = fixture::workDir() + "/curl-pass";
  // curl reads the pass phrase from its config file, not from the command line.
  fixture::writeFile(passFile, "pass = \"" + pki.passphrase + "\"\n");
  const std::string out = fixture::workDir() + "/curl.out";
  const std::vector<std::string> curl = {
      "/usr/bin/curl", "-sS", "-f", "-K", passFile, "--cacert", pki.path("ca.pem"), "--cert",
      pki.path("client-cert.pem"), "--key", pki.path("client-key.pem"), "-H",
      "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction: " + s.action, "--data-binary",
      "@" + fixture::workDir() + "/request.xml", s.sandbox.server().url()};

  auto program = [&] { return fixture::callServer(s.sandbox.server().url(), s.map).code == -103; };
  auto anchor = [&] { return fixture::run(curl, out) == 0; };

  std::vector<double> calls, curls, ratios;
  bool callFirst = true;
  for (auto _ : state)
  {
    double c = 0, a = 0;
    const bool ok = callFirst ? timed(program, c) && timed(anchor, a)
                              : timed(anchor, a) && timed(program, c);
    callFirst = !callFirst;
    if (!ok)
    {
      state.SkipWithError("unexpected answer");
      return;
    }
    calls.push_back(c);
    curls.push_back(a);
    ratios.push_back(a > 0 ? c / a : 0);
  }
  const double ratio = median(ratios);
  state.counters["call_ms"] = median(calls) * 1e3;
  state.counters["curl_ms"] = median(curls) * 1e3;
  state.counters["ratio"] = ratio;
  std::printf("call/curl ratio: %.3f\n", ratio);
  std::fflush(stdout);
}
BENCHMARK(BM_CallVersusCurl)->Unit(benchmark::kMillisecond)->Iterations(61)->UseRealTime();

}  // namespace
