/*
 * Backs the drawing interfaces with Qt: fonts become QFonts of one family, colours are packed
 * 0xBBGGRR values, bitmaps are QImages, and TDrawContext draws onto a QPainter handed to it by
 * SetDC. The sky:: helpers QtFont, QtColor and QtImage turn interface objects back into Qt values,
 * falling back to a default font, black or null for objects of other classes. The text helpers
 * bound their work on very long strings with MostBytesShown, so only the part that could reach the
 * room is measured or laid out. Lines are plotted pixel by pixel through LinePoints, limited to
 * what the painter can still change.
 */
#include "pc/sky/draw.h"

#include "pc/sky/qtext.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

// The $1 of each message is filled with the bitmap id or the file path just before it is thrown.
QV_MESSAGE(CannotLoadBitmap, "Cannot load bitmap $1.")
QV_MESSAGE(CannotOpenBitmapFile, "Cannot open file $1.")

namespace {

// ---------------------------------------------------------------- fonts

// Every face is drawn as DejaVu Sans. The height is the character cell in
// pixels (a negative height the character itself); cells below the smallest
// size that stays legible are raised to it.
constexpr const char* kFontFamily = "DejaVu Sans";
constexpr int kSmallestPixelSize = 11;

class TFnt : public TBase, public IFnt {
public:
  TFnt(const TStr& face, int32_t height, int32_t width, bool narrow = false) : face_(face) {
    // Both signs give the same pixel size here: -20 and 20 both become 20, and 8 is raised to 11.
    int32_t h = height < 0 ? -height : height;
    font_.setFamily(QString::fromLatin1(kFontFamily));
    font_.setStyleHint(QFont::SansSerif);
    font_.setWeight(QFont::Normal);
    font_.setPixelSize(h < kSmallestPixelSize ? kSmallestPixelSize : h);
    font_.setHintingPreference(QFont::PreferFullHinting);
    // Only the narrow factory sets this; every other font keeps normal stretch.
    if (narrow) font_.setStretch(QFont::SemiCondensed);
    (void)width;
  }
  const QFont& Font() const { return font_; }

private:
  TStr face_;
  QFont font_;
};

// ---------------------------------------------------------------- colours

class DColor : public TBase, public IColor {
public:
  // Only the low 24 bits are kept, red in the low byte and blue in the high one: 0x123456 gives
  // red 0x56, green 0x34, blue 0x12.
  explicit DColor(uint32_t value) : value_(value & 0xFFFFFF) {}
  uint32_t GetColor() const override { return value_; }
  void SetColor(uint32_t value) override { value_ = value & 0xFFFFFF; }
  int GetRed() const override { return int(value_ & 0xFF); }
  int GetGreen() const override { return int((value_ >> 8) & 0xFF); }
  int GetBlue() const override { return int((value_ >> 16) & 0xFF); }
  // The setters keep only the low 8 bits of v, so SetRed(300) stores 44 and leaves green and blue
  // alone.
  void SetRed(int v) override { value_ = (value_ & 0xFFFF00) | (uint32_t(v) & 0xFF); }
  void SetGreen(int v) override { value_ = (value_ & 0xFF00FF) | ((uint32_t(v) & 0xFF) << 8); }
  void SetBlue(int v) override { value_ = (value_ & 0x00FFFF) | ((uint32_t(v) & 0xFF) << 16); }
  void Assign(const IBase& other) override {
    // An object that is not a colour leaves the value unchanged, and IsEqual below answers false
    // for it.
    if (auto* c = dynamic_cast<const IColor*>(&other)) value_ = c->GetColor();
  }
  bool IsEqual(const IBase& other) const override {
    auto* c = dynamic_cast<const IColor*>(&other);
    return c && c->GetColor() == value_;
  }

private:
  uint32_t value_;
};

// ---------------------------------------------------------------- bitmaps

TStr& ResourceFolder() {
  // Shared by every bitmap; read and written only under ResourceFolderLock, while the provider is
  // atomic so it can be swapped while loading runs.
  static TStr folder;
  return folder;
}
std::atomic<sky::TPictureProvider>& Provider() {
  static std::atomic<sky::TPictureProvider> provider{nullptr};
  return provider;
}
std::mutex& ResourceFolderLock() {
  static std::mutex m;
  return m;
}

class TBmp : public TBase, public IBmp {
public:
  void LoadResource(int32_t id) override {
    // A provider, when set, is asked first; a null image from it falls through to the files.
    if (sky::TPictureProvider provider = Provider().load()) {
      QImage drawn = provider(id);
      if (!drawn.isNull()) {
        Take(std::move(drawn));
        return;
      }
    }
    QStringList candidates;
    // For id 42 the tries are ":/bitmaps/42.png", ":/bitmaps/42.bmp", then "<folder>/42.png" and
    // "<folder>/42.bmp"; the first that exists and loads wins.
    for (const char* ext : {".png", ".bmp"}) candidates << QStringLiteral(":/bitmaps/%1%2").arg(id).arg(QLatin1String(ext));
    TStr folder;
    {
      // The folder is copied under the lock so no file is loaded while the lock is held.
      std::lock_guard<std::mutex> lock(ResourceFolderLock());
      folder = ResourceFolder();
    }
    if (!folder.IsEmpty())
      for (const char* ext : {".png", ".bmp"})
        candidates << sky::ToQString(folder) + QStringLiteral("/%1%2").arg(id).arg(QLatin1String(ext));
    for (const QString& path : candidates) {
      QImage image;
      if (QFile::exists(path) && image.load(path)) {
        Take(std::move(image));
        return;
      }
    }
    // Reached only when the provider and every candidate path failed.
    CannotLoadBitmap().SetParam(1, FormatStr("%d", int(id)));
    ThrowError(&CannotLoadBitmap());
  }

