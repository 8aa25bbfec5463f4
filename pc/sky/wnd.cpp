/*
 * Keeps the window layer: one global record of every canvas window, the update-bracket depth, the
 * active and last right-clicked views and the application's hooks, together with TWnd, the root
 * view of a window, and DWnd, the scroll area that draws that tree and passes it the mouse, keys
 * and commands. Drawing goes in two steps: Redraw adds to a dirty canvas area, which is rendered
 * into an off-screen image at once when no bracket is open and otherwise when the last bracket
 * closes; the rendered pixels stay owed to the screen until a paint shows them. Feedback drawings
 * and rubber lines lie over that image and are transient. Scroll-bar ranges and visibility are
 * worked out through posted events, and notifications from other threads arrive as posted events
 * that reach a view only while it still lives in the window's tree.
 */
#include "pc/sky/wnd.h"

#include "pc/sky/screens.h"

#include "pc/sky/entry.h"
#include "pc/sky/guithread.h"
#include "pc/sky/qtext.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>

#include <algorithm>

namespace {

// Private events of the window layer.
constexpr QEvent::Type kRecomputeScrollRanges = QEvent::Type(QEvent::User + 101);
// Posted right after kRecomputeScrollRanges, so the bars are shown or hidden by the ranges just
// computed.
constexpr QEvent::Type kShowScrollBars = QEvent::Type(QEvent::User + 102);
constexpr QEvent::Type kViewNotify = QEvent::Type(QEvent::User + 200);
// Posted by a paint that left rendered pixels unshown; at most one is pending per window.
constexpr QEvent::Type kShowUnshown = QEvent::Type(QEvent::User + 103);

// Carries the view as a raw pointer together with its liveness token; the handler checks the token
// before touching the view.
class TViewNotifyEvent : public QEvent {
public:
  TViewNotifyEvent(TTView* v, std::weak_ptr<int> a, int f) : QEvent(kViewNotify), view(v), alive(std::move(a)), flag(f) {}
  TTView* view;
  std::weak_ptr<int> alive;
  int flag;
};

// State shared by all windows of the process, reached only through Layer().
struct TLayer {
  // Every live canvas, in order of creation: added in the DWnd constructor, removed in its
  // destructor.
  std::vector<DWnd*> windows;
  // Depth of nested update brackets; redrawing waits while it is above zero.
  int32_t updateCount = 0;
  // Grows at each canvas creation and each focus-in, so a larger stamp marks the window activated
  // later.
  int32_t activationCounter = 0;
  // Target of context-menu commands; a key press in a window sets it to that window's root.
  TTView* lastRightClicked = nullptr;
  // OnActivate runs only when focus moves to a root other than this one.
  TWnd* lastActivatedRoot = nullptr;
  TWnd* activeWnd = nullptr;
  std::function<void(int32_t)> appCommand;
  std::function<void(IMenu*, DWnd*, const QPoint&)> contextMenu;
  std::function<QWidget*(TTView*)> viewWindowResolver;
  // Becomes null by itself once the main window is destroyed.
  QPointer<QMainWindow> mainWindow;
  IShellApp* app = nullptr;
};
// Built on first use, so the layer exists before any window registers.
TLayer& Layer() {
  static TLayer layer;
  return layer;
}

// Converts corner coordinates to Qt's position and size form.
QRect QtRect(const TArea& a) { return QRect(a.Left(), a.Top(), a.Width(), a.Height()); }

// Both ends count: an id equal to first or last is in range.
bool InRange(int32_t id, int32_t first, int32_t last) { return id >= first && id <= last; }

} // namespace

// ---------------------------------------------------------------- bracket and globals

void BeginUpdate() {
  QV_ASSERT_GUI_THREAD();
  // Brackets nest; only the outermost EndUpdate redraws.
  ++Layer().updateCount;
}

void EndUpdate() {
  QV_ASSERT_GUI_THREAD();
  TLayer& l = Layer();
  // An EndUpdate without a matching BeginUpdate leaves the depth at zero and still redraws every
  // window that owes pixels.
  if (l.updateCount > 0) --l.updateCount;
  if (l.updateCount != 0) return;
  // A redraw may open and close brackets of its own or close windows: walk a
  // copy. A window whose dirty area a paint inside the bracket rendered
  // already still owes the screen those pixels.
  std::vector<DWnd*> windows = l.windows;
  for (DWnd* w : windows) {
    // Skips a window that an earlier redraw in this loop destroyed.
    if (std::find(l.windows.begin(), l.windows.end(), w) == l.windows.end()) continue;
    // Redraw with an empty area adds nothing to the dirty area; it renders what is pending and
    // shows every owed pixel.
    if (!w->DirtyArea().IsEmpty() || w->HasUnshown()) w->Redraw(EmptyArea);
  }
}

int32_t GetUpdateCount() { return Layer().updateCount; }
TTView* GetLastRightClickedView() { return Layer().lastRightClicked; }
TWnd* GetActiveWndView() { return Layer().activeWnd; }
void SetAppCommandHandler(std::function<void(int32_t)> handler) { Layer().appCommand = std::move(handler); }
void SetContextMenuHandler(std::function<void(IMenu*, DWnd*, const QPoint&)> handler) {
  Layer().contextMenu = std::move(handler);
}
// A live reference: creating or destroying a canvas while walking it changes the list under the
// walk.
const std::vector<DWnd*>& WindowList() { return Layer().windows; }
QMainWindow* GetMainWindow() { return Layer().mainWindow.data(); }
void SetMainWindow(QMainWindow* frame) { Layer().mainWindow = frame; }
IShellApp* GetShellApp() { return Layer().app; }
void SetShellApp(IShellApp* app) { Layer().app = app; }
void SetViewWindowResolver(std::function<QWidget*(TTView*)> resolver) {
  Layer().viewWindowResolver = std::move(resolver);
}

