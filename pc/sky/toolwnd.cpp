#include "pc/sky/toolwnd.h"

#include "pc/sky/ctrl.h"
#include "pc/sky/entry.h"
#include "pc/sky/guithread.h"
#include "pc/sky/screens.h"
#include "src/base/settings.h"

#include <QAction>
#include <QBoxLayout>
#include <QDockWidget>
#include <QEvent>
#include <QFrame>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <vector>


namespace {

using namespace toolbox;

struct TBoxNames {
  const char* title;
  const char* object;
  const char* loc;
  const char* x;
  const char* y;
  const char* w;
  const char* h;
};
const TBoxNames kNames[kBoxCount] = {
  {"Ensemble Control Box", "EnsembleBox", setting::EnsembleBoxLoc, setting::EnsembleBoxX, setting::EnsembleBoxY,
   setting::EnsembleBoxW, setting::EnsembleBoxH},
  {"Instrument Control Box", "InstrumentBox", setting::InstrumentBoxLoc, setting::InstrumentBoxX,
   setting::InstrumentBoxY, setting::InstrumentBoxW, setting::InstrumentBoxH},
};

Qt::DockWidgetArea AreaOf(int32_t loc) {
  switch (loc) {
  case kBottom: return Qt::BottomDockWidgetArea;
  case kLeft: return Qt::LeftDockWidgetArea;
  case kRight: return Qt::RightDockWidgetArea;
  default: return Qt::TopDockWidgetArea;
  }
}

int32_t LocOf(Qt::DockWidgetArea area) {
  switch (area) {
  case Qt::BottomDockWidgetArea: return kBottom;
  case Qt::LeftDockWidgetArea: return kLeft;
  case Qt::RightDockWidgetArea: return kRight;
  default: return kTop;
  }
}

QRect ToQRect(const TArea& a) { return QRect(a.Left(), a.Top(), a.Right() - a.Left(), a.Bottom() - a.Top()); }
TArea ToArea(const QRect& r) { return TArea(r.x(), r.y(), r.x() + r.width(), r.y() + r.height()); }

// The toolkit's own name for the button at the end of a bar that has no
// room for all of its widgets.
const char kMoreButtonName[] = "qt_toolbar_ext_button";
// Room around the controls inside the pop-up (pixels).
constexpr int kOverflowMargin = 3;

} // namespace

// ---------------------------------------------------------------- DBoxOverflow

// The pop-up of a box's "››": the controls the box hides for want of room,
// in the box's order and orientation. They are the box's own controls,
// lent: their actions leave the bar while the pop-up is open, and take
// their places in it again when it closes.
class DBoxOverflow : public QFrame {
public:
  DBoxOverflow(QToolBar* bar, const std::vector<QAction*>& hidden)
      : QFrame(bar, Qt::Popup), bar_(bar), barMinimum_(bar->minimumSize()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setFont(bar->font());
    const bool across = bar->orientation() == Qt::Horizontal;
    auto* layout = new QBoxLayout(across ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(kOverflowMargin, kOverflowMargin, kOverflowMargin, kOverflowMargin);
    layout->setSpacing(bar->layout() ? bar->layout()->spacing() : 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The bar keeps its size while its tail is away: the boxes and the
    // windows below them stay where they are.
    bar->setMinimumSize(bar->size());
    const QList<QAction*> actions = bar->actions();
    for (QAction* a : hidden) {
      const qsizetype at = actions.indexOf(a);
      TLent lent{a, at + 1 < actions.size() ? actions.at(at + 1) : nullptr, bar->widgetForAction(a)};
      if (!lent.gadget) continue;
      bar->removeAction(a); // the bar lets go of the control
      layout->addWidget(lent.gadget, 0, Qt::AlignCenter);
      lent.gadget->show();
      lent_.push_back(lent);
    }
  }
  ~DBoxOverflow() override { GiveBack(); }

  bool IsEmpty() const { return lent_.empty(); }

  // Shows the pop-up next to the "››": below it, its right edge at the
  // button's, for a bar that runs across; beside it for one that runs
  // down; always on the screen.
  void PopUpAt(QToolButton* more) {
    adjustSize();
    const QSize s = size();
    const bool across = bar_ && bar_->orientation() == Qt::Horizontal;
    const QPoint corner = more->mapToGlobal(QPoint(0, 0));
    QPoint at = across ? QPoint(corner.x() + more->width() - s.width(), corner.y() + more->height())
                       : QPoint(corner.x() + more->width(), corner.y() + more->height() - s.height());
    if (const QScreen* screen = more->screen()) {
      const QRect room = screen->availableGeometry();
      if (across && at.y() + s.height() > room.bottom() + 1) at.setY(corner.y() - s.height());
      if (!across && at.x() + s.width() > room.right() + 1) at.setX(corner.x() - s.width());
      at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - s.width())));
      at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - s.height())));
    }
    move(at);
    show();
  }

  // Every control back in its place in the bar.
  void GiveBack() {
    if (givenBack_) return;
    givenBack_ = true;
    if (!bar_) return;
    // The last first: the action each one went before is in the bar again.
    for (auto l = lent_.rbegin(); l != lent_.rend(); ++l) {
      if (!l->action) continue;
      QAction* before = l->before && bar_->actions().contains(l->before.data()) ? l->before.data() : nullptr;
      if (l->gadget) layout()->removeWidget(l->gadget);
      bar_->insertAction(before, l->action);
    }
    lent_.clear();
    bar_->setMinimumSize(barMinimum_);
  }

