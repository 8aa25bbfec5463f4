/*
 * Lays out and drives the editing canvas of an ensemble window: free-spot searches that place a
 * new view on the grid, a window class that draws a rubber band to select the views it fully
 * encloses, and a view class that selects, drags and snaps itself and the other selected views,
 * recording undo steps as it goes. Handling of a press runs in order: the window's or view's
 * MouseDown fixes the selection and the drag's starting points, MouseMove moves, and MouseUp ends
 * the band or the drag. Only the leading run of children that are views of this kind is walked;
 * the first other child ends every loop.
 */
#include "src/volteon/voltwnd.h"

#include <QKeySequence>

#include "pc/sky/mdi.h"

#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/mod/modwnd.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Moves a by the distance from minus to plus.
TPnt Offset(const TPnt& a, const TPnt& minus, const TPnt& plus) {
  return TPnt(a.X() - minus.X() + plus.X(), a.Y() - minus.Y() + plus.Y());
}

// Null when there is no ensemble or it has no files.
KUndo* UndoOf(KEnsemble* ensemble) {
  KEnsembleFiles* files = ensemble ? ensemble->GetFiles() : nullptr;
  return files ? &files->GetUndo() : nullptr;
}

// Deselects everything through the first view of the window that is one of ours.
void DeselectAll(TTView* wnd) {
  // Select(0, 1) on a view is exclusive, so it clears every selection; nothing happens when the
  // first child is not one of these views.
  if (TVolteonView* first = AsVolteonView(wnd->FirstChild())) first->Select(0, 1);
}

// The views of the window that move with the selection, in list order.
std::vector<TVolteonView*> SelectedViews(TTView* wnd) {
  std::vector<TVolteonView*> views;
  for (TTView* v = wnd->FirstChild(); v; v = v->NextSibling()) {
    TVolteonView* view = AsVolteonView(v);
    if (!view) break;
    if (view->IsInSelection()) views.push_back(view);
  }
  return views;
}

} // namespace

// ---------------------------------------------------------------------------
// TVolteonWnd

TPnt FindFreeSpot(const TPnt& want, const TPnt& size, const std::vector<TArea>& taken, const TArea& visible,
                  const TPnt& least, int32_t grid) {
  // The start is rounded up to the grid, never below least: with grid 8, want (13, 5) and least
  // (0, 0), start is (16, 8).
  grid = std::max<int32_t>(grid, 1);
  auto snap = [grid](int32_t v) { return (v + grid - 1) / grid * grid; };
  const TPnt start(snap(std::max(want.X(), least.X())), snap(std::max(want.Y(), least.Y())));
  // One grid step of air around every view, so that neighbours stay apart.
  auto freeAt = [&](int32_t x, int32_t y) {
    const TArea a(x - grid, y - grid, x + size.X() + grid, y + size.Y() + grid);
    return std::none_of(taken.begin(), taken.end(), [&](const TArea& t) { return !t.IsEmpty() && t.Intersects(a); });
  };
  // Otherwise the visible area is scanned row by row, first from the start to the bottom (its own
  // row only from start.X rightwards), then from the top down to the start's row.
  if (freeAt(start.X(), start.Y())) return start;
  const int32_t left = snap(std::max(visible.Left(), least.X())), top = snap(std::max(visible.Top(), least.Y()));
  const int32_t right = visible.Right() - size.X(), bottom = visible.Bottom() - size.Y();
  auto scan = [&](int32_t fromY, int32_t fromX, int32_t toY, TPnt& found) {
    for (int32_t y = fromY; y <= toY; y += grid)
      for (int32_t x = y == fromY ? fromX : left; x <= right; x += grid)
        if (freeAt(x, y)) {
          found = TPnt(x, y);
          return true;
        }
    return false;
  };
  TPnt found;
  if (scan(std::max(start.Y(), top), start.X(), bottom, found)) return found;
  if (scan(top, left, std::min(start.Y(), bottom), found)) return found;
  // Nothing free anywhere: the wanted spot is used even though it overlaps.
  return start;
}

