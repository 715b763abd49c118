// The key backup, the installation of an issued certificate and the PKCS#12 export, with a
// certificate that a test CA issues from the pickup's request; what is written is read back with
// openssl and pk12util.
#include <gtest/gtest.h>

// OpenSSL first: the platform's header defines names that OpenSSL uses as types.
#include <openssl/sha.h>

#include "Container.h"
#include "QuenloDlg.h"
#include "pickup_support.h"
#include "test_ca.h"
#include "resource.h"

#include <failure_injection.h>
#include <mfc_driver.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace pickup_test;

namespace {

const char kMainTitle[] = "Trelvik digitalnega potrdila 3.5.0.0";
const char kPassPhrase[] = "Geslo123";

// The main dialog with the pickup button wired to the test's own steps: the backup, the
// installation and the export run inside the dialog's modal loop, as in a real pickup.
class PickupDlg : public CQuenloDlg
{
public:
    std::function<void()> pickup;

protected:
    void OnOK() override
    {
        if (pickup)
            pickup();
        EndDialog(IDOK);
    }
};

class InstallExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mfctest::ensureApplication();
        tmp_ = std::getenv("SANDIVO_TEST_TMP");
        backupFolder_ = hostPath(dlg_.appDataFolder() + "\\Kovrin\\Quenlo");
        certPath_ = dlg_.appDataFolder() + "\\Kovrin\\Quenlo\\tempCert.cer";
        // Each test starts without backups of earlier ones (they share the prefix).
        ASSERT_EQ(std::system(("rm -rf '" + backupFolder_ + "'").c_str()), 0);
    }

    // The text of a string-table format with any number for %d and `path` for %s.
    static bool matchesFormat(const std::string &text, UINT id, const std::string &path = std::string())
    {
        const std::string format = loaded(id);
        std::string pattern;
        for (size_t i = 0; i < format.size(); ++i) {
            if (format.compare(i, 2, "%d") == 0) {
                pattern += "-?[0-9]+";
                ++i;
            } else if (format.compare(i, 2, "%s") == 0) {
                for (char c : path)
                    pattern += std::string(std::strchr(".^$|()[]{}*+?\\", c) && c ? "\\" : "") + c;
                ++i;
            } else {
                const char c = format[i];
                pattern += std::string(std::strchr(".^$|()[]{}*+?\\", c) && c ? "\\" : "") + c;
            }
        }
        return std::regex_match(text, std::regex(pattern));
    }

    // Runs `steps` as the pickup of the main dialog; `answers` are the driver's steps for the
    // dialogs that the pickup shows.
    void runPickup(mfctest::Driver &driver, std::function<void(mfctest::Driver &)> answers,
                   std::function<void()> steps)
    {
        dlg_.pickup = std::move(steps);
        driver.expectDialog(kMainTitle).click(IDOK);
        answers(driver);
        dlg_.DoModal();
        EXPECT_TRUE(driver.finished()) << driver.failures();
    }

    void answerPassPhrase(mfctest::Driver &driver, const std::string &passPhrase = kPassPhrase)
    {
        driver.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION))
            .setText(IDC_PASSWORD, passPhrase)
            .setText(IDC_PASSWORD_CONFIRM, passPhrase)
            .click(IDOK);
    }

    // The same as the user pastes it into both edits.
    void pastePassPhrase(mfctest::Driver &driver, const std::string &passPhrase)
    {
        driver.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION))
            .paste(IDC_PASSWORD, passPhrase)
            .paste(IDC_PASSWORD_CONFIRM, passPhrase)
            .click(IDOK);
    }

    // Key, request and backup; then the issued certificate in "tempCert.cer".
    void prepareIssuedCertificate()
    {
        makeKeyAndRequest(dlg_);
        firstContainer_ = dlg_.m_containerName;
        dlg_.backupPrivateKey();
        ASSERT_FALSE(dlg_.m_passPhrase.IsEmpty());
        certificate_ = issueFromRequest(dlg_.m_signedRequest, dlg_.m_signedRequestSize);
        ASSERT_FALSE(certificate_.empty());
        writeFile(hostPath(certPath_), certificate_);
    }

    // The pickup as far as the installation, which is to end with one message: `damage` is done
    // to what the pickup made (key backup, tempCert.cer) first. The installation's result.
    int installAfter(mfctest::Driver &driver, const std::function<void()> &damage)
    {
        int installed = -2;
        runPickup(driver,
                  [&](mfctest::Driver &d) {
                      answerPassPhrase(d);
                      d.expectMessageBox(IDOK);
                  },
                  [&] {
                      prepareIssuedCertificate();
                      damage();
                      installed = dlg_.installCertificate(certPath_);
                  });
        return installed;
    }

    PickupDlg dlg_;
    std::string tmp_;
    std::string backupFolder_;
    CString certPath_;
    CString firstContainer_;
    std::vector<unsigned char> certificate_;
};

