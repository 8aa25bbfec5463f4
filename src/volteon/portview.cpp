#include "src/volteon/portview.h"
#include "src/engine/module_types.h"

#include "pc/sky/draw.h"
#include "pc/sky/menu.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/mod/modul_def.h"
#include "src/mod/port.h"
#include "src/volteon/boxtext.h"
#include "src/volteon/portprp.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace {

constexpr int32_t kControlOffsetX = 96;
constexpr int32_t kFaderMidiLow = 0, kFaderMidiHigh = 127;
constexpr int32_t kButtonMidiLow = 63, kButtonMidiHigh = 64;
constexpr int32_t kHandleMiddle = 8;
constexpr int32_t kPortMarkTop = 6;
constexpr int32_t kPortBitmapWidth = 4;
constexpr int32_t kEventMarkTop = 3;
constexpr int32_t kTextTop = 1;
constexpr int32_t kInLabelLeft = 4;
constexpr int32_t kOutLabelRight = 20;
constexpr int32_t kOutEventMarkFromRight = 8;
// Where Create Control looks for room left of a module: up to two controls'
// heights above or below the port, with this much room for the wire between
// the control and the module; else the module moves right, at most this many
// times.
constexpr int32_t kControlReachRows = 2;
constexpr int32_t kWireRoom = 16;
constexpr int32_t kMakeRoomAttempts = 4;
// Boxes keep this far from the canvas's left and top edges.
constexpr int32_t kCanvasEdge = 8;
// Control kinds of an in-port entry: fader-like and button-like.
bool IsFaderKind(int32_t kind) { return kind == 1 || kind == 2; }
bool IsButtonKind(int32_t kind) { return kind >= 3 && kind <= 5; }

