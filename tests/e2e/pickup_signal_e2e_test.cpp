// An end asked from outside while the real `sandivo` waits for its certificate: Ctrl+C in the
// terminal (SIGINT), the terminal closed (SIGHUP), logout or shutdown (SIGTERM). The test
// certificate server holds its answer until the test opens a gate, and the signal comes once the
// request is there. The program lives on until the answer is in and the certificate has its name
// on the disk, then ends killed by that signal without showing anything more, and its next start
// offers to finish the pickup. A refused order ends at the answer, keeping nothing; before the
// request leaves, the signal ends the program at once, as it always did.
#include "pickup_on_x.h"

#include <signal.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::filesNamed;
using e2e::kMainTitle;
using e2e::kPassPhrase;
using e2e::kPassword;

// Whether the file is there, waiting for it up to `seconds`.
bool waitForFile(const std::string &path, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!fixture::fileExists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The files of the backup folder that end in `extension`.
std::vector<std::string> backupFilesEndingIn(const std::string &extension)
{
    std::vector<std::string> found;
    for (const std::string &name : pickup_env::filesIn(pickup_env::backupFolder()))
        if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            found.push_back(name);
    return found;
}

// Each test in a prefix of its own: a pickup that one test keeps would be offered at the start of
// the next test's program.
class SignalOnX : public e2e::PickupOnX
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : name)
            if (c == '/')
                c = '.';
        const std::string prefix = fixture::workDir() + "/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + prefix + "/drive_c'").c_str()), 0);
        ASSERT_EQ(setenv("SANDIVO_PREFIX", prefix.c_str(), 1), 0);
        gate_ = prefix + "-gate";
        PickupOnX::SetUp();
    }

    std::string gate_;
};

struct Interruption
{
    int signo;
    const char *reference;
    const char *state;   // the order: "ready", or "processed", which the server refuses
    bool finish;         // the next start finishes the pickup; else it is only seen offered
};

class SignalDuringTheCall : public SignalOnX, public ::testing::WithParamInterface<Interruption>
{
};

TEST_P(SignalDuringTheCall, TheProgramEndsOnceTheCertificateIsOnTheDisk)
{
    const Interruption &c = GetParam();
    const bool issued = std::string(c.state) == "ready";
    ASSERT_NO_FATAL_FAILURE(serve({{c.reference, kPassword, c.state}}, gate_));
    e2e::Child program;
    ASSERT_TRUE(start(program));
    ASSERT_NO_FATAL_FAILURE(pickUpToThePassPhrase(program, c.reference));
    choosePassPhrase(kPassPhrase);

    // The request is there and the server holds its answer back.
    ASSERT_TRUE(waitForFile(server_->captureDir() + "/request-1.xml", 90)) << "no request came";
    ASSERT_EQ(kill(program.pid(), c.signo), 0);
    EXPECT_EQ(program.wait(3), -1) << "the program ended before the answer came";
    fixture::writeFile(gate_, "open\n");

    EXPECT_EQ(program.wait(60), 128 + c.signo);
    EXPECT_EQ(program.killedBy(), c.signo) << "not killed by the signal it was sent";
    // It ended where the hold was released, before the installation, which makes the key's
    // second container, and so before the file dialog that follows it.
    EXPECT_EQ(pickup_env::logLines("The end asked for (console event").size(), 1u) << pickup_env::logText();
    std::vector<std::string> containers;
    for (const std::string &name : pickup_env::filesIn(e2e::env("SANDIVO_PREFIX") + "/keys/rsa"))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".key") == 0)
            containers.push_back(name);
    EXPECT_EQ(containers.size(), 1u) << "the installation ran";

    if (!issued) {
        // Refused: no certificate came, nothing is kept to offer.
        EXPECT_EQ(pickup_env::logLines("enrollPersonalCertificate(): -103").size(), 1u) << pickup_env::logText();
        EXPECT_TRUE(backupFilesEndingIn(".cer").empty());
        return;
    }
    EXPECT_EQ(filesNamed("tempCert.cer").size(), 1u) << "the certificate is not on the disk";

    // Started again: the pickup is offered.
    e2e::Child again;
    ASSERT_TRUE(start(again));
    if (!c.finish) {
        EXPECT_FALSE(focusWindow("Informacija", again, 60).empty()) << "the kept pickup is not offered";
        again.stop();
        EXPECT_EQ(backupFilesEndingIn(".cer").size(), 1u) << "the kept certificate went";
        return;
    }
    const std::string saved = fixture::workDir() + "/after-signal.p12";
    ASSERT_NO_FATAL_FAILURE(finishKeptPickup(again, kPassPhrase, saved));
    x_.press("Escape");
    EXPECT_EQ(again.wait(30), 0);
    const auto keys = publicKeysIn(saved, kPassPhrase);
    EXPECT_NE(keys.first.find("BEGIN PUBLIC KEY"), std::string::npos) << keys.first;
    EXPECT_EQ(keys.first, keys.second) << "the key belongs to the certificate";
    std::string requested = pickup_env::requestPublicKey(*server_, 1);
    while (!requested.empty() && requested.back() == '\n')
        requested.pop_back();
    EXPECT_EQ(keys.first, requested) << "the certificate of the request that was sent";
    EXPECT_TRUE(filesNamed("tempCert.cer").empty());
}

