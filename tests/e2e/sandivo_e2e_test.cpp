// The real `sandivo` on a virtual X server: a person types into the main dialog, opens the
// settings and the manual, and closes the program. Screenshots of the three windows are kept.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char *name, const std::string &fallback = std::string())
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// A child process started with fork/exec, stopped by its id.
class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // Starts argv[0] with `extraEnv` added; `keepFd` stays open in the child.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv, int keepFd = -1)
    {
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            for (const std::string &e : extraEnv)
                putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            for (int fd = 3; fd < 256; ++fd)
                if (fd != keepFd)
                    close(fd);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    // Waits up to `seconds` for the child's end; its exit code, or -1 when it is still running.
    int wait(int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline)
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
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class SandivoOnX : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // -displayfd makes the server choose a free display and tell us its number.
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

        // The log's folder exists, so the start banner reaches the log.
        const std::string prefix = env("SANDIVO_PREFIX");
        ASSERT_FALSE(prefix.empty());
        mkdir((prefix + "/drive_c").c_str(), 0700);
        mkdir((prefix + "/drive_c/Temp").c_str(), 0700);
        logPath_ = prefix + "/drive_c/Temp/trelvik.log";
    }

    // Runs a shell command against the virtual display; returns its standard output.
    std::string x(const std::string &command, int *rc = nullptr)
    {
        const std::string full = "DISPLAY=" + display_ + " timeout 30 " + command;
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

    // The id of the visible window whose title is exactly `title`, waiting for it.
    std::string window(const std::string &title)
    {
        const std::string ids = x("xdotool search --sync --onlyvisible --name '^" + title + "$'");
        std::istringstream in(ids);
        std::string first;
        in >> first;
        return first;
    }

    void focus(const std::string &id)
    {
        x("xdotool windowraise " + id);
        x("xdotool mousemove --window " + id + " 5 5");
        x("xdotool windowfocus --sync " + id);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    void key(const std::string &id, const std::string &keys)
    {
        x("xdotool key --window " + id + " --delay 60 " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Clicks the centre of a control given by its template rectangle in dialog units, scaled by
    // the window's size against the template's (400 x 94 for the main dialog).
    void clickControl(const std::string &id, int x, int y, int cx, int cy, int templateWidth, int templateHeight)
    {
        const std::string geometry = x_("xdotool getwindowgeometry --shell " + id);
        int width = 0, height = 0;
        std::istringstream in(geometry);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("WIDTH=", 0) == 0)
                width = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0)
                height = std::atoi(line.c_str() + 7);
        }
        ASSERT_GT(width, 0) << geometry;
        const int px = (2 * x + cx) * width / (2 * templateWidth);
        const int py = (2 * y + cy) * height / (2 * templateHeight);
        x_("xdotool mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }

    std::string x_(const std::string &command) { return x(command); }

    // Saves a PNG of the window and checks that it shows more than one flat colour.
    void screenshot(const std::string &id, const std::string &name)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::string png = artifacts_ + "/" + name + ".png";
        int rc = -1;
        x("sh -c 'xwd -silent -id " + id + " | convert xwd:- png:" + png + "'", &rc);
        ASSERT_EQ(rc, 0) << "screenshot of " << name;
        struct stat st;
        ASSERT_EQ(stat(png.c_str(), &st), 0) << png;
        const std::string deviation = x("convert " + png + " -format '%[fx:standard_deviation]' info:");
        EXPECT_GT(std::atof(deviation.c_str()), 0.01) << name << " is blank";
    }

    Child xvfb_;
    std::string display_;
    std::string artifacts_;
    std::string logPath_;
};

TEST_F(SandivoOnX, MainDialogSettingsAndManualAreShownAndTheProgramEnds)
{
    Child program;
    ASSERT_TRUE(program.start({env("SANDIVO_EXE")}, {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb"}));

    const std::string main = window("Trelvik digitalnega potrdila 3.5.0.0");
    ASSERT_FALSE(main.empty()) << "main dialog with its version title not shown";
    focus(main);

    // The reference field has the focus at start; its 27th character moves the focus on to the
    // password field, which takes the rest.
    x("xdotool type --window " + main + " --delay 40 '12345678901234567890-123456geslo12'");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    screenshot(main, "main-dialog");

    clickControl(main, 74, 73, 59, 14, 400, 94);   // "Nastavitve"
    const std::string settings = window("Nastavitve");
    ASSERT_FALSE(settings.empty()) << "settings dialog not shown";
    focus(settings);
    screenshot(settings, "settings-dialog");
    clickControl(settings, 80, 116, 50, 14, 189, 138);   // "Cancel"

    clickControl(main, 7, 73, 59, 14, 400, 94);    // "Navodila"
    const std::string manual = window("Navodila za uporabo");
    ASSERT_FALSE(manual.empty()) << "manual not shown";
    screenshot(manual, "manual");

    focus(main);
    key(main, "Escape");
    EXPECT_EQ(program.wait(20), 0);

    std::ifstream log(logPath_);
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("========== Quenlo application enter =========="), std::string::npos);
}

}  // namespace
