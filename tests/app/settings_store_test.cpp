// The settings record and the registry wrapper against the registry stand-in, with the hive file
// read back as text where the stored form matters.
#include <gtest/gtest.h>

#include "Configuration.h"
#include "Registry.h"
#include "resource.h"

#include <direct.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// hiveValues finds the key by its literal path in the hive text, not by this constant, so the two
// must name the same key or hiveValues returns nothing.
const char kKey[] = QUENLO_SETTINGS_KEY;

// Writes one value under the settings key, creating the key when needed.
void setValue(const char *name, DWORD type, const void *data, DWORD size)
{
    HKEY key = NULL;
    DWORD disposition = 0;
    // Inside this void helper, a failed ASSERT returns from the helper only, and the calling test
    // carries on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, NULL,
                              &key, &disposition),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

void setString(const char *name, const std::string &value, DWORD type = REG_SZ)
{
    // The size counts the terminator, so "abc" is stored as 4 bytes. Passing REG_EXPAND_SZ keeps
    // the same bytes and changes only the type.
    setValue(name, type, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void setNumber(const char *name, DWORD value) { setValue(name, REG_DWORD, &value, sizeof(value)); }

// The value lines of the settings key in the current user's hive file: name -> stored text
// (as the export format writes it, e.g. "dword:00001f90" or "\"text\"").
std::map<std::string, std::string> hiveValues()
{
    // SANDIVO_PREFIX must be set. A hive file that is missing yields an empty map.
    std::ifstream in(std::string(std::getenv("SANDIVO_PREFIX")) + "/user.reg");
    std::map<std::string, std::string> values;
    std::string line;
    bool inKey = false;
    while (std::getline(in, line)) {
        // The carriage return is stripped so that files with CRLF line ends give the same names
        // and values.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Each section header switches inKey. Only lines under the exact header of the
            // settings key count, which leaves out any subkey, since a subkey has its own header.
            inKey = line == "[HKEY_CURRENT_USER\\Software\\Kovrin\\Trelvik]";
            continue;
        }
        // Value lines start with a quote. Default-value lines ("@=") and continuation lines are
        // skipped.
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
    // Deleting the hive file gives each test an empty user. std::remove fails quietly when the
    // file is absent.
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
    // Constructing the record is enough to create the key, since the RegOpenKeyExA below must
    // succeed.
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
    // The key exists but holds no values, so construction writes nothing into it.
    EXPECT_TRUE(hiveValues().empty());
}

TEST_F(Settings, SaveWritesExactlySixValuesThatTheNextRecordReads)
{
    {
        // The record lives in its own scope so that the hive is read only after save() and the
        // record's destruction.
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
    // Six values are counted because SmartCard is set but never written. The port 3128 is 0xc38,
    // stored as dword:00000c38.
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
    // The temporary saves only defaults. The port 8080 is 0x1f90, hence dword:00001f90, and the
    // empty proxy name is written as "" rather than left out.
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
    // Values that are not set (ProxyPort, ProxyUsername) must keep their defaults, while the ones
    // that are set replace them.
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
    // The letters cycle from a to z, so a cut at the wrong offset shows as different text and not
    // only as a different length.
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
    // The log goes to C:\Temp, which the test reads as drive_c/Temp under the prefix. _mkdir's
    // failure when the folder already exists is ignored.
    _mkdir("C:\\Temp");   // may be there from an earlier test
    auto damage = [&] {
        // The hive ends inside a quoted value, with no closing quote and no newline.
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

    // Damage found on load gives one report, and the record keeps every default.
    damage();
    CConfiguration config(kKey);
    EXPECT_TRUE(config.ProxyName.IsEmpty());
    EXPECT_STREQ(config.HTTPSServer, defaultServer());
    EXPECT_EQ(reports(), 1);

    // The hive is damaged again before the save. The save adds a second report and still writes,
    // so ProxyName reads back afterwards.
    damage();
    config.ProxyName = "proxy.example.si";
    config.save();
    EXPECT_EQ(reports(), 2);
    EXPECT_EQ(hiveValues().at("ProxyName"), "\"proxy.example.si\"");
}

// Settings that exist but cannot be read are reported as damaged ones are, and left as they are:
// the defaults serve, and a save fails without replacing what could not be read. Each case runs
// in a child process. Root reads a file of mode 000 all the same, so a root run gives that child
// the test's folders and continues it as another user, for whom the fault holds.
TEST_F(Settings, UnreadableSettingsAreReportedAndLeftAsTheyAre)
{
    const std::string prefix = std::getenv("SANDIVO_PREFIX");
    const std::string hive = prefix + "/user.reg";
    const std::string stored = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kovrin\\Trelvik]\n"
                               "\"HTTPSServer\"=\"https://own.example.si/cs\"\n";
    _mkdir("C:\\Temp");
    const std::string log = prefix + "/drive_c/Temp/trelvik.log";

    struct Case {
        const char *fault;
        bool asOtherUser;
        long code;
    } cases[] = {
        {"no permission", true, ERROR_ACCESS_DENIED},
        {"a folder in its place", false, ERROR_CANTREAD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        std::remove(log.c_str());
        if (c.asOtherUser) {
            std::ofstream(hive, std::ios::binary) << stored;
            // With mode 000, any user other than root is refused the read.
            ASSERT_EQ(chmod(hive.c_str(), 0), 0);
        } else {
            // A folder stands at the hive's path, with the stored text in a file inside it, so
            // that text can be checked afterwards.
            ASSERT_EQ(mkdir(hive.c_str(), 0700), 0);
            std::ofstream(hive + "/inside", std::ios::binary) << stored;
        }

        // The case runs in a child process because setuid cannot be undone; the parent keeps its
        // user and checks the log and the hive afterwards.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.asOtherUser && geteuid() == 0) {
                const std::string tree = std::getenv("SANDIVO_TEST_TMP");
                // The test tree goes to the new owner so that the child can still reach the prefix
                // and the log. Supplementary groups and the group are dropped before the user,
                // because after setuid the process can no longer change them.
                if (std::system(("chown -R 65534:65534 '" + tree + "'").c_str()) != 0 || setgroups(0, nullptr) != 0 ||
                    setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(10);
            }
            // Exit code 11 reports that the fault does not hold for this user, for example a user
            // who can read the file despite mode 000.
            if (c.asOtherUser && access(hive.c_str(), R_OK) == 0)
                _exit(11);   // the fault does not hold for this user
            CConfiguration config(kKey);
            const bool defaults = config.HTTPSServer == defaultServer() && config.ProxyName.IsEmpty();
            config.ProxyName = "proxy.example.si";
            config.save();
            // _exit ends the child without running the parent's exit handlers or the test
            // framework's teardown. Exit code 12 means the load did not fall back to the defaults.
            _exit(defaults ? 0 : 12);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Exit codes 10 and 11 mean the case could not be set up, not that the settings code
        // failed.
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become another user, 11: the file was readable, "
                                             "12: not the defaults";

        // One line for the load and one for the save, each naming the key and the error.
        std::ifstream in(log);
        std::string line;
        std::vector<std::string> reports;
        while (std::getline(in, line))
            if (line.find("Software\\Kovrin\\Trelvik cannot be") != std::string::npos)
                reports.push_back(line);
        EXPECT_EQ(reports.size(), 2u) << "log:\n" << std::ifstream(log).rdbuf();
        // For the permission case, ERROR_ACCESS_DENIED is 5, so the expected text is "the registry
        // reports 5;".
        const std::string reported = "the registry reports " + std::to_string(c.code) + ";";
        // The guard keeps a wrong count from indexing past the vector.
        if (reports.size() == 2) {
            EXPECT_NE(reports[0].find("cannot be read: " + reported), std::string::npos) << reports[0];
            EXPECT_NE(reports[1].find("cannot be saved: " + reported), std::string::npos) << reports[1];
        }

        // What could not be read is still there, as it was.
        struct stat st;
        if (c.asOtherUser) {
            ASSERT_EQ(stat(hive.c_str(), &st), 0);
            // A mode that is still 000 shows that the save did not replace the file. The chmod
            // that follows lets the parent read the file and then delete it.
            EXPECT_EQ(st.st_mode & 07777, 0u);
            chmod(hive.c_str(), 0600);
            std::stringstream text;
            text << std::ifstream(hive, std::ios::binary).rdbuf();
            EXPECT_EQ(text.str(), stored);
            std::remove(hive.c_str());
        } else {
            ASSERT_EQ(stat(hive.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            std::stringstream text;
            text << std::ifstream(hive + "/inside", std::ios::binary).rdbuf();
            EXPECT_EQ(text.str(), stored);
            // The inner file goes first, since rmdir removes only an empty folder.
            std::remove((hive + "/inside").c_str());
            rmdir(hive.c_str());
        }
    }
}

TEST_F(Settings, CopyCarriesEveryValue)
{
    CConfiguration a(kKey);
    a.ProxyName = "host";
    a.ProxyPort = 1;
    a.SmartCard = 1;
    CConfiguration b(kKey);
    // Assignment carries SmartCard too, even though save never stores it.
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
    // A missing value and a stored empty string both read as "", and only status() tells them
    // apart.
    EXPECT_EQ(settings.readString("Missing"), "");
    EXPECT_EQ(settings.status(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(settings.readString(NULL), "");

    // The key does not exist and is opened without create, so the wrapper holds no handle and the
    // read that follows fails with ERROR_INVALID_HANDLE.
    CRegistry absent(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal", false);
    EXPECT_NE(absent.status(), ERROR_SUCCESS);
    EXPECT_EQ(absent.readString("CurrentVersion"), "");
    EXPECT_EQ(absent.status(), ERROR_INVALID_HANDLE) << "the read with no key open sets the status";

    {
        // Create mode makes the key together with its missing parent. The scope closes it before
        // the reopen checks that it persists.
        CRegistry created(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal\\1.0", true);
        EXPECT_EQ(created.status(), ERROR_SUCCESS);
    }
    CRegistry reopened(HKEY_LOCAL_MACHINE, "SOFTWARE\\Personal\\1.0", false);
    EXPECT_EQ(reopened.status(), ERROR_SUCCESS);
}

}  // namespace
