// Containers whose memory is cleared with SecureZeroMemory, the platform's one wipe, before it
// goes back to the heap: for texts and buffers that may hold secrets (pass phrases, private
// keys, a proxy password). Used only inside platform/.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace win32 {

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U> &) {}
  T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T *p, size_t n) {
    SecureZeroMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U> &) const { return true; }
  template <typename U>
  bool operator!=(const WipingAllocator<U> &) const { return false; }
};

template <typename T>
using WipedVector = std::vector<T, WipingAllocator<T>>;

using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A text that leaves no copy behind: a block in the heap is cleared as it is released, and the
// object's own buffer, where a short text is kept, is cleared when the object goes. What makes a
// new text from one (substr, +) gives a WipedText too, so that no plain temporary holds a copy.
class WipedText : public WipedString {
 public:
  using WipedString::WipedString;
  using WipedString::operator=;
  WipedText() = default;
  WipedText(const WipedString &text) : WipedString(text) {}
  WipedText(WipedString &&text) noexcept : WipedString(std::move(text)) {}
  WipedText(const WipedText &) = default;
  WipedText(WipedText &&) noexcept = default;
  WipedText &operator=(const WipedText &) = default;
  WipedText &operator=(WipedText &&) noexcept = default;
  ~WipedText() {
    // Emptied and shrunk, the text is back inside the object (a block in the heap goes, cleared,
    // here); the whole buffer is then cleared, with what a text that grew out of it left there.
    clear();
    shrink_to_fit();
    SecureZeroMemory(data(), (capacity() + 1) * sizeof(value_type));
  }

  WipedText substr(size_type pos = 0, size_type n = npos) const { return WipedText(*this, pos, n); }
};

inline WipedText joined(const char *a, size_t na, const char *b, size_t nb) {
  WipedText out;
  out.reserve(na + nb);
  out.append(a, na).append(b, nb);
  return out;
}
inline WipedText operator+(const WipedText &a, const WipedText &b) {
  return joined(a.data(), a.size(), b.data(), b.size());
}
inline WipedText operator+(const WipedText &a, const char *b) {
  return joined(a.data(), a.size(), b, std::char_traits<char>::length(b));
}
inline WipedText operator+(const char *a, const WipedText &b) {
  return joined(a, std::char_traits<char>::length(a), b.data(), b.size());
}
inline WipedText operator+(const WipedText &a, char b) { return joined(a.data(), a.size(), &b, 1); }

}  // namespace win32
