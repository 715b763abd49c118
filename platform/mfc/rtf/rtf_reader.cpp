// Reader of the Rich Text Format subset our documents use, into a QTextDocument.
#include "rtf_reader.h"

#include <QColor>
#include <QFont>
#include <QMap>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <vector>

namespace rtf {
namespace {

// Upper halves (0x80..0xFF) of the single-byte code pages the documents are written in.
// Unassigned positions map to U+FFFD.
const char16_t kCp1250[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, 0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
// This table covers only 0x80..0x9F. Above 0x9F, code page 1252 equals Latin-1, so decodeByte
// returns the byte itself.
const char16_t kCp1252[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// The index is the byte minus 0x80. For example, 0xE8 reads kCp1250[0x68] under code page 1250,
// but under 1252 it is at or above 0xA0 and becomes U+00E8 directly.
QChar decodeByte(unsigned char byte, int codePage) {
  if (byte < 0x80) return QChar(byte);
  if (codePage == 1250) return QChar(kCp1250[byte - 0x80]);
  // 1252 and anything else: Latin-1 with the 1252 additions in 0x80..0x9F.
  if (byte < 0xA0) return QChar(kCp1252[byte - 0x80]);
  return QChar(byte);
}

// The code page of a font's character set, or 0 for the document's own.
int codePageOfCharset(int charset) {
  switch (charset) {
    case 0: return 1252;    // ANSI
    case 238: return 1250;  // Eastern European
    default: return 0;
  }
}

// The destination of the current group decides where its plain characters go: into the text,
// nowhere, into a font name, or into colour-table separators.
enum class Destination { Text, Skip, FontTable, ColourTable };

// There is one State per open group. '{' pushes a copy and '}' pops it, so formatting set inside a
// group ends with that group.
struct State {
  // character
  bool bold = false, italic = false, underline = false, strike = false;
  int vertical = 0;    // 1 superscript, -1 subscript
  // Font size in half-points; 24 is 12 point.
  int halfPoints = 24;
  int font = -1;       // -1: the default font
  // Indexes into colours_; 0 keeps the default colour, because charFormat applies only indexes
  // above 0.
  int colour = 0, highlight = 0;
  int unicodeSkip = 1;
  // paragraph
  int align = 0;       // 0 left, 1 centre, 2 right, 3 justified
  int left = 0, right = 0, first = 0, before = 0, after = 0;  // twips
  std::vector<int> tabs;  // \txN stops, twips
  Destination destination = Destination::Text;
};

// charset stays -1 when the entry has no \fcharset, so its text uses the document's code page.
struct Font {
  QString name;
  int charset = -1;
};

// Reads the bytes in a single pass and writes straight into the cursor. It holds references to
// both the data and the cursor, so they must outlive the Reader.
class Reader {
 public:
  Reader(const QByteArray &data, QTextCursor &cursor) : in_(data), cursor_(cursor) {}

  // Each brace flushes pending text first, so that the text is inserted with the formats of the
  // group it was read in.
  void run() {
    states_.push_back(State{});
    const int n = in_.size();
    while (pos_ < n) {
      char c = in_[pos_++];
      if (c == '{') {
        flush();
        // Past the depth limit the whole group is consumed without pushing a state, which keeps
        // the state stack bounded.
        if (states_.size() >= kMaxDepth) {
          skipGroup();  // nesting this deep is no document of ours: leave it out
          continue;
        }
        states_.push_back(states_.back());
        skipFallback_ = 0;
      } else if (c == '}') {
        flush();
        endGroup();
        skipFallback_ = 0;
      } else if (c == '\\') {
        controlWord();
      } else if (c == '\r' || c == '\n') {
        // line breaks of the file carry no meaning
      } else {
        character(static_cast<unsigned char>(c));
      }
    }
    flush();
    // finish runs after the final flush so it sees whether any text followed the last paragraph
    // break.
    finish();
  }

 private:
  // The maximum number of nested group states.
  static constexpr size_t kMaxDepth = 1000;

  State &state() { return states_.back(); }

  // A font entry without a trailing ';' is completed when its group closes. The bottom state is
  // never popped, so a stray '}' cannot empty the stack that state() reads.
  void endGroup() {
    Destination d = state().destination;
    if (d == Destination::FontTable) finishFont();
    if (states_.size() > 1) states_.pop_back();
  }

  // Skips a whole group whose opening brace has just been read.
  void skipGroup() {
    int depth = 1;
    while (pos_ < in_.size() && depth > 0) {
      char c = in_[pos_++];
      if (c == '\\' && pos_ < in_.size()) {
        if (in_.mid(pos_, 3) == "bin") {
          // \binN: N raw bytes that may hold braces
          int save = pos_;
          pos_ += 3;
          int count = 0;
          bool digits = false;
          while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
            count = count * 10 + (in_[pos_++] - '0');
            digits = true;
            // Stopping once the count exceeds the data size keeps count from overflowing; the skip
            // then runs past the end and the loop ends.
            if (count > in_.size()) break;
          }
          if (digits) {
            if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
            pos_ += count;
          } else {
            // Without digits, "bin" is not a binary run; scanning resumes at its 'b' as ordinary
            // bytes.
            pos_ = save;
          }
        } else {
          // Skipping the escaped character keeps \{ and \} from changing the depth.
          ++pos_;  // escaped brace or backslash
        }
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      }
    }
  }

  // A control word is letters, an optional '-' and digits. Digits past 100000000 are read but not
  // added, so "\li1234567890" gives 123456789 and the value always fits in an int.
  void controlWord() {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      ++pos_;
      controlSymbol(c);
      return;
    }
    int start = pos_;
    while (pos_ < in_.size() && ((in_[pos_] >= 'a' && in_[pos_] <= 'z') || (in_[pos_] >= 'A' && in_[pos_] <= 'Z')))
      ++pos_;
    QByteArray word = in_.mid(start, pos_ - start);
    bool hasParam = false;
    bool negative = false;
    long long param = 0;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      if (param < 100000000) param = param * 10 + (in_[pos_] - '0');
      hasParam = true;
      ++pos_;
    }
    if (negative) param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiting blank belongs to the word
    // \bin is still handled during a fallback, so that its binary data is jumped over rather than
    // read as text.
    if (skipFallback_ > 0 && word != "bin") {
      --skipFallback_;  // a control word stands for one fallback character
      return;
    }
    handleWord(word, hasParam, static_cast<int>(param));
  }

