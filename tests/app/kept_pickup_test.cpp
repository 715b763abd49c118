// Pickups interrupted after the certificate was issued, as the main dialog finds them when it
// starts: a certificate file belongs to a key backup only when the certificate's key is the
// backup's; each such pair is offered, one after the other, and only the one finished goes.
#include <gtest/gtest.h>

#include "QuenloDlg.h"
#include "child_role.h"
#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"
#include "test_ca.h"

#include <failure_injection.h>
#include <mfc_driver.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace pickup_test;

namespace {

const char kMainTitle[] = "Trelvik digitalnega potrdila 3.5.0.0";
const char kPassPhrase[] = "Geslo123";
// RSASSA-PSS: an RSA key's bits under another marking than rsaEncryption.
const char kRsaPss[] = "1.2.840.113549.1.1.10";

// The certificate in a PKCS#12 file as openssl reads it with the pass phrase (DER); empty when
// openssl cannot read it.
std::vector<unsigned char> certificateInPfx(const std::string &pfx, const std::string &passPhrase)
{
    const std::string der = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/from-pfx.der";
    std::remove(der.c_str());
    if (run("openssl pkcs12 -in '" + pfx + "' -passin pass:" + passPhrase +
            " -nokeys 2>/dev/null | openssl x509 -outform DER -out '" + der + "'") != 0)
        return {};
    return readFile(der);
}

// One key with its backup (as a pickup makes it) and the certificate a CA issued for it.
struct Issued
{
    std::string hex;   // the backup's name without ".bin"
    std::string holder;   // the certificate's common name (the key's container name)
    std::vector<unsigned char> request;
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

