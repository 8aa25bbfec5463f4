/*
 * Implements TStr, a heap byte string that keeps a terminating zero and stores its length plus one
 * in size_, along with UTF-8 cut helpers, printf-style formatting, number parsing, TParamStr
 * placeholder expansion and the error-recording functions. Assignments go through Adopt, which
 * builds the new buffer before it frees the old one. Errors flow through ThrowError, which records
 * the message in a process-wide atomic pointer and throws TError. RecordCurrentException and
 * RecordException turn other exceptions into one of the static messages. Nothing is recorded while
 * a TDestructorScope is open on the calling thread.
 */
#include "src/base/str.h"
#include "src/base/utf8.h"

#include "platform/guihost.h"
#include "platform/sys.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

// ---------------------------------------------------------------- TStr

namespace {
// Copies length bytes and adds the terminator. A null data is only read when length is nonzero, so
// ("", 0) and (nullptr, 0) both give an empty text.
char* NewText(const char* data, uint32_t length) {
  char* p = static_cast<char*>(std::malloc(size_t(length) + 1));
  if (!p) throw std::bad_alloc();
  if (length) std::memcpy(p, data, length);
  p[length] = 0;
  return p;
}
} // namespace

// The empty string still owns a one-byte buffer, so text_ can be read as a C string at once.
TStr::TStr() : text_(NewText("", 0)), size_(1) {}
TStr::TStr(const char* text) : text_(nullptr), size_(1) { Adopt(text ? text : "", text ? uint32_t(std::strlen(text)) : 0); }
TStr::TStr(const char* data, uint32_t length) : text_(nullptr), size_(1) { Adopt(data, length); }
// Copies only the bytes before other's terminator; size_ - 1 is the length.
TStr::TStr(const TStr& other) : text_(nullptr), size_(1) { Adopt(other.text_, other.size_ - 1); }

TStr::~TStr() {
  // The open scope stops any error raised while freeing from overwriting the recorded last error.
  TDestructorScope scope;
  std::free(text_);
}

void TStr::Adopt(const char* data, uint32_t length) {
  char* p = NewText(data, length); // allocate first: self-assignment stays valid
  std::free(text_);
  text_ = p;
  size_ = length + 1;
}

TStr& TStr::operator=(const TStr& other) {
  if (this != &other) Adopt(other.text_, other.size_ - 1);
  return *this;
}

TStr& TStr::operator=(const char* text) {
  AssignCStr(text);
  return *this;
}

// Takes at most size - 1 bytes and stops early at a zero byte. With size 4 and "abcdef" the result
// is "abc"; with size 0 or 1 it is empty.
void TStr::Set(const char* text, uint32_t size) {
  uint32_t n = 0;
  while (n + 1 < size && text[n]) ++n;
  Adopt(text, n);
}

// If the copy fails, the string is left empty rather than holding freed memory. MemoryLow is
// recorded and rethrown as a TError.
void TStr::AssignCStr(const char* text) {
  try {
    Adopt(text ? text : "", text ? uint32_t(std::strlen(text)) : 0);
  } catch (const std::bad_alloc&) {
    std::free(text_);
    text_ = nullptr;
    size_ = 1;
    text_ = static_cast<char*>(std::calloc(1, 1));
    RecordCurrentException();
    RethrowError();
  }
}

// Reads a length-prefixed buffer: byte 0 holds the count. It writes a zero after the text, so the
// buffer must have room for count + 2 bytes.
void TStr::AssignPStr(unsigned char* buffer) {
  unsigned length = buffer[0];
  buffer[length + 1] = 0;
  Adopt(reinterpret_cast<const char*>(buffer + 1), length);
}

