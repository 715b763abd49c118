// The card road of the main dialog: the token's start, the token provider chosen for the request,
// the certificate written to the card with the middleware restarted, the middleware's install
// folder, and the endings that stop the program.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <mfc_driver.h>

#include "QuenloDlg.h"
#include "resource.h"

#include <windows.h>
#include <wincrypt_providers.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "card_env.h"
#include "provider_env.h"
#include "token_providers.h"

using namespace cardtest;
using wincrypt::token::kProviderNames;

namespace {

// writeIssuedCertificate waits for a dialog with this caption before it writes, so the test needs
// the main dialog's exact title.
const char kMainTitle[] = "Trelvik digitalnega potrdila 3.5.0.0";

// Turns a resource string into std::string, so it compares directly with what a message box
// showed.
std::string text(UINT id) { return std::string(CQuenloDlg::loadString(id)); }

// Creates the key under HKEY_LOCAL_MACHINE, or opens it if it exists; with a null name only the
// key is made, which the "no version" case needs.
void setString(const char *key, const char *name, const char *value)
{
    HKEY h = nullptr;
    // A failed ASSERT returns from setString only, not from the calling test.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    if (name) {
        // A REG_SZ length counts the terminating zero, hence strlen + 1.
        EXPECT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                                 static_cast<DWORD>(std::strlen(value) + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(h);
}

// startCardPickup as the pickup runs it, its notice answered.
mfctest::MessageBoxSeen startCard(CQuenloDlg &dlg)
{
    // The driver is set up before startCardPickup shows its notice, so the box gets IDOK and is
    // recorded.
    mfctest::MessageBoxSeen notice;
    mfctest::Driver driver;
    driver.expectMessageBox(IDOK, &notice);
    dlg.startCardPickup();
    EXPECT_TRUE(driver.finished()) << driver.failures();
    return notice;
}

// A certificate as the server issues it: the DER of the card's authentication certificate.
DWORD giveCertificate(CQuenloDlg &dlg)
{
    // Read from the card template that SetUpTestSuite made, not from this test's copy of the
    // tokens.
    const std::string der = readText((env("SANDIVO_TEST_TMP") + "/card-template") + "/1-auth.der");
    dlg.m_certificate = new BYTE[der.size()];
    std::memcpy(dlg.m_certificate, der.data(), der.size());
    // m_certificate holds only the bytes, so the size goes back for installOnCard.
    return static_cast<DWORD>(der.size());
}

class CardMode : public CardTest
{
protected:
    void SetUp() override
    {
        CardTest::SetUp();
        // CardTest::SetUp's ASSERTs return only from it, so a fatal failure or skip there must
        // stop this SetUp as well.
        if (IsSkipped() || HasFatalFailure()) return;
        mfctest::ensureApplication();
        useTokenProvidersWithPin();
    }

    void TearDown() override
    {
        // Removing system.reg drops any registry values a test wrote, so they cannot reach the
        // next test.
        restoreDefaultPinPrompt();
        ::unlink((prefix() + "/system.reg").c_str());
        CardTest::TearDown();
    }

    static std::string containerOf(HCRYPTPROV prov)
    {
        // On failure the expectation fails and the empty name initialised here is returned.
        char name[1024] = "";
        DWORD size = sizeof name;
        EXPECT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE *>(name), &size, 0));
        return name;
    }

    // Slot descriptions are padded with blanks; only trailing spaces go, so "sign   " compares as
    // "sign".
    static std::string withoutBlanks(std::string s)
    {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }

    // A card pickup from the token's start to the write of the issued certificate, inside the
    // main dialog's modal loop; the final message box is answered and kept in `done`.
    static void writeIssuedCertificate(CQuenloDlg &dlg, mfctest::MessageBoxSeen &done)
    {
        // The token starts and its context is acquired before the modal loop; installOnCard then
        // runs inside it, once the main dialog shows.
        startCard(dlg);
        dlg.acquireTokenContext();
        const DWORD size = giveCertificate(dlg);
        mfctest::Driver driver;
        driver.expectDialog(kMainTitle).then([&] { dlg.installOnCard(size); }).expectMessageBox(IDOK, &done);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_TRUE(driver.finished()) << driver.failures();
    }
};

