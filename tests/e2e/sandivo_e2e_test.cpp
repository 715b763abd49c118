// The real `sandivo` on a virtual X server: a person types into the main dialog, opens the
// settings and the manual, and closes the program. Screenshots of the three windows are kept.
#include <gtest/gtest.h>

#include "x_session.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
    e2e::AccessibilityBus accessibility(x_.display());
    ASSERT_TRUE(accessibility.started()) << "the accessibility buses did not start";
    // The user's locale from LANG alone, as a desktop session sets it.
    std::vector<std::string> environment = {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb", "LANG=sl_SI.UTF-8"};
    for (const std::string &e : accessibility.env())
        environment.push_back(e);
    e2e::Child program;
    ASSERT_TRUE(program.start({"env", "-u", "LC_ALL", "-u", "LC_MESSAGES", "-u", "LANGUAGE", e2e::env("SANDIVO_EXE")},
                              environment));
    const std::string main = x_.window("Trelvik digitalnega potrdila 3.5.0.0");
    ASSERT_FALSE(main.empty()) << "main dialog not shown";
    x_.focus(main);

    // "Trelviki" with nothing typed: the program's error box, whose button is the system's.
    ASSERT_TRUE(x_.clickControl(main, 334, 73, 59, 14, 400, 94));
    const std::string box = x_.window("Napaka");
    ASSERT_FALSE(box.empty()) << "error box not shown";
    EXPECT_EQ(x_.keepScreenshot(box, "slovene-message-box"), "");
    // The box's buttons as a screen reader reads them out.
    EXPECT_EQ(accessibility.names("Napaka", "push button"), std::vector<std::string>{"V redu"});

    x_.focus(box);
    x_.press("Return");
    x_.focus(main);
    x_.key(main, "Escape");
    EXPECT_EQ(program.wait(20), 0);
}

}  // namespace
