// What the settings store holds on the disk, read from its file as another
// process would read it, past this process's own copy of the store: the
// values that a crash at this moment would leave for the next start.
#pragma once

#include "src/base/settings.h"

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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

} // namespace stored
