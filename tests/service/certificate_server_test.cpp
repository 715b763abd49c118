// The certificate-server call over real TLS against the test certificate server, its canned
// answers and tinyproxy.
#include <gtest/gtest.h>

#include <windows.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CertificateServer.h"
#include "TlsCredentials.h"
#include "fixture_process.h"
#include "pickup_call.h"
#include "test_request.h"

namespace {

using fixture::CallResult;
using fixture::CertServer;
using fixture::callServer;

// Orders of the suite's server: reference, password, state.
const char *const kReady = "1000-2000-3000-4000-5000-01";
const char *const kReadyAgain = "1000-2000-3000-4000-5000-02";
const char *const kUnavailable = "1000-2000-3000-4000-5000-03";
const char *const kProcessed = "1000-2000-3000-4000-5000-04";
const char *const kToLock = "1000-2000-3000-4000-5000-05";
const char *const kViaProxy = "1000-2000-3000-4000-5000-06";
const char *const kViaAuthProxy = "1000-2000-3000-4000-5000-07";
const char *const kEscaped = "1000-2000-3000-4000-5000-08";
const char *const kPassword = "Geslo1234";
// Characters that must be escaped on the wire.
const char *const kEscapedPassword = "a&b<c>\"d'e";

const char *const kOrders = R"({"orders": [
  {"reference": "1000-2000-3000-4000-5000-01", "password": "Geslo1234", "state": "ready"},
  {"reference": "1000-2000-3000-4000-5000-02", "password": "Geslo1234", "state": "ready"},
  {"reference": "1000-2000-3000-4000-5000-03", "password": "Geslo1234", "state": "unavailable"},
  {"reference": "1000-2000-3000-4000-5000-04", "password": "Geslo1234", "state": "processed"},
  {"reference": "1000-2000-3000-4000-5000-05", "password": "Geslo1234", "state": "ready"},
  {"reference": "1000-2000-3000-4000-5000-06", "password": "Geslo1234", "state": "ready"},
  {"reference": "1000-2000-3000-4000-5000-07", "password": "Geslo1234", "state": "ready"},
  {"reference": "1000-2000-3000-4000-5000-08", "password": "a&b<c>\"d'e", "state": "ready"}
]})";

PropertyMap pickupMap(const std::string &reference, const std::string &password,
                      const std::string &request)
{
  PropertyMap map;
  map["reference"] = reference;
  map["request"] = request;
  map["password"] = password;
  return map;
}

std::vector<std::string> tempFiles()
{
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder))
  {
    while (dirent *e = readdir(dir))
    {
      if (strncmp(e->d_name, "TMP", 3) == 0)
        names.push_back(e->d_name);
    }
    closedir(dir);
  }
  return names;
}

// A loopback port on which nothing listens.
int closedPort()
{
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

class CertificateServerTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // A peer that hangs up must end the call with an error, not the process.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(fixture::writeTlsSettings());
    CertServer::Options serve;
    serve.ordersJson = kOrders;
    s_server.reset(new CertServer(serve));
    CertServer::Options raw;
    raw.mode = "raw";
    raw.slowSeconds = 1.5;
    s_raw.reset(new CertServer(raw));
    s_request = fixture::makeRequest("TEST-CONTAINER");
  }
  static void TearDownTestSuite()
  {
    s_server.reset();
    s_raw.reset();
  }
  void SetUp() override { ASSERT_TRUE(fixture::writeTlsSettings()); }
  void TearDown() override
  {
    // Whatever the call did, it leaves no credential behind.
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_EQ(g_tlsKeyFile, nullptr);
    EXPECT_EQ(g_tlsCaFile, nullptr);
    EXPECT_EQ(g_tlsKeyPassword[0], '\0');
    EXPECT_EQ(std::string(g_tlsKeyPassword + 1, 254), std::string(254, 'X'));
    EXPECT_EQ(g_tlsKeyPassword[255], '\0');
  }

  static CallResult call(const std::string &reference, const std::string &password,
                         const std::string &url = "")
  {
    return callServer(url.empty() ? s_server->url() : url,
                      pickupMap(reference, password, s_request.base64));
  }
  static CallResult raw(const std::string &answer)
  {
    return callServer(s_raw->url("/" + answer), pickupMap(kReady, kPassword, "AAAA"));
  }

  static std::unique_ptr<CertServer> s_server;
  static std::unique_ptr<CertServer> s_raw;
  static fixture::TestRequest s_request;
};