bool In(int32_t v, std::initializer_list<int32_t> list) { return std::find(list.begin(), list.end(), v) != list.end(); }
bool Between(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

struct TPortShared {
  IMenu* inMenu = nullptr;
  IMenu* outMenu = nullptr;
  IBmp* bmp[8] = {};
};

IBmp* Load(int32_t id) {
  IBmp* b = CreateBmp();
  try {
    b->LoadResource(id);
  } catch (...) {
    RecordCurrentException();
  }
  return b;
}

TPortShared& Shared() {
  static TPortShared* s = [] {
    auto* t = new TPortShared;
    t->inMenu = CreateMenuObject(menuid::kInPort);
    t->inMenu->SetDefaultItem(cmd::kPortProperties, menu::kByCommand);
    t->outMenu = CreateMenuObject(menuid::kOutPort);
    t->outMenu->SetDefaultItem(cmd::kPortProperties, menu::kByCommand);
    for (int i = 0; i < 8; ++i) t->bmp[i] = Load(picture::kOutPort + i);
    return t;
  }();
  return *s;
}
IBmp* Bmp(int32_t id) { return Shared().bmp[id - picture::kOutPort]; }

KEnsemble* EnsembleOf(KSModul* m) { return m ? dynamic_cast<KEnsemble*>(m->GetHost()) : nullptr; }

void MarkModified(KSModul* m) {
  if (KEnsemble* ens = EnsembleOf(m)) ens->MarkModified();
}

// True when no box in `boxes` lies on the straight line from `from` to `to`
// (a wire drawn there is seen); the end points themselves are not looked at.
bool LineIsClear(const TPnt& from, const TPnt& to, const std::vector<TArea>& boxes) {
  const int32_t dx = to.X() - from.X(), dy = to.Y() - from.Y();
  const int32_t steps = std::max(std::abs(dx), std::abs(dy));
  constexpr int32_t kEndsLeftOut = 2;
  for (int32_t i = kEndsLeftOut; i < steps - kEndsLeftOut; ++i) {
    const int32_t x = from.X() + dx * i / steps, y = from.Y() + dy * i / steps;
    for (const TArea& b : boxes)
      if (x >= b.Left() && x < b.Right() && y >= b.Top() && y < b.Bottom()) return false;
  }
  return true;
}

// The boxes of a structure's modules in its window.
std::vector<TVolteonView*> BoxesOf(KSModul* structure) {
  std::vector<TVolteonView*> boxes;
  for (int32_t i = 0; i < structure->GetChildCount(); ++i)
    if (auto* box = dynamic_cast<TVolteonView*>(structure->GetChild(i)->GetBoxView())) boxes.push_back(box);
  return boxes;
}

// Moves the box right by dx, and with it every box it then comes to lie on
// (their wires follow).
void PushRight(TVolteonView* box, int32_t dx, const std::vector<TVolteonView*>& others, int32_t grid) {
  std::vector<TVolteonView*> moving{box};
  for (size_t i = 0; i < moving.size(); ++i) {
    TVolteonView* m = moving[i];
    m->DragTo(TPnt(m->GetOrigin().X() + dx, m->GetOrigin().Y()));
    const TArea b = m->GetBounds();
    const TArea air(b.Left() - grid, b.Top() - grid, b.Right() + grid, b.Bottom() + grid);
    for (TVolteonView* other : others)
      if (std::find(moving.begin(), moving.end(), other) == moving.end() && other->GetBounds().Intersects(air))
        moving.push_back(other);
  }
}

// A new control goes left of the module whose in-port it feeds, where its
// wire is seen: level with the port when there is room, else a little above
// or below it, never on the module's output side. Where the canvas has no
// room left of the module, the module moves right to make it.
void PlaceLeftOf(KSModul* control, KSModul* module, TPortView* port) {
  auto* box = dynamic_cast<TVolteonView*>(control->GetBoxView());
  auto* target = dynamic_cast<TVolteonView*>(module->GetBoxView());
  KOutPort* controlOut = control->GetOutPortCount() > 0 ? control->GetOutPort(0) : nullptr;
  TPortView* outHandle = controlOut ? AsPortView(controlOut->GetView()) : nullptr;
  TVolteonWnd* wnd = target ? target->GetVolteonWnd() : nullptr;
  if (!box || !wnd || !outHandle || box->GetVolteonWnd() != wnd || !module->GetParent()) return;
  const int32_t grid = wnd->GetGridStep();
  const TArea own = box->GetBounds();
  const TPnt size(own.Width(), own.Height());
  // Where the control's wire starts, from the control's top-left corner.
  const TPnt outAt = outHandle->GetWindowConnectionPoint(), origin = box->GetOrigin();
  const TPnt outPoint(outAt.X() - origin.X(), outAt.Y() - origin.Y());
  std::vector<TVolteonView*> others = BoxesOf(module->GetParent());
  others.erase(std::remove(others.begin(), others.end(), box), others.end());
  for (int attempt = 0; attempt <= kMakeRoomAttempts; ++attempt) {
    std::vector<TArea> taken;
    for (TVolteonView* other : others) taken.push_back(other->GetBounds());
    const TArea m = target->GetBounds();
    const TPnt in = port->GetWindowConnectionPoint();
    const TPnt want(m.Left() - kControlOffsetX, m.Top() + port->GetArea().Top());
    const TPnt spot = FindFreeSpotLeftOf(want, size, m.Left() - kWireRoom, taken, kControlReachRows * size.Y(),
                                         kCanvasEdge, grid, [&](const TPnt& at) {
                                           return LineIsClear(TPnt(at.X() + outPoint.X(), at.Y() + outPoint.Y()), in,
                                                              taken);
                                         });
    if (spot != NoPnt) {
      box->DragTo(spot);
      break;
    }
    if (attempt == kMakeRoomAttempts) break; // it stays where the insert put it
    // Where the canvas's edge stands in the way, as far as the control's
    // usual place needs; else a control's width and its air.
    const int32_t edgeShort = kCanvasEdge + kControlOffsetX - m.Left();
    const int32_t dx = edgeShort > 0 ? edgeShort : size.X() + 2 * grid;
    PushRight(target, (dx + grid - 1) / grid * grid, others, grid);
  }
  wnd->UpdateScrollBars();
}

} // namespace