  void controlSymbol(char c) {
    if (c == '\'') {
      // A \'hh escape needs two hex digits.
      if (pos_ + 2 > in_.size()) {
        pos_ = in_.size();  // a cut escape ends the data
        return;
      }
      bool ok = false;
      int byte = in_.mid(pos_, 2).toInt(&ok, 16);
      pos_ += 2;
      // Invalid hex consumes both characters and produces nothing.
      if (!ok) return;
      if (skipFallback_ > 0) {
        --skipFallback_;
        return;
      }
      // Passing escaped as true makes an escaped ';' part of a font name rather than the end of
      // the entry.
      character(static_cast<unsigned char>(byte), true);
      return;
    }
    if (skipFallback_ > 0) {
      --skipFallback_;
      return;
    }
    switch (c) {
      case '\\': case '{': case '}': text(QLatin1Char(c)); break;
      case '~': text(QChar(0x00A0)); break;
      case '_': text(QChar(0x2011)); break;
      case '-': break;  // optional hyphen: shown only at a line end
      case '*':
        // An ignorable destination we do not know: leave the group out.
        flush();
        skipGroup();
        // skipGroup has already consumed the group's '}', so the state pushed at its '{' is popped
        // here.
        if (states_.size() > 1) states_.pop_back();
        break;
      // A backslash before a line break of the file acts as \par.
      case '\r': case '\n': paragraph(); break;
      case '\t': text(QLatin1Char('\t')); break;
      default: break;
    }
  }