std::unique_ptr<CertServer> CertificateServerTest::s_server;
std::unique_ptr<CertServer> CertificateServerTest::s_raw;
fixture::TestRequest CertificateServerTest::s_request;

TEST_F(CertificateServerTest, IssuedCertificateCarriesTheRequestKey)
{
  CallResult r = call(kReady, kPassword);
  EXPECT_EQ(r.returned, 0);
  EXPECT_EQ(r.code, -200);
  EXPECT_EQ(r.message, "OK");
  ASSERT_FALSE(r.answer["certificate"].empty());
  EXPECT_EQ(fixture::certificatePublicKey(r.answer["certificate"]), s_request.publicKeyDer);
}

TEST_F(CertificateServerTest, EachRefusalMapsToItsStatus)
{
  struct Case
  {
    const char *reference;
    const char *password;
    int code;
    const char *message;
  } cases[] = {
      {kReadyAgain, kPassword, -200, "OK"},
      {kReadyAgain, kPassword, -103, "The order has already been processed"},
      {kProcessed, kPassword, -103, "The order has already been processed"},
      {kUnavailable, kPassword, -101, "The certificate is not available"},
      {"9999-9999-9999-9999-9999-99", kPassword, -100, "Wrong reference number or password"},
      {kToLock, "wrong1", -100, "Wrong reference number or password"},
      {kToLock, "wrong2", -100, "Wrong reference number or password"},
      {kToLock, "wrong3", -100, "Wrong reference number or password"},
      // Three wrong passwords lock the order: the right one no longer helps.
      {kToLock, kPassword, -102, "The order is locked after too many wrong passwords"},
  };
  int i = 0;
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << "case " << i++ << " " << c.reference);
    CallResult r = call(c.reference, c.password);
    EXPECT_EQ(r.returned, 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST_F(CertificateServerTest, RequestOnTheWirePassesTheServerSchemaAsSent)
{
  CertServer::Options serve;
  serve.ordersJson = kOrders;
  CertServer server(serve);
  CallResult r = callServer(server.url(), pickupMap(kEscaped, kEscapedPassword,
                                                    s_request.base64));
  // The server read back the password with its escapes undone.
  EXPECT_EQ(r.code, -200);

  const std::string body = fixture::readFile(server.captureDir() + "/request-1.xml");
  const std::string head = fixture::readFile(server.captureDir() + "/request-1.http");
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(fixture::run({"/usr/bin/python3",
                          fixture::sourceDir() + "/tests/fixtures/certserver/certserver.py",
                          "validate", server.captureDir() + "/request-1.xml"},
                         server.captureDir() + "/validate.out"),
            0)
      << fixture::readFile(server.captureDir() + "/validate.out");

  EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope", 0), 0u);
  EXPECT_EQ(body.find("SOAP-ENV:Header"), std::string::npos);
  EXPECT_NE(body.find("<SOAP-ENV:Body><ns1:enrollPersonalCertificateRequest><ns2:version>1.0"
                      "</ns2:version><ns2:property name=\"password\">"),
            std::string::npos);
  const size_t password = body.find("name=\"password\"");
  const size_t reference = body.find("name=\"reference\"");
  const size_t request = body.find("name=\"request\"");
  EXPECT_LT(password, reference);
  EXPECT_LT(reference, request);
  EXPECT_NE(body.find(">" + s_request.base64 + "</ns2:property>"), std::string::npos);
  // No line break between the elements; the runtime ends the message with CR LF.
  const std::string end = "</SOAP-ENV:Envelope>";
  EXPECT_EQ(body.find_first_of("\r\n", body.find("?>") + 3), body.find(end) + end.size());

  EXPECT_NE(head.find("POST /caTEST/CertificateServer/services/cserverSOAP"), std::string::npos);
  EXPECT_NE(head.find("HTTP_SOAPACTION: \"http://"), std::string::npos);
  EXPECT_NE(head.find("/cserver-20060729/enrollPersonalCertificate\""), std::string::npos);
  EXPECT_NE(head.find("CONTENT_TYPE: text/xml; charset=utf-8"), std::string::npos);
  EXPECT_NE(head.find("CONTENT_LENGTH: " + std::to_string(body.size())), std::string::npos);
}

// Canned answers: faults in both SOAP versions, HTTP errors and broken answers.
TEST_F(CertificateServerTest, FaultsAndBrokenAnswersMapToRuntimeCodes)
{
  struct Case
  {
    const char *answer;
    int code;
    const char *message;  // exact, or null to skip
  } cases[] = {
      {"fault11-client", 1,
       "SOAP 1.1 fault: SOAP-ENV:Client [no subcode]\r\nBad request\r\nDetail: [no detail]\r\n"},
      {"fault11-server", 2,
       "SOAP 1.1 fault: SOAP-ENV:Server [no subcode]\r\nService unavailable\r\n"
       "Detail: [no detail]\r\n"},
      {"fault11-mustunderstand", 8, nullptr},
      {"fault11-versionmismatch", 39, nullptr},
      {"fault11-other", 12, nullptr},
      {"fault11-detail", 2,
       "SOAP 1.1 fault: SOAP-ENV:Server [no subcode]\r\nFailed\r\n"
       "Detail: <reason>Backend down</reason>\r\n"},
      {"fault12-sender", 1,
       "SOAP 1.2 fault: SOAP-ENV:Sender [ns1:BadArgument]\r\nBad request\r\n"
       "Detail: [no detail]\r\n"},
      {"fault12-receiver", 2,
       "SOAP 1.2 fault: SOAP-ENV:Receiver [no subcode]\r\nService unavailable\r\n"
       "Detail: [no detail]\r\n"},
      {"fault12-mustunderstand", 8, nullptr},
      {"fault12-versionmismatch", 39, nullptr},
      {"fault12-other", 12, nullptr},
      {"fault12-detail", 2,
       "SOAP 1.2 fault: SOAP-ENV:Receiver [no subcode]\r\nFailed\r\n"
       "Detail: <reason>Backend down</reason>\r\n"},
      // The runtime resolves the code's prefix among the answer's own declarations, where the
      // table's "SOAP-ENV" is missing when the peer chose another prefix: any other fault.
      {"fault11-foreign", 12,
       "SOAP 1.1 fault: SOAP-ENV:Client [no subcode]\r\nBad request\r\nDetail: [no detail]\r\n"},
      {"fault12-foreign", 12, nullptr},
      // HTTP errors carry their status, not a SOAP version.
      {"http-404", 404, nullptr},
      {"http-503", 503, nullptr},
      // An empty body is no error: the response keeps its defaults.
      {"empty", 0, ""},
      {"ok12", -200, "OK"},
      {"status-101", -101, "Later"},
      {"slow", -200, "OK"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.answer);
    CallResult r = raw(c.answer);
    EXPECT_EQ(r.code, c.code) << r.message;
    if (c.message != nullptr)
    {
      EXPECT_EQ(r.message, c.message);
    }
    if (c.code > 0)
    {
      // Three lines, each ending in CR LF.
      size_t crlf = 0;
      for (size_t p = r.message.find("\r\n"); p != std::string::npos;
           p = r.message.find("\r\n", p + 2))
        ++crlf;
      EXPECT_EQ(crlf, 3u) << r.message;
      EXPECT_EQ(r.message.substr(r.message.size() - 2), "\r\n");
    }
  }
}

TEST_F(CertificateServerTest, HttpErrorTextCarriesTheStatusNotTheVersion)
{
  CallResult r = raw("http-503");
  EXPECT_EQ(r.code, 503);
  EXPECT_EQ(r.message.rfind("Error 503 fault: ", 0), 0u) << r.message;
}

TEST_F(CertificateServerTest, LongFaultTextIsCutTo4095)
{
  CallResult r = raw("fault11-long");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.message.size(), 4095u);
  EXPECT_EQ(r.message.rfind("SOAP 1.1 fault: SOAP-ENV:Server [no subcode]\r\nRRRR", 0), 0u);
}

