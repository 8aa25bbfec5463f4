/*
 * Tests the string type TStr, the placeholder message TParamStr and the error protocol, each case
 * checking results against expected values. TStr is covered for copying and self-assignment, byte
 * ordering, search and slicing, in-place edits, line cutting, length-prefixed buffers, fixed-digit
 * number formatting, parsing and note names. Formatting and parsing must give the same text under
 * a comma-decimal locale. The Errors tests share the message objects made by QV_MESSAGE, so
 * LastError is compared by address. A scripted host answers the message boxes and records what was
 * shown.
 */
#include "src/base/str.h"
#include "src/base/system.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

TEST(TStr, ValueSemantics) {
  TStr empty;
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_STREQ(empty.CStr(), "");
  EXPECT_TRUE(empty.IsEmpty());

  TStr a("abc");
  TStr b(a);
  b += TStr("d");
  EXPECT_EQ(a, TStr("abc"));
  EXPECT_EQ(b, TStr("abcd"));
  // Self-assignment must keep the text, and appending a string to itself must read all of its
  // bytes before they grow.
  a = a;
  EXPECT_EQ(a, TStr("abc"));
  a += a;
  EXPECT_EQ(a, TStr("abcabc"));

  // Bytes, embedded NULs included, survive copies.
  TStr bin("a\0b", 3);
  TStr bin2(bin);
  EXPECT_EQ(bin2.Length(), 3);
  EXPECT_EQ(bin2, bin);
}

TEST(TStr, Ordering) {
  EXPECT_TRUE(TStr("abc") < TStr("abd"));
  EXPECT_TRUE(TStr("ab") < TStr("abc"));
  EXPECT_FALSE(TStr("abc") < TStr("ab"));
  // "\xE9" sorts after "z" (0x7A), so comparison works on bytes as unsigned values.
  EXPECT_TRUE(TStr("z") < TStr("\xE9"));
}

TEST(TStr, FindAndMid) {
  TStr s("hello");
  // "hello" has 'l' at 2 and 3: a second argument of 1 gives the first at 2, 0 gives the last at
  // 3, and -1 means not found.
  EXPECT_EQ(s.Find('l', 1), 2);
  EXPECT_EQ(s.Find('l', 0), 3);
  EXPECT_EQ(s.Find('x', 1), -1);
  EXPECT_EQ(s.FindStr(TStr("llo")), 2);
  EXPECT_EQ(s.FindStr(TStr("lx")), -1);
  // The count is clamped to the end, and a start equal to the length yields an empty string.
  EXPECT_EQ(s.Mid(2, 100), TStr("llo"));
  EXPECT_TRUE(s.Mid(5, 1).IsEmpty());
  EXPECT_TRUE(s.Mid(0, 0).IsEmpty());
}

TEST(TStr, EditInPlace) {
  TStr s("Hello World");
  s.ToUpper();
  EXPECT_EQ(s, TStr("HELLO WORLD"));
  s.ToLower();
  EXPECT_EQ(s, TStr("hello world"));
  s.RemoveChar('o');
  EXPECT_EQ(s, TStr("hell wrld"));
  EXPECT_EQ(s.Length(), 9);

  TStr p("42");
  // A third argument of 1 pads on the left and 0 on the right; a string already at the width is
  // left unchanged.
  p.Pad(5, '0', 1);
  EXPECT_EQ(p, TStr("00042"));
  TStr q("42");
  q.Pad(5, ' ', 0);
  EXPECT_EQ(q, TStr("42   "));
  TStr r("12345");
  r.Pad(5, '0', 1);
  EXPECT_EQ(r, TStr("12345"));
}

TEST(TStr, CutLine) {
  const std::string e = "\xC3\xA9";          // a character of 2 bytes
  const std::string euro = "\xE2\x82\xAC";   // of 3
  const std::string a59(59, 'a');
  struct Case {
    std::string text;
    int width;
    std::string line;
    std::string rest;
  } cases[] = {
      {"first line\nsecond", 10, "first line", "second"},
      {"alpha beta gamma", 8, "alpha", "beta gamma"},
      {"abcdefgh", 4, "abcd", "efgh"},
      {"no newline here", 0, "no newline here", ""},
      {"a\n", 0, "a", ""},
      // A word wider than the line is cut between characters, never
      // inside one of several bytes.
      {a59 + e + "sonant", 60, a59, e + "sonant"},
      {"ab" + euro + "cd", 3, "ab", euro + "cd"},
      {"ab" + euro + "cd", 4, "ab", euro + "cd"},
      // A line is never empty: a character wider than the line goes whole.
      {e + e, 1, e, e},
      // Bytes that form no character of several bytes (Windows-1252) are
      // each a character.
      {"\xB0\xB1\xB2\xB3\xB4", 3, "\xB0\xB1\xB2", "\xB3\xB4"},
      {"\xE9t\xE9\xE9t\xE9", 3, "\xE9t\xE9", "\xE9t\xE9"},
  };
  // CutLine returns the first line and leaves the rest in s. A newline or a breaking space is
  // dropped between them, and width 0 cuts only at newlines.
  for (const auto& c : cases) {
    TStr s(c.text);
    EXPECT_EQ(s.CutLine(c.width).Std(), c.line) << c.text;
    EXPECT_EQ(s.Std(), c.rest) << c.text;
  }
  EXPECT_EQ(TStr("a\nb\nc").CountLines(), 3);
  EXPECT_EQ(TStr("").CountLines(), 0);
}

