// A person picks a certificate up with the real `sandivo` on a virtual X server: types the
// reference and the password, presses Enter, chooses a pass phrase twice, names the file in the
// file dialog and reads the closing message; and a pickup whose program is killed after the
// answer is finished when the program starts again. The test certificate server issues the
// certificates. A screenshot of every step is kept in $SANDIVO_ARTIFACTS.
#include "fixture_process.h"
#include "pickup_env.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kReference[] = "2026-0007-0000-0000-0000-09";
const char kPassword[] = "Prevzem-42";
const char kPassPhrase[] = "Kljuc2026";

class PickupOnX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        ASSERT_FALSE(e2e::env("SANDIVO_PREFIX").empty());
    }

    // Waits for the visible window with exactly this title and gives it the keyboard, as a
    // click into it would.
    std::string focusWindow(const std::string &title, int seconds = 30)
    {
        const std::string id = x_.window(title, seconds);
        if (!id.empty())
            x_.focus(id);
        return id;
    }

    e2e::XSession x_;
};

TEST_F(PickupOnX, APersonPicksTheCertificateUpIntoAPkcs12File)
{
    fixture::CertServer::Options options;
    options.ordersJson = pickup_env::ordersJson({{kReference, kPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(fixture::writeTlsSettings());
    pickup_env::storeSettings(server.url());
    // The log's folder exists before the start, so the whole run is logged.
    ASSERT_EQ(std::system(("mkdir -p '" + e2e::env("SANDIVO_PREFIX") + "/drive_c/Temp'").c_str()), 0);

    const std::string saved = fixture::workDir() + "/moj-certifikat.p12";
    e2e::Child program;
    ASSERT_TRUE(program.start({e2e::env("SANDIVO_EXE")}, {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb"}));

    const std::string main = focusWindow("Trelvik digitalnega potrdila 3.5.0.0");
    ASSERT_FALSE(main.empty()) << "main dialog not shown";
    // The 27th character of the reference moves the focus on to the password.
    x_.type(std::string(kReference) + kPassword);
    EXPECT_EQ(x_.keepScreenshot(main, "pickup-1-reference-and-password"), "");
    x_.press("Return");

    // The key is made and the request signed; then the pass phrase, twice.
    const std::string passPhrase = focusWindow("Izbira gesla", 120);
    ASSERT_FALSE(passPhrase.empty()) << "pass-phrase dialog not shown";
    x_.type(kPassPhrase);
    x_.press("Tab");
    x_.type(kPassPhrase);
    EXPECT_EQ(x_.keepScreenshot(passPhrase, "pickup-2-pass-phrase"), "");
    x_.press("Return");

    // The server issues the certificate; the file dialog asks where to save it.
    const std::string files = focusWindow("Open", 90);
    ASSERT_FALSE(files.empty()) << "file dialog not shown";
    x_.press("ctrl+a");
    x_.type(saved);
    EXPECT_EQ(x_.keepScreenshot(files, "pickup-3-file-dialog"), "");
    x_.press("Return");

    // The closing message ("Informacija") names the file; Enter closes it and the program.
    const std::string done = focusWindow("Informacija", 60);
    ASSERT_FALSE(done.empty()) << "closing message not shown";
    EXPECT_EQ(x_.keepScreenshot(done, "pickup-4-saved"), "");
    x_.press("Return");
    EXPECT_EQ(program.wait(30), 0);

    // The saved file opens with the pass phrase and holds the issued certificate.
    int rc = -1;
    const std::string info =
        x_.run("openssl pkcs12 -in " + saved + " -passin pass:" + kPassPhrase + " -info -nodes -noout 2>&1", &rc);
    EXPECT_EQ(rc, 0) << info;
    const std::string subject = x_.run("sh -c \"openssl pkcs12 -in " + saved + " -passin pass:" + kPassPhrase +
                                           " -nokeys 2>/dev/null | openssl x509 -noout -subject\"",
                                       &rc);
    EXPECT_EQ(rc, 0) << subject;
    EXPECT_NE(subject.find("CN"), std::string::npos) << subject;

    const std::string log = pickup_env::logText();
    EXPECT_NE(log.find("Using server address: " + server.url()), std::string::npos) << log;
    for (const std::string &secret : {std::string(kPassword), std::string(kPassPhrase), fixture::pki().passphrase})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
}

// The files of a name anywhere below the prefix.
std::vector<std::string> filesNamed(const std::string &name)
{
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(e2e::env("SANDIVO_PREFIX")))
        if (entry.path().filename() == name)
            found.push_back(entry.path().string());
    return found;
}

TEST_F(PickupOnX, AKilledPickupIsFinishedWhenTheProgramStartsAgain)
{
    const char reference[] = "2026-0007-0000-0000-0000-10";
    fixture::CertServer::Options options;
    options.ordersJson = pickup_env::ordersJson({{reference, kPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(fixture::writeTlsSettings());
    pickup_env::storeSettings(server.url());
    ASSERT_EQ(std::system(("mkdir -p '" + e2e::env("SANDIVO_PREFIX") + "/drive_c/Temp'").c_str()), 0);
    const std::vector<std::string> program = {e2e::env("SANDIVO_EXE")};
    const std::vector<std::string> display = {"DISPLAY=" + x_.display(), "QT_QPA_PLATFORM=xcb"};

    // The pickup, up to the file dialog of the export: the certificate is on disk then.
    {
        e2e::Child first;
        ASSERT_TRUE(first.start(program, display));
        ASSERT_FALSE(focusWindow("Trelvik digitalnega potrdila 3.5.0.0").empty()) << "main dialog not shown";
        x_.type(std::string(reference) + kPassword);
        x_.press("Return");
        ASSERT_FALSE(focusWindow("Izbira gesla", 120).empty()) << "pass-phrase dialog not shown";
        x_.type(kPassPhrase);
        x_.press("Tab");
        x_.type(kPassPhrase);
        x_.press("Return");
        ASSERT_FALSE(focusWindow("Open", 90).empty()) << "file dialog not shown";
        ASSERT_EQ(filesNamed("tempCert.cer").size(), 1u);
        first.stop();   // killed while the user was to choose the file
        EXPECT_NE(first.wait(10), 0);
    }
    ASSERT_EQ(filesNamed("tempCert.cer").size(), 1u) << "the certificate outlives the program";

    // Started again: the question, the pass phrase, the file dialog, the closing message.
    const std::string saved = fixture::workDir() + "/dokoncan.p12";
    e2e::Child again;
    ASSERT_TRUE(again.start(program, display));
    const std::string question = focusWindow("Informacija", 60);
    ASSERT_FALSE(question.empty()) << "no question about the interrupted pickup";
    EXPECT_EQ(x_.keepScreenshot(question, "finish-1-question"), "");
    x_.press("Return");   // Yes, the default button

    const std::string passPhrase = focusWindow("Vnos gesla", 60);
    ASSERT_FALSE(passPhrase.empty()) << "pass-phrase dialog (one field) not shown";
    x_.type(kPassPhrase);
    EXPECT_EQ(x_.keepScreenshot(passPhrase, "finish-2-pass-phrase"), "");
    x_.press("Return");

    const std::string files = focusWindow("Open", 90);
    ASSERT_FALSE(files.empty()) << "file dialog not shown";
    x_.press("ctrl+a");
    x_.type(saved);
    x_.press("Return");

    const std::string done = focusWindow("Informacija", 60);
    ASSERT_FALSE(done.empty()) << "closing message not shown";
    EXPECT_EQ(x_.keepScreenshot(done, "finish-3-saved"), "");
    x_.press("Return");

    // The main dialog stays open for a pickup of its own; the user closes it.
    const std::string main = focusWindow("Trelvik digitalnega potrdila 3.5.0.0");
    ASSERT_FALSE(main.empty()) << "main dialog did not stay open";
    x_.press("Escape");
    EXPECT_EQ(again.wait(30), 0);

    int rc = -1;
    const std::string info =
        x_.run("openssl pkcs12 -in " + saved + " -passin pass:" + kPassPhrase + " -info -nodes -noout 2>&1", &rc);
    EXPECT_EQ(rc, 0) << info;
    const std::string keys = x_.run("sh -c \"openssl pkcs12 -in " + saved + " -passin pass:" + kPassPhrase +
                                        " -nokeys 2>/dev/null | openssl x509 -noout -modulus; openssl pkcs12 -in " +
                                        saved + " -passin pass:" + kPassPhrase +
                                        " -nocerts -nodes 2>/dev/null | openssl rsa -noout -modulus\"",
                                    &rc);
    const size_t split = keys.find('\n');
    ASSERT_NE(split, std::string::npos) << keys;
    EXPECT_EQ(keys.substr(0, split), keys.substr(split + 1)) << "the key belongs to the certificate";
    EXPECT_TRUE(filesNamed("tempCert.cer").empty());
    const std::string log = pickup_env::logText();
    EXPECT_EQ(log.find(kPassPhrase), std::string::npos) << "the log holds the pass phrase";
}

}  // namespace
