/*
 * Tests the byte codecs and path creation: base64 decoding with its results, bounds and skipped
 * characters, encoding with a line feed after each 76 characters and agreement with OpenSSL's
 * output once the line feeds are removed, and round trips. The scrambled hex codec is pinned by
 * stored texts and round-tripped at every length, and createDirectoryPath must make every missing
 * level and refuse overlong or null paths.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs.h"
#include "../win32/fresh_prefix.h"

namespace {

// A marker placed in the length output so a test can tell whether the function stored a length.
constexpr uint32_t kUnset = 0xDEADBEEF;
// Placed one byte past the allowed capacity; if it changes, something was written beyond the
// bound.
constexpr unsigned char kCanary = 0xA5;

// The same seed always yields the same bytes, taken from the low eight bits of each generator
// output.
std::vector<unsigned char> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> v(n);
  for (auto &b : v) b = static_cast<unsigned char>(rng());
  return v;
}

std::string encodeAll(const std::vector<unsigned char> &in) {
  // 2n+8 characters exceeds the encoded size: 115 bytes encode to 158 characters, against a buffer
  // of 238.
  std::string out(in.size() * 2 + 8, '\0');
  uint32_t len = 0;
  const unsigned char none = 0;
  // An empty input passes a dummy byte's address, since a null input pointer is refused with -1.
  EXPECT_EQ(base64Encode(in.empty() ? &none : in.data(), static_cast<uint32_t>(in.size()), &out[0],
                         static_cast<uint32_t>(out.size()), &len), 0);
  out.resize(len);
  return out;
}

bool isDir(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

class CreateDirectoryPath : public FreshPrefix {};

TEST(Base64Decode, ResultsLengthsAndBounds) {
  struct Case {
    const char *text;
    uint32_t capacity;
    int result;
    std::vector<unsigned char> bytes;  // checked, with the stored length, when result is 0
    bool lengthStored;
  };
  const Case cases[] = {
      {"QQ==", 2, 0, {0x41}, true},
      {"QQ==", 1, 1, {}, false},  // the one decoded byte fills the buffer: no spare byte
      {"QQ==QQ==", 8, 0, {0x41, 0x04, 0x10}, true},  // '=' is skipped, the stream goes on
      {"QQQQ", 8, 0, {0x41, 0x04, 0x10}, true},
      {"TWFu", 4, 0, {'M', 'a', 'n'}, true},
      {"TWFu", 3, 1, {}, false},
      {" T\tW\r\nF\vu\f", 4, 0, {'M', 'a', 'n'}, true},
      {"TWFuTQ", 8, 0, {'M', 'a', 'n', 'M'}, true},  // the unfinished group's bits are dropped
      {"TW-u", 8, 2, {}, false},
      {"TW_u", 8, 2, {}, false},
      {"TWFu!", 8, 2, {}, false},
      {" \n\t ", 8, 0, {}, true},
      {"", 8, 0, {}, true},
      {"TWFu", 0, 1, {}, true},  // capacity 0: length 0 stored, result 1
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " capacity " + std::to_string(c.capacity));
    // One byte beyond the capacity holds the canary.
    std::vector<unsigned char> out(c.capacity + 1, kCanary);
    uint32_t len = kUnset;
    EXPECT_EQ(base64Decode(c.text, static_cast<uint32_t>(std::strlen(c.text)), out.data(),
                           c.capacity, &len),
              c.result);
    EXPECT_EQ(out[c.capacity], kCanary) << "wrote past the capacity";
    // Three outcomes: no length stored, a length of 0 stored with result 1, or the decoded bytes
    // checked against the stored length.
    if (!c.lengthStored) {
      EXPECT_EQ(len, kUnset);
    } else if (c.result == 1) {
      EXPECT_EQ(len, 0u);
    } else {
      ASSERT_EQ(len, c.bytes.size());
      EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + len), c.bytes);
    }
  }
}

TEST(Base64Codec, NullArgumentsAreRefused) {
  unsigned char bytes[8];
  char text[16];
  uint32_t len = kUnset;
  EXPECT_EQ(base64Decode(nullptr, 4, bytes, 8, &len), -1);
  EXPECT_EQ(base64Decode("QQ==", 4, nullptr, 8, &len), -1);
  EXPECT_EQ(base64Decode("QQ==", 4, bytes, 8, nullptr), -1);
  EXPECT_EQ(base64Encode(nullptr, 1, text, 16, &len), -1);
  EXPECT_EQ(base64Encode(bytes, 1, nullptr, 16, &len), -1);
  EXPECT_EQ(base64Encode(bytes, 1, text, 16, nullptr), -1);
  EXPECT_EQ(len, kUnset);
}

TEST(Base64Encode, LineFeedAfterEveryNineteenthGroup) {
  struct Case { size_t bytes; size_t chars; bool endsInLineFeed; };
  // 57 bytes make 19 groups, 76 characters and a line feed, so 77 characters; 58 bytes add one
  // group after it, 81; 114 bytes make 38 groups with two line feeds, 154.
  const Case cases[] = {
      {0, 0, false}, {1, 4, false}, {54, 72, false}, {55, 77, true}, {56, 77, true},
      {57, 77, true}, {58, 81, false}, {114, 154, true}, {115, 158, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string text = encodeAll(randomBytes(c.bytes, 1));
    ASSERT_EQ(text.size(), c.chars);
    EXPECT_EQ(!text.empty() && text.back() == '\n', c.endsInLineFeed);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Lines are 76 characters, every one but possibly the last followed by a line feed.
    for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(text[i] == '\n', i % 77 == 76) << i;
  }
}

TEST(Base64Encode, MatchesOpenSslWithoutTheLineFeeds) {
  for (size_t n : {1u, 2u, 3u, 56u, 57u, 58u, 1000u, 4099u}) {
    const auto in = randomBytes(n, static_cast<unsigned>(n));
    std::string ours = encodeAll(in);
    ours.erase(std::remove(ours.begin(), ours.end(), '\n'), ours.end());
    // EVP_EncodeBlock writes 4*ceil(n/3) characters plus a NUL and returns the length without the
    // NUL.
    std::string theirs(4 * ((n + 2) / 3) + 1, '\0');
    const int m = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&theirs[0]), in.data(),
                                  static_cast<int>(n));
    theirs.resize(static_cast<size_t>(m));
    EXPECT_EQ(ours, theirs) << n;
  }
}

TEST(Base64Encode, ShortOutputBuffer) {
  const unsigned char in[6] = {'M', 'a', 'n', 'M', 'a', 'n'};
  struct Case { uint32_t capacity; int result; std::string text; };
  const Case cases[] = {
      {4, 1, "TWFu"},      // the second group is never started
      {5, 0, "TWFuT"},     // started, its other characters dropped: every group visited
      {8, 0, "TWFuTWFu"},
  };
  for (const Case &c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    uint32_t len = kUnset;
    EXPECT_EQ(base64Encode(in, 6, out, c.capacity, &len), c.result) << c.capacity;
    // The stored length covers only what was written, and the byte at the capacity stays
    // untouched.
    EXPECT_EQ(std::string(out, len), c.text);
    EXPECT_EQ(out[c.capacity], '#');
  }
}

TEST(Base64Codec, RoundTripOfEveryLength) {
  for (size_t n = 0; n < 300; ++n) {
    const auto in = randomBytes(n, static_cast<unsigned>(n) + 7);
    const std::string text = encodeAll(in);
    // The extra byte keeps the output buffer from ever being exactly full, which the decoder
    // refuses, as in the QQ== case with capacity 1.
    std::vector<unsigned char> out(text.size() + 1);
    uint32_t len = kUnset;
    ASSERT_EQ(base64Decode(text.c_str(), static_cast<uint32_t>(text.size()), out.data(),
                           static_cast<uint32_t>(out.size()), &len), 0) << n;
    out.resize(len);
    EXPECT_EQ(out, in) << n;
  }
}

TEST(ScrambledHex, KnownTextsPinTheRotationTable) {
  // These texts are stored (the TLS key pass phrase); the table must never change under them.
  struct Case { std::vector<unsigned char> bytes; const char *hex; };
  const Case cases[] = {
      {{0x00}, "30"},
      {{0x80}, "10"},
      {{0x00, 0x00}, "F730"},
      {{'a', 'b', 'c'}, "C0E4E8"},
      {{'K', 'o', 'v', 'r', 'i', 'n', '1', '2'}, "E22F865E56477EBC"},
  };
  for (const Case &c : cases) {
    // Encoding scrambles the buffer in place, so a copy is encoded and c.bytes stays available for
    // the comparison.
    std::vector<unsigned char> buf = c.bytes;
    std::string hex(2 * buf.size(), '\0');
    EXPECT_EQ(scrambledHexEncode(buf.data(), static_cast<int>(buf.size()), &hex[0]),
              static_cast<int>(2 * buf.size()));
    EXPECT_EQ(hex, c.hex);
    std::vector<unsigned char> back(buf.size());
    EXPECT_EQ(scrambledHexDecode(c.hex, static_cast<int>(std::strlen(c.hex)), back.data()),
              static_cast<int>(buf.size()));
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(ScrambledHex, RoundTripOfEveryLengthAndContent) {
  for (int n = 0; n <= 64; ++n) {
    const auto original = randomBytes(static_cast<size_t>(n), static_cast<unsigned>(n) + 99);
    std::vector<unsigned char> buf = original;
    // One spare '#' shows that the encoder writes exactly 2n characters and no terminator.
    std::string hex(2 * static_cast<size_t>(n) + 1, '#');
    ASSERT_EQ(scrambledHexEncode(buf.data(), n, &hex[0]), 2 * n);
    EXPECT_EQ(hex.back(), '#');
    hex.pop_back();
    // The encoder's hex digits are uppercase only.
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    std::vector<unsigned char> back(static_cast<size_t>(n) + 1, kCanary);
    ASSERT_EQ(scrambledHexDecode(hex.data(), 2 * n, back.data()), n);
    EXPECT_EQ(back[static_cast<size_t>(n)], kCanary);
    back.pop_back();
    EXPECT_EQ(back, original) << n;
    // The hex text shows the scrambled buffer, low nibble first.
    for (int j = 0; j < n; ++j) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%X%X", buf[j] & 0x0F, buf[j] >> 4);
      EXPECT_EQ(hex.substr(2 * j, 2), pair);
    }
  }
}

TEST(ScrambledHex, OddLengthIgnoresTheLastCharacter) {
  unsigned char a[4] = {}, b[4] = {};
  EXPECT_EQ(scrambledHexDecode("C0E4E8Z", 7, a), 3);
  EXPECT_EQ(scrambledHexDecode("C0E4E8", 6, b), 3);
  EXPECT_EQ(std::memcmp(a, b, 3), 0);
  // A single character is an incomplete pair, so it decodes to no bytes.
  EXPECT_EQ(scrambledHexDecode("3", 1, a), 0);
}

TEST(ScrambledHex, UncheckedCharactersCountModuloSixteen) {
  // Nothing is validated: '!' (code 33, 15 below '0') counts as -15, that is 1 in a nibble.
  unsigned char a[2] = {}, b[2] = {};
  // Each '!' must decode exactly like a '1'.
  EXPECT_EQ(scrambledHexDecode("0!!0", 4, a), 2);
  EXPECT_EQ(scrambledHexDecode("0110", 4, b), 2);
  EXPECT_EQ(std::memcmp(a, b, 2), 0);
}

TEST_F(CreateDirectoryPath, CreatesEveryLevel) {
  const std::string p = prefix();
  struct Case { const char *path; std::vector<std::string> made; };
  const Case cases[] = {
      {"C:\\Temp", {"/drive_c/Temp"}},
      {"C:\\one\\two\\three", {"/drive_c/one", "/drive_c/one/two", "/drive_c/one/two/three"}},
      {"C:\\a/b\\c\\", {"/drive_c/a", "/drive_c/a/b", "/drive_c/a/b/c"}},
      {"C:\\one\\two\\four", {"/drive_c/one/two/four"}},  // existing levels passed over
      {"C:/x/y", {"/drive_c/x", "/drive_c/x/y"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(createDirectoryPath(c.path), 0) << c.path;
    for (const std::string &d : c.made) EXPECT_TRUE(isDir(p + d)) << c.path << ": " << d;
  }
  // A host POSIX path is also accepted and created as given.
  const std::string host = prefix() + "/posix/level";
  EXPECT_EQ(createDirectoryPath(host.c_str()), 0);
  EXPECT_TRUE(isDir(host));
}

// 1023 characters are accepted, while 1024 fail with result 1 and errno ENAMETOOLONG; a null path
// also returns 1.
TEST_F(CreateDirectoryPath, RefusesOverlongPaths) {
  std::string path = "C:\\" + std::string(1020, 'd');  // 1023 characters: accepted
  EXPECT_EQ(createDirectoryPath(path.c_str()), 0);
  path += "e";
  errno = 0;
  EXPECT_EQ(createDirectoryPath(path.c_str()), 1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(createDirectoryPath(nullptr), 1);
}
