// Clearing secrets (pass phrases, decrypted key blobs) before their memory is released.
#pragma once

#include <cstddef>
#include <string>

// Overwrites `size` bytes with zeros in a way the compiler does not drop.
void wipeMemory(void *data, size_t size);

// Overwrites the text of `text` in place and leaves it empty. (A CString clears its own memory
// whenever it lets it go.)
void wipeString(std::string &text);