// The backup file read without the program: the documented cipher computed with OpenSSL, then
// the key blob read by `openssl rsa`; the file name recomputed from the key's public part.
TEST_F(InstallExport, BackupIsTheEncryptedKeyBlobNamedByItsPublicKey)
{
    mfctest::Driver driver;
    runPickup(driver, [&](mfctest::Driver &d) { answerPassPhrase(d); }, [&] {
        makeKeyAndRequest(dlg_);
        dlg_.backupPrivateKey();
    });

    ASSERT_STREQ(dlg_.m_passPhrase, kPassPhrase);
    const std::vector<std::string> files = filesIn(backupFolder_);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0];
    ASSERT_EQ(name.size(), 44u);
    EXPECT_EQ(name.substr(40), ".bin");
    for (char c : name.substr(0, 40))
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << name;
    EXPECT_EQ(hostPath(dlg_.m_backupPath), backupFolder_ + "/" + name);

    const std::vector<unsigned char> cipher = readFile(backupFolder_ + "/" + name);
    EXPECT_EQ(cipher.size(), 1752u);

    // Decrypt with openssl's own 3DES under the documented key derivation.
    std::string keyHex;
    for (unsigned char b : backupCipherKey(kPassPhrase)) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        keyHex += two;
    }
    const std::string blobPath = tmp_ + "/key.blob";
    std::string out;
    ASSERT_EQ(run("openssl enc -d -des-ede3-cbc -K " + keyHex + " -iv 0000000000000000 -in " + backupFolder_ + "/" +
                      name + " -out " + blobPath,
                  &out),
              0)
        << out;
    EXPECT_EQ(readFile(blobPath).size(), 1748u);
    ASSERT_EQ(run("openssl rsa -inform MSBLOB -in " + blobPath + " -check -noout", &out), 0) << out;
    EXPECT_NE(out.find("RSA key ok"), std::string::npos) << out;

    // The name: SHA-1 of the public-key blob with the key-exchange algorithm in its header,
    // rebuilt here from the key's public part as openssl writes it.
    const std::string publicBlob = tmp_ + "/public.blob";
    ASSERT_EQ(run("openssl rsa -inform MSBLOB -in " + blobPath + " -pubout -outform MSBLOB -out " + publicBlob, &out),
              0)
        << out;
    std::vector<unsigned char> pub = readFile(publicBlob);
    ASSERT_EQ(pub.size(), 404u);
    pub[4] = 0x00;
    pub[5] = 0xA4;
    pub[6] = 0x00;
    pub[7] = 0x00;
    unsigned char nameDigest[20];
    SHA1(pub.data(), pub.size(), nameDigest);
    std::string expected;
    for (unsigned char b : nameDigest) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02X", b);
        expected += two;
    }
    EXPECT_EQ(name, expected + ".bin");
}

