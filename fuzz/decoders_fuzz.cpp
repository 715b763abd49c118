// The base64 and scrambled-hex decoders, on texts read from the settings and from the server's
// answer. One input feeds both; the output buffers are exactly as large as the callers'.
#include <codecs.h>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  // base64: the documented capacity rule (N bytes expected, N + 1 of room) and a tight one.
  for (size_t capacity : {size * 3 / 4 + 1, size / 2}) {
    std::vector<unsigned char> out(capacity);
    uint32_t length = 0;
    base64Decode(text, static_cast<uint32_t>(size), out.data(), static_cast<uint32_t>(capacity),
                 &length);
  }
  // scrambled hex: half the length, rounded toward zero.
  std::vector<unsigned char> bytes(size / 2 + 1);
  scrambledHexDecode(text, static_cast<int>(size), bytes.data());
  return 0;
}
