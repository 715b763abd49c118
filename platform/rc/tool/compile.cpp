// Resource-script compiler: the preprocessor subset, the lexer and the statements that our
// scripts use (LANGUAGE, STRINGTABLE, DIALOG/DIALOGEX with their controls, VERSIONINFO,
// BITMAP, ICON, file and data-block resources of any numbered or named type).
#include "script.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace rcc {
namespace {

// Constants of the platform headers that scripts include; their values are the documented ones.
const std::map<std::string, int64_t> &builtinSymbols() {
  // Names a script may use without defining them. Parser::symbolValue consults this map only after
  // the script's own macros, so a #define in the script overrides any entry here. Some names share
  // a value, as WS_GROUP and WS_MINIMIZEBOX do.
  static const std::map<std::string, int64_t> symbols = {
      // window styles
      {"WS_OVERLAPPED", 0}, {"WS_POPUP", 0x80000000LL}, {"WS_CHILD", 0x40000000},
      {"WS_MINIMIZE", 0x20000000}, {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000},
      {"WS_CLIPSIBLINGS", 0x04000000}, {"WS_CLIPCHILDREN", 0x02000000},
      {"WS_MAXIMIZE", 0x01000000}, {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000},
      {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000},
      {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000},
      {"WS_TABSTOP", 0x00010000}, {"WS_MINIMIZEBOX", 0x00020000},
      {"WS_MAXIMIZEBOX", 0x00010000},
      // extended window styles
      {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_NOPARENTNOTIFY", 0x4}, {"WS_EX_TOPMOST", 0x8},
      {"WS_EX_ACCEPTFILES", 0x10}, {"WS_EX_TRANSPARENT", 0x20}, {"WS_EX_TOOLWINDOW", 0x80},
      {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200}, {"WS_EX_CONTEXTHELP", 0x400},
      {"WS_EX_RIGHT", 0x1000}, {"WS_EX_CONTROLPARENT", 0x10000},
      {"WS_EX_STATICEDGE", 0x20000}, {"WS_EX_APPWINDOW", 0x40000},
      // dialog styles
      {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8},
      {"DS_NOFAILCREATE", 0x10}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40},
      {"DS_MODALFRAME", 0x80}, {"DS_NOIDLEMSG", 0x100}, {"DS_SETFOREGROUND", 0x200},
      {"DS_CONTROL", 0x400}, {"DS_CENTER", 0x800}, {"DS_CENTERMOUSE", 0x1000},
      {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x48},
      // edit styles
      {"ES_LEFT", 0}, {"ES_CENTER", 0x1}, {"ES_RIGHT", 0x2}, {"ES_MULTILINE", 0x4},
      {"ES_UPPERCASE", 0x8}, {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20},
      {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80}, {"ES_NOHIDESEL", 0x100},
      {"ES_OEMCONVERT", 0x400}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000},
      {"ES_NUMBER", 0x2000}, {"ES_DISABLENOSCROLL", 0x2000}, {"ES_SUNKEN", 0x4000},
      {"ES_SAVESEL", 0x8000},
      // static styles
      {"SS_LEFT", 0}, {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3},
      {"SS_BLACKRECT", 0x4}, {"SS_GRAYRECT", 0x5}, {"SS_WHITERECT", 0x6},
      {"SS_BLACKFRAME", 0x7}, {"SS_GRAYFRAME", 0x8}, {"SS_WHITEFRAME", 0x9},
      {"SS_USERITEM", 0xA}, {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC},
      {"SS_OWNERDRAW", 0xD}, {"SS_BITMAP", 0xE}, {"SS_ENHMETAFILE", 0xF},
      {"SS_ETCHEDHORZ", 0x10}, {"SS_ETCHEDVERT", 0x11}, {"SS_ETCHEDFRAME", 0x12},
      {"SS_REALSIZECONTROL", 0x40}, {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100},
      {"SS_CENTERIMAGE", 0x200}, {"SS_RIGHTJUST", 0x400}, {"SS_REALSIZEIMAGE", 0x800},
      {"SS_SUNKEN", 0x1000}, {"SS_EDITCONTROL", 0x2000}, {"SS_ENDELLIPSIS", 0x4000},
      {"SS_PATHELLIPSIS", 0x8000}, {"SS_WORDELLIPSIS", 0xC000},
      // button styles
      {"BS_PUSHBUTTON", 0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2},
      {"BS_AUTOCHECKBOX", 0x3}, {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5},
      {"BS_AUTO3STATE", 0x6}, {"BS_GROUPBOX", 0x7}, {"BS_USERBUTTON", 0x8},
      {"BS_AUTORADIOBUTTON", 0x9}, {"BS_OWNERDRAW", 0xB}, {"BS_LEFTTEXT", 0x20},
      {"BS_TEXT", 0}, {"BS_ICON", 0x40}, {"BS_BITMAP", 0x80}, {"BS_LEFT", 0x100},
      {"BS_RIGHT", 0x200}, {"BS_CENTER", 0x300}, {"BS_TOP", 0x400}, {"BS_BOTTOM", 0x800},
      {"BS_VCENTER", 0xC00}, {"BS_PUSHLIKE", 0x1000}, {"BS_MULTILINE", 0x2000},
      {"BS_NOTIFY", 0x4000}, {"BS_FLAT", 0x8000},
      // dialog command ids
      {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5},
      {"IDYES", 6}, {"IDNO", 7}, {"IDCLOSE", 8}, {"IDHELP", 9}, {"IDC_STATIC", -1},
      {"ID_HELP", 0xE146},
      // languages
      {"LANG_NEUTRAL", 0}, {"LANG_ENGLISH", 0x09}, {"LANG_SLOVENIAN", 0x24},
      {"SUBLANG_NEUTRAL", 0}, {"SUBLANG_DEFAULT", 1}, {"SUBLANG_SYS_DEFAULT", 2},
      {"SUBLANG_ENGLISH_US", 1}, {"SUBLANG_SLOVENIAN_SLOVENIA", 1},
      // version information
      {"VS_VERSION_INFO", 1}, {"VS_FFI_FILEFLAGSMASK", 0x3F}, {"VS_FF_DEBUG", 0x1},
      {"VS_FF_PRERELEASE", 0x2}, {"VS_FF_PATCHED", 0x4}, {"VS_FF_PRIVATEBUILD", 0x8},
      {"VS_FF_INFOINFERRED", 0x10}, {"VS_FF_SPECIALBUILD", 0x20}, {"VOS_UNKNOWN", 0},
      {"VOS_NT", 0x40000}, {"VOS__WINDOWS32", 0x4}, {"VOS_NT_WINDOWS32", 0x40004},
      {"VFT_UNKNOWN", 0}, {"VFT_APP", 1}, {"VFT_DLL", 2}, {"VFT2_UNKNOWN", 0},
      // resource types
      {"RT_CURSOR", 1}, {"RT_BITMAP", 2}, {"RT_ICON", 3}, {"RT_MENU", 4}, {"RT_DIALOG", 5},
      {"RT_STRING", 6}, {"RT_ACCELERATOR", 9}, {"RT_RCDATA", 10}, {"RT_GROUP_CURSOR", 12},
      {"RT_GROUP_ICON", 14}, {"RT_VERSION", 16}, {"RT_MANIFEST", 24},
      {"CREATEPROCESS_MANIFEST_RESOURCE_ID", 1},
  };
  return symbols;
}