  void character(unsigned char byte, bool escaped = false) {
    if (skipFallback_ > 0) {
      --skipFallback_;
      return;
    }
    Destination d = state().destination;
    if (d == Destination::Skip) return;
    if (d == Destination::FontTable) {
      if (byte == ';' && !escaped) finishFont();
      else fontName_ += decodeByte(byte, codePageFor(currentFontCharset_));
      return;
    }
    if (d == Destination::ColourTable) {
      if (byte == ';' && !escaped) {
        // An entry with no \red, \green or \blue, as the table's first entry usually is, becomes
        // an invalid QColor, which charFormat ignores.
        colours_.push_back(colourSet_ ? QColor(red_, green_, blue_) : QColor());
        red_ = green_ = blue_ = 0;
        colourSet_ = false;
      }
      return;
    }
    text(decodeByte(byte, codePageFor(fontCharset(state().font))));
  }

  int codePageFor(int charset) const {
    int cp = codePageOfCharset(charset);
    return cp ? cp : codePage_;
  }
  // Returns -1 when the font number was never declared in the font table.
  int fontCharset(int font) const {
    auto it = fonts_.find(font < 0 ? defaultFont_ : font);
    return it == fonts_.end() ? -1 : it->charset;
  }

  // This is called on ';', on the next \f and at the end of the group. The -1 reset makes a second
  // call insert nothing, and a repeated font number replaces the earlier entry.
  void finishFont() {
    if (currentFont_ >= 0) {
      Font f;
      f.name = fontName_.trimmed();
      f.charset = currentFontCharset_;
      fonts_.insert(currentFont_, f);
    }
    currentFont_ = -1;
    currentFontCharset_ = -1;
    fontName_.clear();
  }

  // Characters are held in pending_ and inserted in runs by flush, one run per format.
  void text(QChar ch) {
    if (state().destination != Destination::Text) return;
    pending_ += ch;
  }

  // Setting the block format with every run gives the paragraph the \pard and \li values in force
  // when its text was written.
  void flush() {
    if (pending_.isEmpty()) return;
    cursor_.insertText(pending_, charFormat());
    cursor_.setBlockFormat(blockFormat());
    pending_.clear();
    textSinceParagraph_ = true;
  }

  QTextCharFormat charFormat() const {
    const State &s = states_.back();
    QTextCharFormat f;
    f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(s.italic);
    f.setFontUnderline(s.underline);
    f.setFontStrikeOut(s.strike);
    // Half-points give the size in points, so \fs21 becomes 10.5 pt.
    f.setFontPointSize(s.halfPoints / 2.0);
    if (s.vertical > 0) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (s.vertical < 0) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    auto font = fonts_.find(s.font < 0 ? defaultFont_ : s.font);
    if (font != fonts_.end() && !font->name.isEmpty()) f.setFontFamilies({font->name});
    if (s.colour > 0 && s.colour < static_cast<int>(colours_.size()) && colours_[s.colour].isValid())
      f.setForeground(colours_[s.colour]);
    if (s.highlight > 0 && s.highlight < static_cast<int>(colours_.size()) && colours_[s.highlight].isValid())
      f.setBackground(colours_[s.highlight]);
    return f;
  }

  // Twips become pixels by dividing by 15, because 1440 twips is one inch and 96 pixels: \li720
  // gives 48 px. With \li720\fi-360\tx1440 the line starts at 360 twips, the hanging stop lies at
  // 24 px and \tx1440 at (1440 - 360) / 15 = 72 px. Stops at or before the line start are dropped.
  QTextBlockFormat blockFormat() const {
    const State &s = states_.back();
    QTextBlockFormat f;
    static const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    f.setAlignment(aligns[s.align]);
    // Twips to pixels at 96 per inch.
    f.setLeftMargin(s.left / 15.0);
    f.setRightMargin(s.right / 15.0);
    f.setTextIndent(s.first / 15.0);
    f.setTopMargin(s.before / 15.0);
    f.setBottomMargin(s.after / 15.0);
    // A hanging first line has an implicit stop at the left indent, so "bullet, tab, text"
    // lines up the text of every line. The layout measures stops from where the first line
    // starts (left indent plus first-line indent); RTF measures them from the margin.
    QList<QTextOption::Tab> tabs;
    // Parameters reach nine digits either way: the sums and differences need 64 bits.
    const long long lineStart = static_cast<long long>(s.left) + s.first;
    if (s.first < 0) tabs.append(QTextOption::Tab(-static_cast<double>(s.first) / 15.0, QTextOption::LeftTab));
    for (int t : s.tabs)
      if (t > lineStart) tabs.append(QTextOption::Tab(static_cast<double>(t - lineStart) / 15.0, QTextOption::LeftTab));
    std::sort(tabs.begin(), tabs.end(), [](const QTextOption::Tab &a, const QTextOption::Tab &b) {
      return a.position < b.position;
    });
    if (!tabs.isEmpty()) f.setTabPositions(tabs);
    return f;
  }

