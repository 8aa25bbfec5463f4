// Drawing context, colours, fonts and bitmaps.
#include "pc/sky/draw.h"
#include "pc/sky/qtext.h"

#include "tests/common/testkit.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// QImage::pixel on an RGB32 image returns the colour with alpha 0xFF, so full ARGB values are
// compared.
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

// A white canvas with a drawing context bound to it.
struct Canvas {
  // The painter is begun on the image and the context bound to it, so every context call draws on
  // the image.
  explicit Canvas(int w = 64, int h = 32) : image(w, h, QImage::Format_RGB32) {
    image.fill(Qt::white);
    painter.begin(&image);
    ctx.SetDC(&painter);
  }
  // The painter is ended before the image is returned, so every pending paint has reached the
  // pixels being checked.
  QImage Done() {
    painter.end();
    return image;
  }
  // Declared before painter so it exists when the constructor begins painting on it.
  QImage image;
  QPainter painter;
  TDrawContext ctx;
};

// Returns a new file name set to the path; callers keep it in an EPtr.
IFileName* NameOf(const TStr& path) {
  IFileName* n = CreateFileName();
  n->SetPath(path);
  return n;
}

// Both rectangle edges are inclusive: QRect(41, 0, 79, 40) covers x 41 to 119 and y 0 to 39.
int CountNot(const QImage& img, QRgb colour, QRect r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += img.pixel(x, y) != colour;
  return n;
}

TEST(StdColors, EighteenColoursWithTheTransparentOneAsASeparateBlack) {
  const uint32_t expected[kStdColorCount] = {0x000000, 0xFFFFFF, 0x808080, 0xC0C0C0, 0x000080, 0x0000FF,
                                             0x008000, 0x00C000, 0x00FF00, 0x800000, 0xFF0000, 0x008080,
                                             0x00FFFF, 0x800080, 0xFF00FF, 0x808000, 0xFFFF00, 0x000000};
  // Indices run 1 to kStdColorCount, hence expected[i - 1]; asking twice for an index gives the
  // same object.
  for (int i = 1; i <= kStdColorCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(StdColor(i)->GetColor(), expected[i - 1]);
    EXPECT_EQ(StdColor(i), StdColor(i)) << "made once";
  }
  // Transparent and Black are two objects with one value, so only a pointer comparison tells them
  // apart.
  EXPECT_NE(StdColor(TStdColor::Transparent), StdColor(TStdColor::Black));
  EXPECT_TRUE(*StdColor(TStdColor::Transparent) == *StdColor(TStdColor::Black)) << "equal by value";
}

TEST(Colors, ComponentsAssignAndEquality) {
  EPtr<IColor> c(CreateColor(10, 20, 30));
  // Red sits in the low byte, then green, then blue: 10 | 20 << 8 | 30 << 16 = 0x1E140A.
  EXPECT_EQ(c->GetColor(), 10u | 20u << 8 | 30u << 16);
  c->SetGreen(200);
  EXPECT_EQ(c->GetRed(), 10);
  EXPECT_EQ(c->GetGreen(), 200);
  EXPECT_EQ(c->GetBlue(), 30);
  c->SetRed(300); // one byte only
  // Only the low byte is kept: 300 & 0xFF = 44, and green is left untouched.
  EXPECT_EQ(c->GetRed(), 300 & 0xFF);
  EXPECT_EQ(c->GetGreen(), 200);
  EPtr<IColor> d(CreateColor(0, 0, 0));
  EXPECT_FALSE(*d == *c);
  *d = *c;
  EXPECT_TRUE(*d == *c);
  // Each cast returns the same pointer for its own kind and null for the other.
  EXPECT_EQ(CastToColor(c.Get()), c.Get());
  EPtr<IBmp> bmp(CreateBmp());
  EXPECT_EQ(CastToColor(bmp.Get()), nullptr);
  EXPECT_EQ(CastToBmp(c.Get()), nullptr);
}

