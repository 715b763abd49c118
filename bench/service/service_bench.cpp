// One complete enrollPersonalCertificate call against the local test certificate server (TLS
// with client certificate, schema validation, order lookup, a certificate issued), beside curl
// posting the same request bytes, measured twice:
// - in-process: the program's call beside libcurl in the same process, a fresh easy handle per
//   call (so a fresh TLS handshake and a fresh load of the key);
// - one call per process: the program's one-call tool (tests/service/support/one_call.cpp, the
//   call as the pickup makes it) beside the curl command line, each a new process.
// Both sides use the same key file and pass phrase, the same CA file plus the TLS library's
// default CA folder, the host name checked, the same SOAPAction, and read the whole answer.
// Every call uses an order of its own, so both sides get a certificate issued each time; each
// answer is checked (status 200 and a certificate) after it is timed. The two run in interleaved
// pairs (program, curl, then curl, program next time); each benchmark prints the median of its
// pairs' ratios on a line and reports the medians as counters (sandivo_ms, curl_ms, ratio).
// One difference in order stays: libcurl connects first and builds its TLS context while the
// server accepts the connection; the program builds its context in setupTls, before the call,
// so its first handshake message waits for that accept.
#include "bench_median.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/x509.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_sandbox.h"
#include "pickup_call.h"
#include "test_request.h"

namespace {

const char *const kPassword = "Geslo1234";
const int kPairs = 101;
const int kProcessPairs = 61;
// The set-up call, then two calls per pair of each benchmark.
const int kOrders = 1 + 2 * kPairs + 2 * kProcessPairs;

// Order i's reference: 27 characters, like every reference.
std::string reference(int i)
{
  char text[32];
  std::snprintf(text, sizeof text, "1000-2000-3000-4000-%04d-04", i);
  return text;
}

std::string ordersJson()
{
  std::string json = R"({"orders": [)";
  for (int i = 0; i < kOrders; ++i)
    json += std::string(i ? ", " : "") + R"({"reference": ")" + reference(i) +
            R"(", "password": ")" + kPassword + R"(", "state": "ready"})";
  return json + "]}";
}

// The test's folder and server, and one request as the program sends it.
struct Setup
{
  fixture::BenchSandbox sandbox{"sandivo-bench", ordersJson(), SANDIVO_SOURCE_DIR,
                                SANDIVO_SCRAMBLE_TOOL};
  PropertyMap map;
  std::string body;    // the request as the program sent it, for order 0
  std::string action;  // and its SOAPAction header
  int nextOrder = 0;

  Setup()
  {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    map["password"] = kPassword;
    map["request"] = fixture::makeRequest("BENCH").base64;
    if (!callProgram())
      abort();
    body = fixture::readFile(sandbox.server().captureDir() + "/request-1.xml");
    const std::string head = fixture::readFile(sandbox.server().captureDir() + "/request-1.http");
    const std::string field = "HTTP_SOAPACTION: ";
    size_t at = head.find(field);
    if (at == std::string::npos || body.find(reference(0)) == std::string::npos)
      abort();
    action = head.substr(at + field.size(), head.find('\n', at) - at - field.size());
  }

  // The program's call with the next order; true when it got a certificate.
  bool callProgram()
  {
    map["reference"] = reference(nextOrder++);
    fixture::CallResult r = fixture::callServer(sandbox.server().url(), map);
    return r.code == -200 && !r.answer["certificate"].empty();
  }

  // The one-call tool's arguments for the next order; it writes its result to `out`.
  std::vector<std::string> nextToolCall()
  {
    return {SANDIVO_ONE_CALL, sandbox.server().url(), reference(nextOrder++), kPassword,
            map["request"]};
  }

  // The program's request bytes for the next order: only the reference differs, and it has
  // the same length.
  std::string nextBody()
  {
    std::string b = body;
    b.replace(b.find(reference(0)), reference(0).size(), reference(nextOrder++));
    return b;
  }
};

Setup &setup()
{
  static Setup s;
  return s;
}

size_t keepAnswer(char *data, size_t size, size_t count, void *answer)
{
  static_cast<std::string *>(answer)->append(data, size * count);
  return size * count;
}