// An answer that cannot be read ends in the runtime's end-of-input error, whatever came before
// the end: half the promised body, or a 200 head followed by nothing or by no response, which
// the runtime would report as error 200, the server's status of an issued certificate.
TEST_F(CertificateServerTest, AnswerThatCannotBeReadEndsInEndOfFile)
{
  const CallResult cut = raw("cut");
  EXPECT_EQ(cut.code, SOAP_EOF);
  EXPECT_EQ(cut.returned, SOAP_EOF);
  EXPECT_EQ(cut.message.rfind("SOAP 1.1 fault: SOAP-ENV:Client [no subcode]\r\nEnd of file", 0), 0u)
      << cut.message;
  EXPECT_TRUE(cut.answer.empty());
  for (const char *answer : {"empty-body", "headers-close", "other-element", "garbage"})
  {
    SCOPED_TRACE(answer);
    const CallResult r = raw(answer);
    EXPECT_EQ(r.code, SOAP_EOF) << r.message;
    EXPECT_EQ(r.returned, SOAP_EOF);
    EXPECT_EQ(r.message, cut.message);
    EXPECT_TRUE(r.answer.empty());
  }
}

// A loopback port whose listener accepts nothing and whose queue is full: a new connection
// waits there until its connect timeout. Closed when the object goes.
class UnacceptedPort
{
public:
  UnacceptedPort()
  {
    m_listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(m_listener, 0);
    socklen_t n = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr *>(&a), &n);
    m_port = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i)
    {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a);
      m_queued.push_back(c);
    }
  }
  ~UnacceptedPort()
  {
    for (int c : m_queued)
      close(c);
    close(m_listener);
  }
  int port() const { return m_port; }

