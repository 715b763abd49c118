#include "codecs.h"

#include <direct.h>

#include <boost/numeric/conversion/cast.hpp>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse table: 0..63 for the alphabet, kSkip for white space (the C library's class in the
// "C" locale) and '=', kInvalid for everything else.
constexpr unsigned char kSkip = 64, kInvalid = 255;
struct ReverseTable {
  unsigned char value[256];
  constexpr ReverseTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kInvalid;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '='})
      value[static_cast<unsigned char>(c)] = kSkip;
  }
};
constexpr ReverseTable kReverse;

int rotationFor(int length, int position) { return kScrambleRotations[(length - position) % 7]; }

}  // namespace

int base64Decode(const char *input, uint32_t inputLength, unsigned char *output,
                 uint32_t capacity, uint32_t *outputLength) {
  if (!input || !output || !outputLength) return -1;
  if (inputLength == 0) {
    *outputLength = 0;
    return 0;
  }
  if (capacity == 0) {
    *outputLength = 0;
    return 1;
  }
  // Six bits per character; a byte is complete whenever eight are waiting. '=' does not end
  // the data or reset the group: the stream simply goes on. A counted byte that fills the
  // buffer ends the call, so nothing is ever written at output[capacity].
  uint32_t count = 0;
  uint32_t bits = 0;
  int pending = 0;
  for (uint32_t i = 0; i < inputLength; ++i) {
    const unsigned v = kReverse.value[static_cast<unsigned char>(input[i])];
    if (v == kSkip) continue;
    if (v == kInvalid) return 2;
    bits = (bits << 6) | v;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      output[count] = static_cast<unsigned char>(bits >> pending);
      if (++count == capacity) return 1;
    }
  }
  *outputLength = count;
  return 0;
}

int base64Encode(const unsigned char *input, uint32_t inputLength, char *output,
                 uint32_t capacity, uint32_t *outputLength) {
  if (!input || !output || !outputLength) return -1;
  uint32_t count = 0;
  uint64_t pos = 0;  // 64 bits: pos + 3 must not wrap near the end of a 4 GiB input
  while (pos < inputLength) {
    if (count >= capacity) break;
    const uint64_t left = inputLength - pos;
    const unsigned b0 = input[pos];
    const unsigned b1 = left > 1 ? input[pos + 1] : 0;
    const unsigned b2 = left > 2 ? input[pos + 2] : 0;
    const char group[4] = {
        kAlphabet[b0 >> 2],
        kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)],
        left > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=',
        left > 2 ? kAlphabet[b2 & 0x3F] : '=',
    };
    for (char c : group)
      if (count < capacity) output[count++] = c;
    pos += 3;
    if (pos % 57 == 0 && count < capacity) output[count++] = '\n';
  }
  *outputLength = count;
  return pos < inputLength ? 1 : 0;
}

int scrambledHexEncode(unsigned char *buffer, int length, char *output) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (length <= 0) return 0;
  for (int j = 0; j < length; ++j) {
    unsigned b = buffer[j];
    for (int r = rotationFor(length, j); r > 0; --r)
      b = ((b << 1) | (~b >> 7 & 1u)) & 0xFFu;
    buffer[j] = static_cast<unsigned char>(b);
    output[2 * j] = kDigits[b & 0x0F];
    output[2 * j + 1] = kDigits[b >> 4];
  }
  return 2 * length;
}

int scrambledHexDecode(const char *hex, int length, unsigned char *output) {
  const int n = length / 2;
  // Unchecked characters give values outside 0..15, even negative ones: a nibble keeps the low
  // four bits, in unsigned arithmetic so that no negative value is ever shifted.
  auto nibble = [](char c) { return static_cast<unsigned>(c < 'A' ? c - '0' : c - 'A' + 10) & 0x0Fu; };
  for (int j = 0; j < n; ++j) {
    unsigned b = nibble(hex[2 * j]) | (nibble(hex[2 * j + 1]) << 4);
    for (int r = rotationFor(n, j); r > 0; --r)
      b = ((b >> 1) | ((~b & 1u) << 7)) & 0xFFu;
    output[j] = static_cast<unsigned char>(b);
  }
  return n > 0 ? n : 0;
}

int createDirectoryPath(const char *path) {
  if (!path) {
    errno = EINVAL;
    return 1;
  }
  const size_t length = std::strlen(path);
  if (length > 1023) {
    errno = ENAMETOOLONG;
    return 1;
  }
  // One byte more than the longest path needs with its separator and NUL, so a path of
  // exactly 1023 characters still gets its final separator.
  char work[1025];
  std::memcpy(work, path, length + 1);
  if (length == 0 || (work[length - 1] != '\\' && work[length - 1] != '/')) {
    work[length] = '\\';
    work[length + 1] = '\0';
  }
  const char *colon = std::strchr(work, ':');
  const char *scan = colon ? colon + 2 : work + 1;
  const char *end = work + std::strlen(work);
  for (const char *p = scan; p < end; ++p) {
    if (*p != '\\' && *p != '/') continue;
    size_t prefixLength;
    try {
      prefixLength = boost::numeric_cast<size_t>(p - work);
    } catch (const boost::bad_numeric_cast &) {
      errno = EOVERFLOW;
      return 1;
    }
    char prefix[1025];
    std::memcpy(prefix, work, prefixLength);
    prefix[prefixLength] = '\0';
    _mkdir(prefix);  // an existing or uncreatable level is passed over
  }
  return 0;
}