protected:
  void hideEvent(QHideEvent* e) override {
    QFrame::hideEvent(e);
    GiveBack();
  }

private:
  struct TLent {
    QPointer<QAction> action;
    QPointer<QAction> before; // the action after it in the bar
    QPointer<QWidget> gadget;
  };
  QPointer<QToolBar> bar_;
  QSize barMinimum_;
  std::vector<TLent> lent_;
  bool givenBack_ = false;
};

// ---------------------------------------------------------------- TToolWnd

TToolWnd::TToolWnd(QMainWindow* frame) {
  auto* d = new DToolWnd(this, frame ? frame : GetMainWindow());
  SetDCtrler(d, d);
  // A command of one of its controls reaches it from a menu or another window.
  AddControlBox(this);
}

TToolWnd::~TToolWnd() {
  DestructorBody([this] {
    RemoveControlBox(this);
    if (DToolWnd* d = GetDToolWnd()) d->CloseOverflow(); // the controls back in their boxes
    DeleteControls();
    delete GetDToolWnd(); // writes the places of the boxes
  });
}

DToolWnd* TToolWnd::GetDToolWnd() const { return static_cast<DToolWnd*>(GetDCtrler()); }

TCtrlerCtrl* TToolWnd::FindControl(int32_t id) const {
  for (TTView* v = FirstChild(); v; v = v->NextSibling())
    if (auto* c = dynamic_cast<TCtrlerCtrl*>(v); c && c->Id() == id) return c;
  return nullptr;
}

TToolWnd* TToolWnd::OwnerOf(int32_t id) { return dynamic_cast<TToolWnd*>(ControlBoxOf(id)); }

bool TToolWnd::IsControlEnabled(int32_t id) const {
  TCtrlerCtrl* c = FindControl(id);
  return c && c->IsEnabled();
}

bool TToolWnd::RunControl(int32_t id) {
  TCtrlerCtrl* c = FindControl(id);
  if (!c || !c->IsEnabled()) return false;
  TUpdateBracket bracket;
  Execute(id);
  return true;
}

void TToolWnd::Open() {
  if (DToolWnd* d = GetDToolWnd()) d->Open();
}
void TToolWnd::ShowEnsembleBox() {
  if (DToolWnd* d = GetDToolWnd()) d->Show(kEnsemble);
}
void TToolWnd::HideEnsembleBox() {
  if (DToolWnd* d = GetDToolWnd()) d->Hide(kEnsemble);
}
void TToolWnd::ShowInstrumentBox() {
  if (DToolWnd* d = GetDToolWnd()) d->Show(kInstrument);
}
void TToolWnd::HideInstrumentBox() {
  if (DToolWnd* d = GetDToolWnd()) d->Hide(kInstrument);
}

void TToolWnd::PostViewNotify(TTView* view, int flag) {
  if (!view) return;
  std::weak_ptr<int> alive = view->Liveness();
  sky::PostToGui([alive, view, flag] {
    if (alive.expired()) return;
    TUpdateBracket bracket;
    view->Refresh(flag);
  });
}

// ---------------------------------------------------------------- DToolWnd

