// The resource compiler, through a small script that uses every construct it supports
// (fixture/fixture.rc, compiled at build time into the module "fixture"), and through the tool
// itself for scripts it must refuse.
#include "resource_tables.h"
#include "winres_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture/ids.h"

// Makes the module compiled from fixture.rc reachable as rc::modules::fixture(), which the handle
// below and the module-selection test rely on.
RC_DECLARE_MODULE(fixture)

namespace {

// The id expected on the control whose text is "default" in IDD_PLAIN; it is compared against the
// id the compiler stored for that control.
constexpr int IDOK_ = 1;

// Every fixture test looks resources up through this handle, which limits lookups to the fixture
// module; the null handle used in LanguagesAndModuleSelection searches every module instead.
HMODULE fixture() { return rc::moduleHandle(rc::modules::fixture()); }

// Window styles as the platform defines them.
constexpr DWORD WS_CHILD_ = 0x40000000, WS_VISIBLE_ = 0x10000000, WS_DISABLED_ = 0x08000000,
                WS_VSCROLL_ = 0x00200000, WS_GROUP_ = 0x00020000,
                WS_TABSTOP_ = 0x00010000, WS_POPUP_ = 0x80000000, WS_CAPTION_ = 0x00C00000,
                WS_SYSMENU_ = 0x00080000, DS_SETFONT_ = 0x40, DS_MODALFRAME_ = 0x80;
// Most rows of the control table start from this base style; the group row drops WS_VISIBLE_ and
// keeps only WS_CHILD_.
constexpr DWORD CV = WS_CHILD_ | WS_VISIBLE_;

// LoadStringA returns the count of characters it copied, so the result is built from that count
// rather than read up to a NUL; an id that is not found gives 0 and so an empty string.
std::string loadString(HMODULE module, UINT id) {
  char buffer[512];
  int n = LoadStringA(module, id, buffer, sizeof buffer);
  return std::string(buffer, n);
}

TEST(ResourceCompiler, StringTableEscapesJoiningConditionsAndUtf8) {
  struct Row {
    UINT id;
    const char *text;
  } rows[] = {
      {IDS_ESCAPES, "quote \" and \" tab\t cr lf\r\n hexA octalA back\\slash"},
      {IDS_JOINED, "first second"},
      {IDS_UTF8, "Referenčna številka že"},
      {IDS_CHOSEN, "two"},  // #if defined(...) && CHOICE == 2, not #elif or #else
      {IDS_ENGLISH, "english"},
  };
  // On a mismatch the row's numeric id is printed after the comparison, to show which row
  // differed.
  for (const Row &r : rows) EXPECT_EQ(loadString(fixture(), r.id), r.text) << r.id;
}

TEST(ResourceCompiler, ControlStatementsApplyTheirDefaultStylesAndNot) {
  // IDD_PLAIN is a classic, non-extended template, so only the fields a classic header holds are
  // checked here.
  const rc::DialogTemplate *d = rc::findDialog(fixture(), MAKEINTRESOURCEA(IDD_PLAIN));
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->extended);
  EXPECT_STREQ(d->caption, "");
  // STYLE replaces the default style; FONT adds DS_SETFONT; no CAPTION, no WS_CAPTION.
  EXPECT_EQ(d->style, WS_POPUP_ | WS_SYSMENU_ | DS_SETFONT_);
  EXPECT_STREQ(d->fontName, "Some Font");
  EXPECT_EQ(d->pointSize, 9);
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, 20);
  EXPECT_EQ(d->cx, 200);
  EXPECT_EQ(d->cy, 100);

  // One row per control, in template order. className and atom are checked together: predefined
  // classes carry both, while the RICHEDIT row has atom 0 because its class is given only by name.
  // An id of -1 is a control without an id of its own.
  struct Row {
    const char *className;
    WORD atom;
    const char *text;
    int ordinal;  // -1: a text
    int id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
  } rows[] = {
      {"Static", 0x82, "left", -1, -1, CV | WS_GROUP_, 0, 1, 2, 3, 4},
      {"Static", 0x82, "right", -1, IDC_FIRST, CV | WS_GROUP_ | 0x2 | 0x80, 0, 5, 6, 7, 8},
      {"Static", 0x82, "centre", -1, IDC_SECOND, CV | 0x1, 0, 9, 10, 11, 12},
      {"Edit", 0x81, "", -1, IDC_MASKED, CV | WS_TABSTOP_ | 0x20 | 0x80, 0, 13, 14, 15, 16},
      {"Button", 0x80, "push", -1, 3003, CV | WS_TABSTOP_ | WS_DISABLED_, 0, 17, 18, 19, 20},
      {"Button", 0x80, "default", -1, IDOK_, CV | WS_TABSTOP_ | 0x1, 0, 21, 22, 23, 24},
      {"Button", 0x80, "group", -1, -1, WS_CHILD_ | 0x7, 0, 25, 26, 27, 28},
      {"Button", 0x80, "check", -1, 3004, CV | WS_TABSTOP_ | 0x3, 0, 29, 30, 31, 32},
      {"Static", 0x82, "", IDB_TINY, -1, CV | 0xE | 0x1000, 0, 33, 34, 35, 36},
      {"RICHEDIT", 0, "", -1, 3005, CV | 0x4 | 0x800 | WS_VSCROLL_, 0x200, 37, 38, 39, 40},
      {"Static", 0x82, "", IDI_TINY, 3006, CV | 0x3, 0, 41, 42, 0, 0},
  };
  // The count is asserted before the loop so it can never index past the template's controls or
  // the rows.
  ASSERT_EQ(d->controlCount, sizeof rows / sizeof rows[0]);
  for (size_t i = 0; i < d->controlCount; ++i) {
    const rc::ControlTemplate &c = d->controls[i];
    const Row &r = rows[i];
    SCOPED_TRACE("control " + std::to_string(i));
    EXPECT_STREQ(c.className, r.className);
    EXPECT_EQ(c.classAtom, r.atom);
    EXPECT_STREQ(c.text, r.text);
    // textIsOrdinal is derived from the row: a non-negative ordinal means the text refers to a
    // resource (the IDB_TINY and IDI_TINY image controls), and textOrdinal is compared only in
    // that case.
    EXPECT_EQ(c.textIsOrdinal, r.ordinal >= 0);
    if (r.ordinal >= 0) {
      EXPECT_EQ(c.textOrdinal, r.ordinal);
    }
    EXPECT_EQ(c.id, r.id);
    // The actual style is printed in hex so the differing bits can be read off directly.
    EXPECT_EQ(c.style, r.style) << std::hex << c.style;
    EXPECT_EQ(c.exStyle, r.exStyle);
    EXPECT_EQ(c.x, r.x);
    EXPECT_EQ(c.y, r.y);
    EXPECT_EQ(c.cx, r.cx);
    EXPECT_EQ(c.cy, r.cy);
  }
}

