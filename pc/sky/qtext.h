// Text at the Qt boundary: TStr holds bytes, Qt holds UTF-16.
#pragma once

#include "src/base/str.h"
#include "src/base/utf8.h"

#include <QString>

#include <cstddef>
#include <string>

namespace sky {

// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString ToQString(const std::string& bytes);
inline QString ToQString(const TStr& text) { return ToQString(text.Std()); }
// The bytes read as UTF-8 (utf8) or as Windows-1252: the part of a text
// read as the whole text reads.
QString ToQString(const TStr& bytes, bool utf8);
inline bool IsUtf8(const TStr& text) { return ::IsUtf8(text.CStr(), size_t(text.Length())); }
// UTF-8 bytes.
std::string FromQString(const QString& text);
// Whether byte i of a text begins a character (a byte past its end does),
// so that a cut there splits none of several bytes (src/base/utf8.h).
inline bool StartsCharacter(const TStr& text, size_t i) {
  return ::StartsCharacter(text.CStr(), size_t(text.Length()), i);
}
// The longest start of a text in at most most bytes that splits no
// character; only that part is copied, however long the text.
TStr TextStart(const TStr& text, size_t most);
// A text in at most most (3 or more) bytes: itself when it fits, else its
// start and "...".
TStr StartWithDots(const TStr& text, size_t most);
// A text as a window's title or an entry of a list shows it: one longer
// than any screen line (a name of any length, as a file may hold one) shows
// its start and "...", so that laying it out takes no longer than a line.
constexpr size_t kLongestShownLine = 256;
QString ToShownLine(const TStr& text);
// A window's title or a dialog's caption: the name as ToShownLine shows it
// (its start and "..." when it is long), then what the window is
// (" - Panel"), whole whatever the name.
QString ToShownCaption(const TStr& name, const TStr& kind);

} // namespace sky
