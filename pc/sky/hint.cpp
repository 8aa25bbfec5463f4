/*
 * Drives a hint window from the view ticker's 200 ms timer. Tick counts ticks of rest; Update then
 * asks the owner whether the cursor is over a view and for that view's text; Layout cuts the text
 * into lines, sizes and places the window and shows it; paintEvent draws the lines Layout kept.
 * Mouse events from the owner's client area restart the count or hide the hint. Every hint shares
 * the on/off switch and the cursor source.
 */
#include "pc/sky/hint.h"

#include "pc/sky/qtext.h"
#include "pc/sky/view.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>
#include <QToolTip>

namespace {
std::function<QPoint()>& CursorSource() {
  static std::function<QPoint()> source;
  return source;
}
QPoint CursorPos() { return CursorSource() ? CursorSource()() : QCursor::pos(); }
int hintsEnabled = 1;
} // namespace

void SetHintsEnabled(int enabled) { hintsEnabled = enabled ? 1 : 0; }
int GetHintsEnabled() { return hintsEnabled; }

void DHint::SetCursorSource(std::function<QPoint()> source) { CursorSource() = std::move(source); }

DHint::DHint(QAbstractScrollArea* window, IHintOwner* views)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint), owner_(window), views_(views) {
  // The hint never takes the keyboard and lets clicks through to the window beneath it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFont(QToolTip::font());
  setPalette(QToolTip::palette());
  if (IViewTicker* t = GetViewTicker()) t->AddTimer(kTickMs, &DHint::TimerCallback, this);
}

DHint::~DHint() {
  if (IViewTicker* t = GetViewTicker()) t->RemoveTimer(&DHint::TimerCallback, this);
}

int DHint::TimerCallback(void* data) {
  static_cast<DHint*>(data)->Tick();
  return 1;
}

std::vector<TStr> DHint::Lines(const TStr& text, size_t most) {
  std::vector<TStr> lines;
  if (most == 0) return lines;
  // Only the start that the lines can hold is cut into lines, so that a
  // text of any length is laid out in the time a screenful takes.
  const size_t room = most > SIZE_MAX / (kLineChars + 1) ? SIZE_MAX : most * (kLineChars + 1);
  const bool cutShort = size_t(text.Length()) > room;
  TStr rest = cutShort ? sky::TextStart(text, room) : text;
  while (!rest.IsEmpty() && lines.size() < most) lines.push_back(rest.CutLine(kLineChars));
  if ((cutShort || !rest.IsEmpty()) && !lines.empty()) lines.back() = lines.back() + TStr("...");
  return lines;
}

void DHint::HideHint() {
  if (shown_) hide();
  shown_ = 0;
  // The owner's views are asked only while its window still exists; the QPointer is null once it
  // is gone.
  if (owner_) views_->ClearHintView();
}

bool DHint::OverOwnerView(const QPoint& cursor, bool keepView) {
  if (!owner_ || !owner_->isVisible()) return false;
  QWidget* vp = owner_->viewport();
  const QPoint client = vp->mapFromGlobal(cursor);
  if (!vp->rect().contains(client)) return false;
  // Another window lying over the owner takes the hint away.
  if (QWidget* top = QApplication::widgetAt(cursor); top && top != vp && !vp->isAncestorOf(top)) return false;
  // A shown hint stays while the cursor is over its view; a new hint needs a view hit at the
  // client point.
  if (keepView) return views_->IsOverHintView(cursor) != 0;
  return views_->HitHintView(client) != 0;
}

void DHint::Tick() {
  if (!GetHintsEnabled()) {
    HideHint(); // switching hints off takes a shown hint away
    return;
  }
  // A held button freezes the hint: no counting, no following.
  if (!owner_ || views_->IsMouseButtonDown()) return;
  ++ticks_;
  if (!shown_) {
    // With kRestTicks = 2, the first tick of rest only counts; the second shows the hint. ticks_
    // is then reset, so the next hint waits as long.
    if (ticks_ < kRestTicks && !armed_) return;
    Update(false);
    armed_ = 0;
    ticks_ = 0;
  } else {
    Update(true);
  }
}

void DHint::Update(bool shownAlready) {
  cursor_ = CursorPos();
  if (!OverOwnerView(cursor_, shownAlready)) {
    HideHint();
    return;
  }
  TStr text;
  TArea area;
  try {
    views_->GetHintText(text, area);
  } catch (...) {
    // A hint nobody asked for has nobody to tell: it is not shown.
    RecordCurrentException();
    HideHint();
    return;
  }
  // With the text unchanged, a shown hint keeps its place and does not follow the cursor.
  if (!shown_ || text != text_) {
    text_ = text;
    Layout(cursor_);
  }
}

void DHint::MouseEvent(int type) {
  switch (type) {
  case QEvent::MouseMove:
    if (shown_ && GetHintsEnabled()) Update(true);
    // Any move restarts the rest count.
    ticks_ = 0;
    break;
  case QEvent::MouseButtonPress:
  case QEvent::MouseButtonRelease:
  case QEvent::MouseButtonDblClick:
    HideHint();
    ticks_ = 0;
    break;
  default: break;
  }
}

void DHint::Layout(const QPoint& cursor) {
  cursor_ = cursor;
  const QFontMetrics fm(font());
  QScreen* screen = QGuiApplication::screenAt(cursor);
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // No more lines than the screen shows: a longer text ends in "...".
  const size_t most = size_t(std::max(1, (avail.height() - kPadHeight) / std::max(1, fm.height())));
  int32_t w = 0, h = 0;
  lines_.clear();
  // Each line reads as the whole text reads, though a line alone may happen
  // to be UTF-8 in a Windows-1252 text.
  const bool utf8 = sky::IsUtf8(text_);
  for (const TStr& line : Lines(text_, most)) {
    lines_.push_back(sky::ToQString(line, utf8));
    const QSize s = fm.size(Qt::TextSingleLine, lines_.back());
    w = std::max<int32_t>(w, s.width());
    h += s.height();
    lineHeight_ = s.height();
  }
  w += kPadWidth;
  h += kPadHeight;
  int x = cursor.x(), y = cursor.y() + kCursorHeight;
  // With the right edge at 1023, a cursor at x 1000 and a width of 100, x becomes 924. A hint that
  // would cross the bottom goes above the cursor instead.
  if (x + w > avail.right() + 1) x = avail.right() + 1 - w;
  if (cursor.y() + h > avail.bottom() + 1 - kCursorHeight) y = cursor.y() - kGapAbove - h;
  setGeometry(x, y, w, h);
  if (!shown_) {
    show();
    raise();
    shown_ = 1;
  } else {
    update();
  }
}

void DHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::ToolTipBase));
  p.setPen(palette().color(QPalette::ToolTipText));
  p.setFont(font());
  QRect r = rect().adjusted(kTextIndent, kPadHeight / 2, 0, 0);
  for (const QString& line : lines_) {
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
    // Every line is single-line in one font, so the last line's height steps each line.
    r.setTop(r.top() + lineHeight_);
  }
  p.setPen(palette().color(QPalette::ToolTipText));
  // The rectangle is shrunk by one, so its right and bottom edges fall inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1)); // the one-pixel border
}
