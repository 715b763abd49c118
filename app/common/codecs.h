// Codecs and a directory helper shared by the application, the certificate-server client and
// the PKCS#11 component. They work on the caller's buffers, allocate nothing, keep no state and
// write no terminating NUL.
#pragma once

#include <cstdint>

// The rotation counts of the scrambled-hex codec, indexed by (length - position) % 7. Part of
// the stored form of every scrambled text: changing them makes old texts unreadable.
inline constexpr int kScrambleRotations[7] = {5, 2, 7, 3, 6, 1, 4};

// Standard base64 (RFC 4648 alphabet). White space and every '=' are skipped wherever they
// stand. Results: 0 done (*outputLength set); 1 the output is full (a decoded byte reached
// `capacity`; *outputLength not set) or capacity 0 (*outputLength = 0); 2 a character outside
// the alphabet (*outputLength not set); -1 a null argument. Expecting N bytes, pass a capacity
// of at least N + 1.
int base64Decode(const char *input, uint32_t inputLength, unsigned char *output,
                 uint32_t capacity, uint32_t *outputLength);

// Standard base64 with '=' padding and a line feed after every 76 characters (every 19 groups
// of three input bytes, including a last padded group). *outputLength gets the characters
// written. Results: 0 every group was encoded (characters that did not fit are dropped),
// 1 groups were left for lack of room, -1 a null argument.
int base64Encode(const unsigned char *input, uint32_t inputLength, char *output,
                 uint32_t capacity, uint32_t *outputLength);

// Scrambles `buffer` in place (each byte rotated left through an inverted carry by its table
// count) and writes it as upper-case hex, low nibble first, into `output` (2 * length chars).
// Returns 2 * length.
int scrambledHexEncode(unsigned char *buffer, int length, char *output);

// The inverse: `length / 2` bytes into `output`; an odd last character is ignored. Expects the
// encoder's upper-case digits; other characters are not checked (each gives the low four bits of
// its value). Returns the bytes written.
int scrambledHexDecode(const char *hex, int length, unsigned char *output);

// Creates every directory along a platform or host path, '\' and '/' both separating, the last
// component included; existing directories are passed over. Returns 1 only when the path is
// refused (null, or longer than 1023 characters: errno ENAMETOOLONG), else 0.
int createDirectoryPath(const char *path);