TArea PortHandleArea(int32_t c, int32_t i, bool in, int32_t idx, int32_t nIn, int32_t nOut, int32_t boxWidth,
                     bool labelled) {
  const int32_t w = labelled ? TPortView::kLabelledWidth : TPortView::kPlainWidth;
  const int32_t left = in ? 0 : boxWidth - w;
  const int32_t m = std::max(nIn, nOut), n = in ? nIn : nOut;
  const int32_t standard = m < 2 ? 12 : (m - n) * 8 + 16 * idx + 4;
  int32_t top = standard;
  if (c == kCatModule) {
    if (Between(i, 0, 6) || Between(i, 9, 14) || Between(i, 100, 102) || In(i, {116, 118}))
      top = in ? 16 * idx : 8 * nIn - 8;
    else if (In(i, {7, 8, 69, 70, 73, 74, 75, 103, 115, 117, 121, 122, 123, 167, 168, 193}))
      top = 4;
    else if (Between(i, 151, 157) || In(i, {159, 181, 182, 199}))
      top = in ? 0 : standard;
  } else if (c == kCatSource) {
    top = 0;
  } else if (c == kCatInTerminal) {
    top = in ? 0 : 4;
  } else if (c == kCatOutTerminal) {
    top = in ? 4 : 0;
  }
  return TArea(left, top, left + w, top + TPortView::kHeight);
}

TArea PortTextArea(const TArea& handle, bool in, const TStr& label, bool event, IFnt* font) {
  if (label.IsEmpty()) {
    if (!event) return EmptyArea;
    IBmp* mark = Bmp(in ? picture::kInEventMark : picture::kOutEventMark);
    const int32_t left = in ? handle.Left() + kInLabelLeft : handle.Right() - kOutEventMarkFromRight;
    return TArea(left, handle.Top() + kEventMarkTop, left + mark->GetWidth(), handle.Top() + kEventMarkTop + mark->GetHeight());
  }
  // A label reaching past any box reaches past this one: what lies beyond
  // is never measured.
  constexpr int32_t kBeyondAnyBox = 1024;
  const TPnt e = TextExtentUpTo(font ? font : BoxFont(false), label, kBeyondAnyBox);
  const int32_t left = in ? handle.Left() + kInLabelLeft : handle.Left() + kOutLabelRight - e.X();
  return TArea(left, handle.Top() + kTextTop, left + e.X(), handle.Top() + kTextTop + e.Y());
}

TArea PortMarkArea(const TArea& handle, bool in) {
  IBmp* mark = Bmp(in ? picture::kInPort : picture::kOutPort);
  const int32_t left = in ? handle.Left() : handle.Right() - kPortBitmapWidth;
  return TArea(left, handle.Top() + kPortMarkTop, left + mark->GetWidth(), handle.Top() + kPortMarkTop + mark->GetHeight());
}

// ---------------------------------------------------------------------------
// TPortView

TPortView::TPortView(TTView* box, KInPort* in, KOutPort* out) : TCommandFirst<TTView>(box, 0), in_(in), out_(out) {
  KSModul* m = GetModule();
  portCount_ = in ? m->GetInPortCount() : m->GetOutPortCount();
  portIndex_ = in ? m->GetInPortIndex(in) : m->GetOutPortIndex(out);
  // A handle is as wide as what it writes: one whose label its box has no
  // room for leaves the rest of the box to the box (to be clicked and
  // dragged), and its wire still ends at the box's edge.
  SetArea(PortHandleArea(m->GetCategory(), m->GetTypeIndex(), in != nullptr, portIndex_, m->GetInPortCount(),
                         m->GetOutPortCount(), box->GetArea().Width(), !ShownLabel().text.IsEmpty()));
  SetContextMenu(in ? Shared().inMenu : Shared().outMenu);
}

