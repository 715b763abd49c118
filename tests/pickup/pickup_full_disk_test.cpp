// A disk that fills while the server works on the request cannot keep the issued certificate off
// it: the space is taken before the request leaves. And a disk too full for that space ends the
// pickup before the call, so that the order is not used up. The prefix's drive is a small tmpfs
// mounted for the test (the tests run as root in CI; elsewhere they are skipped).
#include "pickup_env.h"

#include "child_role.h"
#include "fixture_process.h"
#include "pickup_support.h"
#include "resource.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace pickup_env;
using pickup_test::fileExists;
using pickup_test::run;

namespace {

const char kOrderPassword[] = "geslo";

// A tmpfs of `size` mounted over the prefix's drive C: (the backup folder, the log and the
// temporary files), unmounted when it goes.
class SmallDisk
{
public:
    explicit SmallDisk(const std::string &size) : dir_(pickup_test::prefix() + "/drive_c")
    {
        std::string output;
        run("mkdir -p '" + dir_ + "'", &output);
        mounted_ = run("mount -t tmpfs -o size=" + size + ",mode=0755 tmpfs '" + dir_ + "'", &output) == 0;
        reason_ = output;
    }
    ~SmallDisk()
    {
        releaseFiles();
        if (mounted_)
            run("umount -l '" + dir_ + "'");
    }
    bool mounted() const { return mounted_; }
    const std::string &reason() const { return reason_; }

    long long freeBytes() const
    {
        struct statvfs fs;
        return statvfs(dir_.c_str(), &fs) == 0 ? static_cast<long long>(fs.f_bavail) * fs.f_frsize : -1;
    }

    // Holds every file on the disk open, so that what the program removes from now on frees no
    // space (the temporary files of the call go right after it, before the answer is written).
    void holdFiles()
    {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_)) {
            if (entry.is_regular_file()) {
                const int fd = ::open(entry.path().c_str(), O_RDONLY);
                if (fd >= 0)
                    held_.push_back(fd);
            }
        }
    }
    void releaseFiles()
    {
        for (int fd : held_)
            ::close(fd);
        held_.clear();
    }

    // Takes all the free space but `left` bytes. false when the space could not be taken.
    bool fill(long long left)
    {
        const long long size = freeBytes() - left;
        if (size <= 0)
            return size == 0;
        const int fd = ::open((dir_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        const bool taken = posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
        ::close(fd);
        return taken;
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string reason_;
    std::vector<int> held_;
};

std::string pfxKey(const std::string &pfx)
{
    std::string key;
    run("openssl pkcs12 -in '" + pfx + "' -passin pass:" + std::string(kPassPhrase) +
            " -nokeys 2>/dev/null | openssl x509 -noout -pubkey", &key);
    return key;
}

bool waitFor(const std::string &path)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fileExists(path)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class FullDisk : public PickupTest
{
};

// The disk fills while the server holds the request: the certificate goes into the space taken
// before the call, and the pickup goes on to its file dialog and saves.
TEST_F(FullDisk, FillingDuringTheCallStillSavesTheCertificate)
{
    SmallDisk disk("1m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs for the prefix: " << disk.reason();

    const std::string gate = fixture::workDir() + "/full-disk-gate";
    std::remove(gate.c_str());
    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{"2026-0016-0000-0000-0000-01", kOrderPassword, "ready"}});
    options.gateFile = gate;
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());

    // Once the request has come, the disk is filled and stays full; then the server answers.
    long long freeAtAnswer = -1;
    std::thread filler([&] {
        if (waitFor(server.captureDir() + "/request-1.xml")) {
            disk.holdFiles();
            if (disk.fill(0))
                freeAtAnswer = disk.freeBytes();
        }
        fixture::writeFile(gate, "open\n");
    });

    const std::string saved = fixture::workDir() + "/full-disk.p12";
    std::remove(saved.c_str());
    mfctest::Driver driver(60000);
    mfctest::MessageBoxSeen done;
    attempt(driver, "2026-0016-0000-0000-0000-01", kOrderPassword);
    driver.answerFileDialog(saved).expectMessageBox(IDOK, &done);
    {
        CQuenloDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    filler.join();
    disk.releaseFiles();
    ASSERT_TRUE(driver.finished()) << driver.failures();
    EXPECT_EQ(freeAtAnswer, 0) << "the disk was full when the answer came";
    EXPECT_EQ(done.text, formatted(IDS_EXPORT_DONE, saved.c_str()));
    EXPECT_EQ(pfxKey(saved), requestPublicKey(server, 1));
    EXPECT_TRUE(filesIn(backupFolder()).empty());
}

// The pickup, as another run of this program in a role of its own (a fatal ending ends its
// process): the message it ends with goes to the report file named in the environment.
mfctest::MessageBoxSeen g_seen;

void writeReport()
{
    fixture::writeFile(std::getenv("SANDIVO_FULL_DISK_REPORT"), g_seen.caption + "\n" + g_seen.text);
}

SANDIVO_CHILD_ROLE(FullDiskPickup)
{
    mfctest::ensureApplication();
    std::atexit(writeReport);
    mfctest::Driver driver(60000);
    attempt(driver, std::getenv("SANDIVO_FULL_DISK_REFERENCE"), kOrderPassword);
    driver.expectMessageBox(IDOK, &g_seen).expectDialog(kMainTitle).click(IDCANCEL);
    CQuenloDlg dlg;
    dlg.DoModal();
    return 0;
}

// Less room than a certificate may need: the pickup ends before the call as a backup that cannot
// be written does (message 107, exit code 1), the server sees no request, and neither the key
// backup nor the space taken is left.
TEST_F(FullDisk, TooFullForTheCertificateEndsBeforeTheCall)
{
    SmallDisk disk("1m");
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs for the prefix: " << disk.reason();

    fixture::CertServer::Options options;
    options.ordersJson = ordersJson({{"2026-0016-0000-0000-0000-02", kOrderPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    storeSettings(server.url());
    // Room for the backup and a few log lines, not for the certificate's 64 KiB.
    ASSERT_TRUE(disk.fill(32 * 1024));

    const std::string report = fixture::workDir() + "/full-disk-report";
    std::remove(report.c_str());
    setenv("SANDIVO_FULL_DISK_REPORT", report.c_str(), 1);
    setenv("SANDIVO_FULL_DISK_REFERENCE", "2026-0016-0000-0000-0000-02", 1);
    fixture::Child pickup(child_role::command("FullDiskPickup"), fixture::workDir() + "/full-disk-pickup");
    EXPECT_EQ(pickup.wait(120), 1) << fixture::readFile(fixture::workDir() + "/full-disk-pickup.err");
    EXPECT_EQ(fixture::readFile(report), "ERROR\n" + loaded(IDS_SYSTEM_ERROR));
    EXPECT_TRUE(capturedBodies(server.captureDir()).empty()) << "no request was sent";
    EXPECT_TRUE(filesIn(backupFolder()).empty()) << "no backup, no reservation";
}

}  // namespace
