#include "Wipe.h"

void wipeMemory(void *data, size_t size)
{
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size--)
        *p++ = 0;
}

void wipeString(std::string &text)
{
    if (!text.empty())
        wipeMemory(&text[0], text.size());
    text.clear();
}
