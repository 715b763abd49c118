// The system's own texts in the user's language: message-box buttons and the file dialog, from
// Qt's translation catalogs, as the platform's dialogs speak the language of the desktop.

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>
#include <memory>

#include "mfc_internal.h"

namespace {

// Some of Qt's catalogs still keep the standard button texts ("&Yes", "Cancel") under the
// button box, where newer Qt looks them up under the platform theme. Asked for the theme's
// text, this one falls back to the button box's.
class SystemTranslator : public QTranslator {
 public:
  QString translate(const char *context, const char *sourceText, const char *disambiguation,
                    int n) const override {
    QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    if (text.isEmpty() && context && std::strcmp(context, "QPlatformTheme") == 0)
      text = QTranslator::translate("QDialogButtonBox", sourceText, disambiguation, n);
    return text;
  }
};

}  // namespace

namespace afxq {

void installSystemTranslations() {
  // One catalog at a time, for the locale in force (the user's, unless one was made default).
  static std::unique_ptr<SystemTranslator> installed;
  static QString installedFor;
  if (!QCoreApplication::instance()) return;
  const QLocale locale;
  if (installed && installedFor == locale.name()) return;
  if (installed) QCoreApplication::removeTranslator(installed.get());
  installed = std::make_unique<SystemTranslator>();
  installedFor = locale.name();
  // A language without a catalog keeps Qt's built-in English texts.
  if (installed->load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(installed.get());
}

}  // namespace afxq
