#include "Configuration.h"

#include "Wipe.h"
#include "resource.h"

#include <applog.h>
#include <test_seam.h>

#include <cstring>
#include <vector>

// The card flag that a new settings record starts with. The flag is never stored, so a pickup,
// which reloads the settings, always runs with it off; only a test library defines this, to
// walk the card road through the pickup button.
extern "C" DWORD sandivoTestCardFlag() SANDIVO_TEST_SEAM;

namespace {

// Each string value is read through a buffer of this many bytes, terminator included.
const DWORD kLoadBufferSize = 1000;

// Reads a string value into `field`. A missing value or a failed call leaves the field as it
// was; a value that does not fit the load buffer is cut to the buffer's length. The buffers
// may hold the proxy password: they are cleared before they are released.
void readStringValue(HKEY key, const char *name, CString &field)
{
    std::vector<char> buffer(kLoadBufferSize, 0);
    DWORD type = 0;
    DWORD size = kLoadBufferSize;
    LONG rc = RegQueryValueExA(key, name, NULL, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    if (rc == ERROR_MORE_DATA && size > kLoadBufferSize) {
        std::vector<char> whole(size, 0);
        DWORD wholeSize = size;
        rc = RegQueryValueExA(key, name, NULL, &type, reinterpret_cast<LPBYTE>(whole.data()), &wholeSize);
        if (rc == ERROR_SUCCESS) {
            std::memcpy(buffer.data(), whole.data(), kLoadBufferSize - 1);
            buffer[kLoadBufferSize - 1] = '\0';
            size = kLoadBufferSize;
        }
        SecureZeroMemory(whole.data(), whole.size());
    }
    if (rc == ERROR_SUCCESS) {
        if ((type == REG_SZ || type == REG_EXPAND_SZ) && size == 0)
            buffer[0] = '\0';
        buffer[kLoadBufferSize - 1] = '\0';   // a value stored without its NUL still ends here
        field = buffer.data();
    }
    SecureZeroMemory(buffer.data(), buffer.size());
}

void readNumberValue(HKEY key, const char *name, DWORD &field)
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExA(key, name, NULL, NULL, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS
        && size == sizeof(value))
        field = value;
}

void saveString(HKEY key, const char *name, const CString &value)
{
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(static_cast<LPCSTR>(value)),
                   static_cast<DWORD>(value.GetLength() + 1));
}

void saveNumber(HKEY key, const char *name, DWORD value)
{
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

}  // namespace

CConfiguration::CConfiguration(const char *subkey)
    : EnableProxy(0),
      SmartCard(sandivoTestCardFlag != NULL ? sandivoTestCardFlag() : 0),
      ProxyPort(8080),
      m_subkey(subkey)
{
    HTTPSServer.LoadString(IDS_DEFAULT_SERVER);
    load();
}

CConfiguration::~CConfiguration() {}

bool CConfiguration::openKey(HKEY *key, const char *purpose) const
{
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, m_subkey, 0, NULL, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, NULL, key, &disposition);
    if (rc == ERROR_REGISTRY_CORRUPT) {
        // The registry has set the damaged settings aside and starts again without them: the
        // user's server and proxy fall back to their defaults, which support must be able to see.
        // The main dialog reads its settings before it makes the log's folder: make it here, so
        // that a first start does not lose the line.
        makeLogFolder();
        logMessage("Settings under HKEY_CURRENT_USER\\%s were lost: the registry was damaged (%ld) and "
                   "starts again without them", (LPCSTR)m_subkey, (long)rc);
        rc = RegCreateKeyExA(HKEY_CURRENT_USER, m_subkey, 0, NULL, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_WRITE, NULL, key, &disposition);
    }
    if (rc != ERROR_SUCCESS) {
        // Settings that exist but cannot be read (no permission, a read error) stay as they are:
        // the defaults serve instead, and the user's server and proxy are not used, which
        // support must be able to see as well, from the start on.
        makeLogFolder();
        logMessage("Settings under HKEY_CURRENT_USER\\%s cannot be %s: the registry reports %ld; "
                   "what is stored there is left as it is", (LPCSTR)m_subkey, purpose, (long)rc);
    }
    return rc == ERROR_SUCCESS;
}

void CConfiguration::load()
{
    HKEY key = NULL;
    if (!openKey(&key, "read"))
        return;
    readStringValue(key, "ProxyName", ProxyName);
    readNumberValue(key, "ProxyPort", ProxyPort);
    readStringValue(key, "ProxyUsername", ProxyUsername);
    readStringValue(key, "ProxyPassword", ProxyPassword);
    readStringValue(key, "HTTPSServer", HTTPSServer);
    readNumberValue(key, "EnableProxy", EnableProxy);
    RegCloseKey(key);
}

void CConfiguration::save()
{
    HKEY key = NULL;
    if (!openKey(&key, "saved"))
        return;
    saveString(key, "ProxyName", ProxyName);
    saveString(key, "ProxyUsername", ProxyUsername);
    saveString(key, "ProxyPassword", ProxyPassword);
    saveNumber(key, "ProxyPort", ProxyPort);
    saveNumber(key, "EnableProxy", EnableProxy);
    saveString(key, "HTTPSServer", HTTPSServer);
    RegCloseKey(key);
}
