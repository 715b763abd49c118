// What a pickup leaves in files: after a whole pickup through an authenticating proxy, no secret
// the user or the operator gave is in the log, on the standard streams or in any file of the
// prefix; a link planted at the certificate file's name is not written through; and disks unlike
// the usual one (folders that are links to others, a disk that gives no locks) take the pickup's
// files as the usual one does.
#include "pickup_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <QApplication>
#include <QFileDialog>

#include <failure_injection.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace pickup_env;

namespace {

const char kReference[] = "2026-0007-0000-0000-0000-02";
const char kOrderPassword[] = "Narocilo-Geslo-4711";
const char kProxyPassword[] = "Proxy-Geslo-0815";

// The text as the platform's wide strings hold it (UTF-16, little-endian), for ASCII texts.
std::string wide(const std::string &text)
{
    std::string out;
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

class Secrets : public PickupTest
{
};

class PlantedLinks : public PickupTest
{
};

class OtherDisks : public PickupTest
{
};

TEST_F(Secrets, NoneIsLeftInTheLogTheStreamsOrAnyFileOfThePrefix)
{
    struct Secret
    {
        const char *what;
        std::string text;
        const char *storedIn;   // the one file of the prefix that keeps it by design, if any
    };
    const Secret secrets[] = {
        {"order password", kOrderPassword, nullptr},
        {"pass phrase", kPassPhrase, nullptr},
        {"TLS key pass phrase", fixture::pki().passphrase, nullptr},
        // The settings store keeps the proxy password in plain text, where the user saved it.
        {"proxy password", kProxyPassword, "user.reg"},
    };
    for (const Secret &s : secrets)
        secret(s.text);

    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kReference, kOrderPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    fixture::Proxy proxy("pickup", kProxyPassword);
    ASSERT_GT(proxy.port(), 0);
    storeSettings(server.url(), true, "127.0.0.1", proxy.port(), "pickup", kProxyPassword);

    const std::string prefix = std::getenv("SANDIVO_PREFIX");
    const std::string chosen = prefix + "/potrdilo.p12";
    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen done;
    attempt(driver, kReference, kOrderPassword);
    driver.answerFileDialog(chosen).expectMessageBox(IDOK, &done);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        CQuenloDlg dlg;
        dlg.DoModal();
    }
    const std::string streams = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(driver.finished()) << driver.failures();

    // The pickup went all the way, through the proxy.
    ASSERT_EQ(done.text, formatted(IDS_EXPORT_DONE, chosen.c_str()));
    EXPECT_NE(proxy.log().find("CONNECT localhost:" + std::to_string(server.port())), std::string::npos)
        << proxy.log();
    EXPECT_EQ(logLines("Using proxy username: "), std::vector<std::string>{"Using proxy username: pickup"});

    for (const Secret &s : secrets) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(streams.find(s.text), std::string::npos) << streams;
    }
    size_t filesRead = 0;
    bool storedFound = false;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(prefix)) {
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        const std::vector<unsigned char> bytes = pickup_test::readFile(entry.path().string());
        const std::string content(bytes.begin(), bytes.end());
        ++filesRead;
        for (const Secret &s : secrets) {
            const bool allowed = s.storedIn && entry.path() == std::filesystem::path(prefix) / s.storedIn;
            const bool found = content.find(s.text) != std::string::npos ||
                               content.find(wide(s.text)) != std::string::npos;
            if (allowed)
                storedFound = storedFound || found;
            else
                EXPECT_FALSE(found) << s.what << " in " << entry.path();
        }
    }
    // The walk read what the pickup wrote: the settings, the log, the key store, the saved file.
    EXPECT_GE(filesRead, 4u);
    EXPECT_TRUE(storedFound) << "the scan does not see the settings it stored";
    EXPECT_TRUE(pickup_test::fileExists(chosen));
}

