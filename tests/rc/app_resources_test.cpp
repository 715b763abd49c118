// The program's own resources (app/res), read the way the program reads them.
#include "resource.h"
#include "resource_tables.h"
#include "winres_api.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Control ids of the standard OK and Cancel buttons, used as expected ids in kControls for the
// main dialog's default and close buttons.
constexpr int IDOK_ = 1, IDCANCEL_ = 2;

// Style bits and type masks, kept local with a trailing underscore. SS_TYPEMASK_ keeps the low
// five bits and BS_TYPEMASK_ the low four, which select the kind of static or button. They are
// compared as a whole after masking, not as single flags.
constexpr DWORD WS_CHILD_ = 0x40000000, WS_VISIBLE_ = 0x10000000, WS_BORDER_ = 0x00800000,
                WS_VSCROLL_ = 0x00200000, WS_GROUP_ = 0x00020000, WS_TABSTOP_ = 0x00010000,
                WS_POPUP_ = 0x80000000, WS_CAPTION_ = 0x00C00000, WS_SYSMENU_ = 0x00080000,
                DS_MODALFRAME_ = 0x80, WS_EX_APPWINDOW_ = 0x40000, ES_MULTILINE_ = 0x4,
                ES_PASSWORD_ = 0x20, ES_AUTOVSCROLL_ = 0x40, ES_AUTOHSCROLL_ = 0x80,
                ES_READONLY_ = 0x800, SS_BITMAP_ = 0xE, SS_ETCHEDHORZ_ = 0x10,
                SS_REALSIZEIMAGE_ = 0x800, SS_SUNKEN_ = 0x1000, SS_TYPEMASK_ = 0x1F,
                BS_TYPEMASK_ = 0xF, BS_DEFPUSHBUTTON_ = 0x1, BS_AUTOCHECKBOX_ = 0x3,
                BS_GROUPBOX_ = 0x7;

// Missing ids give an empty string, because LoadStringA returns 0 for them. A text too long for
// the 1024-byte buffer comes back cut, as MissingIdsAndSmallBuffers shows for small buffers.
std::string loadString(UINT id) {
  char buffer[1024];
  int n = LoadStringA(nullptr, id, buffer, sizeof buffer);
  return std::string(buffer, n);
}

// The size test comes first so that s.size() - tail.size() cannot wrap for a short s. An empty
// tail always matches.
bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The messages are checked by their fixed endings and markers, not in full, so the rest of each
// text can change freely.
TEST(AppStrings, TextsAsTheMessagesNeedThem) {
  const std::string address = "podpora@example.si";
  EXPECT_TRUE(endsWith(loadString(IDS_SYSTEM_ERROR), "pomoč uporabnikom " + address + "."));
  EXPECT_TRUE(endsWith(loadString(IDS_CERT_NOT_AVAILABLE), "pomoč uporabnikom " + address + "."));
  // The trailing space after the full stop is part of the expected ending; dropping it from the
  // resource fails this check.
  EXPECT_TRUE(endsWith(loadString(IDS_CARD_NOT_FOUND), "pomoč uporabnikom " + address + ". "));
  // The text ends with a CR LF pair and then %s, so the value formatted into it starts on a line
  // of its own.
  EXPECT_TRUE(endsWith(loadString(IDS_EXPORT_DONE), "v datoteko:\r\n%s"));
  const std::string notice = loadString(IDS_CARD_PICKUP_NOTICE);
  EXPECT_NE(notice.find("nekaj minut. \nProsimo"), std::string::npos);
  EXPECT_NE(notice.find("iz računalnika. \nPo koncu"), std::string::npos);
  // Exactly two line breaks, both bare LF, each found right after ". " by the two finds above.
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 2);
  EXPECT_EQ(loadString(IDS_ABOUTBOX), "&About Quenlo...");
  EXPECT_EQ(loadString(IDS_CERT_DECODE), "Napaka pi branju certifikata iz datoteke '%s': %d");
  const std::string server = loadString(IDS_DEFAULT_SERVER);
  // rfind with start position 0 looks only at offset 0, so this is a starts-with test.
  EXPECT_EQ(server.rfind("https://", 0), 0u);
  EXPECT_TRUE(endsWith(server, "/ca/CertificateServer/services/cserverSOAP"));
  // Every id from 101 to 140 has a text.
  for (UINT id = 101; id <= 140; ++id) EXPECT_FALSE(loadString(id).empty()) << id;
  // The question after a failed write names the log that takes the certificate instead.
  EXPECT_NE(loadString(IDS_CERT_WRITE_RETRY).find("C:\\Temp\\trelvik.log"), std::string::npos);
}