private:
  int m_listener = -1;
  int m_port = 0;
  std::vector<int> m_queued;
};

// Each kind of stall ends at the runtime's own timeout for it: a trickling answer at the
// transfer time (m_deadline), a silent server at the receive timeout, a connection that is not
// accepted at the connect timeout. A stalled answer ends as a timed-out input, whatever part of
// it had arrived; with m_deadline 0 the transfer has no limit.
TEST_F(CertificateServerTest, EachStallEndsAtItsOwnTimeout)
{
  UnacceptedPort unaccepted;
  struct Case
  {
    const char *what;
    std::string url;
    std::function<void(CCertificateServer &)> set;
    int code;
    const char *reason;  // the start of the message's second line
  } cases[] = {
      // Every byte comes well within the receive timeout; the whole would take half a minute.
      {"trickle", s_raw->url("/drip"), [](CCertificateServer &s) { s.m_deadline = 2; }, SOAP_EOF,
       "End of file or no input: message transfer interrupted or timed out (2 sec max transfer"},
      {"silent", s_raw->url("/slow"), [](CCertificateServer &s) { s.m_soap->recv_timeout = 1; },
       SOAP_EOF, "End of file or no input"},
      {"not accepted",
       "https://localhost:" + std::to_string(unaccepted.port()) + fixture::kServicePath,
       [](CCertificateServer &s) { s.m_soap->connect_timeout = 1; }, 28, "Timeout"},
      {"no transfer limit", s_raw->url("/slow"), [](CCertificateServer &s) { s.m_deadline = 0; },
       -200, nullptr},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    CallResult r = callServer(c.url, pickupMap(kReady, kPassword, "AAAA"), {}, c.set);
    EXPECT_EQ(r.code, c.code) << r.message;
    if (c.reason != nullptr)
    {
      EXPECT_EQ(r.returned, c.code);
      EXPECT_TRUE(r.answer.empty());
      const size_t line = r.message.find("\r\n") + 2;
      EXPECT_EQ(r.message.compare(line, strlen(c.reason), c.reason), 0) << r.message;
    }
  }
}

