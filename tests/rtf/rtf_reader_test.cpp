// The RTF reader of the rich-edit control: small documents to text and formats, and the
// program's own manual documents.
#include "rtf_reader.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <string>

// Readable QStrings in failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// A QGuiApplication must exist before fonts and text documents are used. The function-local static
// creates it on the first call and keeps it for the whole process. argc and argv are static
// because the application keeps references to them.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "rtf_tests";
  static char *argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

// The document's text with paragraphs joined by '\n' (line breaks inside stay U+2028).
QString textOf(const QTextDocument &doc) {
  // Block texts are joined here instead of using toPlainText, so characters inside a block, such
  // as U+2028 and U+00A0, are compared exactly as stored.
  QString out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b != doc.begin()) out += '\n';
    out += b.text();
  }
  return out;
}

// The character format of the first character of the first occurrence of probe.
QTextCharFormat formatOf(QTextDocument &doc, const QString &probe) {
  int at = textOf(doc).indexOf(probe);
  EXPECT_GE(at, 0) << probe.toStdString();
  QTextCursor c(&doc);
  // charFormat gives the format of the character before the cursor, hence at + 1. If the probe is
  // missing, at is -1, the cursor goes to 0, and the EXPECT above reports the failure.
  c.setPosition(at + 1);
  return c.charFormat();
}

struct TextCase {
  const char *rtf;
  const char16_t *text;
};

TEST(RtfReader, TextOfSmallDocuments) {
  ensureApplication();
  const TextCase cases[] = {
      {"{\\rtf1 one\\par two\\par}", u"one\ntwo"},
      {"{\\rtf1 one\\par two}", u"one\ntwo"},
      {"{\\rtf1 one\r\n\\par\r\ntw\r\no}", u"one\ntwo"},
      {"{\\rtf1 a{\\b bold}c}", u"aboldc"},
      {"{\\rtf1 a\\{b\\}c\\\\d}", u"a{b}c\\d"},
      {"{\\rtf1 a\\tab b\\line c\\bullet\\emdash\\~\\ldblquote q\\rdblquote}", u"a\tb\u2028c\u2022\u2014\u00a0\u201cq\u201d"},
      // code page 1250 (the document's) and 1252 (the default), and a font's own character set
      {"{\\rtf1\\ansi\\ansicpg1250 \\'e8\\'9a\\'9e \\'c8\\'8a\\'8e}", u"\u010d\u0161\u017e \u010c\u0160\u017d"},
      {"{\\rtf1\\ansi \\'e8\\'80}", u"\u00e8\u20ac"},
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset238 Arial CE;}}\\f1 \\'e8\\f0 \\'e8}", u"\u010d\u00e8"},
      // \uN and its fallback characters
      {"{\\rtf1 \\u269?x}", u"\u010dx"},
      {"{\\rtf1\\uc2 \\u269\\'63\\'3fy}", u"\u010dy"},
      {"{\\rtf1\\uc0 \\u269 x}", u"\u010dx"},
      {"{\\rtf1 \\u-3913?}", u"\uf0b7"},
      {"{\\rtf1 {\\uc1 \\u382?}\\u353?}", u"\u017e\u0161"},
      // destinations that are not text
      {"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red1\\green2\\blue3;}{\\stylesheet{\\s0 Normal;}}x}", u"x"},
      {"{\\rtf1{\\info{\\title T}{\\author A}{\\operator O}}body}", u"body"},
      {"{\\rtf1 {\\*\\generator Foo;}{\\*\\unknown {nested} text}visible}", u"visible"},
      {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt shown}}}", u"shown"},
      {"{\\rtf1 a{\\pict\\bin3 }}}}b}", u"ab"},
      // damaged documents end without harm
      {"{\\rtf1 {\\b unclosed", u"unclosed"},
      {"{\\rtf1 a}}}b", u"ab"},
      {"{\\rtf1 cut\\'e", u"cut"},
  };
  for (const TextCase &c : cases) {
    QTextDocument doc;
    // Every case must be accepted, so a damaged document still yields its text rather than a
    // refusal.
    ASSERT_TRUE(rtf::readRtf(QByteArray(c.rtf), doc)) << c.rtf;
    EXPECT_EQ(textOf(doc), QString::fromUtf16(c.text)) << c.rtf;
  }
}

