// Pickups interrupted after the certificate was issued, as the main dialog finds them when it
// starts: a certificate file belongs to a key backup only when the certificate's key is the
// backup's; each such pair is offered, one after the other, and only the one finished goes.
#include <gtest/gtest.h>

#include "QuenloDlg.h"
#include "pickup_support.h"
#include "resource.h"
#include "test_ca.h"

#include <mfc_driver.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace pickup_test;

namespace {

const char kMainTitle[] = "Trelvik digitalnega potrdila 3.5.0.0";
const char kPassPhrase[] = "Geslo123";

// One key with its backup (as a pickup makes it) and the certificate a CA issued for it.
struct Issued
{
    std::string hex;   // the backup's name without ".bin"
    std::vector<unsigned char> certificate;
};

class KeptPickups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mfctest::ensureApplication();
        CQuenloDlg probe;
        platformFolder_ = std::string(probe.appDataFolder()) + "\\Kovrin\\Quenlo\\";
        folder_ = hostPath(platformFolder_.c_str());
        ASSERT_EQ(std::system(("rm -rf '" + folder_ + "'").c_str()), 0);
    }

    Issued issue()
    {
        Issued issued;
        CQuenloDlg dlg;
        makeKeyAndRequest(dlg);
        mfctest::Driver driver;
        driver.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION))
            .setText(IDC_PASSWORD, kPassPhrase)
            .setText(IDC_PASSWORD_CONFIRM, kPassPhrase)
            .click(IDOK);
        dlg.backupPrivateKey();
        EXPECT_TRUE(driver.finished()) << driver.failures();
        const std::string backup = hostPath(dlg.m_backupPath);
        issued.hex = backup.substr(backup.size() - 44, 40);
        issued.certificate = issueFromRequest(dlg.m_signedRequest, dlg.m_signedRequestSize);
        EXPECT_FALSE(issued.certificate.empty());
        dlg.releaseCryptoState();
        return issued;
    }

    std::string host(const std::string &name) const { return folder_ + name; }
    CString platform(const std::string &name) const { return (platformFolder_ + name).c_str(); }

    std::string platformFolder_;
    std::string folder_;
};

// The tie of a certificate file to its backup, for the files a folder may hold.
TEST_F(KeptPickups, CertificateFileBelongsToTheBackupOfItsKeyOnly)
{
    const Issued a = issue(), b = issue();
    writeFile(host("a.cer"), a.certificate);
    writeFile(host("b-under-a.cer"), b.certificate);
    writeFile(host("empty.cer"), {});
    writeFile(host("text.cer"), std::vector<unsigned char>{'M', 'I', 'I', 'B'});
    ASSERT_EQ(::symlink(host("a.cer").c_str(), host("link.cer").c_str()), 0);

    struct Case
    {
        const char *file;
        std::string backup;   // the backup's name it belongs to; empty: none
    };
    const Case cases[] = {
        {"a.cer", a.hex + ".bin"},
        {"b-under-a.cer", b.hex + ".bin"},   // a file's name ties nothing: its key does
        {"empty.cer", ""},
        {"text.cer", ""},
        {"missing.cer", ""},
        {"link.cer", ""},                    // never read through a link
    };
    CQuenloDlg dlg;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const CString expected = c.backup.empty() ? CString() : platform(c.backup);
        EXPECT_EQ(std::string(dlg.backupOfCertificate(platform(c.file))), std::string(expected));
    }
    // Once the backup is gone, its certificate holds nothing installable.
    ASSERT_EQ(::unlink(host(a.hex + ".bin").c_str()), 0);
    EXPECT_TRUE(dlg.backupOfCertificate(platform("a.cer")).IsEmpty());
}

// Three kept pickups (one left as tempCert.cer) are offered one after the other; No and a
// cancelled pass phrase touch nothing, the finished one ends in its PKCS#12 file and goes. A
// certificate without its backup, and one under the name of a backup that is not its key's, are
// not offered. The next start offers what is left.
TEST_F(KeptPickups, EachPairIsOfferedAndOnlyTheFinishedOneGoes)
{
    const Issued declined = issue(), cancelled = issue(), finished = issue(), orphan = issue(),
                 misnamed = issue();
    writeFile(host(declined.hex + ".cer"), declined.certificate);
    writeFile(host(cancelled.hex + ".cer"), cancelled.certificate);
    writeFile(host("tempCert.cer"), finished.certificate);
    writeFile(host(orphan.hex + ".cer"), orphan.certificate);
    ASSERT_EQ(::unlink(host(orphan.hex + ".bin").c_str()), 0);
    writeFile(host(misnamed.hex + ".cer"), declined.certificate);
    const std::vector<std::string> before = filesIn(folder_);

    // The pairs come in the order of their names.
    enum Answer { No, Cancel, Finish };
    std::map<std::string, Answer> offered = {
        {declined.hex, No}, {cancelled.hex, Cancel}, {finished.hex, Finish}};
    const std::string saved = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/dokoncan.p12";
    std::vector<mfctest::MessageBoxSeen> questions(offered.size());
    {
        // Gone before the next start: a driver that is done fails any later message box.
        mfctest::Driver driver(30000);
        size_t n = 0;
        for (const auto &pair : offered) {
            mfctest::MessageBoxSeen *question = &questions[n++];
            if (pair.second == No) {
                driver.expectMessageBox(IDNO, question);
                continue;
            }
            driver.expectMessageBox(IDYES, question).expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION));
            if (pair.second == Cancel)
                driver.setText(IDC_PASSWORD, kPassPhrase).click(IDCANCEL);
            else
                driver.setText(IDC_PASSWORD, kPassPhrase).click(IDOK).answerFileDialog(saved).expectMessageBox(IDOK);
        }
        driver.expectDialog(kMainTitle).click(IDCANCEL);
        {
            CQuenloDlg dlg;
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        }
        ASSERT_TRUE(driver.finished()) << driver.failures();
    }
    for (const mfctest::MessageBoxSeen &question : questions) {
        EXPECT_EQ(question.text, loaded(IDS_FINISH_PICKUP_QUESTION));
        EXPECT_EQ(question.caption, loaded(IDS_INFO_CAPTION));
        EXPECT_EQ(question.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    }

    std::vector<std::string> left = before;
    left.erase(std::remove(left.begin(), left.end(), "tempCert.cer"), left.end());
    left.erase(std::remove(left.begin(), left.end(), finished.hex + ".bin"), left.end());
    EXPECT_EQ(filesIn(folder_), left);
    EXPECT_EQ(readFile(host(cancelled.hex + ".cer")), cancelled.certificate);
    // The PKCS#12 file holds the finished pickup's certificate, and opens with its pass phrase.
    const std::string der = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/dokoncan.der";
    std::string out;
    ASSERT_EQ(run("openssl pkcs12 -in '" + saved + "' -passin pass:" + kPassPhrase +
                      " -nokeys 2>/dev/null | openssl x509 -outform DER -out '" + der + "'",
                  &out),
              0)
        << out;
    EXPECT_EQ(readFile(der), finished.certificate);

    // Started again: the two that are left, and nothing else.
    mfctest::Driver again(30000);
    again.expectMessageBox(IDNO).expectMessageBox(IDNO).expectDialog(kMainTitle).click(IDCANCEL);
    {
        CQuenloDlg dlg;
        dlg.DoModal();
    }
    EXPECT_TRUE(again.finished()) << again.failures();
    EXPECT_EQ(again.messageBoxes().size(), 2u);
    EXPECT_EQ(filesIn(folder_), left);
}

}  // namespace