  void LoadFile(IFileName* name) override {
    TStr path = name ? name->GetPath() : TStr();
    QImage image;
    // A null name, an empty path or an image Qt cannot read raises CannotOpenBitmapFile with the
    // path.
    if (path.IsEmpty() || !image.load(sky::ToQString(path))) {
      CannotOpenBitmapFile().SetParam(1, path);
      ThrowError(&CannotOpenBitmapFile());
    }
    Take(std::move(image));
  }

  // An unloaded bitmap reports 0 by 0 and Image gives null, so drawing it does nothing.
  int32_t GetWidth() const override { return image_.isNull() ? 0 : image_.width(); }
  int32_t GetHeight() const override { return image_.isNull() ? 0 : image_.height(); }
  const QImage* Image() const { return image_.isNull() ? nullptr : &image_; }

private:
  // Every image is stored in one of two formats: premultiplied ARGB when it has alpha, RGB32
  // otherwise.
  void Take(QImage image) {
    image_ = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                     : image.convertToFormat(QImage::Format_RGB32);
  }
  QImage image_;
};

} // namespace

// ---------------------------------------------------------------- factories

IDrawContext* CreateDrawContext() { return new TDrawContext; }
IFnt* CreateFnt(const TStr& face, int32_t height, int32_t width) { return new TFnt(face, height, width); }
IFnt* CreateNarrowFnt(const TStr& face, int32_t height, int32_t width) { return new TFnt(face, height, width, true); }
// The width of the whole string and the font's line height, not the height of this text.
TPnt TextExtent(IFnt* font, const TStr& text) {
  const QFontMetrics fm(sky::QtFont(font));
  return TPnt(fm.horizontalAdvance(sky::ToQString(text)), fm.height());
}
// A bound on the bytes any text shown in width pixels could need: two characters a pixel, four
// bytes a character, and two characters spare. Width 10 gives 4 * (20 + 2) = 88; a negative width
// counts as 0 and gives 8.
size_t MostBytesShown(int32_t width) {
  constexpr size_t kCharsPerPixel = 2, kBytesPerChar = 4;
  return kBytesPerChar * (kCharsPerPixel * size_t(std::max(width, 0)) + 2);
}
bool TextFits(IFnt* font, const TStr& text, int32_t width) {
  // A text longer than the bound cannot fit, so it is rejected without being measured.
  if (size_t(text.Length()) > MostBytesShown(width)) return false;
  return TextExtent(font, text).X() <= width;
}
TPnt TextExtentUpTo(IFnt* font, const TStr& text, int32_t limit) {
  const size_t most = MostBytesShown(limit);
  // A text longer than the bound is not measured whole: its start is, and the width reported is at
  // least limit + 1 so the caller still sees it does not fit.
  if (size_t(text.Length()) <= most) return TextExtent(font, text);
  const TPnt start = TextExtent(font, sky::TextStart(text, most));
  return TPnt(std::max(start.X(), limit + 1), start.Y());
}
TStr CutTextToWidth(IFnt* font, const TStr& text, int32_t width) {
  const size_t size = size_t(text.Length());
  // Under two bytes there is no cut that is shorter than the text and still holds a character.
  if (size < 2) return TStr();
  // The lengths a cut may have: shorter than the text, at least one
  // character, never splitting a character of several bytes, and no longer
  // than the room could show.
  const size_t most = std::min(size - 1, MostBytesShown(width));
  std::vector<size_t> cuts;
  for (size_t n = 1; n <= most; ++n)
    if (sky::StartsCharacter(text, n)) cuts.push_back(n);
  // The width tested includes the "...", so the result as a whole fits.
  auto part = [&](size_t n) { return TStr(text.CStr(), uint32_t(n)) + TStr("..."); };
  // A longer start is never narrower: the first cut that is too wide ends
  // the ones that fit.
  size_t fit = 0, tooWide = cuts.size();
  // Binary search for the first cut that is too wide; fit ends as the count of cuts that fit. With
  // cuts {1, 2, 3, 4} where only 1 and 2 fit, fit ends at 2 and part(2) is returned; when none
  // fits the result is empty.
  while (fit < tooWide) {
    const size_t mid = fit + (tooWide - fit) / 2;
    if (TextExtent(font, part(cuts[mid])).X() <= width) fit = mid + 1;
    else tooWide = mid;
  }
  return fit == 0 ? TStr() : part(cuts[fit - 1]);
}
IColor* CreateColor(int r, int g, int b) {
  // Packed like DColor: CreateColor(255, 0, 128) gives 0x8000FF.
  return new DColor((uint32_t(r) & 0xFF) | ((uint32_t(g) & 0xFF) << 8) | ((uint32_t(b) & 0xFF) << 16));
}
IBmp* CreateBmp() { return new TBmp; }

