// Every step of a pickup that can fail in the platform, made to fail for real through the
// failure-injection seam: what the user is told, the log line with the failing call's own error
// code, how the process ends, and what stays on disk (key backup, tempCert.cer, containers, the
// PKCS#12 file). Each row runs as a whole pickup in a child process, since a fatal step ends it.
#include "pickup_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <failure_injection.h>
#include <windows.h>
#include <wincrypt.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace pickup_env;
using pickup_test::fileExists;

namespace {

const char kOrderPassword[] = "geslo";

// How far the pickup gets before the failing step, which decides what the driver must answer.
enum class Reach {
    Request,    // before the pass-phrase dialog
    Backup,     // after it, before the service call
    Install,    // after the service call
    Export,     // after the file dialog of the export
};

enum class Ending {
    Fatal,      // message 107 with the caption "ERROR", exit code 1, the log line below
    Message,    // a message box, the dialog stays open
    Closing,    // a message box, then the dialog closes (the export is over either way)
    Silent,     // no message, the dialog stays open
};

struct Row {
    std::string name;       // test name
    std::string function;   // the platform function that fails
    unsigned long error;    // with this code
    int nth;                // on its n-th call since the pickup button was pressed
    std::string pathPart;   // of a file call: only calls whose path holds this count
    Reach reach;
    Ending ending;
    std::string logStep;    // fatal: the log line as a regular expression, without ": <code>"
    UINT message;           // Message: the string-table text shown
    // What stays on disk afterwards.
    bool backupLeft;
    bool certificateFileLeft;
    int newContainers;
};

std::string lit(const std::string &text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

std::string backupFolderPlatform()
{
    CQuenloDlg probe;
    return std::string(probe.appDataFolder()) + "\\Kovrin\\Quenlo";
}

std::string certificatePath() { return backupFolderPlatform() + "\\tempCert.cer"; }

// The export has a folder of its own, so that a failure armed for that folder's flush meets no
// other file's.
std::string exportFolder() { return fixture::workDir() + "/exports"; }

std::string exportPath() { return exportFolder() + "/export.p12"; }

// The table names the key backup's file and the export file by these marks; they are known only
// once the test runs in its prefix.
const char kBackupMark[] = "<backup>";
const char kExportMark[] = "<export>";
const char kExportFolderMark[] = "<exports>";
const char kBackupParentMark[] = "<backup-parent>";

std::string withPaths(std::string pattern)
{
    const std::string backup = lit(backupFolderPlatform() + "\\") + "[0-9A-F]{40}\\.bin";
    for (size_t at; (at = pattern.find(kBackupMark)) != std::string::npos;)
        pattern.replace(at, std::strlen(kBackupMark), backup);
    for (size_t at; (at = pattern.find(kExportMark)) != std::string::npos;)
        pattern.replace(at, std::strlen(kExportMark), lit(exportPath()));
    for (size_t at; (at = pattern.find(kExportFolderMark)) != std::string::npos;)
        pattern.replace(at, std::strlen(kExportFolderMark), lit(exportFolder()));
    const std::string parent = backupFolderPlatform().substr(0, backupFolderPlatform().rfind('\\'));
    for (size_t at; (at = pattern.find(kBackupParentMark)) != std::string::npos;)
        pattern.replace(at, std::strlen(kBackupParentMark), lit(parent));
    return pattern;
}

std::vector<Row> rows()
{
    const Reach R = Reach::Request, B = Reach::Backup, I = Reach::Install, E = Reach::Export;
    const Ending F = Ending::Fatal, M = Ending::Message;
    const std::string backup = kBackupMark;
    const unsigned long keyset = static_cast<unsigned long>(NTE_BAD_KEYSET);
    const unsigned long noMemory = static_cast<unsigned long>(NTE_NO_MEMORY);
    const unsigned long badKey = static_cast<unsigned long>(NTE_BAD_KEY);
    const unsigned long badData = static_cast<unsigned long>(NTE_BAD_DATA);
    const unsigned long asn = static_cast<unsigned long>(CRYPT_E_ASN1_BADTAG);
    return {
        // The key container, the key and the request.
        {"NewContainer", "CryptAcquireContextA", ERROR_DISK_FULL, 1, "", R, F, "CryptAcquireContext", 0, false, false, 0},
        {"ContainerName", "CryptGetProvParam", keyset, 1, "", R, F, "CryptGetProvParam", 0, false, false, 1},
        {"KeyGeneration", "CryptGenKey", ERROR_DISK_FULL, 1, "", R, F, "CryptGenKey", 0, false, false, 1},
        {"SubjectSize", "CryptEncodeObject", noMemory, 1, "", R, F, "CryptEncodeObject", 0, false, false, 1},
        {"Subject", "CryptEncodeObject", noMemory, 2, "", R, F, "CryptEncodeObject", 0, false, false, 1},
        {"PublicKeyInfoSize", "CryptExportPublicKeyInfo", badKey, 1, "", R, F, "CryptExportPublicKeyInfo", 0, false, false, 1},
        {"PublicKeyInfo", "CryptExportPublicKeyInfo", badKey, 2, "", R, F, "CryptExportPublicKeyInfo", 0, false, false, 1},
        {"SignatureSize", "CryptSignAndEncodeCertificate", badKey, 1, "", R, F, "CryptSignAndEncodeCertificate", 0, false, false, 1},
        {"Signature", "CryptSignAndEncodeCertificate", badKey, 2, "", R, F, "CryptSignAndEncodeCertificate", 0, false, false, 1},
        // A prompt the user cancelled ends the pickup without a word; nothing was backed up.
        {"SignatureCancelled", "CryptSignAndEncodeCertificate", ERROR_CANCELLED, 1, "", R, Ending::Silent, "", 0, false, false, 1},
        // The key backup: its name, the pass-phrase key, the encryption and the file.
        {"PublicBlobSize", "CryptExportKey", badKey, 1, "", R, F, "CryptExportKey", 0, false, false, 1},
        {"PublicBlob", "CryptExportKey", badKey, 2, "", R, F, "CryptExportKey", 0, false, false, 1},
        {"NameHash", "CryptCreateHash", noMemory, 1, "", R, F, "CryptCreateHash", 0, false, false, 1},
        {"NameHashData", "CryptHashData", noMemory, 1, "", R, F, "CryptHashData", 0, false, false, 1},
        {"NameDigestSize", "CryptGetHashParam", noMemory, 1, "", R, F, "CryptGetHashParam", 0, false, false, 1},
        {"NameDigest", "CryptGetHashParam", noMemory, 2, "", R, F, "CryptGetHashParam", 0, false, false, 1},
        {"PrivateBlobSize", "CryptExportKey", badKey, 3, "", R, F, "CryptExportKey", 0, false, false, 1},
        {"PrivateBlob", "CryptExportKey", badKey, 4, "", R, F, "CryptExportKey", 0, false, false, 1},
        {"PassPhraseHash", "CryptCreateHash", noMemory, 2, "", B, F, lit("CryptCreateHash(CALG_SHA1)"), 0, false, false, 1},
        {"PassPhraseHashData", "CryptHashData", noMemory, 2, "", B, F, "CryptHashData", 0, false, false, 1},
        {"PassPhraseKey", "CryptDeriveKey", noMemory, 1, "", B, F, lit("CryptDeriveKey(CALG_3DES)"), 0, false, false, 1},
        {"Encryption", "CryptEncrypt", badKey, 1, "", B, F, "CryptEncrypt", 0, false, false, 1},
        {"EncryptionWithRoom", "CryptEncrypt", badKey, 2, "", B, F, "CryptEncrypt", 0, false, false, 1},
        // Each test starts without the backup folder: the first pickup makes it, and its entry in
        // its parent must reach the disk before the backup is written into it.
        {"BackupFolderEntry", "FlushFileBuffers", EIO, 1, "Roaming/Kovrin", B, F, "FlushFileBuffers\\(" + std::string(kBackupParentMark) + "\\)", 0, false, false, 1},
        {"BackupOpen", "fopen", EACCES, 1, ".bin", B, F, "fopen\\(" + backup + "\\)", 0, false, false, 1},
        {"BackupWrite", "fwrite", ENOSPC, 1, ".bin", B, F, "fwrite\\(" + backup + "\\)", 0, false, false, 1},
        {"BackupClose", "fclose", ENOSPC, 1, ".bin", B, F, "fclose\\(" + backup + "\\)", 0, false, false, 1},
        // After the service call: the backup holds the issued certificate's key and stays. (A
        // certificate file that cannot be written asks to try again: pickup_kept_test.)
        {"CertificateFileOpen", "CreateFileA", ERROR_SHARING_VIOLATION, 1, "tempCert", I, M, "", IDS_CERT_FILE_OPEN, true, true, 1},
        {"CertificateMapping", "CreateFileMappingA", ERROR_NOT_ENOUGH_MEMORY, 1, "", I, F, "CreateFileMapping", 0, true, true, 1},
        {"CertificateView", "MapViewOfFile", ERROR_NOT_ENOUGH_MEMORY, 1, "", I, F, "MapViewOfFile", 0, true, true, 1},
        // The installation's decode is the second: the first tells whether the bytes are a
        // certificate at all (flow test: bytes that are not are kept as they came).
        {"CertificateDecode", "CertCreateCertificateContext", asn, 2, "", I, M, "", IDS_CERT_DECODE, true, true, 1},
        {"SecondContainer", "CryptAcquireContextA", ERROR_DISK_FULL, 2, "", I, F, "CryptAcquireContext", 0, true, true, 1},
        {"SecondContainerName", "CryptGetProvParam", keyset, 2, "", I, F, lit("CryptGetProvParam(PP_CONTAINER)"), 0, true, true, 2},
        {"KeyProviderInfo", "CertSetCertificateContextProperty", noMemory, 1, "", I, F, "CertSetCertificateContextProperty", 0, true, true, 2},
        {"BackupUnreadable", "fopen", EACCES, 2, ".bin", I, M, "", IDS_SYSTEM_ERROR, true, true, 2},
        {"BackupKeyHash", "CryptCreateHash", noMemory, 3, "", I, F, lit("CryptCreateHash(CALG_SHA1)"), 0, true, true, 2},
        {"BackupKey", "CryptDeriveKey", noMemory, 2, "", I, F, lit("CryptDeriveKey(CALG_3DES)"), 0, true, true, 2},
        {"BackupDoesNotDecrypt", "CryptDecrypt", badData, 1, "", I, M, "", IDS_WRONG_KEY_PASSWORD, true, true, 2},
        {"BackupDecryptFails", "CryptDecrypt", badKey, 1, "", I, M, "", IDS_KEY_READ_ERROR, true, true, 2},
        {"KeyImport", "CryptImportKey", ERROR_DISK_FULL, 1, "", I, M, "", IDS_KEY_READ_ERROR, true, true, 2},
        // The export.
        {"ExportStore", "CertOpenStore", noMemory, 1, "", I, F, lit("CertOpenStore(CERT_STORE_PROV_MEMORY)"), 0, true, true, 2},
        {"ExportDuplicate", "CertDuplicateCertificateContext", noMemory, 1, "", I, F, "CertDuplicateCertificateContext", 0, true, true, 2},
        {"ExportAdd", "CertAddCertificateContextToStore", noMemory, 1, "", I, F, "CertAddCertificateContextToStore", 0, true, true, 2},
        {"ExportSize", "PFXExportCertStoreEx", noMemory, 1, "", I, F, "PFXExportCertStoreEx", 0, true, true, 2},
        {"ExportEncode", "PFXExportCertStoreEx", noMemory, 2, "", I, F, "PFXExportCertStoreEx", 0, true, true, 2},
        {"ExportFileRefused", "CreateFileA", ERROR_ACCESS_DENIED, 1, ".p12", E, Ending::Closing, "", IDS_EXPORT_ERROR, true, true, 2},
        // A write that fails leaves no incomplete PKCS#12 file behind; nor does a flush of the
        // file or of its folder, or a close, that fails: none of them leaves a file known to be
        // on the disk, so certificate file and backup stay. The folder's flush is the second of
        // the export folder's (the file's own is the first).
        {"ExportWrite", "WriteFile", ERROR_DISK_FULL, 1, "", E, F, "WriteFile\\(" + std::string(kExportMark) + "\\)", 0, true, true, 2},
        {"ExportFlush", "FlushFileBuffers", EIO, 1, ".p12", E, F, "FlushFileBuffers\\(" + std::string(kExportMark) + "\\)", 0, true, true, 2},
        {"ExportClose", "CloseHandle", EIO, 1, ".p12", E, F, "CloseHandle\\(" + std::string(kExportMark) + "\\)", 0, true, true, 2},
        {"ExportFolderFlush", "FlushFileBuffers", EIO, 2, "/exports", E, F, "FlushFileBuffers\\(" + std::string(kExportFolderMark) + "\\)", 0, true, true, 2},
    };
}

// The reference of the row's order: each row picks up its own.
std::string referenceOf(size_t index)
{
    char text[32];
    std::snprintf(text, sizeof(text), "2026-0011-0000-0000-%04u-01", static_cast<unsigned>(index));
    return text;
}

// One server for every row: started by the first row in the test program, found through the
// environment by the rows' child processes.
std::string serverUrl()
{
    static std::unique_ptr<fixture::CertServer> server;
    if (const char *url = std::getenv("SANDIVO_FAILURE_TEST_SERVER"))
        return url;
    std::vector<Order> orders;   // one per row, and one for the export test below
    for (size_t i = 0; i <= rows().size(); ++i)
        orders.push_back({referenceOf(i), kOrderPassword, "ready"});
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson(orders);
    server.reset(new fixture::CertServer(options));
    const std::string url = server->url();
    setenv("SANDIVO_FAILURE_TEST_SERVER", url.c_str(), 1);
    return url;
}

// What the child saw, written at its exit for the parent.
mfctest::MessageBoxSeen g_seen;
failtest::Injection *g_injection = nullptr;
std::string g_report;
long g_dialogResult = -1;   // what DoModal returned; -1 when the process ended inside it

void writeReport()
{
    std::ofstream out(g_report);
    out << (g_injection != nullptr && g_injection->allFired() ? "fired" : "not fired") << "\n"
        << g_dialogResult << "\n" << g_seen.caption << "\n" << g_seen.text;
}

// The public key of the certificate in tempCert.cer, and the one of the key the backup holds
// (decrypted with the pickup's pass phrase), as openssl prints them: the same text when both
// files are whole and belong together; empty when a file holds no key.
std::string keptCertificateKey()
{
    std::string key;
    pickup_test::run("(openssl x509 -inform DER -in '" + backupFolder() + "/tempCert.cer' -noout -pubkey 2>/dev/null)",
                     &key);
    return key;
}

std::string keptBackupKey()
{
    const std::vector<std::string> backups = backupFiles();
    if (backups.size() != 1)
        return "backups: " + std::to_string(backups.size());
    std::string hexKey;
    for (unsigned char b : pickup_test::backupCipherKey(kPassPhrase)) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        hexKey += two;
    }
    std::string key;
    // run() sends the standard error to the text: openssl's notes there are dropped inside the
    // parentheses, where each command's own redirection comes last.
    pickup_test::run("(openssl enc -d -des-ede3-cbc -K " + hexKey + " -iv 0000000000000000 -in '" + backupFolder() +
                         "/" + backups[0] + "' 2>/dev/null | openssl rsa -inform MSBLOB -pubout 2>/dev/null)",
                     &key);
    return key;
}

int containerCount()
{
    int count = 0;
    for (const std::string &name : filesIn(pickup_test::prefix() + "/keys/rsa"))
        count += name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0;
    return count;
}

class PlatformFailure : public PickupTest, public ::testing::WithParamInterface<size_t>
{
protected:
    // The pickup of the row's order with the row's failure armed, driven to its end.
    void pickUpInChild(const Row &row, const std::string &url, const std::string &reference)
    {
        g_report = report_;
        std::atexit(writeReport);
        storeSettings(url);
        mfctest::Driver driver(60000);
        static failtest::Injection injection;
        g_injection = &injection;
        driver.then([&row] { g_injection->fail(row.function, row.error, row.nth, row.pathPart); });
        attempt(driver, reference, kOrderPassword, row.reach != Reach::Request);
        if (row.reach == Reach::Export)
            driver.answerFileDialog(exportPath());
        if (row.ending != Ending::Silent)
            driver.expectMessageBox(IDOK, &g_seen);
        if (row.ending != Ending::Closing)
            driver.expectDialog(kMainTitle).click(IDCANCEL);
        CQuenloDlg dlg;
        g_dialogResult = static_cast<long>(dlg.DoModal());
        if (!driver.finished())
            g_seen.text = "driver: " + driver.failures();
        std::exit(0);
    }