// Writes at most 255 bytes as a length-prefixed buffer and turns each '\n' into '\r'. It returns
// the bytes that did not fit; for a 300-byte text, the last 45 bytes come back.
TStr TStr::ToPStr(unsigned char* buffer) const {
  uint32_t length = std::min<uint32_t>(size_ - 1, 255);
  buffer[0] = static_cast<unsigned char>(length);
  for (uint32_t i = 0; i < length; ++i) buffer[i + 1] = text_[i] == '\n' ? '\r' : static_cast<unsigned char>(text_[i]);
  buffer[length + 1] = 0;
  return TStr(text_ + length, size_ - 1 - length);
}

bool TStr::operator==(const TStr& o) const {
  // Equal sizes are checked first, so texts of different lengths never reach memcmp.
  return size_ == o.size_ && std::memcmp(text_, o.text_, size_ - 1) == 0;
}

bool TStr::operator<(const TStr& o) const {
  uint32_t n = std::min(size_, o.size_) - 1;
  int c = std::memcmp(text_, o.text_, n); // memcmp compares unsigned bytes
  if (c != 0) return c < 0;
  // A shared prefix orders the shorter text first: for "ab" < "abc", n is 2, memcmp finds no
  // difference, and sizes 3 < 4 decide.
  return size_ < o.size_;
}

// A nonzero first searches from the front, a zero first from the back. Returns -1 when ch is
// absent.
int32_t TStr::Find(char ch, int first) const {
  int32_t len = Length();
  if (first) {
    for (int32_t i = 0; i < len; ++i)
      if (text_[i] == ch) return i;
  } else {
    for (int32_t i = len - 1; i >= 0; --i)
      if (text_[i] == ch) return i;
  }
  return -1;
}

int32_t TStr::FindStr(const TStr& other) const {
  uint32_t n = other.size_ - 1, len = size_ - 1;
  // An empty other matches at index 0.
  if (n > len) return -1;
  for (uint32_t i = 0; i + n <= len; ++i)
    if (std::memcmp(text_ + i, other.text_, n) == 0) return int32_t(i);
  return -1;
}

TStr& TStr::operator+=(const TStr& other) {
  uint32_t a = size_ - 1, b = other.size_ - 1;
  char* p = static_cast<char*>(std::malloc(size_t(a) + b + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, text_, a);
  std::memcpy(p + a, other.text_, b); // other may be *this: copy before freeing
  p[a + b] = 0;
  std::free(text_);
  text_ = p;
  size_ = a + b + 1;
  return *this;
}

// Negative start counts from 0, and count is clipped to the text's end. On "hello", Mid(2, 10)
// gives "llo", and Mid(5, 1) gives "".
TStr TStr::Mid(int32_t start, int32_t count) const {
  int32_t len = Length();
  if (start < 0) start = 0;
  if (start >= len) return TStr();
  if (count > len - start) count = len - start;
  if (count <= 0) return TStr();
  return TStr(text_ + start, uint32_t(count));
}

// Changes ASCII letters only; bytes above 0x7F are left alone.
void TStr::ToUpper() {
  for (uint32_t i = 0; i + 1 < size_; ++i)
    if (text_[i] >= 'a' && text_[i] <= 'z') text_[i] = char(text_[i] - 'a' + 'A');
}

void TStr::ToLower() {
  for (uint32_t i = 0; i + 1 < size_; ++i)
    if (text_[i] >= 'A' && text_[i] <= 'Z') text_[i] = char(text_[i] - 'A' + 'a');
}

// Compacts the text in place: r reads, w writes, and the buffer never grows.
void TStr::RemoveChar(char ch) {
  uint32_t w = 0;
  for (uint32_t r = 0; r + 1 < size_; ++r)
    if (text_[r] != ch) text_[w++] = text_[r];
  text_[w] = 0;
  size_ = w + 1;
}

// A nonzero front pads on the left. A text already at least width bytes long is unchanged.
void TStr::Pad(int32_t width, char ch, int front) {
  int32_t len = Length();
  if (len >= width) return;
  std::string s(text_, size_t(len));
  if (front) s.insert(0, size_t(width - len), ch);
  else s.append(size_t(width - len), ch);
  Adopt(s.data(), uint32_t(s.size()));
}

namespace {
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
// The bytes of the UTF-8 character that a byte begins; 0 for a byte that
// begins none.
size_t CharacterBytes(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}
// The length of the whole UTF-8 character of several bytes at byte at; 0
// when none stands there. The second byte's range leaves out what a decoder
// refuses: overlong forms, surrogates and codes past U+10FFFF.
size_t WholeCharacterAt(const unsigned char* b, size_t length, size_t at) {
  const size_t n = CharacterBytes(b[at]);
  // The length check needs at < length; it rejects a character cut off by the text's end.
  if (n == 0 || n > length - at) return 0;
  for (size_t k = 1; k < n; ++k)
    if (!IsContinuation(b[at + k])) return 0;
  const unsigned char lead = b[at], second = b[at + 1];
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
      (lead == 0xF4 && second > 0x8F))
    return 0;
  return n;
}
// Where a cut at byte at (at least 1) of a text splits no character: at
// itself or the nearest byte before it, or past a first character that is
// wider than at, so that a line always takes something.
int32_t CharacterCut(const char* text, size_t length, int32_t at) {
  int32_t cut = at;
  while (cut > 0 && !StartsCharacter(text, length, size_t(cut))) --cut;
  if (cut > 0) return cut;
  // The cut reached 0, so the first character is wider than at. The search moves forward to the
  // character's end: with "\xC3\xA9x" and at 1, the cut is 2.
  cut = at;
  while (size_t(cut) < length && !StartsCharacter(text, length, size_t(cut))) ++cut;
  return cut;
}
} // namespace