TEST_F(CertificateServerTest, TlsHandshakeThatTimesOutGives28)
{
  // A plain server waits for an HTTP request and never answers the TLS greeting.
  CertServer::Options plain;
  plain.mode = "raw";
  plain.tls = false;
  CertServer server(plain);
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/ok";
  CallResult r = callServer(url, pickupMap(kReady, kPassword, "AAAA"), {},
                            [](CCertificateServer &s) {
                              // Short timeouts of every kind keep the wait short.
                              s.m_soap->connect_timeout = 1;
                              s.m_soap->send_timeout = 1;
                              s.m_soap->recv_timeout = 1;
                            });
  EXPECT_EQ(r.code, 28) << r.message;
}

TEST_F(CertificateServerTest, RefusedConnectionGives28WithTheSystemText)
{
  const std::string url = "https://localhost:" + std::to_string(closedPort()) + "/x";
  CallResult r = callServer(url, pickupMap(kReady, kPassword, "AAAA"));
  EXPECT_EQ(r.code, 28);
  EXPECT_EQ(r.returned, 28);
  EXPECT_EQ(r.message, std::string("SOAP 1.1 fault: SOAP-ENV:Server [no subcode]\r\n") +
                           strerror(ECONNREFUSED) +
                           "\r\nDetail: connect failed in tcp_connect()\r\n");
}

TEST_F(CertificateServerTest, ServerThatDoesNotVerifyIsRefusedWith30)
{
  struct Case
  {
    const char *cert;
    bool viaProxy;  // the host name is checked inside the proxy's tunnel as well
  } cases[] = {
      {"other-server", false},
      {"wronghost", false},
      {"expired", false},
      {"wronghost", true},
      {"expired", true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.cert << (c.viaProxy ? " via proxy" : ""));
    CertServer::Options serve;
    serve.ordersJson = kOrders;
    serve.serverCert = c.cert;
    CertServer server(serve);
    std::unique_ptr<fixture::Proxy> proxy(c.viaProxy ? new fixture::Proxy() : nullptr);
    CallResult r = callServer(server.url(), pickupMap(kReady, kPassword, s_request.base64),
                              [&](CCertificateServer &s) {
                                if (proxy)
                                {
                                  s.m_soap->proxy_host = "127.0.0.1";
                                  s.m_soap->proxy_port = proxy->port();
                                }
                              });
    EXPECT_EQ(r.code, 30) << r.message;
    EXPECT_TRUE(fixture::readFile(server.captureDir() + "/request-1.xml").empty())
        << "nothing may reach a server that failed verification";
    if (proxy)
    {
      EXPECT_NE(proxy->log().find("CONNECT localhost:" + std::to_string(server.port())),
                std::string::npos)
          << proxy->log();
    }
  }
}

TEST_F(CertificateServerTest, ServerRefusesClientWithoutTrustedCertificate)
{
  struct Case
  {
    const char *keyFile;
    std::vector<std::string> removed;
  } cases[] = {
      {"client.pem", {TLS_CLIENT_KEY_VALUE}},      // no client certificate at all
      {"client.pem", {TLS_KEY_PASSPHRASE_VALUE}},  // its key cannot be decrypted
      {"other-client.pem", {}},                    // a certificate the server does not trust
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.keyFile);
    ASSERT_TRUE(fixture::writeTlsSettings(c.keyFile, "ca.pem", c.removed));
    CertServer::Options raw;
    raw.mode = "raw";
    CertServer server(raw);
    CallResult r = callServer(server.url("/ok"), pickupMap(kReady, kPassword, "AAAA"));
    // Under TLS 1.3 the server refuses after the client's side of the handshake has ended:
    // its alert then reads as the end of the connection. Earlier versions fail the handshake.
    EXPECT_TRUE(r.code == SOAP_EOF || r.code == SOAP_SSL_ERROR) << r.code << " " << r.message;
    EXPECT_TRUE(fixture::readFile(server.captureDir() + "/request-1.xml").empty());
  }
}

