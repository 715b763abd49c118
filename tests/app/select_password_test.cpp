// The pass-phrase dialog: its texts, its checks in their order, cancel, and the length limit.
#include <gtest/gtest.h>

#include "QuenloDlg.h"
#include "SelectPassword.h"
#include "pickup_support.h"
#include "resource.h"

#include <mfc_driver.h>

#include <string>

using namespace pickup_test;

namespace {

class SelectPasswordDialog : public ::testing::Test
{
protected:
    void SetUp() override { mfctest::ensureApplication(); }
};

TEST_F(SelectPasswordDialog, ShowsTheProgramsTextsWithHiddenEntries)
{
    CSelectPassword dialog(NULL, 0);
    mfctest::Driver driver;
    driver.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION))
        .check([](mfctest::DialogView &v) {
            EXPECT_EQ(v.text(IDC_PASSWORD_PROMPT), loaded(IDS_SELECT_PASSWORD_PROMPT));
            EXPECT_EQ(v.text(IDC_PASSWORD_LABEL), loaded(IDS_PASSWORD_LABEL));
            EXPECT_EQ(v.text(IDC_PASSWORD_CONFIRM_LABEL), loaded(IDS_PASSWORD_CONFIRM_LABEL));
            EXPECT_TRUE(v.passwordStyle(IDC_PASSWORD));
            EXPECT_TRUE(v.passwordStyle(IDC_PASSWORD_CONFIRM));
            EXPECT_EQ(v.focusId(), IDC_PASSWORD);
        })
        .type(IDC_PASSWORD, "Geslo1")
        .click(IDCANCEL);
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_TRUE(dialog.m_password.IsEmpty()) << "cancel empties the pass phrase";
}

TEST_F(SelectPasswordDialog, ChecksLengthThenMatchThenCharactersAndStaysOpenUntilAllPass)
{
    std::string tooShort;
    {
        CString text;
        text.Format(CQuenloDlg::loadString(IDS_PASSWORD_TOO_SHORT), 6);
        tooShort = std::string(text);
    }
    ASSERT_NE(tooShort.find('6'), std::string::npos);

    struct Case {
        const char *password;
        const char *confirmation;
        std::string message;
    } cases[] = {
        {"abcde", "abcdX", tooShort},                           // length comes first
        {"", "", tooShort},
        {"abcdef", "abcdeF", loaded(IDS_PASSWORDS_DIFFER)},     // case matters
        {"abcdef", "", loaded(IDS_PASSWORDS_DIFFER)},
        {"abc-ef", "abc-ef", loaded(IDS_PASSWORD_CHARACTERS)},
        {"abc ef", "abc ef", loaded(IDS_PASSWORD_CHARACTERS)},
        {"ab\xc4\x8d" "def", "ab\xc4\x8d" "def", loaded(IDS_PASSWORD_CHARACTERS)},   // a letter with a caron
    };

    CSelectPassword dialog(NULL, 0);
    mfctest::Driver driver;
    const std::string caption = loaded(IDS_SELECT_PASSWORD_CAPTION);
    for (const Case &c : cases) {
        driver.expectDialog(caption)
            .setText(IDC_PASSWORD, c.password)
            .setText(IDC_PASSWORD_CONFIRM, c.confirmation)
            .click(IDOK)
            .expectMessageBox(IDOK);
    }
    driver.expectDialog(caption)
        .setText(IDC_PASSWORD, "Zz09aA")
        .setText(IDC_PASSWORD_CONFIRM, "Zz09aA")
        .click(IDOK);

    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_STREQ(dialog.m_password, "Zz09aA");

    const auto &seen = driver.messageBoxes();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].text, cases[i].message) << "case " << i << ": " << cases[i].password;
        EXPECT_EQ(seen[i].caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(seen[i].icon, static_cast<UINT>(MB_ICONERROR));
    }
}

TEST_F(SelectPasswordDialog, EntriesStopAtTheLongestPkcs12Password)
{
    const std::string longest(CSelectPassword::kMaxLength, 'k');
    CSelectPassword dialog(NULL, 0);
    mfctest::Driver driver;
    driver.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION))
        .paste(IDC_PASSWORD, longest + "overflow")
        .paste(IDC_PASSWORD_CONFIRM, longest + "overflow")
        .check([&](mfctest::DialogView &v) {
            EXPECT_EQ(v.text(IDC_PASSWORD).size(), longest.size());
            EXPECT_EQ(v.text(IDC_PASSWORD_CONFIRM).size(), longest.size());
        })
        .type(IDC_PASSWORD, "x")
        .check([&](mfctest::DialogView &v) { EXPECT_EQ(v.text(IDC_PASSWORD), longest); })
        .click(IDOK);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(std::string(dialog.m_password), longest);
}

}  // namespace