// For a tree under a TWnd, the document frame that holds the canvas, or else the canvas's top
// window; for any other root, whatever the resolver returns; null without a view, canvas or
// resolver.
QWidget* GetViewWindow(TTView* view) {
  if (!view) return nullptr;
  TTView* root = view->GetRoot();
  if (auto* wnd = dynamic_cast<TWnd*>(root)) {
    DWnd* canvas = wnd->GetDWnd();
    if (!canvas) return nullptr;
    if (dynamic_cast<IDocFrame*>(canvas->parentWidget())) return canvas->parentWidget();
    return canvas->window();
  }
  const auto& resolver = Layer().viewWindowResolver;
  return resolver ? resolver(root) : nullptr;
}

namespace sky::detail {
// Clears every pointer the layer and each window keep to view, and ends a capture it holds, so no
// later event reaches it.
void ViewGone(TTView* view) {
  TLayer& l = Layer();
  if (l.lastRightClicked == view) l.lastRightClicked = nullptr;
  if (l.lastActivatedRoot == view) l.lastActivatedRoot = nullptr;
  if (l.activeWnd == view) l.activeWnd = nullptr;
  for (DWnd* w : l.windows) w->Forget(view);
}
// Only marks the root's canvas; CaptureStep or MouseRelease turns the mark into a mouse grab.
void RequestCaptureAt(TTView* root) {
  if (auto* wnd = dynamic_cast<TWnd*>(root))
    if (wnd->GetDWnd()) wnd->GetDWnd()->captureRequest_ = 1;
}
} // namespace sky::detail

// ---------------------------------------------------------------- TWnd

TWnd::TWnd(QWidget* frameParent) : dwnd_(new DWnd(this, frameParent)) {}

TWnd::~TWnd() {
  DestructorBody([this] {
    IDocFrame* frame = Frame();
    DWnd* w = dwnd_.data();
    // Cleared before any deletion, so that calls made while the canvas or frame is being deleted
    // find no canvas and do nothing.
    dwnd_.clear();
    // The frame must not delete this window again.
    if (frame && frame->DetachOwner()) delete frame; // takes the canvas along
    else delete w;
  });
}

// Null when the canvas is shown in a window of its own, or when there is no canvas.
IDocFrame* TWnd::Frame() const { return dwnd_ ? dynamic_cast<IDocFrame*>(dwnd_->parentWidget()) : nullptr; }

void TWnd::Invalidate() {
  // When OffGuiThread takes the call (returns true) nothing more happens here; otherwise the whole
  // visible area is redrawn.
  if (sky::OffGuiThread(this, [this] { Invalidate(); })) return;
  if (dwnd_) dwnd_->Redraw(dwnd_->VisibleArea());
}

void TWnd::InvalidateArea(const TArea& a) {
  if (sky::OffGuiThread(this, [this, a] { InvalidateArea(a); })) return;
  // An empty area neither dirties nor repaints anything.
  if (dwnd_ && !a.IsEmpty()) dwnd_->Redraw(a);
}

// The canvas point of the last mouse move over the window; the origin without a canvas.
TPnt TWnd::GetMousePos() { return dwnd_ ? dwnd_->LastMousePos() : TPnt(); }

void TWnd::Paint(IDrawContext* ctx, const TArea& clip) {
  IBmp* bmp = dwnd_ ? dwnd_->background_ : nullptr;
  const int32_t w = bmp ? bmp->GetWidth() : 0, h = bmp ? bmp->GetHeight() : 0;
  if (w > 0 && h > 0) {
    // Tiles cover every cell that meets the clip; subtracting h - 1 makes division, which
    // truncates toward zero, round outward for negative values. With h = 32 and clip top -10 and
    // bottom 100, rows run from (-41)/32 = -1 to 131/32 = 4, tiles at y = -32 through 128.
    for (int32_t row = (clip.Top() - (h - 1)) / h; row <= (clip.Bottom() + h - 1) / h; ++row)
      for (int32_t col = (clip.Left() - (w - 1)) / w; col <= (clip.Right() + w - 1) / w; ++col)
        ctx->DrawBitmap(bmp, TPnt(col * w, row * h));
  } else {
    // Without a bitmap the clip is filled with the window's color, white when there is no canvas.
    ctx->FillArea(clip, dwnd_ ? dwnd_->backgroundColor_.Get() : StdColor(TStdColor::White));
  }
  // Child views are painted after the background, so they lie over it.
  TTView::Paint(ctx, clip);
}

void TWnd::PostViewNotify(TTView* view, int flag) {
  if (!dwnd_ || !view) return;
  // Posted to the canvas and handled in DWnd::event on the GUI thread; only the low eight bits of
  // flag travel.
  QCoreApplication::postEvent(dwnd_.data(), new TViewNotifyEvent(view, view->Liveness(), flag & 0xFF));
}

void TWnd::DrawViewDirect(TTView* view, const TPnt& offset, int flag) {
  QV_ASSERT_GUI_THREAD();
  // Feedback is drawn only for a visible view, into the overlay, and shown at once.
  if (dwnd_ && view && view->IsVisible()) dwnd_->DrawFeedbackOf(view, offset, flag);
}

void TWnd::DrawViewNow(TTView* view) {
  // A view outside this window's tree is ignored.
  if (view && HasInTree(view)) view->DrawDirect(0);
}

void TWnd::Create() {
  QV_ASSERT_GUI_THREAD();
  if (!dwnd_) return;
  if (IDocFrame* frame = Frame()) {
    // A window in a document frame is shown by the frame; otherwise the canvas and its top window
    // are shown.
    frame->Create();
    return;
  }
  dwnd_->show();
  dwnd_->window()->show();
}

void TWnd::SetTitle(const TStr& title) { SetTitle(title, TStr()); }

void TWnd::SetTitle(const TStr& name, const TStr& kind) {
  // Without a frame the top window's caption is built by ToShownCaption from both parts.
  if (IDocFrame* frame = Frame()) frame->SetTitle(name, kind);
  else if (dwnd_) dwnd_->window()->setWindowTitle(sky::ToShownCaption(name, kind));
}

void TWnd::BringToTop() {
  if (!dwnd_) return;
  if (IDocFrame* frame = Frame()) {
    frame->BringToTop();
    return;
  }
  QWidget* frame = dwnd_->window();
  // showNormal first brings a minimized or maximized window back before it is raised.
  frame->showNormal();
  frame->raise();
}

