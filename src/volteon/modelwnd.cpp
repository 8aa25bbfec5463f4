/*
 * Carries out the model's window requests. A request about a window that is not a structure
 * window, and every control-view request, is passed to panels_ when it exists. Structure windows,
 * module boxes, port views and wire views are built and handled here, and any other window falls
 * back to plain TWnd handling. Structure windows made here are deleted in CloseWnd, and views in
 * DestroyView. The order in which windows reopen and the placement of a module's box are worked
 * out here from activation stamps and from the boxes already in the window.
 */
#include "src/volteon/modelwnd.h"
#include "src/mod/mod.h"

#include "src/volteon/modview.h"
#include "src/volteon/portview.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/wireview.h"

#include <vector>

namespace {
TTView* ViewOf(IModelView* v) { return dynamic_cast<TTView*>(v); }
TWnd* WndOf(IModelWnd* w) { return dynamic_cast<TWnd*>(w); }
} // namespace

// A window goes to the panel side when it is not a structure window. With panels_ null the result
// is null, and the caller falls through to the handling here.
IModelWindows* TModelWindows::PanelSideOf(IModelWnd* wnd) { return wnd && !AsStructWnd(wnd) ? panels_ : nullptr; }

IModelWnd* TModelWindows::CreatePanelWnd(KSModul* module) { return panels_ ? panels_->CreatePanelWnd(module) : nullptr; }

IModelWnd* TModelWindows::CreateStructWnd(KSModul* module) { return module ? new TStructWnd(module) : nullptr; }

void TModelWindows::ShowWnd(IModelWnd* wnd) {
  if (IModelWindows* p = PanelSideOf(wnd)) return p->ShowWnd(wnd);
  if (TStructWnd* s = AsStructWnd(wnd)) {
    // The model knows the window now: its boxes and wires can be made.
    if (!s->HasViews()) s->CreateViews();
    // The views are made first, then the window, its key commands and finally the scroll bars,
    // which are set once the views exist.
    s->Create();
    s->AddKeyCommands();
    s->UpdateScrollBars();
    return;
  }
  if (TWnd* w = WndOf(wnd)) w->Create();
}

void TModelWindows::BringToFront(IModelWnd* wnd) {
  if (IModelWindows* p = PanelSideOf(wnd)) return p->BringToFront(wnd);
  if (TWnd* w = WndOf(wnd)) w->BringToTop();
}

void TModelWindows::CloseWnd(IModelWnd* wnd) {
  if (IModelWindows* p = PanelSideOf(wnd)) return p->CloseWnd(wnd);
  if (TWnd* w = WndOf(wnd)) {
    // Windows reached here are deleted directly, with a TUpdateBracket held until the window is
    // gone.
    TUpdateBracket bracket;
    delete w;
  }
}

void TModelWindows::RefreshWnd(IModelWnd* wnd) {
  if (IModelWindows* p = PanelSideOf(wnd)) return p->RefreshWnd(wnd);
  if (TStructWnd* s = AsStructWnd(wnd)) {
    // Refreshing a structure window re-applies its background and rebuilds its wire views. Other
    // windows are only repainted.
    s->ApplyBackground();
    s->CreateWireViews();
    return;
  }
  if (TWnd* w = WndOf(wnd)) w->Invalidate();
}

void TModelWindows::RedrawWnd(IModelWnd* wnd) {
  if (IModelWindows* p = PanelSideOf(wnd)) return p->RedrawWnd(wnd);
  if (TWnd* w = WndOf(wnd)) w->Invalidate();
}

void TModelWindows::RebuildCtrlViews(IModelWnd* panelWnd) {
  if (panels_) panels_->RebuildCtrlViews(panelWnd);
}

TArea TModelWindows::GetClientArea(IModelWnd* structWnd) {
  TWnd* w = WndOf(structWnd);
  // Before the window has a DWnd there is no visible area, so an area of 450 by 300 at 0,0 is
  // returned.
  return w && w->GetDWnd() ? w->GetDWnd()->VisibleArea() : TArea(0, 0, 450, 300);
}

void TModelWindows::PrepareLibraryMenus(IModelWnd* structWnd) {
  if (TStructWnd* s = AsStructWnd(structWnd)) s->RemoveLibraryMenus();
}

void TModelWindows::UpdateLibraryMenus(bool check) { TStructWnd::UpdateLibraryMenus(check ? 1 : 0); }

void TModelWindows::RebuildMenus(IModelWnd* structWnd) {
  if (TStructWnd* s = AsStructWnd(structWnd)) s->InsertLibraryMenus();
}

IModelView* TModelWindows::CreateModView(IModelWnd* structWnd, KSModul* module) {
  TStructWnd* s = AsStructWnd(structWnd);
  // Boxes are made only in a structure window, and port views only on a box that is a TModView.
  return s && module ? new TModView(s, module) : nullptr;
}

IModelView* TModelWindows::CreateInPortView(IModelView* box, KInPort* port) {
  auto* b = dynamic_cast<TModView*>(box);
  return b && port ? new TInPortView(b, port) : nullptr;
}