DToolWnd::DToolWnd(TToolWnd* view, QMainWindow* frame) : DCtrler(view), frame_(frame) {
  for (int b = 0; b < kBoxCount; ++b) {
    TBox& box = boxes_[b];
    auto* dock = new QDockWidget(QString::fromLatin1(kNames[b].title), frame);
    dock->setObjectName(QString::fromLatin1(kNames[b].object));
    dock->setFont(DlgFont());
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    auto* bar = new QToolBar(dock);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setFont(DlgFont());
    dock->setWidget(bar);
    // The toolkit's "››" would show a menu that cannot hold the controls:
    // a press on it shows them in a pop-up of their own.
    if (auto* more = bar->findChild<QToolButton*>(QString::fromLatin1(kMoreButtonName), Qt::FindDirectChildrenOnly)) {
      more->installEventFilter(this);
      box.more = more;
    }
    dock->hide();
    dock->installEventFilter(this);
    // The user drags a box: where it went is kept.
    connect(dock, &QDockWidget::dockLocationChanged, this, [this, b] { Remember(b); });
    connect(dock, &QDockWidget::topLevelChanged, this, [this, b] { Remember(b); });
    box.dock = dock;
    box.bar = bar;

    int32_t loc = int32_t(ReadSettingInt(kNames[b].loc, uint32_t(kTop)));
    box.rect = TArea(sky::StoredCoordinate(ReadSettingInt(kNames[b].x, 0)),
                     sky::StoredCoordinate(ReadSettingInt(kNames[b].y, 0)),
                     sky::StoredCoordinate(ReadSettingInt(kNames[b].w, 0)),
                     sky::StoredCoordinate(ReadSettingInt(kNames[b].h, 0)));
    // A place that cannot be shown, or a floating box that would be out of
    // reach, comes back docked at the top; a floating box is never larger
    // than the screens.
    if (loc < kFloating || loc > kRight) loc = kTop;
    if (loc == kFloating) {
      const QRect span = sky::ScreensSpan();
      QRect r = ToQRect(box.rect);
      if (!span.isEmpty()) r.setSize(r.size().boundedTo(span.size()));
      box.rect = ToArea(r);
      if (!sky::IsReachable(r)) loc = kTop;
    }
    box.loc = loc;
  }
}

DToolWnd::~DToolWnd() {
  CloseOverflow();
  for (int b = 0; b < kBoxCount; ++b) {
    if (boxes_[b].shown && boxes_[b].dock) Remember(b);
    if (boxes_[b].dock) boxes_[b].dock->removeEventFilter(this);
  }
  for (int b = 0; b < kBoxCount; ++b) {
    const TBox& box = boxes_[b];
    TSettingsGroup place; // where it docks and its floating place, whole
    WriteSettingInt(kNames[b].loc, uint32_t(box.loc));
    WriteSettingInt(kNames[b].x, uint32_t(box.rect.Left()));
    WriteSettingInt(kNames[b].y, uint32_t(box.rect.Top()));
    WriteSettingInt(kNames[b].w, uint32_t(box.rect.Right()));
    WriteSettingInt(kNames[b].h, uint32_t(box.rect.Bottom()));
  }
  saved_ = 1;
  for (int b = 0; b < kBoxCount; ++b) delete boxes_[b].dock.data();
}

QWidget* DToolWnd::GetWindow() { return frame_.data(); }

QWidget* DToolWnd::FindControl(int32_t id) {
  for (const TBox& box : boxes_)
    if (QWidget* w = FindDlgControl(box.dock.data(), id)) return w;
  return nullptr;
}

TToolWnd* DToolWnd::ToolView() const { return dynamic_cast<TToolWnd*>(view_); }

void DToolWnd::AddControls() {
  if (!view_) return;
  placeInEnsemble_ = 1;
  view_->VisitTreeWith([this](TTView* v) {
    auto* c = dynamic_cast<TCtrlerCtrl*>(v);
    if (!c) return 1;
    if (c->IsBarSplit()) {
      placeInEnsemble_ = 0;
      return 1;
    }
    QWidget* gadget = c->GetGadget();
    QToolBar* bar = boxes_[placeInEnsemble_ ? kEnsemble : kInstrument].bar.data();
    if (gadget && bar && gadget->parentWidget() == nullptr) bar->addWidget(gadget);
    return 1;
  });
}

void DToolWnd::Open() {
  AddControls();
  SetUp();
  for (int b = 0; b < kBoxCount; ++b) {
    Insert(b);
    boxes_[b].shown = 1;
  }
}

void DToolWnd::Insert(int b) {
  TBox& box = boxes_[b];
  QDockWidget* dock = box.dock.data();
  if (!dock || !frame_) return;
  changing_ = true;
  if (box.loc == kFloating) {
    frame_->addDockWidget(Qt::TopDockWidgetArea, dock);
    box.bar->setOrientation(Qt::Horizontal);
    dock->setFloating(true);
    dock->setGeometry(ToQRect(box.rect));
  } else {
    const bool across = box.loc == kTop || box.loc == kBottom;
    box.bar->setOrientation(across ? Qt::Horizontal : Qt::Vertical);
    dock->setFloating(false);
    frame_->addDockWidget(AreaOf(box.loc), dock, Qt::Vertical);
  }
  dock->show();
  changing_ = false;
}

