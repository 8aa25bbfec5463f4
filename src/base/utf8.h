// Characters of several bytes in a text of bytes. A text is read as UTF-8
// when all its bytes are, else as Windows-1252, one byte a character; a cut
// that shows part of a text falls between two characters of that reading.
#pragma once

#include <cstddef>

// Whether a cut before byte i of a text (of length bytes) leaves every
// character whole: i is not inside a UTF-8 character of several bytes that
// the text holds whole. Any other byte (a Windows-1252 text's) is a
// character of its own. A cut at either end splits nothing.
bool StartsCharacter(const char* text, size_t length, size_t i);
// Whether every byte of a text belongs to a whole UTF-8 character.
bool IsUtf8(const char* text, size_t length);