TEST_F(InstallExport, CancelledPassPhraseWritesNothing)
{
    mfctest::Driver driver;
    runPickup(driver,
              [](mfctest::Driver &d) {
                  d.expectDialog(loaded(IDS_SELECT_PASSWORD_CAPTION)).setText(IDC_PASSWORD, "Geslo123").click(IDCANCEL);
              },
              [&] {
        makeKeyAndRequest(dlg_);
        dlg_.backupPrivateKey();
    });
    EXPECT_TRUE(dlg_.m_passPhrase.IsEmpty());
    EXPECT_TRUE(dlg_.m_backupPath.IsEmpty());
    EXPECT_TRUE(filesIn(backupFolder_).empty());
}

// A backup that cannot be written is fatal: the pickup must not go on to the server with a key
// that exists nowhere else. The log names the path and the error.
TEST_F(InstallExport, BackupThatCannotBeWrittenEndsTheProcessWithThePathInTheLog)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A file where the backup folder belongs; the log's folder exists, so the line arrives.
    const std::string parent = backupFolder_.substr(0, backupFolder_.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + prefix() + "/drive_c/Temp' '" + parent + "'").c_str()), 0);
    writeFile(backupFolder_, {'x'});

    EXPECT_EXIT(
        {
            mfctest::Driver driver;
            runPickup(driver,
                      [&](mfctest::Driver &d) {
                          answerPassPhrase(d);
                          d.expectMessageBox(IDOK);
                      },
                      [&] {
                          makeKeyAndRequest(dlg_);
                          dlg_.backupPrivateKey();
                      });
            std::exit(2);   // not reached: the failed write ends the process
        },
        ::testing::ExitedWithCode(1), "");

    std::string folder = std::string(dlg_.appDataFolder()) + "\\Kovrin\\Quenlo\\";
    std::string escaped;
    for (char c : folder)
        escaped += std::string(std::strchr(".^$|()[]{}*+?\\", c) ? "\\" : "") + c;
    const std::string log = readText(prefix() + "/drive_c/Temp/trelvik.log");
    EXPECT_TRUE(std::regex_search(log, std::regex(" fopen\\(" + escaped + "[0-9A-F]{40}\\.bin\\): [1-9][0-9]*")))
        << log;
    EXPECT_EQ(readFile(backupFolder_), std::vector<unsigned char>{'x'});
}

