// A person picks a certificate up with the real `sandivo` on a virtual X server: types the
// reference and the password, presses Enter, chooses a pass phrase twice, names the file in the
// file dialog and reads the closing message. The test certificate server issues the
// certificate. A screenshot of every step is kept in $SANDIVO_ARTIFACTS.
#include "fixture_process.h"
#include "pickup_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kReference[] = "2026-0007-0000-0000-0000-09";
const char kPassword[] = "Prevzem-42";
const char kPassPhrase[] = "Kljuc2026";

std::string env(const char *name, const std::string &fallback = std::string())
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A child process, stopped by its id when it has not ended by itself.
class Process
{
public:
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    Process() = default;
    ~Process() { stop(); }

    // `extraEnv` entries are NAME=VALUE; `keepFd` stays open in the child.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv = {}, int keepFd = -1)
    {
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string &e : extraEnv)
                putenv(const_cast<char *>(e.c_str()));
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keepFd)
                    close(fd);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid_ > 0;
    }

    // The exit code, or -1 when the process is still running after `seconds`.
    int wait(int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (wait(5) == -1 && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

class PickupOnX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The server picks a free display and writes its number to the pipe.
        ASSERT_TRUE(xvfb_.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"},
                                {}, fds[1]));
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display_ = ":" + number;

        artifacts_ = env("SANDIVO_ARTIFACTS", env("SANDIVO_SOURCE_DIR", ".") + "/artifacts");
        mkdir(artifacts_.c_str(), 0755);
        const std::string prefix = env("SANDIVO_PREFIX");
        ASSERT_FALSE(prefix.empty());
    }

    // A command against the virtual display, ended after `seconds`; its standard output.
    std::string x(const std::string &command, int *rc = nullptr, int seconds = 30)
    {
        const std::string full = "DISPLAY=" + display_ + " timeout " + std::to_string(seconds) + " " + command;
        FILE *pipe = popen(full.c_str(), "r");
        std::string out;
        if (pipe == nullptr)
            return out;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        const int status = pclose(pipe);
        if (rc != nullptr)
            *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }

    // Waits for the visible window with exactly this title and gives it the keyboard, as a
    // click into it would. Keys then go through the X server's test extension, like typing.
    std::string focusWindow(const std::string &title, int seconds = 30)
    {
        std::istringstream ids(x("xdotool search --sync --onlyvisible --name '^" + title + "$'", nullptr, seconds));
        std::string id;
        ids >> id;
        if (id.empty())
            return id;
        x("xdotool windowraise " + id);
        x("xdotool mousemove --window " + id + " 5 5");
        x("xdotool windowfocus --sync " + id);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return id;
    }

    void type(const std::string &text)
    {
        x("xdotool type --delay 40 '" + text + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    void key(const std::string &keys)
    {
        x("xdotool key --delay 60 " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    // A PNG of the window in the artefacts; it must show more than one flat colour.
    void screenshot(const std::string &id, const std::string &name)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::string png = artifacts_ + "/" + name + ".png";
        int rc = -1;
        x("sh -c 'xwd -silent -id " + id + " | convert xwd:- png:" + png + "'", &rc);
        ASSERT_EQ(rc, 0) << "screenshot " << name;
        const std::string deviation = x("convert " + png + " -format '%[fx:standard_deviation]' info:");
        EXPECT_GT(std::atof(deviation.c_str()), 0.01) << name << " is blank";
    }

    Process xvfb_;
    std::string display_;
    std::string artifacts_;
};

TEST_F(PickupOnX, APersonPicksTheCertificateUpIntoAPkcs12File)
{
    fixture::CertServer::Options options;
    options.ordersJson = pickup_env::ordersJson({{kReference, kPassword, "ready"}});
    fixture::CertServer server(options);
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(fixture::writeTlsSettings());
    pickup_env::storeSettings(server.url());
    // The log's folder exists before the start, so the whole run is logged.
    ASSERT_EQ(std::system(("mkdir -p '" + env("SANDIVO_PREFIX") + "/drive_c/Temp'").c_str()), 0);

    const std::string saved = fixture::workDir() + "/moj-certifikat.p12";
    Process program;
    ASSERT_TRUE(program.start({env("SANDIVO_EXE")}, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}));

    const std::string main = focusWindow("Trelvik digitalnega potrdila 3.5.0.0");
    ASSERT_FALSE(main.empty()) << "main dialog not shown";
    // The 27th character of the reference moves the focus on to the password.
    type(std::string(kReference) + kPassword);
    screenshot(main, "pickup-1-reference-and-password");
    key("Return");

    // The key is made and the request signed; then the pass phrase, twice.
    const std::string passPhrase = focusWindow("Izbira gesla", 120);
    ASSERT_FALSE(passPhrase.empty()) << "pass-phrase dialog not shown";
    type(kPassPhrase);
    key("Tab");
    type(kPassPhrase);
    screenshot(passPhrase, "pickup-2-pass-phrase");
    key("Return");

    // The server issues the certificate; the file dialog asks where to save it.
    const std::string files = focusWindow("Open", 90);
    ASSERT_FALSE(files.empty()) << "file dialog not shown";
    key("ctrl+a");
    type(saved);
    screenshot(files, "pickup-3-file-dialog");
    key("Return");

    // The closing message ("Informacija") names the file; Enter closes it and the program.
    const std::string done = focusWindow("Informacija", 60);
    ASSERT_FALSE(done.empty()) << "closing message not shown";
    screenshot(done, "pickup-4-saved");
    key("Return");
    EXPECT_EQ(program.wait(30), 0);

    // The saved file opens with the pass phrase and holds the issued certificate.
    int rc = -1;
    const std::string info =
        x("openssl pkcs12 -in " + saved + " -passin pass:" + kPassPhrase + " -info -nodes -noout 2>&1", &rc);
    EXPECT_EQ(rc, 0) << info;
    const std::string subject = x("sh -c \"openssl pkcs12 -in " + saved + " -passin pass:" + kPassPhrase +
                                      " -nokeys 2>/dev/null | openssl x509 -noout -subject\"",
                                  &rc);
    EXPECT_EQ(rc, 0) << subject;
    EXPECT_NE(subject.find("CN"), std::string::npos) << subject;

    const std::string log = pickup_env::logText();
    EXPECT_NE(log.find("Using server address: " + server.url()), std::string::npos) << log;
    for (const std::string &secret : {std::string(kPassword), std::string(kPassPhrase), fixture::pki().passphrase})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds a secret";
}

}  // namespace
