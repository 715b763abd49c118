// Once the server has issued the certificate, nothing loses it: a certificate file that does not
// reach the disk is written again after the user has freed space (or, when the user gives up,
// goes to the log); a pickup killed after the answer leaves its certificate, which a later
// pickup keeps and the next start finishes into a PKCS#12 file.
#include "pickup_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <failure_injection.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace pickup_env;
using pickup_test::fileExists;
using pickup_test::run;

namespace {

const char kOrderPassword[] = "geslo";

std::string platformFolder()
{
    CQuenloDlg probe;
    return std::string(probe.appDataFolder()) + "\\Kovrin\\Quenlo\\";
}

std::string lit(const std::string &text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// What openssl prints as the public key of the certificate in a PKCS#12 file.
std::string pfxKey(const std::string &pfx, const std::string &passPhrase)
{
    std::string key;
    run("openssl pkcs12 -in '" + pfx + "' -passin pass:" + passPhrase +
            " -nokeys 2>/dev/null | openssl x509 -noout -pubkey", &key);
    return key;
}

class IssuedCertificate : public PickupTest
{
};

// The certificate file's write fails once on a full disk (each step of it in turn): the log names
// the step, the path and the error, and the user is asked. Retry writes again and the pickup
// ends with the PKCS#12 file; Cancel ends it with the dialog open, the backup kept and the
// certificate's base64 in the log.
TEST_F(IssuedCertificate, FailedWriteIsTriedAgainOrTheCertificateGoesToTheLog)
{
    struct Case
    {
        const char *function;   // the step that fails, as the failure seam names it
        unsigned long error;
        int answer;             // IDRETRY or IDCANCEL
    };
    const Case cases[] = {
        {"fwrite", ENOSPC, IDRETRY},
        {"fclose", ENOSPC, IDCANCEL},
        {"_commit", EIO, IDRETRY},
        {"fopen", ENOSPC, IDCANCEL},
    };
    std::vector<Order> orders;
    for (size_t i = 0; i < std::size(cases); ++i)
        orders.push_back({"2026-0012-0000-0000-000" + std::to_string(i) + "-01", kOrderPassword, "ready"});
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson(orders);
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    const std::string certPath = platformFolder() + "tempCert.cer";
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.function);
        std::remove(pickup_test::hostPath("C:\\Temp\\trelvik.log").c_str());
        const std::string saved = fixture::workDir() + "/" + c.function + ".p12";

        failtest::Injection injection;
        mfctest::Driver driver(60000);
        mfctest::MessageBoxSeen question, done;
        driver.then([&] { injection.fail(c.function, c.error, 1, "tempCert"); });
        attempt(driver, orders[i].reference, kOrderPassword);
        driver.expectMessageBox(c.answer, &question);
        if (c.answer == IDRETRY)
            driver.answerFileDialog(saved).expectMessageBox(IDOK, &done);
        else
            driver.expectDialog(kMainTitle).click(IDCANCEL);
        CQuenloDlg dlg;
        const INT_PTR result = dlg.DoModal();
        ASSERT_TRUE(driver.finished()) << driver.failures();
        EXPECT_TRUE(injection.allFired());

        EXPECT_EQ(question.text, loaded(IDS_CERT_WRITE_RETRY));
        EXPECT_EQ(question.caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(question.icon, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(question.buttons, static_cast<UINT>(MB_RETRYCANCEL));
        const std::string step = c.function + std::string("(") + certPath + "): " + std::to_string(c.error);
        EXPECT_EQ(logLines(c.function + std::string("(")), std::vector<std::string>{step});

        const std::vector<std::string> given = logLines("Certificate not saved to ");
        if (c.answer == IDRETRY) {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, saved.c_str()));
            EXPECT_EQ(pfxKey(saved, kPassPhrase), requestPublicKey(server, i + 1));
            EXPECT_TRUE(given.empty());
            EXPECT_TRUE(backupFiles().empty());
        } else {
            EXPECT_EQ(result, IDCANCEL) << "the dialog stays open";
            EXPECT_FALSE(fileExists(saved));
            EXPECT_EQ(backupFiles().size(), 1u) << "the key backup stays";
            // The base64 in the log is the issued certificate of the request's key.
            ASSERT_EQ(given.size(), 1u);
            std::smatch match;
            ASSERT_TRUE(std::regex_match(given[0], match,
                                         std::regex(lit("Certificate not saved to " + certPath + "; its base64: ") +
                                                    "([A-Za-z0-9+/=]+)")))
                << given[0];
            const std::string file = fixture::workDir() + "/logged.b64";
            fixture::writeFile(file, match[1].str());
            std::string key;
            ASSERT_EQ(run("openssl base64 -d -A -in " + file + " | openssl x509 -inform DER -noout -pubkey", &key), 0);
            EXPECT_EQ(key, requestPublicKey(server, i + 1));
            // The next row starts without this row's leftovers.
            ASSERT_EQ(std::system(("rm -rf '" + backupFolder() + "'").c_str()), 0);
        }
    }
}

// The references of the two orders the scenario below picks up.
const char kFirstReference[] = "2026-0013-0000-0000-0000-01";
const char kSecondReference[] = "2026-0013-0000-0000-0000-02";
const char kFirstPassPhrase[] = "Prvo1234";