    Issued issue(const CertificateShape &shape = CertificateShape())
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
        issued.holder = std::string(dlg.m_containerName);
        issued.request.assign(dlg.m_signedRequest, dlg.m_signedRequest + dlg.m_signedRequestSize);
        issued.certificate = issueFromRequest(dlg.m_signedRequest, dlg.m_signedRequestSize, shape);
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
    std::map<std::string, std::string> holders = {
        {declined.hex, declined.holder}, {cancelled.hex, cancelled.holder}, {finished.hex, finished.holder}};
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
    // Each question names its own pickup's holder.
    size_t n = 0;
    for (const auto &pair : holders) {
        const mfctest::MessageBoxSeen &question = questions[n++];
        EXPECT_NE(question.text.find(pair.second), std::string::npos) << question.text;
        EXPECT_EQ(question.caption, loaded(IDS_INFO_CAPTION));
        EXPECT_EQ(question.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    }

    std::vector<std::string> left = before;
    left.erase(std::remove(left.begin(), left.end(), "tempCert.cer"), left.end());
    left.erase(std::remove(left.begin(), left.end(), finished.hex + ".bin"), left.end());
    EXPECT_EQ(filesIn(folder_), left);
    EXPECT_EQ(readFile(host(cancelled.hex + ".cer")), cancelled.certificate);
    // The PKCS#12 file holds the finished pickup's certificate, and opens with its pass phrase.
    EXPECT_EQ(certificateInPfx(saved, kPassPhrase), finished.certificate);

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

// Two kept pickups that never change (tests/fixtures/kept_pickups): a pass phrase entered here
// meets the same backup on every run.
const char kNovak[] = "04C0917D4C2B6727A1B517D4DC665FB79BE187C3";   // sorts first
const char kNovakPassPhrase[] = "Drugo5678";
const char kZagar[] = "B368CA03F84EABC2B5654E7876C78A5DBBBB1F17";
const char kZagarPassPhrase[] = "Prvo1234";
// Wrong for Žagar's backup: the first fails the padding check, the second passes it.
const char kWrongPadding[] = "Napacno99";
const char kWrongPaddingPasses[] = "Napacno1";

class FixedKeptPickups : public KeptPickups
{
protected:
    void SetUp() override
    {
        KeptPickups::SetUp();
        emptyFolder();
    }
    void emptyFolder() { ASSERT_EQ(std::system(("rm -rf '" + folder_ + "' && mkdir -p '" + folder_ + "'").c_str()), 0); }
    static std::vector<unsigned char> fixture(const std::string &name)
    {
        return readFile(std::string(std::getenv("SANDIVO_SOURCE_DIR")) + "/tests/fixtures/kept_pickups/" + name);
    }
    // The pair `hex`, its backup holding the bytes of `backupOf`'s backup.
    void keep(const std::string &hex, const std::string &backupOf)
    {
        writeFile(host(hex + ".cer"), fixture(hex + ".cer"));
        writeFile(host(hex + ".bin"), fixture(backupOf + ".bin"));
    }
    void keep(const std::string &hex) { keep(hex, hex); }
    // Whether the folder holds exactly these files with these bytes.
    void expectFolder(const std::map<std::string, std::vector<unsigned char>> &files)
    {
        std::vector<std::string> names;
        for (const auto &file : files) {
            names.push_back(file.first);
            EXPECT_EQ(readFile(host(file.first)), file.second) << file.first;
        }
        EXPECT_EQ(filesIn(folder_), names);
    }
    // The pass phrase's decryption of a backup of the fixture: 0 or the error.
    static int decrypt(const std::string &passPhrase, const std::string &hex)
    {
        CQuenloDlg dlg;
        EXPECT_TRUE(CryptAcquireContextA(&dlg.m_hProv, NULL, MS_ENHANCED_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
        std::vector<unsigned char> data = fixture(hex + ".bin");
        BYTE *plain = NULL;
        DWORD size = 0;
        const int rc = dlg.cryptWithPassword(passPhrase.c_str(), data.data(), static_cast<DWORD>(data.size()), &plain,
                                             &size, 2);
        delete[] plain;
        CryptReleaseContext(dlg.m_hProv, 0);
        dlg.m_hProv = 0;
        return rc;
    }
};

// Each question names its pickup by holder and day of issue. A wrong pass phrase brings message
// 114 and the pass-phrase dialog again, also one whose decryption passes the padding check; the
// right one then finishes the pickup, and the other stays as it was.
TEST_F(FixedKeptPickups, QuestionNamesThePickupAndAnyWrongPassPhraseIsAskedAgain)
{
    ASSERT_EQ(static_cast<DWORD>(decrypt(kWrongPadding, kZagar)), static_cast<DWORD>(NTE_BAD_DATA));
    ASSERT_EQ(decrypt(kWrongPaddingPasses, kZagar), 0) << "the fixture's wrong pass phrase must pass the padding";
    keep(kNovak);
    keep(kZagar);
    const std::string saved = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/zagar.p12";

    mfctest::Driver driver(30000);
    mfctest::MessageBoxSeen novak, zagar, done;
    std::vector<mfctest::MessageBoxSeen> wrong(2);
    driver.expectMessageBox(IDNO, &novak)
        .expectMessageBox(IDYES, &zagar)
        .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
        .setText(IDC_PASSWORD, kWrongPadding)
        .click(IDOK)
        .expectMessageBox(IDOK, &wrong[0])
        .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
        .setText(IDC_PASSWORD, kWrongPaddingPasses)
        .click(IDOK)
        .expectMessageBox(IDOK, &wrong[1])
        .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
        .setText(IDC_PASSWORD, kZagarPassPhrase)
        .click(IDOK)
        .answerFileDialog(saved)
        .expectMessageBox(IDOK, &done)
        .expectDialog(kMainTitle)
        .click(IDCANCEL);
    {
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    ASSERT_TRUE(driver.finished()) << driver.failures();

    EXPECT_EQ(novak.text, formatted(IDS_FINISH_PICKUP_QUESTION, "Janez Novak", "17. 11. 2025"));
    EXPECT_EQ(zagar.text, formatted(IDS_FINISH_PICKUP_QUESTION, "Mojca \xC5\xBD" "agar", "2. 3. 2026"));
    for (const mfctest::MessageBoxSeen &box : wrong) {
        EXPECT_EQ(box.text, loaded(IDS_WRONG_KEY_PASSWORD));
        EXPECT_EQ(box.caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
    }
    EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, saved.c_str()));
    EXPECT_EQ(certificateInPfx(saved, kZagarPassPhrase), fixture(std::string(kZagar) + ".cer"));
    expectFolder({{std::string(kNovak) + ".bin", fixture(std::string(kNovak) + ".bin")},
                  {std::string(kNovak) + ".cer", fixture(std::string(kNovak) + ".cer")}});
}

// A backup that the right pass phrase decrypts to a key, but another certificate's: the user is
// told, nothing goes, the program goes on to the next kept pickup, and the pair is offered again
// at the next start.
TEST_F(FixedKeptPickups, BackupOfAnotherKeyEndsOnlyItsOwnPickup)
{
    keep(kNovak, kZagar);
    keep(kZagar);
    const std::map<std::string, std::vector<unsigned char>> before = {
        {std::string(kNovak) + ".bin", fixture(std::string(kZagar) + ".bin")},
        {std::string(kNovak) + ".cer", fixture(std::string(kNovak) + ".cer")},
        {std::string(kZagar) + ".bin", fixture(std::string(kZagar) + ".bin")},
        {std::string(kZagar) + ".cer", fixture(std::string(kZagar) + ".cer")}};

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        mfctest::Driver driver(30000);
        mfctest::MessageBoxSeen told, next;
        driver.expectMessageBox(IDYES)
            .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
            .setText(IDC_PASSWORD, kZagarPassPhrase)
            .click(IDOK)
            .expectMessageBox(IDOK, &told)
            .expectMessageBox(IDNO, &next)
            .expectDialog(kMainTitle)
            .click(IDCANCEL);
        {
            CQuenloDlg dlg;
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        }
        ASSERT_TRUE(driver.finished()) << driver.failures();
        EXPECT_EQ(driver.messageBoxes().size(), 3u);
        EXPECT_EQ(told.text, loaded(IDS_BACKUP_OF_ANOTHER_KEY));
        EXPECT_EQ(told.caption, loaded(IDS_ERROR_CAPTION));
        EXPECT_EQ(told.icon, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(next.text, formatted(IDS_FINISH_PICKUP_QUESTION, "Mojca \xC5\xBD" "agar", "2. 3. 2026"));
        expectFolder(before);
    }
}

// Finishing that fails after the pass phrase has been accepted shows its one message and ends the
// road: the pass-phrase dialog does not come again, the backup and the certificate stay byte for
// byte, and the next start offers the pickup again.
TEST_F(FixedKeptPickups, FailureAfterThePassPhraseKeepsThePickupForTheNextStart)
{
    const std::string saved = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/ni.p12";
    const std::string backup = std::string(kZagar) + ".bin";
    struct Case
    {
        const char *what;
        std::function<void(failtest::Injection &)> arm;   // makes the step fail
        bool fileDialog;        // reached before the failure
        std::string message;
    };
    // A backup that cannot be read whole is no wrong pass phrase: it is not asked for again.
    const Case cases[] = {
        {"backup cannot be opened", [&](failtest::Injection &i) { i.fail("fopen", EIO, 1, backup); }, false,
         loaded(IDS_SYSTEM_ERROR)},
        {"backup cannot be read", [&](failtest::Injection &i) { i.fail("fread", EIO, 1, backup); }, false,
         loaded(IDS_SYSTEM_ERROR)},
        {"backup reads short", [&](failtest::Injection &i) { i.readShort(1, backup); }, false,
         loaded(IDS_SYSTEM_ERROR)},
        {"export file cannot be created",
         [](failtest::Injection &i) { i.fail("CreateFileA", ERROR_ACCESS_DENIED, 1, "ni.p12"); }, true,
         formatted(IDS_EXPORT_ERROR, (int)ERROR_ACCESS_DENIED, saved.c_str())},
    };
    const std::map<std::string, std::vector<unsigned char>> kept = {
        {std::string(kZagar) + ".bin", fixture(std::string(kZagar) + ".bin")},
        {std::string(kZagar) + ".cer", fixture(std::string(kZagar) + ".cer")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        emptyFolder();
        keep(kZagar);
        {
            failtest::Injection injection;
            c.arm(injection);
            mfctest::Driver driver(30000);
            mfctest::MessageBoxSeen failed;
            driver.expectMessageBox(IDYES)
                .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
                .setText(IDC_PASSWORD, kZagarPassPhrase)
                .click(IDOK);
            if (c.fileDialog)
                driver.answerFileDialog(saved);
            driver.expectMessageBox(IDOK, &failed).expectDialog(kMainTitle).click(IDCANCEL);
            {
                CQuenloDlg dlg;
                EXPECT_EQ(dlg.DoModal(), IDCANCEL);
            }
            ASSERT_TRUE(driver.finished()) << driver.failures();
            EXPECT_TRUE(injection.allFired());
            EXPECT_EQ(driver.messageBoxes().size(), 2u) << "the question and one message";
            EXPECT_EQ(failed.text, c.message);
            EXPECT_EQ(failed.caption, loaded(IDS_ERROR_CAPTION));
            EXPECT_EQ(failed.icon, static_cast<UINT>(MB_ICONERROR));
        }
        expectFolder(kept);
        EXPECT_FALSE(fileExists(saved));

        mfctest::Driver again(30000);
        again.expectMessageBox(IDNO).expectDialog(kMainTitle).click(IDCANCEL);
        {
            CQuenloDlg dlg;
            dlg.DoModal();
        }
        EXPECT_TRUE(again.finished()) << again.failures();
        expectFolder(kept);
    }
}

// A kept pickup is finished where its folders lead: the backup folder, or the folder the file is
// saved to, may be a link to a folder on another disk; the disk may give no locks (a network
// home whose lock service is down), where this copy goes on as the only one and the log says so
// once for the backup. The certificate left as tempCert.cer is first kept beside its backup. The
// PKCS#12 file lands in the link's target and holds the pickup's certificate; the pickup's own
// files go.
TEST_F(FixedKeptPickups, IsFinishedWhereItsFoldersLead)
{
    const std::string tmp = std::getenv("SANDIVO_TEST_TMP");
    const std::string backupName = folder_.substr(0, folder_.size() - 1);   // the folder's own name
    const std::string disk = tmp + "/other-disk", exports = tmp + "/exports";
    struct Case
    {
        const char *what;
        bool backupLinked;   // the backup folder is a link to `disk`
        bool exportLinked;   // the folder the file is saved to is a link to `disk`
        bool asTempCert;     // the certificate was left as tempCert.cer
        bool locks = true;   // whether the disk gives locks
    };
    const Case cases[] = {
        {"the backup folder is a link", true, false, true},
        {"the export folder is a link", false, true, false},
        {"the disk gives no locks", false, false, true, false},
    };
    const std::string zagar = kZagar;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("rm -rf '" + backupName + "' '" + disk + "' '" + exports + "' && mkdir -p '" + disk +
                               "'").c_str()),
                  0);
        ASSERT_EQ(c.backupLinked ? ::symlink(disk.c_str(), backupName.c_str()) : ::mkdir(backupName.c_str(), 0700), 0);
        ASSERT_EQ(c.exportLinked ? ::symlink(disk.c_str(), exports.c_str()) : ::mkdir(exports.c_str(), 0700), 0);
        const std::string pairs = c.backupLinked ? disk : backupName, savedIn = c.exportLinked ? disk : exports;
        writeFile(pairs + "/" + (c.asTempCert ? std::string("tempCert.cer") : zagar + ".cer"), fixture(zagar + ".cer"));
        writeFile(pairs + "/" + zagar + ".bin", fixture(zagar + ".bin"));
        const std::string saved = exports + "/zagar.p12";
        const std::string log = hostPath("C:\\Temp\\trelvik.log");
        std::remove(log.c_str());
        failtest::Injection injection;
        if (!c.locks)
            injection.failEvery("flock", ENOLCK);

        mfctest::Driver driver(30000);
        mfctest::MessageBoxSeen question, done;
        driver.expectMessageBox(IDYES, &question)
            .expectDialog(loaded(IDS_ENTER_PASSWORD_CAPTION))
            .setText(IDC_PASSWORD, kZagarPassPhrase)
            .click(IDOK)
            .answerFileDialog(saved)
            .expectMessageBox(IDOK, &done)
            .expectDialog(kMainTitle)
            .click(IDCANCEL);
        {
            CQuenloDlg dlg;
            EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        }
        ASSERT_TRUE(driver.finished()) << driver.failures();
        if (!c.locks) {
            EXPECT_TRUE(injection.allFired()) << "flock was never called";
        }
        injection.clear();
        EXPECT_EQ(question.text, formatted(IDS_FINISH_PICKUP_QUESTION, "Mojca \xC5\xBD" "agar", "2. 3. 2026"));
        EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, saved.c_str()));
        struct stat st;
        ASSERT_EQ(::lstat((savedIn + "/zagar.p12").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(certificateInPfx(savedIn + "/zagar.p12", kZagarPassPhrase), fixture(zagar + ".cer"));
        EXPECT_TRUE(filesIn(pairs).empty()) << "the certificate and the backup go";
        if (c.asTempCert) {
            // Kept beside its backup, on the disk, before it was offered.
            EXPECT_NE(readText(log).find("Certificate of an interrupted pickup kept as " +
                                         std::string(platform(zagar + ".cer"))),
                      std::string::npos)
                << readText(log);
        }
        // The backup is locked to be kept and again to be offered: one line.
        const std::string noLock = "No lock for " + std::string(platform(zagar + ".bin")) +
                                   ": the disk offers none (50); going on as the only copy";
        size_t lines = 0;
        for (size_t at = 0; (at = readText(log).find(noLock, at)) != std::string::npos; at += noLock.size())
            ++lines;
        EXPECT_EQ(lines, c.locks ? 0u : 1u) << readText(log);
    }
    // The next test finds the backup folder as a folder of its own.
    ASSERT_EQ(std::system(("rm -rf '" + backupName + "' '" + disk + "' '" + exports + "'").c_str()), 0);
}

// The pickup under way, at its answer: key, backup with its lock, the space taken, and the
// certificate the server issued for it.
struct Current
{
    CQuenloDlg dlg;
    std::string hex;
    std::vector<unsigned char> certificate;
};

// Makes `current` a pickup at its answer; an empty text, or what went wrong.
std::string startPickup(Current &current)
{
    makeKeyAndRequest(current.dlg);
    mfctest::Driver driver;
    driver.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION))
        .setText(IDC_PASSWORD, kPassPhrase)
        .setText(IDC_PASSWORD_CONFIRM, kPassPhrase)
        .click(IDOK);
    current.dlg.backupPrivateKey();
    if (!driver.finished())
        return driver.failures();
    current.dlg.reserveCertificateSpace();
    const std::string backup = hostPath(current.dlg.m_backupPath);
    current.hex = backup.substr(backup.size() - 44, 40);
    current.certificate = issueFromRequest(current.dlg.m_signedRequest, current.dlg.m_signedRequestSize);
    return current.certificate.empty() ? "no certificate issued" : "";
}

class CertificateSave : public KeptPickups
{
protected:
    void start(Current &current) { ASSERT_EQ(startPickup(current), ""); }

