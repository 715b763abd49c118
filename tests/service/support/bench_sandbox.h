// The set-up every benchmark against the test certificate server shares: a private folder with
// its own prefix, the TLS settings of the throw-away PKI and the server itself.
#pragma once

#include "fixture_process.h"

#include <memory>
#include <string>

namespace fixture {

class BenchSandbox
{
public:
  // Makes /tmp/<stem>.XXXXXX with a prefix folder in it, points SANDIVO_PREFIX,
  // SANDIVO_TEST_TMP, SANDIVO_SCRAMBLE_TOOL and (unless already set) SANDIVO_SOURCE_DIR there,
  // writes the TLS settings and starts the server with `ordersJson`. A benchmark cannot go on
  // without them: the process aborts when one fails.
  BenchSandbox(const std::string &stem, const std::string &ordersJson, const char *sourceDir,
               const char *scrambleTool);
  // Stops the server, then removes the folder.
  ~BenchSandbox();
  BenchSandbox(const BenchSandbox &) = delete;
  BenchSandbox &operator=(const BenchSandbox &) = delete;

  const std::string &folder() const { return m_folder; }
  CertServer &server() { return *m_server; }

private:
  std::string m_folder;
  std::unique_ptr<CertServer> m_server;
};

}  // namespace fixture