TEST_F(CardMode, StartWarnsAndInitialisesTheToken)
{
    CQuenloDlg dlg;
    const mfctest::MessageBoxSeen notice = startCard(dlg);
    EXPECT_EQ(notice.text, text(IDS_CARD_PICKUP_NOTICE));
    EXPECT_EQ(notice.caption, text(IDS_INFO_CAPTION));
    EXPECT_EQ(notice.icon, (UINT)MB_ICONWARNING);
    EXPECT_EQ(dlg.m_token.currentSlotCount(), 3u);
    const std::string log = readLog();
    EXPECT_NE(log.find("Initializing PKCS#11 library with C_Initialize..."), std::string::npos);
    EXPECT_NE(log.find("3 slot(s) retrieved"), std::string::npos);
}

TEST_F(CardMode, TheFirstProviderThatOpensGivesTheContext)
{
    struct Case {
        const char *what;
        // Names at other indexes get a default-constructed factory, so the provider counts as
        // missing.
        std::vector<int> registered;   // indexes into kProviderNames
        int loaded;
        // Index 1 when the first provider opens, 0 when the second opens its default container.
        int containerSlot;             // the slot whose description is the container
        // Every provider before the one that opens is missing, so this equals loaded.
        size_t notLoaded;
    } cases[] = {
        {"all three", {0, 1, 2}, 0, 1, 0},
        {"the first is missing: the second opens its default container", {1, 2}, 1, 0, 1},
        {"only the last", {2}, 2, 1, 2},
    };
    for (const Case &c : cases) {
        // Every name is reset first, the token providers are registered, and the names the case
        // leaves out are emptied again, so each case starts the same.
        for (const char *name : kProviderNames) wincrypt::registerProvider(name, wincrypt::ProviderFactory());
        wincrypt::token::registerTokenProviders();
        for (int i = 0; i < 3; ++i)
            if (std::find(c.registered.begin(), c.registered.end(), i) == c.registered.end())
                wincrypt::registerProvider(kProviderNames[i], wincrypt::ProviderFactory());
        ::unlink((prefix() + "/drive_c/Temp/trelvik.log").c_str());

        CQuenloDlg dlg;
        startCard(dlg);
        dlg.acquireTokenContext();
        ASSERT_NE(dlg.m_hProv, 0u) << c.what;
        ASSERT_EQ(g_slotDescriptions.size(), 3u) << c.what;
        EXPECT_EQ(containerOf(dlg.m_hProv), withoutBlanks(g_slotDescriptions[c.containerSlot])) << c.what;

        const std::string log = readLog();
        // Each provider up to the one that opens logs "Loading provider". For "only the last",
        // loaded is 2, so three such lines and two "Provider not loaded".
        for (int i = 0; i <= c.loaded; ++i)
            EXPECT_NE(log.find(std::string("Loading provider ") + kProviderNames[i] + "..."), std::string::npos)
                << c.what;
        // The exact count shows that no provider after the one that opened was tried.
        EXPECT_EQ(countOf(log, "Loading provider "), (size_t)c.loaded + 1) << c.what;
        EXPECT_EQ(countOf(log, "Provider not loaded"), c.notLoaded) << c.what;
        EXPECT_NE(log.find(std::string("Loaded provider ") + kProviderNames[c.loaded]), std::string::npos) << c.what;

        // In card mode the token provider's context stays held when the pickup lets go.
        dlg.m_configuration.SmartCard = 1;
        // With SmartCard set, releaseContext must leave m_hProv as it was; the test then releases
        // the handle itself, so it does not stay held into the next case.
        const HCRYPTPROV held = dlg.m_hProv;
        dlg.releaseContext();
        EXPECT_EQ(dlg.m_hProv, held) << c.what;
        EXPECT_EQ(containerOf(held), withoutBlanks(g_slotDescriptions[c.containerSlot])) << c.what;
        CryptReleaseContext(held, 0);
    }
}