    // Saves the pickup's certificate by the name `path` (tempCert.cer), which then says where it
    // went. Any question (the retry of a failed write) fails the test.
    static bool save(Current &current, CString &path)
    {
        mfctest::Driver watch(5000);
        const bool saved = current.dlg.saveCertificate(path, current.certificate.data(),
                                                       static_cast<DWORD>(current.certificate.size()), true);
        EXPECT_TRUE(watch.messageBoxes().empty());
        return saved;
    }
};

// Where the new certificate goes, for what the folder holds at tempCert.cer: it takes that name
// only when what was there has been kept beside its backup or is certainly worthless; anything
// that cannot be kept or judged stays as it is, and the new certificate goes to its own name.
TEST_F(CertificateSave, TakesTempCertOnlyWhenWhatWasThereIsKeptOrWorthless)
{
    const std::vector<unsigned char> other = {'a', 'n', 'o', 't', 'h', 'e', 'r'};
    enum Holds { Nothing, Earlier, New, Other };
    struct Case
    {
        const char *name;
        // Makes the folder's state from the earlier pickup's files (tempCert.cer holds its
        // certificate already); may arm a failure or hold a lock until the save is over.
        std::function<void(const Issued &, failtest::Injection &, HANDLE &)> arrange;
        bool ownName;   // the new certificate goes to "<its hex>.cer"
        Holds tempCert;
        Holds kept;     // what "<earlier hex>.cer" holds
    };
    const Case cases[] = {
        {"EarlierIsKeptBesideItsBackup", [](const Issued &, failtest::Injection &, HANDLE &) {},
         false, New, Earlier},
        {"SameCertificateAlreadyKept",
         [this](const Issued &e, failtest::Injection &, HANDLE &) {
             writeFile(host(e.hex + ".cer"), e.certificate);
         },
         false, New, Earlier},
        // The earlier copy goes only once the kept one is on the disk, name and bytes.
        {"SameCertificateKeptButItsFlushFails",
         [this](const Issued &e, failtest::Injection &injection, HANDLE &) {
             writeFile(host(e.hex + ".cer"), e.certificate);
             injection.fail("FlushFileBuffers", ERROR_DISK_FULL, 1, e.hex + ".cer");
         },
         true, Earlier, Earlier},
        {"SameCertificateKeptButItsFolderFlushFails",
         [this](const Issued &e, failtest::Injection &injection, HANDLE &) {
             writeFile(host(e.hex + ".cer"), e.certificate);
             // The kept file's flush comes first, its folder's second.
             injection.fail("FlushFileBuffers", ERROR_DISK_FULL, 2, "Kovrin/Quenlo");
         },
         true, Earlier, Earlier},
        {"AnotherFileAtTheKeptName",
         [this, &other](const Issued &e, failtest::Injection &, HANDLE &) {
             writeFile(host(e.hex + ".cer"), other);
         },
         true, Earlier, Other},
        {"PickupLiveInAnotherCopy",
         [this](const Issued &e, failtest::Injection &, HANDLE &lock) {
             DWORD error = 0;
             lock = CQuenloDlg::lockBackup(platform(e.hex + ".bin"), error);
             ASSERT_NE(lock, INVALID_HANDLE_VALUE) << error;
         },
         true, Earlier, Nothing},
        {"NoCertificate",
         [this, &other](const Issued &, failtest::Injection &, HANDLE &) {
             writeFile(host("tempCert.cer"), other);
         },
         false, New, Nothing},
        // Its key's bits are the earlier pickup's, but marked for another algorithm than
        // rsaEncryption: no backup of ours is its key's, and what it is stays for support.
        {"KeyMarkedForAnotherAlgorithm",
         [this](const Issued &e, failtest::Injection &, HANDLE &) {
             CertificateShape pss;
             pss.keyAlgorithm = kRsaPss;
             writeFile(host("tempCert.cer"), issueFromRequest(e.request.data(), e.request.size(), pss));
         },
         true, Earlier, Nothing},
        {"BackupGone",
         [this](const Issued &e, failtest::Injection &, HANDLE &) {
             ASSERT_EQ(::unlink(host(e.hex + ".bin").c_str()), 0);
         },
         false, New, Nothing},
        {"CannotBeRead",
         [](const Issued &, failtest::Injection &injection, HANDLE &) {
             injection.fail("CreateFileA", ERROR_ACCESS_DENIED, 1, "tempCert");
         },
         true, Earlier, Nothing},
        {"KeyCannotBeHashed",
         [](const Issued &, failtest::Injection &injection, HANDLE &) {
             injection.fail("CryptCreateHash", static_cast<unsigned long>(NTE_NO_MEMORY), 1);
         },
         true, Earlier, Nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(("rm -rf '" + folder_ + "'").c_str()), 0);
        const Issued earlier = issue();
        writeFile(host("tempCert.cer"), earlier.certificate);
        Current current;
        start(current);

        failtest::Injection injection;
        HANDLE lock = INVALID_HANDLE_VALUE;
        c.arrange(earlier, injection, lock);
        const std::vector<unsigned char> before = readFile(host("tempCert.cer"));
        CString path = platform("tempCert.cer");
        const bool saved = save(current, path);
        EXPECT_TRUE(injection.allFired());
        injection.clear();
        if (lock != INVALID_HANDLE_VALUE)
            CloseHandle(lock);

        EXPECT_TRUE(saved);
        const std::string name = c.ownName ? current.hex + ".cer" : "tempCert.cer";
        EXPECT_EQ(std::string(path), std::string(platform(name)));
        EXPECT_EQ(readFile(host(name)), current.certificate);
        EXPECT_FALSE(fileExists(host(current.hex + ".new"))) << "the space taken became the certificate's file";
        EXPECT_EQ(readFile(host("tempCert.cer")), c.tempCert == New ? current.certificate : before);
        const std::string kept = host(earlier.hex + ".cer");
        switch (c.kept) {
        case Nothing: EXPECT_FALSE(fileExists(kept)); break;
        case Earlier: EXPECT_EQ(readFile(kept), earlier.certificate); break;
        case Other: EXPECT_EQ(readFile(kept), other); break;
        case New: break;
        }
    }
}

// Space taken by pickups that ended before their answer goes with the next pickup's, unless its
// pickup still runs in another copy or a certificate was written into it.
TEST_F(CertificateSave, SpaceOfEndedPickupsGoesWithTheNextPickup)
{
    ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "'").c_str()), 0);
    const std::string ended(40, 'A'), live(40, 'B'), written(40, 'C');
    writeFile(host(ended + ".new"), std::vector<unsigned char>(65536, 0));
    writeFile(host(live + ".new"), std::vector<unsigned char>(65536, 0));
    writeFile(host(live + ".bin"), {1, 2, 3});
    std::vector<unsigned char> partly(65536, 0);
    partly[0] = 0x30;
    writeFile(host(written + ".new"), partly);
    DWORD error = 0;
    HANDLE lock = CQuenloDlg::lockBackup(platform(live + ".bin"), error);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE) << error;

    Current current;
    start(current);
    CloseHandle(lock);

    std::vector<std::string> expected = {current.hex + ".bin", current.hex + ".new", live + ".bin", live + ".new",
                                         written + ".new"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(folder_), expected);
    EXPECT_EQ(readFile(host(current.hex + ".new")).size(), 65536u) << "the new pickup's space";
}