TPortView::~TPortView() {
  DestructorBody([this] {
    if (IsWiring())
      if (auto* wnd = dynamic_cast<TWnd*>(GetRoot())) wnd->ClearRubberLines();
  });
}

KSModul* TPortView::GetModule() const { return in_ ? in_->GetOwner() : out_->GetOwner(); }

TPnt TPortView::ToWindow(int32_t x, int32_t y) {
  TPnt offset;
  GetRoot(&offset);
  return TPnt(x + GetArea().Left() + offset.X(), y + GetArea().Top() + offset.Y());
}

TPnt TPortView::GetWindowConnectionPoint() {
  const TPnt c = GetConnectionPoint();
  return ToWindow(c.X(), c.Y());
}

TPortView* TPortView::Snap(TPnt& p) {
  TTView* root = GetRoot();
  TPnt at = p;
  TPortView* found = dynamic_cast<TPortView*>(root->FindViewAt(at));
  if (!found || found == this) return found;
  KInPort* in = in_ ? in_ : found->in_;
  KOutPort* out = out_ ? out_ : found->out_;
  const bool otherDirection = (in_ != nullptr) != (found->in_ != nullptr);
  if (otherDirection && in && out && in->CanConnect(out)) p = found->GetWindowConnectionPoint();
  return found;
}

void TPortView::BeginLine(const TPnt& mouse) {
  auto* wnd = dynamic_cast<TWnd*>(GetRoot());
  if (!wnd) return;
  start_ = GetWindowConnectionPoint();
  mouse_ = end_ = mouse;
  Snap(end_);
  wnd->AddRubberLine(start_, end_);
}

void TPortView::StepLine(const TPnt& mouse) {
  auto* wnd = dynamic_cast<TWnd*>(GetRoot());
  if (!wnd || !IsWiring()) return;
  wnd->RemoveRubberLine(start_, end_);
  mouse_ = end_ = mouse;
  Snap(end_);
  wnd->AddRubberLine(start_, end_);
}

void TPortView::EndLine() {
  if (auto* wnd = dynamic_cast<TWnd*>(GetRoot())) wnd->ClearRubberLines();
  start_ = NoPnt;
}

void TPortView::MouseDown(int32_t x, int32_t y) {
  if (!IsWiring()) BeginLine(ToWindow(x, y));
}

void TPortView::MouseMove(int32_t x, int32_t y) {
  if (IsWiring()) StepLine(ToWindow(x, y));
}

void TPortView::MouseUp(int32_t x, int32_t y) {
  if (!IsWiring()) return;
  // The handle under the mouse: the drawn end may sit just outside it.
  TPnt p = ToWindow(x, y);
  TPortView* other = Snap(p);
  if (other == this) {
    // A click on the handle: the line stays and follows the mouse.
    RequestCapture();
    return;
  }
  EndLine();
  if (other) Toggle(other);
}

void TPortView::Toggle(TPortView* other) {
  if ((in_ != nullptr) == (other->in_ != nullptr)) return;
  KInPort* in = in_ ? in_ : other->in_;
  KOutPort* out = out_ ? out_ : other->out_;
  KEnsemble* ens = EnsembleOf(in->GetOwner());
  for (int32_t i = 0; i < in->GetWireCount(); ++i) {
    if (in->GetSource(i) != out) continue;
    if (ens) ens->AddUndoStep(UndoKind::kDeleteWire, nullptr);
    in->RemoveWire(out);
    return;
  }
  // A target the model refuses is no wire and no step.
  if (!in->CanConnect(out)) return;
  if (ens) ens->AddUndoStep(UndoKind::kCreateWire, nullptr);
  in->Connect(out);
}

void TPortView::DoubleClick(int32_t x, int32_t y) {
  (void)x;
  (void)y;
  Execute(cmd::kPortProperties);
}

void TPortView::CancelMouse() {
  if (IsWiring()) EndLine();
}