TEST_F(CardMode, TheIssuedCertificateGoesToTheSignatureSlotAndTheMiddlewareRestarts)
{
    wincrypt::token::registerTokenProviders();
    // The middleware: its registry entries, its program, and the platform's taskkill.
    const std::string bin = prefix() + "/drive_c/Program Files/Personal/bin";
    const std::string system32 = prefix() + "/drive_c/Windows/system32";
    ASSERT_TRUE(run("mkdir -p '" + system32 + "'"));
    // Scripts at taskkill.exe's and the middleware's paths record their arguments and working
    // folder under the prefix.
    std::ofstream(system32 + "/taskkill.exe") << "#!/bin/sh\necho \"$@\" >'" << prefix() << "/taskkill.txt'\n";
    // pwd goes to a temporary file that is then renamed, so personal.txt appears only complete,
    // and the loop below never reads half of it.
    std::ofstream(bin + "/Personal.exe") << "#!/bin/sh\npwd >'" << prefix() << "/personal.tmp'\nmv '" << prefix()
                                         << "/personal.tmp' '" << prefix() << "/personal.txt'\n";
    ::chmod((system32 + "/taskkill.exe").c_str(), 0755);
    ::chmod((bin + "/Personal.exe").c_str(), 0755);
    // The version names the key that holds the install folder, which is the bin folder made above.
    setString("SOFTWARE\\Personal", "CurrentVersion", "4.10");
    setString("SOFTWARE\\Personal\\4.10", "PersonalInstall", "C:\\Program Files\\Personal\\bin");

    CQuenloDlg dlg;
    mfctest::MessageBoxSeen done;
    writeIssuedCertificate(dlg, done);
    EXPECT_EQ(done.text, text(IDS_CARD_WRITE_DONE));
    EXPECT_EQ(done.caption, text(IDS_INFO_CAPTION));
    EXPECT_EQ(done.icon, (UINT)MB_ICONINFORMATION);

    // Forced, with the process tree, by image name.
    EXPECT_EQ(readText(prefix() + "/taskkill.txt"), "/F /T /IM Personal.exe\n");
    // The middleware is started, not waited for.
    for (int i = 0; i < 100 && ::access((prefix() + "/personal.txt").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The loop waited up to 100 × 50 ms; the middleware must have run in its install folder.
    EXPECT_EQ(readText(prefix() + "/personal.txt"), bin + "\n");

    // The object on the signature slot: every attribute as an independent reader encodes the
    // issued certificate, linked to the slot's key.
    CK_SLOT_ID ids[3];
    CK_ULONG count = 3;
    // Only slots with a token present are listed; ids[1] is the signature token.
    ASSERT_EQ(C_GetSlotList(CK_TRUE, ids, &count), CKR_OK);
    const std::vector<CertificateObject> stored = certificatesLabelled(ids[1], "Digital Signature");
    ASSERT_EQ(stored.size(), 1u);
    const CertificateObject meant = expectedCertificateObject(readText(cardTemplate() + "/1-auth.der"), "\x5a");
    // With subject and issuer different, a write that swapped them would show in the comparison.
    ASSERT_NE(meant.subject, meant.issuer) << "the fixture's certificate must not be self-signed";
    // describe() renders each attribute on its own line, so a mismatch names which attribute
    // differs.
    EXPECT_EQ(stored[0].describe(), meant.describe());
}

// taskkill is removed and no middleware entries exist; the write must still end in the done
// message, with the middleware logged as not installed.
TEST_F(CardMode, WithoutTaskkillOrAnInstalledMiddlewareTheUserIsStillTold)
{
    wincrypt::token::registerTokenProviders();
    ::unlink((prefix() + "/drive_c/Windows/system32/taskkill.exe").c_str());
    CQuenloDlg dlg;
    mfctest::MessageBoxSeen done;
    writeIssuedCertificate(dlg, done);
    EXPECT_EQ(done.text, text(IDS_CARD_WRITE_DONE));
    EXPECT_NE(readLog().find("Assuming Nexus Personal is NOT INSTALLED"), std::string::npos) << readLog();
}

TEST_F(CardMode, TheMiddlewaresInstallFolderFromTheRegistry)
{
    struct Case {
        const char *what;
        std::function<void()> entries;
        const char *folder;
        const char *logged;
    } cases[] = {
        {"no middleware key", [] {}, "", "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\CurrentVersion not found"},
        {"no version", [] { setString("SOFTWARE\\Personal", nullptr, nullptr); }, "",
         "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\CurrentVersion not found"},
        {"no key of the version", [] { setString("SOFTWARE\\Personal", "CurrentVersion", "4.10"); }, "",
         "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10 not found"},
        {"an empty install folder", [] {
             setString("SOFTWARE\\Personal", "CurrentVersion", "4.10");
             setString("SOFTWARE\\Personal\\4.10", "PersonalInstall", "");
         }, "", "Registry entry HKEY_LOCAL_MACHINE\\SOFTWARE\\Personal\\4.10 not found"},
        {"installed", [] {
             setString("SOFTWARE\\Personal", "CurrentVersion", "4.10");
             setString("SOFTWARE\\Personal\\4.10", "PersonalInstall", "C:\\Program Files\\Personal\\");
         }, "C:\\Program Files\\Personal\\", "Current Nexus Personal version: 4.10"},
    };
    // Each case clears the registry file and the log, so neither entries nor lines of the last
    // case count.
    for (const Case &c : cases) {
        ::unlink((prefix() + "/system.reg").c_str());
        ::unlink((prefix() + "/drive_c/Temp/trelvik.log").c_str());
        c.entries();
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.personalInstallDir(), c.folder) << c.what;
        const std::string log = readLog();
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
        // "NOT INSTALLED" must be logged exactly when no folder is found.
        EXPECT_EQ(log.find("NOT INSTALLED") == std::string::npos, *c.folder != '\0') << c.what;
    }
}

// ---- endings that stop the program: one per test, each in a child process ------------------

mfctest::MessageBoxSeen g_seen;
// Registered with atexit in the child, so the box it saw reaches the parent through a file when it
// exits.
void reportBox() { writeBoxReport(g_seen.caption, g_seen.icon, g_seen.text); }

// Runs `steps` in a child that must end with exit code 1 after the box with `message` and the
// caption "ERROR", having logged `logged`.
void expectFatal(const std::function<void(CQuenloDlg &)> &steps, UINT message, const std::string &logged)
{
    // An older report is removed, so a child that ends before writing its own cannot pass on a
    // stale one.
    std::remove(boxReportPath().c_str());
    // The child must exit with code 1; its standard error is not matched. Its driver answers the
    // error box and keeps it in g_seen for reportBox.
    EXPECT_EXIT(
        {
            std::atexit(reportBox);
            CQuenloDlg dlg;
            startCard(dlg);
            mfctest::Driver driver;
            driver.expectMessageBox(IDOK, &g_seen);
            steps(dlg);
        },
        ::testing::ExitedWithCode(1), "");
    // Read only once the child has ended, when its atexit handler has written the report.
    const BoxReport box = readBoxReport();
    EXPECT_EQ(box.caption, "ERROR");
    EXPECT_EQ(box.icon, (unsigned)MB_ICONERROR);
    EXPECT_EQ(box.text, text(message));
    EXPECT_NE(readLog().find(logged), std::string::npos) << readLog();
}

TEST_F(CardMode, NoCertificateOnAnyTokenEndsTheProgram)
{
    // Emptying the tokens folder leaves the reader with no initialised token.
    removeCard();
    expectFatal([](CQuenloDlg &dlg) { dlg.acquireTokenContext(); }, IDS_CARD_NOT_FOUND,
                "CryptAcquireContext: No smartcard or USB token inserted!");
}

TEST_F(CardMode, ACardWithoutASecondSlotEndsTheProgram)
{
    // Only the authentication token: there is no signature slot to name the container.
    ::setenv("CARD_MODULE_SLOTS", "1", 1);
    expectFatal([](CQuenloDlg &dlg) { dlg.acquireTokenContext(); }, IDS_CARD_NOT_FOUND,
                "CryptAcquireContext: No signature slot on the smartcard or USB token!");
}

TEST_F(CardMode, NoProviderThatOpensEndsTheProgram)
{
    // This test registers no token providers, so all three names are tried and none opens.
    expectFatal([](CQuenloDlg &dlg) { dlg.acquireTokenContext(); }, IDS_SYSTEM_ERROR,
                "CryptAcquireContext: " + std::to_string((int)NTE_KEYSET_NOT_DEF));
    const std::string log = readLog();
    EXPECT_EQ(countOf(log, "Provider not loaded"), 3u);
    EXPECT_EQ(countOf(log, "Loading provider "), 3u);
}

TEST_F(CardMode, ARefusedWriteEndsTheProgram)
{
    // The module refuses the write; CardTest::SetUp unsets the variable again for the next test.
    wincrypt::token::registerTokenProviders();
    ::setenv("CARD_MODULE_WRITE_PROTECTED", "1", 1);
    expectFatal(
        [](CQuenloDlg &dlg) {
            dlg.acquireTokenContext();
            dlg.installOnCard(giveCertificate(dlg));
        },
        IDS_SYSTEM_ERROR, "writeCertificate: 226");
}

}  // namespace