TEST(AppStrings, MissingIdsAndSmallBuffers) {
  // The buffer is prefilled so the test can see that a failed load clears it to an empty string.
  char buffer[8] = "junk";
  // The error is reset first, so the value read back at the next check comes from this call alone.
  SetLastError(0);
  EXPECT_EQ(LoadStringA(nullptr, 4321, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadStringA(nullptr, IDS_ERROR_CAPTION, nullptr, 10), 0);
  EXPECT_EQ(LoadStringA(nullptr, IDS_ERROR_CAPTION, buffer, 0), 0);
  // "Referenčna ...": a cut never splits the two bytes of "č".
  char small[9];
  // Nine bytes leave eight for text plus one for the NUL. "Referen" is 7 bytes and "č" needs 2
  // more, making 9 > 8, so the whole character is dropped and 7 is returned.
  int n = LoadStringA(nullptr, IDS_REFERENCE_CHARACTERS, small, sizeof small);
  EXPECT_EQ(n, 7);
  EXPECT_STREQ(small, "Referen");
  // "Napaka" is 6 bytes and fits in the 8 available, so it comes back whole with its length.
  EXPECT_EQ(LoadStringA(nullptr, IDS_ERROR_CAPTION, small, sizeof small), 6);
  EXPECT_STREQ(small, "Napaka");
}

// One expected control. index is the position in the dialog's controls array, not the control id.
// A typeMask of 0 makes the type check 0 == 0, which always passes.
struct DialogRow {
  int dialog;
  size_t index;
  const char *className;
  const char *text;
  int ordinal;  // bitmap number, or -1
  int id;
  DWORD set;    // style bits that must be set
  DWORD clear;  // style bits that must be clear
  DWORD typeMask, type;
  short x, y, cx, cy;
};

// The table is sparse: some positions are skipped, for example index 7 of the main dialog, and
// those controls are not checked. The clear bits pin contrasts, such as the reference edit lacking
// ES_PASSWORD_ and the settings group box lacking WS_VISIBLE_.
const DialogRow kControls[] = {
    {IDD_ABOUTBOX, 0, "Static", "", IDB_ABOUT, -1, WS_CHILD_ | WS_VISIBLE_, 0, SS_TYPEMASK_, SS_BITMAP_, 0, 0, 242, 146},
    {IDD_QUENLO_DIALOG, 0, "Edit", "", -1, IDC_REFERENCE, WS_VISIBLE_ | WS_BORDER_ | WS_TABSTOP_ | ES_AUTOHSCROLL_, ES_PASSWORD_, 0, 0, 93, 49, 172, 14},
    {IDD_QUENLO_DIALOG, 1, "Edit", "", -1, IDC_PASSWORD_FIELD, WS_VISIBLE_ | WS_BORDER_ | WS_TABSTOP_ | ES_PASSWORD_, 0, 0, 0, 328, 49, 65, 14},
    {IDD_QUENLO_DIALOG, 2, "Button", "Trelviki", -1, IDOK_, WS_TABSTOP_, 0, BS_TYPEMASK_, BS_DEFPUSHBUTTON_, 334, 73, 59, 14},
    {IDD_QUENLO_DIALOG, 3, "Button", "Zapri", -1, IDCANCEL_, WS_TABSTOP_, 0, BS_TYPEMASK_, 0, 266, 73, 59, 14},
    {IDD_QUENLO_DIALOG, 4, "Button", "Navodila", -1, IDC_MANUAL, WS_TABSTOP_, 0, BS_TYPEMASK_, 0, 7, 73, 59, 14},
    {IDD_QUENLO_DIALOG, 5, "Static", "", IDB_BANNER, -1, SS_REALSIZEIMAGE_ | SS_SUNKEN_, 0, SS_TYPEMASK_, SS_BITMAP_, 7, 7, 387, 31},
    {IDD_QUENLO_DIALOG, 6, "Static", "Referenčna številka:", -1, -1, WS_GROUP_, 0, SS_TYPEMASK_, 0, 12, 53, 66, 8},
    {IDD_QUENLO_DIALOG, 8, "Button", "Nastavitve", -1, IDC_SETTINGS, WS_TABSTOP_, 0, BS_TYPEMASK_, 0, 74, 73, 59, 14},
    {IDD_MANUAL, 0, "Static", "", IDB_MANUAL_BANNER, -1, 0, 0, SS_TYPEMASK_, SS_BITMAP_, 0, 0, 459, 35},
    {IDD_MANUAL, 1, "RICHEDIT", "", -1, IDC_MANUAL_TITLE, ES_READONLY_, WS_BORDER_ | WS_TABSTOP_ | ES_MULTILINE_, 0, 0, 0, 35, 425, 14},
    {IDD_MANUAL, 2, "RICHEDIT", "", -1, IDC_MANUAL_BODY, ES_READONLY_ | ES_MULTILINE_ | ES_AUTOVSCROLL_ | WS_VSCROLL_, WS_BORDER_ | WS_TABSTOP_, 0, 0, 0, 51, 425, 264},
    {IDD_SELECT_PASSWORD, 2, "Static", "Please select a strong password for private key protection.", -1, IDC_PASSWORD_PROMPT, 0, 0, SS_TYPEMASK_, 0, 7, 7, 215, 23},
    {IDD_SELECT_PASSWORD, 3, "Static", "", -1, -1, 0, 0, SS_TYPEMASK_, SS_ETCHEDHORZ_, 7, 36, 215, 1},
    {IDD_SELECT_PASSWORD, 6, "Edit", "", -1, IDC_PASSWORD, ES_PASSWORD_ | WS_TABSTOP_, 0, 0, 0, 73, 44, 149, 14},
    {IDD_SELECT_PASSWORD, 7, "Edit", "", -1, IDC_PASSWORD_CONFIRM, ES_PASSWORD_ | WS_TABSTOP_, 0, 0, 0, 74, 63, 148, 14},
    {IDD_SETTINGS, 3, "Button", "Nastavitve delovanja", -1, -1, 0, WS_VISIBLE_, BS_TYPEMASK_, BS_GROUPBOX_, 7, 8, 175, 34},
    {IDD_SETTINGS, 4, "Button", "Uporabi proxy strežnik", -1, IDC_USE_PROXY, WS_VISIBLE_ | WS_TABSTOP_, 0, BS_TYPEMASK_, BS_AUTOCHECKBOX_, 13, 18, 85, 10},
    {IDD_SETTINGS, 5, "Button", "Shrani certifikat na pametno kartico", -1, IDC_SMART_CARD, WS_TABSTOP_, WS_VISIBLE_, BS_TYPEMASK_, BS_AUTOCHECKBOX_, 15, 22, 130, 10},
    {IDD_SETTINGS, 11, "Edit", "", -1, IDC_PROXY_PASSWORD, WS_TABSTOP_, ES_PASSWORD_, 0, 0, 60, 87, 114, 14},
    {IDD_SETTINGS, 13, "Edit", "", -1, IDC_PROXY_PORT, WS_TABSTOP_, 0x2000 /* ES_NUMBER */, 0, 0, 60, 49, 40, 14},
};

TEST(AppDialogs, ControlsWithIdsStylesAndRectangles) {
  for (const DialogRow &r : kControls) {
    // The trace names the dialog and the index, so a failure points to its table row.
    SCOPED_TRACE("dialog " + std::to_string(r.dialog) + " control " + std::to_string(r.index));
    const rc::DialogTemplate *d = rc::findDialog(nullptr, MAKEINTRESOURCEA(r.dialog));
    ASSERT_NE(d, nullptr);
    // The index is asserted in range before it is used to index controls.
    ASSERT_LT(r.index, d->controlCount);
    const rc::ControlTemplate &c = d->controls[r.index];
    EXPECT_STREQ(c.className, r.className);
    EXPECT_STREQ(c.text, r.text);
    // textIsOrdinal must agree with the row: true exactly when an ordinal number is expected.
    // textOrdinal is compared only in that case.
    EXPECT_EQ(c.textIsOrdinal, r.ordinal >= 0);
    if (r.ordinal >= 0) {
      EXPECT_EQ(c.textOrdinal, r.ordinal);
    }
    EXPECT_EQ(c.id, r.id);
    // Every bit in set must be present, while other bits are allowed.
    EXPECT_EQ(c.style & r.set, r.set) << std::hex << c.style;
    EXPECT_EQ(c.style & r.clear, 0u) << std::hex << c.style;
    // Each control must be a child window, whatever its row says.
    EXPECT_EQ(c.style & WS_CHILD_, WS_CHILD_);
    EXPECT_EQ(c.style & r.typeMask, r.type);
    EXPECT_EQ(c.x, r.x);
    EXPECT_EQ(c.y, r.y);
    EXPECT_EQ(c.cx, r.cx);
    EXPECT_EQ(c.cy, r.cy);
  }
}

// Checks caption, size, control count, template kind, extended style and font for each of the five
// dialogs.
TEST(AppDialogs, Headers) {
  struct Row {
    int id;
    const char *caption;
    short cx, cy;
    size_t controls;
    bool visible, extended;
    DWORD exStyle;
  } rows[] = {
      {IDD_ABOUTBOX, "About Quenlo", 242, 146, 1, false, false, 0},
      {IDD_QUENLO_DIALOG, "Trelvik digitalnega potrdila", 400, 94, 9, true, true, WS_EX_APPWINDOW_},
      {IDD_MANUAL, "Navodila za uporabo", 425, 316, 3, false, false, 0},
      {IDD_SELECT_PASSWORD, "Select Password", 229, 106, 8, false, false, 0},
      {IDD_SETTINGS, "Nastavitve", 189, 138, 14, false, true, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.caption);
    const rc::DialogTemplate *d = rc::findDialog(nullptr, MAKEINTRESOURCEA(r.id));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, r.caption);
    EXPECT_EQ(d->cx, r.cx);
    EXPECT_EQ(d->cy, r.cy);
    EXPECT_EQ(d->controlCount, r.controls);
    EXPECT_EQ(d->extended, r.extended);
    EXPECT_EQ(d->exStyle, r.exStyle);
    // All five dialogs need the popup, caption, system menu and modal frame bits. Only the main
    // dialog must also be visible.
    DWORD frame = WS_POPUP_ | WS_CAPTION_ | WS_SYSMENU_ | DS_MODALFRAME_;
    EXPECT_EQ(d->style & frame, frame);
    EXPECT_EQ((d->style & WS_VISIBLE_) != 0, r.visible);
    EXPECT_STREQ(d->fontName, "MS Sans Serif");
    EXPECT_EQ(d->pointSize, 8);
  }
  // The settings dialog's framework layout record: only its version word 0.
  HRSRC layout = FindResourceA(nullptr, MAKEINTRESOURCEA(IDD_SETTINGS), "AFX_DIALOG_LAYOUT");
  // The record must be exactly two bytes long.
  ASSERT_NE(layout, nullptr);
  ASSERT_EQ(SizeofResource(nullptr, layout), 2u);
  // Only two bytes are compared. The literal's own terminator is not part of the comparison.
  EXPECT_EQ(std::memcmp(LockResource(LoadResource(nullptr, layout)), "\0\0", 2), 0);
}

