// No test seam is in the dynamic symbol table of the shipped program or module, where a
// preloaded library or another library of a host process could bind it. The seams are found
// where the sources declare them (marked SANDIVO_TEST_SEAM); the symbols are read from the ELF
// files themselves.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names in a 64-bit ELF file's dynamic symbol table, defined and undefined alike.
std::set<std::string> dynamicSymbols(const std::string &path) {
  const std::string file = readFile(path);
  std::set<std::string> names;
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return names;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    return names;
  const auto section = [&](size_t index) {
    Elf64_Shdr s{};
    const size_t at = header.e_shoff + index * header.e_shentsize;
    if (index < header.e_shnum && at + sizeof s <= file.size())
      std::memcpy(&s, file.data() + at, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr table = section(i);
    if (table.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strings = section(table.sh_link);
    for (size_t at = table.sh_offset; at + sizeof(Elf64_Sym) <= table.sh_offset + table.sh_size &&
                                      at + sizeof(Elf64_Sym) <= file.size();
         at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + at, sizeof symbol);
      const size_t name = strings.sh_offset + symbol.st_name;
      if (symbol.st_name != 0 && name < file.size()) names.insert(file.c_str() + name);
    }
  }
  return names;
}

// Every function the sources declare as a test seam.
std::set<std::string> declaredSeams() {
  const std::string source = std::getenv("SANDIVO_SOURCE_DIR");
  // One declaration on one line: the function's name, its parameters, the mark.
  const std::regex declaration(R"((\w+)\([^()\n;]*\)[ \t]*SANDIVO_TEST_SEAM[ \t]*;)");
  std::set<std::string> seams;
  for (const char *folder : {"app", "service", "pkcs11", "platform"}) {
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(source + "/" + folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      const std::string text = readFile(entry.path().string());
      for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m)
        seams.insert((*m)[1].str());
    }
  }
  return seams;
}

TEST(ShippedSymbols, NoTestSeamInTheDynamicSymbolTables) {
  const std::set<std::string> seams = declaredSeams();
  // The scan finds the seams there are, so an empty list cannot pass for a clean one.
  for (const char *known : {"sandivoInjectedFailure", "sandivoTestCardFlag"})
    EXPECT_EQ(seams.count(known), 1u) << known << " not found among the declared seams";

  for (const char *binary : {SANDIVO_PROGRAM, SANDIVO_PKCS11_MODULE}) {
    SCOPED_TRACE(binary);
    const std::set<std::string> symbols = dynamicSymbols(binary);
    // The table was read: the program imports the entry points that the module exports.
    EXPECT_EQ(symbols.count("C_Initialize"), 1u);
    for (const std::string &seam : seams) EXPECT_EQ(symbols.count(seam), 0u) << seam;
    // A seam declared some other way would still carry the project's name.
    for (const std::string &symbol : symbols)
      EXPECT_NE(symbol.rfind("sandivo", 0), 0u) << symbol;
  }
}

}  // namespace
