// Container names, and the fatal check that ends the process: its log line, its message box,
// the provider context and the key backup.
#include <gtest/gtest.h>

#include "Container.h"
#include "QuenloDlg.h"
#include "pickup_support.h"
#include "resource.h"

#include <mfc_driver.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

using namespace pickup_test;

namespace {

TEST(ContainerName, IsANewUpperCaseUuidEachTime)
{
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    unsigned char uuid[16] = {0};
    const std::string first(newContainerName(uuid));
    const std::string second(newContainerName());
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    EXPECT_NE(first, second);
    // The buffer given receives the UUID whose text is the name (first field, in hex).
    char head[9];
    std::snprintf(head, sizeof(head), "%02X%02X%02X%02X", uuid[3], uuid[2], uuid[1], uuid[0]);
    EXPECT_EQ(first.substr(0, 8), head);
}

// What the child saw of the message box, written at its exit for the parent to read.
mfctest::MessageBoxSeen g_seen;
std::string g_report;

void writeReport()
{
    std::ofstream out(g_report);
    out << g_seen.caption << "\n" << g_seen.icon << "\n" << g_seen.text;
}

class FatalCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The log folder exists, so the fatal line reaches the log.
        createLogFolder();
        backup_ = prefix() + "/drive_c/backup.bin";
        report_ = std::string(std::getenv("SANDIVO_TEST_TMP")) + "/fatal-report.txt";
        std::remove(report_.c_str());
        std::ofstream(backup_) << "ciphertext";
    }

    static void createLogFolder()
    {
        std::system(("mkdir -p '" + prefix() + "/drive_c/Temp'").c_str());
    }

    // Runs checkResult with a failing step in this (child) process, answering its message box.
    void failInChild(bool certificateReceived)
    {
        mfctest::ensureApplication();
        g_report = report_;
        std::atexit(writeReport);
        CQuenloDlg dlg;
        dlg.m_backupPath = "C:\\backup.bin";
        dlg.m_certificateReceived = certificateReceived;
        ASSERT_TRUE(CryptAcquireContextA(&dlg.m_hProv, newContainerName(), MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                         CRYPT_NEWKEYSET));
        mfctest::Driver driver;
        driver.expectMessageBox(IDOK, &g_seen);
        checkResult(&dlg, FALSE, CQuenloDlg::loadString(IDS_SYSTEM_ERROR), "fopen(%s): %d",
                    "C:\\Users\\100%pure\\x.bin", 13);
    }

    // An issued certificate file that is empty: the installation cannot map it.
    void installEmptyCertificateInChild()
    {
        mfctest::ensureApplication();
        g_report = report_;
        std::atexit(writeReport);
        std::ofstream(prefix() + "/drive_c/empty.cer").close();
        CQuenloDlg dlg;
        dlg.m_backupPath = "C:\\backup.bin";
        mfctest::Driver driver;
        driver.expectMessageBox(IDOK, &g_seen);
        dlg.installCertificate("C:\\empty.cer");
    }

    std::string backup_;
    std::string report_;
};

TEST_F(FatalCheck, SuccessReturns)
{
    CQuenloDlg dlg;
    dlg.m_backupPath = "C:\\backup.bin";
    checkResult(&dlg, TRUE, "unused", "unused %d", 1);
    checkResult(&dlg, 7, "unused", "unused %d", 1);
    EXPECT_TRUE(fileExists(backup_));
}

TEST_F(FatalCheck, FailureLogsShowsErrorDeletesTheBackupAndExitsWithOne)
{
    EXPECT_EXIT(failInChild(false), ::testing::ExitedWithCode(1), "");

    std::istringstream report(readText(report_));
    std::string caption, icon, text;
    std::getline(report, caption);
    std::getline(report, icon);
    std::getline(report, text, '\0');
    EXPECT_EQ(caption, "ERROR");
    EXPECT_EQ(icon, std::to_string(MB_ICONERROR));
    EXPECT_EQ(text, std::string(CQuenloDlg::loadString(IDS_SYSTEM_ERROR)));

    const std::string log = readText(prefix() + "/drive_c/Temp/trelvik.log");
    EXPECT_NE(log.find(" fopen(C:\\Users\\100%pure\\x.bin): 13"), std::string::npos) << log;
    EXPECT_FALSE(fileExists(backup_)) << "the backup of a key without a certificate is removed";
}

TEST_F(FatalCheck, FailureAfterTheCertificateArrivedKeepsTheBackup)
{
    EXPECT_EXIT(failInChild(true), ::testing::ExitedWithCode(1), "");
    EXPECT_TRUE(fileExists(backup_)) << "the only copy of the issued certificate's key";
    EXPECT_EQ(readText(backup_), "ciphertext");
}

TEST_F(FatalCheck, EmptyCertificateFileEndsTheProcessButKeepsTheBackup)
{
    EXPECT_EXIT(installEmptyCertificateInChild(), ::testing::ExitedWithCode(1), "");
    std::istringstream report(readText(report_));
    std::string caption;
    std::getline(report, caption);
    EXPECT_EQ(caption, "ERROR");
    const std::string log = readText(prefix() + "/drive_c/Temp/trelvik.log");
    EXPECT_NE(log.find(" CreateFileMapping: 1006"), std::string::npos) << log;
    EXPECT_TRUE(fileExists(backup_)) << "the issued certificate's key must survive";
}

}  // namespace
