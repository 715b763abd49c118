// Start-up of the main dialog to its first shown frame (settings read, log banner, manual
// created and filled, fonts, title), beside an empty Qt dialog shown the same way.
// Run offscreen: QT_QPA_PLATFORM=offscreen build/bench/app/app_startup_bench
#include <benchmark/benchmark.h>

#include "QuenloDlg.h"

#include <mfc_driver.h>

#include <QDialog>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Keeps the benchmark's files out of the user's own prefix.
void usePrivatePrefix()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (std::getenv("SANDIVO_PREFIX") == nullptr) {
        static char folder[] = "/tmp/sandivo-bench.XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            setenv("SANDIVO_PREFIX", folder, 1);
            std::atexit([] { std::filesystem::remove_all(folder); });
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    mfctest::ensureApplication();
}

// The main dialog, closed as soon as its modal loop runs with the dialog shown.
class ShownOnceDlg : public CQuenloDlg
{
protected:
    BOOL OnInitDialog() override
    {
        const BOOL result = CQuenloDlg::OnInitDialog();
        PostMessage(WM_COMMAND, IDCANCEL, 0);
        return result;
    }
};

void BM_MainDialogStartup(benchmark::State &state)
{
    usePrivatePrefix();
    for (auto _ : state) {
        ShownOnceDlg dlg;
        benchmark::DoNotOptimize(dlg.DoModal());
    }
}
BENCHMARK(BM_MainDialogStartup)->Unit(benchmark::kMillisecond);

void BM_EmptyQtDialog(benchmark::State &state)
{
    usePrivatePrefix();
    for (auto _ : state) {
        QDialog dialog;
        dialog.resize(600, 141);
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
        benchmark::DoNotOptimize(dialog.exec());
    }
}
BENCHMARK(BM_EmptyQtDialog)->Unit(benchmark::kMillisecond);

}  // namespace