  // The closing paragraph gets its block format before insertBlock, even if it holds no text, and
  // the new block starts with the same formats.
  void paragraph() {
    if (state().destination != Destination::Text) return;
    flush();
    cursor_.setBlockFormat(blockFormat());
    cursor_.insertBlock(blockFormat(), charFormat());
    paragraphs_++;
    textSinceParagraph_ = false;
  }

  // The document's last \par ends the text; it does not open an empty paragraph.
  void finish() {
    // This deletes the block separator that the last \par inserted.
    if (paragraphs_ > 0 && !textSinceParagraph_) cursor_.deletePreviousChar();
  }

  void handleWord(const QByteArray &w, bool hasParam, int param) {
    State &s = state();
    // A control word without a parameter, or with a nonzero one, switches a property on; \b0
    // switches bold off.
    const bool on = !hasParam || param != 0;
    // Destinations first: they decide what the group's text is.
    if (w == "fonttbl") { s.destination = Destination::FontTable; return; }
    // The component flag is reset so that a table starting with ';' yields an invalid first
    // colour.
    if (w == "colortbl") { s.destination = Destination::ColourTable; colourSet_ = false; return; }
    static const char *const skipped[] = {
        "info", "stylesheet", "header", "headerl", "headerr", "headerf", "footer", "footerl",
        "footerr", "footerf", "pict", "object", "footnote", "annotation", "xe", "tc", "txe",
        "rxe", "fldinst", "themedata", "colorschememapping", "datastore", "latentstyles",
        "listtable", "listoverridetable", "revtbl", "rsidtbl", "generator", "filetbl", "pn",
        "nonshppict", "author", "operator", "title", "subject", "keywords", "comment"};
    for (const char *name : skipped) {
      if (w == name) {
        // Text collected so far is inserted with its present formats before the group becomes
        // skipped.
        flush();
        s.destination = Destination::Skip;
        return;
      }
    }
    // Inside the font table only \f and \fcharset are used; all other words there are ignored.
    if (s.destination == Destination::FontTable) {
      if (w == "f" && hasParam) {
        if (currentFont_ >= 0) finishFont();
        currentFont_ = param;
      } else if (w == "fcharset" && hasParam) {
        currentFontCharset_ = param;
      }
      return;
    }
    if (s.destination == Destination::ColourTable) {
      // Components are clamped to 0..255, so \red300 becomes 255.
      if (w == "red") { red_ = qBound(0, param, 255); colourSet_ = true; }
      else if (w == "green") { green_ = qBound(0, param, 255); colourSet_ = true; }
      else if (w == "blue") { blue_ = qBound(0, param, 255); colourSet_ = true; }
      return;
    }
    if (w == "bin" && hasParam) {
      // A negative count moves nothing, and the jump stops at the end of the data.
      pos_ = qMin(in_.size(), pos_ + qMax(0, param));  // binary data is never shown
      return;
    }
    if (s.destination == Destination::Skip) return;

    // Special characters.
    struct Special { const char *word; char16_t ch; };
    static const Special specials[] = {
        {"tab", u'\t'}, {"line", 0x2028}, {"bullet", 0x2022}, {"endash", 0x2013},
        {"emdash", 0x2014}, {"lquote", 0x2018}, {"rquote", 0x2019}, {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"emspace", 0x2003}, {"enspace", 0x2002}, {"qmspace", 0x2005},
        {"cell", u'\t'}};
    for (const Special &sp : specials) {
      if (w == sp.word) {
        text(QChar(sp.ch));
        return;
      }
    }
    // Page, section and table-row breaks all become paragraph breaks, as \cell becomes a tab.
    if (w == "par" || w == "page" || w == "sect" || w == "row") { paragraph(); return; }
    if (w == "u" && hasParam) {
      text(QChar(static_cast<char16_t>(param < 0 ? param + 65536 : param)));
      skipFallback_ = s.unicodeSkip;
      return;
    }

    flush();  // everything below changes the format of what follows
    if (w == "b") s.bold = on;
    else if (w == "i") s.italic = on;
    else if (w == "ul" || w == "uld" || w == "uldb" || w == "ulw" || w == "ulwave" || w == "uldash" || w == "ulth")
      s.underline = on;
    else if (w == "ulnone") s.underline = false;
    else if (w == "strike") s.strike = on;
    else if (w == "super") s.vertical = 1;
    else if (w == "sub") s.vertical = -1;
    else if (w == "nosupersub") s.vertical = 0;
    else if (w == "fs" && hasParam && param > 0) s.halfPoints = param;
    else if (w == "f" && hasParam) s.font = param;
    else if (w == "cf" && hasParam) s.colour = param;
    else if ((w == "highlight" || w == "cb") && hasParam) s.highlight = param;
    else if (w == "uc" && hasParam) s.unicodeSkip = qMax(0, param);
    else if (w == "plain") {
      State fresh;
      fresh.unicodeSkip = s.unicodeSkip;
      fresh.destination = s.destination;
      fresh.align = s.align;
      fresh.left = s.left; fresh.right = s.right; fresh.first = s.first;
      fresh.before = s.before; fresh.after = s.after;
      fresh.tabs = s.tabs;
      s = fresh;
    } else if (w == "pard") {
      s.align = 0;
      s.left = s.right = s.first = s.before = s.after = 0;
      s.tabs.clear();
    }
    else if (w == "ql") s.align = 0;
    else if (w == "qc") s.align = 1;
    else if (w == "qr") s.align = 2;
    else if (w == "qj") s.align = 3;
    else if (w == "li" && hasParam) s.left = param;
    else if (w == "ri" && hasParam) s.right = param;
    else if (w == "fi" && hasParam) s.first = param;
    else if (w == "sb" && hasParam) s.before = param;
    else if (w == "sa" && hasParam) s.after = param;
    else if (w == "tx" && hasParam && s.tabs.size() < 64) s.tabs.push_back(param);
    else if (w == "deff" && hasParam) defaultFont_ = param;
    else if (w == "ansicpg" && hasParam) codePage_ = param;
    // Anything else (\lang, \viewkind, \rtf, \ansi ...) changes nothing we show.
  }

