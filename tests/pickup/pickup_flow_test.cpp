// A whole pickup against the test certificate server, from the pickup button to the saved
// PKCS#12 file, and answers of status 200 that carry no usable certificate.
#include "pickup_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace pickup_env;
using pickup_test::fileExists;
using pickup_test::run;

namespace {

const char kReference[] = "2026-0007-0000-0000-0000-01";
// Markup characters and letters beyond ASCII: the server compares the bytes it receives.
const char kPassword[] = "Ž<&\"'>é x";

class Pickup : public PickupTest
{
};

TEST_F(Pickup, IssuedCertificateAndItsKeyEndInThePkcs12FileAndTheDialogCloses)
{
    secret(kPassword);
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kReference, kPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    const std::string tmp = fixture::workDir();
    const std::string chosen = tmp + "/moj certifikat.p12";

    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen done;
    attempt(driver, kReference, kPassword);
    driver.answerFileDialog(chosen).expectMessageBox(IDOK, &done);
    CQuenloDlg dlg;
    const INT_PTR result = dlg.DoModal();
    ASSERT_TRUE(driver.finished()) << driver.failures();

    // The dialog closed by itself after message 119, which names the file.
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, chosen.c_str()));
    EXPECT_EQ(done.caption, loaded(IDS_INFO_CAPTION));
    EXPECT_EQ(done.icon, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(driver.messageBoxes().size(), 1u);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor was left on";

    // The request that reached the server: one line of base64, the properties in name order.
    const std::vector<std::string> bodies = capturedBodies(server.captureDir());
    ASSERT_EQ(bodies.size(), 1u);
    const std::string request = propertyIn(bodies[0], "request");
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(request.find('\n'), std::string::npos);
    EXPECT_LT(bodies[0].find("name=\"password\""), bodies[0].find("name=\"reference\""));
    EXPECT_LT(bodies[0].find("name=\"reference\""), bodies[0].find("name=\"request\""));
    EXPECT_EQ(propertyIn(bodies[0], "reference"), kReference);

    // The file opens with the chosen pass phrase; its certificate carries the key the request
    // was signed with, and its private key belongs to that certificate.
    const std::string pass = std::string(" -passin pass:") + kPassPhrase;
    const std::string pfx = "'" + chosen + "'";
    std::string out;
    ASSERT_EQ(run("openssl pkcs12 -in " + pfx + pass + " -info -nodes -noout", &out), 0) << out;
    fixture::writeFile(tmp + "/request.b64", request);
    std::string requestKey, certKey, privateKey;
    ASSERT_EQ(run("openssl base64 -d -A -in " + tmp + "/request.b64 | openssl req -inform DER -verify -noout "
                  "-pubkey", &requestKey), 0) << requestKey;
    ASSERT_EQ(run("openssl pkcs12 -in " + pfx + pass + " -nokeys 2>/dev/null | openssl x509 -noout -pubkey",
                  &certKey), 0) << certKey;
    ASSERT_EQ(run("openssl pkcs12 -in " + pfx + pass + " -nocerts -nodes 2>/dev/null | openssl pkey -pubout",
                  &privateKey), 0) << privateKey;
    // The request's own signature verifies; its key follows the verdict.
    const size_t pem = requestKey.find("-----BEGIN PUBLIC KEY");
    ASSERT_NE(pem, std::string::npos) << requestKey;
    EXPECT_NE(requestKey.find("verify OK"), std::string::npos) << requestKey;
    requestKey = requestKey.substr(pem);
    EXPECT_EQ(certKey, requestKey);
    EXPECT_EQ(privateKey, requestKey);
    EXPECT_NE(run("openssl pkcs12 -in " + pfx + " -passin pass:wrong -info -nodes -noout"), 0);

    // The backup and the temporary certificate file are gone once the file holds the key.
    EXPECT_TRUE(filesIn(backupFolder()).empty());
    EXPECT_TRUE(logLines("enrollPersonalCertificate()").empty());
    EXPECT_EQ(logLines("Using server address: "),
              std::vector<std::string>{"Using server address: " + server.url()});
}

