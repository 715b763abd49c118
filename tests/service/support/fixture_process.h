// Real peers for the certificate-server client's tests and benchmarks: the test certificate
// server (tests/fixtures/certserver), its throw-away PKI and tinyproxy (tests/fixtures/proxy).
// Every peer is a child process on loopback, stopped by its process id; it is sent SIGTERM when
// the thread that started it ends, so a test killed mid-way leaves no peer behind (start peers
// from a thread that lives as long as they should).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace fixture {

std::string sourceDir();
// The test's private folder (SANDIVO_TEST_TMP from run_isolated.sh, else a new temporary one).
std::string workDir();
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &text);
bool fileExists(const std::string &path);
// Runs a program to its end; its output goes to `outputFile` (or is dropped). Exit status, or
// -1 when it could not run.
int run(const std::vector<std::string> &argv, const std::string &outputFile = "");

// A child process with its output in <log>.out / <log>.err; stopped by id when destroyed.
class Child
{
public:
  Child(const std::vector<std::string> &argv, const std::string &log);
  ~Child();
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  pid_t pid() const { return m_pid; }
  // The port the child wrote to `portFile`; 0 when it ended or did not write it in time.
  int waitForPort(const std::string &portFile, int seconds = 30);
  void stop();
  // Waits up to `seconds` for the child to end; its exit status, or -1 when it did not end by
  // then or ended by a signal.
  int wait(int seconds);

private:
  pid_t m_pid = -1;
};

// The throw-away PKI, made once per process in <work>/pki.
struct Pki
{
  std::string dir;
  std::string passphrase;
  std::string path(const std::string &name) const { return dir + "/" + name; }
};
const Pki &pki();

// Writes the program's TLS settings for the PKI into $SANDIVO_PREFIX (machine hive) with the
// given key and CA files; names in `skip` are left out. Returns true when it worked.
bool writeTlsSettings(const std::string &keyFile = "client.pem",
                      const std::string &caFile = "ca.pem",
                      const std::vector<std::string> &skip = {});

// The test certificate server: "serve" with an order table, or "raw" canned answers.
class CertServer
{
public:
  struct Options
  {
    std::string mode = "serve";         // or "raw"
    std::string ordersJson;             // serve: the order table
    std::string serverCert = "server";  // server, wronghost, expired, other-server
    bool tls = true;                    // raw: TLS or plain
    std::string tlsVersion;             // raw with TLS: only this version ("TLSv1.1"), or any
    double slowSeconds = 1.0;           // raw: pause of the slow answer
    std::string gateFile;               // raw: the gated answer waits until this file exists;
                                        // serve: every answer does, once its request is captured
    int maxTries = 3;
  };
  explicit CertServer(const Options &options);
  int port() const { return m_port; }
  // https://localhost:<port><path> (http for plain raw mode)
  std::string url(const std::string &path = "") const;
  const std::string &captureDir() const { return m_captureDir; }
  pid_t pid() const { return m_child->pid(); }

private:
  std::string m_folder;
  std::string m_captureDir;
  bool m_tls = true;
  Child *m_child = nullptr;
  int m_port = 0;

public:
  ~CertServer();
  CertServer(const CertServer &) = delete;
  CertServer &operator=(const CertServer &) = delete;
};

extern const char *const kServicePath;

// tinyproxy on loopback, optionally with Basic authentication.
class Proxy
{
public:
  Proxy(const std::string &user = "", const std::string &password = "");
  ~Proxy();
  Proxy(const Proxy &) = delete;
  Proxy &operator=(const Proxy &) = delete;
  int port() const { return m_port; }
  pid_t pid() const { return m_child->pid(); }
  std::string log() const;

private:
  std::string m_folder;
  Child *m_child = nullptr;
  int m_port = 0;
};

}  // namespace fixture
