// The certificate-server call in a process whose termination signals are routed as the
// framework's entry routes them, with a console routine registered: signals for the process,
// from the call's start to its end, do not break it. Signals handled on the calling thread
// would: the runtime gives the call up on the first EINTR while it reads the answer, and on the
// eleventh of one wait for it.
// (In a process of its own: the routing and the routine are the whole process's.)
#include <gtest/gtest.h>

#include <windows.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "fixture_process.h"
#include "pickup_call.h"
#include "test_request.h"
#include "win32_host.h"

namespace {

const char *const kReference = "1000-2000-3000-4000-5000-21";
const char *const kPassword = "Geslo1234";

std::atomic<int> g_ctrlC{0};

// Keeps the process for Ctrl+C and counts it.
BOOL WINAPI countCtrlC(DWORD type)
{
  if (type != CTRL_C_EVENT)
    return FALSE;
  ++g_ctrlC;
  return TRUE;
}

bool waitFor(const std::function<bool()> &done)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Ctrl+C after Ctrl+C for the process from the call's start to its end, each one handled before
// the next is sent, and 30 while the server holds the answer back: the call still brings the
// issued certificate.
TEST(InterruptedCall, CtrlCForTheProcessDoesNotBreakTheCall)
{
  signal(SIGPIPE, SIG_IGN);
  ASSERT_TRUE(fixture::writeTlsSettings());
  const std::string gate = fixture::workDir() + "/interrupted-gate";
  fixture::CertServer::Options options;
  options.ordersJson = std::string(R"({"orders": [{"reference": ")") + kReference + R"(", "password": ")" +
                       kPassword + R"(", "state": "ready"}]})";
  options.gateFile = gate;
  fixture::CertServer server(options);
  ASSERT_GT(server.port(), 0);
  const fixture::TestRequest request = fixture::makeRequest("INTERRUPTED");
  // After the server's start: a program started later would inherit the blocked signals.
  ASSERT_TRUE(win32::routeTerminationSignals());
  ASSERT_TRUE(SetConsoleCtrlHandler(countCtrlC, TRUE));

  std::atomic<bool> returned{false};
  int duringTheWait = 0;
  std::thread interrupter([&] {
    const std::string captured = server.captureDir() + "/request-1.xml";
    while (!returned)
    {
      const int before = g_ctrlC;
      if (kill(getpid(), SIGINT) != 0)
        break;
      if (!waitFor([&] { return g_ctrlC > before; }))
        break;
      if (fixture::fileExists(captured) && !fixture::fileExists(gate) && ++duringTheWait == 30)
        fixture::writeFile(gate, "open\n");
    }
  });

  PropertyMap map;
  map["reference"] = kReference;
  map["request"] = request.base64;
  map["password"] = kPassword;
  const fixture::CallResult result = fixture::callServer(server.url(), map);
  returned = true;
  interrupter.join();
  EXPECT_TRUE(SetConsoleCtrlHandler(countCtrlC, FALSE));

  EXPECT_EQ(duringTheWait, 30) << "the server's wait was not interrupted as planned";
  EXPECT_EQ(result.returned, 0);
  EXPECT_EQ(result.code, -200) << result.message;
  EXPECT_EQ(fixture::certificatePublicKey(result.answer.at("certificate")), request.publicKeyDer);
}

}  // namespace
