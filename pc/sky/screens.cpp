#include "pc/sky/screens.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace sky {

namespace {
// Far beyond any screen, far inside the int range.
constexpr int kCoordinateLimit = 1 << 20;
} // namespace

int StoredCoordinate(uint32_t stored) {
  return std::clamp(int(int32_t(stored)), -kCoordinateLimit, kCoordinateLimit);
}

QRect ScreensSpan() {
  QRect span;
  for (QScreen* s : QGuiApplication::screens()) span = span.united(s->availableGeometry());
  return span;
}

bool IsReachable(const QRect& r) {
  if (r.isEmpty()) return false;
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect screen = s->geometry();
    const QRect seen = r.intersected(screen);
    if (seen.width() < kMinReachableW || seen.height() < kMinReachableH) continue;
    // The top edge, where the user takes hold of a window, is on this screen.
    if (r.top() >= screen.top() && r.top() <= screen.bottom() - kMinReachableH + 1) return true;
  }
  return false;
}

QRect BoundedPlace(const QRect& stored, const QPoint& fallback, const QSize& minimum) {
  const QRect span = ScreensSpan();
  QSize size(std::max(stored.width(), minimum.width()), std::max(stored.height(), minimum.height()));
  if (span.isEmpty()) return QRect(stored.topLeft(), size);
  size = size.boundedTo(span.size()).expandedTo(minimum);
  // A window cut to what the screens span lies whole on them along the
  // side that was cut: at its stored place it would reach past their edge.
  QPoint at = stored.topLeft();
  if (stored.width() >= span.width()) at.setX(span.left());
  if (stored.height() >= span.height()) at.setY(span.top());
  const QRect place(at, size);
  if (IsReachable(place)) return place;
  QScreen* primary = QGuiApplication::primaryScreen();
  const QRect home = primary ? primary->availableGeometry() : span;
  const QSize fits = size.boundedTo(home.size()).expandedTo(minimum);
  const int x = home.left() + std::max(0, std::min(fallback.x(), home.width() - fits.width()));
  const int y = home.top() + std::max(0, std::min(fallback.y(), home.height() - fits.height()));
  return QRect(QPoint(x, y), fits);
}

} // namespace sky