// The whole road after the server's answer, with every turn of the file dialog's loop.
TEST_F(InstallExport, InstalledCertificateIsExportedAndEveryTemporaryCopyRemoved)
{
    const std::string outDir = tmp_ + "/out.dir";
    mkdir(outDir.c_str(), 0700);
    writeFile(outDir + "/existing.p12", {1, 2, 3});
    writeFile(outDir + "/taken.p12", {4, 5, 6});

    const std::string chooseNew = loaded(IDS_CHOOSE_NEW_PATH);
    const std::string overwrite = formatted(IDS_OVERWRITE_QUESTION, (outDir + "/taken.p12").c_str());

    auto answers = [&](mfctest::Driver &d) {
        answerPassPhrase(d);
        d.cancelFileDialog()
        .expectMessageBox(IDOK)                              // 134
        .answerFileDialog(outDir + "/existing.p12")          // the dialog returns nothing for it
        .expectMessageBox(IDOK)                              // 134
        .answerFileDialog(outDir + "/taken.txt")             // becomes taken.p12, which exists
        .expectMessageBox(IDNO)                              // 117
        .expectMessageBox(IDOK)                              // 134
        .answerFileDialog(outDir + "/taken.txt")
        .expectMessageBox(IDCANCEL)                          // 117
        .expectMessageBox(IDOK)                              // 134
        .answerFileDialog(outDir + "/taken.txt")
        .expectMessageBox(IDYES)                             // 117: replace it
        .expectMessageBox(IDOK);                             // 119
    };

    int installed = -2, exported = -2;
    CString secondContainer;
    mfctest::Driver driver;
    runPickup(driver, answers, [&] {
        prepareIssuedCertificate();
        installed = dlg_.installCertificate(certPath_);
        secondContainer = dlg_.m_containerName;
        if (installed == 0)
            exported = dlg_.exportPfx(certPath_);
    });
    ASSERT_EQ(installed, 0);
    EXPECT_EQ(exported, 0);

    const auto &seen = driver.messageBoxes();
    ASSERT_EQ(seen.size(), 8u);
    for (size_t i : {0, 1, 3, 5}) {
        EXPECT_EQ(seen[i].text, chooseNew) << i;
        EXPECT_EQ(seen[i].caption, loaded(IDS_INFO_CAPTION));
        EXPECT_EQ(seen[i].icon, static_cast<UINT>(MB_ICONINFORMATION));
    }
    for (size_t i : {2, 4, 6}) {
        EXPECT_EQ(seen[i].text, overwrite) << i;
        EXPECT_EQ(seen[i].caption, loaded(IDS_FILE_EXISTS_CAPTION));
        EXPECT_EQ(seen[i].buttons, static_cast<UINT>(MB_YESNOCANCEL));
        EXPECT_EQ(seen[i].icon, 0u);
    }
    EXPECT_EQ(seen[7].text, formatted(IDS_EXPORT_DONE, (outDir + "/taken.p12").c_str()));
    EXPECT_EQ(seen[7].caption, loaded(IDS_INFO_CAPTION));

    // What stays: the export, the key-generation container. What goes: everything else.
    EXPECT_TRUE(filesIn(backupFolder_).empty()) << "backup or tempCert.cer left behind";
    EXPECT_TRUE(containerExists(firstContainer_));
    EXPECT_NE(secondContainer, firstContainer_);
    EXPECT_FALSE(containerExists(secondContainer));
    EXPECT_EQ(readFile(outDir + "/existing.p12").size(), 3u);
    EXPECT_FALSE(fileExists(outDir + "/taken.txt"));

    // openssl: certificate and key, and the key belongs to the certificate.
    const std::string pfx = outDir + "/taken.p12";
    std::string out;
    const std::string pass = std::string(" -passin pass:") + kPassPhrase;
    ASSERT_EQ(run("openssl pkcs12 -in " + pfx + pass + " -info -nodes", &out), 0) << out;
    EXPECT_NE(out.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(out.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(out.find("CN = " + std::string(firstContainer_)), std::string::npos) << out;
    std::string certModulus, keyModulus;
    ASSERT_EQ(run("openssl pkcs12 -in " + pfx + pass + " -nokeys | openssl x509 -noout -modulus", &certModulus), 0);
    ASSERT_EQ(run("openssl pkcs12 -in " + pfx + pass + " -nocerts -nodes | openssl rsa -noout -modulus", &keyModulus),
              0);
    EXPECT_EQ(certModulus, keyModulus);
    EXPECT_NE(certModulus.find("Modulus="), std::string::npos);

    // NSS's pk12util lists both.
    const std::string db = tmp_ + "/nssdb";
    mkdir(db.c_str(), 0700);
    ASSERT_EQ(run("certutil -N -d sql:" + db + " --empty-password", &out), 0) << out;
    ASSERT_EQ(run("pk12util -l " + pfx + " -d sql:" + db + " -W " + kPassPhrase, &out), 0) << out;
    EXPECT_NE(out.find("Certificate"), std::string::npos) << out;
    EXPECT_NE(out.find("Key"), std::string::npos) << out;
}

// A name typed without extension gets ".p12" (a "." in a folder name is no extension); the
// longest pass phrase the dialog takes, pasted, protects the file as it was pasted.
TEST_F(InstallExport, ExportNameWithoutExtensionGetsOneAndTheLongestPassPhraseWorks)
{
    const std::string outDir = tmp_ + "/moje.mapa";
    mkdir(outDir.c_str(), 0700);
    std::string longest;
    for (int i = 0; i < 255; ++i)
        longest += "qR7"[i % 3];
    mfctest::Driver driver;
    auto answers = [&](mfctest::Driver &d) {
        pastePassPhrase(d, longest);
        d.answerFileDialog(outDir + "/potrdilo").expectMessageBox(IDOK);
    };
    runPickup(driver, answers, [&] {
        prepareIssuedCertificate();
        if (dlg_.installCertificate(certPath_) == 0)
            dlg_.exportPfx(certPath_);
    });
    const std::string pfx = outDir + "/potrdilo.p12";
    ASSERT_TRUE(fileExists(pfx));
    EXPECT_FALSE(fileExists(tmp_ + "/moje.p12"));
    std::string out;
    EXPECT_EQ(run("openssl pkcs12 -in " + pfx + " -passin pass:" + longest + " -nodes -info", &out), 0) << out;
    EXPECT_NE(out.find("PRIVATE KEY"), std::string::npos);
}

// An export file that cannot be created: message 116, and the certificate file and the key
// backup stay, since nothing holds the issued certificate's key otherwise.
TEST_F(InstallExport, ExportFileThatCannotBeCreatedKeepsTheOtherCopies)
{
    // The file dialog accepts the path; the system then refuses to create the file there.
    const std::string target = tmp_ + "/potrdilo.p12";
    failtest::Injection injection;
    injection.fail("CreateFileA", ERROR_PATH_NOT_FOUND, 1, "potrdilo.p12");
    int exported = -2;
    std::string backupHost;
    mfctest::Driver driver;
    runPickup(driver,
              [&](mfctest::Driver &d) {
                  answerPassPhrase(d);
                  d.answerFileDialog(target).expectMessageBox(IDOK);
              },
              [&] {
                  prepareIssuedCertificate();
                  backupHost = hostPath(dlg_.m_backupPath);
                  if (dlg_.installCertificate(certPath_) == 0)
                      exported = dlg_.exportPfx(certPath_);
              });
    EXPECT_EQ(exported, -1);
    ASSERT_EQ(driver.messageBoxes().size(), 1u);
    EXPECT_EQ(driver.messageBoxes()[0].text, formatted(IDS_EXPORT_ERROR, (int)ERROR_PATH_NOT_FOUND, target.c_str()));
    EXPECT_EQ(driver.messageBoxes()[0].caption, loaded(IDS_ERROR_CAPTION));
    EXPECT_TRUE(injection.allFired());
    EXPECT_TRUE(fileExists(backupHost));
    EXPECT_TRUE(fileExists(hostPath(certPath_)));
}

// Whether the chosen file exists is asked of the name as it is written: brackets in a name are
// no pattern, and on this host a name that differs in case is another file. A file that exists
// gives nothing back (message 134 follows), any other name is returned for the export.
TEST_F(InstallExport, ChosenFileExistsOnlyUnderItsOwnName)
{
    const std::string outDir = tmp_ + "/imena";
    mkdir(outDir.c_str(), 0700);
    for (const char *name : {"potrdilo[1].p12", "potrdilo2.p12", "Potrdilo.p12"})
        writeFile(outDir + "/" + name, {1});
    struct Case {
        const char *chosen;
        bool exists;
    } cases[] = {
        {"potrdilo[1].p12", true},
        {"potrdilo[2].p12", false},   // "potrdilo2.p12" is another file
        {"Potrdilo.p12", true},
        {"potrdilo.p12", false},
    };
    std::vector<CString> returned;
    mfctest::Driver driver;
    runPickup(driver,
              [&](mfctest::Driver &d) {
                  for (const Case &c : cases)
                      d.answerFileDialog(outDir + "/" + c.chosen);
              },
              [&] {
                  for (size_t i = 0; i < std::size(cases); ++i)
                      returned.push_back(dlg_.askPfxPath("potrdilo"));
              });
    ASSERT_EQ(returned.size(), std::size(cases));
    for (size_t i = 0; i < returned.size(); ++i)
        EXPECT_STREQ(returned[i], cases[i].exists ? "" : (outDir + "/" + cases[i].chosen).c_str()) << cases[i].chosen;
}

// The installation's messages and what each leaves behind.
class InstallFailure;

struct FailureCase {
    const char *what;
    std::function<void(InstallFailure &)> damage;   // after "tempCert.cer" has been written
    UINT message;
    bool backupStays;
    bool contextReleased;   // the certificate file that cannot be opened ends before any clean-up
};

class InstallFailure : public InstallExport, public ::testing::WithParamInterface<FailureCase>
{
public:
    PickupDlg &dlg() { return dlg_; }
    const CString &certPath() const { return certPath_; }
};

TEST_P(InstallFailure, ShowsItsMessageReleasesTheContextAndKeepsTheBackup)
{
    const FailureCase &c = GetParam();
    std::string backupHost;
    mfctest::Driver driver;
    const int installed = installAfter(driver, [&] {
        backupHost = hostPath(dlg_.m_backupPath);
        c.damage(*this);
    });
    EXPECT_EQ(installed, -1);
    ASSERT_EQ(driver.messageBoxes().size(), 1u);
    const mfctest::MessageBoxSeen &box = driver.messageBoxes()[0];
    EXPECT_TRUE(matchesFormat(box.text, c.message, std::string(certPath_))) << box.text;
    EXPECT_EQ(box.caption, loaded(IDS_ERROR_CAPTION));
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(fileExists(backupHost), c.backupStays);
    EXPECT_EQ(dlg_.m_hProv == 0, c.contextReleased);
    EXPECT_EQ(dlg_.m_hCertFile, INVALID_HANDLE_VALUE);
}

const FailureCase kFailures[] = {
    {"NoCertificateFile", [](InstallFailure &t) { std::remove(hostPath(t.certPath()).c_str()); },
     IDS_CERT_FILE_OPEN, true, false},
    {"NoCertificateInTheFile",
     [](InstallFailure &t) { writeFile(hostPath(t.certPath()), {0x30, 0x03, 0x02, 0x01, 0x05}); },
     IDS_CERT_DECODE, true, true},
    {"BackupMissing", [](InstallFailure &t) { std::remove(hostPath(t.dlg().m_backupPath).c_str()); },
     IDS_SYSTEM_ERROR, false, true},
    {"WrongPassPhrase", [](InstallFailure &t) { t.dlg().m_passPhrase = "Drugo456"; }, IDS_WRONG_KEY_PASSWORD,
     true, true},
    {"BackupCutShort",
     [](InstallFailure &t) {
         std::vector<unsigned char> data = readFile(hostPath(t.dlg().m_backupPath));
         data.resize(data.size() - 5);
         writeFile(hostPath(t.dlg().m_backupPath), data);
     },
     IDS_WRONG_KEY_PASSWORD, true, true},
    {"BackupDecryptsToNoKey",
     [](InstallFailure &t) {
         std::vector<unsigned char> junk(64, 0x42);
         BYTE *cipher = NULL;
         DWORD size = 0;
         ASSERT_EQ(t.dlg().cryptWithPassword(kPassPhrase, junk.data(), 64, &cipher, &size, 1), 0);
         writeFile(hostPath(t.dlg().m_backupPath), std::vector<unsigned char>(cipher, cipher + size));
         delete[] cipher;
     },
     IDS_WRONG_KEY_PASSWORD, true, true},   // what decrypts to no key is as a wrong pass phrase
};

INSTANTIATE_TEST_SUITE_P(Endings, InstallFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.what; });

// A backup that decrypts to the certificate's key, but not as the key the export ties the
// certificate to (an RSA signature key, marked rsaEncryption in the certificate), is refused
// before the import as a backup of another key is: message 142, nothing imported, and the
// backup and the certificate stay byte for byte.
struct RefusedCase {
    const char *what;
    std::function<void(PickupDlg &, const CString &)> damage;   // after "tempCert.cer" has been written
};

class RefusedBackup : public InstallExport, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedBackup, IsTheBackupOfAnotherKeyAndNothingIsImported)
{
    const RefusedCase &c = GetParam();
    std::string backupHost;
    std::vector<unsigned char> backupBefore, certificateBefore;
    mfctest::Driver driver;
    const int installed = installAfter(driver, [&] {
        backupHost = hostPath(dlg_.m_backupPath);
        c.damage(dlg_, certPath_);
        backupBefore = readFile(backupHost);
        certificateBefore = readFile(hostPath(certPath_));
    });
    EXPECT_EQ(installed, -1);
    ASSERT_EQ(driver.messageBoxes().size(), 1u);
    const mfctest::MessageBoxSeen &box = driver.messageBoxes()[0];
    EXPECT_EQ(box.text, loaded(IDS_BACKUP_OF_ANOTHER_KEY));
    EXPECT_EQ(box.caption, loaded(IDS_ERROR_CAPTION));
    EXPECT_EQ(box.icon, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(readFile(backupHost), backupBefore);
    EXPECT_EQ(readFile(hostPath(certPath_)), certificateBefore);

    // The installation's own container holds no key, of either kind.
    ASSERT_NE(dlg_.m_containerName, firstContainer_);
    HCRYPTPROV second = 0;
    ASSERT_TRUE(CryptAcquireContextA(&second, dlg_.m_containerName, MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0));
    for (DWORD spec : {static_cast<DWORD>(AT_SIGNATURE), static_cast<DWORD>(AT_KEYEXCHANGE)}) {
        HCRYPTKEY key = 0;
        EXPECT_FALSE(CryptGetUserKey(second, spec, &key)) << "a key was imported as " << spec;
        if (key != 0)
            CryptDestroyKey(key);
    }
    CryptReleaseContext(second, 0);
}

const RefusedCase kRefused[] = {
    {"CertificateKeyMarkedForAnotherAlgorithm",
     [](PickupDlg &dlg, const CString &certPath) {
         // The request's key bits, marked RSASSA-PSS instead of rsaEncryption.
         CertificateShape pss;
         pss.keyAlgorithm = "1.2.840.113549.1.1.10";
         const std::vector<unsigned char> marked = issueFromRequest(dlg.m_signedRequest, dlg.m_signedRequestSize, pss);
         PCCERT_CONTEXT decoded = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                               marked.data(), static_cast<DWORD>(marked.size()));
         ASSERT_NE(decoded, nullptr) << "the program reads the certificate";
         EXPECT_STREQ(decoded->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, pss.keyAlgorithm);
         CertFreeCertificateContext(decoded);
         writeFile(hostPath(certPath), marked);
     }},
    {"BackupMarkedAsExchangeKey",
     [](PickupDlg &dlg, const CString &) {
         // The backup decrypted, its key marked for key exchange, and encrypted again.
         std::vector<unsigned char> data = readFile(hostPath(dlg.m_backupPath));
         BYTE *plain = NULL;
         DWORD plainSize = 0;
         ASSERT_EQ(dlg.cryptWithPassword(kPassPhrase, data.data(), static_cast<DWORD>(data.size()), &plain,
                                         &plainSize, 2),
                   0);
         ALG_ID algorithm = 0;
         std::memcpy(&algorithm, plain + 4, sizeof(algorithm));
         EXPECT_EQ(algorithm, static_cast<ALG_ID>(CALG_RSA_SIGN));
         algorithm = CALG_RSA_KEYX;
         std::memcpy(plain + 4, &algorithm, sizeof(algorithm));
         BYTE *cipher = NULL;
         DWORD cipherSize = 0;
         ASSERT_EQ(dlg.cryptWithPassword(kPassPhrase, plain, plainSize, &cipher, &cipherSize, 1), 0);
         writeFile(hostPath(dlg.m_backupPath), std::vector<unsigned char>(cipher, cipher + cipherSize));
         SecureZeroMemory(plain, plainSize);
         delete[] plain;
         delete[] cipher;
     }},
};

INSTANTIATE_TEST_SUITE_P(KeyCheck, RefusedBackup, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase> &info) { return info.param.what; });

}  // namespace
