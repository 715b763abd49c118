/*
 * Drives an end-to-end session from the test process. Child processes are forked and exec'd,
 * optionally with one pipe end kept open so a server can report its address, and everything else
 * goes through short shell commands run under `timeout`. XSession starts Xvfb on a display number
 * the server picks, then sends xdotool, xwd and ImageMagick commands to windows found by their
 * exact title. AccessibilityBus starts a private session bus, the accessibility bus launcher and
 * the registry in that order, each step waiting for the bus name of the one before. It records the
 * accessibility address only when all of them came up, and each Child stops its process when it is
 * destroyed.
 */
#include "x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace e2e {

std::string env(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // An empty value counts as unset, so a variable set to nothing falls back just like a missing
    // one.
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool Child::start(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv, int keepFd)
{
    // Taken before the fork so the child can compare it with getppid() after asking for the death
    // signal.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        // The program ends with the test, even when the test is killed before it can stop it.
        // The test may already have ended before the request took effect.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
            _exit(127);
        // putenv keeps the pointer itself; the strings live in the child's copy of the caller's
        // vector, which stays valid until execvp replaces the process image.
        for (const std::string &e : extraEnv)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // Descriptors 3 to 255 are closed so the program inherits none of the test's pipes; only
        // `keepFd`, the write end a server reports its address on, stays open.
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd)
                close(fd);
        execvp(args[0], args.data());
        // Reached only when execvp failed; 127 is the code a shell uses for a command it could not
        // run, and the parent, which already returned true, sees it through wait().
        _exit(127);
    }
    return true;
}