TEST(AppDocuments, RtfDocumentsFoundWhateverTheCase) {
  // All three spellings must find the same resources, so type names are matched without regard to
  // case.
  for (const char *type : {"RTFDocument", "RTFDOCUMENT", "rtfdocument"}) {
    for (int id : {IDR_MANUAL_TITLE, IDR_MANUAL_BODY}) {
      HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(id), type);
      ASSERT_NE(r, nullptr) << type << " " << id;
      DWORD size = SizeofResource(nullptr, r);
      auto *text = static_cast<const char *>(LockResource(LoadResource(nullptr, r)));
      ASSERT_NE(text, nullptr);
      // Taken as a NUL-terminated text by the manual: no NUL inside, one after.
      EXPECT_EQ(std::strlen(text), size);
      // The head is cut to at most 64 bytes so that a failure prints a short prefix.
      const std::string head(text, std::min<DWORD>(size, 64));
      EXPECT_EQ(head.rfind("{\\rtf1\\ansi\\ansicpg1250", 0), 0u) << head;
      // std::string(text) stops at the terminator. Once the length check holds, the search
      // therefore covers the whole document.
      EXPECT_NE(std::string(text).find("\\deflang1060"), std::string::npos);
      EXPECT_EQ(std::string(text).find("\\pict"), std::string::npos);
    }
  }
  // Id 136 has no RTF document, so the lookup must fail.
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(136), "RTFDocument"), nullptr);
}

