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

// A text kept in the heap is cleared when released; a short one kept inside the object itself
// is cleared with the memory of whatever holds the object.
using WipedText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace win32
