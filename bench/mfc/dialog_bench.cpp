// Start-up of a modal dialog from a template to its shown window and running loop, beside an
// empty Qt dialog doing the same in the same run. Run with QT_QPA_PLATFORM=offscreen.

#include <afxwin.h>

#include <QDialog>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "ids.h"
#include <mfc_driver.h>

namespace {

// Ends itself with the first message its loop handles after it is shown.
class QuickDlg : public CDialog {
 public:
  QuickDlg() : CDialog(IDD_TEST) {}

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    PostMessage(WM_COMMAND, IDCANCEL, 0);
    return TRUE;
  }
};

void TemplateDialogShown(benchmark::State &state) {
  mfctest::ensureApplication();
  for (auto _ : state) {
    QuickDlg dlg;
    benchmark::DoNotOptimize(dlg.DoModal());
  }
}
BENCHMARK(TemplateDialogShown)->Unit(benchmark::kMicrosecond);

void EmptyQDialogShown(benchmark::State &state) {
  mfctest::ensureApplication();
  for (auto _ : state) {
    QDialog dialog;
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    benchmark::DoNotOptimize(dialog.exec());
  }
}
BENCHMARK(EmptyQDialogShown)->Unit(benchmark::kMicrosecond);

}  // namespace
