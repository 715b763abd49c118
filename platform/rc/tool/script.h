// The resource-script compiler's model: what a script declares, before it is written out as C++.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace rcc {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A resource type or name: a number or an upper-case name.
struct Ident {
  bool isName = false;
  uint16_t number = 0;
  std::string name;
};

struct Control {
  std::string className;
  uint16_t classAtom = 0;
  std::string text;
  bool textIsOrdinal = false;
  uint16_t textOrdinal = 0;
  int32_t id = -1;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  uint32_t helpId = 0;
};

struct Dialog {
  bool extended = false;
  std::string caption;
  uint32_t style = 0;
  uint32_t exStyle = 0;
  std::string fontName;
  uint16_t pointSize = 0;
  uint16_t weight = 0;
  uint8_t italic = 0;
  uint8_t charset = 0;
  int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::string menu;
  std::string windowClass;
  uint32_t helpId = 0;
  std::vector<Control> controls;
};

struct Resource {
  Ident type;
  Ident name;
  uint16_t language = 0;
  std::vector<uint8_t> data;   // raw resources, version block, bitmap/icon file image
  bool isDialog = false;
  Dialog dialog;
};

struct StringEntry {
  uint32_t id = 0;
  uint16_t language = 0;
  std::string text;
};

struct Script {
  std::vector<Resource> resources;
  std::vector<StringEntry> strings;
  std::vector<std::string> dependencies;  // every file read
};

struct Options {
  std::vector<std::string> includeDirs;
  std::map<std::string, std::string> defines;
};

// Reads and compiles a script; throws Error with "file:line: message".
Script compileScript(const std::string &path, const Options &options);

// Writes the C++ source that holds the tables and registers them as the module moduleName.
std::string generateSource(const Script &script, const std::string &moduleName);

}  // namespace rcc
