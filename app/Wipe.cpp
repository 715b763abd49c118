#include "Wipe.h"

void wipeMemory(void *data, size_t size)
{
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size--)
        *p++ = 0;
}

void wipeString(CString &text)
{
    const int length = text.GetLength();
    if (length > 0) {
        wipeMemory(text.GetBuffer(length), static_cast<size_t>(length));
        text.ReleaseBuffer(0);
    }
    text.Empty();
}

void wipeString(std::string &text)
{
    if (!text.empty())
        wipeMemory(&text[0], text.size());
    text.clear();
}