void TWnd::SetTopmost(int topmost) {
  if (!dwnd_) return;
  if (IDocFrame* frame = Frame()) {
    frame->SetTopmost(topmost);
    return;
  }
  QWidget* frame = dwnd_->window();
  const bool shown = frame->isVisible();
  frame->setWindowFlag(Qt::WindowStaysOnTopHint, topmost != 0);
  if (shown) frame->show(); // changing the flags hides a window
}

// Compare stamps of two windows: the larger one was activated later; 0 without a canvas.
int32_t TWnd::GetActivationStamp() const { return dwnd_ ? dwnd_->activationStamp_ : 0; }

void TWnd::SetIcon(int32_t bitmapId) {
  if (!dwnd_) return;
  if (IDocFrame* frame = Frame()) {
    frame->SetIcon(bitmapId);
    return;
  }
  QWidget* frame = dwnd_->window();
  // A negative id removes the icon.
  if (bitmapId < 0) {
    frame->setWindowIcon(QIcon());
    return;
  }
  EPtr<IBmp> bmp(CreateBmp());
  try {
    bmp->LoadResource(bitmapId);
  } catch (const TError&) {
    // A resource that fails to load leaves the previous icon in place.
    return; // a window without its icon still works
  }
  // If the bitmap yields no image the icon stays unchanged.
  if (const QImage* image = sky::QtImage(bmp.Get())) frame->setWindowIcon(QIcon(QPixmap::fromImage(*image)));
}

void TWnd::GetPlacement(int* state, TPnt* framePos, TArea* view) const {
  // The state is always reported as 0.
  if (state) *state = 0;
  if (!dwnd_) return;
  if (IDocFrame* frame = Frame()) {
    // Client sizes both ways, so that placing a window where it was keeps its size.
    if (framePos) *framePos = frame->GetFramePos();
    // In a frame, the view area is the scroll position plus the frame's client size, rather than
    // the viewport's own size.
    const TPnt size = frame->GetClientSize(), scroll = dwnd_->ScrollPos();
    if (view) *view = TArea(scroll.X(), scroll.Y(), scroll.X() + size.X(), scroll.Y() + size.Y());
    return;
  }
  if (framePos) {
    QPoint p = dwnd_->window()->pos();
    *framePos = TPnt(p.x(), p.y());
  }
  // Without a frame, the top window's position and the canvas area the viewport shows.
  if (view) *view = dwnd_->VisibleArea();
}

// The first argument, the state, is ignored.
void TWnd::SetPlacement(int, const TPnt& framePos, const TArea& view, TPlaceKind kind) {
  if (!dwnd_) return;
  if (IDocFrame* frame = Frame()) {
    // The frame keeps the place and size as they were read, for the file
    // and for a larger area (a first place as the frame chooses it), and
    // shows the window within reach and no larger than the screens. Only
    // values no screen could have are cut, to a range where sums of them
    // cannot overflow.
    const TPnt at(sky::StoredCoordinate(uint32_t(framePos.X())), sky::StoredCoordinate(uint32_t(framePos.Y())));
    const TPnt size(sky::StoredCoordinate(uint32_t(view.Width())), sky::StoredCoordinate(uint32_t(view.Height())));
    // The position goes first, with kind; the scroll positions and client size follow, and the
    // ranges are posted for after all three.
    frame->SetFramePos(at, kind);
    // Canvas pixels become scroll-bar positions by dividing by kScrollUnit, which truncates, so a
    // left that is no multiple of the unit lands on the position before it.
    dwnd_->horizontalScrollBar()->setValue(view.Left() / DWnd::kScrollUnit);
    dwnd_->verticalScrollBar()->setValue(view.Top() / DWnd::kScrollUnit);
    frame->SetClientSize(size);
    UpdateScrollBars();
    return;
  }
  QWidget* frame = dwnd_->window();
  frame->move(framePos.X(), framePos.Y());
  const QSize client = dwnd_->viewport()->size();
  // The frame grows or shrinks by the difference between the wanted and the present viewport,
  // keeping its decorations: a frame of 800 by 600 around a viewport of 780 by 560, asked for 500
  // by 400, becomes 520 by 440.
  frame->resize(frame->width() + view.Width() - client.width(), frame->height() + view.Height() - client.height());
  dwnd_->horizontalScrollBar()->setValue(view.Left() / DWnd::kScrollUnit);
  dwnd_->verticalScrollBar()->setValue(view.Top() / DWnd::kScrollUnit);
  UpdateScrollBars();
}

void TWnd::SetBackgroundBitmap(IBmp* bmp, int tile, int owned) {
  if (!dwnd_) return;
  // The old bitmap is deleted only when it was owned and a different one replaces it; setting the
  // same bitmap again keeps it.
  if (dwnd_->background_ != bmp && dwnd_->backgroundOwned_) SafeDelete(dwnd_->background_);
  dwnd_->background_ = bmp;
  dwnd_->backgroundTile_ = tile;
  // An owned bitmap is deleted by the canvas, on replacement or when the canvas is destroyed.
  dwnd_->backgroundOwned_ = owned;
  Invalidate();
}

IBmp* TWnd::GetBackgroundBitmap() const { return dwnd_ ? dwnd_->background_ : nullptr; }

void TWnd::SetBackgroundColor(const IColor& color) {
  if (!dwnd_) return;
  // The color object is changed in place, so references returned by GetBackgroundColor see the new
  // color.
  dwnd_->backgroundColor_->SetColor(color.GetColor());
  Invalidate();
}

const IColor& TWnd::GetBackgroundColor() const {
  // White when there is no canvas.
  return dwnd_ ? *dwnd_->backgroundColor_ : *StdColor(TStdColor::White);
}

void TWnd::AddRubberLine(const TPnt& from, const TPnt& to) {
  if (dwnd_) dwnd_->AddLine(from, to);
}
void TWnd::RemoveRubberLine(const TPnt& from, const TPnt& to) {
  if (dwnd_) dwnd_->RemoveLine(from, to);
}
void TWnd::ClearRubberLines() {
  if (dwnd_) dwnd_->ClearLines();
}
// Posts the recomputation; 1 with a canvas, 0 without.
int TWnd::UpdateScrollBars() { return dwnd_ ? dwnd_->PostScrollUpdate() : 0; }
// These flags are kept by the canvas's mouse, focus and key handlers.
int TWnd::IsMouseButtonDown() const { return dwnd_ ? dwnd_->leftDown_ : 0; }
int TWnd::HasFocus() const { return dwnd_ ? dwnd_->hasFocus_ : 0; }
int TWnd::IsCtrlKeyDown() const { return dwnd_ ? dwnd_->ctrlDown_ : 0; }

