// Text at the Qt boundary: TStr holds bytes, Qt holds UTF-16.
#pragma once

#include "src/base/str.h"

#include <QString>

#include <cstddef>
#include <string>

namespace sky {

// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString ToQString(const std::string& bytes);
inline QString ToQString(const TStr& text) { return ToQString(text.Std()); }
// UTF-8 bytes.
std::string FromQString(const QString& text);
// A text as a window's title or an entry of a list shows it: one longer
// than any screen line (a name of any length, as a file may hold one) shows
// its start and "...", so that laying it out takes no longer than a line.
constexpr size_t kLongestShownLine = 256;
QString ToShownLine(const TStr& text);

} // namespace sky
