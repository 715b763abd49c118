// The program's two manual documents, read from its resources as the manual dialog reads them.
#include "resource.h"
#include "resource_tables.h"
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
        "Certifikat ni shranjen", "Ctrl+C v terminalu"}) {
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

// The paragraph that follows a heading.
QString paragraphAfter(const QTextDocument &doc, const QString &heading) {
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
    if (block.text() == heading) return block.next().text();
  return {};
}

// Whether the text names this as a whole (not inside a longer word).
bool names(const QString &text, const QString &name) {
  return text.contains(QRegularExpression(QStringLiteral("(?<!\\w)%1(?!\\w)").arg(QRegularExpression::escape(name)),
                                          QRegularExpression::UseUnicodePropertiesOption));
}

// The message boxes' buttons speak the desktop's language: the manual, written in Slovene, names
// them in bold as Slovene desktops label them (the system's own catalog, as the program loads it),
// never by their English names. The chapter on messages opens with the list of the buttons it
// names: those, and the button of the program's own window for an unsaved certificate, whose text
// is the dialog template's (the same on every desktop) and which the paragraph ties to that window.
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
  // The chapter's first paragraph: the list of names runs from its colon to the full stop.
  const QString opening = paragraphAfter(doc, QString::fromUtf8("Sporočila programa in kaj storiti"));
  const int colon = opening.indexOf(QLatin1Char(':'));
  ASSERT_GE(colon, 0) << opening.toStdString();
  const QString listing = opening.mid(colon + 1, opening.indexOf(QLatin1Char('.'), colon) - colon - 1);
  struct Button {
    const char *english;  // the standard button's text before translation
    const char *word;     // its English name, which the manual never uses; null: the manual's
                          // own dialogs have an "OK" and a "Cancel" of their own
    bool inBold;          // a message the manual explains is answered with it
  } buttons[] = {{"&Yes", "Yes", true},
                 {"&No", "No", true},
                 {"Retry", "Retry", true},
                 {"Cancel", nullptr, true},
                 {"OK", nullptr, false}};
  const QString text = doc.toPlainText();
  for (const Button &b : buttons) {
    SCOPED_TRACE(b.english);
    const QString shown = system.translate("QDialogButtonBox", b.english).remove(QLatin1Char('&'));
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_TRUE(names(listing, shown)) << shown.toStdString();
    if (b.inBold) {
      EXPECT_TRUE(bold.contains(shown)) << shown.toStdString();
    }
    if (b.word) {
      EXPECT_FALSE(names(text, QLatin1String(b.word))) << b.word;
    }
  }

  const rc::DialogTemplate *unsaved = rc::findDialog(nullptr, MAKEINTRESOURCEA(IDD_UNSAVED_CERTIFICATE));
  ASSERT_NE(unsaved, nullptr);
  QStringList buttonTexts;   // the window has one button
  for (size_t i = 0; i < unsaved->controlCount; ++i)
    if (unsaved->controls[i].classAtom == rc::kClassButton)
      buttonTexts << QString::fromUtf8(unsaved->controls[i].text);
  ASSERT_EQ(buttonTexts.size(), 1);
  EXPECT_TRUE(names(listing, buttonTexts[0])) << buttonTexts[0].toStdString();
  EXPECT_TRUE(names(opening, QString::fromUtf8(unsaved->caption))) << unsaved->caption;
}

}  // namespace
