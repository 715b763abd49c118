// One open registry key with a string reader (used for the smart-card middleware's keys).
#pragma once

#include <windows.h>
#include <string>

class CRegistry
{
public:
    CRegistry(HKEY root, const char *subkey, bool create);
    virtual ~CRegistry();

    CRegistry(const CRegistry &) = delete;
    CRegistry &operator=(const CRegistry &) = delete;

    // The value's bytes without the terminating NUL; empty on any failure.
    std::string readString(const char *name);

    HKEY key() const { return m_key; }
    LONG status() const { return m_status; }

private:
    HKEY m_key;
    LONG m_status;
    bool m_owned;   // false when the object wraps the root key itself
};
