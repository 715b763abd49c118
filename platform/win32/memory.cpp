// Clearing memory that held secrets.
#include <windows.h>

#include <string.h>

PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  // explicit_bzero clears at memset's speed, and its stores are never dropped as dead, even when
  // the block is freed right after. An empty range has nothing to clear: an empty buffer's
  // pointer may be null, which explicit_bzero does not take.
  if (cnt != 0) explicit_bzero(ptr, cnt);
  return ptr;
}