// A link at the certificate file's fixed name cannot be read as a certificate: it is neither
// written nor read through, nor replaced, and the pickup's certificate goes to its own name
// beside its backup, from which the PKCS#12 file is made; the link's target keeps what it held.
TEST_F(PlantedLinks, AreNotWrittenThroughAndThePickupGoesOn)
{
    secret(kOrderPassword);
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{kReference, kOrderPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    const std::string target = fixture::workDir() + "/certificate-target";
    fixture::writeFile(target, "kept\n");
    const std::string link = backupFolder() + "/tempCert.cer";
    ASSERT_EQ(std::system(("mkdir -p '" + backupFolder() + "'").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    const std::string saved = fixture::workDir() + "/links.p12";
    std::remove(saved.c_str());
    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen done;
    attempt(driver, kReference, kOrderPassword);
    driver.answerFileDialog(saved).expectMessageBox(IDOK, &done);
    {
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    ASSERT_TRUE(driver.finished()) << driver.failures();

    EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, saved.c_str()));
    EXPECT_TRUE(pickup_test::fileExists(saved));
    EXPECT_TRUE(logLines("Certificate not saved to ").empty()) << logText();
    EXPECT_EQ(fixture::readFile(target), "kept\n");
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays as it was";
    EXPECT_EQ(filesIn(backupFolder()), std::vector<std::string>{"tempCert.cer"}) << "the pickup's own files go";
}

// A folder on the pickup's road may be a link to a folder on another disk: the folder the
// PKCS#12 file is saved to, the backup folder, or a parent of it; and a disk may give no locks (a
// network home whose lock service is down), where this copy goes on as the only one and the log
// says so once. The pickup goes through: its key backup and its certificate land in the link's
// target, the PKCS#12 file holds the issued certificate and its key, and the pickup's own files
// go once it is written.
TEST_F(OtherDisks, TakeThePickupsFilesAndThePickupGoesThrough)
{
    const std::string quenlo = backupFolder(), kovrin = quenlo.substr(0, quenlo.rfind('/'));
    const std::string disk = fixture::workDir() + "/other-disk", exports = fixture::workDir() + "/exports";
    struct Case
    {
        const char *what;
        std::string link;         // made a link to `disk`, if any
        std::string backupsIn;    // where the backup and the certificate land
        std::string savedIn;      // where the PKCS#12 file lands
        bool locks = true;        // whether the disk gives locks
    };
    const Case cases[] = {
        {"the export folder is a link", exports, quenlo, disk},
        {"the backup folder is a link", quenlo, disk, exports},
        {"a parent of the backup folder is a link", kovrin, disk + "/Quenlo", exports},
        {"the disk gives no locks", "", quenlo, exports, false},
    };
    std::vector<Order> orders;
    for (size_t i = 0; i < std::size(cases); ++i)
        orders.push_back({"2026-0016-0000-0000-000" + std::to_string(i) + "-01", kOrderPassword, "ready"});
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson(orders);
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());
    secret(kOrderPassword);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("rm -rf '" + kovrin + "' '" + disk + "' '" + exports + "' && mkdir -p '" + disk +
                               "' '" + exports + "' '" + kovrin + "'")
                                  .c_str()),
                  0);
        if (!c.link.empty()) {
            ASSERT_EQ(std::system(("rm -rf '" + c.link + "' && ln -s '" + disk + "' '" + c.link + "'").c_str()), 0);
        }
        std::remove(pickup_test::hostPath("C:\\Temp\\trelvik.log").c_str());
        failtest::Injection injection;
        if (!c.locks)
            injection.failEvery("flock", ENOLCK);

        const std::string saved = exports + "/potrdilo.p12";
        std::vector<std::string> atTheFileDialog;
        mfctest::Driver driver(60000);
        mfctest::MessageBoxSeen done;
        attempt(driver, orders[i].reference, kOrderPassword);
        driver.until([] { return qobject_cast<QFileDialog *>(QApplication::activeModalWidget()) != nullptr; },
                     "the file dialog")
            .then([&] { atTheFileDialog = filesIn(c.backupsIn); })
            .answerFileDialog(saved)
            .expectMessageBox(IDOK, &done);
        {
            CQuenloDlg dlg;
            EXPECT_EQ(dlg.DoModal(), IDOK);
        }
        ASSERT_TRUE(driver.finished()) << driver.failures() << "\n" << logText();
        if (!c.locks) {
            EXPECT_TRUE(injection.allFired()) << "flock was never called";
        }
        injection.clear();

        ASSERT_EQ(atTheFileDialog.size(), 2u) << "the key backup and the certificate";
        EXPECT_EQ(atTheFileDialog[0].substr(40), ".bin");
        EXPECT_EQ(atTheFileDialog[1], "tempCert.cer");
        EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, saved.c_str()));
        struct stat st;
        ASSERT_EQ(lstat((c.savedIn + "/potrdilo.p12").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        std::string key;
        pickup_test::run("openssl pkcs12 -in '" + c.savedIn + "/potrdilo.p12' -passin pass:" + kPassPhrase +
                             " -nokeys 2>/dev/null | openssl x509 -noout -pubkey",
                         &key);
        EXPECT_EQ(key, requestPublicKey(server, i + 1));
        EXPECT_TRUE(filesIn(c.backupsIn).empty()) << "the pickup's own files go";
        std::vector<std::string> noLock;
        if (!c.locks) {
            CQuenloDlg probe;
            noLock.push_back("No lock for " + std::string(probe.appDataFolder()) + "\\Kovrin\\Quenlo\\" +
                             atTheFileDialog[0] + ": the disk offers none (50); going on as the only copy");
        }
        EXPECT_EQ(logLines("No lock for "), noLock);
    }
    ASSERT_EQ(std::system(("rm -rf '" + kovrin + "' '" + disk + "' '" + exports + "'").c_str()), 0);
}

}  // namespace
