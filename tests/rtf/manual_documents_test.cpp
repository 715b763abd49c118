// The program's two manual documents, read from its resources as the manual dialog reads them.
#include "resource.h"
#include "rtf_reader.h"
#include "winres_api.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>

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
        "prekinjeni prevzem dokončati"}) {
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

}  // namespace
