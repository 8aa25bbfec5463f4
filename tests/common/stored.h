// What the settings store holds on the disk, read from its file as another
// process would read it, past this process's own copy of the store: the
// values that a crash at this moment would leave for the next start.
#pragma once

#include "src/base/settings.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace stored {

// The whole file (empty when there is none).
inline std::string File() {
  std::ifstream in(SettingsFilePath().Std(), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::string Folded(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value as its line shows it: "int NAME=12" gives "12", "str NAME=TEXT"
// gives "TEXT" (as written, its escapes left as they are); nothing when the
// file has no line of that name. Names are compared without regard to case.
inline std::optional<std::string> Value(const std::string& name) {
  std::istringstream lines(File());
  std::optional<std::string> found;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 5 || (line.compare(0, 4, "int ") != 0 && line.compare(0, 4, "str ") != 0)) continue;
    const size_t eq = line.find('=', 4);
    if (eq == std::string::npos) continue;
    if (Folded(line.substr(4, eq - 4)) == Folded(name)) found = line.substr(eq + 1);
  }
  return found;
}

// The value, or "(none)" when the file holds none: for comparisons that
// name what was missing.
inline std::string Shown(const std::string& name) { return Value(name).value_or("(none)"); }

// Another running copy of the program writes the file: each of `lines`
// ("int NAME=12", "str NAME=TEXT") in place of the lines of its name, and
// the names in `gone` taken out, in a new file renamed over the old one.
inline void WrittenByAnotherCopy(const std::vector<std::string>& lines, const std::vector<std::string>& gone = {}) {
  auto nameOf = [](const std::string& line) {
    const size_t eq = line.find('=', 4);
    return line.size() < 5 || eq == std::string::npos ? std::string() : Folded(line.substr(4, eq - 4));
  };
  std::vector<std::string> names;
  for (const std::string& line : lines) names.push_back(nameOf(line));
  for (const std::string& name : gone) names.push_back(Folded(name));
  std::istringstream old(File());
  std::string written;
  for (std::string line; std::getline(old, line);) {
    const std::string name = nameOf(line);
    bool replaced = false;
    for (const std::string& n : names) replaced |= !name.empty() && n == name;
    if (!replaced) written += line + "\n";
  }
  for (const std::string& line : lines) written += line + "\n";
  const std::string path = SettingsFilePath().Std();
  std::ofstream(path + ".other", std::ios::binary | std::ios::trunc) << written;
  std::rename((path + ".other").c_str(), path.c_str());
}

} // namespace stored