TPnt FindFreeSpotLeftOf(const TPnt& want, const TPnt& size, int32_t right, const std::vector<TArea>& taken,
                        int32_t reach, int32_t least, int32_t grid, const std::function<bool(const TPnt&)>& clear) {
  grid = std::max<int32_t>(grid, 1);
  // Rounds down to the grid, for negatives too: with grid 10, down(-3) is -10.
  auto down = [grid](int32_t v) { return v >= 0 ? v / grid * grid : -((-v + grid - 1) / grid) * grid; };
  auto freeAt = [&](int32_t x, int32_t y) {
    const TArea a(x - grid, y - grid, x + size.X() + grid, y + size.Y() + grid);
    return std::none_of(taken.begin(), taken.end(), [&](const TArea& t) { return !t.IsEmpty() && t.Intersects(a); });
  };
  // The rightmost column that still fits before right, rounded down to the grid: with grid 10,
  // want.X 55, right 100 and width 20 it is 50.
  const int32_t xMax = down(std::min(std::max(want.X(), least), right - size.X()));
  if (xMax < least) return NoPnt;
  const int32_t y0 = down(std::max(want.Y(), least));
  // Rows are tried outward from y0, one below and then one above per step: with y0 30 and grid 10
  // the order is 30, 40, 20, 50, 10; in each row x runs leftwards; clear, when given, may still
  // reject a free spot.
  for (int32_t d = 0; d <= reach; d += grid) {
    const int32_t rows[2] = {y0 + d, y0 - d};
    for (int k = 0; k < (d == 0 ? 1 : 2); ++k) {
      if (rows[k] < least) continue;
      for (int32_t x = xMax; x >= least; x -= grid)
        if (freeAt(x, rows[k]) && (!clear || clear(TPnt(x, rows[k])))) return TPnt(x, rows[k]);
    }
  }
  return NoPnt;
}

TArea VisibleCanvas(TWnd* wnd) {
  constexpr int32_t kLeast = 64;
  // A visible area smaller than 64 by 64 is treated as not yet laid out, and the default client
  // size from the origin is used instead.
  const TArea seen = wnd && wnd->GetDWnd() ? wnd->GetDWnd()->VisibleArea() : EmptyArea;
  if (seen.Width() >= kLeast && seen.Height() >= kLeast) return seen;
  return TArea(0, 0, DDecWnd::kDefaultClientW, DDecWnd::kDefaultClientH);
}

void RetitleWindowsOf(KSModul* module) {
  if (!module) return;
  // Only windows that are TWnd are retitled; each gets the module's label and its kind.
  if (auto* w = dynamic_cast<TWnd*>(module->GetStructWnd())) w->SetTitle(module->GetLabel(), TStr(" - Structure"));
  if (auto* w = dynamic_cast<TWnd*>(module->GetPanelWnd())) w->SetTitle(module->GetLabel(), TStr(" - Panel"));
}

TVolteonWnd::TVolteonWnd(QWidget* frameParent) : TCommandFirst<TWnd>(frameParent) {}

void TVolteonWnd::AddKeys(std::initializer_list<std::pair<const char*, int32_t>> keys) {
  DWnd* w = GetDWnd();
  // Keys are added once per window; with no native window yet the flag stays unset, so a later
  // call can still add them.
  if (!w || keysAdded_) return;
  keysAdded_ = true;
  for (const auto& [sequence, id] : keys) w->AddKey(QKeySequence(QString::fromLatin1(sequence)), id);
}

TVolteonWnd::~TVolteonWnd() = default;

TPnt TVolteonWnd::SnapToGrid(const TPnt& p) const {
  const int32_t g = grid_, h = grid_ / 2;
  // Rounds to the nearest grid line, ties upward: with grid 8, 11 gives 8, 12 gives 16, -12 gives
  // -8 and -13 gives -16.
  auto snap = [g, h](int32_t v) { return v >= 0 ? ((v + h) / g) * g : ((v - (h - 1)) / g) * g; };
  return TPnt(snap(p.X()), snap(p.Y()));
}