int TWnd::HitHintView(const QPoint& client) {
  if (!dwnd_) return 0;
  const TPnt scroll = dwnd_->ScrollPos();
  // Viewport coordinates become canvas coordinates by adding the scroll position.
  TPnt p(client.x() + scroll.X(), client.y() + scroll.Y());
  TTView* v = FindViewAt(p);
  // The root itself does not count: a hint shows only over a child view.
  dwnd_->hintView_ = v == this ? nullptr : v;
  return dwnd_->hintView_ != nullptr;
}

int TWnd::IsOverHintView(const QPoint& screen) {
  if (!dwnd_ || !dwnd_->hintView_) return 0;
  // The screen point is mapped into the viewport and then onto the canvas, and the hint holds
  // while the same view is still under it.
  const QPoint client = dwnd_->viewport()->mapFromGlobal(screen);
  const TPnt scroll = dwnd_->ScrollPos();
  TPnt p(client.x() + scroll.X(), client.y() + scroll.Y());
  return FindViewAt(p) == dwnd_->hintView_;
}

void TWnd::GetHintText(TStr& text, TArea& area) {
  text = TStr();
  if (dwnd_ && dwnd_->hintView_) dwnd_->hintView_->GetHint(text, area);
  // Text that is empty, or no hint view at all, shows as "No Info".
  if (text.IsEmpty()) text = TStr("No Info");
}

void TWnd::ClearHintView() {
  if (dwnd_) dwnd_->hintView_ = nullptr;
}

// ---------------------------------------------------------------- DWnd

DWnd::DWnd(TWnd* root, QWidget* parent)
    : QAbstractScrollArea(parent), backgroundColor_(CreateColor(255, 255, 255)), root_(root) {
  QV_ASSERT_GUI_THREAD();
  TLayer& l = Layer();
  // Registered so that EndUpdate and ViewGone reach this window.
  l.windows.push_back(this);
  // A new window counts as the most recently activated until another takes focus.
  activationStamp_ = ++l.activationCounter;
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  // Both bars stay off until RecomputeScrollRanges decides and ShowScrollBars applies its choice.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  // Each paint draws every pixel from the back buffer, so Qt need not clear the viewport first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  horizontalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setSingleStep(1);
  // Page clicks are overridden in OnScrollAction; other actions move the bar as Qt does.
  connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int action) { OnScrollAction(Qt::Horizontal, action); });
  connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this](int action) { OnScrollAction(Qt::Vertical, action); });
  // When a drag of a thumb ends, the ranges are posted again and the visible area is rendered
  // anew.
  auto endOfScroll = [this] {
    PostScrollUpdate();
    RenderVisible();
  };
  connect(horizontalScrollBar(), &QScrollBar::sliderReleased, this, endOfScroll);
  connect(verticalScrollBar(), &QScrollBar::sliderReleased, this, endOfScroll);
  // The hint asks this canvas, which forwards to the root view.
  hint_ = std::make_unique<DHint>(this, static_cast<IHintOwner*>(this));
}

DWnd::~DWnd() {
  // The hint goes first, since it refers to this canvas.
  hint_.reset();
  TLayer& l = Layer();
  // Removed from the layer, so no bracket or ViewGone reaches a canvas being destroyed.
  l.windows.erase(std::remove(l.windows.begin(), l.windows.end(), this), l.windows.end());
  if (backgroundOwned_) SafeDelete(background_);
  background_ = nullptr;
  // A grab still held is released, or the mouse would stay with a dead widget.
  if (grabbed_) viewport()->releaseMouse();
}

int DWnd::HitHintView(const QPoint& client) { return root_ ? root_->HitHintView(client) : 0; }
int DWnd::IsOverHintView(const QPoint& screen) { return root_ ? root_->IsOverHintView(screen) : 0; }
void DWnd::GetHintText(TStr& text, TArea& area) {
  if (root_) root_->GetHintText(text, area);
}
void DWnd::ClearHintView() {
  if (root_) root_->ClearHintView();
}
int DWnd::IsMouseButtonDown() { return root_ ? root_->IsMouseButtonDown() : 0; }

void DWnd::Forget(TTView* view) {
  // A captured view that goes away ends the capture and releases the grab.
  if (captured_ == view) DropCapture();
  if (hintView_ == view) hintView_ = nullptr;
}

TArea DWnd::VisibleArea() const {
  const QSize s = viewport()->size();
  // The canvas rectangle the viewport shows: with scroll (100, 50) and a viewport of 400 by 300,
  // it is (100, 50) to (500, 350).
  return TArea(scroll_.X(), scroll_.Y(), scroll_.X() + s.width(), scroll_.Y() + s.height());
}

TPnt DWnd::CanvasPoint(const QPoint& client) const { return TPnt(client.x() + scroll_.X(), client.y() + scroll_.Y()); }

TPnt DWnd::ViewOffset(TTView* view) {
  TPnt offset;
  // The view's place in the canvas: the offset GetRoot reports plus the view's own origin.
  view->GetRoot(&offset);
  offset += view->GetOrigin();
  return offset;
}

// ---------------------------------------------------------------- rendering

void DWnd::EnsureBackBuffer() {
  // At least 1 by 1: an image of zero size is null, which would make every caller build the buffer
  // again.
  const QSize s = viewport()->size().expandedTo(QSize(1, 1));
  // A buffer of the right size is kept with its contents.
  if (!back_.isNull() && back_.size() == s) return;
  back_ = QImage(s, QImage::Format_RGB32);
  back_.fill(Qt::white);
  overlay_ = QImage(s, QImage::Format_ARGB32_Premultiplied);
  overlay_.fill(Qt::transparent);
  // A new buffer drops the feedback and the owed region, renders the whole visible area, and then
  // nothing stays dirty.
  feedback_ = EmptyArea;
  unshown_ = QRegion();
  RenderArea(VisibleArea());
  dirty_ = EmptyArea;
}