// A kept pickup whose backup another copy of the program holds (it is finishing it, or asking
// about it) is not offered; once that copy lets go, it is offered again.
TEST_F(KeptPickups, PickupHeldByAnotherCopyIsNotOffered)
{
    const Issued held = issue();
    writeFile(host(held.hex + ".cer"), held.certificate);
    DWORD error = 0;
    HANDLE lock = CQuenloDlg::lockBackup(platform(held.hex + ".bin"), error);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE) << error;
    const std::string log = hostPath("C:\\Temp\\trelvik.log");
    {
        // Any question fails the driver; the look is over once it has said why.
        mfctest::Driver driver(30000);
        driver.expectDialog(kMainTitle)
            .until([&] { return readText(log).find(held.hex + ".cer not offered") != std::string::npos; },
                   "the look at kept pickups")
            .click(IDCANCEL);
        CQuenloDlg dlg;
        dlg.DoModal();
        ASSERT_TRUE(driver.finished()) << driver.failures();
    }
    CloseHandle(lock);

    mfctest::Driver again(30000);
    again.expectMessageBox(IDNO).expectDialog(kMainTitle).click(IDCANCEL);
    {
        CQuenloDlg dlg;
        dlg.DoModal();
    }
    EXPECT_TRUE(again.finished()) << again.failures();
    EXPECT_EQ(readFile(host(held.hex + ".cer")), held.certificate);
}