// Platform headers a script may include; their constants are built in.
bool isPlatformHeader(std::string name) {
  // The name is compared in lower case, so "Windows.h" also counts.
  for (auto &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const std::set<std::string> headers = {
      "winres.h", "afxres.h", "windows.h", "winresrc.h", "winuser.h", "winuser.rh",
      "commctrl.h", "richedit.h", "verrsrc.h", "winver.h", "winnt.h", "afxres.rc", "dlgs.h"};
  // Consulted only when an #include finds no file on disk.
  return headers.count(name) > 0;
}

// One operation of a script expression in 64-bit signed arithmetic. Returns the error (division
// by zero, or a result that does not fit), else null with the result in out.
const char *applyOperator(const std::string &op, int64_t a, int64_t b, int64_t &out) {
  // Overflow is detected by the compiler builtins, which report it instead of wrapping silently.
  // Any op other than + - * / is taken as &.
  bool overflow = false;
  if (op == "+") {
    overflow = __builtin_add_overflow(a, b, &out);
  } else if (op == "-") {
    overflow = __builtin_sub_overflow(a, b, &out);
  } else if (op == "*") {
    overflow = __builtin_mul_overflow(a, b, &out);
  } else if (op == "/") {
    if (b == 0) return "division by zero";
    // INT64_MIN / -1 is the one quotient that does not fit in 64 bits.
    overflow = a == INT64_MIN && b == -1;
    if (!overflow) out = a / b;
  } else {
    out = a & b;
  }
  return overflow ? "integer overflow in expression" : nullptr;
}

std::string upper(std::string s) {
  for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Binary mode keeps every byte, \r included; the Preprocessor strips \r from each line itself.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot open \"" + path + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only '/' separates directories; callers turn backslashes into slashes first. A bare file name
// gives ".", so relative lookups start in the working directory.
std::string dirName(const std::string &path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A path counts as existing when it can be opened for reading.
bool fileExists(const std::string &path) { return std::ifstream(path).good(); }

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { Ident, Number, String, Punct, End };

// Produced by Lexer; a token of kind End is also what Parser::peek returns past the last token.
struct Token {
  Tok kind = Tok::End;
  std::string text;     // identifier, punctuation, or the decoded bytes of a string
  int64_t value = 0;    // numbers
  bool isLong = false;  // number with an L suffix
  std::string where;    // "file:line"
};

// Removes /* */ and // comments, keeping line breaks and string literals.
std::string stripComments(const std::string &in) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  bool inString = false;
  while (i < in.size()) {
    char c = in[i];
    if (inString) {
      out += c;
      // The escaped character is copied without looking at it, so \" does not end the literal; a
      // backslash before a line break is not treated as an escape, so the literal still ends
      // there.
      if (c == '\\' && i + 1 < in.size() && in[i + 1] != '\n') {
        out += in[++i];
      } else if (c == '"' || c == '\n') {
        inString = false;
      }
      ++i;
    } else if (c == '"') {
      inString = true;
      out += c;
      ++i;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      while (i < in.size() && in[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      i += 2;
      while (i + 1 < in.size() && !(in[i] == '*' && in[i + 1] == '/')) {
        // Line breaks inside a block comment are kept, so script line positions in later error
        // messages stay right.
        if (in[i] == '\n') out += '\n';
        ++i;
      }
      // An unterminated block comment leaves i past the end, which ends the loop.
      i += 2;
      out += ' ';
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Holds a reference to the text, which must outlive the Lexer. The position string is the same for
// every token, since each Lexer covers one line or one macro's text.
class Lexer {
 public:
  Lexer(const std::string &text, std::string where) : s_(text), where_(std::move(where)) {}

  // Reads the whole text at once; the first error thrown stops compilation.
  std::vector<Token> all() {
    std::vector<Token> out;
    for (;;) {
      Token t = next();
      if (t.kind == Tok::End) break;
      out.push_back(std::move(t));
    }
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string &msg) { throw Error(where_ + ": " + msg); }

  // Skips whitespace and yields one token; at the end of the text the token keeps kind End, which
  // stops all().
  Token next() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    Token t;
    t.where = where_;
    if (i_ >= s_.size()) return t;
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    // An L before a quote is dropped and the literal is read as a plain string.
    if ((c == 'L' || c == 'l') && i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
      ++i_;  // wide strings are stored as UTF-8 like the others
      c = '"';
    }
    if (c == '"') return stringToken(t);
    if (std::isdigit(c)) return numberToken(t);
    if (std::isalpha(c) || c == '_') {
      size_t b = i_;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
        ++i_;
      t.kind = Tok::Ident;
      t.text = s_.substr(b, i_ - b);
      return t;
    }
    // Any character outside this set, such as ';' or a stray '#', is an error.
    if (std::strchr(",|&+-~()!{}*/<>=", c) == nullptr) fail(std::string("unexpected character '") + char(c) + "'");
    t.kind = Tok::Punct;
    t.text = std::string(1, char(c));
    ++i_;
    // "||", "&&", "==", "!=", "<=" and ">=" are the only two-character punctuators; "<<" comes out
    // as two "<" tokens.
    if ((c == '|' || c == '&' || c == '=') && i_ < s_.size() && s_[i_] == char(c)) {
      t.text += char(c);
      ++i_;
    } else if ((c == '!' || c == '<' || c == '>') && i_ < s_.size() && s_[i_] == '=') {
      t.text += '=';
      ++i_;
    }
    return t;
  }

  // Hex with 0x, otherwise decimal; a leading 0 does not mean octal, so "010" is 10. Each digit
  // checks that the value stays within 32 bits: "0x100000000" fails at its last digit, so later
  // narrowing casts see at most 0xFFFFFFFF.
  Token numberToken(Token &t) {
    size_t b = i_;
    int base = 10;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      base = 16;
      i_ += 2;
    }
    int64_t v = 0;
    size_t digits = 0;
    while (i_ < s_.size()) {
      int d = -1;
      char ch = s_[i_];
      if (std::isdigit(static_cast<unsigned char>(ch))) d = ch - '0';
      else if (base == 16 && std::isxdigit(static_cast<unsigned char>(ch)))
        d = std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
      if (d < 0) break;
      v = v * base + d;
      if (v > 0xFFFFFFFFLL) fail("number too large: " + s_.substr(b, i_ - b + 1));
      ++digits;
      ++i_;
    }
    if (digits == 0) fail("bad number");
    // U and L suffixes are accepted in any order and number; only L marks the number as a DWORD in
    // data blocks and version values.
    while (i_ < s_.size() && std::strchr("LlUu", s_[i_]) != nullptr) {
      if (s_[i_] == 'L' || s_[i_] == 'l') t.isLong = true;
      ++i_;
    }
    // A letter or '_' straight after the number, as in "12ab", is an error rather than the start
    // of a second token.
    if (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_'))
      fail("bad number: " + s_.substr(b, i_ - b + 1));
    t.kind = Tok::Number;
    t.value = v;
    return t;
  }

  // A string literal with the script's escapes: "" and \" for a quote, \n \r \t \a \\,
  // \xhh and octal \ooo. Adjacent literals are joined.
  Token stringToken(Token &t) {
    t.kind = Tok::String;
    for (;;) {
      // Each pass of the outer loop reads one literal; i_ first steps over its opening quote.
      ++i_;  // opening quote
      for (;;) {
        if (i_ >= s_.size() || s_[i_] == '\n') fail("unterminated string");
        char ch = s_[i_++];
        if (ch == '"') {
          // A doubled quote inside the literal stands for one quote.
          if (i_ < s_.size() && s_[i_] == '"') {
            t.text += '"';
            ++i_;
            continue;
          }
          break;
        }
        if (ch != '\\') {
          t.text += ch;
          continue;
        }
        if (i_ >= s_.size()) fail("unterminated string");
        char e = s_[i_++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 'r': t.text += '\r'; break;
          case 't': t.text += '\t'; break;
          case 'a': t.text += '\a'; break;
          case '\\': t.text += '\\'; break;
          case '"': t.text += '"'; break;
          case 'x':
          case 'X': {
            int v = 0, n = 0;
            // At most two hex digits are taken: "\x414" gives 'A' followed by '4'.
            while (n < 2 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
              char h = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_++])));
              v = v * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : h - 'a' + 10);
              ++n;
            }
            if (n == 0) fail("bad \\x escape");
            t.text += static_cast<char>(v);
            break;
          }
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0', n = 1;
              // At most three octal digits are taken: "\101" gives 'A'.
              while (n < 3 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7') {
                v = v * 8 + (s_[i_++] - '0');
                ++n;
              }
              t.text += static_cast<char>(v);
            } else {
              // Unknown escapes keep the backslash (file names written with single backslashes).
              t.text += '\\';
              t.text += e;
            }
        }
      }
      // Another literal after only spaces or tabs is joined to this one; as each Lexer sees one
      // line, literals on different lines stay separate.
      size_t j = i_;
      while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
      if (j < s_.size() && s_[j] == '"') {
        i_ = j;
        continue;
      }
      return t;
    }
  }

  const std::string &s_;
  size_t i_ = 0;
  std::string where_;
};