TArea TVolteonWnd::GetExtent() {
  TArea all = EmptyArea;
  for (TTView* v = FirstChild(); v; v = v->NextSibling()) all.Unite(v->GetBounds());
  if (all.IsEmpty()) return all;
  // The views' united bounds with one grid step of margin on each side; empty when no view has
  // bounds.
  return TArea(all.Left() - grid_, all.Top() - grid_, all.Right() + grid_, all.Bottom() + grid_);
}

void TVolteonWnd::Select(int on, int exclusive) {
  (void)on;
  // The on flag is ignored; only an exclusive call has an effect, which clears every view's
  // selection.
  if (exclusive) DeselectAll(this);
}

void TVolteonWnd::DrawBand(bool draw) {
  const TPnt tl = rubber_.TopLeft(), br = rubber_.BottomRight();
  const TPnt lb(rubber_.Left(), rubber_.Bottom()), rt(rubber_.Right(), rubber_.Top());
  // The four edges of the band; removing uses the same corners, so the band must be erased before
  // rubber_ changes.
  const TPnt lines[4][2] = {{tl, lb}, {lb, br}, {br, rt}, {rt, tl}};
  for (const auto& l : lines) {
    if (draw) AddRubberLine(l[0], l[1]);
    else RemoveRubberLine(l[0], l[1]);
  }
}

void TVolteonWnd::MouseDown(int32_t x, int32_t y) {
  Select(0, 1);
  rubber_ = TArea(x, y, x, y);
  DrawBand(true);
  SelectionChanged();
}

void TVolteonWnd::MouseMove(int32_t x, int32_t y) {
  // NoArea means no band is being drawn, as after MouseUp.
  if (rubber_ == NoArea) return;
  DrawBand(false);
  rubber_.SetBottomRight(x, y);
  DrawBand(true);
  // The corners are ordered, since a drag up or left leaves bottom-right above or left of
  // top-left.
  const TArea band(std::min(rubber_.Left(), rubber_.Right()), std::min(rubber_.Top(), rubber_.Bottom()),
                   std::max(rubber_.Left(), rubber_.Right()), std::max(rubber_.Top(), rubber_.Bottom()));
  if (!band.IsEmpty()) {
    Select(0, 1);
    ClearChildMarks();
    for (TTView* v = FirstChild(); v; v = v->NextSibling()) {
      TVolteonView* view = AsVolteonView(v);
      if (!view) break;
      const TArea bounds = view->GetBounds();
      // A view is selected only when the band holds all of its bounds; one it merely touches stays
      // out.
      if (!bounds.IsEmpty() && TArea::Intersection(band, bounds) == bounds) view->Select(1, 0);
    }
    BringMarkedToFront();
  }
  SelectionChanged();
}

void TVolteonWnd::MouseUp(int32_t x, int32_t y) {
  (void)x;
  (void)y;
  if (rubber_ == NoArea) return;
  ClearRubberLines();
  rubber_ = NoArea;
}

void TVolteonWnd::RightMouseDown(int32_t x, int32_t y) {
  (void)x;
  (void)y;
  SelectionChanged();
}

// ---------------------------------------------------------------------------
// TVolteonView

TVolteonView::TVolteonView(TTView* parent, int topmost, KEnsemble* ensemble)
    : TCommandFirst<TTView>(parent, topmost), ensemble_(ensemble) {}

TVolteonView::~TVolteonView() = default;

TVolteonWnd* TVolteonView::GetVolteonWnd() const { return dynamic_cast<TVolteonWnd*>(GetParent()); }