TEST(TStr, PascalStrings) {
  unsigned char buf[300];
  std::string longText(300, 'x');
  longText[3] = '\n';
  TStr s(longText);
  // The 300 bytes are cut at 255, the most a length byte holds. The newline at index 3 is stored
  // as '\r' at buf[4], after the length byte, and 300 - 255 = 45 bytes are returned.
  TStr rest = s.ToPStr(buf);
  EXPECT_EQ(buf[0], 255);
  EXPECT_EQ(buf[4], '\r');
  EXPECT_EQ(rest.Length(), 45);
  TStr back;
  back.AssignPStr(buf);
  EXPECT_EQ(back.Length(), 255);
}

TEST(TStr, SetReal) {
  struct Case {
    float value;
    int places;
    const char* text;
  } cases[] = {
      {12345.0f, 4, ">>"},   {-10000.0f, 4, "<<"}, {0.0005f, 4, "0"},       {0.0005f, 5, "0.0005"},
      {0.25f, 4, "0.25"},    {0.25f, 5, "0.25"},   {3.14159f, 4, "3.142"},  {3.14159f, 5, "3.1416"},
      {0.005f, 4, "0.005"},  {0.05f, 4, "0.05"},   {0.5f, 4, "0.5"},        {12.34f, 4, "12.34"},
      {12345.0f, 5, "12345"}, {100000.0f, 5, ">>"}, {-0.5f, 4, "-0.5"},       {0.0f, 5, "0"},
  };
  for (const auto& c : cases) {
    TStr s;
    // places counts digits shown, the sign not included, so 3.14159 at 4 rounds to "3.142" and
    // trailing zeros are dropped. A value needing more integer digits gives ">>" when positive or
    // "<<" when negative.
    s.SetReal(c.value, c.places);
    EXPECT_EQ(s.Std(), c.text) << c.value << " at " << c.places;
  }
}

TEST(TStr, FormatAndParse) {
  EXPECT_EQ(FormatStr("%d-%s", 7, "x"), TStr("7-x"));
  std::string big(5000, 'q');
  EXPECT_EQ(FormatStr("%s!", big.c_str()).Length(), 5001); // never cut at 4095

  uint32_t u = 0;
  // Parsing skips leading spaces, stores the number and returns the unread rest; with no number,
  // the target keeps its value and the whole text comes back.
  EXPECT_EQ(TStr("  42 rest").ParseULong(u), TStr(" rest"));
  EXPECT_EQ(u, 42u);
  int32_t l = 0;
  EXPECT_EQ(TStr("-17x").ParseLong(l), TStr("x"));
  EXPECT_EQ(l, -17);
  float f = 0;
  EXPECT_EQ(TStr("0.75 dB").ParseReal(f), TStr(" dB"));
  EXPECT_FLOAT_EQ(f, 0.75f);
  float g = 3;
  EXPECT_EQ(TStr("dB").ParseReal(g), TStr("dB"));
  EXPECT_EQ(g, 3.0f);
}

