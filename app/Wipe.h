// Clearing secrets (pass phrases, decrypted key blobs) before their memory is released. Raw
// buffers are cleared with the platform's SecureZeroMemory, which the compiler never drops.
#pragma once

#include <string>

// Overwrites the text of `text` in place and leaves it empty. (A CString clears its own memory
// whenever it lets it go.)
void wipeString(std::string &text);