// The table and the objects are indexed by the TStdColor value minus one; the objects are made
// once, on the first call.
IColor* StdColor(TStdColor which) {
  static const uint8_t kRgb[kStdColorCount][3] = {
      {0, 0, 0},     {255, 255, 255}, {128, 128, 128}, {192, 192, 192}, {128, 0, 0},   {255, 0, 0},
      {0, 128, 0},   {0, 192, 0},     {0, 255, 0},     {0, 0, 128},     {0, 0, 255},   {128, 128, 0},
      {255, 255, 0}, {128, 0, 128},   {255, 0, 255},   {0, 128, 128},   {0, 255, 255}, {0, 0, 0}};
  // Never freed: views hold these for the whole run.
  static IColor** colours = [] {
    auto** c = new IColor*[kStdColorCount];
    for (int i = 0; i < kStdColorCount; ++i) c[i] = CreateColor(kRgb[i][0], kRgb[i][1], kRgb[i][2]);
    return c;
  }();
  int n = int(which);
  // Any value outside 1..kStdColorCount is answered with Black.
  if (n < 1 || n > kStdColorCount) n = int(TStdColor::Black);
  return colours[n - 1];
}

namespace sky {
QColor QtColor(const IColor* color) {
  // A null colour draws black.
  if (!color) return QColor(Qt::black);
  return QColor(color->GetRed(), color->GetGreen(), color->GetBlue());
}
QFont QtFont(IFnt* font) {
  // Only fonts made here carry a QFont; null or any other IFnt gets the family at the smallest
  // size.
  if (auto* f = dynamic_cast<TFnt*>(font)) return f->Font();
  QFont fallback(QString::fromLatin1(kFontFamily));
  fallback.setPixelSize(kSmallestPixelSize);
  return fallback;
}
const QImage* QtImage(IBmp* bmp) {
  auto* b = dynamic_cast<TBmp*>(bmp);
  return b ? b->Image() : nullptr;
}
// Affects only later LoadResource calls; bitmaps already loaded keep their image.
void SetBitmapResourceFolder(const TStr& folder) {
  std::lock_guard<std::mutex> lock(ResourceFolderLock());
  ResourceFolder() = folder;
}
void SetPictureProvider(TPictureProvider provider) { Provider().store(provider); }
} // namespace sky

