// The TLS credentials' temporary files and pass phrase, without a network peer.
#include <gtest/gtest.h>

#include <windows.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CertificateServer.h"
#include "TlsCredentials.h"
#include "fixture_process.h"

namespace {

std::string tempFolder()
{
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  return folder;
}

__attribute__((noinline)) void zeroStack()
{
  volatile char stack[64 * 1024];
  for (size_t i = 0; i < sizeof stack; ++i)
    stack[i] = 0;
}

// 0, then 254 times 'X', then 0.
void expectWipedPassword()
{
  EXPECT_EQ(g_tlsKeyPassword[0], '\0');
  EXPECT_EQ(std::string(g_tlsKeyPassword + 1, 254), std::string(254, 'X'));
  EXPECT_EQ(g_tlsKeyPassword[255], '\0');
}

class TlsFilesTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(fixture::writeTlsSettings()); }
};

TEST_F(TlsFilesTest, SetupWritesExactDecodedFilesAndRemoveWipesEverything)
{
  CCertificateServer server("https://localhost:1/");
  server.m_soap->proxy_host = "proxy.example";
  server.m_soap->proxy_port = 3128;
  server.setupTls();

  ASSERT_NE(g_tlsKeyFile, nullptr);
  ASSERT_NE(g_tlsCaFile, nullptr);
  const std::string keyFile = g_tlsKeyFile, caFile = g_tlsCaFile;
  const std::string folder = tempFolder();
  for (const std::string &path : {keyFile, caFile})
  {
    EXPECT_EQ(path.rfind(folder + "TMP", 0), 0u) << path;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  EXPECT_NE(keyFile, caFile);
  EXPECT_EQ(fixture::readFile(keyFile), fixture::readFile(fixture::pki().path("client.pem")));
  EXPECT_EQ(fixture::readFile(caFile), fixture::readFile(fixture::pki().path("ca.pem")));
  EXPECT_STREQ(g_tlsKeyPassword, fixture::pki().passphrase.c_str());
  // The key decrypted with that pass phrase: no TLS error is waiting in the context.
  EXPECT_EQ(server.m_soap->error, SOAP_OK);

  EXPECT_EQ(server.m_soap->recv_timeout, 30);
  EXPECT_EQ(server.m_soap->send_timeout, 30);
  EXPECT_EQ(server.m_soap->connect_timeout, 30);
  EXPECT_EQ(server.m_soap->accept_timeout, 30);
  EXPECT_EQ(server.m_soap->transfer_timeout, 0);
  EXPECT_STREQ(server.m_soap->proxy_host, "proxy.example");
  EXPECT_EQ(server.m_soap->proxy_port, 3128);

  server.removeTlsFiles();
  EXPECT_EQ(g_tlsKeyFile, nullptr);
  EXPECT_EQ(g_tlsCaFile, nullptr);
  EXPECT_FALSE(fixture::fileExists(keyFile));
  EXPECT_FALSE(fixture::fileExists(caFile));
  expectWipedPassword();

  server.removeTlsFiles();
  expectWipedPassword();
}

TEST_F(TlsFilesTest, DestructorRemovesFilesLeftBySetup)
{
  std::string keyFile, caFile;
  {
    CCertificateServer server("https://localhost:1/");
    server.setupTls();
    ASSERT_NE(g_tlsKeyFile, nullptr);
    ASSERT_NE(g_tlsCaFile, nullptr);
    keyFile = g_tlsKeyFile;
    caFile = g_tlsCaFile;
  }
  EXPECT_FALSE(fixture::fileExists(keyFile));
  EXPECT_FALSE(fixture::fileExists(caFile));
  EXPECT_EQ(g_tlsKeyFile, nullptr);
  expectWipedPassword();
}

TEST_F(TlsFilesTest, MissingSettingsLeaveNoFiles)
{
  struct Case
  {
    const char *removed;
    bool keyFile, caFile;
  } cases[] = {
      {TLS_CLIENT_KEY_VALUE, false, false},  // without a key file the CA file is not written
      {TLS_TRUSTED_CAS_VALUE, true, false},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.removed);
    ASSERT_TRUE(fixture::writeTlsSettings("client.pem", "ca.pem", {c.removed}));
    CCertificateServer server("https://localhost:1/");
    server.setupTls();
    EXPECT_EQ(g_tlsKeyFile != nullptr, c.keyFile);
    EXPECT_EQ(g_tlsCaFile != nullptr, c.caFile);
    std::string keyFile = g_tlsKeyFile ? g_tlsKeyFile : "";
    server.removeTlsFiles();
    if (!keyFile.empty())
    {
      EXPECT_FALSE(fixture::fileExists(keyFile));
    }
  }
  ASSERT_TRUE(fixture::writeTlsSettings("client.pem", "ca.pem", {TLS_KEY_PASSPHRASE_VALUE}));
  CCertificateServer server("https://localhost:1/");
  server.setupTls();
  EXPECT_STREQ(g_tlsKeyPassword, "");
}

