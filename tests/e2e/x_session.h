// A person at the screen for end-to-end tests: a virtual X server of its own, programs started
// on it and stopped by their id, xdotool for keys and clicks, and screenshots as PNG files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

// The value of an environment variable, or `fallback` when it is unset or empty.
std::string env(const char *name, const std::string &fallback = std::string());

// A child process started with fork/exec and stopped by its id; it is sent SIGTERM when the
// thread that started it ends.
class Child
{
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() { stop(); }

    // Starts argv[0] (looked up on PATH) with `extraEnv` ("K=V") added; `keepFd` stays open.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv, int keepFd = -1);
    // The exit code (128 + signal when killed), or -1 when it still runs after `seconds`.
    int wait(int seconds);
    // SIGTERM, then SIGKILL when it has not ended within 5 seconds.
    void stop();
    // The process id while it runs, else -1.
    pid_t pid() const { return pid_; }
    // The signal that killed the process, once wait() has seen it end; 0 when it exited.
    int killedBy() const { return killedBy_; }

private:
    pid_t pid_ = -1;
    int killedBy_ = 0;
};

// An Xvfb display that the session starts on a free display number and stops at its end.
class XSession
{
public:
    // Starts the server; display() is empty when it could not start.
    XSession();
    const std::string &display() const { return display_; }
    // Kills the X server, as a display server that crashes ends; every program on it loses its
    // connection. Nothing on the display works afterwards.
    void killServer();

    // Runs a shell command against the display, ended after `seconds`; its standard output
    // without trailing blanks and line feeds, and its exit code in `rc`.
    std::string run(const std::string &command, int *rc = nullptr, int seconds = 30);
    // The id of the visible window whose title is exactly `title`, waiting for it up to
    // `seconds`; empty when none came.
    std::string window(const std::string &title, int seconds = 30);
    // The same, among the windows of one process (several copies of a program show windows of
    // the same title).
    std::string windowOf(pid_t pid, const std::string &title, int seconds = 30);
    // Raises the window, moves the pointer over it and gives it the keyboard focus.
    void focus(const std::string &id);
    // xdotool key names, e.g. "Escape" or "shift+Tab", sent to the window.
    void key(const std::string &id, const std::string &keys);
    // Text and keys for whatever holds the keyboard focus, through the server's test extension
    // as a person types. Sent to a window instead, a Return still held when that window closed
    // reached the dialog that came next.
    void type(const std::string &text);
    void press(const std::string &keys);
    // Clicks the centre of a control given by its template rectangle in dialog units, scaled by
    // the window's size against the template's size.
    bool clickControl(const std::string &id, int x, int y, int cx, int cy, int templateWidth, int templateHeight);
    // Writes a PNG of the window to `path`; false when the capture failed.
    bool screenshot(const std::string &id, const std::string &path);
    // The standard deviation of the PNG's pixels (0 for a picture of one flat colour).
    double deviation(const std::string &path);
    // Keeps <artifactsFolder()>/<name>.png of the window; what is wrong with it (no capture, or
    // one flat colour), empty when it is a real picture.
    std::string keepScreenshot(const std::string &id, const std::string &name);

private:
    Child server_;
    std::string display_;
};

// The desktop's accessibility as a screen reader finds it, private to the test: a session bus,
// the accessibility bus launcher on it with accessibility turned on, and the registry of
// accessible applications on the accessibility bus. A program started with env() registers its
// windows there; names() reads them as an assistive technology does. Every process is stopped
// by its id when the object goes.
class AccessibilityBus
{
public:
    explicit AccessibilityBus(const std::string &display);
    // False when a bus or the registry did not start.
    bool started() const { return !a11yAddress_.empty(); }
    // What a program's environment needs to find the buses ("K=V").
    std::vector<std::string> env() const;
    // The names of the objects of `role` (e.g. "push button") in the top-level window named
    // `window`, in tree order, waiting up to `seconds` for that window; empty when it never came.
    std::vector<std::string> names(const std::string &window, const std::string &role, int seconds = 20);

private:
    Child session_, launcher_, registry_;
    std::string display_, sessionAddress_, a11yAddress_;
};

// The folder for screenshots: $SANDIVO_ARTIFACTS, else <repo>/artifacts; created when missing.
std::string artifactsFolder();

}  // namespace e2e
