// The main dialog as a user meets it: title, the two fields, the system menu's About box, the
// manual and the settings dialog, driven through the framework's test driver.
#include <gtest/gtest.h>

#include "Container.h"
#include "QuenloApp.h"
#include "QuenloDlg.h"
#include "SettingsDialog.h"
#include "pickup_support.h"
#include "resource.h"

#include <mfc_driver.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace pickup_test;

namespace {

const char kMainTitle[] = "Trelvik digitalnega potrdila 3.5.0.0";
const char kManualTitle[] = "Navodila za uporabo";

int visibleWindows(const std::string &title)
{
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().toStdString() == title)
            ++count;
    return count;
}

class MainDialog : public ::testing::Test
{
protected:
    void SetUp() override { mfctest::ensureApplication(); }
};

TEST_F(MainDialog, FieldsTakeTwentySevenAndTwelveCharactersAndTheReferenceHandsOnTheFocus)
{
    const std::string reference = "12345678901234567890-123456";   // 27 characters
    CQuenloDlg dlg;
    mfctest::Driver driver;
    driver.expectDialog(kMainTitle)
        .check([](mfctest::DialogView &v) {
            EXPECT_EQ(v.focusId(), IDC_REFERENCE);
            EXPECT_TRUE(v.passwordStyle(IDC_PASSWORD_FIELD));
        })
        // Typing: the 27th character moves the focus; more characters are refused.
        .type(IDC_REFERENCE, reference.substr(0, 26))
        .check([](mfctest::DialogView &v) { EXPECT_EQ(v.focusId(), IDC_REFERENCE); })
        .type(IDC_REFERENCE, reference.substr(26))
        .check([](mfctest::DialogView &v) { EXPECT_EQ(v.focusId(), IDC_PASSWORD_FIELD); })
        .type(IDC_REFERENCE, "999")
        .type(IDC_PASSWORD_FIELD, "abcdefghijklmnop")
        .check([&](mfctest::DialogView &v) {
            EXPECT_EQ(v.text(IDC_REFERENCE), reference);
            EXPECT_EQ(v.text(IDC_PASSWORD_FIELD), "abcdefghijkl");
        })
        // Deleting the last character and typing it again moves the focus again.
        .focus(IDC_REFERENCE)
        .key(Qt::Key_End)
        .key(Qt::Key_Backspace)
        .check([](mfctest::DialogView &v) { EXPECT_EQ(v.focusId(), IDC_REFERENCE); })
        .type(IDC_REFERENCE, "6")
        .check([](mfctest::DialogView &v) { EXPECT_EQ(v.focusId(), IDC_PASSWORD_FIELD); })
        // Pasting: cut at the limits, and a pasted full reference moves the focus too.
        .setText(IDC_REFERENCE, "")
        .setText(IDC_PASSWORD_FIELD, "")
        .paste(IDC_REFERENCE, reference + "0000")
        .check([&](mfctest::DialogView &v) {
            EXPECT_EQ(v.text(IDC_REFERENCE), reference);
            EXPECT_EQ(v.focusId(), IDC_PASSWORD_FIELD);
        })
        .paste(IDC_PASSWORD_FIELD, "0123456789abcdefgh")
        .check([](mfctest::DialogView &v) { EXPECT_EQ(v.text(IDC_PASSWORD_FIELD), "0123456789ab"); })
        .click(IDCANCEL);

    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(std::string(dlg.m_reference), reference);
    EXPECT_EQ(dlg.m_hProv, 0u);
}

