// Once the server has issued the certificate, nothing loses it: a certificate file that does not
// reach the disk is written again after the user has freed space (or, when the user gives up,
// goes to the log); a pickup killed after the answer leaves its certificate, which a later
// pickup keeps and the next start finishes into a PKCS#12 file.
#include "pickup_env.h"

#include "child_role.h"
#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <failure_injection.h>

#include <QApplication>
#include <QFileDialog>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <thread>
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

// The certificate's write fails once (each step of it in turn: the write into the space reserved
// before the call, its cut to the certificate's size, the flushes, the move to its name): the log
// names the step, the path and the error, and the user is asked. Retry writes again and the
// pickup ends with the PKCS#12 file; Cancel ends it with the dialog open, the backup kept and the
// certificate's base64 in the log.
TEST_F(IssuedCertificate, FailedWriteIsTriedAgainOrTheCertificateGoesToTheLog)
{
    struct Case
    {
        const char *function;   // the step that fails, as the failure seam names it
        unsigned long error;
        int nth;
        const char *pathPart;
        int answer;             // IDRETRY or IDCANCEL
        const char *logged;     // the log line; <new>, <cer> and <folder> stand for the paths
    };
    const Case cases[] = {
        {"fopen", ENOSPC, 1, ".new", IDCANCEL, "fopen(<new>): 28"},
        {"fwrite", ENOSPC, 1, ".new", IDRETRY, "fwrite(<new>): 28"},
        {"fflush", ENOSPC, 1, ".new", IDCANCEL, "fflush(<new>): 28"},
        {"_chsize_s", EIO, 1, ".new", IDRETRY, "_chsize_s(<new>): 5"},
        {"_commit", EIO, 1, ".new", IDRETRY, "_commit(<new>): 5"},
        {"fclose", ENOSPC, 1, ".new", IDCANCEL, "fclose(<new>): 28"},
        {"MoveFileA", ERROR_ACCESS_DENIED, 1, ".new", IDRETRY, "MoveFile(<new>, <cer>): 5"},
        // The folder's flush after the move: the third flush there, after the reservation's and
        // the folder's before the call.
        {"FlushFileBuffers", ERROR_DISK_FULL, 3, "Kovrin/Quenlo", IDCANCEL, "FlushFileBuffers(<folder>): 112"},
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
        std::string reservation;   // known once the backup is written
        driver.then([&] { injection.fail(c.function, c.error, c.nth, c.pathPart); });
        attempt(driver, orders[i].reference, kOrderPassword);
        driver.expectMessageBox(c.answer, &question).then([&] {
            if (!backupFiles().empty())
                reservation = platformFolder() + backupFiles()[0].substr(0, 40) + ".new";
        });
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
        std::string step = c.logged;
        const std::string folder = platformFolder().substr(0, platformFolder().size() - 1);
        const std::pair<std::string, std::string> paths[] = {
            {"<new>", reservation}, {"<cer>", certPath}, {"<folder>", folder}};
        for (const auto &path : paths)
            for (size_t at; (at = step.find(path.first)) != std::string::npos;)
                step.replace(at, path.first.size(), path.second);
        EXPECT_EQ(logLines(step.substr(0, step.find('(') + 1)), std::vector<std::string>{step});

        // Only a certificate that has its file and name, and whose folder alone was not flushed,
        // is told as saved.
        const bool named = std::string(c.function) == "FlushFileBuffers";
        const std::string handedOver = named ? "Certificate saved to " + certPath +
                                                   ", but its name may not be on the disk yet; its base64: "
                                             : "Certificate not saved to " + certPath + "; its base64: ";
        const std::vector<std::string> given = logLines(handedOver.substr(0, handedOver.find(" to ") + 4));
        if (c.answer == IDRETRY) {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, saved.c_str()));
            EXPECT_EQ(pfxKey(saved, kPassPhrase), requestPublicKey(server, i + 1));
            EXPECT_TRUE(given.empty());
            EXPECT_TRUE(filesIn(backupFolder()).empty());
        } else {
            EXPECT_EQ(result, IDCANCEL) << "the dialog stays open";
            EXPECT_FALSE(fileExists(saved));
            EXPECT_EQ(backupFiles().size(), 1u) << "the key backup stays";
            // The base64 in the log is the issued certificate of the request's key.
            ASSERT_EQ(given.size(), 1u);
            if (named) {
                EXPECT_TRUE(logLines("Certificate not saved to ").empty());
            }
            std::smatch match;
            ASSERT_TRUE(std::regex_match(given[0], match, std::regex(lit(handedOver) + "([A-Za-z0-9+/=]+)")))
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
// The first order names its holder, as an authority's do: a name with a space and letters beyond
// ASCII, which the certificate carries in UTF-8. The second names none: its certificate keeps the
// request's subject, the key container's name.
const char kFirstHolder[] = "\xC5\xA0pela \xC5\xBD" "agar";   // Špela Žagar

// One server for the scenario: started by the test in the test program, found through the
// environment by the child process that the test kills.
std::string scenarioServer(std::unique_ptr<fixture::CertServer> &server)
{
    if (const char *url = std::getenv("SANDIVO_KEPT_TEST_SERVER"))
        return url;
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kFirstReference, kOrderPassword, "ready", "der", kFirstHolder},
                                     {kSecondReference, kOrderPassword, "ready"}});
    server.reset(new fixture::CertServer(options));
    setenv("SANDIVO_KEPT_TEST_SERVER", server->url().c_str(), 1);
    return server->url();
}