void TVolteonView::MouseDown(int32_t x, int32_t y) {
  TVolteonWnd* wnd = GetVolteonWnd();
  if (!wnd) return;
  // A press that plays a control may remove its view (and with it this one).
  std::weak_ptr<int> alive = Liveness();
  wnd->ClearChildMarks();
  // Without Ctrl a press on an unselected view selects only it, while a press on a selected one
  // keeps the group so that it can be dragged; with Ctrl the view's selection is toggled.
  if (!wnd->IsCtrlKeyDown()) Select(1, IsSelected() ? 0 : 1);
  else Select(IsSelected() ? 0 : 1, 0);
  wnd->BringMarkedToFront();
  // Where the view does not drag, it takes the whole press: moves and the release go to its own
  // handlers until MouseUp.
  if (!CanDragAt(x, y)) {
    ownMouse_ = 1;
    OwnMouseDown(x, y);
  } else {
    ownMouse_ = 0;
    if (!IsFixed()) {
      const TPnt press(x, y);
      for (TVolteonView* view : SelectedViews(wnd)) {
        // Every selected view starts the drag from its origin snapped to the grid and shares this
        // press point.
        view->start_ = wnd->SnapToGrid(view->GetOrigin());
        view->dragOrigin_ = view->start_;
        view->press_ = press;
      }
    }
  }
  if (!alive.expired()) wnd->SelectionChanged();
}

void TVolteonView::MouseMove(int32_t x, int32_t y) {
  if (ownMouse_) {
    OwnMouseMove(x, y);
    return;
  }
  TVolteonWnd* wnd = GetVolteonWnd();
  if (!wnd || !wnd->IsMouseButtonDown() || IsFixed()) return;
  const TPnt mouse(x, y);
  // The selection as it stands at this step: laying a view out again after
  // it moved must not change which views the step moves.
  const std::vector<TVolteonView*> moving = SelectedViews(wnd);
  for (TVolteonView* view : moving) {
    // The target is this step's origin moved by the distance from the press to the mouse, snapped
    // to the grid.
    view->start_ = view->GetOrigin();
    // However far the user drags, a place stays within what the windows
    // scroll over.
    const TPnt target = KSModul::WithinPlaceLimit(wnd->SnapToGrid(Offset(view->start_, press_, mouse)));
    if (target != view->GetOrigin()) {
      // Undo steps of a drag go in as merged steps; moved_ marks the view for MouseUp.
      if (KUndo* undo = UndoOf(ensemble_)) undo->AddUndoStepMerged(GetMoveUndoKind(), this, 0);
      view->moved_ = 1;
    }
    // DragTo runs only when the target differs from the last one given, so a move within one grid
    // cell does nothing.
    if (target != view->dragOrigin_) {
      view->dragOrigin_ = target;
      view->DragTo(target);
    }
  }
  // AfterDrag runs once all moving views are placed.
  for (TVolteonView* view : moving) view->AfterDrag();
}

void TVolteonView::MouseUp(int32_t x, int32_t y) {
  // The drag's pending undo step is cleared on every release, own-mouse presses included.
  if (KUndo* undo = UndoOf(ensemble_)) undo->ClearPendingUndo();
  if (ownMouse_) {
    ownMouse_ = 0;
    OwnMouseUp(x, y);
    return;
  }
  if (IsFixed()) return;
  TVolteonWnd* wnd = GetVolteonWnd();
  if (!wnd) return;
  if (!wnd->IsCtrlKeyDown()) {
    for (TTView* v = wnd->FirstChild(); v; v = v->NextSibling()) {
      TVolteonView* view = AsVolteonView(v);
      if (!view) break;
      // Without Ctrl a click that moved nothing narrows the selection to this view; moved_ is
      // reset for every view either way.
      if (!view->moved_ && view->IsSelected() && !IsSameAs(view)) view->Select(0, 0);
      view->moved_ = 0;
    }
  }
  // Views may have moved past the old extent, so the scroll range is brought up to date.
  wnd->UpdateScrollBars();
  wnd->SelectionChanged();
}

void TVolteonView::RightMouseDown(int32_t x, int32_t y) {
  (void)x;
  (void)y;
  if (TVolteonWnd* wnd = GetVolteonWnd()) wnd->SelectionChanged();
}
