// Clearing memory that held secrets.
#include <windows.h>

PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
  // Stores through a volatile pointer are never dropped as dead, even when the block is freed
  // right after.
  volatile unsigned char *p = static_cast<volatile unsigned char *>(ptr);
  while (cnt--) *p++ = 0;
  return ptr;
}