bool StartsCharacter(const char* text, size_t length, size_t i) {
  if (i == 0 || i >= length) return true;
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  // A byte that is not a continuation always begins a character of its own.
  if (!IsContinuation(b[i])) return true;
  // The byte that would begin the character stands at most 3 bytes before.
  for (size_t back = 1; back <= 3 && back <= i; ++back) {
    const size_t at = i - back;
    // The character beginning back bytes earlier covers byte i only if it is longer than back. An
    // invalid lead gives 0, so the byte counts as a character of its own.
    if (!IsContinuation(b[at])) return WholeCharacterAt(b, length, at) <= back;
  }
  return true;
}

bool IsUtf8(const char* text, size_t length) {
  const auto* b = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < length;) {
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t n = WholeCharacterAt(b, length, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Removes and returns the first line. The line ends at the first '\n', or, when that is past width
// bytes, at the last space before width. Neither the '\n' nor the space is kept. With "ab cd" and
// width 4, the space at 2 is found: the line is "ab" and "cd" remains. A width of zero or below
// never wraps.
TStr TStr::CutLine(int32_t width) {
  int32_t len = Length();
  int32_t p = Find('\n', 1);
  if (p < 0) p = len;
  int32_t lineEnd = p, restStart = p + 1;
  if (width > 0 && width < p) {
    int32_t b = -1;
    for (int32_t i = width - 1; i >= 0; --i)
      if (text_[i] == ' ') { b = i; break; }
    if (b >= 0) { lineEnd = b; restStart = b + 1; }
    else { lineEnd = restStart = CharacterCut(text_, size_t(len), width); } // a word wider than the line
  }
  TStr line(text_, uint32_t(lineEnd));
  // A text ending in '\n' leaves an empty rest rather than one empty line.
  TStr rest = restStart < len ? TStr(text_ + restStart, uint32_t(len - restStart)) : TStr();
  *this = rest;
  return line;
}

int32_t TStr::CountLines() const {
  // Counts lines on a copy, wrapping at 1024 bytes. An empty text has 0 lines, and "a\n" has 1.
  TStr copy(*this);
  int32_t n = 0;
  while (!copy.IsEmpty()) {
    copy.CutLine(1024);
    ++n;
  }
  return n;
}

namespace {
std::string VFormat(const char* format, va_list args) { return platform::FormatC(format, args); }

std::string Format1(const char* format, double v) {
  va_list dummy;
  (void)dummy;
  struct Helper {
    // Passes the double through a variadic call, so that FormatC receives it in a va_list.
    static std::string Run(const char* f, ...) {
      va_list a;
      va_start(a, f);
      std::string s = platform::FormatC(f, a);
      va_end(a);
      return s;
    }
  };
  return Helper::Run(format, v);
}
} // namespace

void TStr::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  Adopt(s.data(), uint32_t(s.size()));
}

TStr FormatStr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormat(format, args);
  va_end(args);
  return TStr(s.data(), uint32_t(s.size()));
}

