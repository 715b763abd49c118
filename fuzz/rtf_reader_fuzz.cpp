// The rich-edit control's RTF reader, on documents that reach the control as data.
#include <rtf_reader.h>

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication application(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QTextDocument document;
  rtf::readRtf(QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)), document);
  return 0;
}