int Child::wait(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Once the process is reaped pid_ is -1, so a second wait() returns -1 at once without
    // polling.
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG lets the loop poll every 50 ms until the deadline instead of blocking; a process
        // ended by SIGTERM (15) gives 128 + 15 = 143.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            killedBy_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The process is left running and pid_ kept, so the caller can wait again or stop it.
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

void Child::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // wait(5) reaps a process that obeys SIGTERM; one still running gets SIGKILL, which it cannot
    // catch, and is reaped with a blocking waitpid.
    if (wait(5) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

namespace {

// Starts a server that writes its address as one line to the file descriptor given in its
// arguments, where `argv` has "{fd}"; the line, empty when it did not start.
std::string startAndReadAddress(Child &child, std::vector<std::string> argv, const std::vector<std::string> &extraEnv)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    // Every "{fd}" in every argument becomes the write end's number, e.g. "{fd}" with fds[1] = 5
    // becomes "5"; the search restarts from the front because the replacement holds no "{fd}".
    for (std::string &a : argv)
        for (size_t at = a.find("{fd}"); at != std::string::npos; at = a.find("{fd}"))
            a.replace(at, 4, std::to_string(fds[1]));
    const bool started = child.start(argv, extraEnv, fds[1]);
    // The parent's copy of the write end is closed so that read() sees end of file once the child
    // exits or closes its copy without writing a line.
    close(fds[1]);
    std::string line;
    char c;
    // One byte at a time so nothing past the first line feed is consumed; a failed start skips
    // reading and yields an empty string.
    while (started && read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(fds[0]);
    return line;
}

// Runs a shell command, ended after `seconds`, with the variables of `assignments` ("K=V ...")
// set; its standard output without trailing blanks and line feeds, and its exit code in `rc`.
std::string shell(const std::string &command, int *rc, int seconds, const std::string &assignments = std::string())
{
    // The assignments come before `timeout`, so the shell puts them into its environment and the
    // command inherits them; `timeout` ends the command after `seconds` and then exits with 124.
    const std::string full = assignments + " timeout " + std::to_string(seconds) + " " + command;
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

std::string quoted(const std::string &text)
{
    std::string out = "'";
    // Each single quote closes the quoted run, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s', one word for the shell.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Whether a name has an owner on the bus, asked until `seconds` have passed.
bool waitForName(const std::string &address, const std::string &name, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The loop asks at least once, even when `seconds` is 0, and each dbus-send has its own
    // 5-second limit.
    do {
        const std::string answer = shell("dbus-send --bus=" + quoted(address) +
                                             " --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                             "org.freedesktop.DBus.NameHasOwner string:" + name,
                                         nullptr, 5);
        if (answer.find("true") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace

XSession::XSession()
{
    // -displayfd makes the server choose a free display and tell us its number.
    const std::string number = startAndReadAddress(
        server_, {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {});
    // Xvfb writes the display number, e.g. "99", which becomes ":99"; an empty line means it
    // failed or exited before writing.
    if (!number.empty())
        display_ = ":" + number;
}

void XSession::killServer()
{
    // SIGKILL gives the server no chance to shut down in order; wait() then reaps it and clears
    // pid_, so the destructor's stop() does nothing.
    if (server_.pid() > 0)
        kill(server_.pid(), SIGKILL);
    server_.wait(10);
}

std::string XSession::run(const std::string &command, int *rc, int seconds)
{
    return shell(command, rc, seconds, "DISPLAY=" + display_);
}

std::string XSession::window(const std::string &title, int seconds)
{
    // The title is an xdotool regular expression anchored at both ends, so a dot in it matches any
    // character. --sync keeps searching until a window appears, bounded by the surrounding
    // `timeout`; on timeout the output is empty and so is the id. Of several white-space-separated
    // ids, only the first is read.
    std::istringstream ids(run("xdotool search --sync --onlyvisible --name '^" + title + "$'", nullptr, seconds));
    std::string first;
    ids >> first;
    return first;
}

std::string XSession::windowOf(pid_t pid, const std::string &title, int seconds)
{
    // --all makes a window match both the process id and the title, not either one.
    std::istringstream ids(run("xdotool search --sync --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" +
                                   title + "$'",
                               nullptr, seconds));
    std::string first;
    ids >> first;
    return first;
}

void XSession::focus(const std::string &id)
{
    // The pause after these steps gives the program time to handle the focus change before keys or
    // clicks follow.
    run("xdotool windowraise " + id);
    run("xdotool mousemove --window " + id + " 5 5");
    run("xdotool windowfocus --sync " + id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void XSession::key(const std::string &id, const std::string &keys)
{
    run("xdotool key --window " + id + " --delay 60 " + keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void XSession::type(const std::string &text)
{
    run("xdotool type --delay 40 '" + text + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void XSession::press(const std::string &keys)
{
    run("xdotool key --delay 60 " + keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

bool XSession::clickControl(const std::string &id, int x, int y, int cx, int cy, int templateWidth,
                            int templateHeight)
{
    // --shell prints KEY=VALUE lines, of which only WIDTH and HEIGHT are read; a window that could
    // not be measured leaves them at 0, and no click is made.
    std::istringstream geometry(run("xdotool getwindowgeometry --shell " + id));
    int width = 0, height = 0;
    std::string line;
    while (std::getline(geometry, line)) {
        if (line.rfind("WIDTH=", 0) == 0)
            width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0)
            height = std::atoi(line.c_str() + 7);
    }
    if (width <= 0 || height <= 0)
        return false;
    // (2x + cx) / 2 is the control's centre in dialog units, scaled by the window size over the
    // template size: for x = 74, cx = 59, templateWidth = 400 and a 600-pixel window, 207 * 600 /
    // 800 = 155. The factor of 2 keeps the half unit through the integer division.
    const int px = (2 * x + cx) * width / (2 * templateWidth);
    const int py = (2 * y + cy) * height / (2 * templateHeight);
    int rc = -1;
    // rc is xdotool's exit code, so false means the pointer move or click failed, not that the
    // control reacted.
    run("xdotool mousemove --window " + id + " " + std::to_string(px) + " " + std::to_string(py) + " click 1", &rc);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return rc == 0;
}

bool XSession::screenshot(const std::string &id, const std::string &path)
{
    // The half second lets the window finish painting before the capture.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int rc = -1;
    // The pipeline's status is that of convert, the last command; the size check below also
    // catches an empty file.
    run("sh -c 'xwd -silent -id " + id + " | convert xwd:- png:" + path + "'", &rc);
    struct stat st;
    return rc == 0 && stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

double XSession::deviation(const std::string &path)
{
    // ImageMagick's fx standard deviation lies between 0 and 1; empty or unreadable output reads
    // as 0 and so counts as blank.
    return std::atof(run("convert " + path + " -format '%[fx:standard_deviation]' info:").c_str());
}

std::string XSession::keepScreenshot(const std::string &id, const std::string &name)
{
    const std::string png = artifactsFolder() + "/" + name + ".png";
    if (!screenshot(id, png))
        return "screenshot " + name + " failed";
    // A near-flat picture, up to 0.01, is reported as blank too.
    if (deviation(png) <= 0.01)
        return name + " is blank";
    return std::string();
}

AccessibilityBus::AccessibilityBus(const std::string &display) : display_(display)
{
    const std::string folder = e2e::env("SANDIVO_TEST_TMP", "/tmp");
    // dbus-daemon prints its address to the pipe; unix:dir= puts its socket in `folder`, which is
    // /tmp by default.
    sessionAddress_ = startAndReadAddress(
        session_, {"dbus-daemon", "--session", "--nofork", "--address=unix:dir=" + folder, "--print-address={fd}"}, {});
    if (sessionAddress_.empty())
        return;
    // The launcher starts the accessibility bus and tells programs, through the session bus,
    // where it is and that accessibility is on. Qt 6.4 needs this road: told the bus's address
    // alone (AT_SPI_BUS_ADDRESS), it connects but never registers its windows.
    const std::vector<std::string> common = {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_};
    // Each later step waits for the bus name of the one before it, so a failure returns with
    // a11yAddress_ empty and started() false.
    if (!launcher_.start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}, common) ||
        !waitForName(sessionAddress_, "org.a11y.Bus", 20))
        return;
    int rc = -1;
    std::string answer = shell("dbus-send --bus=" + quoted(sessionAddress_) +
                                   " --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress",
                               &rc, 10);
    // The literal reply comes indented, so the leading blanks are cut before the address is used.
    answer.erase(0, answer.find_first_not_of(' '));
    if (rc != 0 || answer.empty())
        return;
    // Started here rather than by the bus on first use, so that it too is stopped by its id.
    std::vector<std::string> registryEnv = common;
    registryEnv.push_back("AT_SPI_BUS_ADDRESS=" + answer);
    if (registry_.start({"/usr/libexec/at-spi2-registryd"}, registryEnv) &&
        waitForName(answer, "org.a11y.atspi.Registry", 20))
        a11yAddress_ = answer;
}

std::vector<std::string> AccessibilityBus::env() const
{
    // Only the session bus is given; the program asks the launcher on it where the accessibility
    // bus is.
    return {"DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_};
}

std::vector<std::string> AccessibilityBus::names(const std::string &window, const std::string &role, int seconds)
{
    int rc = -1;
    // E2E_SOURCE_DIR is a string literal joined into the command at compile time. The outer limit
    // is `seconds` plus 30, so the script's own wait for the window ends first.
    const std::string out = shell("/usr/bin/python3 " E2E_SOURCE_DIR "/accessible_names.py " + quoted(a11yAddress_) +
                                      " " + quoted(window) + " " + quoted(role) + " " + std::to_string(seconds),
                                  &rc, seconds + 30);
    std::vector<std::string> names;
    // Any nonzero exit, including 124 from the timeout, gives no names.
    if (rc != 0)
        return names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    return names;
}

std::string artifactsFolder()
{
    // The folder is created on every call; mkdir failing because it already exists is ignored.
    const std::string folder = env("SANDIVO_ARTIFACTS", env("SANDIVO_SOURCE_DIR", ".") + "/artifacts");
    mkdir(folder.c_str(), 0755);
    return folder;
}

}  // namespace e2e
