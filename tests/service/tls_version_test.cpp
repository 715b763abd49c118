// The call speaks TLS 1.2 or later, whatever the TLS library's own configuration allows. This
// process runs under an OpenSSL configuration at security level 0 (OPENSSL_CONF, set before
// the library starts), as a system may have it, so that only the call's own settings can refuse
// a server that offers TLS 1.1 alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <string>

#include "CertificateServer.h"
#include "fixture_process.h"
#include "pickup_call.h"

namespace {

class TlsVersion : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    signal(SIGPIPE, SIG_IGN);
    const std::string conf = fixture::workDir() + "/openssl-seclevel0.cnf";
    fixture::writeFile(conf, "openssl_conf = init\n"
                             "[init]\n"
                             "ssl_conf = ssl\n"
                             "[ssl]\n"
                             "system_default = system\n"
                             "[system]\n"
                             "MinProtocol = TLSv1\n"
                             "CipherString = DEFAULT:@SECLEVEL=0\n");
    setenv("OPENSSL_CONF", conf.c_str(), 1);
  }
};

TEST_F(TlsVersion, ServerOfferingOnlyTls11IsRefusedWith30)
{
  ASSERT_TRUE(fixture::writeTlsSettings());
  fixture::CertServer::Options raw;
  raw.mode = "raw";
  raw.tlsVersion = "TLSv1.1";
  fixture::CertServer server(raw);
  const fixture::Pki &pki = fixture::pki();

  // The library as configured here does speak TLS 1.1 with this server: a plain client of it
  // completes the handshake and reads the answer.
  setenv("SANDIVO_KEY_PASS", pki.passphrase.c_str(), 1);
  const std::string out = fixture::workDir() + "/s_client.out";
  EXPECT_EQ(fixture::run({"/bin/sh", "-c",
                          "printf 'GET /ok HTTP/1.0\\r\\n\\r\\n' | /usr/bin/openssl s_client "
                          "-quiet -tls1_1 -connect 127.0.0.1:" +
                              std::to_string(server.port()) + " -CAfile " + pki.path("ca.pem") +
                              " -cert " + pki.path("client.pem") + " -key " +
                              pki.path("client.pem") + " -pass env:SANDIVO_KEY_PASS"},
                         out),
            0);
  EXPECT_NE(fixture::readFile(out).find("name=\"status\">200<"), std::string::npos)
      << fixture::readFile(out);

  fixture::CallResult r = fixture::callServer(
      server.url("/ok"), PropertyMap{{"reference", "1000-2000-3000-4000-5000-01"},
                                     {"password", "Geslo1234"},
                                     {"request", "AAAA"}});
  EXPECT_EQ(r.code, 30) << r.message;
  // Nothing reached the server after the plain client's request.
  EXPECT_FALSE(fixture::fileExists(server.captureDir() + "/request-2.http"));
}

}  // namespace
