// Compiled resources: the tables that sandivo_rc generates from a resource script, and the
// lookups the dialog layer and the resource functions read them with.
//
// Every compiled script is one "module" (the program's resources are the module "app"). Its
// generated source registers the module during static initialisation, so any program that links
// the generated object sees it. Lookups take an HMODULE: a handle from moduleHandle() selects
// that module only; any other value (NULL, the instance handle of the program) searches every
// registered module in registration order, as if they were one executable's resources.
//
// Texts are UTF-8, the ANSI code page of this stand-in.
#pragma once

#include <windows.h>

#include <cstddef>

namespace rc {

// Predefined window classes, as the script compiler writes them (0 for any other class name).
enum ControlClassAtom : WORD {
  kClassCustom = 0,
  kClassButton = 0x80,
  kClassEdit = 0x81,
  kClassStatic = 0x82,
  kClassListBox = 0x83,
  kClassScrollBar = 0x84,
  kClassComboBox = 0x85,
};

// One control of a dialog template. Styles are final: the statement's defaults, WS_CHILD and
// WS_VISIBLE are already applied, and NOT terms already removed.
struct ControlTemplate {
  const char *className;  // "Button", "Edit", "Static", ... or a custom name such as "RICHEDIT"
  WORD classAtom;         // ControlClassAtom for the predefined classes, else 0
  const char *text;       // the control's text; "" when none or when textIsOrdinal
  bool textIsOrdinal;     // the text is a resource number (e.g. the bitmap of an SS_BITMAP static)
  WORD textOrdinal;       // that number when textIsOrdinal
  int id;                 // control id; -1 (IDC_STATIC) for none
  DWORD style;
  DWORD exStyle;
  short x, y, cx, cy;     // dialog units
  DWORD helpId;
};

// One dialog template (DIALOG or DIALOGEX).
struct DialogTemplate {
  bool extended;          // DIALOGEX
  const char *caption;    // "" when the script gives none
  DWORD style;            // WS_CAPTION added when a caption is given, DS_SETFONT when a font is
  DWORD exStyle;
  const char *fontName;   // "" when no FONT statement
  WORD pointSize;
  WORD weight;
  BYTE italic;
  BYTE charset;
  short x, y, cx, cy;     // dialog units
  const char *menu;       // "" when none
  const char *windowClass;  // "" when none
  DWORD helpId;
  const ControlTemplate *controls;
  size_t controlCount;
};

// One entry of the string table.
struct StringEntry {
  UINT id;
  WORD language;
  const char *text;   // UTF-8, NUL-terminated
  size_t length;      // bytes, without the NUL
};

// One resource of the module's directory. Types and names are numbers or upper-case names
// (the script's names are upper-cased, as the platform stores them).
//
// data/size by type:
//   RT_DIALOG (5):       data is a DialogTemplate (not the platform's binary layout)
//   RT_BITMAP (2):       data is the packed bitmap (BITMAPINFOHEADER, colours, bits), as on the
//                        platform; fileImage/fileSize is the same bitmap as a whole .bmp file
//   RT_GROUP_ICON (14):  data is the .ico file image (fileImage/fileSize the same)
//   RT_VERSION (16):     data is the version block that GetFileVersionInfoA hands out
//   anything else:       the bytes of the file or the data block, as given in the script
// Raw data is always followed by at least one zero byte that size does not count.
struct ResourceEntry {
  WORD typeId;            // 0 when typeName is set
  const char *typeName;   // upper case, or nullptr for a numbered type
  WORD nameId;            // 0 when nameStr is set
  const char *nameStr;    // upper case, or nullptr for a numbered resource
  WORD language;
  const void *data;
  DWORD size;
  const unsigned char *fileImage;  // bitmaps and icons: the complete file; else nullptr
  DWORD fileSize;
};

// One compiled script.
struct ResourceModule {
  const char *name;
  const ResourceEntry *entries;
  size_t entryCount;
  const StringEntry *strings;
  size_t stringCount;
};

// Adds a module to the process's list; the generated sources hold one static instance.
class ModuleRegistration {
 public:
  explicit ModuleRegistration(const ResourceModule &module);
};

// The handle that selects one module only (also accepted by the platform functions).
HMODULE moduleHandle(const ResourceModule &module);
// A registered module by its name ("app"), or nullptr.
const ResourceModule *findModule(const char *name);

// Lookups. A name or type is a MAKEINTRESOURCE number, "#123", or a name (case ignored).
// Language 0 (LANG_NEUTRAL) takes the first match of any language.
const ResourceEntry *findResource(HMODULE module, const char *type, const char *name,
                                  WORD language = 0);
const DialogTemplate *findDialog(HMODULE module, const char *name);
// The text of a string table entry, or nullptr when there is none (length set when found).
const char *findString(HMODULE module, UINT id, size_t *length = nullptr);
// Bitmap (RT_BITMAP) and icon group (RT_GROUP_ICON) file images, or nullptr.
const ResourceEntry *findBitmap(HMODULE module, const char *name);
const ResourceEntry *findIcon(HMODULE module, const char *name);

// LoadIconA and LoadBitmapA hand out the entry as the handle; these turn a handle back into
// its entry (nullptr for anything that is not such a handle). The handles need no freeing.
const ResourceEntry *iconFromHandle(HICON icon);
const ResourceEntry *bitmapFromHandle(HBITMAP bitmap);

}  // namespace rc

// Declares the accessor of a compiled module (sandivo_rc -m NAME), e.g. RC_DECLARE_MODULE(app);
// then rc::moduleHandle(rc::modules::app()) selects it.
#define RC_DECLARE_MODULE(name) \
  namespace rc::modules {       \
  const rc::ResourceModule &name(); \
  }
