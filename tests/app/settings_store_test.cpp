// The settings record and the registry wrapper against the registry stand-in, with the hive file
// read back as text where the stored form matters.
#include <gtest/gtest.h>

#include "Configuration.h"
#include "Registry.h"
#include "resource.h"

#include <direct.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

const char kKey[] = QUENLO_SETTINGS_KEY;

// Writes one value under the settings key, creating the key when needed.
void setValue(const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY key = NULL;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                              &key, &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void setString(const char *name, const std::string &value, DWORD type = REG_SZ)
{
    setValue(name, type, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void setNumber(const char *name, DWORD value) { setValue(name, REG_DWORD, &value, sizeof(value)); }

// The value lines of the settings key in the current user's hive file: name -> stored text
// (as the export format writes it, e.g. "dword:00001f90" or "\"text\"").
std::map<std::string, std::string> hiveValues()
{
    std::ifstream in(std::string(std::getenv("SANDIVO_PREFIX")) + "/user.reg");
    std::map<std::string, std::string> values;
    std::string line;
    bool inKey = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inKey = line == "[HKEY_CURRENT_USER\\Software\\Kovrin\\Trelvik]";
            continue;
        }
        if (!inKey || line.empty() || line[0] != '"')
            continue;
        const size_t close = line.find("\"=");
        if (close != std::string::npos)
            values[line.substr(1, close - 1)] = line.substr(close + 2);
    }
    return values;
}

// Every test starts with a user who has no settings yet.
class Settings : public ::testing::Test
{
protected:
    void SetUp() override { std::remove((std::string(std::getenv("SANDIVO_PREFIX")) + "/user.reg").c_str()); }
};

CString defaultServer()
{
    CString text;
    text.LoadString(IDS_DEFAULT_SERVER);
    return text;
}

TEST_F(Settings, FirstUseCreatesTheEmptyKeyAndKeepsTheDefaults)
{
    CConfiguration config(kKey);
    EXPECT_EQ(config.EnableProxy, 0u);
    EXPECT_EQ(config.SmartCard, 0u);
    EXPECT_EQ(config.ProxyPort, 8080u);
    EXPECT_TRUE(config.ProxyName.IsEmpty());
    EXPECT_TRUE(config.ProxyUsername.IsEmpty());
    EXPECT_TRUE(config.ProxyPassword.IsEmpty());
    EXPECT_STREQ(config.HTTPSServer, defaultServer());
    EXPECT_NE(std::string(config.HTTPSServer).find("https://"), std::string::npos);

    HKEY key = NULL;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(hiveValues().empty());
}

TEST_F(Settings, SaveWritesExactlySixValuesThatTheNextRecordReads)
{
    {
        CConfiguration config(kKey);
        config.EnableProxy = 1;
        config.SmartCard = 1;
        config.ProxyName = "proxy.example.si";
        config.ProxyPort = 3128;
        config.ProxyUsername = "janez";
        config.ProxyPassword = "skrivnost";
        config.save();
    }

    const auto values = hiveValues();
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values.at("ProxyName"), "\"proxy.example.si\"");
    EXPECT_EQ(values.at("ProxyUsername"), "\"janez\"");
    EXPECT_EQ(values.at("ProxyPassword"), "\"skrivnost\"");
    EXPECT_EQ(values.at("ProxyPort"), "dword:00000c38");
    EXPECT_EQ(values.at("EnableProxy"), "dword:00000001");
    EXPECT_EQ(values.at("HTTPSServer"), "\"" + std::string(defaultServer()) + "\"");

    CConfiguration reread(kKey);
    EXPECT_EQ(reread.EnableProxy, 1u);
    EXPECT_EQ(reread.SmartCard, 0u) << "the card flag is never stored";
    EXPECT_STREQ(reread.ProxyName, "proxy.example.si");
    EXPECT_EQ(reread.ProxyPort, 3128u);
    EXPECT_STREQ(reread.ProxyUsername, "janez");
    EXPECT_STREQ(reread.ProxyPassword, "skrivnost");
}

TEST_F(Settings, EmptyTextsAreStoredAsEmptyStrings)
{
    CConfiguration(kKey).save();
    const auto values = hiveValues();
    EXPECT_EQ(values.size(), 6u);
    EXPECT_EQ(values.at("ProxyName"), "\"\"");
    EXPECT_EQ(values.at("ProxyPort"), "dword:00001f90");
}