// ---------------------------------------------------------------- drawing context

namespace {
QRect QtRect(const TArea& a) { return QRect(a.Left(), a.Top(), a.Width(), a.Height()); }
} // namespace

// The painter's translation at hand-over becomes base_, so GetOrigin and SetOrigin work relative
// to it: with a painter translated by (10, 20), SetOrigin(5, 5) sets (15, 25) and GetOrigin then
// gives (5, 5).
void TDrawContext::SetDC(QPainter* painter) {
  painter_ = painter;
  base_ = TPnt();
  current_ = TPnt();
  if (!painter) return;
  QTransform t = painter->transform();
  base_ = TPnt(int32_t(t.dx()), int32_t(t.dy()));
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setFont(sky::QtFont(nullptr));
}

TPnt TDrawContext::GetOrigin() const {
  if (!painter_) return TPnt();
  QTransform t = painter_->transform();
  return TPnt(int32_t(t.dx()) - base_.X(), int32_t(t.dy()) - base_.Y());
}

void TDrawContext::SetOrigin(const TPnt& p) {
  if (!painter_) return;
  // The whole transform is replaced by a pure translation, so any scale or rotation on the painter
  // is dropped.
  painter_->setTransform(QTransform::fromTranslate(base_.X() + p.X(), base_.Y() + p.Y()));
}

void TDrawContext::SetFont(IFnt* font) {
  if (painter_) painter_->setFont(sky::QtFont(font));
}

void TDrawContext::DrawBitmap(IBmp* bmp, const TPnt& p) {
  if (!bmp) return;
  BlitBitmap(bmp, 0, 0, TArea(p.X(), p.Y(), p.X() + bmp->GetWidth(), p.Y() + bmp->GetHeight()));
}

void TDrawContext::BlitBitmap(IBmp* bmp, int32_t sx, int32_t sy, const TArea& dest) {
  const QImage* image = sky::QtImage(bmp);
  if (!painter_ || !image || dest.IsEmpty()) return;
  // The source rectangle starts at (sx, sy) with the destination's size: pixels are copied, never
  // scaled.
  painter_->drawImage(QPoint(dest.Left(), dest.Top()), *image, QRect(sx, sy, dest.Width(), dest.Height()));
}

void TDrawContext::MoveTo(const TPnt& p) { current_ = p; }

void TDrawContext::LineTo(const TPnt& p, IColor* color) {
  // The current point moves to p even when nothing is drawn, because there is no painter or p
  // equals it.
  if (painter_ && p != current_) {
    QPolygon points;
    for (const TPnt& at : sky::LinePoints(current_, p, VisibleArea())) points << QPoint(at.X(), at.Y());
    if (!points.isEmpty()) {
      QPen pen(sky::QtColor(color), 1, Qt::SolidLine, Qt::SquareCap);
      // Cosmetic, so the pen stays one pixel wide whatever the transform.
      pen.setCosmetic(true);
      painter_->setPen(pen);
      painter_->drawPoints(points);
    }
  }
  current_ = p;
}

// Needs a painter; LineTo calls it only after checking painter_.
TArea TDrawContext::VisibleArea() const {
  // What the painter can still change, in the drawing's own coordinates.
  QRectF r;
  if (painter_->hasClipping()) {
    r = painter_->clipBoundingRect();
  } else if (const QPaintDevice* device = painter_->device()) {
    r = painter_->transform().inverted().mapRect(QRectF(0, 0, device->width(), device->height()));
  }
  if (r.isEmpty()) return TArea();
  // Whole pixels that cover it, one more on every side.
  const auto lo = [](double v) { return int32_t(std::clamp(std::floor(v), double(INT32_MIN / 2), double(INT32_MAX / 2))) - 1; };
  const auto hi = [](double v) { return int32_t(std::clamp(std::ceil(v), double(INT32_MIN / 2), double(INT32_MAX / 2))) + 1; };
  return TArea(lo(r.left()), lo(r.top()), hi(r.right()), hi(r.bottom()));
}