    std::string report_ = fixture::workDir() + "/failure-report.txt";
};

TEST_P(PlatformFailure, EndsAsTheStepPromisesWithTheCallsOwnError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t index = GetParam();
    const Row row = rows()[index];
    const std::string url = serverUrl();
    const std::string reference = referenceOf(index);
    std::remove(report_.c_str());
    ::mkdir(exportFolder().c_str(), 0700);
    std::remove(exportPath().c_str());
    const int containersBefore = containerCount();

    EXPECT_EXIT(pickUpInChild(row, url, reference), ::testing::ExitedWithCode(row.ending == Ending::Fatal ? 1 : 0),
                "");

    std::istringstream report(fixture::readFile(report_));
    std::string fired, result, caption, text;
    std::getline(report, fired);
    std::getline(report, result);
    std::getline(report, caption);
    std::getline(report, text, '\0');
    ASSERT_EQ(fired, "fired") << "the armed failure never happened; the child saw: " << text;

    const int expectedResult = row.ending == Ending::Fatal ? -1 : row.ending == Ending::Closing ? IDOK : IDCANCEL;
    EXPECT_EQ(result, std::to_string(expectedResult)) << "how the main dialog ended";

    const std::string code = std::to_string(static_cast<int>(row.error));
    const std::vector<std::string> fatal = logLines("");
    switch (row.ending) {
    case Ending::Fatal: {
        EXPECT_EQ(caption, "ERROR");
        EXPECT_EQ(text, loaded(IDS_SYSTEM_ERROR));
        // The last line of the log is the failed step with the code the call failed with.
        ASSERT_FALSE(fatal.empty());
        EXPECT_TRUE(std::regex_match(fatal.back(), std::regex(withPaths(row.logStep) + ": " + code)))
            << "log line: " << fatal.back() << "\nexpected: " << withPaths(row.logStep) << ": " << code;
        break;
    }
    case Ending::Message:
    case Ending::Closing: {
        EXPECT_EQ(caption, loaded(IDS_ERROR_CAPTION));
        std::string expected = loaded(row.message);
        if (row.message == IDS_CERT_DECODE)
            expected = formatted(row.message, certificatePath().c_str(), static_cast<int>(row.error));
        else if (row.message == IDS_KEY_READ_ERROR)
            expected = formatted(row.message, static_cast<int>(row.error));
        else if (row.message == IDS_EXPORT_ERROR)
            expected = formatted(row.message, static_cast<int>(row.error), exportPath().c_str());
        EXPECT_EQ(text, expected);
        break;
    }
    case Ending::Silent:
        EXPECT_EQ(caption, "");
        EXPECT_EQ(text, "");
        break;
    }

    EXPECT_EQ(backupFiles().size(), row.backupLeft ? 1u : 0u) << "key backup";
    EXPECT_EQ(fileExists(backupFolder() + "/tempCert.cer"), row.certificateFileLeft) << "tempCert.cer";
    if (row.backupLeft && row.certificateFileLeft) {
        const std::string certificateKey = keptCertificateKey();
        EXPECT_NE(certificateKey.find("BEGIN PUBLIC KEY"), std::string::npos) << "tempCert.cer holds no certificate";
        EXPECT_EQ(keptBackupKey(), certificateKey) << "the backup holds another key, or none";
    }
    EXPECT_EQ(containerCount() - containersBefore, row.newContainers) << "key containers";
    EXPECT_FALSE(fileExists(exportPath())) << "no PKCS#12 file, not even an incomplete one";
}

// The export file that the platform reports as existing (though the dialog saw none) asks before
// it is replaced; declining shows message 134 and the file dialog again, and the second path is
// written.
TEST_F(PickupTest, ExportFileReportedAsExistingAsksAndDecliningAsksForAnotherPath)
{
    const std::string url = serverUrl();
    const std::string reference = referenceOf(rows().size());
    const std::string second = fixture::workDir() + "/second.p12";
    ::mkdir(exportFolder().c_str(), 0700);
    std::remove(exportPath().c_str());
    std::remove(second.c_str());
    storeSettings(url);

    failtest::Injection injection;
    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen question, choose, done;
    driver.then([&] { injection.fail("CreateFileA", ERROR_FILE_EXISTS, 1, ".p12"); });
    attempt(driver, reference, kOrderPassword);
    driver.answerFileDialog(exportPath())
        .expectMessageBox(IDNO, &question)
        .expectMessageBox(IDOK, &choose)
        .answerFileDialog(second)
        .expectMessageBox(IDOK, &done);
    CQuenloDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_TRUE(driver.finished()) << driver.failures();
    EXPECT_TRUE(injection.allFired());

    EXPECT_EQ(question.text, formatted(IDS_OVERWRITE_QUESTION, exportPath().c_str()));
    EXPECT_EQ(question.caption, loaded(IDS_FILE_EXISTS_CAPTION));
    EXPECT_EQ(choose.text, loaded(IDS_CHOOSE_NEW_PATH));
    EXPECT_EQ(choose.caption, loaded(IDS_INFO_CAPTION));
    EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, second.c_str()));
    EXPECT_FALSE(fileExists(exportPath()));
    EXPECT_TRUE(fileExists(second));
    EXPECT_TRUE(backupFiles().empty());
}

std::string rowName(const ::testing::TestParamInfo<size_t> &info) { return rows()[info.param].name; }

INSTANTIATE_TEST_SUITE_P(SoftwareRoad, PlatformFailure, ::testing::Range<size_t>(0, rows().size()), rowName);

}  // namespace
