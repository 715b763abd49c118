// One complete enrollPersonalCertificate call against the local test certificate server (TLS
// with client certificate, schema validation, order lookup), beside the same request bytes
// posted by curl with the same client certificate. curl's figure includes starting its process.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>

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

void BM_ProgramCall(benchmark::State &state)
{
  Setup &s = setup();
  for (auto _ : state)
  {
    fixture::CallResult r = fixture::callServer(s.sandbox.server().url(), s.map);
    if (r.code != -103)
      state.SkipWithError("unexpected answer");
  }
}
BENCHMARK(BM_ProgramCall)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_CurlSameRequest(benchmark::State &state)
{
  Setup &s = setup();
  const fixture::Pki &pki = fixture::pki();
  const std::string passFile = fixture::workDir() + "/curl-pass";
  // curl reads the pass phrase from its config file, not from the command line.
  fixture::writeFile(passFile, "pass = \"" + pki.passphrase + "\"\n");
  const std::string out = fixture::workDir() + "/curl.out";
  for (auto _ : state)
  {
    int rc = fixture::run({"/usr/bin/curl", "-sS", "-f", "-K", passFile, "--cacert",
                           pki.path("ca.pem"), "--cert", pki.path("client-cert.pem"), "--key",
                           pki.path("client-key.pem"), "-H",
                           "Content-Type: text/xml; charset=utf-8", "-H",
                           "SOAPAction: " + s.action,
                           "--data-binary", "@" + fixture::workDir() + "/request.xml",
                           s.sandbox.server().url()},
                          out);
    if (rc != 0)
      state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlSameRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
