/*
 * Wraps one registry key in three ways: created (with an inheritable handle), opened with full
 * access, or, when subkey is NULL and create is false, the root key itself, which is never closed.
 * A failed create or open leaves m_key NULL and keeps the error in status(). readString then
 * reports ERROR_INVALID_HANDLE.
 */
#include "Registry.h"

CRegistry::CRegistry(HKEY root, const char *subkey, bool create)
    : m_key(NULL), m_status(ERROR_SUCCESS), m_owned(true)
{
    if (create) {
        SECURITY_ATTRIBUTES sa;
        sa.nLength = sizeof(sa);
        sa.lpSecurityDescriptor = NULL;
        sa.bInheritHandle = TRUE;
        DWORD disposition = 0;
        m_status = RegCreateKeyExA(root, subkey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                   &sa, &m_key, &disposition);
        if (m_status != ERROR_SUCCESS)
            m_key = NULL;
    } else if (subkey != NULL) {
        m_status = RegOpenKeyExA(root, subkey, 0, KEY_ALL_ACCESS, &m_key);
        if (m_status != ERROR_SUCCESS)
            m_key = NULL;
    } else {
        m_key = root;
        m_owned = false;
    }
}

CRegistry::~CRegistry()
{
    if (m_key != NULL && m_owned)
        RegCloseKey(m_key);
}

std::string CRegistry::readString(const char *name)
{
    if (name == NULL)
        return std::string();
    if (m_key == NULL) {
        m_status = ERROR_INVALID_HANDLE;
        return std::string();
    }
    DWORD size = 0;
    // The first query only asks for the size. For example "abc" stored with its NUL reports 4: the
    // buffer holds 4, is resized to what the second query returned, and the last byte is dropped,
    // which leaves "abc".
    m_status = RegQueryValueExA(m_key, name, NULL, NULL, NULL, &size);
    if (m_status != ERROR_SUCCESS)
        return std::string();
    std::string value(size, '\0');
    m_status = RegQueryValueExA(m_key, name, NULL, NULL,
                                size ? reinterpret_cast<LPBYTE>(&value[0]) : NULL, &size);
    if (m_status != ERROR_SUCCESS)
        return std::string();
    value.resize(size);
    if (!value.empty())
        value.pop_back();   // the string value's terminating NUL
    return value;
}