  const QByteArray &in_;
  QTextCursor &cursor_;
  int pos_ = 0;
  std::vector<State> states_;
  QString pending_;
  int skipFallback_ = 0;
  // Until \ansicpg is read, bytes are decoded as code page 1252.
  int codePage_ = 1252;
  // The font used by states whose font is still -1, set by \deff.
  int defaultFont_ = 0;
  QMap<int, Font> fonts_;
  // -1 while no font-table entry is open.
  int currentFont_ = -1;
  int currentFontCharset_ = -1;
  QString fontName_;
  // Filled in the order of the colour table, so \cfN reads entry N.
  std::vector<QColor> colours_;
  int red_ = 0, green_ = 0, blue_ = 0;
  bool colourSet_ = false;
  // Together these let finish tell whether the last thing written was a paragraph break.
  int paragraphs_ = 0;
  bool textSinceParagraph_ = false;
};

// Data is taken as RTF only if it begins with "{\rtf".
bool isRtf(const QByteArray &data) { return data.startsWith("{\\rtf"); }

}  // namespace

// Non-RTF data returns false and leaves the document untouched. Otherwise the document is replaced
// inside one edit block, so one undo takes back the whole read.
bool readRtf(const QByteArray &rtf, QTextDocument &document) {
  if (!isRtf(rtf)) return false;
  document.clear();
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  Reader(rtf, cursor).run();
  cursor.endEditBlock();
  return true;
}

// The selection is replaced by the RTF's content inside a single edit block; non-RTF data returns
// false and changes nothing.
bool insertRtf(const QByteArray &rtf, QTextCursor &cursor) {
  if (!isRtf(rtf)) return false;
  cursor.beginEditBlock();
  cursor.removeSelectedText();
  Reader(rtf, cursor).run();
  cursor.endEditBlock();
  return true;
}

}  // namespace rtf