// Formats value to fit a narrow field: ">>" or "<<" beyond the limits, "0" near zero, and
// otherwise fewer significant digits the smaller the magnitude. With places 4, 0.005 falls in the
// %3.1g band. For other places, 12345.6 uses %3.5g and gives "12346".
void TStr::SetReal(float value, int places) {
  const double v = value;
  const bool four = places == 4;
  const char* fmt;
  if (v >= (four ? 9999.9 : 99999.9)) fmt = nullptr, *this = ">>";
  else if (v <= (four ? -9999.9 : -99999.9)) fmt = nullptr, *this = "<<";
  else if (four ? (v > -0.001 && v < 0.001) : (v > -0.0001 && v < 0.0001)) fmt = nullptr, *this = "0";
  else if (four ? (v > -0.01 && v < 0.01) : (v > -0.001 && v < 0.001)) fmt = "%3.1g";
  else if (four ? (v > -0.1 && v < 0.1) : (v > -0.01 && v < 0.01)) fmt = "%3.2g";
  else if (four ? (v > -1.0 && v < 1.0) : (v > -0.1 && v < 0.1)) fmt = "%3.3g";
  else if (four || (v > -1.0 && v < 1.0)) fmt = "%3.4g";
  else fmt = "%3.5g";
  if (fmt) {
    std::string s = Format1(fmt, v);
    Adopt(s.data(), uint32_t(s.size()));
  }
  // Strips the padding spaces that the field width 3 may add.
  RemoveChar(' ');
}

// On success, stores the number in out and returns the text after the bytes that the platform
// parser reports as used. When nothing is used, out is untouched and a copy of the whole text
// comes back.
TStr TStr::ParseULong(uint32_t& out) const {
  size_t used = 0;
  unsigned long v = platform::ParseULongC(text_, &used);
  if (used == 0) return *this;
  out = uint32_t(v);
  return TStr(text_ + used, uint32_t(size_ - 1 - used));
}

TStr TStr::ParseLong(int32_t& out) const {
  size_t used = 0;
  long v = platform::ParseLongC(text_, &used);
  if (used == 0) return *this;
  out = int32_t(v);
  return TStr(text_ + used, uint32_t(size_ - 1 - used));
}

TStr TStr::ParseReal(float& out) const {
  size_t used = 0;
  double v = platform::ParseDoubleC(text_, &used);
  if (used == 0) return *this;
  out = float(v);
  return TStr(text_ + used, uint32_t(size_ - 1 - used));
}

// Octave numbering starts at -2: note 60 gives "C3", and note 0 gives "C-2".
TStr FormatNoteName(int n) {
  static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  int i = n % 12;
  if (i < 0) i += 12; // notes are 0..127; keep the table read in bounds anyway
  return FormatStr("%s%d", names[i], n / 12 - 2);
}

// ---------------------------------------------------------------- TParamStr

void TParamStr::SetParam(int n, const TStr& value) {
  // Numbers outside 1..3 are ignored.
  if (n >= 1 && n <= 3) param_[n - 1] = value;
}

// Up to seven significant digits, with an upper-case exponent when one is needed.
void TParamStr::SetParamReal(int n, float value) { SetParam(n, FormatStr("%.7G", double(value))); }

