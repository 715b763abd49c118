// Test environment of the card mode: a throw-away card (make_card.sh: SoftHSM2 tokens "1-auth",
// "2-sign" and "3-empty"), the card module (card_module.cpp) at the middleware's module path,
// the application log, and the message box a child process shows before it exits.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cryptoki.h"
#include "pkcs11_exports.h"
#include "softhsm_token.h"

namespace cardtest {

inline std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

using softhsm_fixture::prefix;

inline bool run(const std::string &command) { return std::system(command.c_str()) == 0; }

inline std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string readLog() { return readText(prefix() + "/drive_c/Temp/trelvik.log"); }

inline size_t countOf(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Makes the card once per test program (a child of a death test finds it made) and gives every
// test its own copy, so that a written certificate does not reach the next test.
class CardTest : public ::testing::Test
{
protected:
    static std::string cardTemplate() { return env("SANDIVO_TEST_TMP") + "/card-template"; }

    static void SetUpTestSuite()
    {
        if (::access((cardTemplate() + "/softhsm2.conf").c_str(), F_OK) != 0) {
            ASSERT_TRUE(run("'" + env("SANDIVO_SOURCE_DIR") + "/tests/card/make_card.sh' '" + cardTemplate() +
                            "' --with-empty >/dev/null"));
        }
    }

    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "SoftHSM2 cannot keep its own symbols under AddressSanitizer, which refuses "
                        "RTLD_DEEPBIND, and would reach the program's exports of the same names";
#endif
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_TRUE(run("mkdir -p '" + prefix() + "/drive_c/Temp'"));
        std::string dir = env("SANDIVO_TEST_TMP") + "/card.XXXXXX";
        ASSERT_NE(::mkdtemp(&dir[0]), nullptr);
        card_ = dir;
        ASSERT_TRUE(run("cp -a '" + cardTemplate() + "/tokens' '" + card_ + "/tokens'"));
        std::ofstream(card_ + "/softhsm2.conf") << "directories.tokendir = " << card_
                                                << "/tokens\nobjectstore.backend = file\n"
                                                   "log.level = ERROR\nslots.removable = false\n";
        ::setenv("SOFTHSM2_CONF", (card_ + "/softhsm2.conf").c_str(), 1);
        ::unsetenv("CARD_MODULE_WRITE_PROTECTED");
        ::unsetenv("CARD_MODULE_SLOTS");
        ASSERT_TRUE(softhsm_fixture::placeMiddlewareModule(CARD_MODULE));
    }

    void TearDown() override
    {
        // The next test's copy of the card is read at its first C_Initialize.
        C_Finalize(nullptr);
    }

    // Removes every initialised token: a reader without a card.
    void removeCard() { ASSERT_TRUE(run("rm -rf '" + card_ + "/tokens/'*")); }

    std::string card_;
};

// What a child process showed in its message box, written when it exits, for the parent.
struct BoxReport {
    std::string caption;
    unsigned icon = 0;
    std::string text;
};

inline std::string boxReportPath() { return env("SANDIVO_TEST_TMP") + "/box-report.txt"; }

inline void writeBoxReport(const std::string &caption, unsigned icon, const std::string &text)
{
    std::ofstream(boxReportPath()) << caption << "\n" << icon << "\n" << text;
}

inline BoxReport readBoxReport()
{
    std::istringstream in(readText(boxReportPath()));
    BoxReport report;
    std::string icon;
    std::getline(in, report.caption);
    std::getline(in, icon);
    std::getline(in, report.text, '\0');
    report.icon = icon.empty() ? 0 : static_cast<unsigned>(std::stoul(icon));
    return report;
}

}  // namespace cardtest