void DWnd::RenderVisible() {
  if (back_.isNull()) EnsureBackBuffer();
  else RenderArea(VisibleArea());
}

void DWnd::RenderArea(const TArea& canvasArea) {
  QV_ASSERT_GUI_THREAD();
  if (back_.isNull() || !root_) return;
  // Only the visible part of the area is rendered; an area wholly outside the viewport does
  // nothing.
  TArea area = TArea::Intersection(canvasArea, VisibleArea());
  if (!area.Intersects(VisibleArea())) return;
  // Canvas coordinates become viewport coordinates by subtracting the scroll position.
  const QRect client = QtRect(area).translated(-scroll_.X(), -scroll_.Y());
  // All feedback is cleared from the overlay, not only the part inside the area.
  if (!feedback_.IsEmpty() && QtRect(feedback_).intersects(client)) {
    // Feedback is transient: rendering the views over it removes it.
    QPainter clear(&overlay_);
    clear.setCompositionMode(QPainter::CompositionMode_Source);
    clear.fillRect(QtRect(feedback_), Qt::transparent);
    const QRect gone = QtRect(feedback_);
    feedback_ = EmptyArea;
    // Feedback that reached beyond the rendered area is repainted separately, so its cleared part
    // disappears from the screen.
    if (!client.contains(gone)) viewport()->update(gone);
  }
  QPainter p(&back_);
  p.setClipRect(client);
  // Clipping is set in viewport coordinates before the translation, so views paint in canvas
  // coordinates.
  p.translate(-scroll_.X(), -scroll_.Y());
  TDrawContext ctx;
  ctx.SetDC(&p);
  // A view that cannot draw itself leaves what it drew: the window is still
  // there to be used. A box cannot open in the middle of a paint, so the
  // user is told after it, once until the window draws whole again.
  const bool drawn = sky::RunEntry(sky::EntryKind::kPaint, [&] { root_->Paint(&ctx, area); }, false);
  if (!drawn && !paintFailing_) sky::ShowLastErrorLater();
  // A failure is reported once per run of failing renders; a render that succeeds rearms the
  // report.
  paintFailing_ = !drawn;
  // What is rendered is owed to the screen until a paint shows it.
  unshown_ += client;
}

void DWnd::Flush() {
  if (back_.isNull()) {
    EnsureBackBuffer(); // renders everything visible
    dirty_ = EmptyArea;
  } else if (!dirty_.IsEmpty()) {
    TArea d = dirty_;
    // The dirty area is cleared before rendering, so a Redraw made during the render is kept for
    // the next flush.
    dirty_ = EmptyArea;
    RenderArea(d);
  }
}

void DWnd::Redraw(const TArea& area) {
  QV_ASSERT_GUI_THREAD();
  dirty_.Unite(area);
  // Inside a bracket the area only accumulates; the outermost EndUpdate renders and shows it.
  if (Layer().updateCount != 0) return;
  Flush();
  ShowUnshown();
}

void DWnd::ShowUnshown() {
  // Owed pixels outside the viewport are dropped; repaint shows the rest at once, without waiting
  // for the event loop.
  unshown_ &= viewport()->rect();
  if (!unshown_.isEmpty()) viewport()->repaint(unshown_);
}

void DWnd::paintEvent(QPaintEvent* e) {
  // A paint renders the whole dirty area, also when it shows only a part
  // of it (a rubber line drawn inside the update bracket): the rest is
  // owed to the screen, shown when the bracket closes or, inside an event
  // loop that a bracket waits on (a modal dialog), right after this paint.
  if (back_.isNull()) {
    EnsureBackBuffer();
    feedback_ = EmptyArea;
  } else {
    Flush();
  }
  QPainter p(viewport());
  const QRect r = e->rect();
  // The layers go bottom to top: rendered views, then feedback, then rubber lines.
  p.drawImage(r.topLeft(), back_, r);
  p.drawImage(r.topLeft(), overlay_, r);
  DrawLines(p, r);
  // Pixels this paint showed are no longer owed.
  unshown_ -= e->region();
  // Only one catch-up event is pending at a time; the flag is cleared when it arrives.
  if (!unshown_.isEmpty() && !catchUpPosted_) {
    catchUpPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kShowUnshown));
  }
}

void DWnd::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // The buffer is dropped so that EnsureBackBuffer builds it at the new size and renders it all.
  back_ = QImage();
  EnsureBackBuffer();
  viewport()->update();
  // The scroll ranges depend on the viewport size.
  PostScrollUpdate();
}

void DWnd::DrawFeedbackOf(TTView* view, const TPnt& offset, int flag) {
  if (back_.isNull()) EnsureBackBuffer();
  // The view's place in viewport coordinates: its origin plus the given offset minus the scroll
  // position.
  const TPnt o(view->GetOrigin().X() + offset.X() - scroll_.X(), view->GetOrigin().Y() + offset.Y() - scroll_.Y());
  TArea covered;
  {
    QPainter p(&overlay_);
    p.translate(o.X(), o.Y());
    TDrawContext ctx;
    ctx.SetDC(&p);
    // The view reports the area it drew in its own coordinates, or NoArea when it drew nothing.
    covered = view->DrawFeedback(&ctx, flag);
  }
  if (covered == NoArea || covered.IsEmpty()) return;
  covered += o;
  // Kept so that the next render over it clears it from the overlay.
  feedback_.Unite(covered);
  // Shown at once, as drawing on the screen would.
  const QRect r = QtRect(covered).intersected(viewport()->rect());
  if (!r.isEmpty()) viewport()->repaint(r);
}

// ---------------------------------------------------------------- rubber lines

QRect DWnd::LineRect(const TLine& l) const {
  QRect r = QRect(QPoint(l.from.X(), l.from.Y()), QPoint(l.to.X(), l.to.Y())).normalized();
  // The box of the line, grown by a pixel on each side for the pen, in viewport coordinates: from
  // (10, 20) to (5, 40) at no scroll gives (4, 19) to (11, 41).
  return r.adjusted(-1, -1, 1, 1).translated(-scroll_.X(), -scroll_.Y());
}