// A pickup that ended between writing its certificate into its reservation and naming it: the
// next start keeps the certificate beside its backup, cut to what was written, and offers it.
// A reservation whose pickup still runs in another copy is left alone.
TEST_F(KeptPickups, CertificateLeftInItsReservationIsKeptAndOffered)
{
    const Issued padded = issue();   // ended before the reservation was cut to the certificate
    const Issued cut = issue();      // ended after the cut, before the name
    const Issued live = issue();     // still running in another copy
    // Its outer length in four bytes, and its last byte zero: only its length says where it ends.
    const Issued longForm = [this] {
        CertificateShape endsInZero;
        endsInZero.lastByteZero = true;
        Issued issued = issue(endsInZero);
        issued.certificate = withFourByteLength(issued.certificate);
        return issued;
    }();
    ASSERT_EQ(longForm.certificate.back(), 0);
    ASSERT_EQ(longForm.certificate[1], 0x84);
    const auto reserved = [](std::vector<unsigned char> bytes) {
        bytes.resize(65536, 0);
        return bytes;
    };
    writeFile(host(padded.hex + ".new"), reserved(padded.certificate));
    writeFile(host(cut.hex + ".new"), cut.certificate);
    writeFile(host(live.hex + ".new"), reserved(live.certificate));
    writeFile(host(longForm.hex + ".new"), reserved(longForm.certificate));
    DWORD error = 0;
    HANDLE lock = CQuenloDlg::lockBackup(platform(live.hex + ".bin"), error);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE) << error;

    mfctest::Driver driver(30000);
    std::vector<mfctest::MessageBoxSeen> questions(3);
    for (mfctest::MessageBoxSeen &question : questions)
        driver.expectMessageBox(IDNO, &question);
    driver.expectDialog(kMainTitle).click(IDCANCEL);
    {
        CQuenloDlg dlg;
        dlg.DoModal();
    }
    CloseHandle(lock);
    ASSERT_TRUE(driver.finished()) << driver.failures();

    for (const Issued *issued : {&padded, &cut, &longForm}) {
        SCOPED_TRACE(issued->holder);
        EXPECT_EQ(std::count_if(questions.begin(), questions.end(),
                                [&](const mfctest::MessageBoxSeen &q) {
                                    return q.text.find(issued->holder) != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(readFile(host(issued->hex + ".cer")), issued->certificate);
        EXPECT_FALSE(fileExists(host(issued->hex + ".new")));
        EXPECT_TRUE(fileExists(host(issued->hex + ".bin")));
    }
    EXPECT_EQ(readFile(host(live.hex + ".new")), reserved(live.certificate));
    EXPECT_FALSE(fileExists(host(live.hex + ".cer")));
}

// A pickup that took a worthless tempCert.cer aside and ended before it judged the file again
// may have taken the certificate that another copy named tempCert.cer meanwhile: the next start
// keeps that certificate beside its own backup and offers it. What is worthless stays aside.
TEST_F(KeptPickups, CertificateTakenAsideIsKeptBesideItsBackupAndOffered)
{
    const Issued ended = issue();   // the pickup that took the file aside
    const Issued named = issue();   // the copy whose certificate it was
    const Issued worthless = issue();
    writeFile(host(ended.hex + ".old"), named.certificate);
    writeFile(host(worthless.hex + ".old"), {});

    mfctest::Driver driver(30000);
    mfctest::MessageBoxSeen question;
    driver.expectMessageBox(IDNO, &question).expectDialog(kMainTitle).click(IDCANCEL);
    {
        CQuenloDlg dlg;
        dlg.DoModal();
    }
    ASSERT_TRUE(driver.finished()) << driver.failures();
    EXPECT_NE(question.text.find(named.holder), std::string::npos) << question.text;
    EXPECT_EQ(readFile(host(named.hex + ".cer")), named.certificate);
    EXPECT_FALSE(fileExists(host(ended.hex + ".old")));
    EXPECT_TRUE(fileExists(host(worthless.hex + ".old")));
}

// A reservation that holds anything but one whole certificate stays as it is, beside its
// backup, and is not offered; the log says what it holds.
TEST_F(KeptPickups, ReservationHoldingNoWholeCertificateStaysAndSaysWhatItHolds)
{
    const Issued base = issue();
    const std::vector<unsigned char> &whole = base.certificate;
    // Larger than the room taken for it: a full disk left its first 64 KiB there.
    CertificateShape oversize;
    oversize.extensionSize = 70000;
    const std::vector<unsigned char> large = issueFromRequest(base.request.data(), base.request.size(), oversize);
    ASSERT_GT(large.size(), 65536u);
    const std::vector<unsigned char> firstPart(large.begin(), large.begin() + 65536);
    // Half of a certificate in its room; the rest is zeros, as the room was.
    std::vector<unsigned char> half(whole.begin(), whole.begin() + whole.size() / 2);
    size_t halfWritten = half.size();
    while (half[halfWritten - 1] == 0)
        --halfWritten;
    half.resize(65536, 0);
    const auto padded = [](std::vector<unsigned char> bytes) {
        bytes.resize(65536, 0);
        return bytes;
    };
    // A certificate's base64, as a server's text might come.
    const std::string base64 = "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA";
    std::vector<unsigned char> followed = whole;
    followed.insert(followed.end(), {'m', 'o', 'r', 'e'});

    struct Case
    {
        const char *what;
        std::vector<unsigned char> bytes;   // the reservation's 64 KiB
        std::string found;                  // what the log says it holds (a regular expression)
    };
    const std::string size = std::to_string(whole.size());
    const Case cases[] = {
        {"CertificateLargerThanItsRoom", firstPart,
         "a cut certificate: its DER length says " + std::to_string(large.size()) + " bytes"},
        {"HalfOfACertificate", half,
         "a cut certificate: its DER length says " + size + " bytes, only the first " +
             std::to_string(halfWritten) + " hold anything but zeros"},
        {"Text", padded(std::vector<unsigned char>(base64.begin(), base64.end())),
         "text of " + std::to_string(base64.size()) + " characters, not DER"},
        {"DerThatIsNoCertificate", padded({0x30, 0x03, 0x02, 0x01, 0x00}),
         "DER of 5 bytes that does not decode as a certificate: -?[0-9]+"},
        {"MoreAfterTheCertificate", padded(followed), "a DER element of " + size + " bytes with more than zeros after it"},
    };
    std::vector<std::string> hexes;
    for (size_t i = 0; i < std::size(cases); ++i) {
        hexes.push_back(std::string(40, static_cast<char>('A' + i)));
        writeFile(host(hexes[i] + ".new"), cases[i].bytes);
        writeFile(host(hexes[i] + ".bin"), {1, 2, 3});
    }
    const auto escaped = [](const std::string &text) {
        std::string out;
        for (char c : text)
            out += std::string(std::strchr(".^$|()[]{}*+?\\", c) && c ? "\\" : "") + c;
        return out;
    };
    const auto line = [&](size_t i) {
        return std::regex(escaped(platformFolder_ + hexes[i] + ".new") + " stays: its 65536 bytes are no whole certificate: " +
                          cases[i].found + "\n");
    };
    // The log of this start alone.
    const std::string log = hostPath("C:\\Temp\\trelvik.log");
    std::remove(log.c_str());
    {
        // Any question fails the driver; the look is over once the log has said why each stays.
        mfctest::Driver driver(30000);
        driver.expectDialog(kMainTitle)
            .until(
                [&] {
                    const std::string text = readText(log);
                    for (size_t i = 0; i < std::size(cases); ++i)
                        if (!std::regex_search(text, line(i)))
                            return false;
                    return true;
                },
                "the log's line for each reservation")
            .click(IDCANCEL);
        CQuenloDlg dlg;
        dlg.DoModal();
        EXPECT_TRUE(driver.finished()) << driver.failures() << readText(log);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(readFile(host(hexes[i] + ".new")), cases[i].bytes);
        EXPECT_FALSE(fileExists(host(hexes[i] + ".cer")));
        EXPECT_EQ(readFile(host(hexes[i] + ".bin")), (std::vector<unsigned char>{1, 2, 3}));
    }
    EXPECT_EQ(readText(log).find(" kept as "), std::string::npos) << readText(log);
}


// ---- Two copies that find a worthless tempCert.cer at their answers at once ---------------
//
// The other copy is this test program again, in a role of its own: a pickup at its answer that
// holds its backup's lock, waits for the word to save its certificate, says where it went, and
// holds on as a pickup at its file dialog until it is told to end. They meet through flag files.

bool waitForFile(const std::string &path)
{
    for (int i = 0; i < 1200 && !fileExists(path); ++i)
        usleep(50 * 1000);
    return fileExists(path);
}

SANDIVO_CHILD_ROLE(CopyAtItsAnswer)
{
    mfctest::ensureApplication();
    const std::string flags = std::getenv("SANDIVO_RACE_FLAGS");
    Current other;
    const std::string failed = startPickup(other);
    if (!failed.empty()) {
        std::fprintf(stderr, "the other copy's pickup: %s\n", failed.c_str());
        return 2;
    }
    writeFile(flags + "/certificate", other.certificate);
    writeFile(flags + "/ready", std::vector<unsigned char>(other.hex.begin(), other.hex.end()));
    if (!waitForFile(flags + "/go"))
        return 3;
    CString path = CString(other.dlg.backupFolder()) + "\\tempCert.cer";
    if (!other.dlg.saveCertificate(path, other.certificate.data(), static_cast<DWORD>(other.certificate.size()), true))
        return 4;
    const std::string name = std::string(path).substr(std::string(path).rfind('\\') + 1);
    writeFile(flags + "/named", std::vector<unsigned char>(name.begin(), name.end()));
    return waitForFile(flags + "/end") ? 0 : 5;
}

// Both copies judge tempCert.cer worthless (the empty file a status-200 answer without a
// certificate leaves). This one is held between its judgement and its act on the name while the
// other copy frees the name and names its own certificate there: that certificate stays where
// its copy named it (or, had the name been taken again, beside its own backup), and this
// pickup's certificate goes to its own name. The hold comes at the first step that could take a
// file away by that name.
TEST_F(CertificateSave, WorthlessTempCertGoesWithoutTheCertificateAnotherCopyNamedThereMeanwhile)
{
    ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "'").c_str()), 0);
    writeFile(host("tempCert.cer"), {});
    const std::string flags = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/race";
    ASSERT_EQ(std::system(("rm -rf '" + flags + "' && mkdir -p '" + flags + "'").c_str()), 0);
    setenv("SANDIVO_RACE_FLAGS", flags.c_str(), 1);
    fixture::Child other(child_role::command("CopyAtItsAnswer"), flags + "/other");
    ASSERT_TRUE(waitForFile(flags + "/ready")) << fixture::readFile(flags + "/other.err");
    const std::vector<unsigned char> ready = readFile(flags + "/ready");
    const std::string otherHex(ready.begin(), ready.end());

    Current current;
    start(current);
    failtest::Injection injection;
    bool held = false;
    const auto letTheOtherName = [&] {
        if (held)
            return;
        held = true;
        writeFile(flags + "/go", {'1'});
        waitForFile(flags + "/named");
    };
    injection.before("DeleteFileA", letTheOtherName, 1, "tempCert.cer")
        .before("MoveFileA", letTheOtherName, 1, "tempCert.cer");
    CString path = platform("tempCert.cer");
    const bool saved = save(current, path);
    injection.clear();
    ASSERT_TRUE(held) << "the save never came to take a file away by the name";
    const std::vector<unsigned char> named = readFile(flags + "/named");
    EXPECT_EQ(std::string(named.begin(), named.end()), "tempCert.cer") << "where the other copy named its certificate";

    EXPECT_TRUE(saved);
    EXPECT_EQ(std::string(path), std::string(platform(current.hex + ".cer")));
    EXPECT_EQ(readFile(host(current.hex + ".cer")), current.certificate);
    const std::vector<unsigned char> otherCertificate =
        fileExists(host("tempCert.cer")) ? readFile(host("tempCert.cer")) : readFile(host(otherHex + ".cer"));
    EXPECT_EQ(otherCertificate, readFile(flags + "/certificate")) << "the other copy's certificate is gone";
    std::vector<std::string> aside;
    for (const std::string &name : filesIn(folder_))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0)
            aside.push_back(name);
    EXPECT_TRUE(aside.empty()) << "nothing stays under the name taken aside";

    writeFile(flags + "/end", {'1'});
    EXPECT_EQ(other.wait(60), 0) << fixture::readFile(flags + "/other.err");
}

}  // namespace