// A shutdown's pickup is finished to its PKCS#12 file; after Ctrl+C and a closed terminal the
// pickup is seen offered (the road from there is the same). A refused order, on a shutdown.
INSTANTIATE_TEST_SUITE_P(EachEnd, SignalDuringTheCall,
                         ::testing::Values(Interruption{SIGTERM, "2026-0007-0000-0000-0000-31", "ready", true},
                                           Interruption{SIGINT, "2026-0007-0000-0000-0000-32", "ready", false},
                                           Interruption{SIGHUP, "2026-0007-0000-0000-0000-33", "ready", false},
                                           Interruption{SIGTERM, "2026-0007-0000-0000-0000-34", "processed", false}),
                         [](const ::testing::TestParamInfo<Interruption> &info) {
                             return std::string(sigabbrev_np(info.param.signo)) +
                                    (std::string(info.param.state) == "ready" ? "Issued" : "Refused");
                         });

// The threads of a process that do not block any of the three signals, by name.
std::vector<std::string> threadsTakingTheSignals(pid_t pid)
{
    const unsigned long long three = (1ULL << (SIGINT - 1)) | (1ULL << (SIGHUP - 1)) | (1ULL << (SIGTERM - 1));
    std::vector<std::string> taking;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const std::string status = fixture::readFile(task.path().string() + "/status");
        const size_t blocked = status.find("\nSigBlk:");
        if (blocked == std::string::npos || (std::stoull(status.substr(blocked + 8), nullptr, 16) & three) != three)
            taking.push_back(status.substr(6, status.find('\n') - 6));
    }
    return taking;
}

// At the pass-phrase dialog nothing has been sent: Ctrl+C ends the program at once, and the
// server sees no request. The signals land on one thread only, the platform's, and never on the
// dialogs' thread or on Qt's own threads, whose waits they would cut short.
TEST_F(SignalOnX, CtrlCBeforeTheRequestEndsTheProgramAtOnce)
{
    const char reference[] = "2026-0007-0000-0000-0000-35";
    ASSERT_NO_FATAL_FAILURE(serve({{reference, kPassword, "ready"}}, gate_));
    e2e::Child program;
    ASSERT_TRUE(start(program));
    ASSERT_NO_FATAL_FAILURE(pickUpToThePassPhrase(program, reference));
    EXPECT_EQ(threadsTakingTheSignals(program.pid()).size(), 1u)
        << ::testing::PrintToString(threadsTakingTheSignals(program.pid()));
    ASSERT_EQ(kill(program.pid(), SIGINT), 0);
    EXPECT_EQ(program.wait(30), 128 + SIGINT);
    EXPECT_EQ(program.killedBy(), SIGINT);
    EXPECT_FALSE(fixture::fileExists(server_->captureDir() + "/request-1.xml")) << "a request was sent";
    EXPECT_TRUE(backupFilesEndingIn(".cer").empty());
}

// At the file dialog the certificate is on the disk already: a shutdown ends the program at once,
// without going through the hold, and the certificate stays for the next start.
TEST_F(SignalOnX, ASignalAfterTheCertificateIsOnTheDiskEndsTheProgramAtOnce)
{
    const char reference[] = "2026-0007-0000-0000-0000-37";
    ASSERT_NO_FATAL_FAILURE(serve({{reference, kPassword, "ready"}}));
    e2e::Child program;
    ASSERT_TRUE(start(program));
    ASSERT_NO_FATAL_FAILURE(pickUpToTheFileDialog(program, reference, kPassPhrase));
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait(30), 128 + SIGTERM);
    EXPECT_EQ(program.killedBy(), SIGTERM);
    EXPECT_TRUE(pickup_env::logLines("The end asked for").empty()) << pickup_env::logText();
    EXPECT_EQ(filesNamed("tempCert.cer").size(), 1u) << "the certificate is not on the disk";
}

// Not a signal: the X server dies while the program waits for its certificate. The program lives
// on until the call has returned and the certificate is on the disk.
TEST_F(SignalOnX, TheXServerDyingDuringTheCallKeepsTheCertificate)
{
    const char reference[] = "2026-0007-0000-0000-0000-36";
    ASSERT_NO_FATAL_FAILURE(serve({{reference, kPassword, "ready"}}, gate_));
    e2e::Child program;
    ASSERT_TRUE(start(program));
    ASSERT_NO_FATAL_FAILURE(pickUpToThePassPhrase(program, reference));
    choosePassPhrase(kPassPhrase);
    ASSERT_TRUE(waitForFile(server_->captureDir() + "/request-1.xml", 90)) << "no request came";
    x_.killServer();
    EXPECT_EQ(program.wait(3), -1) << "the program ended before the answer came";
    fixture::writeFile(gate_, "open\n");
    EXPECT_NE(program.wait(60), -1) << "the program did not end without its display";
    EXPECT_EQ(filesNamed("tempCert.cer").size(), 1u) << "the certificate is not on the disk";
}

}  // namespace
