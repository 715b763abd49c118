// The last road of an issued certificate that could not be saved: its base64 goes to the log,
// on the disk, and to the standard error; when the log cannot take it, the user is shown the text
// to copy instead of being told it is in the log.
#include <gtest/gtest.h>

// OpenSSL first: the platform's header defines names that OpenSSL uses as types.
#include <openssl/evp.h>

#include "QuenloDlg.h"
#include "pickup_support.h"
#include "resource.h"

#include <failure_injection.h>
#include <mfc_driver.h>

#include <QPlainTextEdit>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace pickup_test;

namespace {

const char kCaption[] = "Certifikat ni shranjen";

std::string logPath() { return prefix() + "/drive_c/Temp/trelvik.log"; }

// The base64 of the bytes as OpenSSL writes it, on one line.
std::string base64Of(const std::vector<unsigned char> &bytes)
{
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&text[0]), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(length));
    return text;
}

// What the user was shown, when anything.
struct Shown
{
    bool dialog = false;
    std::string prompt;
    std::string field;
    bool readOnlyText = false;   // a read-only multi-line field: selectable, copyable, not editable
    int focus = 0;
};

class UnsavedCertificate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mfctest::ensureApplication();
        // Bytes of every value, more than one line of any wrapped base64.
        for (int i = 0; i < 700; ++i)
            certificate_.push_back(static_cast<unsigned char>(i * 37 + 11));
    }

    // An empty log folder, as the main dialog makes it, or a link at its name to an empty
    // folder elsewhere. The host folder that holds the log.
    static std::string freshLogFolder(bool linked)
    {
        const std::string folder = prefix() + "/drive_c/Temp", elsewhere = prefix() + "/elsewhere";
        const std::string made = linked ? "mkdir -p '" + elsewhere + "' && ln -s '" + elsewhere + "' '" + folder + "'"
                                        : "mkdir -p '" + folder + "'";
        EXPECT_EQ(std::system(("rm -rf '" + folder + "' '" + elsewhere + "' && " + made).c_str()), 0);
        return linked ? elsewhere : folder;
    }

    // Hands the certificate over; the user closes whatever dialog comes. Standard error is
    // captured into `stderr_`.
    Shown handOver(const CString &path, bool named)
    {
        Shown shown;
        mfctest::Driver driver;
        if (expectDialog_) {
            driver.expectDialog(kCaption)
                .check([&](mfctest::DialogView &view) {
                    shown.dialog = true;
                    shown.prompt = view.text(IDC_UNSAVED_PROMPT);
                    shown.field = view.text(IDC_UNSAVED_TEXT);
                    auto *field = qobject_cast<QPlainTextEdit *>(view.control(IDC_UNSAVED_TEXT));
                    shown.readOnlyText = field != nullptr && field->isReadOnly();
                    shown.focus = view.focusId();
                })
                .click(IDOK);
        } else {
            // Any dialog would hold this step until it times out and is closed as a failure.
            driver.until([&] { return returned_; }, "no dialog while the log takes the certificate");
        }
        CQuenloDlg dlg;
        ::testing::internal::CaptureStderr();
        dlg.handOverUnsavedCertificate(path, certificate_.data(), static_cast<DWORD>(certificate_.size()), named);
        stderr_ = ::testing::internal::GetCapturedStderr();
        returned_ = true;
        driver.run();
        EXPECT_TRUE(driver.finished()) << driver.failures();
        return shown;
    }

    std::vector<unsigned char> certificate_;
    std::string stderr_;
    bool expectDialog_ = false;
    bool returned_ = false;
};

// The log takes the line only when it is on the disk, in a log folder that is a link to another
// as well; any failed step of it (the log cannot be opened, or the line does not reach the disk)
// shows the certificate's text in a field. The standard error has the line either way. A
// certificate that has its file, and only perhaps not yet its name on the disk, is told as such
// and shown to no one.
TEST_F(UnsavedCertificate, GoesToTheLogOrIsShownToTheUser)
{
    struct Case
    {
        const char *what;
        bool named;                                            // in its file, only the folder unflushed
        std::function<void(failtest::Injection &)> breakLog;   // null: the log works
        std::string failedStep;                                // what the standard error names
        bool linkedFolder = false;                             // the log's folder is a link to another
    };
    const auto notOnTheDisk = [](failtest::Injection &injection) { injection.fail("_commit", EIO, 1, "trelvik.log"); };
    const Case cases[] = {
        {"LogWorks", false, nullptr, ""},
        {"LogFolderIsALink", false, nullptr, "", true},
        {"LogCannotBeOpened", false,
         [](failtest::Injection &) { ASSERT_EQ(std::system(("mkdir '" + logPath() + "'").c_str()), 0); }, "fopen("},
        {"LineNotOnTheDisk", false, notOnTheDisk, "_commit("},
        {"LogFolderNotOnTheDisk", false,
         [](failtest::Injection &injection) { injection.fail("FlushFileBuffers", EIO, 1, "drive_c/Temp"); },
         "FlushFileBuffers("},
        {"NamedLogWorks", true, nullptr, ""},
        {"NamedLineNotOnTheDisk", true, notOnTheDisk, "_commit("},
    };
    const CString path = "C:\\users\\nekdo\\AppData\\Roaming\\Kovrin\\Quenlo\\tempCert.cer";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = (c.named ? "Certificate saved to " + std::string(path) +
                                                ", but its name may not be on the disk yet; its base64: "
                                          : "Certificate not saved to " + std::string(path) + "; its base64: ") +
                                 base64Of(certificate_);
        const std::string logFolder = freshLogFolder(c.linkedFolder);
        failtest::Injection injection;
        if (c.breakLog)
            c.breakLog(injection);
        expectDialog_ = c.breakLog != nullptr && !c.named;
        returned_ = false;

        const Shown shown = handOver(path, c.named);
        EXPECT_TRUE(injection.allFired());
        EXPECT_NE(stderr_.find(line + "\n"), std::string::npos) << stderr_;
        if (!c.breakLog) {
            EXPECT_FALSE(shown.dialog);
            const std::string log = readText(logFolder + "/trelvik.log");
            ASSERT_GE(log.size(), 20 + line.size() + 1) << log;
            EXPECT_EQ(log.substr(log.size() - line.size() - 1), line + "\n");
        } else {
            EXPECT_EQ(shown.dialog, !c.named);
            if (shown.dialog) {
                EXPECT_EQ(shown.prompt, loaded(IDS_CERT_NOT_LOGGED));
                EXPECT_EQ(shown.field, base64Of(certificate_));
                EXPECT_TRUE(shown.readOnlyText);
                EXPECT_EQ(shown.focus, IDC_UNSAVED_TEXT);
            }
            EXPECT_NE(stderr_.find("The log did not take it: " + c.failedStep), std::string::npos) << stderr_;
        }
    }
}

}  // namespace