// An extended header also holds exStyle, font weight, italic, charset and help ids, none of which
// exist in a classic header.
TEST(ResourceCompiler, ExtendedDialogHeaderAndHelpIds) {
  const rc::DialogTemplate *d = rc::findDialog(fixture(), MAKEINTRESOURCEA(IDD_EXTENDED));
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->extended);
  // Captions come back as UTF-8, so this non-ASCII caption checks that the text survives the round
  // trip unchanged.
  EXPECT_STREQ(d->caption, "Nastavitve €");
  EXPECT_EQ(d->style, DS_SETFONT_ | DS_MODALFRAME_ | WS_POPUP_ | WS_VISIBLE_ | WS_CAPTION_ | WS_SYSMENU_);
  EXPECT_EQ(d->exStyle, 0x40000u);
  EXPECT_EQ(d->weight, 700);
  EXPECT_EQ(d->italic, 1);
  EXPECT_EQ(d->charset, 0xEE);
  EXPECT_EQ(d->helpId, 77u);
  ASSERT_EQ(d->controlCount, 1u);
  EXPECT_EQ(d->controls[0].style, WS_CHILD_ | WS_TABSTOP_ | 0x3) << "NOT WS_VISIBLE in the middle";
  EXPECT_EQ(d->controls[0].helpId, 99u);
}

