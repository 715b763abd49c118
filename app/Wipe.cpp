/*
 * Zeroes a string's characters with SecureZeroMemory, then empties it.
 */
#include "Wipe.h"

#include <windows.h>

void wipeString(std::string &text)
{
    if (!text.empty())
        SecureZeroMemory(&text[0], text.size());
    text.clear();
}