// ---------------------------------------------------------------------------------------------
// Preprocessor: #include, #define/#undef, #if/#ifdef/#ifndef/#elif/#else/#endif, #pragma.

struct Macro {
  // The replacement text, leading blanks removed; empty for a macro defined without a value.
  std::string text;
  // Where the #define stood, used as the position of errors inside the macro's text.
  std::string where;
};

// Keeps one macro table across every file of a run, so definitions from a header reach the script
// that includes it and, through macros(), the Parser.
class Preprocessor {
 public:
  Preprocessor(const Options &options, std::vector<std::string> &dependencies)
      : options_(options), deps_(dependencies) {
    // Command-line definitions go in first, so a #define in the script replaces them.
    for (auto &d : options.defines) macros_[d.first] = Macro{d.second, "command line"};
  }

  // Tokens of the file's active, non-directive lines. Headers (.h, .c) contribute only their
  // directives, as the platform's compiler treats them.
  void run(const std::string &path, std::vector<Token> &out, int depth = 0) {
    // Nesting deeper than 20, as from a file that includes itself, stops with an error.
    if (depth > 20) throw Error(path + ": includes nested too deeply");
    // Every file read, headers included, is recorded as a dependency.
    deps_.push_back(path);
    std::string text = stripComments(readFile(path));
    bool headerOnly = false;
    auto dot = path.find_last_of('.');
    if (dot != std::string::npos) {
      std::string ext = upper(path.substr(dot));
      // The extension is compared in upper case, so ".H" and ".h" are both header-only.
      headerOnly = ext == ".H" || ext == ".C" || ext == ".HPP";
    }
    struct Cond {
      bool active;     // this branch is taken
      bool anyTaken;   // some branch of this #if was taken
      // Whether the surrounding lines were active when the #if was read, so a taken branch inside
      // a skipped region stays inactive.
      bool parentActive;
    };
    std::vector<Cond> conds;
    // Only the innermost condition is read; outer ones are folded into its parentActive.
    auto active = [&] { return conds.empty() || (conds.back().active && conds.back().parentActive); };

    std::istringstream lines(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(lines, line)) {
      ++lineNo;
      // A continued directive reports its first line in messages.
      int startLine = lineNo;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t p = line.find_first_not_of(" \t");
      // Join continued directive lines.
      if (p != std::string::npos && line[p] == '#') {
        std::string next;
        // Only directive lines are joined; a trailing backslash on an ordinary line is left to the
        // Lexer.
        while (!line.empty() && line.back() == '\\') {
          line.pop_back();
          if (!std::getline(lines, next)) break;
          ++lineNo;
          if (!next.empty() && next.back() == '\r') next.pop_back();
          line += ' ' + next;
        }
      }
      std::string where = path + ":" + std::to_string(startLine);
      if (p == std::string::npos || line[p] != '#') {
        // Header lines other than directives yield no tokens, so only a header's #defines and
        // #includes have effect.
        if (!headerOnly && active()) {
          Lexer lx(line, where);
          for (auto &t : lx.all()) out.push_back(std::move(t));
        }
        continue;
      }
      std::string rest = line.substr(p + 1);
      size_t q = rest.find_first_not_of(" \t");
      rest = q == std::string::npos ? "" : rest.substr(q);
      size_t e = 0;
      while (e < rest.size() && (std::isalpha(static_cast<unsigned char>(rest[e])) || rest[e] == '_')) ++e;
      std::string directive = rest.substr(0, e);
      std::string arg = rest.substr(e);
      size_t a = arg.find_first_not_of(" \t");
      arg = a == std::string::npos ? "" : arg.substr(a);
      while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();

      // Inside an inactive region the new level is pushed as false without evaluating its
      // condition, so its #endif still pairs up and its expression cannot fail.
      if (directive == "if" || directive == "ifdef" || directive == "ifndef") {
        bool parent = active();
        bool value = false;
        if (parent) {
          if (directive == "if") value = evalCondition(arg, where) != 0;
          else value = (macros_.count(firstWord(arg)) > 0) == (directive == "ifdef");
        }
        conds.push_back({value, value, parent});
        continue;
      }
      if (directive == "elif") {
        if (conds.empty()) throw Error(where + ": #elif without #if");
        Cond &c = conds.back();
        bool value = false;
        // An #elif is evaluated only while no earlier branch was taken and the surrounding region
        // is active; once a branch is taken, every later branch stays off.
        if (c.parentActive && !c.anyTaken) value = evalCondition(arg, where) != 0;
        c.active = value;
        c.anyTaken = c.anyTaken || value;
        continue;
      }
      if (directive == "else") {
        if (conds.empty()) throw Error(where + ": #else without #if");
        Cond &c = conds.back();
        // #else is taken exactly when no earlier branch was, and it marks the level as taken, so a
        // second #else stays off.
        c.active = !c.anyTaken;
        c.anyTaken = true;
        continue;
      }
      if (directive == "endif") {
        if (conds.empty()) throw Error(where + ": #endif without #if");
        conds.pop_back();
        continue;
      }
      // Every directive from here on acts only in active regions.
      if (!active()) continue;
      if (directive == "define") {
        size_t n = 0;
        while (n < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[n])) || arg[n] == '_')) ++n;
        if (n == 0) throw Error(where + ": #define without a name");
        std::string name = arg.substr(0, n);
        // A '(' straight after the name marks a function-like macro, which is dropped; with a
        // space between, the '(' becomes part of an object-like value.
        if (n < arg.size() && arg[n] == '(') continue;  // function-like macros are not used
        std::string value = arg.substr(n);
        size_t v = value.find_first_not_of(" \t");
        // Redefining a name replaces its value without a warning.
        macros_[name] = Macro{v == std::string::npos ? "" : value.substr(v), where};
      } else if (directive == "undef") {
        macros_.erase(firstWord(arg));
      } else if (directive == "include") {
        include(arg, path, where, out, depth);
      } else if (directive == "pragma") {
        // code_page(65001) is the only code page: scripts are UTF-8. Others are refused.
        std::string compact;
        for (char ch : arg) if (ch != ' ' && ch != '\t') compact += ch;
        if (compact.rfind("code_page(", 0) == 0 && compact != "code_page(65001)")
          throw Error(where + ": only UTF-8 scripts (code_page(65001)) are supported");
      } else if (directive == "error") {
        throw Error(where + ": #error " + arg);
      } else if (!directive.empty()) {
        throw Error(where + ": unknown directive #" + directive);
      }
    }
    // Checked for each file, so an #if must be closed in the file that opens it.
    if (!conds.empty()) throw Error(path + ": missing #endif");
  }

  const std::map<std::string, Macro> &macros() const { return macros_; }

 private:
  // The leading run of letters, digits and '_': "FOO bar" gives "FOO".
  static std::string firstWord(const std::string &s) {
    size_t n = 0;
    while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '_')) ++n;
    return s.substr(0, n);
  }

  void include(const std::string &arg, const std::string &from, const std::string &where,
               std::vector<Token> &out, int depth) {
    // The argument must be quoted or bracketed as written; a macro naming the file is not
    // expanded.
    if (arg.size() < 2 || !((arg.front() == '"' && arg.back() == '"') || (arg.front() == '<' && arg.back() == '>')))
      throw Error(where + ": bad #include " + arg);
    std::string name = arg.substr(1, arg.size() - 2);
    for (auto &ch : name) if (ch == '\\') ch = '/';
    std::vector<std::string> candidates;
    // Quoted names are looked for beside the including file first, then in the include directories
    // in order; bracketed names only in the include directories.
    if (arg.front() == '"') candidates.push_back(dirName(from) + "/" + name);
    for (auto &d : options_.includeDirs) candidates.push_back(d + "/" + name);
    for (auto &c : candidates) {
      if (fileExists(c)) {
        run(c, out, depth + 1);
        return;
      }
    }
    // When no file is found, a known platform header is skipped, since its constants are built in.
    // For a name with no '/', find_last_of gives npos and the +1 wraps to 0, so the whole name is
    // tested.
    if (isPlatformHeader(name.substr(name.find_last_of('/') + 1))) return;
    throw Error(where + ": cannot find include file \"" + name + "\"");
  }

  // #if expressions: integers, defined(X) / defined X, ! ~ - + * / & | && || == != < > <= >=.
  int64_t evalCondition(const std::string &text, const std::string &where) {
    Lexer lx(text, where);
    std::vector<Token> toks = lx.all();
    // Replace defined(X) before macro expansion.
    std::vector<Token> t2;
    for (size_t i = 0; i < toks.size(); ++i) {
      if (toks[i].kind == Tok::Ident && toks[i].text == "defined") {
        std::string name;
        // defined(X) needs the ')' three tokens on; otherwise the next token is the name, so
        // "defined X" works too, and a trailing defined with no name gives 0. Replacing these
        // before expansion keeps X itself from being expanded.
        if (i + 1 < toks.size() && toks[i + 1].text == "(" && i + 3 < toks.size() + 0 &&
            toks[i + 3].text == ")") {
          name = toks[i + 2].text;
          i += 3;
        } else if (i + 1 < toks.size()) {
          name = toks[++i].text;
        }
        Token n;
        n.kind = Tok::Number;
        n.value = macros_.count(name) ? 1 : 0;
        t2.push_back(n);
      } else {
        t2.push_back(toks[i]);
      }
    }
    size_t pos = 0;
    // Levels from loosest: ||, &&, comparisons, | and & together, + - * / together, then unary.
    // Operators of one level apply left to right, so 2 + 3 * 4 gives 20 and 1 | 2 == 3 compares 3
    // with 3, giving 1.
    int64_t v = condOr(t2, pos, where, 0);
    if (pos != t2.size()) throw Error(where + ": bad #if expression");
    return v;
  }

  int64_t condOr(const std::vector<Token> &t, size_t &p, const std::string &w, int d) {
    int64_t v = condAnd(t, p, w, d);
    // Both operands are always evaluated, so an error on the right, such as division by zero,
    // still fails when the left side already decides.
    while (p < t.size() && t[p].text == "||") { ++p; int64_t r = condAnd(t, p, w, d); v = v || r; }
    return v;
  }
  int64_t condAnd(const std::vector<Token> &t, size_t &p, const std::string &w, int d) {
    int64_t v = condCmp(t, p, w, d);
    while (p < t.size() && t[p].text == "&&") { ++p; int64_t r = condCmp(t, p, w, d); v = v && r; }
    return v;
  }
  int64_t condCmp(const std::vector<Token> &t, size_t &p, const std::string &w, int d) {
    int64_t v = condBits(t, p, w, d);
    while (p < t.size() && t[p].kind == Tok::Punct &&
           (t[p].text == "==" || t[p].text == "!=" || t[p].text == "<" || t[p].text == ">" ||
            t[p].text == "<=" || t[p].text == ">=")) {
      std::string op = t[p++].text;
      int64_t r = condBits(t, p, w, d);
      // Comparisons give 0 or 1.
      v = op == "==" ? v == r : op == "!=" ? v != r : op == "<" ? v < r : op == ">" ? v > r
          : op == "<=" ? v <= r : v >= r;
    }
    return v;
  }
  int64_t condBits(const std::vector<Token> &t, size_t &p, const std::string &w, int d) {
    int64_t v = condSum(t, p, w, d);
    while (p < t.size() && (t[p].text == "|" || t[p].text == "&")) {
      std::string op = t[p++].text;
      int64_t r = condSum(t, p, w, d);
      v = op == "|" ? (v | r) : (v & r);
    }
    return v;
  }
  int64_t condSum(const std::vector<Token> &t, size_t &p, const std::string &w, int d) {
    int64_t v = condUnary(t, p, w, d);
    while (p < t.size() && (t[p].text == "+" || t[p].text == "-" || t[p].text == "*" || t[p].text == "/")) {
      std::string op = t[p++].text;
      int64_t r = condUnary(t, p, w, d);
      if (const char *error = applyOperator(op, v, r, v)) throw Error(w + ": " + error);
    }
    return v;
  }
  int64_t condUnary(const std::vector<Token> &t, size_t &p, const std::string &w, int d) {
    if (p >= t.size()) throw Error(w + ": bad #if expression");
    const Token &k = t[p++];
    if (k.text == "!") return !condUnary(t, p, w, d);
    if (k.text == "~") return ~condUnary(t, p, w, d);
    if (k.text == "-") {
      int64_t v = condUnary(t, p, w, d);
      if (const char *error = applyOperator("-", 0, v, v)) throw Error(w + ": " + error);
      return v;
    }
    if (k.text == "(") {
      int64_t v = condOr(t, p, w, d);
      if (p >= t.size() || t[p].text != ")") throw Error(w + ": missing )");
      ++p;
      return v;
    }
    if (k.kind == Tok::Number) return k.value;
    if (k.kind == Tok::Ident) {
      auto m = macros_.find(k.text);
      if (m == macros_.end()) return 0;  // undefined names are 0, as in C
      // Expansion deeper than 30 levels is taken as a macro that refers to itself, as with #define
      // A A.
      if (d > 30) throw Error(w + ": macro " + k.text + " refers to itself");
      // A macro defined with no value counts as 0.
      if (m->second.text.empty()) return 0;
      Lexer lx(m->second.text, m->second.where);
      auto sub = lx.all();
      size_t sp = 0;
      // The macro's text is evaluated as an expression of its own, so with #define N 1 + 2 the
      // condition N * 2 gives 6, not 5.
      int64_t v = condOr(sub, sp, w, d + 1);
      return v;
    }
    throw Error(w + ": bad #if expression");
  }

  const Options &options_;
  // The Script's dependency list, filled by run.
  std::vector<std::string> &deps_;
  std::map<std::string, Macro> macros_;
};