void DWnd::DrawLines(QPainter& p, const QRect& clip) {
  if (lines_.empty()) return;
  p.save();
  p.setClipRect(clip);
  p.setRenderHint(QPainter::Antialiasing, false);
  // NOT (source XOR destination) with a black pen inverts what lies below,
  // so drawing a line twice gives back the pixels.
  p.setCompositionMode(QPainter::RasterOp_NotSourceXorDestination);
  QPen pen(Qt::black, 1, Qt::DotLine, Qt::FlatCap);
  pen.setCosmetic(true);
  p.setPen(pen);
  // Lines are stored in canvas coordinates and moved by the scroll position only when drawn.
  for (const TLine& l : lines_)
    p.drawLine(QPoint(l.from.X() - scroll_.X(), l.from.Y() - scroll_.Y()),
               QPoint(l.to.X() - scroll_.X(), l.to.Y() - scroll_.Y()));
  p.restore();
}

void DWnd::AddLine(const TPnt& from, const TPnt& to) {
  QV_ASSERT_GUI_THREAD();
  lines_.push_back({from, to});
  // Repainted at once, so the line shows before control returns.
  viewport()->repaint(LineRect(lines_.back()));
}

void DWnd::RemoveLine(const TPnt& from, const TPnt& to) {
  QV_ASSERT_GUI_THREAD();
  // Only the first equal line goes; a duplicate needs another call, and a line not present changes
  // nothing.
  auto it = std::find_if(lines_.begin(), lines_.end(), [&](const TLine& l) { return l.from == from && l.to == to; });
  if (it == lines_.end()) return;
  const QRect r = LineRect(*it);
  lines_.erase(it);
  viewport()->repaint(r);
}

void DWnd::ClearLines() {
  QV_ASSERT_GUI_THREAD();
  QRect r;
  // One repaint covers the box around all removed lines.
  for (const TLine& l : lines_) r |= LineRect(l);
  lines_.clear();
  if (!r.isEmpty()) viewport()->repaint(r);
}

// ---------------------------------------------------------------- scrolling

int DWnd::PostScrollUpdate() {
  // The two events arrive in this order, so the bars are shown by fresh ranges; always returns 1.
  QCoreApplication::postEvent(this, new QEvent(kRecomputeScrollRanges));
  QCoreApplication::postEvent(this, new QEvent(kShowScrollBars));
  return 1;
}

void DWnd::RecomputeScrollRanges() {
  if (!root_) return;
  // cx is the width of a vertical bar, cy the height of a horizontal one.
  const int cx = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  const int cy = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, horizontalScrollBar());
  TArea v = VisibleArea();
  // The visible area is widened by the bars now shown, giving the room without bars.
  if (hBar_) v.SetBottom(v.Bottom() + cy);
  if (vBar_) v.SetRight(v.Right() + cx);
  const TArea e = root_->GetExtent();
  // The total area spans the content's extent and the view, so a scrolled-off view still counts.
  TArea t = TArea::Union(e, v);
  int h = 0, vert = 0;
  // A horizontal bar takes height, which may make a vertical bar needed; that one takes width, so
  // the horizontal test is repeated. With content 1000 by 500, room 990 by 520 and bars of 16: 990
  // < 1000 gives a horizontal bar, leaving 504, and 504 is not below 504, so no vertical bar.
  if (v.Width() < t.Width()) {
    h = 1;
    v.SetBottom(v.Bottom() - cy);
    t = TArea::Union(e, v);
  }
  if (v.Height() < t.Height()) {
    vert = 1;
    v.SetRight(v.Right() - cx);
    t = TArea::Union(e, v);
    if (!h && v.Width() < t.Width()) {
      h = 1;
      v.SetBottom(v.Bottom() - cy);
      t = TArea::Union(e, v);
    }
  }
  hBar_ = h;
  vBar_ = vert;
  // setValue below would call scrollContentsBy, which returns while this is set, so the
  // recomputation does not move the scroll position.
  settingBars_ = true;
  // Qt's maximum is the last position a page can start at.
  if (hBar_) {
    QScrollBar* b = horizontalScrollBar();
    // Measured in positions of kScrollUnit pixels, never below 0.
    b->setRange(0, std::max(0, t.Width() / kScrollUnit - v.Width() / kScrollUnit));
    b->setPageStep(v.Width() / kScrollUnit);
    // The view's distance from the start of the total area, in positions.
    b->setValue((v.Left() - t.Left()) / kScrollUnit);
  }
  if (vBar_) {
    QScrollBar* b = verticalScrollBar();
    b->setRange(0, std::max(0, t.Height() / kScrollUnit - v.Height() / kScrollUnit));
    b->setPageStep(v.Height() / kScrollUnit);
    b->setValue((v.Top() - t.Top()) / kScrollUnit);
  }
  settingBars_ = false;
}