TEST(TStr, NoteNames) {
  struct Case {
    int note;
    const char* name;
  } cases[] = {{60, "C3"}, {0, "C-2"}, {127, "G8"}, {61, "C#3"}, {11, "B-2"}, {12, "C-1"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNoteName(c.note).Std(), c.name);
}

// Formatting must not follow the process locale: a comma-decimal locale
// must never turn "0.5" into "0,5".
TEST(TStr, IndependentOfCommaLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The pointer setlocale returns can be overwritten by the next call, so the name is copied
  // before the locale changes.
  std::string saved = old ? old : "C";
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the test command installs de_DE.UTF-8";
  TStr s;
  s.SetReal(0.5f, 4);
  EXPECT_EQ(s.Std(), "0.5");
  EXPECT_EQ(FormatStr("%.1f", 0.5).Std(), "0.5");
  TParamStr m(TStr("$1"));
  m.SetParamReal(1, 0.5f);
  EXPECT_EQ(m.Expand().Std(), "0.5");
  float f = 0;
  EXPECT_EQ(TStr("0.75 dB").ParseReal(f), TStr(" dB"));
  EXPECT_FLOAT_EQ(f, 0.75f);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(TParamStr, Expansion) {
  struct Case {
    const char* text;
    const char* p1;
    const char* p2;
    const char* p3;
    const char* expanded;
  } cases[] = {
      {"Cannot open file $1.", "a.wav", "", "", "Cannot open file a.wav."},
      {"Cannot open file $1.", "", "", "", "Cannot open file ."},
      {"$1 and $1", "x", "", "", "x and x"},
      {"$2$1", "b", "a", "", "ab"},
      {"$1$2$3", "1", "2", "3", "123"},
      {"<$1>", "$2", "two", "", "<two>"},     // parameter 1 brings in $2
      {"<$1>", "$1$1", "", "", "<$1$1>"},     // its own placeholder: no endless loop
      {"<$2>", "", "$3$2", "z", "<z$2>"},
      {"no placeholders", "x", "y", "z", "no placeholders"},
  };
  // A parameter's text is expanded for other placeholders but never its own: in "<$2>", $2 becomes
  // "$3$2", $3 becomes "z", and the inner $2 stays.
  for (const auto& c : cases) {
    TParamStr m{TStr(c.text)};
    m.SetParam(1, TStr(c.p1));
    m.SetParam(2, TStr(c.p2));
    m.SetParam(3, TStr(c.p3));
    m.SetParam(4, TStr("ignored"));
    EXPECT_EQ(m.Expand().Std(), c.expanded) << c.text;
  }
  TParamStr r(TStr("$2"));
  r.SetParamReal(2, 0.5f);
  EXPECT_EQ(r.Expand().Std(), "0.5");
}

// Each call returns the same object, as the address comparisons with LastError require.
QV_MESSAGE(FirstError, "first $1")
QV_MESSAGE(SecondError, "second")

namespace {
// Throws from its destructor through DestructorBody, so the test can see that the error stays
// inside.
struct ThrowsInDestructor {
  ~ThrowsInDestructor() {
    DestructorBody([] { ThrowError(&SecondError()); });
  }
};
} // namespace

TEST(Errors, Protocol) {
  FirstError().SetParam(1, TStr("x"));
  try {
    ThrowError(&FirstError());
    FAIL();
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "first x");
    EXPECT_EQ(LastError(), &FirstError());
    { ThrowsInDestructor t; } // an error inside a destructor is swallowed ...
    EXPECT_EQ(LastError(), &FirstError()); // ... and does not replace the last error
  }
  // The error recorded by the catch can still be thrown again after it ends, and the destructor
  // scope depth has returned to 0.
  EXPECT_THROW(RethrowError(), TError);
  EXPECT_EQ(TDestructorScope::Depth(), 0);

  try {
    throw std::bad_alloc();
  } catch (...) {
    // A foreign exception is recorded as the last error; bad_alloc becomes the low-memory message.
    RecordCurrentException();
  }
  EXPECT_EQ(LastError()->Expand().Std(), "Memory is low.");
}

TEST(Errors, MessagesThroughTheHost) {
  testkit::ScriptedHost host;
  TParamStr q(TStr("Save $1?"));
  q.SetParam(1, TStr("x.ens"));
  // Each queued answer is what the next ShowMessage returns, and each box is recorded with its
  // text expanded.
  for (int answer : {2, 3, 1}) {
    host.QueueAnswer(answer);
    EXPECT_EQ(ShowMessage(&q, 3), answer);
  }
  ASSERT_EQ(host.Boxes().size(), 3u);
  EXPECT_EQ(host.Boxes()[0].text, "Save x.ens?");
  EXPECT_EQ(host.Boxes()[0].caption, "Volteon");
  EXPECT_EQ(host.Boxes()[0].kind, 3);

  TParamStr cap(TStr("Error while reading ensemble file $1:"));
  cap.SetParam(1, TStr("a.ens"));
  host.QueueAnswer(0);
  // The second message, expanded, becomes the box's caption in place of the default one.
  ShowMessageTitled(&q, &cap, 0);
  EXPECT_EQ(host.Boxes().back().caption, "Error while reading ensemble file a.ens:");
}