TEST(RtfReader, CharacterFormatsFollowGroupsAndToggles) {
  ensureApplication();
  QTextDocument doc;
  ASSERT_TRUE(rtf::readRtf(
      "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier New;}}"
      "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\f0 "
      "{\\b bold}plain \\b yes\\b0  after {\\i italic}{\\ul lined\\ulnone  unlined}{\\fs36  big}{\\cf1  red}"
      "{\\cf2  blue}{\\f1  typewriter}{\\strike  gone}{\\b\\i\\plain  reset}}",
      doc));
  // \fs counts half-points, so \fs36 gives 18 points, and text without \fs is expected at 12.
  // Colour index 0 is the empty first slot of the colour table, so \cf1 is red and \cf2 is blue.
  struct Probe {
    const char *text;
    bool bold, italic, underline;
    double points;
    QRgb colour;  // 0: no colour of its own
    const char *family;
  } probes[] = {
      {"bold", true, false, false, 12, 0, "Arial"},    {"plain", false, false, false, 12, 0, "Arial"},
      {"yes", true, false, false, 12, 0, "Arial"},     {"after", false, false, false, 12, 0, "Arial"},
      {"italic", false, true, false, 12, 0, "Arial"},  {"lined", false, false, true, 12, 0, "Arial"},
      {"unlined", false, false, false, 12, 0, "Arial"}, {"big", false, false, false, 18, 0, "Arial"},
      {"red", false, false, false, 12, qRgb(255, 0, 0), "Arial"},
      {"blue", false, false, false, 12, qRgb(0, 0, 255), "Arial"},
      {"typewriter", false, false, false, 12, 0, "Courier New"},
      {"reset", false, false, false, 12, 0, "Arial"},
  };
  for (const Probe &p : probes) {
    SCOPED_TRACE(p.text);
    QTextCharFormat f = formatOf(doc, p.text);
    EXPECT_EQ(f.fontWeight() == QFont::Bold, p.bold);
    EXPECT_EQ(f.fontItalic(), p.italic);
    EXPECT_EQ(f.fontUnderline(), p.underline);
    EXPECT_DOUBLE_EQ(f.fontPointSize(), p.points);
    // Text without \cf must carry no foreground property at all, not merely a black one.
    EXPECT_EQ(f.hasProperty(QTextFormat::ForegroundBrush), p.colour != 0);
    if (p.colour) {
      EXPECT_EQ(f.foreground().color().rgb(), p.colour);
    }
    // first() on an empty list is undefined, so emptiness is asserted before it is called.
    ASSERT_FALSE(f.fontFamilies().toStringList().isEmpty());
    EXPECT_EQ(f.fontFamilies().toStringList().first(), QString(p.family));
  }
  // Probe has no field for strike-out, so it is checked once on its own.
  EXPECT_TRUE(formatOf(doc, "gone").fontStrikeOut());
}