TEST_F(MainDialog, CloseReleasesTheContextOfAnUnfinishedPickup)
{
    CQuenloDlg dlg;
    const CString name = newContainerName();
    ASSERT_TRUE(CryptAcquireContextA(&dlg.m_hProv, name, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    mfctest::Driver driver;
    driver.expectDialog(kMainTitle).key(Qt::Key_Escape);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(dlg.m_hProv, 0u);
    EXPECT_TRUE(pickup_test::containerExists(name)) << "closing deletes no container";
}

TEST_F(MainDialog, SystemMenuOpensTheAboutBox)
{
    CQuenloDlg dlg;
    mfctest::Driver driver;
    driver.expectDialog(kMainTitle)
        .rightClick()
        .chooseMenuItem(IDM_ABOUTBOX)
        .expectDialog("About Quenlo")
        .key(Qt::Key_Escape)
        .expectDialog(kMainTitle)
        .click(IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(driver.finished()) << driver.failures();
}

TEST_F(MainDialog, ManualIsShownOnceThenBroughtToTheFront)
{
    CQuenloDlg dlg;
    mfctest::Driver driver;
    driver.expectDialog(kMainTitle)
        .then([] { EXPECT_EQ(visibleWindows(kManualTitle), 0) << "the manual starts hidden"; })
        .click(IDC_MANUAL)
        .useWindow(kManualTitle)
        .check([](mfctest::DialogView &v) {
            EXPECT_NE(v.text(IDC_MANUAL_TITLE).find("Navodila"), std::string::npos);
            EXPECT_GT(v.text(IDC_MANUAL_BODY).size(), 1000u);
        })
        .expectDialog(kMainTitle)
        .then([] {
            // The main dialog has the focus again; the second press brings the manual forward.
            EXPECT_EQ(visibleWindows(kManualTitle), 1);
        })
        .click(IDC_MANUAL)
        .then([] {
            EXPECT_EQ(visibleWindows(kManualTitle), 1) << "never a second manual";
            QWidget *active = QApplication::activeWindow();
            ASSERT_NE(active, nullptr);
            EXPECT_EQ(active->windowTitle().toStdString(), kManualTitle);
        })
        .expectDialog(kMainTitle)
        .click(IDCANCEL);
    dlg.DoModal();
    EXPECT_TRUE(driver.finished()) << driver.failures();
}

TEST_F(MainDialog, TheFirstStartMakesTheLogFolderAndLaterStartsLogTheBanner)
{
    // A machine without the log folder (other tests of this program may have made it).
    ASSERT_EQ(std::system(("rm -rf '" + prefix() + "/drive_c/Temp'").c_str()), 0);
    const std::string log = prefix() + "/drive_c/Temp/trelvik.log";
    for (int start = 0; start < 2; ++start) {
        CQuenloDlg dlg;
        mfctest::Driver driver;
        driver.expectDialog(kMainTitle).click(IDCANCEL);
        dlg.DoModal();
        EXPECT_TRUE(driver.finished()) << driver.failures();
    }
    // The first start logged before the folder existed: one banner, from the second start.
    const std::string text = readText(log);
    const std::string banner = "========== Quenlo application enter ==========";
    const size_t first = text.find(banner);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(banner, first + 1), std::string::npos);
}

// Settings that cannot be read are in the log as soon as the program has started, also on a first
// start, when the log's folder does not exist yet: support sees why the user's server and proxy
// were not used without a pickup having been tried.
TEST_F(MainDialog, SettingsThatCannotBeReadAreLoggedWhenTheProgramStarts)
{
    ASSERT_EQ(std::system(("rm -rf '" + prefix() + "/drive_c/Temp'").c_str()), 0);
    const std::string hive = prefix() + "/user.reg";
    std::remove(hive.c_str());
    ASSERT_EQ(std::system(("mkdir '" + hive + "'").c_str()), 0);   // a folder in its place
    {
        CQuenloDlg dlg;
        mfctest::Driver driver;
        driver.expectDialog(kMainTitle).click(IDCANCEL);
        dlg.DoModal();
        EXPECT_TRUE(driver.finished()) << driver.failures();
    }
    std::system(("rmdir '" + hive + "'").c_str());
    const std::string text = readText(prefix() + "/drive_c/Temp/trelvik.log");
    EXPECT_NE(text.find("Settings under HKEY_CURRENT_USER\\Software\\Kovrin\\Trelvik cannot be read: the registry "
                        "reports 1012;"),
              std::string::npos)
        << text;
}

// Registry values of the settings key, read back through the registry functions.
std::map<std::string, std::string> storedSettings()
{
    std::map<std::string, std::string> values;
    HKEY key = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, QUENLO_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (const char *name : {"ProxyName", "ProxyPort", "ProxyUsername", "ProxyPassword", "HTTPSServer", "EnableProxy"}) {
        BYTE data[2048];
        DWORD size = sizeof(data);
        DWORD type = 0;
        if (RegQueryValueExA(key, name, NULL, &type, data, &size) != ERROR_SUCCESS)
            continue;
        if (type == REG_DWORD)
            values[name] = std::to_string(*reinterpret_cast<DWORD *>(data));
        else
            values[name] = std::string(reinterpret_cast<char *>(data));
    }
    RegCloseKey(key);
    return values;
}

const int kProxyControls[] = {IDC_PROXY_NAME_LABEL, IDC_PROXY_NAME,  IDC_PROXY_PORT_LABEL, IDC_PROXY_PORT,
                              IDC_PROXY_USER_LABEL, IDC_PROXY_USER, IDC_PROXY_PASSWORD_LABEL, IDC_PROXY_PASSWORD};

void expectProxyControls(mfctest::DialogView &v, bool enabled)
{
    for (int id : kProxyControls)
        EXPECT_EQ(v.enabled(id), enabled) << "control " << id;
}

TEST_F(MainDialog, SettingsEnableTheProxyFieldsRefuseABadPortAndSaveSixValues)
{
    CQuenloDlg dlg;
    mfctest::MessageBoxSeen portMessage;
    mfctest::Driver driver;
    driver.expectDialog(kMainTitle)
        .click(IDC_SETTINGS)
        .expectDialog("Nastavitve")
        .check([](mfctest::DialogView &v) {
            EXPECT_FALSE(v.visible(IDC_SMART_CARD));
            EXPECT_EQ(v.checked(IDC_USE_PROXY), BST_UNCHECKED);
            EXPECT_EQ(v.text(IDC_PROXY_PORT), "8080");
            expectProxyControls(v, false);
            EXPECT_TRUE(v.enabled(IDOK));
        })
        .click(IDC_USE_PROXY)
        .check([](mfctest::DialogView &v) {
            expectProxyControls(v, true);
            EXPECT_FALSE(v.enabled(IDOK)) << "proxy on without a host";
        })
        .type(IDC_PROXY_NAME, "proxy.example.si")
        .check([](mfctest::DialogView &v) { EXPECT_TRUE(v.enabled(IDOK)); })
        .setText(IDC_PROXY_PORT, "31x8")
        .setText(IDC_PROXY_USER, "janez")
        .setText(IDC_PROXY_PASSWORD, "skrivnost")
        .click(IDOK)
        .expectMessageBox(IDOK, &portMessage)
        .expectDialog("Nastavitve")
        .check([](mfctest::DialogView &v) {
            EXPECT_EQ(v.focusId(), IDC_PROXY_PORT);
            EXPECT_EQ(v.text(IDC_PROXY_NAME), "proxy.example.si") << "entries are kept";
        })
        .then([] { EXPECT_TRUE(storedSettings().empty()) << "nothing saved"; })
        .setText(IDC_PROXY_PORT, "3128")
        .click(IDOK)
        .expectDialog(kMainTitle)
        .then([] {
            const auto values = storedSettings();
            EXPECT_EQ(values.size(), 6u);
            EXPECT_EQ(values.at("EnableProxy"), "1");
            EXPECT_EQ(values.at("ProxyName"), "proxy.example.si");
            EXPECT_EQ(values.at("ProxyPort"), "3128");
            EXPECT_EQ(values.at("ProxyUsername"), "janez");
            EXPECT_EQ(values.at("ProxyPassword"), "skrivnost");
            EXPECT_EQ(values.at("HTTPSServer"), loaded(IDS_DEFAULT_SERVER));
        })
        // A second run shows what was saved; unchecking the proxy disables its fields and
        // enables OK again.
        .click(IDC_SETTINGS)
        .expectDialog("Nastavitve")
        .check([](mfctest::DialogView &v) {
            EXPECT_EQ(v.checked(IDC_USE_PROXY), BST_CHECKED);
            EXPECT_EQ(v.text(IDC_PROXY_PORT), "3128");
            expectProxyControls(v, true);
        })
        .setText(IDC_PROXY_NAME, "")
        .check([](mfctest::DialogView &v) { EXPECT_FALSE(v.enabled(IDOK)); })
        .click(IDC_USE_PROXY)
        .check([](mfctest::DialogView &v) {
            expectProxyControls(v, false);
            EXPECT_TRUE(v.enabled(IDOK));
        })
        .click(IDCANCEL)
        .expectDialog(kMainTitle)
        .then([] { EXPECT_EQ(storedSettings().at("EnableProxy"), "1") << "cancel saves nothing"; })
        .click(IDCANCEL);

    dlg.DoModal();
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_FALSE(portMessage.text.empty());
    // The main dialog's own record is not touched by the settings dialog.
    EXPECT_EQ(dlg.m_configuration.EnableProxy, 0u);
}

// The card flag has no visible box; once set, OK asks first, and Cancel in that question keeps
// the dialog open with nothing saved.
TEST_F(MainDialog, SettingsWithTheCardFlagAskBeforeSaving)
{
    RegDeleteKeyA(HKEY_CURRENT_USER, QUENLO_SETTINGS_KEY);   // a user without settings
    CSettingsDialog settings;
    settings.m_configuration.SmartCard = 1;
    mfctest::MessageBoxSeen warning;
    mfctest::Driver driver;
    driver.expectDialog("Nastavitve")
        .check([](mfctest::DialogView &v) { EXPECT_EQ(v.checked(IDC_SMART_CARD), BST_CHECKED); })
        .click(IDOK)
        .expectMessageBox(IDCANCEL, &warning)
        .expectDialog("Nastavitve")
        .then([] { EXPECT_TRUE(storedSettings().empty()) << "nothing saved"; })
        .click(IDOK)
        .expectMessageBox(IDOK);

    EXPECT_EQ(settings.DoModal(), IDOK);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(warning.text, loaded(IDS_SMART_CARD_WARNING));
    EXPECT_EQ(warning.caption, loaded(IDS_INFO_CAPTION));
    EXPECT_EQ(warning.icon, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_EQ(warning.buttons, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(storedSettings().size(), 6u) << "OK to the question saves";
}

}  // namespace