// A pickup killed once the certificate is on disk (the file dialog of the export is up); a
// second pickup later keeps that certificate beside its backup instead of overwriting it; the
// program started again offers to finish the first pickup, naming its holder, whose name the file
// dialog proposes for the PKCS#12 file. That file holds the first order's certificate and opens
// with its pass phrase. (Wrong pass phrases are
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
    // Issued to the order's holder, not to the request's subject.
    std::string subject;
    ASSERT_EQ(run("openssl x509 -inform DER -in '" + leftCertificate +
                      "' -noout -subject -nameopt RFC2253,-esc_msb",
                  &subject),
              0);
    EXPECT_EQ(subject, std::string("subject=CN=") + kFirstHolder + "\n");

    // The second pickup, in a program that was already running when the first one was killed:
    // the certificate file appears after its start.
    const std::string aside = fixture::workDir() + "/left-tempCert.cer";
    ASSERT_EQ(std::rename(leftCertificate.c_str(), aside.c_str()), 0);
    const std::string secondSaved = fixture::workDir() + "/drugi.p12";
    {
        mfctest::Driver driver(60000);
        mfctest::MessageBoxSeen done;
        std::string proposed;
        // Once the dialog is up, and so after its start has looked for kept pickups.
        driver.expectDialog(kMainTitle).then([&] { std::rename(aside.c_str(), leftCertificate.c_str()); });
        attempt(driver, kSecondReference, kOrderPassword);
        driver.answerFileDialog(secondSaved, &proposed).expectMessageBox(IDOK, &done);
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDOK);
        ASSERT_TRUE(driver.finished()) << driver.failures();
        EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, secondSaved.c_str()));
        // No holder in the order: the name is the request's, the key container's.
        EXPECT_TRUE(std::regex_match(proposed, std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}"))) << proposed;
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
        std::string proposed;
        driver.expectMessageBox(IDYES, &question)
            .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
            .check([](mfctest::DialogView &view) {
                EXPECT_EQ(view.text(IDC_PASSWORD_PROMPT), loaded(IDS_ENTER_PASSWORD_PROMPT));
                EXPECT_FALSE(view.enabled(IDC_PASSWORD_CONFIRM));
            })
            .setText(IDC_PASSWORD, kFirstPassPhrase)
            .click(IDOK)
            .answerFileDialog(firstSaved, &proposed)
            .expectMessageBox(IDOK, &done)
            .expectDialog(kMainTitle)
            .click(IDCANCEL);
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << "the main dialog stays open after the finished pickup";
        ASSERT_TRUE(driver.finished()) << driver.failures();
        EXPECT_NE(question.text.find(std::string("(imetnik: ") + kFirstHolder + ","), std::string::npos)
            << question.text;
        EXPECT_EQ(proposed, kFirstHolder);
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

// ---- Two copies of the program on one computer --------------------------------------------
//
// Each copy is this test program again, playing the role below in a process of its own
// (the same prefix, so the same backup folder). They meet through flag files in a folder the
// test names.

std::string flagPath(const std::string &flags, const std::string &name) { return flags + "/" + name; }

void touch(const std::string &path) { fixture::writeFile(path, "1\n"); }

bool fileDialogUp()
{
    return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr;
}

std::string env(const char *name)
{
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// What the copy saw last, written when it ends (a fatal ending exits inside the pickup).
std::string g_copyReport;
mfctest::MessageBoxSeen g_copySeen;

void writeCopyReport() { fixture::writeFile(g_copyReport, g_copySeen.text); }

// One copy's pickup, driven as its user would: the order, the pass phrase, then at the file
// dialog "<name>-at-dialog" is flagged and the copy waits for "<name>-go"; it saves to the export
// path, or kills itself there when asked to. Without an export path it expects the pickup to end
// with a message before the file dialog.
SANDIVO_CHILD_ROLE(OtherCopy)
{
    mfctest::ensureApplication();
    const std::string name = env("SANDIVO_COPY_NAME"), flags = env("SANDIVO_COPY_FLAGS");
    const std::string exportPath = env("SANDIVO_COPY_EXPORT");
    g_copyReport = flagPath(flags, name + "-report");
    std::atexit(writeCopyReport);

    mfctest::Driver driver(90000);
    attempt(driver, env("SANDIVO_COPY_REFERENCE"), kOrderPassword, true, env("SANDIVO_COPY_PASS_PHRASE"));
    if (exportPath.empty()) {
        driver.expectMessageBox(IDOK, &g_copySeen);
    } else {
        driver.until(fileDialogUp, "the file dialog")
            .then([&] { touch(flagPath(flags, name + "-at-dialog")); })
            .until([&] { return fileExists(flagPath(flags, name + "-go")); }, "the go-ahead");
        if (env("SANDIVO_COPY_KILL") == "1")
            driver.then([] { std::raise(SIGKILL); });
        // The main dialog closes once the file is written.
        driver.answerFileDialog(exportPath).expectMessageBox(IDOK, &g_copySeen);
    }
    CQuenloDlg dlg;
    dlg.DoModal();
    if (!driver.finished())
        std::fprintf(stderr, "copy %s: %s\n", name.c_str(), driver.failures().c_str());
    return driver.finished() ? 0 : 3;
}

struct Copy
{
    std::string name;
    std::string reference;
    std::string passPhrase;
    std::string exportPath;   // empty: the pickup is to end before the file dialog
    bool killAtDialog = false;
};

// Starts a copy of the program that runs `copy`'s pickup.
std::unique_ptr<fixture::Child> startCopy(const Copy &copy, const std::string &flags)
{
    setenv("SANDIVO_COPY_NAME", copy.name.c_str(), 1);
    setenv("SANDIVO_COPY_FLAGS", flags.c_str(), 1);
    setenv("SANDIVO_COPY_REFERENCE", copy.reference.c_str(), 1);
    setenv("SANDIVO_COPY_PASS_PHRASE", copy.passPhrase.c_str(), 1);
    setenv("SANDIVO_COPY_EXPORT", copy.exportPath.c_str(), 1);
    setenv("SANDIVO_COPY_KILL", copy.killAtDialog ? "1" : "0", 1);
    return std::unique_ptr<fixture::Child>(
        new fixture::Child(child_role::command("OtherCopy"), flagPath(flags, copy.name)));
}

// Waits for a flag file; false after two minutes.
bool waitFor(const std::string &path)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fileExists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether the PKCS#12 file's key is its certificate's, and that certificate's key as openssl
// prints it.
std::string pfxKeyMatchingItsCertificate(const std::string &pfx, const std::string &passPhrase)
{
    std::string privatePart;
    run("openssl pkcs12 -in '" + pfx + "' -passin pass:" + passPhrase +
            " -nocerts -nodes 2>/dev/null | openssl pkey -pubout", &privatePart);
    const std::string certificatePart = pfxKey(pfx, passPhrase);
    return privatePart == certificatePart ? certificatePart : "key and certificate differ";
}

class TwoCopies : public PickupTest
{
protected:
    void SetUp() override
    {
        PickupTest::SetUp();
        flags_ = fixture::workDir() + "/copies";
        ASSERT_EQ(std::system(("rm -rf '" + flags_ + "' && mkdir -p '" + flags_ + "'").c_str()), 0);
    }

    std::string childOutput(const std::string &name)
    {
        return fixture::readFile(flagPath(flags_, name + ".err")) + fixture::readFile(flagPath(flags_, name + ".out"));
    }

    std::string flags_;
};

// A at its file dialog; B gets its answer while A's certificate is in tempCert.cer, and is
// killed at its file dialog after A has saved. A's file holds A's certificate and key; the next
// start finishes B's pickup into a file with B's.
TEST_F(TwoCopies, NeitherTakesTheOthersCertificateAndTheSurvivorIsFinished)
{
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{"2026-0014-0000-0000-0000-01", kOrderPassword, "ready"},
                                     {"2026-0014-0000-0000-0000-02", kOrderPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    const Copy a{"a", "2026-0014-0000-0000-0000-01", "Prvi1234", flags_ + "/a.p12"};
    const Copy b{"b", "2026-0014-0000-0000-0000-02", "Drugi1234", flags_ + "/b.p12", true};
    secret(a.passPhrase);
    secret(b.passPhrase);
    std::unique_ptr<fixture::Child> copyA = startCopy(a, flags_);
    ASSERT_TRUE(waitFor(flagPath(flags_, "a-at-dialog"))) << childOutput("a");
    ASSERT_TRUE(fileExists(backupFolder() + "/tempCert.cer"));
    std::unique_ptr<fixture::Child> copyB = startCopy(b, flags_);
    ASSERT_TRUE(waitFor(flagPath(flags_, "b-at-dialog"))) << childOutput("b");

    touch(flagPath(flags_, "a-go"));
    EXPECT_EQ(copyA->wait(120), 0) << childOutput("a");
    EXPECT_EQ(fixture::readFile(flagPath(flags_, "a-report")), formatted(IDS_EXPORT_DONE, a.exportPath.c_str()));
    touch(flagPath(flags_, "b-go"));
    EXPECT_EQ(copyB->wait(120), -1) << "killed at its file dialog; " << childOutput("b");
    EXPECT_FALSE(fileExists(b.exportPath));

    // Started again: B's pickup is offered and finished.
    {
        mfctest::Driver driver(60000);
        mfctest::MessageBoxSeen question, done;
        driver.expectMessageBox(IDYES, &question)
            .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
            .setText(IDC_PASSWORD, b.passPhrase)
            .click(IDOK)
            .answerFileDialog(b.exportPath)
            .expectMessageBox(IDOK, &done)
            .expectDialog(kMainTitle)
            .click(IDCANCEL);
        CQuenloDlg dlg;
        dlg.DoModal();
        ASSERT_TRUE(driver.finished()) << driver.failures();
        EXPECT_EQ(question.caption, loaded(IDS_INFO_CAPTION));
        EXPECT_EQ(question.buttons, static_cast<UINT>(MB_YESNO));
        EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, b.exportPath.c_str()));
    }
    EXPECT_EQ(pfxKeyMatchingItsCertificate(a.exportPath, a.passPhrase), requestPublicKey(server, 1));
    EXPECT_EQ(pfxKeyMatchingItsCertificate(b.exportPath, b.passPhrase), requestPublicKey(server, 2));
    EXPECT_TRUE(filesIn(backupFolder()).empty()) << "both pickups are over";
}

// A copy that starts while another waits at its file dialog moves nothing and offers nothing;
// the other then saves its file.
TEST_F(TwoCopies, StartDuringAnotherCopysPickupLeavesItAlone)
{
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{"2026-0015-0000-0000-0000-01", kOrderPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    const Copy a{"a", "2026-0015-0000-0000-0000-01", "Prvi1234", flags_ + "/a.p12"};
    secret(a.passPhrase);
    std::unique_ptr<fixture::Child> copyA = startCopy(a, flags_);
    ASSERT_TRUE(waitFor(flagPath(flags_, "a-at-dialog"))) << childOutput("a");
    const std::vector<std::string> before = filesIn(backupFolder());
    ASSERT_NE(std::find(before.begin(), before.end(), "tempCert.cer"), before.end());

    {
        // Its look at kept pickups is over once it has said why tempCert.cer stays; any message
        // box (the question to finish a pickup) fails the driver.
        mfctest::Driver driver(60000);
        driver.expectDialog(kMainTitle)
            .until([] { return logText().find("tempCert.cer stays: LockFileEx(") != std::string::npos; },
                   "the look at kept pickups")
            .click(IDCANCEL);
        CQuenloDlg dlg;
        dlg.DoModal();
        ASSERT_TRUE(driver.finished()) << driver.failures();
    }
    EXPECT_EQ(filesIn(backupFolder()), before) << "nothing moved";

    touch(flagPath(flags_, "a-go"));
    EXPECT_EQ(copyA->wait(120), 0) << childOutput("a");
    EXPECT_EQ(fixture::readFile(flagPath(flags_, "a-report")), formatted(IDS_EXPORT_DONE, a.exportPath.c_str()));
    EXPECT_EQ(pfxKeyMatchingItsCertificate(a.exportPath, a.passPhrase), requestPublicKey(server, 1));
}

}  // namespace