// One server for the scenario: started by the test in the test program, found through the
// environment by the child process that the test kills.
std::string scenarioServer(std::unique_ptr<fixture::CertServer> &server)
{
    if (const char *url = std::getenv("SANDIVO_KEPT_TEST_SERVER"))
        return url;
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kFirstReference, kOrderPassword, "ready"},
                                     {kSecondReference, kOrderPassword, "ready"}});
    server.reset(new fixture::CertServer(options));
    setenv("SANDIVO_KEPT_TEST_SERVER", server->url().c_str(), 1);
    return server->url();
}

// A pickup killed once the certificate is on disk (the file dialog of the export is up); a
// second pickup later keeps that certificate beside its backup instead of overwriting it; the
// program started again offers to finish the first pickup, naming its holder. The PKCS#12 file
// holds the first order's certificate and opens with its pass phrase. (Wrong pass phrases are
// tried on a fixed backup, where they meet the same key on every run: app_kept_pickup_test.)
TEST_F(IssuedCertificate, KilledPickupIsKeptByTheNextAndFinishedAtTheNextStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<fixture::CertServer> server;
    const std::string url = scenarioServer(server);
    storeSettings(url);

    EXPECT_EXIT(
        {
            mfctest::Driver driver(60000);
            attempt(driver, kFirstReference, kOrderPassword, true, kFirstPassPhrase);
            driver.until([] { return fileExists(backupFolder() + "/tempCert.cer"); }, "the certificate file")
                .then([] { std::raise(SIGKILL); });
            CQuenloDlg dlg;
            dlg.DoModal();
            std::exit(0);   // not reached
        },
        ::testing::KilledBySignal(SIGKILL), "");

    const std::vector<std::string> backups = backupFiles();
    ASSERT_EQ(backups.size(), 1u);
    const std::string first = backups[0].substr(0, 40);
    const std::string leftCertificate = backupFolder() + "/tempCert.cer";
    ASSERT_TRUE(fileExists(leftCertificate));
    const std::vector<unsigned char> firstCertificate = pickup_test::readFile(leftCertificate);
    // Its holder: the common name the pickup put into its request.
    std::string subject;
    ASSERT_EQ(run("openssl x509 -inform DER -in '" + leftCertificate + "' -noout -subject -nameopt RFC2253", &subject),
              0);
    std::smatch cn;
    ASSERT_TRUE(std::regex_search(subject, cn, std::regex("CN=([^,\n]+)"))) << subject;
    const std::string holder = cn[1].str();

    // The second pickup, in a program that was already running when the first one was killed:
    // the certificate file appears after its start.
    const std::string aside = fixture::workDir() + "/left-tempCert.cer";
    ASSERT_EQ(std::rename(leftCertificate.c_str(), aside.c_str()), 0);
    const std::string secondSaved = fixture::workDir() + "/drugi.p12";
    {
        mfctest::Driver driver(60000);
        mfctest::MessageBoxSeen done;
        // Once the dialog is up, and so after its start has looked for kept pickups.
        driver.expectDialog(kMainTitle).then([&] { std::rename(aside.c_str(), leftCertificate.c_str()); });
        attempt(driver, kSecondReference, kOrderPassword);
        driver.answerFileDialog(secondSaved).expectMessageBox(IDOK, &done);
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDOK);
        ASSERT_TRUE(driver.finished()) << driver.failures();
        EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, secondSaved.c_str()));
    }
    EXPECT_EQ(pfxKey(secondSaved, kPassPhrase), requestPublicKey(*server, 2));
    EXPECT_EQ(filesIn(backupFolder()), (std::vector<std::string>{first + ".bin", first + ".cer"}));
    EXPECT_EQ(pickup_test::readFile(backupFolder() + "/" + first + ".cer"), firstCertificate);
    EXPECT_EQ(logLines("Certificate of an interrupted pickup kept as "),
              std::vector<std::string>{"Certificate of an interrupted pickup kept as " + platformFolder() + first +
                                       ".cer"});

    // Started again: finish it.
    const std::string firstSaved = fixture::workDir() + "/prvi.p12";
    {
        mfctest::Driver driver(60000);
        mfctest::MessageBoxSeen question, done;
        driver.expectMessageBox(IDYES, &question)
            .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
            .check([](mfctest::DialogView &view) {
                EXPECT_EQ(view.text(IDC_PASSWORD_PROMPT), loaded(IDS_ENTER_PASSWORD_PROMPT));
                EXPECT_FALSE(view.enabled(IDC_PASSWORD_CONFIRM));
            })
            .setText(IDC_PASSWORD, kFirstPassPhrase)
            .click(IDOK)
            .answerFileDialog(firstSaved)
            .expectMessageBox(IDOK, &done)
            .expectDialog(kMainTitle)
            .click(IDCANCEL);
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "the main dialog stays open after the finished pickup";
        ASSERT_TRUE(driver.finished()) << driver.failures();
        EXPECT_NE(question.text.find(holder), std::string::npos) << question.text;
        EXPECT_EQ(question.caption, loaded(IDS_INFO_CAPTION));
        EXPECT_EQ(question.icon, static_cast<UINT>(MB_ICONQUESTION));
        EXPECT_EQ(question.buttons, static_cast<UINT>(MB_YESNO));
        EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, firstSaved.c_str()));
    }
    EXPECT_EQ(pfxKey(firstSaved, kFirstPassPhrase), requestPublicKey(*server, 1));
    std::string out;
    EXPECT_EQ(run("openssl pkcs12 -in '" + firstSaved + "' -passin pass:" + kFirstPassPhrase + " -info -nodes -noout",
                  &out), 0) << out;
    EXPECT_TRUE(filesIn(backupFolder()).empty()) << "the certificate and the backup go once the file holds them";
    secret(kFirstPassPhrase);
}

}  // namespace
