// Start-up of a modal dialog from a template to its shown window and running loop, beside an
// empty Qt dialog doing the same in the same run. Run with QT_QPA_PLATFORM=offscreen.

#include <afxwin.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "ids.h"

namespace {

void ensureApplication() {
  if (QApplication::instance()) return;
  static int argc = 1;
  static char name[] = "mfc_bench";
  static char *argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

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
  ensureApplication();
  for (auto _ : state) {
    QuickDlg dlg;
    benchmark::DoNotOptimize(dlg.DoModal());
  }
}
BENCHMARK(TemplateDialogShown)->Unit(benchmark::kMicrosecond);

void EmptyQDialogShown(benchmark::State &state) {
  ensureApplication();
  for (auto _ : state) {
    QDialog dialog;
    QTimer::singleShot(0, &dialog, &QDialog::reject);
    benchmark::DoNotOptimize(dialog.exec());
  }
}
BENCHMARK(EmptyQDialogShown)->Unit(benchmark::kMicrosecond);

}  // namespace