TEST_F(CertificateServerTest, CallGoesThroughTheProxyWithAndWithoutBasicAuthentication)
{
  struct Case
  {
    const char *user;
    const char *password;
    const char *reference;
  } cases[] = {
      {"", "", kViaProxy},
      {"picker", "Proxy-Pass1", kViaAuthProxy},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.reference);
    fixture::Proxy proxy(c.user, c.password);
    CallResult r = callServer(
        s_server->url(), pickupMap(c.reference, kPassword, s_request.base64),
        [&](CCertificateServer &s) {
          s.m_soap->proxy_host = soap_strdup(s.m_soap, "127.0.0.1");
          s.m_soap->proxy_port = proxy.port();
          if (*c.user)
          {
            s.m_soap->proxy_userid = c.user;
            s.m_soap->proxy_passwd = c.password;
          }
        });
    EXPECT_EQ(r.code, -200) << r.message;
    EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(s_server->port())),
              std::string::npos)
        << proxy.log();
  }
}

TEST_F(CertificateServerTest, ProxyRefusingWrongCredentialsEndsInItsHttpStatus)
{
  fixture::Proxy proxy("picker", "Proxy-Pass1");
  CallResult r = callServer(s_server->url(), pickupMap(kReady, kPassword, s_request.base64),
                            [&](CCertificateServer &s) {
                              s.m_soap->proxy_host = "127.0.0.1";
                              s.m_soap->proxy_port = proxy.port();
                              s.m_soap->proxy_userid = "picker";
                              s.m_soap->proxy_passwd = "wrong";
                            });
  EXPECT_EQ(r.returned, 401);
  EXPECT_EQ(r.code, 401);
  // The proxy's answer to CONNECT is read while the request's SOAP version is still set.
  EXPECT_EQ(r.message, "SOAP 1.1 fault: SOAP-ENV:Client [no subcode]\r\n"
                       "Error 401: HTTP 401 Unauthorized\r\nDetail: [no detail]\r\n");
  EXPECT_TRUE(r.answer.empty());
}

TEST_F(CertificateServerTest, TlsFilesAreGoneAsSoonAsTheCallReturns)
{
  // A certificate, a refusal, a fault and an answer cut short.
  for (const std::string &url : {s_raw->url("/ok"), s_server->url(), s_raw->url("/fault11-server"),
                                 s_raw->url("/cut")})
  {
    SCOPED_TRACE(url);
    std::string keyFile, caFile, record;
    bool keyLeft = true, caLeft = true, recordLeft = true, pathsLeft = true;
    callServer(url, pickupMap(kProcessed, kPassword, s_request.base64), {},
               [&](CCertificateServer &) {
                 ASSERT_NE(g_tlsKeyFile, nullptr);
                 ASSERT_NE(g_tlsCaFile, nullptr);
                 keyFile = g_tlsKeyFile;
                 caFile = g_tlsCaFile;
                 char folder[MAX_PATH];
                 GetTempPathA(sizeof folder, folder);
                 record = std::string(folder) + tlsFilesRecordName(GetCurrentProcessId());
                 ASSERT_TRUE(fixture::fileExists(keyFile));
                 ASSERT_TRUE(fixture::fileExists(record));
               },
               [&](CCertificateServer &) {
                 keyLeft = fixture::fileExists(keyFile);
                 caLeft = fixture::fileExists(caFile);
                 recordLeft = fixture::fileExists(record);
                 pathsLeft = g_tlsKeyFile != nullptr || g_tlsCaFile != nullptr;
               });
    EXPECT_FALSE(keyLeft);
    EXPECT_FALSE(caLeft);
    EXPECT_FALSE(recordLeft);
    EXPECT_FALSE(pathsLeft);
  }
}

