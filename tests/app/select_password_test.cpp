// The pass-phrase dialog: its texts, its checks in their order, cancel, and the length limit.
#include <gtest/gtest.h>

#include "QuenloDlg.h"
#include "SelectPassword.h"
#include "pickup_support.h"
#include "resource.h"

#include <mfc_driver.h>

#include <string>
#include <vector>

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

// The PKCS#12 password holds 255 characters. A longer pass phrase, pasted or typed key by key, is
// taken whole and without a word while it is entered (a message box would fail the driver's run
// at once); OK refuses it with a message (256 characters as much as 10000), in both modes, and it
// stays whole in its edit: nothing is cut, so what OK accepts is what the user entered. The
// confirmation has no length of its own: one longer than the pass phrase differs from it, and
// says so.
TEST_F(SelectPasswordDialog, PassPhraseLongerThanThePkcs12PasswordIsRefusedOnOkNotCut)
{
    const std::string longest(CSelectPassword::kMaxLength, 'k');
    const std::string typed = longest + "t";
    const std::string pasted(10000, 'p');
    const std::string tooLong = formatted(IDS_PASSWORD_TOO_LONG, CSelectPassword::kMaxLength);
    ASSERT_NE(tooLong.find("255"), std::string::npos) << tooLong;
    const std::string differ = loaded(IDS_PASSWORDS_DIFFER);

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        CSelectPassword dialog(NULL, mode);
        mfctest::Driver driver(30000);
        auto whole = [](const std::string &text) {
            return [text](mfctest::DialogView &v) {
                EXPECT_EQ(v.text(IDC_PASSWORD), text) << "cut";
                EXPECT_EQ(v.focusId(), IDC_PASSWORD);
            };
        };
        driver.expectDialog(loaded(mode == 0 ? IDS_SELECT_PASSWORD_CAPTION : IDS_ENTER_PASSWORD_CAPTION))
            .paste(IDC_PASSWORD, pasted)
            .check(whole(pasted))
            .click(IDOK)
            .expectMessageBox(IDOK)
            .check(whole(pasted))
            .setText(IDC_PASSWORD, "")
            .type(IDC_PASSWORD, typed)                 // all 256 characters, one key each
            .check(whole(typed))
            .click(IDOK)                               // and OK with just one too many
            .expectMessageBox(IDOK)
            .check(whole(typed))
            .setText(IDC_PASSWORD, longest);
        if (mode == 0) {
            driver.paste(IDC_PASSWORD_CONFIRM, longest + "overflow")
                .click(IDOK)
                .expectMessageBox(IDOK)
                .setText(IDC_PASSWORD_CONFIRM, longest);
        }
        driver.click(IDOK);

        EXPECT_EQ(dialog.DoModal(), IDOK);
        EXPECT_TRUE(driver.finished()) << driver.failures();
        EXPECT_TRUE(std::string(dialog.m_password) == longest) << dialog.m_password.GetLength() << " characters";
        std::vector<std::string> expected(2, tooLong);
        if (mode == 0)
            expected.push_back(differ);
        std::vector<std::string> seen;
        for (const mfctest::MessageBoxSeen &box : driver.messageBoxes()) {
            seen.push_back(box.text);
            EXPECT_EQ(box.caption, loaded(IDS_ERROR_CAPTION));
            EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
        }
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
