// The pickup's input check, and a pickup that the user abandons at the pass-phrase dialog.
#include "pickup_env.h"

#include "fixture_process.h"
#include "resource.h"

#include <string>
#include <vector>

using namespace pickup_env;

namespace {

const char kReference[] = "2026-0007-0000-0000-0000-01";

class PickupInput : public PickupTest
{
};

// A refused input shows its message before any key is made; nothing reaches the server (no
// server is even configured) and no pass phrase is asked for.
TEST_F(PickupInput, RefusedInputShowsItsMessageAndMakesNothing)
{
    struct Case
    {
        const char *reference;
        const char *password;
        UINT message;
    };
    const Case cases[] = {
        {"", "geslo", IDS_REFERENCE_EMPTY},
        {"", "", IDS_REFERENCE_EMPTY},                               // the password is not looked at
        {"12345678901234567890123456A", "geslo", IDS_REFERENCE_CHARACTERS},   // 27, a letter last
        {"12345678901234567890123456", "geslo", IDS_REFERENCE_CHARACTERS},    // 26 digits
        {"2026 0007-0000-0000-0000-01", "geslo", IDS_REFERENCE_CHARACTERS},   // a blank
        {"2026-0007-0000-0000-0000-0ž", "geslo", IDS_REFERENCE_CHARACTERS},   // a letter beyond ASCII
        {kReference, "", IDS_PASSWORD_EMPTY},
    };

    mfctest::Driver driver(20000);
    std::vector<mfctest::MessageBoxSeen> seen(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        attempt(driver, cases[i].reference, cases[i].password, false);
        driver.expectMessageBox(IDOK, &seen[i]);
    }
    driver.expectDialog(kMainTitle).click(IDCANCEL);
    CQuenloDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_TRUE(driver.finished()) << driver.failures();

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string("reference \"") + cases[i].reference + "\"");
        EXPECT_EQ(seen[i].text, loaded(cases[i].message));
        EXPECT_EQ(seen[i].caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(seen[i].icon, static_cast<UINT>(MB_ICONERROR));
    }
    EXPECT_EQ(driver.messageBoxes().size(), std::size(cases));
    EXPECT_EQ(logLines("Input parameters are invalid!").size(), std::size(cases));
    EXPECT_TRUE(logLines("Using server address").empty());
    EXPECT_EQ(dlg.m_hProv, 0u);
    EXPECT_EQ(dlg.m_signedRequest, nullptr);
}

// Cancelling the pass-phrase dialog ends the pickup without a word: no message, no log line, no
// backup, no call; the dialog stays open.
TEST_F(PickupInput, CancelledPassPhraseEndsThePickupSilently)
{
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kReference, "geslo", "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    mfctest::Driver driver(60000);
    attempt(driver, kReference, "geslo", true, "");
    driver.expectDialog(kMainTitle).click(IDCANCEL);
    CQuenloDlg dlg;
    const std::string before = logText();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_TRUE(driver.finished()) << driver.failures();

    EXPECT_TRUE(driver.messageBoxes().empty());
    EXPECT_TRUE(dlg.m_passPhrase.IsEmpty());
    EXPECT_TRUE(filesIn(backupFolder()).empty());
    EXPECT_TRUE(capturedBodies(server.captureDir()).empty());
    // The only new line is the dialog's start banner.
    const std::string added = logText().substr(before.size());
    EXPECT_EQ(added.find("\n"), added.size() - 1) << added;
    EXPECT_NE(added.find("Quenlo application enter"), std::string::npos) << added;
}

}  // namespace