void DToolWnd::Show(int b) {
  TBox& box = boxes_[b];
  if (box.shown || !box.dock) return;
  TBox& other = boxes_[kInstrument];
  if (b == kEnsemble && box.loc == kTop && other.shown && other.loc == kTop && other.dock && frame_) {
    // The ensemble box comes first on the top edge.
    changing_ = true;
    frame_->removeDockWidget(other.dock);
    changing_ = false;
    Insert(kEnsemble);
    Insert(kInstrument);
  } else {
    Insert(b);
  }
  box.shown = 1;
}

void DToolWnd::Hide(int b) {
  TBox& box = boxes_[b];
  if (!box.shown || !box.dock) return;
  Remember(b);
  changing_ = true;
  if (frame_) frame_->removeDockWidget(box.dock);
  box.dock->hide();
  changing_ = false;
  box.shown = 0;
}

void DToolWnd::Remember(int b) {
  TBox& box = boxes_[b];
  QDockWidget* dock = box.dock.data();
  if (!dock || changing_ || !dock->isVisible()) return;
  if (dock->isFloating()) {
    box.loc = kFloating;
    box.rect = ToArea(dock->geometry());
  } else if (frame_) {
    box.loc = LocOf(frame_->dockWidgetArea(dock));
  }
}

QToolButton* DToolWnd::MoreButton(int b) const { return qobject_cast<QToolButton*>(boxes_[b].more.data()); }

void DToolWnd::ShowOverflow(int b) {
  CloseOverflow();
  QToolBar* bar = boxes_[b].bar.data();
  QToolButton* more = MoreButton(b);
  if (!bar || !more) return;
  // The controls the bar hides for want of room, in its order.
  std::vector<QAction*> hidden;
  for (QAction* a : bar->actions())
    if (QWidget* w = bar->widgetForAction(a); w && w->isHidden()) hidden.push_back(a);
  if (hidden.empty()) return;
  auto* overflow = new DBoxOverflow(bar, hidden);
  if (overflow->IsEmpty()) {
    delete overflow;
    return;
  }
  overflow_ = overflow;
  overflow->PopUpAt(more);
}

void DToolWnd::CloseOverflow() {
  if (DBoxOverflow* o = overflow_.data()) {
    overflow_.clear();
    o->GiveBack();
    o->hide();
    o->deleteLater();
  }
}

void DToolWnd::Notify(int32_t id, int32_t code) {
  CloseOverflow();
  DCtrler::Notify(id, code);
}

int DToolWnd::BoxOf(QObject* o) const {
  for (int b = 0; b < kBoxCount; ++b)
    if (boxes_[b].dock == o) return b;
  return -1;
}

bool DToolWnd::eventFilter(QObject* watched, QEvent* event) {
  for (int m = 0; m < kBoxCount; ++m) {
    if (!boxes_[m].more || watched != boxes_[m].more.data()) continue;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) ShowOverflow(m);
      return true;
    case QEvent::MouseButtonRelease:
      return true;
    default:
      return QObject::eventFilter(watched, event);
    }
  }
  const int b = BoxOf(watched);
  if (b < 0 || changing_) return QObject::eventFilter(watched, event);
  TBox& box = boxes_[b];
  switch (event->type()) {
  case QEvent::Move:
  case QEvent::Resize:
    if (box.dock->isFloating()) Remember(b);
    break;
  case QEvent::HideToParent:
    // Only the box itself being closed counts: the main window closing
    // hides it too, and the box stays shown for the next start.
    if (box.shown && frame_ && frame_->isVisible()) {
      box.shown = 0;
      if (TToolWnd* v = ToolView())
        sky::RunEntry(sky::EntryKind::kDialog, [v, b] { b == kEnsemble ? v->EnsembleBoxHidden() : v->InstrumentBoxHidden(); });
    }
    break;
  case QEvent::ShowToParent:
    if (!box.shown) {
      box.shown = 1;
      if (TToolWnd* v = ToolView())
        sky::RunEntry(sky::EntryKind::kDialog, [v, b] { b == kEnsemble ? v->EnsembleBoxShown() : v->InstrumentBoxShown(); });
    }
    break;
  default: break;
  }
  return QObject::eventFilter(watched, event);
}
