/*
 * Starts and stops the real peer processes of the service tests and handles the files they share.
 * spawn forks each peer with its output in files and a death signal tied to the starting thread;
 * Child keeps its id, waits for it and stops it with SIGTERM, then SIGKILL. CertServer and Proxy
 * each make a numbered folder under workDir, start a Python fixture script there and wait for the
 * port it writes to a port file. pki() makes the throw-away PKI once per process; CertServer and
 * writeTlsSettings hand its folder to the script.
 */
#include "fixture_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fixture {

const char *const kServicePath = "/caTEST/CertificateServer/services/cserverSOAP";

namespace {

const char *const kPython = "/usr/bin/python3";

std::string certServerScript()
{
  return sourceDir() + "/tests/fixtures/certserver/certserver.py";
}

std::string newFolder(const std::string &stem)
{
  // Shared by every stem, so the folders of one process stay apart: the second folder made by
  // process 4242 is <work>/proxy-4242-1 or <work>/certserver-4242-1.
  static std::atomic<int> counter{0};
  std::string folder = workDir() + "/" + stem + "-" + std::to_string(getpid()) + "-" +
                       std::to_string(counter++);
  mkdir(folder.c_str(), 0700);
  return folder;
}

// Runs argv[0] by its path, since execv does no PATH search, with stdin from /dev/null and stdout
// and stderr in the named files, or /dev/null when a name is empty. Returns the child's id, or -1
// when fork fails; a failed exec shows only as exit status 127.
pid_t spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &err)
{
  std::vector<char *> args;
  for (const std::string &a : argv)
    args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // Taken before the fork, so the child can compare it with getppid once the death signal is set.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0)
  {
    // A peer of this test never outlives it, even when the test is killed before it can stop
    // the peer. The test may already have ended before the request took effect.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
      _exit(127);
    // Existing output files are truncated, so each run's log holds only that run.
    int o = out.empty() ? open("/dev/null", O_WRONLY)
                        : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = err.empty() ? open("/dev/null", O_WRONLY)
                        : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    // A group of its own: a terminal's signals reach the test, which stops the peer by id.
    setpgid(0, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

std::string sourceDir()
{
  const char *dir = getenv("SANDIVO_SOURCE_DIR");
  if (dir == nullptr)
    throw std::runtime_error("SANDIVO_SOURCE_DIR is not set");
  return dir;
}

std::string workDir()
{
  // Worked out on the first call only, so every later call gets the same folder. A throw leaves
  // the static unset, and the next call tries again.
  static const std::string dir = [] {
    const char *tmp = getenv("SANDIVO_TEST_TMP");
    if (tmp != nullptr)
      return std::string(tmp);
    char pattern[] = "/tmp/sandivo-service.XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr)
      throw std::runtime_error("no temporary folder");
    return std::string(made);
  }();
  return dir;
}

// A file that does not exist reads as an empty string rather than throwing; waitForPort and the
// error messages rely on that.
std::string readFile(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A single write; a short write counts as a failure and throws, leaving the partly written file in
// place.
void writeFile(const std::string &path, const std::string &text)
{
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    throw std::runtime_error("cannot write " + path);
  ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string &path)
{
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Errors go to <outputFile>.err. Gives -1 when the program could not be started or waited for, or
// ended by a signal; a failed exec gives 127.
int run(const std::vector<std::string> &argv, const std::string &outputFile)
{
  pid_t pid = spawn(argv, outputFile, outputFile.empty() ? "" : outputFile + ".err");
  if (pid < 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Child::Child(const std::vector<std::string> &argv, const std::string &log)
{
  m_pid = spawn(argv, log + ".out", log + ".err");
  if (m_pid < 0)
    throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child()
{
  stop();
}

// The port counts only once the file ends with a newline, so a half-written "431" is never read
// for "43121\n". A child that has already ended is reaped here and m_pid becomes -1, so stop later
// does nothing.
int Child::waitForPort(const std::string &portFile, int seconds)
{
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end)
  {
    std::string text = readFile(portFile);
    if (!text.empty() && text.back() == '\n')
      return atoi(text.c_str());
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
    {
      m_pid = -1;
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// On timeout the child keeps running and m_pid is kept, so stop or the destructor still ends it.
// With no child it returns -1 at once.
int Child::wait(int seconds)
{
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (m_pid > 0)
  {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
    {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= end)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// SIGTERM first, then up to 250 checks 20 ms apart, about five seconds, before SIGKILL and a
// blocking wait. m_pid is -1 afterwards, so a second call does nothing.
void Child::stop()
{
  if (m_pid <= 0)
    return;
  kill(m_pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 250; ++i)
  {
    if (waitpid(m_pid, &status, WNOHANG) == m_pid)
    {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(m_pid, SIGKILL);
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

const Pki &pki()
{
  // Made once per process. A passphrase.txt already in the work folder, such as one left by an
  // earlier process sharing SANDIVO_TEST_TMP, means the PKI is reused and the script is not run.
  // The pass phrase is kept byte for byte, including any line end.
  static const Pki made = [] {
    Pki p;
    p.dir = workDir() + "/pki";
    if (!fileExists(p.dir + "/passphrase.txt") &&
        run({kPython, certServerScript(), "pki", "--dir", p.dir}, workDir() + "/pki.log") != 0)
      throw std::runtime_error("the test PKI could not be made");
    p.passphrase = readFile(p.dir + "/passphrase.txt");
    return p;
  }();
  return made;
}

// Returns false without running anything when either variable is unset. Each skipped name becomes
// its own pair: {"a", "b"} adds --skip a --skip b.
bool writeTlsSettings(const std::string &keyFile, const std::string &caFile,
                      const std::vector<std::string> &skip)
{
  const char *tool = getenv("SANDIVO_SCRAMBLE_TOOL");
  const char *prefix = getenv("SANDIVO_PREFIX");
  if (tool == nullptr || prefix == nullptr)
    return false;
  std::vector<std::string> argv = {kPython,     certServerScript(), "settings", "--pki",
                                   pki().dir,   "--prefix",         prefix,     "--scramble-tool",
                                   tool,        "--key-file",       keyFile,    "--ca-file",
                                   caFile};
  for (const std::string &s : skip)
  {
    argv.push_back("--skip");
    argv.push_back(s);
  }
  return run(argv, workDir() + "/settings.log") == 0;
}

CertServer::CertServer(const Options &options)
{
  m_folder = newFolder("certserver");
  m_captureDir = m_folder + "/capture";
  // Serve mode always speaks TLS; raw mode follows options.tls.
  m_tls = options.mode == "serve" || options.tls;
  std::vector<std::string> argv = {kPython,         certServerScript(),   options.mode,
                                   "--pki",         pki().dir,            "--port-file",
                                   m_folder + "/port", "--capture-dir",   m_captureDir,
                                   "--server-cert", options.serverCert};
  // Only serve mode gets the order table, written to a file in the server's folder; tls,
  // tlsVersion and slowSeconds are passed in raw mode only, and tlsVersion only together with tls.
  if (options.mode == "serve")
  {
    std::string orders = m_folder + "/orders.json";
    writeFile(orders, options.ordersJson);
    argv.insert(argv.end(), {"--orders", orders, "--max-tries",
                             std::to_string(options.maxTries)});
    if (!options.gateFile.empty())
      argv.insert(argv.end(), {"--gate", options.gateFile});
  }
  else
  {
    if (options.tls)
      argv.push_back("--tls");
    if (options.tls && !options.tlsVersion.empty())
      argv.insert(argv.end(), {"--tls-version", options.tlsVersion});
    argv.insert(argv.end(), {"--slow", std::to_string(options.slowSeconds)});
    if (!options.gateFile.empty())
      argv.insert(argv.end(), {"--gate", options.gateFile});
  }
  // The Child is deleted on a failed start before the throw, because a constructor that throws
  // never runs its destructor; deleting it also stops a process that is still running.
  m_child = new Child(argv, m_folder + "/server");
  m_port = m_child->waitForPort(m_folder + "/port");
  if (m_port == 0)
  {
    delete m_child;
    m_child = nullptr;
    throw std::runtime_error("the test certificate server did not start: " +
                             readFile(m_folder + "/server.err"));
  }
}

CertServer::~CertServer()
{
  delete m_child;
}

std::string CertServer::url(const std::string &path) const
{
  return std::string(m_tls ? "https" : "http") + "://localhost:" + std::to_string(m_port) +
         (path.empty() ? kServicePath : path);
}

Proxy::Proxy(const std::string &user, const std::string &password)
{
  m_folder = newFolder("proxy");
  std::vector<std::string> argv = {kPython, sourceDir() + "/tests/fixtures/proxy/proxy.py",
                                   "--dir", m_folder, "--port-file", m_folder + "/port"};
  // The password reaches the script through a file in the proxy's folder, not on its command line,
  // and only when a user is given.
  if (!user.empty())
  {
    writeFile(m_folder + "/password", password);
    argv.insert(argv.end(), {"--user", user, "--password-file", m_folder + "/password"});
  }
  m_child = new Child(argv, m_folder + "/run");
  m_port = m_child->waitForPort(m_folder + "/port");
  if (m_port == 0)
  {
    delete m_child;
    m_child = nullptr;
    throw std::runtime_error("tinyproxy did not start: " + readFile(m_folder + "/run.err"));
  }
  // The port is written before tinyproxy listens: wait for its log to say so.
  for (int i = 0; i < 250 && log().find("Accepting connections") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Deleting the Child stops the tinyproxy process.
Proxy::~Proxy()
{
  delete m_child;
}

// Empty while tinyproxy has written no log yet.
std::string Proxy::log() const
{
  return readFile(m_folder + "/tinyproxy.log");
}

}  // namespace fixture