TEST(DrawContext, LinesLeaveOutTheirEndPoint) {
  struct Case {
    TPnt from, to;
    std::vector<QPoint> on, off;
  };
  // Horizontal, vertical, reversed and diagonal lines: the start pixel is drawn, the end pixel and
  // anything before the start are not.
  const Case cases[] = {
      {{2, 5}, {10, 5}, {{2, 5}, {9, 5}}, {{10, 5}, {1, 5}}},
      {{3, 2}, {3, 9}, {{3, 2}, {3, 8}}, {{3, 9}}},
      {{10, 5}, {2, 5}, {{10, 5}, {3, 5}}, {{2, 5}}},
      {{1, 1}, {6, 6}, {{1, 1}, {5, 5}}, {{6, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.X() << "," << c.from.Y() << " -> " << c.to.X() << "," << c.to.Y());
    Canvas cv;
    cv.ctx.MoveTo(c.from);
    cv.ctx.LineTo(c.to, StdColor(TStdColor::Black));
    QImage img = cv.Done();
    for (QPoint p : c.on) EXPECT_EQ(img.pixel(p), kBlack) << p.x() << "," << p.y();
    for (QPoint p : c.off) EXPECT_EQ(img.pixel(p), kWhite) << p.x() << "," << p.y();
  }
}

// The second LineTo starts where the first ended, and draws the first ended pixel in its own
// colour.
TEST(DrawContext, JoinedLinesContinueFromTheEndPoint) {
  Canvas cv;
  cv.ctx.MoveTo(TPnt(2, 2));
  cv.ctx.LineTo(TPnt(8, 2), StdColor(TStdColor::Black));
  cv.ctx.LineTo(TPnt(8, 8), StdColor(TStdColor::Red));
  QImage img = cv.Done();
  EXPECT_EQ(img.pixel(7, 2), kBlack);
  // 0xFFFF0000 is opaque red in Qt's ARGB form.
  EXPECT_EQ(img.pixel(8, 2), 0xFFFF0000u) << "the corner belongs to the second line";
  EXPECT_EQ(img.pixel(8, 7), 0xFFFF0000u);
  EXPECT_EQ(img.pixel(8, 8), kWhite);
}

// The pixels a step-by-step walk from one end picks (the end left out).
std::vector<TPnt> WalkedLine(TPnt from, TPnt to) {
  std::vector<TPnt> points;
  int x = from.X(), y = from.Y();
  // dx is kept positive and dy negative, so a single err covers both axes.
  const int dx = std::abs(to.X() - x), dy = -std::abs(to.Y() - y);
  const int sx = x < to.X() ? 1 : -1, sy = y < to.Y() ? 1 : -1;
  int err = dx + dy;
  while (x != to.X() || y != to.Y()) {
    points.push_back(TPnt(x, y));
    const int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
  return points;
}

// Keeps the points inside the half-open window: Left <= x < Right and Top <= y < Bottom.
std::vector<TPnt> Inside(const std::vector<TPnt>& points, const TArea& a) {
  std::vector<TPnt> in;
  for (const TPnt& p : points)
    if (p.X() >= a.Left() && p.X() < a.Right() && p.Y() >= a.Top() && p.Y() < a.Bottom()) in.push_back(p);
  return in;
}

TEST(LinePoints, AreTheWalkedPixelsWhateverPartIsVisible) {
  // Every line between points of a small grid, in every direction, and
  // long shallow and steep ones: seen whole, and through windows over a
  // part of them, they have the walked line's pixels.
  std::vector<std::pair<TPnt, TPnt>> lines;
  // Seven start columns, five start rows and 15 by 15 ends give 7875 short lines, including ones
  // of zero length.
  for (int x0 = -6; x0 <= 6; x0 += 2)
    for (int y0 = -6; y0 <= 6; y0 += 3)
      for (int x1 = -7; x1 <= 7; ++x1)
        for (int y1 = -7; y1 <= 7; ++y1) lines.push_back({TPnt(x0, y0), TPnt(x1, y1)});
  lines.push_back({TPnt(0, 0), TPnt(997, 13)});
  lines.push_back({TPnt(5, 800), TPnt(-31, -211)});
  lines.push_back({TPnt(-400, 3), TPnt(401, 4)});
  lines.push_back({TPnt(0, 0), TPnt(512, 512)});
  // Large enough to hold every point of every line here, so LinePoints must return the whole walk.
  const TArea everything(-2000, -2000, 2000, 2000);
  // The last window has no width, so every line must give an empty result through it.
  const TArea windows[] = {{-3, -3, 4, 4}, {0, -7, 1, 8}, {100, -50, 140, 900}, {-40, 0, 600, 9}, {2, 2, 2, 9}};
  for (const auto& [from, to] : lines) {
    const std::vector<TPnt> walked = WalkedLine(from, to);
    ASSERT_EQ(sky::LinePoints(from, to, everything), walked)
        << from.X() << "," << from.Y() << " -> " << to.X() << "," << to.Y();
    for (const TArea& w : windows)
      ASSERT_EQ(sky::LinePoints(from, to, w), Inside(walked, w))
          << from.X() << "," << from.Y() << " -> " << to.X() << "," << to.Y() << " in " << w.Left() << ","
          << w.Top() << "," << w.Right() << "," << w.Bottom();
  }
}

TEST(LinePoints, ALineAcrossTheWholeRangeCostsWhatItsVisiblePartDoes) {
  // From one corner of the 32-bit plane to the other, seen through a
  // window: only the window's pixels come back, on the line's diagonal.
  const TPnt far(INT32_MIN, INT32_MIN), farther(INT32_MAX, INT32_MAX);
  // The window spans -5 to 5 on both axes, and the corner-to-corner line runs along x = y, so 11
  // pixels come back.
  const std::vector<TPnt> seen = sky::LinePoints(far, farther, TArea(-5, -5, 6, 6));
  ASSERT_EQ(seen.size(), 11u);
  for (const TPnt& p : seen) EXPECT_EQ(p.X(), p.Y());
  // A shallow line from the far left to the far right crosses a window
  // as one row, a pixel a column.
  const std::vector<TPnt> row = sky::LinePoints(TPnt(INT32_MIN, 7), TPnt(INT32_MAX, 8), TArea(0, 0, 300, 20));
  EXPECT_EQ(row.size(), 300u);
  // A painter over a small image draws such a line without trouble.
  Canvas cv;
  cv.ctx.MoveTo(TPnt(INT32_MIN, 10));
  cv.ctx.LineTo(TPnt(INT32_MAX, 10), StdColor(TStdColor::Black));
  const QImage img = cv.Done();
  EXPECT_EQ(img.pixel(0, 10), kBlack);
  EXPECT_EQ(img.pixel(63, 10), kBlack);
  EXPECT_EQ(CountNot(img, kWhite, img.rect()), 64);
}

// A start cut to a number of bytes (a title's, a hint's, the part of a text
// a drawing may show) never ends inside a character of several bytes: the
// cut text is still read as UTF-8, not as single bytes, and is the longest
// such start.
TEST(TextFit, AStartCutToBytesEndsAtACharacter) {
  // Three characters of two bytes each, six bytes in all.
  const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC"; // 2 bytes each
  const std::string euro = "ab\xE2\x82\xAC";                // 3 bytes after 2
  struct Case {
    std::string text;
    size_t most;
    std::string start;  // TextStart
    std::string dotted; // StartWithDots
  };
  // "..." counts toward the limit: "Sawtooth" at 7 gives "Sawt..." (4 + 3 bytes); six bytes at 3
  // leave room for no character before the dots.
  const Case cases[] = {
      {"Sawtooth", 8, "Sawtooth", "Sawtooth"},
      {"Sawtooth", 7, "Sawtoot", "Sawt..."},
      {umlauts, 3, "\xC3\xA4", "..."},
      {umlauts, 5, "\xC3\xA4\xC3\xB6", "\xC3\xA4..."},
      {euro + "x", 4, "ab", "a..."},
      {euro + "xyz", 6, euro + "x", "ab..."},
      {std::string(65536, 'a'), 256, std::string(256, 'a'), std::string(253, 'a') + "..."},
  };
  // For each case, both the cut start and the dotted start are checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 12) + " in " + std::to_string(c.most));
    const TStr text(c.text.c_str());
    const TStr start = sky::TextStart(text, c.most);
    EXPECT_EQ(start.Std(), c.start);
    const TStr dotted = sky::StartWithDots(text, c.most);
    EXPECT_EQ(dotted.Std(), c.dotted);
    // A cut that split a character would change on the round trip through QString.
    for (const TStr& cut : {start, dotted})
      EXPECT_EQ(sky::FromQString(sky::ToQString(cut)), cut.Std()) << "read as UTF-8";
  }
  // A shown line is cut to the same length as StartWithDots at 256.
  EXPECT_EQ(sky::ToShownLine(TStr(cases[6].text.c_str())).toStdString(), cases[6].dotted);
}

// A text whose bytes are not UTF-8 reads as Windows-1252, one byte a
// character: its start is cut where the bytes run out, whatever bytes stand
// there, and reads as the whole text reads, not as UTF-8 that the start
// alone may happen to be.
TEST(TextFit, AStartOfATextNotInUtf8IsCutAtItsBytesAndReadAsTheWholeIs) {
  // A QString of 253 copies of the code 0xB0, for comparing a cut text read one byte per
  // character.
  const QString degrees(253, QChar(0xB0));
  struct Case {
    const char* what;
    std::string text;
    QString shown; // ToShownLine
  };
  // The second text starts with two bytes that alone are valid UTF-8, but its lone last byte makes
  // the whole not UTF-8, so those two bytes show as two characters, followed by 251 x's and the
  // dots.
  const Case cases[] = {
      {"degree signs", std::string(300, '\xB0'), degrees + "..."},
      {"a start that alone is UTF-8", "\xC3\xA9" + std::string(300, 'x') + "\xE9",
       QString::fromUtf8("\xC3\x83\xC2\xA9") + QString(251, QChar('x')) + "..."},
      {"a short text", "r\xE9sonant", QString::fromUtf8("r\xC3\xA9sonant")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The short text's byte 0xE9 becomes the character with code 0xE9, and the whole line is
    // shown.
    EXPECT_EQ(sky::ToShownLine(TStr(c.text)), c.shown);
  }
}

// A window's caption: the name's start when it is long, and what the
// window is, whole, whatever the name's length and bytes.
TEST(TextFit, ACaptionCutsTheNameAndKeepsTheKind) {
  const std::string e = "\xC3\xA9"; // 2 bytes
  const std::string accented = [&] {
    std::string s;
    while (s.size() < 1000) s += "r" + e + "sonant ";
    return s;
  }();
  struct Case {
    const char* what;
    std::string name;
    QString caption;
  };
  // The name limit is 256 bytes: 256 fit whole, 257 become 253 bytes and "...", and the kind is
  // always appended after.
  const Case cases[] = {
      {"a short name", "Bass", "Bass - Structure"},
      {"a name that just fits", std::string(256, 'a'), QString(256, QChar('a')) + " - Structure"},
      {"a name one byte longer", std::string(257, 'a'), QString(253, QChar('a')) + "... - Structure"},
      {"characters of two bytes", accented,
       sky::ToQString(sky::TextStart(TStr(accented), 253)) + "... - Structure"},
      {"Windows-1252", std::string(300, '\xE9'), QString(253, QChar(0xE9)) + "... - Structure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sky::ToShownCaption(TStr(c.name), TStr(" - Structure")), c.caption);
  }
}

TEST(TextFit, ALabelOfAnyLengthIsCutAsAShortOneIs) {
  // A font whose width makes the longest text cases wider than every width below.
  EPtr<IFnt> owned(CreateFnt(TStr("MS Sans Serif"), 8, 6));
  IFnt* font = owned.Get();
  struct Case {
    std::string text;
    int32_t width;
  };
  const std::string saw = "Sawtooth";
  const Case cases[] = {
      {saw, 200},                           // fits whole
      {saw, 30},                            // cut
      {saw, 2},                             // not even one character
      {std::string(300, 'W'), 80},          // cut
      {std::string(65536, 'a'), 60},        // a stored label of 64 KiB
      {"\xC3\xA4\xC3\xB6\xC3\xBC" + std::string(5000, 'x'), 40}, // never a character split
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + " in " + std::to_string(c.width));
    const TStr text(c.text.c_str());
    // TextFits must agree with measuring the whole text against the width.
    const bool fits = TextExtent(font, text).X() <= c.width;
    EXPECT_EQ(TextFits(font, text, c.width), fits);
    const TStr cut = CutTextToWidth(font, text, c.width);
    // An empty cut is allowed only when even the first character with its dots is wider than the
    // width.
    if (cut.IsEmpty()) {
      EXPECT_GT(TextExtent(font, TStr((c.text.substr(0, 1) + "...").c_str())).X(), c.width);
      continue;
    }
    // The longest start that fits with its "...": one character more does not.
    const std::string shown = cut.Std();
    ASSERT_GE(shown.size(), 4u);
    const std::string start = shown.substr(0, shown.size() - 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(c.text.compare(0, start.size(), start), 0);
    EXPECT_LE(TextExtent(font, cut).X(), c.width);
    // Starts one byte past the start, then skips continuation bytes (10xxxxxx), so the text up to
    // next holds exactly one more whole character.
    size_t next = start.size() + 1;
    while (next < c.text.size() && (static_cast<unsigned char>(c.text[next]) & 0xC0) == 0x80) ++next;
    // When that extra character with dots would still fit, the cut was not the longest.
    if (next < c.text.size()) {
      EXPECT_GT(TextExtent(font, TStr((c.text.substr(0, next) + "...").c_str())).X(), c.width);
    }
  }
}

TEST(DrawContext, FillAreaIsRightAndBottomExclusive) {
  Canvas cv;
  // Covers x 4 to 9 and y 4 to 7; right and bottom edges are left out.
  cv.ctx.FillArea(TArea(4, 4, 10, 8), StdColor(TStdColor::Blue));
  QImage img = cv.Done();
  EXPECT_EQ(img.pixel(4, 4), 0xFF0000FFu);
  EXPECT_EQ(img.pixel(9, 7), 0xFF0000FFu);
  EXPECT_EQ(img.pixel(10, 7), kWhite);
  EXPECT_EQ(img.pixel(9, 8), kWhite);
}

TEST(DrawContext, OriginMovesRelativeToTheBindingOrigin) {
  QImage image(40, 40, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  // The painter is shifted before binding, yet the context still reports origin 0,0.
  p.translate(-10, -5); // as a window scrolled to (10, 5)
  TDrawContext ctx;
  ctx.SetDC(&p);
  EXPECT_EQ(ctx.GetOrigin(), TPnt(0, 0));
  ctx.SetOrigin(TPnt(12, 7));
  EXPECT_EQ(ctx.GetOrigin(), TPnt(12, 7));
  // Drawn at context origin 12,7, which the painter's shift of -10,-5 puts at image pixel 2,2.
  ctx.FillArea(TArea(0, 0, 1, 1), StdColor(TStdColor::Black));
  p.end();
  EXPECT_EQ(image.pixel(2, 2), kBlack);
}

// The family check depends on the system's font lookup finding that face.
TEST(Fonts, EveryFaceIsDejaVuSansAtAFixedPixelSize) {
  EPtr<IFnt> f(CreateFnt("MS Sans Serif", 8, 6));
  QFont q = sky::QtFont(f.Get());
  EXPECT_EQ(QFontInfo(q).family(), QStringLiteral("DejaVu Sans")) << "fontconfig must find DejaVu Sans";
  EXPECT_GT(q.pixelSize(), 0);
  EPtr<IFnt> big(CreateFnt("Arial", 20, 0));
  EXPECT_EQ(sky::QtFont(big.Get()).pixelSize(), 20);
  // A negative size gives a pixel size of its magnitude: -16 gives 16.
  EPtr<IFnt> negative(CreateFnt("Arial", -16, 0));
  EXPECT_EQ(sky::QtFont(negative.Get()).pixelSize(), 16);
}

TEST(DrawContext, TextBackgroundOpaqueTransparentAndUnclipped) {
  EPtr<IFnt> font(CreateFnt("MS Sans Serif", 12, 0));
  struct Case {
    const char* name;
    TArea area;
    IColor* background;
    bool filled;   // the whole area takes the background colour
    bool clipped;  // nothing outside the area
  };
  // Black shares its value with Transparent but still fills; with an empty area the text is
  // neither filled nor clipped.
  const Case cases[] = {
      {"opaque", TArea(2, 2, 40, 20), StdColor(TStdColor::Yellow), true, true},
      {"transparent", TArea(2, 2, 40, 20), StdColor(TStdColor::Transparent), false, true},
      {"black is opaque", TArea(2, 2, 40, 20), StdColor(TStdColor::Black), true, true},
      {"empty area", EmptyArea, StdColor(TStdColor::Yellow), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas cv(120, 40);
    cv.ctx.SetFont(font.Get());
    cv.ctx.DrawTextLeft(TPnt(4, 4), c.area, c.background, StdColor(TStdColor::Blue), "Wide text WWWWWWWW");
    QImage img = cv.Done();
    // Both Black and Transparent have value 0, so 0 picks black; any other background here is
    // yellow.
    const QRgb yellowOrBlack = c.background->GetColor() == 0 ? kBlack : 0xFFFFFF00u;
    if (c.filled) {
      EXPECT_EQ(img.pixel(c.area.Left(), c.area.Top()), yellowOrBlack);
      EXPECT_EQ(img.pixel(c.area.Right() - 1, c.area.Bottom() - 1), yellowOrBlack);
    } else if (!c.area.IsEmpty()) {
      EXPECT_EQ(img.pixel(c.area.Left(), c.area.Top()), kWhite);
    }
    // Counts non-white pixels at x 41 to 119, right of the area's edge at 40.
    const int outside = CountNot(img, kWhite, QRect(41, 0, 79, 40));
    if (c.clipped) EXPECT_EQ(outside, 0);
    else EXPECT_GT(outside, 0) << "the text runs on past x 40";
    // Some pixel in the text's first rows differs from the background, so text was drawn over it.
    EXPECT_GT(CountNot(img, c.filled ? yellowOrBlack : kWhite, QRect(4, 4, 30, 12)), 0) << "some ink";
  }
}

TEST(DrawContext, TextAlignmentsAndExtent) {
  EPtr<IFnt> font(CreateFnt("MS Sans Serif", 12, 0));
  Canvas measure;
  measure.ctx.SetFont(font.Get());
  // The measure is taken on its own canvas so the drawing canvases below start blank.
  const TPnt extent = measure.ctx.GetTextExtent("MMMM");
  measure.Done();
  ASSERT_GT(extent.X(), 8);
  ASSERT_GE(extent.Y(), 12);
  // Returns the first and last columns holding any non-white pixel, or -1 for both on a blank
  // image.
  auto inkColumns = [](const QImage& img) {
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (img.pixel(x, y) != kWhite) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return std::pair(first, last);
  };
  const IColor* none = StdColor(TStdColor::Transparent);
  {
    Canvas cv(200, 30);
    cv.ctx.SetFont(font.Get());
    // const_cast is needed only because the draw call takes a non-const colour pointer.
    cv.ctx.DrawTextRight(TPnt(150, 2), EmptyArea, const_cast<IColor*>(none), StdColor(TStdColor::Black), "MMMM");
    auto [first, last] = inkColumns(cv.Done());
    EXPECT_LE(last, 150);
    EXPECT_GE(last, 145) << "ends at the point";
    // Right-aligned text ends at or just left of x 150 and starts no further left than its
    // measured width allows.
    EXPECT_GE(first, 150 - extent.X() - 1);
  }
  {
    Canvas cv(200, 30);
    cv.ctx.SetFont(font.Get());
    cv.ctx.DrawTextCentred(2, TArea(20, 0, 181, 30), const_cast<IColor*>(none), StdColor(TStdColor::Black), "MMMM");
    auto [first, last] = inkColumns(cv.Done());
    // (20 + 181) / 2 is 100 in integer division; the ink's midpoint must lie within 3 pixels of
    // it.
    const int centre = (20 + 181) / 2;
    EXPECT_NEAR((first + last) / 2.0, centre, 3.0);
  }
}

TEST(DrawContext, TileBitmapCutsTheLastRowAndColumn) {
  // A 4 x 3 bitmap, its top-left pixel marked.
  QImage tile(4, 3, QImage::Format_RGB32);
  tile.fill(Qt::green);
  tile.setPixel(0, 0, 0xFFFF0000);
  const std::string dir = testkit::TempDir("tile");
  ASSERT_TRUE(tile.save(QString::fromStdString(dir + "/tile.png")));
  EPtr<IFileName> name(NameOf(TStr((dir + "/tile.png").c_str())));
  EPtr<IBmp> bmp(CreateBmp());
  bmp->LoadFile(name.Get());
  ASSERT_EQ(bmp->GetWidth(), 4);
  ASSERT_EQ(bmp->GetHeight(), 3);
  Canvas cv(30, 20);
  // Tiles start at x 1, 5, 9 and y 1, 4, 7; the last ones are cut to 2 columns and 1 row.
  cv.ctx.TileBitmap(TArea(1, 1, 11, 8), bmp.Get()); // 10 x 7: 2.5 by 2.33 tiles
  QImage img = cv.Done();
  for (QPoint marker : {QPoint(1, 1), QPoint(5, 1), QPoint(9, 1), QPoint(1, 4), QPoint(9, 7)})
    EXPECT_EQ(img.pixel(marker), 0xFFFF0000u) << marker.x() << "," << marker.y();
  // Pixel 10,7 is the second column of the cut corner tile, so it is green, not the marker.
  EXPECT_EQ(img.pixel(10, 7), 0xFF00FF00u);
  EXPECT_EQ(img.pixel(11, 1), kWhite) << "cut at the right";
  EXPECT_EQ(img.pixel(1, 8), kWhite) << "cut at the bottom";
}

TEST(Bitmaps, UnloadedIsZeroSizedAndAFailedLoadKeepsTheOldBitmap) {
  EPtr<IBmp> bmp(CreateBmp());
  EXPECT_EQ(bmp->GetWidth(), 0);
  EXPECT_EQ(bmp->GetHeight(), 0);
  Canvas cv;
  // A bitmap of zero size draws nothing; the checks below find the canvas still all white.
  cv.ctx.DrawBitmap(bmp.Get(), TPnt(0, 0)); // draws nothing, does not crash
  cv.ctx.TileBitmap(TArea(0, 0, 10, 10), bmp.Get());
  EXPECT_EQ(CountNot(cv.Done(), kWhite, QRect(0, 0, 64, 32)), 0);

  const std::string dir = testkit::TempDir("bmp");
  QImage img(5, 7, QImage::Format_RGB32);
  img.fill(Qt::blue);
  ASSERT_TRUE(img.save(QString::fromStdString(dir + "/ok.bmp")));
  { std::ofstream(dir + "/bad.bmp") << "not a bitmap"; }
  EPtr<IFileName> ok(NameOf(TStr((dir + "/ok.bmp").c_str())));
  EPtr<IFileName> bad(NameOf(TStr((dir + "/bad.bmp").c_str())));
  EPtr<IFileName> missing(NameOf(TStr((dir + "/missing.bmp").c_str())));
  bmp->LoadFile(ok.Get());
  EXPECT_EQ(bmp->GetWidth(), 5);
  EXPECT_EQ(bmp->GetHeight(), 7);
  for (IFileName* f : {bad.Get(), missing.Get()}) {
    // Each failed load throws TError and keeps the 5 by 7 bitmap loaded before it.
    EXPECT_THROW(bmp->LoadFile(f), TError);
    EXPECT_EQ(bmp->GetWidth(), 5) << "the old bitmap stays";
  }
  EXPECT_THROW(bmp->LoadResource(987654), TError);
  EXPECT_EQ(bmp->GetHeight(), 7);
}

TEST(Bitmaps, ResourcesComeFromTheResourceFolderById) {
  const std::string dir = testkit::TempDir("res");
  QImage img(3, 2, QImage::Format_RGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(QString::fromStdString(dir + "/7050.png")));
  sky::SetBitmapResourceFolder(TStr(dir.c_str()));
  EPtr<IBmp> bmp(CreateBmp());
  // The id is looked up as "<id>.png" in the folder set just before.
  bmp->LoadResource(7050);
  // Set back right after loading; the loaded bitmap keeps its size afterwards.
  sky::SetBitmapResourceFolder(TStr());
  EXPECT_EQ(bmp->GetWidth(), 3);
  Canvas cv;
  // Starting one column in, a 3 by 2 bitmap has only 2 by 2 left, so only pixels 10 to 11 on both
  // axes turn red.
  cv.ctx.BlitBitmap(bmp.Get(), 1, 0, TArea(10, 10, 20, 20)); // larger than what is left of the bitmap
  QImage out = cv.Done();
  EXPECT_EQ(out.pixel(10, 10), 0xFFFF0000u);
  EXPECT_EQ(out.pixel(11, 11), 0xFFFF0000u);
  EXPECT_EQ(out.pixel(12, 10), kWhite) << "never stretched";
}

// A drawn picture comes before the folder; ids the program does not draw
// still come from the folder.
TEST(Bitmaps, DrawnPicturesComeFirst) {
  const std::string dir = testkit::TempDir("drawn");
  QImage onDisk(3, 2, QImage::Format_RGB32);
  onDisk.fill(Qt::red);
  ASSERT_TRUE(onDisk.save(QString::fromStdString(dir + "/7051.png")));
  ASSERT_TRUE(onDisk.save(QString::fromStdString(dir + "/7052.png")));
  sky::SetBitmapResourceFolder(TStr(dir.c_str()));
  // The provider draws 7051 only; for other ids it returns a null image, and loading falls back to
  // the folder.
  sky::SetPictureProvider([](int32_t id) {
    if (id != 7051) return QImage();
    QImage drawn(9, 4, QImage::Format_RGB32);
    drawn.fill(Qt::blue);
    return drawn;
  });
  EPtr<IBmp> drawn(CreateBmp()), fromFolder(CreateBmp());
  drawn->LoadResource(7051);
  fromFolder->LoadResource(7052);
  sky::SetPictureProvider(nullptr);
  sky::SetBitmapResourceFolder(TStr());
  // 9 by 4 comes from the provider, not the 3 by 2 file saved under the same id.
  EXPECT_EQ(drawn->GetWidth(), 9);
  EXPECT_EQ(drawn->GetHeight(), 4);
  EXPECT_EQ(fromFolder->GetWidth(), 3);
}

} // namespace
