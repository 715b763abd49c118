#include "bench_sandbox.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>

namespace fixture {

BenchSandbox::BenchSandbox(const std::string &stem, const std::string &ordersJson,
                           const char *sourceDir, const char *scrambleTool)
{
  // A peer that drops a connection must not end the benchmark.
  signal(SIGPIPE, SIG_IGN);
  // A private prefix: the settings written here must never touch the user's own.
  std::string pattern = "/tmp/" + stem + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    abort();
  m_folder = pattern;
  std::filesystem::create_directories(m_folder + "/prefix");
  setenv("SANDIVO_PREFIX", (m_folder + "/prefix").c_str(), 1);
  setenv("SANDIVO_TEST_TMP", m_folder.c_str(), 1);
  setenv("SANDIVO_SOURCE_DIR", sourceDir, 0);
  setenv("SANDIVO_SCRAMBLE_TOOL", scrambleTool, 1);
  if (!writeTlsSettings())
    abort();
  CertServer::Options options;
  options.ordersJson = ordersJson;
  m_server.reset(new CertServer(options));
}

BenchSandbox::~BenchSandbox()
{
  m_server.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_folder, ignored);
}

}  // namespace fixture