void TPortView::StartWiring() {
  auto* wnd = dynamic_cast<TWnd*>(GetRoot());
  if (!wnd) return;
  if (IsWiring()) EndLine();
  BeginLine(wnd->GetDWnd() ? wnd->GetDWnd()->LastMousePos() : GetWindowConnectionPoint());
  RequestCapture();
}

int TPortView::Command(int32_t id, int mode, int& result) {
  result = 0;
  switch (id) {
  case cmd::kWireUnwire:
    if (mode == command_mode::kRun) StartWiring();
    else if (mode == command_mode::kEnabled) result = 1;
    return 1;
  case cmd::kPortMute: {
    const bool muted = in_ ? in_->IsMuted() : out_->IsMuted();
    if (mode == command_mode::kRun) {
      if (in_) {
        if (muted) in_->ClearMute();
        else in_->SetMute();
      } else {
        if (muted) out_->Unmute();
        else out_->Mute();
      }
      // Nothing records a port's mute: the ensemble still counts as changed.
      MarkModified(GetModule());
      Invalidate();
    } else if (mode == command_mode::kEnabled) {
      result = 1;
    } else {
      result = muted ? 1 : 0;
    }
    return 1;
  }
  case cmd::kPortProperties: {
    if (mode == command_mode::kEnabled) result = 1;
    if (mode != command_mode::kRun) return 1;
    KInPort* in = in_;
    KOutPort* out = out_;
    const TStr label = in ? in->GetLabel() : out->GetLabel();
    if (!RunPortPrp(in, out)) return 1;
    // A new label has made the box anew, and this handle went with the old
    // one: nothing of it is touched then. Otherwise the handle draws what
    // else changed (a mute) again.
    if ((in ? in->GetLabel() : out->GetLabel()) == label) Invalidate();
    return 1;
  }
  default: return 0;
  }
}

int TPortView::GetHint(TStr& text, TArea& area) {
  (void)area;
  const TStr& info = in_ ? in_->GetInfo() : out_->GetInfo();
  const TStr& label = in_ ? in_->GetLabel() : out_->GetLabel();
  text = ShownLabel().text == label ? info : HintWithLabel(label, info);
  return 1;
}

TFittedText TPortView::ShownLabel() const {
  auto* box = dynamic_cast<const IPortLabels*>(GetParent());
  const TFittedText* shown = box ? box->ShownPortLabel(in_ != nullptr, portIndex_) : nullptr;
  return shown ? *shown : TFittedText{in_ ? in_->GetLabel() : out_->GetLabel(), false};
}

// ---------------------------------------------------------------------------
// TInPortView

TInPortView::TInPortView(TTView* box, KInPort* port) : TPortView(box, port, nullptr) {}

TPnt TInPortView::GetConnectionPoint() const { return TPnt(-1, kHandleMiddle); }

void TInPortView::Paint(IDrawContext* ctx, const TArea& clip) {
  (void)clip;
  const uint8_t flags = in_->GetFlags();
  IBmp* mark = (flags & KInPort::kUnavailable)                              ? Bmp(picture::kInPortFlagged)
               : (in_->IsMuted() || (flags & KInPort::kPolyConflict)) ? Bmp(picture::kInPortMuted)
                                                                          : Bmp(picture::kInPort);
  ctx->DrawBitmap(mark, TPnt(0, kPortMarkTop));
  const bool event = IsEventKind(in_->GetKind());
  IColor* color = event ? StdColor(TStdColor::DarkRed) : StdColor(TStdColor::Black);
  if (!in_->GetLabel().IsEmpty()) {
    const TFittedText shown = ShownLabel();
    ctx->SetFont(BoxFont(shown.narrow));
    ctx->DrawTextLeft(TPnt(kInLabelLeft, kTextTop), EmptyArea, StdColor(TStdColor::Transparent), color, shown.text);
  } else if (event) {
    ctx->DrawBitmap(Bmp(picture::kInEventMark), TPnt(kInLabelLeft, kEventMarkTop));
  }
}

