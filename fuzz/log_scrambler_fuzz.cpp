// The PKCS#11 error log's scrambling of marked segments, on lines built from what the
// middleware and the token return. Beyond running the filter, every input is checked against
// what the log promises: a text of fewer than 4 characters comes out unchanged; in a longer one
// every character outside the marked segments keeps its place, and every segment becomes
// "[#" hex "#]" whose hex reads back as the segment's own text.
#include <c_log.h>
#include <codecs.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void require(bool holds, const char *promise, const std::string &line, const std::string &out) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\nline: [%s]\nout:  [%s]\n", promise, line.c_str(), out.c_str());
  std::abort();
}

std::string unscrambled(const std::string &hex) {
  std::vector<unsigned char> bytes(hex.size() / 2 + 1);
  const int n = scrambledHexDecode(hex.data(), static_cast<int>(hex.size()), bytes.data());
  return std::string(bytes.begin(), bytes.begin() + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > C_LOG::kMaxLine) return 0;  // the log cuts its lines to this length first
  // The log hands the filter a C string: the line ends at its first NUL.
  const std::string line = std::string(reinterpret_cast<const char *>(data), size).c_str();
  std::vector<char> buffer(C_LOG::kMaxProtectedLine + 1);
  C_LOG::ProtectLine(line.c_str(), buffer.data(), buffer.size());
  const std::string out(buffer.data());

  if (line.size() < 4) {
    require(out == line, "a text of fewer than 4 characters is copied unchanged", line, out);
    return 0;
  }
  size_t o = 0;
  for (size_t i = 0; i < line.size();) {
    if (line.compare(i, 2, "{#") != 0) {
      require(o < out.size() && out[o] == line[i], "text outside segments keeps its place", line,
              out);
      ++i;
      ++o;
      continue;
    }
    // A segment runs to the first "#}", or, never closed, to the end of the line less a final
    // line feed.
    const size_t start = i + 2, close = line.find("#}", start);
    const size_t end = close != std::string::npos ? close
                       : line.size() > start && line.back() == '\n' ? line.size() - 1
                                                                     : line.size();
    const std::string segment = line.substr(start, end - start);
    const size_t hexLength = 2 * segment.size();
    require(out.compare(o, 2, "[#") == 0, "a segment opens with [#", line, out);
    require(o + 2 + hexLength + 2 <= out.size() &&
                unscrambled(out.substr(o + 2, hexLength)) == segment,
            "a segment's hex reads back as its text", line, out);
    require(out.compare(o + 2 + hexLength, 2, "#]") == 0, "a segment closes with #]", line, out);
    o += 2 + hexLength + 2;
    i = close != std::string::npos ? close + 2 : end;
  }
  require(o == out.size(), "nothing follows the line", line, out);
  return 0;
}