TEST_F(Settings, LoadTakesWhatIsStoredAndKeepsDefaultsForTheRest)
{
    setString("ProxyName", "%USERDOMAIN%\\proxy", REG_EXPAND_SZ);
    setString("HTTPSServer", "https://test.example.si/ca/CertificateServer/services/cserverSOAP");
    setNumber("EnableProxy", 1);

    CConfiguration config(kKey);
    EXPECT_STREQ(config.ProxyName, "%USERDOMAIN%\\proxy") << "taken unexpanded";
    EXPECT_STREQ(config.HTTPSServer, "https://test.example.si/ca/CertificateServer/services/cserverSOAP");
    EXPECT_EQ(config.EnableProxy, 1u);
    EXPECT_EQ(config.ProxyPort, 8080u);
    EXPECT_TRUE(config.ProxyUsername.IsEmpty());
}

TEST_F(Settings, ValueLongerThanTheLoadBufferIsCut)
{
    std::string longName(1500, 'a');
    for (size_t i = 0; i < longName.size(); ++i)
        longName[i] = static_cast<char>('a' + i % 26);
    setString("ProxyName", longName);

    CConfiguration config(kKey);
    EXPECT_EQ(config.ProxyName.GetLength(), 999);
    EXPECT_EQ(std::string(config.ProxyName), longName.substr(0, 999));
}

// A damaged hive loses the user's settings; the application log says so, whether loading or
// saving meets the damage, and what is saved then is kept.
TEST_F(Settings, DamagedSettingsAreReportedInTheLog)
{
    const std::string prefix = std::getenv("SANDIVO_PREFIX");
    _mkdir("C:\\Temp");   // may be there from an earlier test
    auto damage = [&] {
        std::ofstream(prefix + "/user.reg", std::ios::binary)
            << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kovrin\\Trelvik]\n"
            << "\"ProxyName\"=\"proxy.exa";   // cut short
    };
    auto reports = [&] {
        std::ifstream in(prefix + "/drive_c/Temp/trelvik.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            n += line.find("Software\\Kovrin\\Trelvik were lost: the registry was damaged (1015)") !=
                 std::string::npos;
        return n;
    };

    damage();
    CConfiguration config(kKey);
    EXPECT_TRUE(config.ProxyName.IsEmpty());
    EXPECT_STREQ(config.HTTPSServer, defaultServer());
    EXPECT_EQ(reports(), 1);

    damage();
    config.ProxyName = "proxy.example.si";
    config.save();
    EXPECT_EQ(reports(), 2);
    EXPECT_EQ(hiveValues().at("ProxyName"), "\"proxy.example.si\"");
}

TEST_F(Settings, CopyCarriesEveryValue)
{
    CConfiguration a(kKey);
    a.ProxyName = "host";
    a.ProxyPort = 1;
    a.SmartCard = 1;
    CConfiguration b(kKey);
    b = a;
    EXPECT_STREQ(b.ProxyName, "host");
    EXPECT_EQ(b.ProxyPort, 1u);
    EXPECT_EQ(b.SmartCard, 1u);
}

TEST_F(Settings, RegistryReadsStringsAndReportsMissingKeysAndValues)
{
    setString("ProxyUsername", "uporabnik");

    CRegistry settings(HKEY_CURRENT_USER, kKey, false);
    EXPECT_EQ(settings.status(), ERROR_SUCCESS);
    EXPECT_EQ(settings.readString("ProxyUsername"), "uporabnik");
    EXPECT_EQ(settings.readString("Missing"), "");
    EXPECT_EQ(settings.status(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(settings.readString(NULL), "");

    CRegistry absent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", false);
    EXPECT_NE(absent.status(), ERROR_SUCCESS);
    EXPECT_EQ(absent.readString("CurrentVersion"), "");
    EXPECT_EQ(absent.status(), ERROR_INVALID_HANDLE) << "the read with no key open sets the status";

    {
        CRegistry created(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal\\1.0", true);
        EXPECT_EQ(created.status(), ERROR_SUCCESS);
    }
    CRegistry reopened(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal\\1.0", false);
    EXPECT_EQ(reopened.status(), ERROR_SUCCESS);
}

}  // namespace
