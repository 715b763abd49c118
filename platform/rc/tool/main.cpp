// sandivo_rc: compiles a resource script into C++ tables.
//   sandivo_rc SCRIPT -o OUTPUT.cpp [-m MODULE] [-I DIR]... [-D NAME[=VALUE]]... [-d DEPFILE]
#include "script.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace {

// Prints the synopsis and returns 2, which every caller passes on as the exit status for a bad
// command line.
int usage() {
  std::cerr << "usage: sandivo_rc SCRIPT -o OUTPUT.cpp [-m MODULE] [-I DIR]... "
               "[-D NAME[=VALUE]]... [-d DEPFILE]\n";
  return 2;
}

std::string escapeMake(const std::string &path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

// Accepts only a C++-style identifier: non-empty, no leading digit, and nothing but letters,
// digits and '_'.
bool validModuleName(const std::string &name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Writes through a temporary file, so an interrupted run leaves no half-written output.
bool writeFile(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  // The stream is closed by leaving the block above, so the data is complete before the temporary
  // replaces the target.
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string script, output, depfile, moduleName = "app";
  rcc::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes a flag's value either glued on ("-Ifoo" gives "foo") or from the next argument, which
    // then advances i past it.
    auto value = [&](const char *flag) -> std::string {
      if (a.size() > 2) return a.substr(2);
      if (i + 1 >= argc) throw std::runtime_error(std::string("missing value after ") + flag);
      return argv[++i];
    };
    try {
      // rfind at position 0 is a prefix test, so "-ofoo" and "-o foo" both match here.
      if (a.rfind("-o", 0) == 0) output = value("-o");
      else if (a.rfind("-m", 0) == 0) moduleName = value("-m");
      else if (a.rfind("-I", 0) == 0) options.includeDirs.push_back(value("-I"));
      else if (a.rfind("-d", 0) == 0) depfile = value("-d");
      else if (a.rfind("-D", 0) == 0) {
        std::string d = value("-D");
        auto eq = d.find('=');
        // A bare "-DNAME" defines NAME as "1", "-DNAME=" gives an empty value, and a repeated NAME
        // keeps its last value.
        options.defines[d.substr(0, eq)] = eq == std::string::npos ? "1" : d.substr(eq + 1);
      } else if (!a.empty() && a[0] == '-') return usage();
      else if (script.empty()) script = a;
      else return usage();
    } catch (const std::exception &e) {
      std::cerr << "sandivo_rc: " << e.what() << "\n";
      return usage();
    }
  }
  if (script.empty() || output.empty()) return usage();
  if (!validModuleName(moduleName)) {
    std::cerr << "sandivo_rc: the module name must be a C++ identifier\n";
    return 2;
  }
  try {
    rcc::Script compiled = rcc::compileScript(script, options);
    if (!writeFile(output, rcc::generateSource(compiled, moduleName))) {
      std::cerr << "sandivo_rc: cannot write " << output << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    if (!depfile.empty()) {
      // Builds "OUTPUT: DEP1 DEP2..." with each dependency on its own backslash-continued line.
      std::string deps = escapeMake(output) + ":";
      for (auto &d : compiled.dependencies) deps += " \\\n  " + escapeMake(d);
      deps += "\n";
      if (!writeFile(depfile, deps)) {
        std::cerr << "sandivo_rc: cannot write " << depfile << "\n";
        return 1;
      }
    }
  } catch (const std::exception &e) {
    // Compile and write failures exit with 1, unlike the usage errors above, which exit with 2.
    std::cerr << "sandivo_rc: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
