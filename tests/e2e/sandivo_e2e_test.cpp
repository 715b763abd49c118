// The real `sandivo` on a virtual X server: a person types into the main dialog, opens the
// settings and the manual, and closes the program. Screenshots of the three windows are kept.
#include <gtest/gtest.h>

#include "x_session.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

class SandivoOnX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        // The log's folder exists, so the start banner reaches the log.
        const std::string prefix = e2e::env("SANDIVO_PREFIX");
        ASSERT_FALSE(prefix.empty());
        mkdir((prefix + "/drive_c").c_str(), 0700);
        mkdir((prefix + "/drive_c/Temp").c_str(), 0700);
        logPath_ = prefix + "/drive_c/Temp/trelvik.log";
    }

    e2e::XSession x_;
    std::string logPath_;
};

TEST_F(SandivoOnX, MainDialogSettingsAndManualAreShownAndTheProgramEnds)
{
    e2e::Child program;
    ASSERT_TRUE(program.start({e2e::env("SANDIVO_EXE")}, {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb"}));

    const std::string main = x_.window("Trelvik digitalnega potrdila 3.5.0.0");
    ASSERT_FALSE(main.empty()) << "main dialog with its version title not shown";
    x_.focus(main);

    // The reference field has the focus at start; its 27th character moves the focus on to the
    // password field, which takes the rest.
    x_.run("xdotool type --window " + main + " --delay 40 '12345678901234567890-123456geslo12'");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(x_.keepScreenshot(main, "main-dialog"), "");

    // Template 102 is 400 x 94 dialog units; template 138 is 189 x 138.
    ASSERT_TRUE(x_.clickControl(main, 74, 73, 59, 14, 400, 94));   // "Nastavitve"
    const std::string settings = x_.window("Nastavitve");
    ASSERT_FALSE(settings.empty()) << "settings dialog not shown";
    x_.focus(settings);
    EXPECT_EQ(x_.keepScreenshot(settings, "settings-dialog"), "");
    ASSERT_TRUE(x_.clickControl(settings, 80, 116, 50, 14, 189, 138));   // "Cancel"

    ASSERT_TRUE(x_.clickControl(main, 7, 73, 59, 14, 400, 94));    // "Navodila"
    const std::string manual = x_.window("Navodila za uporabo");
    ASSERT_FALSE(manual.empty()) << "manual not shown";
    EXPECT_EQ(x_.keepScreenshot(manual, "manual"), "");

    x_.focus(main);
    x_.key(main, "Escape");
    EXPECT_EQ(program.wait(20), 0);

    std::ifstream log(logPath_);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("========== Quenlo application enter =========="), std::string::npos);
}

TEST_F(SandivoOnX, UnderASloveneLocaleTheSystemsButtonsAreSlovene)
{
    // The user's locale from LANG alone, as a desktop session sets it.
    e2e::Child program;
    ASSERT_TRUE(program.start({"env", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANGUAGE", e2e::env("SANDIVO_EXE")},
                              {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb", "LANG=sl_SI.UTF-8"}));
    const std::string main = x_.window("Trelvik digitalnega potrdila 3.5.0.0");
    ASSERT_FALSE(main.empty()) << "main dialog not shown";
    x_.focus(main);

    // "Trelviki" with nothing typed: the program's error box, whose button is the system's.
    ASSERT_TRUE(x_.clickControl(main, 334, 73, 59, 14, 400, 94));
    const std::string box = x_.window("Napaka");
    ASSERT_FALSE(box.empty()) << "error box not shown";
    EXPECT_EQ(x_.keepScreenshot(box, "slovene-message-box"), "");

    // The button's text read off the screen: the box's lowest part, where its buttons are,
    // enlarged in grey for the OCR.
    const std::string png = e2e::artifactsFolder() + "/slovene-message-box.png";
    const std::string work = e2e::env("SANDIVO_TEST_TMP", "/tmp") + "/slovene-buttons.png";
    int rc = -1;
    std::string text = x_.run("sh -c 'convert " + png + " -gravity South -crop 100%x40%+0+0 +repage -colorspace Gray "
                                  "-resize 400% " + work + " && tesseract " + work + " stdout -l slv 2>/dev/null'",
                              &rc, 60);
    ASSERT_EQ(rc, 0);
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(text.find("v redu"), std::string::npos) << text;
    EXPECT_EQ(text.find("ok"), std::string::npos) << text;

    x_.focus(box);
    x_.press("Return");
    x_.focus(main);
    x_.key(main, "Escape");
    EXPECT_EQ(program.wait(20), 0);
}

}  // namespace
