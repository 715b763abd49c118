// The PKCS#11 error log's scrambling of marked segments, on lines built from what the
// middleware and the token return.
#include <c_log.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > C_LOG::kMaxLine) return 0;  // the log cuts its lines to this length first
  const std::string line(reinterpret_cast<const char *>(data), size);
  std::vector<char> out(C_LOG::kMaxProtectedLine + 1);
  C_LOG::ProtectLine(line.c_str(), out.data(), out.size());
  return 0;
}