TEST(ResourceCompiler, FileAndDataResourcesOfNumberedAndNamedTypes) {
  // A named type is found whatever the case of the name; the data is the file's bytes,
  // followed by a zero byte that the size does not count.
  for (const char *type : {"TextFile", "TEXTFILE", "textfile"}) {
    HRSRC r = FindResourceA(fixture(), MAKEINTRESOURCEA(IDR_NOTE), type);
    ASSERT_NE(r, nullptr) << type;
    // 23 is the length of "plain text\r\nsecond line": 10 + 2 + 11. The byte after it is checked
    // separately and is not counted in the size.
    ASSERT_EQ(SizeofResource(fixture(), r), 23u);
    auto *p = static_cast<const char *>(LockResource(LoadResource(fixture(), r)));
    EXPECT_EQ(std::string(p, 23), "plain text\r\nsecond line");
    EXPECT_EQ(p[23], '\0');
  }
  // Data block: WORDs, an L-suffixed DWORD, string bytes without a NUL, little-endian.
  HRSRC block = FindResourceA(fixture(), "#513", RT_RCDATA);
  ASSERT_NE(block, nullptr);
  const unsigned char expected[] = {1, 0, 3, 2, 7, 6, 5, 4, 'a', 'b', 0xFF, 0xFF};
  // The size must equal the table exactly, which rules out a terminating NUL after the string
  // bytes.
  ASSERT_EQ(SizeofResource(fixture(), block), sizeof expected);
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(fixture(), block)), expected, sizeof expected), 0);
  // A named resource of a quoted type.
  HRSRC named = FindResourceA(fixture(), "scheme", "custom type");
  // Here both the name and the type are strings, so each is matched as text; only the first data
  // byte is checked.
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(*static_cast<const char *>(LockResource(LoadResource(fixture(), named))), 'x');
}

TEST(ResourceCompiler, BitmapIsPackedOnThePlatformAndWholeAsAFile) {
  const rc::ResourceEntry *bmp = rc::findBitmap(fixture(), MAKEINTRESOURCEA(IDB_TINY));
  ASSERT_NE(bmp, nullptr);
  ASSERT_EQ(bmp->fileSize, 70u);
  EXPECT_EQ(std::memcmp(bmp->fileImage, "BM", 2), 0);
  // A BITMAP resource drops the 14-byte file header, so the 70-byte file gives 56 bytes of
  // resource data, which start at the info header.
  EXPECT_EQ(bmp->size, bmp->fileSize - 14);
  DWORD headerSize;
  // The value is copied with memcpy, so the data pointer is not assumed to be DWORD-aligned.
  std::memcpy(&headerSize, bmp->data, 4);
  EXPECT_EQ(headerSize, 40u) << "the resource starts with BITMAPINFOHEADER";
  HBITMAP handle = LoadBitmapA(fixture(), MAKEINTRESOURCEA(IDB_TINY));
  // The handle LoadBitmapA returns maps back to the same table entry, and it is not taken for an
  // icon handle.
  EXPECT_EQ(rc::bitmapFromHandle(handle), bmp);
  EXPECT_EQ(rc::iconFromHandle(reinterpret_cast<HICON>(handle)), nullptr);

  HICON icon = LoadIconA(fixture(), MAKEINTRESOURCEA(IDI_TINY));
  const rc::ResourceEntry *ico = rc::iconFromHandle(icon);
  ASSERT_NE(ico, nullptr);
  EXPECT_EQ(ico->fileSize, 318u);
}