TEST_F(CertificateServerTest, RuntimeBuffersHoldNoSecretAfterTheCall)
{
  // Through a proxy with Basic authentication, to a short answer that overwrites little of the
  // request in the buffers.
  fixture::Proxy proxy("picker", "Proxy-Pass1");
  const char *const secrets[] = {kPassword, "Proxy-Pass1", "cGlja2VyOlByb3h5LVBhc3Mx"};
  std::string found;
  CallResult r = callServer(
      s_raw->url("/http-503"), pickupMap(kReady, kPassword, "AAAA"),
      [&](CCertificateServer &s) {
        s.m_soap->proxy_host = "127.0.0.1";
        s.m_soap->proxy_port = proxy.port();
        s.m_soap->proxy_userid = "picker";
        s.m_soap->proxy_passwd = "Proxy-Pass1";
      },
      {},
      [&](CCertificateServer &s) {
        std::string memory(reinterpret_cast<const char *>(s.m_soap), sizeof *s.m_soap);
        if (s.m_soap->labbuf != nullptr)
          memory.append(s.m_soap->labbuf, s.m_soap->lablen);
        for (const char *secret : secrets)
          if (memory.find(secret) != std::string::npos)
            found += std::string(secret) + " ";
      });
  EXPECT_EQ(r.code, 503) << r.message;
  EXPECT_EQ(found, "");
}

TEST_F(CertificateServerTest, AddressThatIsNotHttpsIsRefusedBeforeAnythingIsSent)
{
  CertServer::Options plain;
  plain.mode = "raw";
  plain.tls = false;
  CertServer server(plain);
  const std::string hostPort = "localhost:" + std::to_string(server.port()) + "/ok";
  // The log is written where the program's start-up has made its folder.
  const std::string logFolder = std::string(getenv("SANDIVO_PREFIX")) + "/drive_c/Temp";
  ASSERT_EQ(fixture::run({"/bin/mkdir", "-p", logFolder}), 0);
  const std::string log = logFolder + "/trelvik.log";
  for (const std::string &url : {"http://" + hostPort, "HTTPS://" + hostPort, hostPort})
  {
    SCOPED_TRACE(url);
    const size_t logged = fixture::readFile(log).size();
    CallResult r = callServer(url, pickupMap(kReady, kPassword, "AAAA"));
    EXPECT_EQ(r.returned, SOAP_SSL_ERROR);
    EXPECT_EQ(r.code, SOAP_SSL_ERROR);
    EXPECT_NE(r.message.find("not https://"), std::string::npos) << r.message;
    // The workflow's failure line carries the refusal: the call itself logs nothing.
    EXPECT_EQ(fixture::readFile(log).substr(logged), "");
  }
  EXPECT_FALSE(fixture::fileExists(server.captureDir() + "/request-1.http"));
}

TEST_F(CertificateServerTest, NoSecretReachesStandardOutputOrTheLog)
{
  const std::string captured = fixture::workDir() + "/stdio.txt";
  fflush(stdout);
  fflush(stderr);
  int savedOut = dup(1), savedErr = dup(2);
  int fd = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
  call(kProcessed, kPassword);
  raw("fault11-server");
  callServer("https://localhost:" + std::to_string(closedPort()) + "/x",
             pickupMap(kReady, kPassword, "AAAA"));
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);

  std::string output = fixture::readFile(captured);
  const char *prefix = getenv("SANDIVO_PREFIX");
  ASSERT_NE(prefix, nullptr);
  output += fixture::readFile(std::string(prefix) + "/drive_c/Temp/trelvik.log");
  const std::string key = fixture::readFile(fixture::pki().path("client-key.pem"));
  for (const std::string &secret :
       {std::string(kPassword), fixture::pki().passphrase, std::string("PRIVATE KEY"),
        key.substr(key.find('\n') + 1, 40)})
    EXPECT_EQ(output.find(secret), std::string::npos) << secret;
}

}  // namespace