void DWnd::ShowScrollBars() {
  setHorizontalScrollBarPolicy(hBar_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(vBar_ ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void DWnd::OnScrollAction(Qt::Orientation o, int action) {
  // Runs after Qt moved the slider for the action; setting the slider position again replaces Qt's
  // page step.
  QScrollBar* b = o == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
  // A page step moves ten positions, whatever the page size the thumb shows.
  if (action == QAbstractSlider::SliderPageStepAdd) b->setSliderPosition(b->value() + kPageUnits);
  else if (action == QAbstractSlider::SliderPageStepSub) b->setSliderPosition(b->value() - kPageUnits);
}

void DWnd::scrollContentsBy(int dx, int dy) {
  // Changes of value made by RecomputeScrollRanges itself leave scroll_ alone.
  if (settingBars_) return;
  // Qt gives the movement of the content in positions; the scroll position moves the opposite way,
  // by kScrollUnit pixels per position.
  scroll_.MoveX(-dx * kScrollUnit);
  scroll_.MoveY(-dy * kScrollUnit);
  // The union of extent and view changes with the scroll position, so the ranges are posted again.
  QCoreApplication::postEvent(this, new QEvent(kRecomputeScrollRanges));
  RenderVisible();
  viewport()->update();
}

// ---------------------------------------------------------------- events

bool DWnd::event(QEvent* e) {
  switch (int(e->type())) {
  case kRecomputeScrollRanges:
    // A recomputation that fails is caught by RunEntry and does not leave the event handler.
    sky::RunEntry(sky::EntryKind::kPosted, [this] { RecomputeScrollRanges(); });
    return true;
  case kShowScrollBars:
    ShowScrollBars();
    return true;
  case kShowUnshown:
    // Cleared before showing, so a later paint that leaves pixels owed can post again.
    catchUpPosted_ = false;
    ShowUnshown();
    return true;
  // The token check comes first: a view gone since posting is never touched.
  case kViewNotify: {
    auto* n = static_cast<TViewNotifyEvent*>(e);
    // Only a view that still lives in this window's tree hears it.
    if (!n->alive.expired() && root_ && root_->HasInTree(n->view))
      sky::RunEntry(sky::EntryKind::kPosted, [n] { n->view->Refresh(n->flag); });
    return true;
  }
  default:
    return QAbstractScrollArea::event(e);
  }
}

bool DWnd::viewportEvent(QEvent* e) {
  // The hint sees the type of every viewport event, before the mouse flags change.
  if (hint_) hint_->MouseEvent(int(e->type()));
  // Only the left button counts; a right press leaves the flag as it was.
  if (e->type() == QEvent::MouseButtonPress) leftDown_ |= static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
  else if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
    leftDown_ = 0;
  return QAbstractScrollArea::viewportEvent(e);
}

// Ends the capture without telling the view; LetGoOfMouse is the path that also cancels its drag.
void DWnd::DropCapture() {
  captured_ = nullptr;
  if (grabbed_) {
    viewport()->releaseMouse();
    grabbed_ = false;
  }
}

void DWnd::CaptureStep() {
  if (!captureRequest_) return;
  captureRequest_ = 0;
  // A command's request captures the last right-clicked view, and the mouse is grabbed only while
  // the canvas is visible.
  captured_ = Layer().lastRightClicked;
  if (captured_ && isVisible() && !grabbed_) {
    viewport()->grabMouse();
    grabbed_ = true;
  }
}

// The ways in of the window's mouse and keys. A view whose handling of the
// mouse failed lets go of it: the drag it began ends as a cancelled one.
void DWnd::mousePressEvent(QMouseEvent* e) {
  if (!sky::RunEntry(sky::EntryKind::kMouse, [&] { MousePress(e); })) LetGoOfMouse();
}

void DWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (!sky::RunEntry(sky::EntryKind::kMouse, [&] { MouseRelease(e); })) LetGoOfMouse();
}

void DWnd::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!sky::RunEntry(sky::EntryKind::kMouse, [&] { MouseDoubleClick(e); })) LetGoOfMouse();
}

void DWnd::mouseMoveEvent(QMouseEvent* e) {
  // The mouse moves on while a box is up: the user is told once, until a
  // move is handled again.
  const bool moved = sky::RunEntry(sky::EntryKind::kDrag, [&] { MouseMove(e); }, false);
  // A failed move also drops the capture; the report comes only on the first of a run of failures.
  if (!moved) {
    LetGoOfMouse();
    if (!moveFailing_) ShowLastError();
  }
  moveFailing_ = !moved;
}

void DWnd::keyPressEvent(QKeyEvent* e) {
  sky::RunEntry(sky::EntryKind::kKey, [&] { KeyPress(e); });
}

void DWnd::LetGoOfMouse() {
  captureRequest_ = 0;
  // Taken before DropCapture clears it, so the view that held the mouse can still be told.
  TTView* held = captured_;
  DropCapture();
  if (held)
    sky::RunEntry(sky::EntryKind::kMouse, [held] {
      TUpdateBracket bracket;
      held->CancelMouse();
    }, false);
}

void DWnd::MousePress(QMouseEvent* e) {
  QV_ASSERT_GUI_THREAD();
  // The press point in canvas coordinates.
  const TPnt canvas = CanvasPoint(e->position().toPoint());
  if (e->button() == Qt::LeftButton) {
    setFocus(Qt::MouseFocusReason);
    TUpdateBracket bracket;
    // Without a capture the view under the mouse takes it and receives the point FindViewAt gave
    // back; with one, the holder receives the press in its own coordinates, wherever it falls.
    if (!captured_) {
      TPnt p = canvas;
      TTView* v = root_->FindViewAt(p);
      captured_ = v;
      if (v) v->LButtonDown(p.X(), p.Y());
    } else {
      TTView* v = captured_;
      const TPnt o = ViewOffset(v);
      v->LButtonDown(canvas.X() - o.X(), canvas.Y() - o.Y());
    }
  } else if (e->button() == Qt::RightButton) {
    TPnt p = canvas;
    TTView* v = root_->FindViewAt(p);
    // Recorded even when no view is there, so context commands then find no target.
    Layer().lastRightClicked = v;
    if (!v) return;
    TUpdateBracket bracket;
    // Selecting may destroy the view: the token is checked before RButtonDown reaches it.
    std::weak_ptr<int> alive = v->Liveness();
    if (!ctrlDown_ && !v->IsSelected()) v->Select(1, 1);
    else v->Select(1, 0);
    if (!alive.expired()) v->RButtonDown(p.X(), p.Y());
  }
}

void DWnd::MouseRelease(QMouseEvent* e) {
  QV_ASSERT_GUI_THREAD();
  const TPnt canvas = CanvasPoint(e->position().toPoint());
  if (e->button() == Qt::LeftButton) {
    // A left release with no view holding the mouse goes nowhere.
    if (!captured_) return;
    {
      TUpdateBracket bracket;
      TTView* v = captured_;
      const TPnt o = ViewOffset(v);
      v->LButtonUp(canvas.X() - o.X(), canvas.Y() - o.Y());
    }
    // A capture request made during LButtonUp keeps the view holding the mouse; otherwise the
    // capture ends with the release.
    if (!captureRequest_) {
      DropCapture();
    } else {
      captureRequest_ = 0;
      // The view keeps the mouse beyond the release.
      if (captured_ && isVisible() && !grabbed_) {
        viewport()->grabMouse();
        grabbed_ = true;
      }
    }
  } else if (e->button() == Qt::RightButton) {
    // The context menu goes through the hook, at the release point on the screen, and only when
    // both the view has a menu and a hook is set.
    TTView* v = Layer().lastRightClicked;
    if (v && v->GetContextMenu() && Layer().contextMenu)
      Layer().contextMenu(v->GetContextMenu(), this, viewport()->mapToGlobal(e->position().toPoint()));
  }
}

