// One complete enrollPersonalCertificate call against the local test certificate server (TLS
// with client certificate, schema validation, order lookup), beside the same request bytes
// posted by curl with the same client certificate. curl's figure includes starting its process.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "fixture_process.h"
#include "pickup_call.h"
#include "test_request.h"

namespace {

const char *const kReference = "1000-2000-3000-4000-5000-04";
const char *const kPassword = "Geslo1234";
const char *const kOrders =
    R"({"orders": [{"reference": "1000-2000-3000-4000-5000-04", "password": "Geslo1234",)"
    R"( "state": "processed"}]})";

struct Setup
{
  std::unique_ptr<fixture::CertServer> server;
  PropertyMap map;
  std::string body;    // the request as the program sent it
  std::string action;  // and its SOAPAction header
  std::string folder;

  Setup()
  {
    signal(SIGPIPE, SIG_IGN);
    // A private prefix: the settings written here must never touch the user's own.
    char folder[] = "/tmp/sandivo-bench.XXXXXX";
    if (mkdtemp(folder) == nullptr)
      abort();
    this->folder = folder;
    setenv("SANDIVO_PREFIX", (std::string(folder) + "/prefix").c_str(), 1);
    setenv("SANDIVO_TEST_TMP", folder, 1);
    setenv("SANDIVO_SOURCE_DIR", SANDIVO_SOURCE_DIR, 0);
    setenv("SANDIVO_SCRAMBLE_TOOL", SANDIVO_SCRAMBLE_TOOL, 1);
    if (!fixture::writeTlsSettings())
      abort();
    fixture::CertServer::Options options;
    options.ordersJson = kOrders;
    server.reset(new fixture::CertServer(options));
    map["reference"] = kReference;
    map["password"] = kPassword;
    map["request"] = fixture::makeRequest("BENCH").base64;
    fixture::CallResult r = fixture::callServer(server->url(), map);
    if (r.code != -103)
      abort();
    body = fixture::readFile(server->captureDir() + "/request-1.xml");
    fixture::writeFile(fixture::workDir() + "/request.xml", body);
    const std::string head = fixture::readFile(server->captureDir() + "/request-1.http");
    const std::string field = "HTTP_SOAPACTION: ";
    size_t at = head.find(field);
    if (at == std::string::npos)
      abort();
    action = head.substr(at + field.size(), head.find('\n', at) - at - field.size());
  }
  ~Setup()
  {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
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
    fixture::CallResult r = fixture::callServer(s.server->url(), s.map);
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
                           s.server->url()},
                          out);
    if (rc != 0)
      state.SkipWithError("curl failed");
  }
}
BENCHMARK(BM_CurlSameRequest)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