// A status-200 answer whose certificate is missing, not base64 or no certificate ends with the
// installation's message: the dialog stays open and the key backup, the only copy of the key
// the server may have certified, stays on disk.
TEST_F(Pickup, StatusTwoHundredWithoutAUsableCertificateKeepsTheBackupAndTheDialog)
{
    fixture::CertServer::Options options;
    options.mode = "raw";
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);

    struct Case
    {
        const char *answer;   // the raw server's canned answer
        const char *what;
    };
    const Case cases[] = {
        {"ok12", "status 200 without a certificate property"},
        {"other-element", "an answer without the response element (code 200), no certificate"},
        {"ok-notbase64", "a certificate text outside the base64 alphabet"},
        {"ok", "base64 that decodes to no certificate"},
    };

    std::vector<Try> tries;
    for (const Case &c : cases) {
        const std::string url = server.url("/" + std::string(c.answer));
        tries.push_back({[url] { storeSettings(url); }, kReference, "geslo"});
    }
    std::vector<mfctest::MessageBoxSeen> seen;
    std::string failures;
    CQuenloDlg dlg;
    const INT_PTR result = runTries(dlg, tries, seen, failures);
    ASSERT_EQ(failures, "");
    EXPECT_EQ(result, IDCANCEL);

    CQuenloDlg probe;
    const std::string certPath = std::string(probe.appDataFolder()) + "\\Kovrin\\Quenlo\\tempCert.cer";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(seen[i].caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(seen[i].icon, static_cast<UINT>(MB_ICONERROR));
        // Message 113 with the file's path and an error code.
        const std::string format = loaded(IDS_CERT_DECODE);
        const std::string head = format.substr(0, format.find("%s"));
        EXPECT_EQ(seen[i].text.compare(0, head.size() + certPath.size(), head + certPath), 0) << seen[i].text;
    }
    // Each attempt left its own backup beside the certificate file.
    std::vector<std::string> files = filesIn(backupFolder());
    EXPECT_EQ(files.size(), std::size(cases) + 1);
    EXPECT_TRUE(fileExists(backupFolder() + "/tempCert.cer"));
}

}  // namespace

namespace {

// A later try that fails fatally before its own backup must not take an earlier try's backup
// with it: that backup may hold the key of a certificate the server has already issued.
TEST_F(Pickup, FatalStepOfALaterTryKeepsTheBackupOfAnEarlierOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string keys = std::string(std::getenv("SANDIVO_PREFIX")) + "/keys/rsa";
    EXPECT_EXIT(
        {
            // Static, so that the process's exit stops the server it started.
            static std::unique_ptr<fixture::CertServer> server;
            fixture::CertServer::Options options;
            options.mode = "raw";
            server.reset(new fixture::CertServer(options));
            const std::string url = server->url("/ok-notbase64");
            mfctest::Driver driver(60000);
            driver.then([url] { storeSettings(url); });
            attempt(driver, kReference, "geslo");
            driver.expectMessageBox(IDOK);
            // The key store becomes unusable: the next container cannot be made.
            driver.then([keys] {
                std::rename(keys.c_str(), (keys + ".aside").c_str());
                fixture::writeFile(keys, "");
            });
            attempt(driver, kReference, "geslo", false);
            driver.expectMessageBox(IDOK);
            CQuenloDlg dlg;
            dlg.DoModal();
            std::exit(2);   // not reached: the failed step ends the process
        },
        ::testing::ExitedWithCode(1), "");

    const std::vector<std::string> files = filesIn(backupFolder());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size(), 44u) << files[0];   // the first try's backup
    EXPECT_EQ(files[1], "tempCert.cer");
    const std::vector<std::string> fatal = logLines("CryptAcquireContext: ");
    EXPECT_EQ(fatal.size(), 1u);
}

}  // namespace
