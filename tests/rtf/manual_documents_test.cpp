// The program's two manual documents, read from its resources as the manual dialog reads them.
#include "resource.h"
#include "rtf_reader.h"
#include "winres_api.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextDocument>
#include <QTranslator>

namespace {

void ensureApplication() {
  static int argc = 1;
  static char name[] = "rtf_manual_tests";
  static char *argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

QByteArray document(int id) {
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(id), "RTFDocument");
  if (r == nullptr) return {};
  return QByteArray(static_cast<const char *>(LockResource(LoadResource(nullptr, r))),
                    static_cast<int>(SizeofResource(nullptr, r)));
}

TEST(ManualDocuments, TitleLine) {
  ensureApplication();
  QTextDocument doc;
  ASSERT_TRUE(rtf::readRtf(document(IDR_MANUAL_TITLE), doc));
  EXPECT_EQ(doc.toPlainText(), "Navodila za uporabo");
  EXPECT_EQ(doc.blockCount(), 1);
  EXPECT_EQ(doc.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(doc.begin().begin().fragment().charFormat().fontWeight(), QFont::Bold);
}

TEST(ManualDocuments, ManualReadsAsSloveneText) {
  ensureApplication();
  QTextDocument doc;
  ASSERT_TRUE(rtf::readRtf(document(IDR_MANUAL_BODY), doc));
  const QString text = doc.toPlainText();
  // The sections a user looks for, with the letters of code page 1250 decoded.
  for (const char *expected :
       {"Kaj potrebujete za prevzem", "Postopek prevzema, korak za korakom",
        "Pravila za geslo za zaščito ključev", "Kam program shrani datoteke", "Nastavitve",
        "Sporočila programa in kaj storiti", "Referenčno številko", "najmanj 6 znakov",
        "Kovrin\\Quenlo", "C:\\Temp\\trelvik.log", ".p12", "Uporabi proxy strežnik",
        "Napačna referenčna številka ali geslo!", "podpora@example.si", "\u2022\t",
        "prekinjeni prevzem dokončati", "Prejetega certifikata ni bilo mogoče shraniti na disk.",
        "its base64:", "drugi vsebnik s ključem", "(imetnik: …, izdano: …)",
        "Varnostna kopija zasebnega ključa ne pripada temu digitalnemu potrdilu.",
        "Prejetega certifikata ni bilo mogoče shraniti na disk niti zapisati v dnevnik programa.",
        "Certifikat ni shranjen"}) {
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
  }
  // Nothing of the markup or the tables shows, and every byte decoded.
  for (const char *absent : {"{", "}", "Arial", "Kovrin;", "make_documents"}) {
    EXPECT_FALSE(text.contains(QString(absent))) << absent;
  }
  EXPECT_FALSE(text.contains(QChar(0xFFFD)));
  EXPECT_FALSE(text.contains(QString("\\'")));
  EXPECT_GT(doc.blockCount(), 40);
  // Headings are bold and larger than the body text.
  QTextBlock heading = doc.begin();
  EXPECT_EQ(heading.text(), QString::fromUtf8("Čemu je namenjen program"));
  EXPECT_EQ(heading.begin().fragment().charFormat().fontWeight(), QFont::Bold);
  EXPECT_GT(heading.begin().fragment().charFormat().fontPointSize(),
            heading.next().begin().fragment().charFormat().fontPointSize());
}

// The message boxes' buttons speak the desktop's language: the manual, written in Slovene, names
// them in bold as Slovene desktops label them (the system's own catalog, as the program loads it),
// never by their English names.
TEST(ManualDocuments, NamesTheMessageBoxButtonsAsASloveneDesktopShowsThem) {
  ensureApplication();
  QTranslator system;
  ASSERT_TRUE(system.load(QLocale(QStringLiteral("sl_SI")), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
  QTextDocument doc;
  ASSERT_TRUE(rtf::readRtf(document(IDR_MANUAL_BODY), doc));
  QSet<QString> bold;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().fontWeight() == QFont::Bold) bold.insert(it.fragment().text());
  struct Button {
    const char *english;  // the standard button's text before translation
    const char *word;     // its English name, which the manual never uses; null: the manual's
                          // own dialogs have a "Cancel" of their own
  } buttons[] = {{"&Yes", "Yes"}, {"&No", "No"}, {"Retry", "Retry"}, {"Cancel", nullptr}};
  const QString text = doc.toPlainText();
  for (const Button &b : buttons) {
    SCOPED_TRACE(b.english);
    const QString shown = system.translate("QDialogButtonBox", b.english).remove(QLatin1Char('&'));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(bold.contains(shown)) << shown.toStdString();
    if (b.word) {
      EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(b.word)))))
          << b.word;
    }
  }
}

}  // namespace