IModelView* TModelWindows::CreateOutPortView(IModelView* box, KOutPort* port) {
  auto* b = dynamic_cast<TModView*>(box);
  return b && port ? new TOutPortView(b, port) : nullptr;
}

void TModelWindows::InvalidateView(IModelView* view) {
  if (TTView* v = ViewOf(view)) v->Invalidate();
}

void TModelWindows::DestroyView(IModelView* view) {
  if (TTView* v = ViewOf(view)) {
    v->Invalidate();
    // Invalidated first, so that the area the view covered is repainted once it is gone.
    delete v;
  }
}

IModelView* TModelWindows::CreateWireView(IModelWnd* structWnd, KInPort* in, KOutPort* out) {
  TStructWnd* s = AsStructWnd(structWnd);
  if (!s || !in || !out) return nullptr;
  // The wire is attached to its structure window as soon as it is made.
  auto* wire = new TWireView(in, out);
  wire->Attach(s);
  return wire;
}

void TModelWindows::PlaceWireView(IModelView* wire) {
  if (TWireView* w = AsWireView(wire)) w->Attach(nullptr);
}

// Windows reopen in the order they were last active: the one active longest
// ago first, so the one in front comes up last and stays in front.
int32_t TModelWindows::GetOpeningNumber(IModelWnd* wnd) {
  TWnd* target = WndOf(wnd);
  // A window without a DWnd gets 0.
  if (!target || !target->GetDWnd()) return 0;
  // The number is one, plus each other model window with an earlier stamp, plus each one with the
  // same stamp listed before the target. For example, a target with stamp 5 and others stamped 2,
  // 7 and a 5 listed earlier gives 1+1+1 = 3.
  int32_t number = 1;
  const int32_t stamp = target->GetActivationStamp();
  for (DWnd* d : WindowList()) {
    TWnd* other = d ? d->Root() : nullptr;
    // Only model windows count, and the target itself is skipped.
    if (!other || other == target || !dynamic_cast<IModelWnd*>(other)) continue;
    const int32_t s = other->GetActivationStamp();
    if (s < stamp) ++number;
  }
  // Windows never activated share the stamp: the list order separates them.
  for (DWnd* d : WindowList()) {
    TWnd* other = d ? d->Root() : nullptr;
    if (other == target) break;
    if (other && dynamic_cast<IModelWnd*>(other) && other->GetActivationStamp() == stamp) ++number;
  }
  return number;
}

void TModelWindows::StorePlacement(IModelWnd* wnd) {
  if (IModelWindows* p = PanelSideOf(wnd)) return p->StorePlacement(wnd);
  if (TStructWnd* s = AsStructWnd(wnd)) s->StorePlacement();
}

void TModelWindows::MakeRoomFor(KSModul* module) {
  if (!module) return;
  // Only a box of a TModView kind is moved here. Without one, the request goes straight to the
  // panel side.
  auto* box = dynamic_cast<TModView*>(module->GetBoxView());
  TVolteonWnd* wnd = box ? box->GetVolteonWnd() : nullptr;
  if (wnd) {
    std::vector<TArea> taken;
    for (TTView* v = wnd->FirstChild(); v; v = v->NextSibling())
      if (auto* other = dynamic_cast<TModView*>(v); other && other != box) taken.push_back(other->GetBounds());
    const TArea a = box->GetBounds();
    // The free spot is searched from the box's current corner and with its size, avoiding the
    // other boxes' bounds, inside the visible canvas and on the window's grid step.
    const TPnt p = FindFreeSpot(a.TopLeft(), TPnt(a.Width(), a.Height()), taken, VisibleCanvas(wnd), TPnt(0, 0),
                                wnd->GetGridStep());
    // The box moves, and the window is rescrolled and repainted, only when the spot found differs
    // from where the box already is.
    if (p != a.TopLeft()) {
      box->DragTo(p);
      wnd->UpdateScrollBars();
      wnd->Invalidate();
    }
  }
  // The panel side makes room too, whether or not a box was moved.
  if (panels_) panels_->MakeRoomFor(module);
}

IModelView* TModelWindows::CreateCtrlView(IModelWnd* panelWnd, KSModul* module, int32_t kind) {
  return panels_ ? panels_->CreateCtrlView(panelWnd, module, kind) : nullptr;
}
void TModelWindows::ShowCtrlView(IModelView* view) {
  if (panels_) panels_->ShowCtrlView(view);
}
void TModelWindows::PlaceCtrlView(IModelView* view) {
  if (panels_) panels_->PlaceCtrlView(view);
}
void TModelWindows::RebuildCtrlView(IModelView* view) {
  if (panels_) panels_->RebuildCtrlView(view);
}
void TModelWindows::UpdateCtrlView(IModelView* view) {
  if (panels_) panels_->UpdateCtrlView(view);
}
bool TModelWindows::IsCtrlViewVisible(IModelView* view) { return panels_ && panels_->IsCtrlViewVisible(view); }
void TModelWindows::DestroyCtrlView(IModelView* view) {
  if (panels_) panels_->DestroyCtrlView(view);
  else DestroyView(view);
}
