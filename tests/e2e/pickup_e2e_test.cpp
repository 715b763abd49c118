// A person picks a certificate up with the real `sandivo` on a virtual X server: types the
// reference and the password, presses Enter, chooses a pass phrase twice, names the file in the
// file dialog and reads the closing message; a pickup whose program is killed after the answer is
// finished when the program starts again; and two copies of the program pick up side by side.
// The test certificate server issues the certificates. A screenshot of every step is kept in
// $SANDIVO_ARTIFACTS.
#include "pickup_on_x.h"

#include <signal.h>

#include <string>
#include <vector>

namespace {

using e2e::filesNamed;
using e2e::kMainTitle;
using e2e::kPassPhrase;
using e2e::kPassword;
using e2e::PickupOnX;

const char kReference[] = "2026-0007-0000-0000-0000-09";

TEST_F(PickupOnX, APersonPicksTheCertificateUpIntoAPkcs12File)
{
    ASSERT_NO_FATAL_FAILURE(serve({{kReference, kPassword, "ready"}}));
    const std::string saved = fixture::workDir() + "/moj-certifikat.p12";
    e2e::Child program;
    ASSERT_TRUE(start(program));

    const std::string main = focusWindow(kMainTitle);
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
    EXPECT_NE(log.find("Using server address: " + server_->url()), std::string::npos) << log;
    for (const std::string &secret : {std::string(kPassword), std::string(kPassPhrase), fixture::pki().passphrase})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
}

TEST_F(PickupOnX, AKilledPickupIsFinishedWhenTheProgramStartsAgain)
{
    const char reference[] = "2026-0007-0000-0000-0000-10";
    ASSERT_NO_FATAL_FAILURE(serve({{reference, kPassword, "ready"}}));

    // The pickup, up to the file dialog of the export: the certificate is on disk then.
    {
        e2e::Child first;
        ASSERT_TRUE(start(first));
        ASSERT_NO_FATAL_FAILURE(pickUpToTheFileDialog(first, reference, kPassPhrase));
        ASSERT_EQ(filesNamed("tempCert.cer").size(), 1u);
        // Killed while the user was to choose the file.
        ASSERT_EQ(kill(first.pid(), SIGKILL), 0);
        EXPECT_EQ(first.wait(10), 128 + SIGKILL);
    }
    ASSERT_EQ(filesNamed("tempCert.cer").size(), 1u) << "the certificate outlives the program";

    // Started again: the question, the pass phrase, the file dialog, the closing message.
    const std::string saved = fixture::workDir() + "/dokoncan.p12";
    e2e::Child again;
    ASSERT_TRUE(start(again));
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
    const std::string main = focusWindow(kMainTitle);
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

// Two copies of the program on one computer, each with a pickup of its own: A waits at its file
// dialog while B gets its answer; A saves, and B is killed at its file dialog. B's certificate is
// then still on the disk with its key backup, and the next start finishes B's pickup. Each
// PKCS#12 file holds the certificate issued for its own request, with that request's key.
TEST_F(PickupOnX, TwoCopiesPickUpTogetherAndNeitherLosesItsCertificate)
{
    const char referenceA[] = "2026-0007-0000-0000-0000-11";
    const char referenceB[] = "2026-0007-0000-0000-0000-12";
    const char passPhraseA[] = "KljucPrvi26";
    const char passPhraseB[] = "KljucDrugi26";
    ASSERT_NO_FATAL_FAILURE(serve({{referenceA, kPassword, "ready"}, {referenceB, kPassword, "ready"}}));
    const std::string savedA = fixture::workDir() + "/prvi.p12";
    const std::string savedB = fixture::workDir() + "/drugi.p12";
    e2e::Child a, b;
    ASSERT_TRUE(start(a));
    ASSERT_NO_FATAL_FAILURE(pickUpToTheFileDialog(a, referenceA, passPhraseA));

    ASSERT_TRUE(start(b));
    ASSERT_FALSE(x_.windowOf(b.pid(), kMainTitle).empty()) << "main dialog of the second copy not shown";
    // A's pickup is still running: the second copy does not offer to finish it.
    const std::string asked = x_.windowOf(b.pid(), "Informacija", 3);
    EXPECT_TRUE(asked.empty()) << "the second copy offered to finish the first copy's running pickup";
    if (!asked.empty()) {
        x_.focus(asked);
        x_.press("alt+n");
    }
    ASSERT_NO_FATAL_FAILURE(pickUpToTheFileDialog(b, referenceB, passPhraseB));

    ASSERT_FALSE(focusWindow("Open", a).empty());
    ASSERT_NO_FATAL_FAILURE(save(a, savedA));
    EXPECT_EQ(a.wait(30), 0);
    // Killed while its user was to choose the file.
    ASSERT_EQ(kill(b.pid(), SIGKILL), 0);
    EXPECT_EQ(b.wait(10), 128 + SIGKILL);

    // Started again: the question about B's pickup, its pass phrase, the file dialog.
    e2e::Child again;
    ASSERT_TRUE(start(again));
    ASSERT_NO_FATAL_FAILURE(finishKeptPickup(again, passPhraseB, savedB));
    x_.press("Escape");
    EXPECT_EQ(again.wait(30), 0);

    // Each file opens with its pass phrase; its certificate, its key and its request share one
    // public key. The requests reached the server in the order A, B.
    struct Saved {
        std::string path, passPhrase;
        size_t request;
    } saved[] = {{savedA, passPhraseA, 1}, {savedB, passPhraseB, 2}};
    for (const Saved &s : saved) {
        SCOPED_TRACE(s.path);
        const std::string open = "openssl pkcs12 -in " + s.path + " -passin pass:" + s.passPhrase;
        int rc = -1;
        const std::string certificateKey =
            x_.run("sh -c \"" + open + " -nokeys 2>/dev/null | openssl x509 -noout -pubkey\"", &rc);
        EXPECT_EQ(rc, 0) << certificateKey;
        const std::string privateKey =
            x_.run("sh -c \"" + open + " -nocerts -nodes 2>/dev/null | openssl pkey -pubout\"", &rc);
        EXPECT_EQ(rc, 0) << privateKey;
        EXPECT_NE(certificateKey.find("BEGIN PUBLIC KEY"), std::string::npos) << certificateKey;
        EXPECT_EQ(certificateKey, privateKey) << "the key belongs to the certificate";
        std::string requested = pickup_env::requestPublicKey(*server_, s.request);
        while (!requested.empty() && requested.back() == '\n')
            requested.pop_back();
        EXPECT_EQ(certificateKey, requested) << "the certificate of this file's own request";
    }
    const std::string log = pickup_env::logText();
    for (const char *secret : {passPhraseA, passPhraseB})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a pass phrase";
}

}  // namespace