// A long CA list (here twenty certificates) is read whole from the settings, however long.
TEST_F(TlsFilesTest, LongStoredTextArrivesWhole)
{
  std::string cas;
  for (int i = 0; i < 20; ++i)
    cas += fixture::readFile(fixture::pki().path("ca.pem"));
  const std::string caFile = fixture::workDir() + "/twenty-cas.pem";
  fixture::writeFile(caFile, cas);
  ASSERT_TRUE(fixture::writeTlsSettings("client.pem", caFile));

  CCertificateServer server("https://localhost:1/");
  server.setupTls();
  ASSERT_NE(g_tlsCaFile, nullptr);
  EXPECT_EQ(fixture::readFile(g_tlsCaFile), cas);
  server.removeTlsFiles();
}

// A call interrupted with the process leaves its files (here: set up, then forgotten as a
// killed process forgets them). The next set-up removes exactly those, and no file of a
// stranger: neither one with a name of the same form, nor one that has taken a leftover's name.
TEST_F(TlsFilesTest, SetupRemovesWhatAnInterruptedCallLeftAndNothingElse)
{
  std::string keyFile, caFile;
  {
    CCertificateServer interrupted("https://localhost:1/");
    interrupted.setupTls();
    ASSERT_NE(g_tlsKeyFile, nullptr);
    ASSERT_NE(g_tlsCaFile, nullptr);
    keyFile = g_tlsKeyFile;
    caFile = g_tlsCaFile;
    delete[] g_tlsKeyFile;
    delete[] g_tlsCaFile;
    g_tlsKeyFile = g_tlsCaFile = nullptr;
  }
  ASSERT_TRUE(fixture::fileExists(keyFile));
  ASSERT_TRUE(fixture::fileExists(caFile));

  const std::string folder = tempFolder();
  const std::string stranger = folder + "TMPFFFF.TMP";
  fixture::writeFile(stranger, "a stranger's");
  // Made while the leftover exists, so it is another file, then moved to the leftover's name.
  fixture::writeFile(folder + "elsewhere", "took the name");
  ASSERT_EQ(rename((folder + "elsewhere").c_str(), keyFile.c_str()), 0);

  CCertificateServer next("https://localhost:1/");
  next.setupTls();
  EXPECT_FALSE(fixture::fileExists(caFile));
  EXPECT_EQ(fixture::readFile(keyFile), "took the name");
  EXPECT_EQ(fixture::readFile(stranger), "a stranger's");
  // The new call's own files are there, and go with it.
  ASSERT_NE(g_tlsKeyFile, nullptr);
  const std::string newKeyFile = g_tlsKeyFile;
  EXPECT_TRUE(fixture::fileExists(newKeyFile));
  next.removeTlsFiles();
  EXPECT_FALSE(fixture::fileExists(newKeyFile));
  EXPECT_FALSE(fixture::fileExists(folder + tlsFilesRecordName(GetCurrentProcessId())));
  unlink(stranger.c_str());
  unlink(keyFile.c_str());
}

// The files a process's record notes (paths in the temporary folder); empty while there is no
// record or it notes nothing yet.
std::vector<std::string> notedFiles(DWORD pid)
{
  std::vector<std::string> files;
  std::istringstream record(fixture::readFile(tempFolder() + tlsFilesRecordName(pid)));
  std::string volume, high, low, name;
  while (record >> volume >> high >> low >> name)
    files.push_back(tempFolder() + name);
  return files;
}

// Both TLS files of a process's call, as soon as its record notes them (within 20 seconds).
std::vector<std::string> filesOfItsCall(const fixture::Child &process)
{
  std::vector<std::string> files;
  for (int i = 0; i < 2000 && files.size() < 2; ++i)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    files = notedFiles(process.pid());
  }
  return files;
}

std::string oneCallTool()
{
  const char *tool = getenv("SANDIVO_ONE_CALL");
  return tool != nullptr ? tool : "";
}