void DWnd::MouseDoubleClick(QMouseEvent* e) {
  QV_ASSERT_GUI_THREAD();
  // A right double-click counts as another right press.
  if (e->button() == Qt::RightButton) {
    MousePress(e);
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  TUpdateBracket bracket;
  // A drag still held is cancelled before the double-click goes to the view under the mouse.
  if (TTView* held = captured_) {
    DropCapture();
    held->CancelMouse();
  }
  TPnt p = CanvasPoint(e->position().toPoint());
  if (TTView* v = root_->FindViewAt(p)) v->LButtonDblClk(p.X(), p.Y());
}

void DWnd::MouseMove(QMouseEvent* e) {
  QV_ASSERT_GUI_THREAD();
  const TPnt canvas = CanvasPoint(e->position().toPoint());
  // Kept in canvas coordinates for GetMousePos.
  lastMouse_ = canvas;
  // Moves without a capture go to the view under the mouse with no bracket; captured moves go to
  // the holder, in its coordinates, inside one.
  if (!captured_) {
    TPnt p = canvas;
    if (TTView* v = root_->FindViewAt(p)) v->MouseMove(p.X(), p.Y());
    return;
  }
  TUpdateBracket bracket;
  TTView* v = captured_;
  const TPnt o = ViewOffset(v);
  v->MouseMove(canvas.X() - o.X(), canvas.Y() - o.Y());
}

void DWnd::KeyPress(QKeyEvent* e) {
  QV_ASSERT_GUI_THREAD();
  // Commands from the context range that follow a key press go to the root.
  Layer().lastRightClicked = root_;
  int code = -1;
  switch (e->key()) {
  case Qt::Key_Up: code = kKeyUp; break;
  case Qt::Key_Down: code = kKeyDown; break;
  case Qt::Key_Left: code = kKeyLeft; break;
  case Qt::Key_Right: code = kKeyRight; break;
  case Qt::Key_PageUp: code = kKeyPageUp; break;
  case Qt::Key_PageDown: code = kKeyPageDown; break;
  // Ctrl only sets the flag; like any key without a navigation code it is then ignored and passes
  // on.
  case Qt::Key_Control: ctrlDown_ = 1; break;
  default: break;
  }
  if (code < 0) {
    e->ignore(); // other keys belong to the shortcuts and the application
    return;
  }
  TUpdateBracket bracket;
  root_->OnNavigationKey(code);
}

void DWnd::keyReleaseEvent(QKeyEvent* e) {
  // Ignored as well, so the release also reaches the shortcuts and the application.
  if (e->key() == Qt::Key_Control) ctrlDown_ = 0;
  e->ignore();
}

void DWnd::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  TLayer& l = Layer();
  // OnActivate runs only when focus arrives from another root; the stamp grows at every focus-in.
  if (l.lastActivatedRoot != root_) {
    l.lastActivatedRoot = root_;
    sky::RunEntry(sky::EntryKind::kActivate, [this] {
      TUpdateBracket bracket;
      root_->OnActivate();
    });
  }
  hasFocus_ = 1;
  activationStamp_ = ++l.activationCounter;
  l.activeWnd = root_;
}

void DWnd::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  // Losing focus clears the button, focus and Ctrl flags, since their releases may go to another
  // window.
  leftDown_ = hasFocus_ = ctrlDown_ = 0;
}

// ---------------------------------------------------------------- commands

void DWnd::CommandMessage(int32_t id) {
  QV_ASSERT_GUI_THREAD();
  TLayer& l = Layer();
  // Application commands are posted and run by the hook after the current event; without a hook
  // they do nothing.
  if (InRange(id, cmd::kAppFirst, cmd::kAppLast) || id == cmd::kAbout) {
    // Handled by the main frame after the current event.
    sky::PostToGui([id] {
      if (Layer().appCommand) Layer().appCommand(id);
    });
    return;
  }
  TTView* target = nullptr;
  // Context commands go to the last right-clicked view, window and library commands to the root;
  // any other id does nothing.
  if (InRange(id, cmd::kContextFirst, cmd::kContextLast)) target = l.lastRightClicked;
  else if (InRange(id, cmd::kWindowFirst, cmd::kWindowLast) || InRange(id, cmd::kLibraryFirst, cmd::kLibraryLast))
    target = root_;
  if (!target) return;
  // A command that fails says why; the window goes on.
  sky::RunEntry(sky::EntryKind::kCommand, [&] {
    TUpdateBracket bracket;
    target->Execute(id);
  });
  // Runs after the command, so a capture it requested begins now.
  CaptureStep();
}

void DWnd::AddKey(const QKeySequence& key, int32_t id) {
  auto* shortcut = new QShortcut(key, this);
  // Active while focus is in the canvas or one of its children.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(shortcut, &QShortcut::activated, this, [this, id] { CommandMessage(id); });
}

TCommandState DWnd::QueryCommand(int32_t id) {
  QV_ASSERT_GUI_THREAD();
  TCommandState s;
  TTView* target = nullptr;
  if (InRange(id, cmd::kContextFirst, cmd::kContextLast)) target = Layer().lastRightClicked;
  else if (InRange(id, cmd::kWindowFirst, cmd::kWindowLast)) target = root_;
  else if (InRange(id, cmd::kLibraryFirst, cmd::kLibraryLast)) {
    // Library commands are always handled and enabled, without asking a view.
    s.handled = s.enabled = 1;
    return s;
  }
  // No target: the state as default-built.
  if (!target) return s;
  int checked = 0, enabled = 0;
  target->IsChecked(id, checked);
  // A check state is reported for every command that has a target.
  s.hasCheck = 1;
  s.checked = checked;
  s.handled = target->IsEnabled(id, enabled);
  s.enabled = enabled;
  return s;
}