// From (0, 0) to (5, 2): a = 5, b = 2, along x, n = 5, and minor = (4k + 5) / 10 gives 0, 0, 1, 1,
// 2, so the points are (0,0) (1,0) (2,1) (3,1) (4,2) and (5, 2) is left out.
std::vector<TPnt> sky::LinePoints(const TPnt& from, const TPnt& to, const TArea& visible) {
  // The points of the line from `from` to `to`, the end point left out
  // (whatever the direction), so joined lines meet without drawing their
  // common point twice. Along its longer axis the line takes every pixel;
  // the k-th one's place across is the nearest to the true line, halves
  // going on (the pixels a step-by-step walk from `from` picks). Being
  // worked out for each pixel on its own, only the ones inside `visible`
  // are looked at, and a line of any length costs what its visible part
  // does, with the same pixels whatever part is drawn.
  std::vector<TPnt> points;
  if (from == to || visible.IsEmpty()) return points;
  using wide = __int128;
  const int64_t x0 = from.X(), y0 = from.Y();
  const int64_t a = std::abs(int64_t(to.X()) - x0), b = std::abs(int64_t(to.Y()) - y0);
  const int64_t sx = to.X() >= from.X() ? 1 : -1, sy = to.Y() >= from.Y() ? 1 : -1;
  const bool alongX = a >= b;
  const int64_t n = alongX ? a : b;           // pixels drawn
  const int64_t major0 = alongX ? x0 : y0, majorStep = alongX ? sx : sy;
  const int64_t lo = alongX ? visible.Left() : visible.Top();
  // Right and Bottom are exclusive, hence the -1: lo and hi are the first and last visible places.
  const int64_t hi = (alongX ? int64_t(visible.Right()) : int64_t(visible.Bottom())) - 1;
  // The steps k in [0, n) whose place along the longer axis is visible.
  int64_t first, last;
  if (majorStep > 0) {
    first = std::max<int64_t>(0, lo - major0);
    last = std::min<int64_t>(n - 1, hi - major0);
  } else {
    // Going backwards, step k sits at major0 - k: from 100 with places 0..49 visible, first is 51
    // and last is min(n - 1, 100).
    first = std::max<int64_t>(0, major0 - hi);
    last = std::min<int64_t>(n - 1, major0 - lo);
  }
  const int64_t along = alongX ? a : b, across = alongX ? b : a;
  const int64_t minor0 = alongX ? y0 : x0, minorStep = alongX ? sy : sx;
  const int64_t minorLo = alongX ? visible.Top() : visible.Left();
  const int64_t minorHi = (alongX ? int64_t(visible.Bottom()) : int64_t(visible.Right())) - 1;
  for (int64_t k = first; k <= last; ++k) {
    const int64_t major = major0 + majorStep * k;
    // 2 * across * k can pass the int64 range for spans near the int32 limits, so it is worked out
    // in 128 bits; adding along rounds the half upwards.
    const int64_t minor = minor0 + minorStep * int64_t((wide(2) * across * k + along) / (wide(2) * along));
    if (minor < minorLo || minor > minorHi) continue;
    points.push_back(alongX ? TPnt(int32_t(major), int32_t(minor)) : TPnt(int32_t(minor), int32_t(major)));
  }
  return points;
}

void TDrawContext::FillArea(const TArea& area, IColor* color) {
  if (painter_ && !area.IsEmpty()) painter_->fillRect(QtRect(area), sky::QtColor(color));
}