// Width, height and bits per pixel from a packed bitmap's BITMAPINFOHEADER.
void bitmapShape(const void *dib, int32_t &w, int32_t &h, uint16_t &bits) {
  // BITMAPINFOHEADER keeps the width at offset 4, the height at 8 and the bit count at 14, after
  // the two-byte plane count at 12. memcpy avoids unaligned reads.
  auto *p = static_cast<const unsigned char *>(dib);
  std::memcpy(&w, p + 4, 4);
  std::memcpy(&h, p + 8, 4);
  std::memcpy(&bits, p + 14, 2);
}

TEST(AppPictures, BitmapsAndIconInTheirSizes) {
  struct Row {
    int id;
    int32_t w, h;
    uint16_t bits;
  } rows[] = {{IDB_ABOUT, 363, 237, 8}, {IDB_BANNER, 579, 48, 24}, {IDB_BANNER_WIDE, 640, 37, 24}, {IDB_MANUAL_BANNER, 688, 57, 24}};
  for (const Row &r : rows) {
    // The resource data begins at the info header, with no file header before it; that is why
    // bitmapShape reads from offset 0.
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(r.id), RT_BITMAP);
    ASSERT_NE(res, nullptr) << r.id;
    int32_t w, h;
    uint16_t bits;
    bitmapShape(LockResource(LoadResource(nullptr, res)), w, h, bits);
    EXPECT_EQ(w, r.w);
    EXPECT_EQ(h, r.h);
    EXPECT_EQ(bits, r.bits);
    // LoadBitmapA's handle maps back to its entry, whose fileImage is the full bitmap file and so
    // starts with "BM".
    const rc::ResourceEntry *file = rc::bitmapFromHandle(LoadBitmapA(nullptr, MAKEINTRESOURCEA(r.id)));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::memcmp(file->fileImage, "BM", 2), 0);
  }
  const rc::ResourceEntry *icon = rc::iconFromHandle(LoadIconA(nullptr, MAKEINTRESOURCEA(IDR_MAINFRAME)));
  ASSERT_NE(icon, nullptr);
  // An icon file holds a 6-byte header (reserved word, type word, image count) and then one
  // 16-byte directory entry per image.
  const unsigned char *ico = icon->fileImage;
  // 38 bytes cover the header plus the two entries the loop reads.
  ASSERT_GE(icon->fileSize, 6u + 32u);
  EXPECT_EQ(ico[2] | ico[3] << 8, 1) << "an icon file";
  // The count is asserted rather than expected, because the loop below reads two entries.
  ASSERT_EQ(ico[4] | ico[5] << 8, 2) << "two images";
  for (int i = 0; i < 2; ++i) {
    const unsigned char *entry = ico + 6 + 16 * i;
    // Entry bytes 0 and 1 hold width and height, so the first image is 32×32 and the second 16×16.
    // Byte 2 holds the colour count.
    EXPECT_EQ(entry[0], i == 0 ? 32 : 16);
    EXPECT_EQ(entry[1], i == 0 ? 32 : 16);
    EXPECT_EQ(entry[2], 16) << "16 colours";
  }
  EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(4321)), nullptr);
}

