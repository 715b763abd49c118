// What a pickup leaves in files: after a whole pickup through an authenticating proxy, no secret
// the user or the operator gave is in the log, on the standard streams or in any file of the
// prefix; and a link planted at the certificate file's name is not written through.
#include "pickup_env.h"

#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