// Another process's call under way beside this process's: neither's set-up or clean-up touches
// the other's files, and both calls get their answer. The other call's answer waits for this
// test to open its gate, so that the call is still under way however slow this side is.
TEST_F(TlsFilesTest, ConcurrentCallsOfTwoProcessesKeepEachOthersFiles)
{
  signal(SIGPIPE, SIG_IGN);
  const std::string gate = fixture::workDir() + "/gate";
  fixture::CertServer::Options gated;
  gated.mode = "raw";
  gated.gateFile = gate;
  fixture::CertServer server(gated);

  CCertificateServer mine(server.url("/ok").c_str());
  mine.setupTls();
  ASSERT_NE(g_tlsCaFile, nullptr);
  const std::vector<std::string> myFiles = {g_tlsKeyFile, g_tlsCaFile};

  // The other call waits for its answer, with its files in place.
  fixture::Child other({oneCallTool(), server.url("/gated"), "1000-2000-3000-4000-5000-01",
                        "Geslo1234", "AAAA"},
                       fixture::workDir() + "/other");
  const std::vector<std::string> otherFiles = filesOfItsCall(other);
  ASSERT_EQ(otherFiles.size(), 2u) << fixture::readFile(fixture::workDir() + "/other.err");
  for (const std::string &file : myFiles)
    EXPECT_TRUE(fixture::fileExists(file)) << "the other set-up took " << file;

  ns2__EnrollPersonalCertificateRequestType request;
  request.version = "1.0";
  mine.toProperties({{"reference", "1000-2000-3000-4000-5000-01"}, {"password", "Geslo1234"}},
                    request.property);
  ns2__EnrollPersonalCertificateResponseType response;
  mine.enrollPersonalCertificate(&request, &response);
  std::string message;
  EXPECT_EQ(mine.getResult(response.property, message), -200) << message;
  // A second set-up here while the other call still waits.
  CCertificateServer again(server.url("/ok").c_str());
  again.setupTls();
  again.removeTlsFiles();
  for (const std::string &file : otherFiles)
    EXPECT_TRUE(fixture::fileExists(file)) << "this process took " << file;

  fixture::writeFile(gate, "");
  EXPECT_EQ(other.wait(30), 0) << fixture::readFile(fixture::workDir() + "/other.out");
  EXPECT_EQ(fixture::readFile(fixture::workDir() + "/other.out").substr(0, 8), "-200 OK\n");
  for (const std::string &file : myFiles)
    EXPECT_FALSE(fixture::fileExists(file));
  for (const std::string &file : otherFiles)
    EXPECT_FALSE(fixture::fileExists(file));
  EXPECT_FALSE(fixture::fileExists(tempFolder() + tlsFilesRecordName(other.pid())));
}

// A process killed in the middle of its call leaves its files and record; the next set-up, of
// any process, removes them.
TEST_F(TlsFilesTest, KilledProcessesFilesAreSweptByTheNextSetUp)
{
  // An answer whose gate never opens.
  fixture::CertServer::Options silent;
  silent.mode = "raw";
  fixture::CertServer server(silent);
  fixture::Child killed({oneCallTool(), server.url("/gated"), "1000-2000-3000-4000-5000-01",
                         "Geslo1234", "AAAA"},
                        fixture::workDir() + "/killed");
  const DWORD pid = static_cast<DWORD>(killed.pid());
  const std::vector<std::string> left = filesOfItsCall(killed);
  ASSERT_EQ(left.size(), 2u) << fixture::readFile(fixture::workDir() + "/killed.err");
  killed.stop();
  for (const std::string &file : left)
    ASSERT_TRUE(fixture::fileExists(file));

  CCertificateServer next("https://localhost:1/");
  next.setupTls();
  for (const std::string &file : left)
    EXPECT_FALSE(fixture::fileExists(file));
  EXPECT_FALSE(fixture::fileExists(tempFolder() + tlsFilesRecordName(pid)));
  ASSERT_NE(g_tlsKeyFile, nullptr);
  EXPECT_TRUE(fixture::fileExists(g_tlsKeyFile));
  next.removeTlsFiles();
}

// A temporary folder whose path does not fit the buffer: the platform then returns the size it
// needs and writes nothing, and no file is made anywhere.
TEST_F(TlsFilesTest, TemporaryFolderTooLongForTheBufferGivesNoFile)
{
  const std::string saved = getenv("SANDIVO_PREFIX");
  std::string prefix = fixture::workDir() + "/long";
  while (prefix.size() < 300)
    prefix += "/" + std::string(40, 'p');
  ASSERT_EQ(fixture::run({"/bin/mkdir", "-p", prefix}), 0);
  setenv("SANDIVO_PREFIX", prefix.c_str(), 1);
  ASSERT_TRUE(fixture::writeTlsSettings());
  char folder[MAX_PATH];
  const DWORD needed = GetTempPathA(sizeof folder, folder);
  EXPECT_GT(needed, static_cast<DWORD>(sizeof folder));

  // A folder buffer the platform does not fill holds whatever the stack held before: zeros
  // here, an empty folder name that would put the file in the current folder.
  zeroStack();
  char *keyFile = writeTlsKeyFile();
  zeroStack();
  char *caFile = writeTlsCaFile();
  EXPECT_EQ(keyFile, nullptr);
  EXPECT_EQ(caFile, nullptr);
  delete[] keyFile;
  delete[] caFile;
  setenv("SANDIVO_PREFIX", saved.c_str(), 1);
  EXPECT_EQ(fixture::run({"/bin/sh", "-c", "ls -A | grep -q TMP"}), 1)
      << "a file was made in the current folder";
}

}  // namespace
