// A whole pickup against the test certificate server, from the pickup button to the saved
// PKCS#12 file, and answers of status 200 that carry no usable certificate.
#include "pickup_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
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
// the server may have certified, stays on disk. A text that is not base64 is kept as it came,
// beside the backup of its pickup; a missing certificate is named in the log.
TEST_F(Pickup, StatusTwoHundredWithoutAUsableCertificateKeepsTheBackupAndWhatCame)
{
    fixture::CertServer::Options options;
    options.mode = "raw";
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);

    struct Case
    {
        const char *answer;   // the raw server's canned answer
        const char *what;
        const char *keptText;   // what is kept as it came in "<backup>.cer"; null: tempCert.cer
    };
    const Case cases[] = {
        {"ok12", "status 200 without a certificate property", nullptr},
        {"ok-notbase64", "a certificate text outside the base64 alphabet", "MII*not-base64*"},
        {"ok", "base64 that decodes to no certificate", "AAEC"},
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

    // Each attempt left its own backup; a text that came sits beside its backup, by its content.
    CQuenloDlg probe;
    const std::string folder = std::string(probe.appDataFolder()) + "\\Kovrin\\Quenlo\\";
    std::vector<std::string> backups;
    std::map<std::string, std::string> keptPaths;
    for (const std::string &name : filesIn(backupFolder())) {
        if (name.size() == 44 && name.compare(40, 4, ".bin") == 0) {
            backups.push_back(name);
        } else if (name.size() == 44 && name.compare(40, 4, ".cer") == 0) {
            EXPECT_TRUE(fileExists(backupFolder() + "/" + name.substr(0, 40) + ".bin")) << name;
            keptPaths[pickup_test::readText(backupFolder() + "/" + name)] = folder + name;
        } else {
            EXPECT_EQ(name, "tempCert.cer");
        }
    }
    EXPECT_EQ(backups.size(), std::size(cases));
    EXPECT_EQ(keptPaths.size(), 2u);
    EXPECT_TRUE(fileExists(backupFolder() + "/tempCert.cer"));

    std::vector<std::string> keptLines;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(seen[i].caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(seen[i].icon, static_cast<UINT>(MB_ICONERROR));
        // Message 113 with the file's path and an error code.
        std::string certPath = folder + "tempCert.cer";
        if (cases[i].keptText != nullptr) {
            ASSERT_EQ(keptPaths.count(cases[i].keptText), 1u);
            certPath = keptPaths[cases[i].keptText];
            keptLines.push_back("Certificate text that does not decode (" +
                                std::to_string(std::strlen(cases[i].keptText)) +
                                " characters) kept as it came in " + certPath);
        }
        const std::string format = loaded(IDS_CERT_DECODE);
        const std::string head = format.substr(0, format.find("%s"));
        EXPECT_EQ(seen[i].text.compare(0, head.size() + certPath.size(), head + certPath), 0) << seen[i].text;
    }
    // Support learns from the log what came back, in lines of the workflow's own.
    const std::vector<std::string> missing = logLines("The server answered");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_TRUE(std::regex_search(missing[0], std::regex("^The server answered -200 but sent no certificate: ")))
        << missing[0];
    EXPECT_EQ(logLines("Certificate text that does not decode"), keptLines);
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
    // The key store comes back for the tests that follow in this prefix.
    std::remove(keys.c_str());
    std::rename((keys + ".aside").c_str(), keys.c_str());

    const std::vector<std::string> files = filesIn(backupFolder());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size(), 44u) << files[0];   // the first try's backup
    EXPECT_EQ(files[1], files[0].substr(0, 40) + ".cer");   // and the text its answer carried
    const std::vector<std::string> fatal = logLines("CryptAcquireContext: ");
    EXPECT_EQ(fatal.size(), 1u);
}

}  // namespace

namespace {

// The issuer's certificate behind the issued one: the first is installed and exported, and
// nothing is logged as missing.
TEST_F(Pickup, CertificateFollowedByItsIssuersEndsInAPkcs12FileOfTheIssuedOne)
{
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kReference, "geslo", "ready", "with-issuer"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    const std::string chosen = fixture::workDir() + "/veriga.p12";
    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen done;
    attempt(driver, kReference, "geslo");
    driver.answerFileDialog(chosen).expectMessageBox(IDOK, &done);
    CQuenloDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, chosen.c_str()));

    const std::string pass = std::string(" -passin pass:") + kPassPhrase + " ";
    std::string certKey, privateKey;
    ASSERT_EQ(run("openssl pkcs12 -in " + chosen + pass + "-nokeys 2>/dev/null | openssl x509 -noout -pubkey",
                  &certKey), 0) << certKey;
    ASSERT_EQ(run("openssl pkcs12 -in " + chosen + pass + "-nocerts -nodes 2>/dev/null | openssl pkey -pubout",
                  &privateKey), 0) << privateKey;
    const std::string requestKey = requestPublicKey(server, 1);
    ASSERT_NE(requestKey.find("BEGIN PUBLIC KEY"), std::string::npos) << requestKey;
    EXPECT_EQ(certKey, requestKey);
    EXPECT_EQ(privateKey, requestKey);
    EXPECT_TRUE(logLines("The server answered").empty());
    EXPECT_TRUE(logLines("Certificate text that does not decode").empty());
    EXPECT_TRUE(filesIn(backupFolder()).empty());
}

// A certificate sent as PEM is not taken for one, but what the server sent is kept, byte for
// byte, beside the backup of the key it certifies; the log and the message name that file. The
// next start offers nothing: the text is no certificate the program installs.
TEST_F(Pickup, PemAnswerIsKeptAsItCameBesideItsBackupAndNotInstalled)
{
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kReference, "geslo", "ready", "pem"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen message;
    attempt(driver, kReference, "geslo");
    driver.expectMessageBox(IDOK, &message).expectDialog(kMainTitle).click(IDCANCEL);
    {
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    ASSERT_TRUE(driver.finished()) << driver.failures();

    const std::vector<std::string> files = filesIn(backupFolder());
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[0].substr(40), ".bin");
    ASSERT_EQ(files[1], files[0].substr(0, 40) + ".cer");
    const std::string kept = backupFolder() + "/" + files[1];
    const std::string text = pickup_test::readText(kept);
    EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << text;
    std::string keptKey;
    ASSERT_EQ(run("openssl x509 -in " + kept + " -noout -pubkey", &keptKey), 0) << keptKey;
    EXPECT_EQ(keptKey, requestPublicKey(server, 1)) << "the kept text is the certificate of the backup's key";

    CQuenloDlg probe;
    const std::string keptPath = std::string(probe.appDataFolder()) + "\\Kovrin\\Quenlo\\" + files[1];
    EXPECT_EQ(message.text, formatted(IDS_CERT_DECODE, keptPath.c_str(), static_cast<int>(CRYPT_E_ASN1_EOD)));
    EXPECT_EQ(logLines("Certificate text that does not decode"),
              std::vector<std::string>{"Certificate text that does not decode (" + std::to_string(text.size()) +
                                       " characters) kept as it came in " + keptPath});

    // Started again: no question, and the files stay as they are.
    mfctest::Driver again(60000);
    again.expectDialog(kMainTitle).click(IDCANCEL);
    {
        CQuenloDlg dlg;
        dlg.DoModal();
    }
    EXPECT_TRUE(again.finished()) << again.failures();
    EXPECT_EQ(filesIn(backupFolder()), files);
}

}  // namespace