TEST(AppManifest, AsInvokerAndDpiAware) {
  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(1), RT_MANIFEST);
  ASSERT_NE(r, nullptr);
  // The length comes from SizeofResource, because the manifest data carries no terminator.
  std::string xml(static_cast<const char *>(LockResource(LoadResource(nullptr, r))), SizeofResource(nullptr, r));
  EXPECT_NE(xml.find("level=\"asInvoker\" uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(xml.find(">true</dpiAware>"), std::string::npos);
}

std::string ownExecutable() {
  char path[4096];
  // readlink writes no NUL, so the returned length builds the string. One byte is kept spare, and
  // 0 or an error gives an empty path.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, n) : std::string();
}

// As the main dialog reads its title's version.
std::string productVersionOf(const std::string &file) {
  // The handle starts at 1 so the next check can see the call write 0 into it.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeA(file.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return "<no size>";
  // The block is one byte larger than the reported size, and that larger size is passed on.
  std::vector<char> block(size + 1);
  if (!GetFileVersionInfoA(file.c_str(), handle, size + 1, block.data())) return "<no block>";
  void *value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\ProductVersion", &value, &length))
    return "<no value>";
  // value points into block, so it is copied into a std::string before block is destroyed on
  // return.
  return static_cast<const char *>(value);
}

TEST(AppVersion, ProductVersionOfTheRunningProgram) {
  std::string self = ownExecutable();
  ASSERT_FALSE(self.empty());
  EXPECT_EQ(productVersionOf(self), "3.5.0.0");
  // The program may know itself by a platform path that names the same module.
  std::string base = self.substr(self.find_last_of('/') + 1);
  // A Windows-style path with the same base name plus ".exe" must resolve to this same module.
  EXPECT_EQ(productVersionOf("C:\\Program Files\\Sandivo\\" + base + ".exe"), "3.5.0.0");

  // A null handle pointer is accepted by the size query.
  std::vector<char> block(GetFileVersionInfoSizeA(self.c_str(), nullptr));
  ASSERT_TRUE(GetFileVersionInfoA(self.c_str(), 0, block.size(), block.data()));
  void *value;
  UINT length;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
  // The major number sits in the high 16 bits and the minor in the low 16, so 0x00030005 reads as
  // 3.5. The low word pair of 0 adds .0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030005u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00030005u);
  EXPECT_EQ(fixed->dwFileFlags & VS_FF_SPECIALBUILD, static_cast<DWORD>(VS_FF_SPECIALBUILD));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  for (const char *key : {"FileVersion", "SpecialBuild"}) {
    ASSERT_TRUE(VerQueryValueA(block.data(), (std::string("\\StringFileInfo\\040904b0\\") + key).c_str(), &value, &length));
    EXPECT_STREQ(static_cast<const char *>(value), std::string(key) == "FileVersion" ? "3.5.0.0" : "1");
  }
}

TEST(AppVersion, OtherFilesAndShortBuffersGiveNothing) {
  SetLastError(0);
  // A file without version resources gives 0 with a type error, while a path that does not exist
  // gives a file error.
  EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\nowhere\\other.exe", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);

  std::string self = ownExecutable();
  DWORD size = GetFileVersionInfoSizeA(self.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  // A buffer one byte short of the reported size must be refused.
  EXPECT_FALSE(GetFileVersionInfoA(self.c_str(), 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // value and length are preset to non-zero values, so the next checks prove that a failed query
  // resets them to null and 0.
  void *value = &size;
  UINT length = 7;
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &length));
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(length, 0u);
}

TEST(AppResources, HandlesThatAreNoResourcesGiveNothing) {
  int notAResource = 0;
  // The handle points at a plain int, not a resource entry, and each call must recognise that and
  // return nothing.
  HRSRC bogus = reinterpret_cast<HRSRC>(&notAResource);
  EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
  EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
  EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
  EXPECT_EQ(FindResourceA(nullptr, nullptr, RT_BITMAP), nullptr);
  EXPECT_EQ(rc::findDialog(nullptr, MAKEINTRESOURCEA(4321)), nullptr);
  EXPECT_EQ(rc::iconFromHandle(reinterpret_cast<HICON>(&notAResource)), nullptr);
  EXPECT_EQ(rc::bitmapFromHandle(nullptr), nullptr);
}

}  // namespace