TEST(ResourceCompiler, VersionBlockReadsBackThroughVerQueryValue) {
  // The version block is looked up under US English explicitly; a different language fails, as the
  // next test shows.
  HRSRC r = FindResourceExA(fixture(), RT_VERSION, MAKEINTRESOURCEA(2), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  ASSERT_NE(r, nullptr);
  const void *block = LockResource(LoadResource(fixture(), r));

  void *value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block, "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 2u);

  ASSERT_TRUE(VerQueryValueA(block, "\\StringFileInfo\\040904B0\\productversion", &value, &length));
  EXPECT_STREQ(static_cast<const char *>(value), "9.8.7.6");
  EXPECT_EQ(length, 8u) << "characters with the terminating NUL";
  ASSERT_TRUE(VerQueryValueA(block, "\\StringFileInfo\\040904b0\\Empty", &value, &length));
  EXPECT_STREQ(static_cast<const char *>(value), "");

  ASSERT_TRUE(VerQueryValueA(block, "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto *t = static_cast<const BYTE *>(value);
  // Translation is a little-endian WORD language and a WORD code page: 0x409 and 1200, the two
  // halves of the block name 040904B0, since 0x04B0 is 1200.
  EXPECT_EQ(t[0] | t[1] << 8, 0x409);
  EXPECT_EQ(t[2] | t[3] << 8, 1200);

  for (const char *missing : {"\\StringFileInfo\\040904b0\\Nothing", "\\StringFileInfo\\041504b0\\ProductVersion",
                              "\\StringFileInfo"}) {
    // value is first set to a non-null address, so the check below proves that a failed query
    // writes nullptr and does not leave it as it was.
    value = &length;
    EXPECT_FALSE(VerQueryValueA(block, missing, &value, &length)) << missing;
    EXPECT_EQ(value, nullptr);
  }
}

TEST(ResourceCompiler, LanguagesAndModuleSelection) {
  // The last error is cleared first, so each failing lookup is known to set its own code: one for
  // a missing language, one for a missing name and one for a missing type.
  SetLastError(0);
  EXPECT_EQ(FindResourceExA(fixture(), RT_VERSION, MAKEINTRESOURCEA(2), MAKELANGID(LANG_SLOVENIAN, SUBLANG_DEFAULT)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
  EXPECT_EQ(FindResourceA(fixture(), MAKEINTRESOURCEA(999), RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(fixture(), MAKEINTRESOURCEA(1), "NOSUCHTYPE"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));

  // The fixture's handle sees only the fixture; any other handle sees every module.
  EXPECT_EQ(rc::findString(fixture(), 103), nullptr);
  // A null handle searches every module, the fixture included, so this string is still found.
  EXPECT_EQ(loadString(nullptr, IDS_JOINED), "first second");
  EXPECT_EQ(rc::findModule("fixture"), &rc::modules::fixture());
}

// ---- the tool on scripts it must refuse

struct ToolRun {
  // The raw value std::system returned; any nonzero value counts as a refusal.
  int status;
  // Everything the tool wrote to stderr, read back from errors.txt.
  std::string errors;
};

// Writes the script to script.rc in the working directory, runs the tool named by SANDIVO_RC with
// -o output and -d output.d, sends stderr to errors.txt through the shell, and reads that file
// back. The file names are fixed, so each run overwrites the last one's files. If the variable is
// unset it returns -1 and an explanation, which makes every message check fail.
ToolRun runTool(const std::string &script, const std::string &output) {
  const char *tool = std::getenv("SANDIVO_RC");
  if (tool == nullptr) return {-1, "SANDIVO_RC is not set"};
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete before the tool reads it.
  std::ofstream("script.rc") << script;
  std::string cmd = std::string(tool) + " script.rc -o " + output + " -d " + output + ".d 2> errors.txt";
  int status = std::system(cmd.c_str());
  std::ifstream in("errors.txt");
  std::stringstream s;
  s << in.rdbuf();
  return {status, s.str()};
}

TEST(ResourceCompilerTool, RefusesBadScriptsNamingTheLine) {
  // The file exists and is long enough to hold a header, so the tool must refuse it for its
  // content and not because it cannot find or read it. Rows whose place is just "script.rc" are
  // errors found at the end of the file. Because "script.rc:N" also contains "script.rc", those
  // rows accept either form. On the overflow rows: 0xFFFFFFFF cubed needs more than 64 bits. -2^31
  // * 2^31 * 2 is -2^63, the lowest 64-bit value, and dividing it by -1 has no 64-bit result.
  // 0x400 is above the 0x3FF limit of the ten-bit primary language.
  std::ofstream("bad.bmp") << "this is no bitmap, but long enough to have a header's size.....";
  struct Row {
    const char *script;
    const char *message;
    const char *where;
  } rows[] = {
      {"1 DIALOG 0,0,10,10\nBEGIN\n  EDITTEXT UNKNOWN_ID, 1,2,3,4\nEND\n", "undefined symbol UNKNOWN_ID", "script.rc:3"},
      {"STRINGTABLE\nBEGIN\n 1 \"open\nEND\n", "unterminated string", "script.rc:3"},
      {"\n1 BITMAP \"nothere.bmp\"\n", "cannot find file", "script.rc:2"},
      {"1 BITMAP \"bad.bmp\"\n", "not a .bmp file", "script.rc:1"},
      {"#ifdef X\n", "missing #endif", "script.rc"},
      {"STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", "defined twice", "script.rc:4"},
      {"#pragma code_page(1252)\n", "UTF-8", "script.rc:1"},
      {"1 DIALOG 0,0,1,1\nBEGIN\n COMBOBOX 1,2,3,4,5\nEND\n", "not supported", "script.rc:3"},
      {"1 DIALOG 0,0,1,1\nBEGIN\n", "unexpected end", "script.rc"},
      {"#include \"absent.h\"\n", "cannot find include file", "script.rc:1"},
      {"1 RCDATA { 1 }\n1 RCDATA { 2 }\n", "defined twice", "script.rc"},
      // Arithmetic that leaves 64 bits, and a sub-language that does not fit its six bits.
      {"#if 0xFFFFFFFF * 0xFFFFFFFF * 0xFFFFFFFF\n#endif\n", "overflow", "script.rc:1"},
      {"\n#if (-0x80000000 * 0x80000000 * 2) / -1\n#endif\n", "overflow", "script.rc:2"},
      {"1 RCDATA { 0xFFFFFFFF * 0xFFFFFFFF * 0xFFFFFFFF }\n", "overflow", "script.rc:1"},
      {"1 RCDATA { (-0x80000000 * 0x80000000 * 2) / -1 }\n", "overflow", "script.rc:1"},
      {"LANGUAGE 9, -1\n", "language out of range", "script.rc:1"},
      {"LANGUAGE 0x400, 1\n", "language out of range", "script.rc:1"},
  };
  for (const Row &r : rows) {
    // The output is deleted before each run, so the final check sees only what this run wrote.
    std::remove("out.cpp");
    ToolRun run = runTool(r.script, "out.cpp");
    EXPECT_NE(run.status, 0) << r.script;
    EXPECT_NE(run.errors.find(r.message), std::string::npos) << r.script << "\n" << run.errors;
    EXPECT_NE(run.errors.find(r.where), std::string::npos) << r.script << "\n" << run.errors;
    EXPECT_FALSE(std::ifstream("out.cpp").good()) << "no output after an error: " << r.script;
  }
}

// The dependency file must name the target with its colon and then each input read: the script,
// the header it includes and the data file of the RCDATA statement.
TEST(ResourceCompilerTool, DependencyFileNamesEveryFileRead) {
  std::ofstream("ids.h") << "#define IDR_X 7\n";
  std::ofstream("data.bin") << "abc";
  // IDR_X is defined only in ids.h, so the script compiles only if the include was really read.
  ToolRun run = runTool("#include \"ids.h\"\nIDR_X RCDATA \"data.bin\"\n", "ok.cpp");
  ASSERT_EQ(run.status, 0) << run.errors;
  std::ifstream dep("ok.cpp.d");
  std::stringstream s;
  s << dep.rdbuf();
  for (const char *name : {"ok.cpp:", "script.rc", "ids.h", "data.bin"})
    EXPECT_NE(s.str().find(name), std::string::npos) << name << " in " << s.str();
}

}  // namespace