// One POST of `body` on a fresh easy handle; the HTTP status, 0 when the transfer failed.
long postWithCurl(const std::string &url, const std::string &body, curl_slist *headers,
                  const fixture::Pki &pki, const std::string &caFolder, std::string &answer)
{
  CURL *curl = curl_easy_init();
  if (curl == nullptr)
    return 0;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The program's key file holds the certificate and the encrypted key, as for the program.
  curl_easy_setopt(curl, CURLOPT_SSLCERT, pki.path("client.pem").c_str());
  curl_easy_setopt(curl, CURLOPT_SSLKEY, pki.path("client.pem").c_str());
  curl_easy_setopt(curl, CURLOPT_KEYPASSWD, pki.passphrase.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, pki.path("ca.pem").c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, caFolder.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepAnswer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

// True when the answer carries status 200 and a non-empty certificate property.
bool answerHasCertificate(const std::string &answer)
{
  const std::string status = "name=\"status\">200<";
  const std::string certificate = "name=\"certificate\">";
  const size_t at = answer.find(certificate);
  return answer.find(status) != std::string::npos && at != std::string::npos &&
         answer.compare(at + certificate.size(), 1, "<") != 0;
}

// Seconds one side took.
template <typename Side>
double timed(const Side &side)
{
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  side();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times both sides, in turn first from one pair to the next (`sandivoFirst` flips), so that
// neither always meets a warm or a cold machine. The seconds each took.
template <typename Sandivo, typename Curl>
std::pair<double, double> timedPair(bool &sandivoFirst, const Sandivo &sandivo, const Curl &curl)
{
  double s = 0, c = 0;
  if (sandivoFirst)
  {
    s = timed(sandivo);
    c = timed(curl);
  }
  else
  {
    c = timed(curl);
    s = timed(sandivo);
  }
  sandivoFirst = !sandivoFirst;
  return {s, c};
}

// The TLS library's default CA folder, where the environment may move it.
std::string defaultCaFolder()
{
  const char *fromEnvironment = getenv(X509_get_default_cert_dir_env());
  return fromEnvironment != nullptr ? fromEnvironment : X509_get_default_cert_dir();
}

// The medians as counters, and the ratio's on a line of its own.
void report(benchmark::State &state, const char *what, const std::vector<double> &sandivo,
            const std::vector<double> &curl, const std::vector<double> &ratios)
{
  if (ratios.empty())
    return;
  const double ratio = median(ratios);
  state.counters["sandivo_ms"] = median(sandivo) * 1e3;
  state.counters["curl_ms"] = median(curl) * 1e3;
  state.counters["ratio"] = ratio;
  std::printf("%s: sandivo/curl ratio %.3f\n", what, ratio);
  std::fflush(stdout);
}

void BM_CallVersusCurl(benchmark::State &state)
{
  Setup &s = setup();
  const fixture::Pki &pki = fixture::pki();
  const std::string caFolder = defaultCaFolder();
  const std::string url = s.sandbox.server().url();
  curl_slist *headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, ("SOAPAction: " + s.action).c_str());
  headers = curl_slist_append(headers, "Expect:");  // the program does not wait for 100

  std::vector<double> calls, curls, ratios;
  bool callFirst = true;
  for (auto _ : state)
  {
    if (s.nextOrder + 2 > kOrders)
    {
      state.SkipWithError("out of orders");
      break;
    }
    bool programOk = false;
    long status = 0;
    std::string answer;
    const std::string body = s.nextBody();
    const auto [c, a] = timedPair(
        callFirst, [&] { programOk = s.callProgram(); },
        [&] { status = postWithCurl(url, body, headers, pki, caFolder, answer); });
    if (!programOk || status != 200 || !answerHasCertificate(answer))
    {
      state.SkipWithError(programOk ? "curl got no certificate" : "the call got no certificate");
      break;
    }
    calls.push_back(c);
    curls.push_back(a);
    ratios.push_back(a > 0 ? c / a : 0);
  }
  curl_slist_free_all(headers);
  report(state, "in-process", calls, curls, ratios);
}
BENCHMARK(BM_CallVersusCurl)->Unit(benchmark::kMillisecond)->Iterations(kPairs)->UseRealTime();

// The curl command line for one POST of the file `body`, its answer to `out`.
std::vector<std::string> curlCommand(const std::string &url, const std::string &action,
                                     const fixture::Pki &pki, const std::string &caFolder,
                                     const std::string &body, const std::string &out)
{
  return {"/usr/bin/curl", "--silent", "--show-error", "--http1.1",
          "--cert", pki.path("client.pem"), "--key", pki.path("client.pem"),
          "--pass", pki.passphrase, "--cacert", pki.path("ca.pem"), "--capath", caFolder,
          "--header", "Content-Type: text/xml; charset=utf-8",
          "--header", "SOAPAction: " + action,
          "--header", "Expect:",  // the program does not wait for 100
          "--data-binary", "@" + body, "--output", out, url};
}

void BM_OneCallProcessVersusCurl(benchmark::State &state)
{
  Setup &s = setup();
  const fixture::Pki &pki = fixture::pki();
  const std::string caFolder = defaultCaFolder();
  const std::string url = s.sandbox.server().url();
  const std::string folder = s.sandbox.folder();
  const std::string body = folder + "/body.xml", curlOut = folder + "/curl.out",
                    toolOut = folder + "/tool.out";

  std::vector<double> tools, curls, ratios;
  bool toolFirst = true;
  for (auto _ : state)
  {
    if (s.nextOrder + 2 > kOrders)
    {
      state.SkipWithError("out of orders");
      break;
    }
    const std::vector<std::string> tool = s.nextToolCall();
    fixture::writeFile(body, s.nextBody());
    const std::vector<std::string> curl = curlCommand(url, s.action, pki, caFolder, body, curlOut);
    int toolStatus = -1, curlStatus = -1;
    const auto [t, a] = timedPair(
        toolFirst, [&] { toolStatus = fixture::run(tool, toolOut); },
        [&] { curlStatus = fixture::run(curl, curlOut + ".log"); });
    // The tool prints the code first and exits with 0 only for a certificate.
    if (toolStatus != 0 || fixture::readFile(toolOut).compare(0, 5, "-200 ") != 0)
    {
      state.SkipWithError("the one-call tool got no certificate");
      break;
    }
    if (curlStatus != 0 || !answerHasCertificate(fixture::readFile(curlOut)))
    {
      state.SkipWithError("curl got no certificate");
      break;
    }
    tools.push_back(t);
    curls.push_back(a);
    ratios.push_back(a > 0 ? t / a : 0);
  }
  report(state, "one call per process", tools, curls, ratios);
}
BENCHMARK(BM_OneCallProcessVersusCurl)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kProcessPairs)
    ->UseRealTime();

}  // namespace