int TInPortView::Command(int32_t id, int mode, int& result) {
  if (id != cmd::kCreateControl) return TPortView::Command(id, mode, result);
  result = 0;
  if (mode == command_mode::kRun) CreateControl();
  else if (mode == command_mode::kEnabled) result = 1;
  return 1;
}

void TInPortView::CreateControl() {
  KSModul* module = in_->GetOwner();
  KSModul* structure = module->GetParent();
  const KPortDef* def = in_->GetDefinition();
  if (!structure || !def) return;
  const int32_t kind = def->valueClass;
  if (!IsFaderKind(kind) && !IsButtonKind(kind)) return;
  if (auto* host = dynamic_cast<IStructHost*>(GetRoot())) host->DeselectAllFrom(structure);
  structure->SetNextInsertPos(TPnt(module->GetPos().X() - kControlOffsetX, module->GetPos().Y() + GetArea().Top()));
  KEnsemble* ens = EnsembleOf(module);
  if (ens) ens->AddUndoStep(UndoKind::kInsertControl, nullptr);
  KSModul* control = structure->InsertModule(IsFaderKind(kind) ? kTypeFader : kTypeButton, kPlaceNext, false);
  if (!control) return;
  if (KOutPort* out = control->GetOutPort(0)) in_->Connect(out);
  if (module->IsCategory(kCatInstrument) || module->IsCategory(kCatMacro) || module->IsCategory(kCatSwitch))
    control->SetLabel(in_->GetLabel());
  else if (module->IsCategory(kCatOutTerminal))
    control->SetLabel(module->GetLabel());
  else
    control->SetLabel(TStr(def->longName ? def->longName : ""));
  if (IsFaderKind(kind))
    control->SetControlRange(def->minimum, kFaderMidiLow, def->maximum, kFaderMidiHigh, def->step);
  else
    control->SetControlRange(def->minimum, kButtonMidiLow, def->maximum, kButtonMidiHigh, 0.0f);
  control->SetControlValue(def->defaultValue);
  control->SetCtrlStyle(kind);
  PlaceLeftOf(control, module, this);
  control->Select();
  if (IModelView* box = control->GetBoxView()) dynamic_cast<TTView*>(box)->Invalidate();
  // The new control is a change the user may want to save.
  if (ens) ens->MarkModified();
}

// ---------------------------------------------------------------------------
// TOutPortView

TOutPortView::TOutPortView(TTView* box, KOutPort* port) : TPortView(box, nullptr, port) {}

TPnt TOutPortView::GetConnectionPoint() const {
  // The handle's rightmost column, on the box's edge.
  return TPnt(GetArea().Width() - 1, kHandleMiddle);
}

void TOutPortView::Paint(IDrawContext* ctx, const TArea& clip) {
  (void)clip;
  const int32_t w = GetArea().Width();
  IBmp* mark = out_->IsUnavailable() ? Bmp(picture::kOutPortUnavailable)
               : out_->IsMuted()     ? Bmp(picture::kOutPortMuted)
                                     : Bmp(picture::kOutPort);
  ctx->DrawBitmap(mark, TPnt(w - kPortBitmapWidth, kPortMarkTop));
  const bool event = IsEventKind(out_->GetKind());
  IColor* color = event ? StdColor(TStdColor::DarkRed) : StdColor(TStdColor::Black);
  if (!out_->GetLabel().IsEmpty()) {
    const TFittedText shown = ShownLabel();
    ctx->SetFont(BoxFont(shown.narrow));
    ctx->DrawTextRight(TPnt(kOutLabelRight, kTextTop), EmptyArea, StdColor(TStdColor::Transparent), color, shown.text);
  } else if (event) {
    ctx->DrawBitmap(Bmp(picture::kOutEventMark), TPnt(w - kOutEventMarkFromRight, kEventMarkTop));
  }
}