// Replaces $1, $2 and $3 with the parameters in that order. With text "$1" and parameter 1 "$2",
// the first pass gives "$2", and the second pass replaces it with parameter 2.
TStr TParamStr::Expand() const {
  std::string s = text_.Std();
  for (int n = 1; n <= 3; ++n) {
    const std::string ph{'$', char('0' + n)};
    const std::string param = param_[n - 1].Std();
    // Search on after the inserted text, so that a parameter holding its own
    // placeholder cannot loop; later passes still see the inserted text.
    size_t from = 0;
    for (size_t p; (p = s.find(ph, from)) != std::string::npos;) {
      s.replace(p, ph.size(), param);
      from = p + param.size();
    }
  }
  return TStr(s);
}

// ---------------------------------------------------------------- errors

QV_MESSAGE(UnknownError, "An unknown error occurred.")
QV_MESSAGE(MemoryLow, "Memory is low.")
QV_MESSAGE(ErrorWithText, "$1")
QV_MESSAGE(AssertionCaption, "Assertion")

namespace {
// Points at one of the static messages, or is null before any error; LastError maps null to
// UnknownError.
std::atomic<TParamStr*> lastError{nullptr};
// Counts the TDestructorScope objects open on this thread; while it is nonzero, errors are thrown
// but not recorded.
thread_local int destructorDepth = 0;
} // namespace

TParamStr& DefaultCaption() {
  static TParamStr m{TStr("Volteon")};
  return m;
}
TParamStr& RangeMessage() {
  static TParamStr m{TStr("The value of '$1' must be between $2 and $3.")};
  return m;
}
TParamStr& EmptyMessage() {
  static TParamStr m{TStr("")};
  return m;
}

TDestructorScope::TDestructorScope() { ++destructorDepth; }
TDestructorScope::~TDestructorScope() { --destructorDepth; }
int TDestructorScope::Depth() { return destructorDepth; }

// A null message becomes UnknownError. The thrown TError carries the expanded text, and the
// recorded pointer carries the message itself.
void ThrowError(TParamStr* message) {
  if (!message) message = &UnknownError();
  if (destructorDepth == 0) lastError.store(message, std::memory_order_release);
  throw TError(message->Expand().Std());
}

TParamStr* LastError() {
  TParamStr* e = lastError.load(std::memory_order_acquire);
  return e ? e : &UnknownError();
}

void RethrowError() { ThrowError(LastError()); }

void RecordException(const std::exception& e) {
  if (destructorDepth != 0) return;
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    lastError.store(&MemoryLow(), std::memory_order_release);
  } else {
    ErrorWithText().SetParam(1, TStr(e.what()));
    lastError.store(&ErrorWithText(), std::memory_order_release);
  }
}

// Must run inside a catch handler, since the bare throw rethrows the exception being handled.
// Outside any handler it ends the program.
void RecordCurrentException() {
  try {
    throw;
  } catch (const TError&) {
    // already recorded by ThrowError
  } catch (const std::exception& e) {
    RecordException(e);
  } catch (...) {
    // Exceptions of unknown type record UnknownError.
    if (destructorDepth == 0) lastError.store(&UnknownError(), std::memory_order_release);
  }
}

int ShowLastError() { return ShowMessage(LastError(), 0); }
int ShowLastErrorWithCaption(TParamStr* caption) { return ShowMessageTitled(LastError(), caption, 0); }
int ShowMessage(TParamStr* text, int kind) { return ShowMessageTitled(text, &DefaultCaption(), kind); }

void StartUpHook() {}
void ShutDownHook() {}

// Puts the text in ErrorWithText's first parameter, the same one RecordException fills. Returns
// whatever ShowMessageTitled returns.
int AssertFailed(const char* expression, const char* message, const char* file, int line) {
  TStr text;
  if (message && *message) text = TStr(message) + TStr("\n");
  if (expression) text += FormatStr("Expression '%s' in File '%s' in Line %d is FALSE!", expression, file, line);
  else text += FormatStr("in File '%s' in Line %d is FALSE!", file, line);
  ErrorWithText().SetParam(1, text);
  return ShowMessageTitled(&ErrorWithText(), &AssertionCaption(), 0);
}
