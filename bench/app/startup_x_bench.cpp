// Start-up of the real program to the first painted frame of its main dialog on a virtual X
// server, beside a Qt program that shows a dialog with one label, in pairs within one run.
//
// A process counts from its start until the X server first reports drawing on the screen (a
// damage report on the root window, which covers every window); it is then stopped. The first
// start of each checks that what was drawn is a picture and not a flat area. Reports the medians
// and their ratio (counters sandivo_ms, qt_dialog_ms, ratio), and the same for the CPU time the
// processes used until they were stopped (sandivo_cpu_ms, qt_dialog_cpu_ms, cpu_ratio).
//
// A third program, the same dialog loading the program's shared libraries, runs in every round
// too: libraries_ratio is its time over the one-label dialog's (what loading those libraries
// costs), code_ratio the program's over it (what the program's own start-up and dialog cost).
#include "bench_median.h"

#include <benchmark/benchmark.h>

#include "x_session.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Damage reports of the screen's root window.
class ScreenDamage
{
public:
    explicit ScreenDamage(const std::string &display)
    {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_query_extension_reply_t *extension = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (extension == nullptr || !extension->present)
            return;
        xcb_damage_query_version_reply_t *version = xcb_damage_query_version_reply(
            m_connection, xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr);
        if (version == nullptr)
            return;
        std::free(version);
        m_notify = static_cast<uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_damage = xcb_generate_id(m_connection);
        xcb_damage_create(m_connection, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(m_connection);
        m_ok = true;
    }
    ~ScreenDamage()
    {
        if (m_connection != nullptr)
            xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }

    // Forgets what has been drawn so far; the next drawing is reported again.
    void reset()
    {
        xcb_damage_subtract(m_connection, m_damage, XCB_NONE, XCB_NONE);
        xcb_flush(m_connection);
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
            std::free(event);
    }

    // Waits for the first drawing after reset(); false after `timeoutMs` without one. `area` gets
    // the damaged rectangle.
    bool wait(int timeoutMs, xcb_rectangle_t &area)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool drawn = (event->response_type & 0x7f) == m_notify;
                if (drawn)
                    area = reinterpret_cast<xcb_damage_notify_event_t *>(event)->area;
                std::free(event);
                if (drawn)
                    return true;
            }
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            if (left <= 0)
                return false;
            pollfd fd = {xcb_get_file_descriptor(m_connection), POLLIN, 0};
            poll(&fd, 1, left);
        }
    }

    // Waits until nothing has been drawn for `quietMs`.
    void settle(int quietMs)
    {
        xcb_rectangle_t area;
        do
            reset();
        while (wait(quietMs, area));
    }

    // The number of distinct pixel values in a rectangle of the screen (1 for a flat area).
    size_t colours(const xcb_rectangle_t &area)
    {
        xcb_get_image_reply_t *image = xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, area.x, area.y, area.width, area.height,
                          ~0u),
            nullptr);
        if (image == nullptr)
            return 0;
        const uint8_t *data = xcb_get_image_data(image);
        const int length = xcb_get_image_data_length(image);
        std::set<uint32_t> seen;
        for (int i = 0; i + 4 <= length && seen.size() < 16; i += 4) {
            uint32_t pixel;
            std::memcpy(&pixel, data + i, 4);
            seen.insert(pixel & 0xFFFFFF);
        }
        std::free(image);
        return seen.size();
    }

private:
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_notify = 0;
    bool m_ok = false;
};

struct Launch
{
    double seconds = 0;   // start to first drawing
    double cpu = 0;       // CPU time the process used until it was stopped
    size_t colours = 0;   // distinct pixel values in the first drawing, when asked for
    bool drawn = false;
};

// Starts a program on the display, waits for its first frame, stops it by its id.
Launch launch(ScreenDamage &screen, const std::string &display, const std::string &program,
              const std::string &prefix, bool lookAtPicture = false)
{
    Launch result;
    screen.settle(50);
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("SANDIVO_PREFIX", prefix.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return result;
    xcb_rectangle_t area{};
    result.drawn = screen.wait(20000, area);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (result.drawn && lookAtPicture)
        result.colours = screen.colours(area);
    kill(pid, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    result.cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return result;
}

void BM_StartupToFirstFrame(benchmark::State &state)
{
    e2e::XSession x;
    if (x.display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    ScreenDamage screen(x.display());
    if (!screen.ok()) {
        state.SkipWithError("no damage extension on the display");
        return;
    }
    char folder[] = "/tmp/sandivo-startup-x.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string prefix = folder;
    std::filesystem::create_directories(prefix + "/drive_c/Temp");

    // One start of each first, outside the pairs: the files they read are then in the disk
    // cache. Their first drawing must be a picture (a dialog), not a flat area such as a window
    // background, or the damage report would not mark the frame.
    const Launch warmSandivo = launch(screen, x.display(), SANDIVO_EXE, prefix, true);
    const Launch warmQtDialog = launch(screen, x.display(), QT_DIALOG_EXE, prefix, true);
    const Launch warmLinked = launch(screen, x.display(), LINKED_QT_DIALOG_EXE, prefix, true);
    if (warmSandivo.colours < 2 || warmQtDialog.colours < 2 || warmLinked.colours < 2) {
        state.SkipWithError("the first drawing is no picture of a dialog");
        std::filesystem::remove_all(prefix);
        return;
    }

    // Each round starts the three programs in another order.
    static const char *const programs[3] = {SANDIVO_EXE, QT_DIALOG_EXE, LINKED_QT_DIALOG_EXE};
    std::vector<double> seconds[3], cpu[3];
    int64_t round = 0;
    for (auto _ : state) {
        Launch runs[3];
        for (int k = 0; k < 3; ++k) {
            const int which = static_cast<int>((round + k) % 3);
            runs[which] = launch(screen, x.display(), programs[which], prefix);
        }
        ++round;
        if (!runs[0].drawn || !runs[1].drawn || !runs[2].drawn) {
            state.SkipWithError("a program drew nothing within 20 seconds");
            break;
        }
        state.SetIterationTime(runs[0].seconds);
        for (int k = 0; k < 3; ++k) {
            seconds[k].push_back(runs[k].seconds);
            cpu[k].push_back(runs[k].cpu);
        }
    }
    std::filesystem::remove_all(prefix);
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
    const double sandivo = median(seconds[0]), qtDialog = median(seconds[1]), linked = median(seconds[2]);
    state.counters["sandivo_ms"] = sandivo * 1e3;
    state.counters["qt_dialog_ms"] = qtDialog * 1e3;
    state.counters["ratio"] = ratio(sandivo, qtDialog);
    state.counters["libraries_ratio"] = ratio(linked, qtDialog);
    state.counters["code_ratio"] = ratio(sandivo, linked);
    const double sandivoCpu = median(cpu[0]), qtDialogCpu = median(cpu[1]), linkedCpu = median(cpu[2]);
    state.counters["sandivo_cpu_ms"] = sandivoCpu * 1e3;
    state.counters["qt_dialog_cpu_ms"] = qtDialogCpu * 1e3;
    state.counters["cpu_ratio"] = ratio(sandivoCpu, qtDialogCpu);
    state.counters["libraries_cpu_ratio"] = ratio(linkedCpu, qtDialogCpu);
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
