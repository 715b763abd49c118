// The program's settings: server address, HTTP proxy and the card flag, kept in the current
// user's registry under one subkey.
#pragma once

#include <afxwin.h>

// The subkey under HKEY_CURRENT_USER that the main dialog and the settings dialog both use.
#define QUENLO_SETTINGS_KEY "Software\\Kovrin\\Trelvik"

class CConfiguration
{
public:
    explicit CConfiguration(const char *subkey);
    virtual ~CConfiguration();

    CConfiguration(const CConfiguration &) = default;
    CConfiguration &operator=(const CConfiguration &) = default;

    // Overwrites the fields whose values the registry holds. Settings that cannot be read are
    // reported in the application log; the fields keep their values.
    void load();
    // Writes the six registry values (the card flag is never stored). A key that cannot be
    // opened is reported in the application log and nothing is written.
    void save();

    DWORD EnableProxy;
    DWORD SmartCard;        // card flag: lives only in memory
    CString ProxyName;
    DWORD ProxyPort;
    CString ProxyUsername;
    CString ProxyPassword;
    CString HTTPSServer;
    CString m_subkey;

private:
    // `purpose` says in the log what could not be done: "read" or "saved".
    bool openKey(HKEY *key, const char *purpose) const;
};