// columns and rows are the index of the last tile: width 250 with 100-pixel tiles gives columns 2,
// full tiles at 0 and 100 and a 50-pixel wide one at 200.
void TDrawContext::TileBitmap(const TArea& area, IBmp* bmp) {
  if (!painter_ || !bmp || area.IsEmpty()) return;
  const int32_t bw = bmp->GetWidth(), bh = bmp->GetHeight();
  if (bw <= 0 || bh <= 0) return;
  const int32_t w = area.Width(), h = area.Height();
  const int32_t columns = (w - 1) / bw, rows = (h - 1) / bh;
  for (int32_t row = 0; row <= rows; ++row) {
    for (int32_t col = 0; col <= columns; ++col) {
      const int32_t x = area.Left() + col * bw, y = area.Top() + row * bh;
      if (row < rows && col < columns) {
        DrawBitmap(bmp, TPnt(x, y));
      } else {
        const int32_t cw = std::min(bw, w - col * bw), ch = std::min(bh, h - row * bh);
        BlitBitmap(bmp, 0, 0, TArea(x, y, x + cw, y + ch));
      }
    }
  }
}

TPnt TDrawContext::GetTextExtent(const TStr& text) const {
  // Measured in the painter's current font, or the default font when there is no painter.
  QFontMetrics fm(painter_ ? painter_->font() : sky::QtFont(nullptr));
  return TPnt(fm.horizontalAdvance(sky::ToQString(text)), fm.height());
}

void TDrawContext::DrawTextLeft(const TPnt& p, const TArea& area, IColor* background, IColor* color, const TStr& text) {
  DrawText(TAlign::Left, p, area, background, color, text);
}
void TDrawContext::DrawTextRight(const TPnt& p, const TArea& area, IColor* background, IColor* color, const TStr& text) {
  DrawText(TAlign::Right, p, area, background, color, text);
}
void TDrawContext::DrawTextCentred(int32_t y, const TArea& area, IColor* background, IColor* color, const TStr& text) {
  // Centred on the middle of the area across; y is taken as given.
  DrawText(TAlign::Centre, TPnt((area.Left() + area.Right()) / 2, y), area, background, color, text);
}

TStr TDrawContext::ShownPart(TAlign align, const TPnt& p, const TArea& area, const TStr& text) {
  // Of a text far longer than the area it is clipped to, only the part that
  // can reach into the area is laid out: the start of a text that begins at
  // p, the end of one that ends there, the middle of one centred there.
  const int32_t reach = align == TAlign::Left ? area.Right() - p.X() : align == TAlign::Right ? p.X() - area.Left()
                                                                                              : area.Width();
  const size_t most = MostBytesShown(std::max(reach, 0));
  const size_t size = size_t(text.Length());
  if (size <= most) return text;
  size_t from = align == TAlign::Left ? 0 : align == TAlign::Right ? size - most : (size - most) / 2;
  size_t to = from + most;
  while (from > 0 && !sky::StartsCharacter(text, from)) --from;
  while (to < size && !sky::StartsCharacter(text, to)) ++to;
  return TStr(text.CStr() + from, uint32_t(to - from));
}

void TDrawContext::DrawText(TAlign align, const TPnt& p, const TArea& area, IColor* background, IColor* color,
                            const TStr& text) {
  if (!painter_) return;
  painter_->save();
  // EmptyArea means no clip, no background and the text drawn whole; otherwise the clip narrows
  // any existing one, and save/restore undoes it and the pen afterwards.
  const bool whole = area == EmptyArea;
  if (!whole) {
    painter_->setClipRect(QtRect(area), painter_->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // A null background or the Transparent standard colour leaves the area unfilled.
    if (background && background != StdColor(TStdColor::Transparent))
      painter_->fillRect(QtRect(area), sky::QtColor(background));
  }
  const QString s = sky::ToQString(whole ? text : ShownPart(align, p, area, text));
  const QFontMetrics fm(painter_->font());
  int x = p.X();
  const int advance = fm.horizontalAdvance(s);
  // Placement uses the measured advance of the part shown; centred text moves back half of it.
  if (align == TAlign::Right) x -= advance;
  else if (align == TAlign::Centre) x -= advance / 2;
  painter_->setPen(sky::QtColor(color));
  // One line: the point-form drawText does not break at newlines.
  painter_->drawText(QPoint(x, p.Y() + fm.ascent()), s);
  painter_->restore();
}
