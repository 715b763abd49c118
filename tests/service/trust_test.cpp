// The TLS library's default trust locations still verify the server when the operator's CA
// list does not hold its CA, and are not read when it does. The locations are read once per
// process, so each case runs in a process of its own (see CMakeLists.txt: one test run per
// case, filtered by name).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/x509_vfy.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "CertificateServer.h"
#include "fixture_process.h"
#include "pickup_call.h"
#include "test_request.h"

namespace {

const char *const kOrders = R"({"orders": [
  {"reference": "1000-2000-3000-4000-5000-01", "password": "Geslo1234", "state": "processed"}
]})";

// One call with `caFile` as the operator's CA list; its result code.
int callWithCaList(const std::string &caFile)
{
  signal(SIGPIPE, SIG_IGN);
  if (!fixture::writeTlsSettings("client.pem", caFile))
    return -9999;
  fixture::CertServer::Options serve;
  serve.ordersJson = kOrders;
  fixture::CertServer server(serve);
  PropertyMap map{{"reference", "1000-2000-3000-4000-5000-01"},
                  {"password", "Geslo1234"},
                  {"request", "AAAA"}};
  fixture::CallResult r = fixture::callServer(server.url(), map);
  // Why a call failed, should a case fail.
  std::printf("%d %s\n", r.code, r.message.c_str());
  return r.code;
}

// The operator's CA list names another CA; the server's CA is only where the environment
// variable points, before the first call of this process.
int callTrustingOnly(const char *variable, const std::string &location)
{
  setenv(variable, location.c_str(), 1);
  // The other location holds nothing, so that the system's own store cannot help.
  setenv(std::string(variable) == "SSL_CERT_DIR" ? "SSL_CERT_FILE" : "SSL_CERT_DIR",
         (fixture::workDir() + "/nothing").c_str(), 1);
  return callWithCaList("other-ca.pem");
}

TEST(DefaultTrust, CaOnlyInTheHashedCaFolderIsTrusted)
{
  const std::string folder = fixture::workDir() + "/certs";
  ASSERT_EQ(fixture::run({"/bin/mkdir", "-p", folder}), 0);
  fixture::writeFile(folder + "/test-ca.pem", fixture::readFile(fixture::pki().path("ca.pem")));
  ASSERT_EQ(fixture::run({"/usr/bin/openssl", "rehash", folder}), 0);
  EXPECT_EQ(callTrustingOnly("SSL_CERT_DIR", folder), -103);
}

TEST(DefaultTrust, CaOnlyInTheCaBundleIsTrusted)
{
  // A bundle like the system's: other CAs around the one that counts.
  const std::string bundle = fixture::workDir() + "/bundle.pem";
  fixture::writeFile(bundle, fixture::readFile(fixture::pki().path("other-ca.pem")) +
                                 fixture::readFile(fixture::pki().path("ca.pem")));
  EXPECT_EQ(callTrustingOnly("SSL_CERT_FILE", bundle), -103);
}

TEST(DefaultTrust, CaInNoLocationIsRefused)
{
  EXPECT_EQ(callTrustingOnly("SSL_CERT_FILE", fixture::workDir() + "/none.pem"), 30);
}

}  // namespace

namespace {

// When the operator's CA list verifies the server, the default locations are not read: their
// bundle, here a named pipe that notices a reader, is never opened.
TEST(DefaultTrust, LocationsAreNotReadWhenTheStoredListVerifies)
{
  const std::string bundle = fixture::workDir() + "/bundle.pipe";
  ASSERT_EQ(mkfifo(bundle.c_str(), 0600), 0);
  std::atomic<bool> opened{false}, done{false};
  std::thread watcher([&] {
    while (!done)
    {
      // Opens only while a reader has it open; the reader then finds an empty bundle.
      const int fd = open(bundle.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0)
      {
        opened = true;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  setenv("SSL_CERT_DIR", (fixture::workDir() + "/nothing").c_str(), 1);
  EXPECT_EQ(callWithCaList("ca.pem"), -103);
  EXPECT_FALSE(opened) << "the call read the default bundle";

  // The pipe does notice a reader of the default locations.
  X509_STORE *store = X509_STORE_new();
  X509_STORE_set_default_paths(store);
  X509_STORE_free(store);
  done = true;
  watcher.join();
  EXPECT_TRUE(opened);
}

}  // namespace