// ---------------------------------------------------------------------------------------------
// Statements

// A style expression: the bits to set and the bits that NOT terms remove.
struct StyleValue {
  // Bits the style terms add.
  uint32_t set = 0;
  // Bits NOT terms remove; style() keeps this disjoint from set.
  uint32_t clear = 0;
  // Default 0x50000000 with clear 0x10000000 gives 0x40000000.
  uint32_t apply(uint32_t base) const { return (base | set) & ~clear; }
};

// Reads the token list once, front to back, appending resources and strings to script_. The macro
// table is the one left after preprocessing the whole script, so a name redefined later has its
// last value in every statement.
class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::map<std::string, Macro> &macros,
         const std::string &scriptDir, const Options &options, Script &script)
      : t_(std::move(tokens)), macros_(macros), scriptDir_(scriptDir),
        options_(options), script_(script) {}

  void run() {
    while (!atEnd()) statement();
  }

 private:
  // -- token helpers
  bool atEnd() const { return p_ >= t_.size(); }
  // Past the end a static End token is returned, so lookahead never reads outside the list.
  const Token &peek(size_t ahead = 0) const {
    static const Token end;
    return p_ + ahead < t_.size() ? t_[p_ + ahead] : end;
  }
  // Errors are placed at the current token, or at the last one once the input is used up.
  std::string where() const {
    if (p_ < t_.size()) return t_[p_].where;
    return t_.empty() ? std::string("script") : t_.back().where;
  }
  [[noreturn]] void fail(const std::string &msg) const { throw Error(where() + ": " + msg); }
  Token take() {
    if (atEnd()) fail("unexpected end of script");
    return t_[p_++];
  }
  // Keywords compare in upper case, so w must be written in upper case.
  bool isWord(const char *w, size_t ahead = 0) const {
    const Token &k = peek(ahead);
    return k.kind == Tok::Ident && upper(k.text) == w;
  }
  bool isPunct(const char *s) const { return peek().kind == Tok::Punct && peek().text == s; }
  void expectComma() {
    if (!isPunct(",")) fail("expected ','");
    ++p_;
  }
  bool skipComma() {
    if (isPunct(",")) {
      ++p_;
      return true;
    }
    return false;
  }
  // BEGIN/END and braces are interchangeable and may be mixed.
  bool isBegin() const { return isWord("BEGIN") || (peek().kind == Tok::Punct && peek().text == "{"); }
  bool isEnd() const { return isWord("END") || (peek().kind == Tok::Punct && peek().text == "}"); }
  // Inside BEGIN ... END: whether another item follows (a script that ends first is an error).
  bool blockGoesOn() {
    if (atEnd()) fail("unexpected end of script: missing END");
    return !isEnd();
  }
  void expectBegin() {
    if (!isBegin()) fail("expected BEGIN");
    ++p_;
  }
  void expectEnd() {
    if (!isEnd()) fail("expected END");
    ++p_;
  }
  std::string takeString() {
    if (peek().kind != Tok::String) fail("expected a string");
    return take().text;
  }
  bool startsValue() const {
    const Token &k = peek();
    if (k.kind == Tok::Number) return true;
    if (k.kind == Tok::Ident) return !isWord("NOT");
    return k.kind == Tok::Punct && (k.text == "(" || k.text == "-" || k.text == "~" || k.text == "+");
  }

  // -- expressions
  bool symbolValue(const std::string &name, int64_t &value, int depth) {
    // The script's macros are tried before the built-in constants.
    auto m = macros_.find(name);
    if (m != macros_.end()) {
      // Expansion deeper than 30 levels is taken as a macro that refers to itself.
      if (depth > 30) fail("macro " + name + " refers to itself");
      Lexer lx(m->second.text, m->second.where);
      std::vector<Token> sub = lx.all();
      if (sub.empty()) fail("macro " + name + " has no value");
      // A second Parser over the macro's text shares this one's tables; the whole text must be
      // consumed, so "#define X 1 2" is an error.
      Parser inner(sub, macros_, scriptDir_, options_, script_);
      value = inner.arith(depth + 1);
      if (!inner.atEnd()) fail("macro " + name + " is not a number");
      return true;
    }
    auto b = builtinSymbols().find(name);
    if (b != builtinSymbols().end()) {
      value = b->second;
      return true;
    }
    return false;
  }

  // Unary operators and parentheses; inside parentheses '|' is allowed, which a bare arith
  // expression does not take.
  int64_t unary(int depth) {
    Token k = take();
    if (k.kind == Tok::Number) return k.value;
    if (k.kind == Tok::Ident) {
      int64_t v;
      if (!symbolValue(k.text, v, depth)) throw Error(k.where + ": undefined symbol " + k.text);
      return v;
    }
    if (k.kind == Tok::Punct) {
      if (k.text == "-") {
        int64_t v = unary(depth);
        if (const char *error = applyOperator("-", 0, v, v)) throw Error(k.where + ": " + error);
        return v;
      }
      if (k.text == "+") return unary(depth);
      if (k.text == "~") return ~unary(depth);
      if (k.text == "(") {
        int64_t v = orExpr(depth);
        if (!isPunct(")")) fail("expected ')'");
        ++p_;
        return v;
      }
    }
    throw Error(k.where + ": expected a number");
  }
  // + - * / and & at one level, left to right: 2 + 3 * 4 gives 20 and 6 & 3 + 1 gives 3. Overflow
  // and division by zero are errors.
  int64_t arith(int depth = 0) {
    int64_t v = unary(depth);
    while (isPunct("+") || isPunct("-") || isPunct("*") || isPunct("/") || isPunct("&")) {
      std::string op = take().text;
      int64_t r = unary(depth);
      if (const char *error = applyOperator(op, v, r, v)) fail(error);
    }
    return v;
  }
  // '|' binds loosest, joining arith terms; style() handles '|' itself instead.
  int64_t orExpr(int depth = 0) {
    int64_t v = arith(depth);
    while (isPunct("|")) {
      ++p_;
      v |= arith(depth);
    }
    return v;
  }
  int64_t number() { return orExpr(0); }
  // Terms joined by "|"; "NOT term" removes the term's bits from the statement's defaults.
  StyleValue style() {
    // Each term updates both masks, so a later term wins: "WS_VISIBLE | NOT WS_VISIBLE" clears the
    // bit and the reverse order sets it. NOT takes one arith term, so "NOT WS_TABSTOP | WS_GROUP"
    // removes only WS_TABSTOP.
    StyleValue s;
    for (;;) {
      if (isWord("NOT")) {
        ++p_;
        s.clear |= static_cast<uint32_t>(arith());
        s.set &= ~s.clear;
      } else {
        uint32_t bits = static_cast<uint32_t>(arith());
        s.set |= bits;
        s.clear &= ~bits;
      }
      if (!isPunct("|")) break;
      ++p_;
    }
    return s;
  }

  // A resource type or name: a number, a defined symbol, or a name (upper-cased).
  Ident ident() {
    // A quoted string is always a name; a bare identifier becomes a name only when it is neither a
    // macro nor a built-in constant; anything else must be a value in 0..0xFFFF. Names are stored
    // upper-cased, matching the case-insensitive lookup at run time.
    Ident id;
    const Token &k = peek();
    if (k.kind == Tok::String) {
      id.isName = true;
      id.name = upper(take().text);
      return id;
    }
    if (k.kind == Tok::Ident) {
      int64_t v;
      if (!symbolValue(k.text, v, 0)) {
        id.isName = true;
        id.name = upper(take().text);
        return id;
      }
    }
    int64_t v = arith();
    if (v < 0 || v > 0xFFFF) fail("resource number out of range");
    id.number = static_cast<uint16_t>(v);
    return id;
  }

  uint16_t languagePair() {
    int64_t primary = arith();
    expectComma();
    int64_t sub = arith();
    // A language id holds ten bits of primary language and six of sub-language.
    if (primary < 0 || primary > 0x3FF || sub < 0 || sub > 0x3F) fail("language out of range");
    // LANG_SLOVENIAN, SUBLANG_SLOVENIAN_SLOVENIA gives (1 << 10) | 0x24 = 0x424.
    return static_cast<uint16_t>((sub << 10) | primary);
  }

  void skipMemoryFlags() {
    // Memory flags are accepted and dropped; they change nothing in the compiled resource.
    static const std::set<std::string> flags = {"PRELOAD", "LOADONCALL", "FIXED", "MOVEABLE",
                                                "DISCARDABLE", "PURE", "IMPURE", "SHARED",
                                                "NONSHARED"};
    while (peek().kind == Tok::Ident && flags.count(upper(peek().text))) ++p_;
  }

  // LANGUAGE, CHARACTERISTICS and VERSION before a resource's BEGIN.
  bool commonOption(uint16_t &language) {
    if (isWord("LANGUAGE")) {
      ++p_;
      language = languagePair();
      return true;
    }
    if (isWord("CHARACTERISTICS") || isWord("VERSION")) {
      // CHARACTERISTICS and VERSION values are read and dropped.
      ++p_;
      arith();
      return true;
    }
    return false;
  }

  std::string resolveFile(const std::string &name) {
    std::string n = name;
    for (auto &c : n) if (c == '\\') c = '/';
    std::vector<std::string> candidates;
    // An absolute path is tried alone; a relative one beside the script first, then in each
    // include directory in order.
    if (!n.empty() && n[0] == '/') candidates.push_back(n);
    else {
      candidates.push_back(scriptDir_ + "/" + n);
      for (auto &d : options_.includeDirs) candidates.push_back(d + "/" + n);
    }
    for (auto &c : candidates) if (fileExists(c)) return c;
    // fail does not return, so no return statement follows.
    fail("cannot find file \"" + name + "\"");
  }
  std::vector<uint8_t> fileBytes(const std::string &name) {
    std::string path = resolveFile(name);
    // Every file a resource reads becomes a dependency.
    script_.dependencies.push_back(path);
    std::string s = readFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
  }

  // -- statements
  void statement() {
    // A top-level LANGUAGE is the default for every later resource and string table until the next
    // one.
    if (isWord("LANGUAGE")) {
      ++p_;
      language_ = languagePair();
      return;
    }
    if (isWord("STRINGTABLE")) {
      ++p_;
      stringTable();
      return;
    }
    Resource r;
    r.language = language_;
    // Every other statement starts with the resource's name and then its type.
    r.name = ident();
    if (peek().kind != Tok::Ident && peek().kind != Tok::Number && peek().kind != Tok::String)
      fail("expected a resource type");
    // Only an identifier can be a keyword; a numbered or quoted type goes to the generic branch.
    std::string keyword = peek().kind == Tok::Ident ? upper(peek().text) : "";
    if (keyword == "DIALOG" || keyword == "DIALOGEX") {
      ++p_;
      dialog(r, keyword == "DIALOGEX");
    } else if (keyword == "VERSIONINFO") {
      ++p_;
      versionInfo(r);
    } else if (keyword == "BITMAP" || keyword == "ICON") {
      ++p_;
      r.type.number = keyword == "BITMAP" ? 2 : 14;
      skipMemoryFlags();
      r.data = fileBytes(takeString());
      // BITMAP and ICON take no LANGUAGE or other options, only memory flags and a file name.
      checkImage(r, keyword);
    } else if (keyword == "STRINGTABLE" || keyword == "MENU" || keyword == "MENUEX" ||
               keyword == "ACCELERATORS" || keyword == "DLGINIT" || keyword == "TOOLBAR" ||
               keyword == "CURSOR" || keyword == "FONT" || keyword == "MESSAGETABLE" ||
               keyword == "DESIGNINFO" || keyword == "HTML") {
      fail("resource type " + keyword + " is not supported");
    } else {
      if (keyword == "RCDATA") {
        ++p_;
        r.type.number = 10;
      } else {
        // Any other type, numbered or named, through the same rules as resource names.
        r.type = ident();
      }
      skipMemoryFlags();
      while (commonOption(r.language)) {}
      // The data is either a whole file named by a string or a BEGIN block.
      if (peek().kind == Tok::String) r.data = fileBytes(takeString());
      else dataBlock(r.data);
    }
    script_.resources.push_back(std::move(r));
  }

  void checkImage(const Resource &r, const std::string &keyword) {
    const auto &d = r.data;
    if (keyword == "BITMAP") {
      // A .bmp needs its 14-byte file header and a 40-byte info header, and starts with "BM".
      if (d.size() < 14 + 40 || d[0] != 'B' || d[1] != 'M') fail("not a .bmp file");
    } else if (d.size() < 6 + 16 || d[0] != 0 || d[1] != 0 || d[2] != 1 || d[3] != 0) {
      fail("not an .ico file");
    }
  }

  // Numbers are WORDs, with an L suffix DWORDs; strings are their bytes without a NUL.
  void dataBlock(std::vector<uint8_t> &out) {
    // Items are written little-endian, and commas between them are optional: 1, 2L, "ab" gives 01
    // 00, 02 00 00 00, 61 62, eight bytes.
    expectBegin();
    while (blockGoesOn()) {
      if (peek().kind == Tok::String) {
        std::string s = take().text;
        out.insert(out.end(), s.begin(), s.end());
      } else {
        // The width follows the L suffix of the expression's first token only, so (2L) is written
        // as a WORD.
        bool isLong = peek().isLong;
        int64_t v = arith();
        size_t n = isLong ? 4 : 2;
        // A value wider than its slot keeps only its low bytes.
        for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
      }
      skipComma();
    }
    expectEnd();
  }

  void stringTable() {
    // Options inside STRINGTABLE set the language of this table only.
    uint16_t language = language_;
    skipMemoryFlags();
    while (commonOption(language)) {}
    expectBegin();
    while (blockGoesOn()) {
      // Taken before parsing, so a duplicate is reported where its entry starts.
      std::string at = where();
      int64_t id = number();
      // The comma between id and text is optional.
      skipComma();
      std::string text = takeString();
      if (id < 0 || id > 0xFFFF) fail("string id out of range");
      // Each id may appear once per language; the search is linear over every string so far.
      for (auto &e : script_.strings)
        if (e.id == id && e.language == language) throw Error(at + ": string " + std::to_string(id) + " defined twice");
      script_.strings.push_back({static_cast<uint32_t>(id), language, text});
    }
    expectEnd();
  }

  // Dialog coordinates must fit in 16 signed bits.
  int16_t coord() {
    int64_t v = arith();
    if (v < -32768 || v > 32767) fail("coordinate out of range");
    return static_cast<int16_t>(v);
  }

  void dialog(Resource &r, bool extended) {
    r.type.number = 5;
    r.isDialog = true;
    Dialog &d = r.dialog;
    d.extended = extended;
    skipMemoryFlags();
    d.x = coord(); expectComma();
    d.y = coord(); expectComma();
    d.cx = coord(); expectComma();
    d.cy = coord();
    // DIALOGEX may add a help id after the size.
    if (extended && skipComma()) d.helpId = static_cast<uint32_t>(number());
    bool haveCaption = false, haveFont = false;
    // WS_POPUP | WS_BORDER | WS_SYSMENU unless a STYLE statement replaces it.
    uint32_t dialogStyle = 0x80000000u | 0x00800000u | 0x00080000u;
    // Options may come in any order and repeat; the first word that is not an option ends the
    // loop, and it must then be BEGIN.
    for (;;) {
      if (commonOption(r.language)) continue;
      if (isWord("STYLE")) {
        ++p_;
        // STYLE replaces the default whole; applied to 0, its NOT terms have nothing to remove.
        dialogStyle = style().apply(0);
      } else if (isWord("EXSTYLE")) {
        ++p_;
        d.exStyle = static_cast<uint32_t>(number());
      } else if (isWord("CAPTION")) {
        ++p_;
        d.caption = takeString();
        haveCaption = true;
      } else if (isWord("FONT")) {
        ++p_;
        // Point size and weight are cut to 16 bits, italic and charset to 8.
        d.pointSize = static_cast<uint16_t>(arith());
        expectComma();
        d.fontName = takeString();
        if (extended && skipComma()) {
          d.weight = static_cast<uint16_t>(arith());
          if (skipComma()) d.italic = static_cast<uint8_t>(arith());
          if (skipComma()) d.charset = static_cast<uint8_t>(arith());
        }
        haveFont = true;
      } else if (isWord("MENU")) {
        ++p_;
        Ident m = ident();
        // A numbered menu is kept as "#n", the form the resource functions accept.
        d.menu = m.isName ? m.name : "#" + std::to_string(m.number);
      } else if (isWord("CLASS")) {
        ++p_;
        d.windowClass = peek().kind == Tok::String ? take().text : ("#" + std::to_string(arith()));
      } else {
        break;
      }
    }
    // WS_CAPTION and DS_SETFONT are added after all options, so a NOT term in STYLE cannot remove
    // them when CAPTION or FONT is present.
    if (haveCaption) dialogStyle |= 0x00C00000u;  // WS_CAPTION
    if (haveFont) dialogStyle |= 0x40u;           // DS_SETFONT
    d.style = dialogStyle;
    expectBegin();
    while (blockGoesOn()) d.controls.push_back(control(extended));
    expectEnd();
  }

  // Control statements: class, default style, whether a text comes first.
  struct ControlKind {
    const char *keyword;
    const char *className;
    // The predefined class number written in place of the name: 0x80 Button, 0x81 Edit, 0x82
    // Static.
    uint16_t atom;
    // Default bits the statement's own style terms add to or remove from.
    uint32_t style;
    // Whether the statement starts with a text before the id.
    bool hasText;
  };

  Control control(bool extended) {
    // LTEXT is SS_LEFT | WS_GROUP, PUSHBUTTON is BS_PUSHBUTTON | WS_TABSTOP and EDITTEXT is
    // ES_LEFT | WS_BORDER | WS_TABSTOP, each on top of WS_CHILD | WS_VISIBLE.
    static const ControlKind kinds[] = {
        {"LTEXT", "Static", 0x82, 0x00000000u | 0x00020000u, true},
        {"RTEXT", "Static", 0x82, 0x00000002u | 0x00020000u, true},
        {"CTEXT", "Static", 0x82, 0x00000001u | 0x00020000u, true},
        {"PUSHBUTTON", "Button", 0x80, 0x00000000u | 0x00010000u, true},
        {"DEFPUSHBUTTON", "Button", 0x80, 0x00000001u | 0x00010000u, true},
        {"CHECKBOX", "Button", 0x80, 0x00000002u | 0x00010000u, true},
        {"AUTOCHECKBOX", "Button", 0x80, 0x00000003u | 0x00010000u, true},
        {"RADIOBUTTON", "Button", 0x80, 0x00000004u, true},
        {"AUTORADIOBUTTON", "Button", 0x80, 0x00000009u, true},
        {"STATE3", "Button", 0x80, 0x00000005u | 0x00010000u, true},
        {"AUTO3STATE", "Button", 0x80, 0x00000006u | 0x00010000u, true},
        {"GROUPBOX", "Button", 0x80, 0x00000007u, true},
        {"EDITTEXT", "Edit", 0x81, 0x00000000u | 0x00800000u | 0x00010000u, false},
    };
    // WS_CHILD | WS_VISIBLE: every control starts as a visible child unless NOT terms remove it.
    const uint32_t childVisible = 0x40000000u | 0x10000000u;
    Control c;
    if (peek().kind != Tok::Ident) fail("expected a control statement");
    std::string keyword = upper(take().text);
    // CONTROL reads text, id, class, style, then the rectangle, with an optional extended style
    // and, in DIALOGEX, a help id.
    if (keyword == "CONTROL") {
      controlText(c);
      expectComma();
      c.id = static_cast<int32_t>(number());
      expectComma();
      std::string cls;
      if (peek().kind == Tok::String) cls = take().text;
      else if (peek().kind == Tok::Ident) cls = take().text;
      else fail("expected a control class");
      setClass(c, cls);
      expectComma();
      c.style = style().apply(childVisible);
      expectComma();
      rect(c);
      if (skipComma()) {
        c.exStyle = static_cast<uint32_t>(number());
        if (extended && skipComma()) c.helpId = static_cast<uint32_t>(number());
      }
      return c;
    }
    // ICON reads text, id, position, then optionally size, style and extended style; its style
    // always starts from SS_ICON, and it takes no help id.
    if (keyword == "ICON") {
      controlText(c);
      expectComma();
      c.id = static_cast<int32_t>(number());
      expectComma();
      c.x = coord(); expectComma();
      c.y = coord();
      setClass(c, "Static");
      StyleValue s;
      if (skipComma()) {
        c.cx = coord(); expectComma();
        c.cy = coord();
        if (skipComma()) s = style();
        if (skipComma()) c.exStyle = static_cast<uint32_t>(number());
      }
      c.style = s.apply(childVisible | 0x3u);  // SS_ICON
      return c;
    }
    // Other statements come from the table; EDITTEXT has no text and starts with its id.
    for (const auto &k : kinds) {
      if (keyword != k.keyword) continue;
      if (k.hasText) {
        controlText(c);
        expectComma();
      }
      c.className = k.className;
      c.classAtom = k.atom;
      c.id = static_cast<int32_t>(number());
      expectComma();
      rect(c);
      StyleValue s;
      if (skipComma()) {
        s = style();
        if (skipComma()) {
          c.exStyle = static_cast<uint32_t>(number());
          if (extended && skipComma()) c.helpId = static_cast<uint32_t>(number());
        }
      }
      c.style = s.apply(childVisible | k.style);
      return c;
    }
    fail("control statement " + keyword + " is not supported");
  }

  // A string is the control's text; a number is an ordinal, such as an icon's resource number,
  // limited to 16 bits.
  void controlText(Control &c) {
    if (peek().kind == Tok::String) {
      c.text = take().text;
      return;
    }
    int64_t v = arith();
    if (v < 0 || v > 0xFFFF) fail("resource number out of range");
    c.textIsOrdinal = true;
    c.textOrdinal = static_cast<uint16_t>(v);
  }

  // A known class name matches in any case and is stored in its listed spelling with its atom; any
  // other name is kept as written with atom 0.
  void setClass(Control &c, const std::string &cls) {
    static const std::pair<const char *, uint16_t> predefined[] = {
        {"Button", 0x80}, {"Edit", 0x81}, {"Static", 0x82},
        {"ListBox", 0x83}, {"ScrollBar", 0x84}, {"ComboBox", 0x85}};
    for (auto &p : predefined) {
      if (upper(cls) == upper(p.first)) {
        c.className = p.first;
        c.classAtom = p.second;
        return;
      }
    }
    c.className = cls;
    c.classAtom = 0;
  }

  void rect(Control &c) {
    c.x = coord(); expectComma();
    c.y = coord(); expectComma();
    c.cx = coord(); expectComma();
    c.cy = coord();
  }

  // -- VERSIONINFO, written in the layout VerQueryValueA reads: each node is
  // WORD wLength, WORD wValueLength, the key (NUL-terminated), padding to 4 bytes, the value,
  // padding to 4 bytes, the children. The root's value is VS_FIXEDFILEINFO.
  struct VNode {
    std::string key;
    // The value's raw bytes; wValueLength is their count.
    std::vector<uint8_t> value;
    std::vector<VNode> children;
  };

  // Padding counts from the node's start. The root starts at offset 0 and every node's length is a
  // multiple of 4, so this is also 4-byte alignment within the block.
  static void pad4(std::vector<uint8_t> &out, size_t start) {
    while ((out.size() - start) % 4) out.push_back(0);
  }
  static void put16(std::vector<uint8_t> &out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v & 0xFF);
    out[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  static void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
  }
  void writeNode(const VNode &n, std::vector<uint8_t> &out) {
    size_t start = out.size();
    // The four header bytes are placeholders, filled in once the children are written, since
    // wLength covers them.
    out.resize(out.size() + 4);
    out.insert(out.end(), n.key.begin(), n.key.end());
    out.push_back(0);
    pad4(out, start);
    out.insert(out.end(), n.value.begin(), n.value.end());
    pad4(out, start);
    for (auto &c : n.children) writeNode(c, out);
    size_t length = out.size() - start;
    // Both lengths are stored as WORDs.
    if (length > 0xFFFF || n.value.size() > 0xFFFF) fail("version block too large");
    put16(out, start, static_cast<uint32_t>(length));
    put16(out, start + 2, static_cast<uint32_t>(n.value.size()));
  }

  // Up to four comma-separated parts, each cut to 16 bits; missing parts stay 0. "1, 2, 3, 4"
  // returns 0x00010002 and puts 0x00030004 in ls; "1, 2" returns 0x00010002 with ls 0.
  uint32_t versionPair(uint32_t &ls) {
    uint32_t v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      v[i] = static_cast<uint32_t>(arith()) & 0xFFFF;
      if (i < 3 && !skipComma()) break;
    }
    ls = (v[2] << 16) | v[3];
    return (v[0] << 16) | v[1];
  }

  // Children are kept in script order; BLOCK nests, VALUE makes a leaf.
  void versionBlock(VNode &parent) {
    expectBegin();
    while (blockGoesOn()) {
      VNode n;
      if (isWord("BLOCK")) {
        ++p_;
        n.key = takeString();
        versionBlock(n);
      } else if (isWord("VALUE")) {
        ++p_;
        n.key = takeString();
        bool text = false;
        // Items need commas and are appended in order: strings as their bytes, numbers as 2 bytes,
        // or 4 with an L suffix.
        while (skipComma()) {
          if (peek().kind == Tok::String) {
            std::string s = take().text;
            n.value.insert(n.value.end(), s.begin(), s.end());
            text = true;
          } else {
            bool isLong = peek().isLong;
            int64_t v = arith();
            size_t bytes = isLong ? 4 : 2;
            for (size_t i = 0; i < bytes; ++i) n.value.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
          }
        }
        // A value holding any string ends with one NUL: VALUE "A", "x" stores 'x' and a NUL,
        // length 2. A VALUE with no items has an empty value, which VerQueryValueA refuses.
        if (text) n.value.push_back(0);
      } else {
        fail("expected BLOCK or VALUE");
      }
      parent.children.push_back(std::move(n));
    }
    expectEnd();
  }

  void versionInfo(Resource &r) {
    r.type.number = 16;
    // The 13 DWORDs of VS_FIXEDFILEINFO in field order with signature and structure version
    // preset: 2 and 3 the file version, 4 and 5 the product version, 6 the flags mask, 7 the
    // flags, 8 the OS, 9 the type, 10 the subtype; the date words 11 and 12 stay 0.
    uint32_t fixed[13] = {0xFEEF04BDu, 0x00010000u, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (;;) {
      if (commonOption(r.language)) continue;
      if (isWord("FILEVERSION")) { ++p_; fixed[2] = versionPair(fixed[3]); }
      else if (isWord("PRODUCTVERSION")) { ++p_; fixed[4] = versionPair(fixed[5]); }
      else if (isWord("FILEFLAGSMASK")) { ++p_; fixed[6] = static_cast<uint32_t>(number()); }
      else if (isWord("FILEFLAGS")) { ++p_; fixed[7] = static_cast<uint32_t>(number()); }
      else if (isWord("FILEOS")) { ++p_; fixed[8] = static_cast<uint32_t>(number()); }
      else if (isWord("FILETYPE")) { ++p_; fixed[9] = static_cast<uint32_t>(number()); }
      else if (isWord("FILESUBTYPE")) { ++p_; fixed[10] = static_cast<uint32_t>(number()); }
      else break;
    }
    VNode root;
    root.key = "VS_VERSION_INFO";
    // Written little-endian as the root's 52-byte value.
    for (uint32_t v : fixed) put32(root.value, v);
    versionBlock(root);
    // r.data is still empty here, so the root starts at offset 0.
    writeNode(root, r.data);
  }

  std::vector<Token> t_;
  size_t p_ = 0;
  const std::map<std::string, Macro> &macros_;
  std::string scriptDir_;
  const Options &options_;
  Script &script_;
  // Language id for new resources, 0 until a top-level LANGUAGE statement.
  uint16_t language_ = 0;
};

}  // namespace

// Preprocessing reads every file first, then parsing runs over the joined tokens; dependencies
// collect the files of both steps.
Script compileScript(const std::string &path, const Options &options) {
  Script script;
  std::vector<Token> tokens;
  Preprocessor pp(options, script.dependencies);
  pp.run(path, tokens);
  // The script's own directory is the base for relative file names in BITMAP, ICON and file
  // resources.
  Parser parser(std::move(tokens), pp.macros(), dirName(path), options, script);
  parser.run();
  // Two resources of one type, name and language are a mistake in the script.
  for (size_t i = 0; i < script.resources.size(); ++i) {
    for (size_t j = i + 1; j < script.resources.size(); ++j) {
      const Resource &a = script.resources[i], &b = script.resources[j];
      // Names are stored upper-cased, so two spellings differing only in case count as the same
      // resource; every pair is compared.
      auto same = [](const Ident &x, const Ident &y) {
        return x.isName == y.isName && x.number == y.number && x.name == y.name;
      };
      if (same(a.type, b.type) && same(a.name, b.name) && a.language == b.language) {
        std::string n = a.name.isName ? a.name.name : std::to_string(a.name.number);
        throw Error(path + ": resource " + n + " defined twice");
      }
    }
  }
  return script;
}

}  // namespace rcc
