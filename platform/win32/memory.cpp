// Clearing memory that held secrets.
#include <windows.h>

#include <string.h>

PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  // explicit_bzero clears at memset's speed, and its stores are never dropped as dead, even when
  // the block is freed right after.
  explicit_bzero(ptr, cnt);
  return ptr;
}