TEST(RtfReader, ParagraphFormats) {
  ensureApplication();
  QTextDocument doc;
  ASSERT_TRUE(rtf::readRtf("{\\rtf1\\pard\\qc centre\\par\\pard\\li720\\fi-360\\sa120 indented\\par{\\qr right\\par}"
                          "\\pard\\tx1440 a\\tab b}", doc));
  ASSERT_EQ(doc.blockCount(), 4);
  EXPECT_EQ(doc.findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  QTextBlockFormat indented = doc.findBlockByNumber(1).blockFormat();
  EXPECT_EQ(indented.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  // Twips become pixels at 1440 per inch and 96 pixels per inch, so they are divided by 15: 720
  // gives 48, -360 gives -24 and \sa120 gives 8.
  EXPECT_DOUBLE_EQ(indented.leftMargin(), 48.0);   // 720 twips = half an inch
  EXPECT_DOUBLE_EQ(indented.textIndent(), -24.0);
  EXPECT_DOUBLE_EQ(indented.bottomMargin(), 8.0);
  // The text after "bullet, tab" of a hanging first line starts at the left indent; stops are
  // measured from where the first line starts.
  ASSERT_EQ(indented.tabPositions().size(), 1);
  // The first line starts at 720 - 360 = 360 twips. The implicit stop at the left indent lies 360
  // twips to the right of that start, which gives 24. The explicit \tx1440 in the last block gives
  // 96.
  EXPECT_DOUBLE_EQ(indented.tabPositions().first().position, 24.0);
  ASSERT_EQ(doc.findBlockByNumber(3).blockFormat().tabPositions().size(), 1);
  EXPECT_DOUBLE_EQ(doc.findBlockByNumber(3).blockFormat().tabPositions().first().position, 96.0);
  EXPECT_EQ(doc.findBlockByNumber(2).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

TEST(RtfReader, ExtremeIndentsStillGiveStopsRightOfTheLineStart) {
  ensureApplication();
  // Nine-digit indents put the first line two thousand million twips left of the margin; the
  // stop's distance from there no longer fits an int.
  QTextDocument doc;
  // The first line starts at -1999999998 twips, so the \tx stop lies 2999999997 twips from it,
  // which is above the int maximum of 2147483647. The implicit stop at the left indent lies
  // 999999999 twips from the line start.
  ASSERT_TRUE(rtf::readRtf("{\\rtf1\\li-999999999\\fi-999999999\\tx999999999 x}", doc));
  const QList<QTextOption::Tab> tabs = doc.firstBlock().blockFormat().tabPositions();
  ASSERT_EQ(tabs.size(), 2);
  EXPECT_DOUBLE_EQ(tabs[0].position, 999999999 / 15.0);
  EXPECT_DOUBLE_EQ(tabs[1].position, 2999999997 / 15.0);
}

TEST(RtfReader, NotRtfLeavesTheDocumentAlone) {
  ensureApplication();
  QTextDocument doc;
  doc.setPlainText("kept");
  // Input that does not begin as RTF, including empty input, returns false and leaves the
  // document's text unchanged.
  EXPECT_FALSE(rtf::readRtf("plain text", doc));
  EXPECT_FALSE(rtf::readRtf("", doc));
  EXPECT_EQ(doc.toPlainText(), "kept");
}

TEST(RtfReader, InsertReplacesTheSelection) {
  ensureApplication();
  QTextDocument doc;
  doc.setPlainText("hello world");
  QTextCursor cursor(&doc);
  cursor.setPosition(6);
  cursor.setPosition(11, QTextCursor::KeepAnchor);
  // The selection covers "world" (positions 6 to 11); the inserted text replaces it and keeps its
  // bold.
  ASSERT_TRUE(rtf::insertRtf("{\\rtf1 {\\b there}}", cursor));
  EXPECT_EQ(doc.toPlainText(), "hello there");
  EXPECT_EQ(formatOf(doc, "there").fontWeight(), QFont::Bold);
}

TEST(RtfReader, DeepNestingDoesNotExhaustTheStack) {
  ensureApplication();
  QByteArray deep = "{\\rtf1 a";
  // 100000 nested groups. Only the two ends of the text are checked, so the test shows that
  // reading finishes and succeeds, not whether "hidden" is kept.
  for (int i = 0; i < 100000; ++i) deep += "{";
  deep += "hidden";
  for (int i = 0; i < 100000; ++i) deep += "}";
  deep += "b}";
  QTextDocument doc;
  ASSERT_TRUE(rtf::readRtf(deep, doc));
  EXPECT_TRUE(textOf(doc).startsWith("a"));
  EXPECT_TRUE(textOf(doc).endsWith("b"));
}

}  // namespace
