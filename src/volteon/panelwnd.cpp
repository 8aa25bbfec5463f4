/*
 * Panel windows showing the controls of the ensemble, when their structure has no parent, or of an
 * instrument or macro, together with TPanelWindows, the window side the model calls to create,
 * show, place, refresh and close these windows and their control views. Window actions (cut, copy,
 * paste, delete, selection and keyboard stepping) work on the modules whose control views are
 * visible, in tree order from ShownModules, and add an undo step on the ensemble before changing
 * anything. TPanelWindows counts its open windows and runs a display timer only while at least one
 * is open. MakeRoomFor moves a newly added control to a free spot clear of the others and their
 * frames.
 */
#include "src/volteon/panelwnd.h"

#include "pc/sky/mdi.h"
#include "pc/sky/menu.h"
#include "src/engine/audioio.h"
#include "src/engine/module_type.h"
#include "src/mod/ensemble.h"
#include "src/mod/ensfile.h"
#include "src/mod/instr.h"
#include "src/mod/modfile.h"
#include "src/mod/modul_def.h"
#include "src/mod/undo.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/paneldlg.h"
#include "src/volteon/panelpics.h"
#include "src/volteon/pictures.h"
#include "src/volteon/ivolteon.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

// Shown by CheckNoFrameSelected when a macro or instrument frame is among the selected controls.
QV_MESSAGE(NoCutWithFrames, "You cannot use Cut or Copy in the Panel with Macro or Instrument frames.")

namespace {

// The panel menus are registered before the first menu is created; later calls return the same
// object.
IMenu* PanelMenu() {
  static IMenu* menu = nullptr; // kept for the whole run
  if (!menu) {
    RegisterPanelMenus();
    menu = CreateMenuObject(panel_menu::kPanel);
    menu->SetDefaultItem(cmd::kGotoStructure, menu::kByCommand);
  }
  return menu;
}

// With `tapedeckOnly` set, only tapedecks count; otherwise sampler-family modules count too.
bool IsAudioModule(const KSModul* m, bool tapedeckOnly) {
  return m->IsTapedeck() || (!tapedeckOnly && m->IsSamplerFamily());
}

} // namespace

// ============================================================================
// The window

TPanelWnd::TPanelWnd(KSModul* structure, TPanelWindows* windows)
    : TVolteonWnd(NewDocumentFrame()), structure_(structure), windows_(windows) {
  // A structure without a parent is the ensemble's top, and it gets the ensemble tile and the
  // ensemble's control views.
  const bool top = structure->GetParent() == nullptr;
  SetBackgroundBitmap(PanelBitmap(top ? picture::kEnsemblePanelTile : picture::kTileGreenGrey), 1, 0);
  // The window reopens where the structure last stored it, as a first placement or a kept one.
  SetPlacement(structure->GetPanelWndState(), structure->GetPanelWndPos(), structure->GetPanelWndArea(),
               structure->IsPanelWndPosFirst() ? TPlaceKind::kFirst : TPlaceKind::kKept);
  SetContextMenu(PanelMenu());
  SetTitle(structure->GetLabel(), TStr(" - Panel"));
  SetIcon(picture::kPanelIcon);
  // Views are created, then shown, then the scroll bars are sized to them.
  if (top) {
    structure->CreateEnsCtrlViews(this);
    structure->ShowEnsCtrlViews();
  } else {
    structure->CreateInstrCtrlViews(this);
    structure->ShowInstrCtrlViews();
  }
  UpdateScrollBars();
}

// Backspace deletes, and Return and Enter go to the counterpart.
void TPanelWnd::AddKeyCommands() {
  // Ctrl+B is the key the main menu's Goto Structure shows, and works
  // through it.
  AddKeys({{"Backspace", cmd::kDelete}, {"Return", cmd::kGotoCounterpart}, {"Enter", cmd::kGotoCounterpart}});
}

TPanelWnd::~TPanelWnd() {
  DestructorBody([this] {
    // Set first, so that DestroyCtrlView, reached while the views are released, does not ask the
    // modules to update views of a window being closed.
    closing_ = true;
    ReleaseCtrlViews();
    // The structure forgets its window only if it still points at this one.
    if (structure_->GetPanelWnd() == static_cast<IModelWnd*>(this)) structure_->PanelWndClosed();
    if (windows_) windows_->WindowGone(this);
  });
}

void TPanelWnd::ReleaseCtrlViews() {
  // Only a close the user started records an undo step; CloseWnd sets the flag for closes the
  // model asks for.
  if (!closedByModel_)
    if (KEnsemble* ens = GetEnsemble()) ens->AddUndoStep(UndoKind::kClosePanel, nullptr);
  // The placement is saved before the views go, while the window still has its state.
  SavePlacement();
  if (IsEnsemblePanel()) structure_->DestroyEnsCtrlViews();
  else structure_->DestroyInstrCtrlViews();
}

KEnsemble* TPanelWnd::GetEnsemble() const { return windows_ ? windows_->GetEnsemble() : nullptr; }

// The modules whose controls this window shows, in the order of the tree.
static std::vector<KSModul*> ShownModules(TPanelWnd* w) {
  // Collects the modules of the visible views, then walks the tree from the top (ensemble panel)
  // or from the structure and keeps those modules. The result is in tree order with no duplicates.
  std::set<KSModul*> shown;
  w->ForEachCtrlView([&](TCtrlView* v) {
    if (v->IsVisible()) shown.insert(v->GetModule());
  });
  std::vector<KSModul*> list;
  KSModul* from = w->IsEnsemblePanel() ? w->GetStructure()->GetTop() : w->GetStructure();
  from->Walk([&](KSModul* m) {
    if (shown.count(m)) list.push_back(m);
  });
  return list;
}

void TPanelWnd::AddCtrlViews() {
  if (IsEnsemblePanel()) {
    AddEnsCtrlViews(structure_);
    return;
  }
  // The model makes the views its modules lack and places them all again.
  structure_->CreateInstrCtrlViews(this);
  structure_->ShowInstrCtrlViews();
  UpdateScrollBars();
  Invalidate();
}

void TPanelWnd::AddEnsCtrlViews(KSModul* structure) {
  structure->CreateEnsCtrlViews(this);
  structure->ShowEnsCtrlViews();
  UpdateScrollBars();
  Invalidate();
}

void TPanelWnd::SavePlacement() {
  int state = 0;
  TPnt pos;
  TArea area;
  GetPlacement(&state, &pos, &area);
  structure_->SetPanelWndState(state);
  structure_->SetPanelWndPos(pos);
  structure_->SetPanelWndArea(area);
}

// The top module is never deleted. Every pass rebuilds the list, and the loop ends when no
// selected shown module is left. The bracket spans all the deletions.
void TPanelWnd::DeleteSelectedControls() {
  KSModul* top = structure_->GetTop();
  TStructureChange bracket(structure_);
  // One at a time, looking again after each deletion: a frame takes the
  // controls inside it along.
  for (;;) {
    KSModul* victim = nullptr;
    for (KSModul* m : ShownModules(this))
      if (m != top && m->IsSelected()) {
        victim = m;
        break;
      }
    if (!victim) return;
    // The second argument is false on every call here.
    top->DeleteChild(victim, false);
  }
}

// Does nothing unless a selected shown module has a parent; the undo step is recorded before
// anything is deleted.
void TPanelWnd::DeleteSelected() {
  bool any = false;
  for (KSModul* m : ShownModules(this)) any = any || (m->IsSelected() && m->GetParent());
  if (!any) return;
  if (KEnsemble* ens = GetEnsemble()) ens->AddUndoStep(UndoKind::kDeleteControls, this);
  DeleteSelectedControls();
  UpdateScrollBars();
  Invalidate();
  SelectionChanged();
}

// Any selected macro or instrument shows the message once and blocks the cut or copy.
bool TPanelWnd::CheckNoFrameSelected() {
  for (KSModul* m : ShownModules(this))
    if (m->IsSelected() && m->IsMacroOrInstrument()) {
      ShowMessage(&NoCutWithFrames(), 0);
      return false;
    }
  return true;
}

// Writes the selected controls to the clipboard file; false (the error
// shown) when they could not be written.
bool TPanelWnd::WriteSelectedToClipboard() {
  // Returns false with no message when there is no ensemble or file set, or nothing is selected;
  // only a failed write shows an error.
  KEnsemble* ens = GetEnsemble();
  if (!ens || !ens->GetFiles()) return false;
  std::vector<const KSModul*> chosen;
  for (KSModul* m : ShownModules(this))
    if (m->IsSelected() && m->GetParent()) chosen.push_back(m);
  if (chosen.empty()) return false;
  try {
    KModulFile::SaveModulesFile(*dirs::Clipboard(), chosen, *ens->GetFiles());
    return true;
  } catch (...) {
    RecordCurrentException();
    ShowLastError();
    return false;
  }
}

// The order matters: frames are refused, then the clipboard must be written, and only then is the
// undo step taken and the controls deleted.
void TPanelWnd::Cut() {
  if (!CheckNoFrameSelected()) return;
  bool any = false;
  for (KSModul* m : ShownModules(this)) any = any || (m->IsSelected() && m->GetParent());
  if (!any) return;
  // What could not be kept is not deleted either.
  if (!WriteSelectedToClipboard()) return;
  if (KEnsemble* ens = GetEnsemble()) ens->AddUndoStep(UndoKind::kCutControls, this);
  DeleteSelectedControls();
  UpdateScrollBars();
  Invalidate();
  SelectionChanged();
}

void TPanelWnd::Copy() {
  if (!CheckNoFrameSelected()) return;
  // The result is not needed, because a copy deletes nothing.
  WriteSelectedToClipboard();
}

void TPanelWnd::PasteInto(KSModul* target) {
  KEnsemble* ens = GetEnsemble();
  // Needs a target, the ensemble's files and an existing clipboard file; otherwise nothing
  // happens.
  if (!target || !ens || !ens->GetFiles() || !dirs::Clipboard()->Exists()) return;
  // The import records its own single undo step.
  target->GetTop()->DeselectAll();
  ens->GetFiles()->ImportModuleFile(*target, *dirs::Clipboard());
  // After the import, views are created for the new controls and the window is redrawn.
  AddCtrlViews();
  UpdateScrollBars();
  Invalidate();
  SelectionChanged();
}

void TPanelWnd::SaveWindowAs() {
  // Only a macro with a parent is saved as a macro.
  const bool macro = structure_->IsCategory(kCatMacro) && structure_->GetParent();
  SaveStructureAs(GetEnsemble(), structure_, macro, TStr("Save Window As"));
}

// Only the module flags change; nothing is repainted and SelectionChanged is not called.
void TPanelWnd::SelectAll() {
  for (KSModul* m : ShownModules(this)) m->Select();
}

// The ensemble panel follows its top's selected instrument; other panels use their own instrument
// or the one containing them. Nothing happens without windows_.
void TPanelWnd::SelectionChanged() {
  if (!windows_) return;
  KInstr* instr = nullptr;
  if (IsEnsemblePanel()) instr = structure_->GetTop()->GetSelectedInstrument();
  else instr = structure_->GetOwnInstr() ? structure_->GetOwnInstr() : structure_->GetInstr();
  windows_->ShowInstrument(instr, this);
}

// `on` is ignored; an exclusive select clears every selection in the tree.
void TPanelWnd::Select(int, int exclusive) {
  if (exclusive) structure_->GetTop()->DeselectAll();
}

// The click, snapped to the grid, becomes the next insert position on the panel node, kept
// separately for ensemble and instrument panels.
void TPanelWnd::SetInsertPosition(int32_t x, int32_t y) {
  const TPnt p = SnapToGrid(TPnt(x, y));
  KSModul* node = structure_->GetPanelNode();
  if (IsEnsemblePanel()) node->SetNextEnsPanelInsertPos(p);
  else node->SetNextInstrPanelInsertPos(p);
}

void TPanelWnd::MouseDown(int32_t x, int32_t y) {
  TVolteonWnd::MouseDown(x, y);
  SetInsertPosition(x, y);
}

void TPanelWnd::RightMouseDown(int32_t x, int32_t y) {
  TVolteonWnd::RightMouseDown(x, y);
  SetInsertPosition(x, y);
}

void TPanelWnd::DoubleClick(int32_t, int32_t) { structure_->OpenStructure(); }

void TPanelWnd::KeyDown(int code) {
  // Up and down step the selected controls by one, Page Up and Page Down by ten. Left and right
  // move the single selection through the shown modules, wrapping around: with three modules, Left
  // from the first goes to the third.
  std::vector<KSModul*> list = ShownModules(this);
  int32_t delta = 0;
  bool changed = false;
  switch (code) {
  case kKeyUp: delta = 1; break;
  case kKeyDown: delta = -1; break;
  case kKeyPageUp: delta = 10; break;
  case kKeyPageDown: delta = -10; break;
  case kKeyLeft:
  case kKeyRight: {
    auto it = std::find_if(list.begin(), list.end(), [](KSModul* m) { return m->IsSelected(); });
    // Nothing happens when no shown module is selected.
    if (it == list.end()) return;
    const int32_t n = int32_t(list.size());
    int32_t i = int32_t(it - list.begin());
    i = code == kKeyLeft ? (i == 0 ? n - 1 : i - 1) : (i == n - 1 ? 0 : i + 1);
    structure_->GetTop()->DeselectAll();
    list[size_t(i)]->Select();
    MarkForLearning(list[size_t(i)]);
    SelectionChanged();
    return;
  }
  default: return;
  }
  std::vector<KSModul*> stepped;
  for (KSModul* m : list)
    if (m->IsSelected() && m->IsPanelControl()) {
      const int32_t before = m->GetControlStep();
      m->SetControlStep(m->StepControl(delta));
      if (m->GetControlStep() != before) changed = true;
      stepped.push_back(m);
    }
  // A control stepped from the keyboard is a change to save as much as one
  // dragged with the mouse, and the crash restore keeps it likewise.
  if (changed)
    if (KEnsemble* ens = GetEnsemble()) ens->AddUndoStep(UndoKind::kChangeControls, nullptr);
  // Learn takes one control: a key that moves several picks none.
  if (stepped.size() == 1) MarkForLearning(stepped.front());
}

// Only modules inside an instrument can be marked.
void TPanelWnd::MarkForLearning(KSModul* m) {
  if (KInstr* instr = m->GetInstr()) instr->MarkForLearning(m);
}

// The module must be the single selected one and of the right kind. When `needsAudio` is set, a
// tapedeck must have HasAudio2 and any other module HasAudio.
KSModul* TPanelWnd::SingleSelectedAudio(bool tapedeckOnly, bool needsAudio) {
  KSModul* m = structure_->GetSingleSelected();
  if (!m || !IsAudioModule(m, tapedeckOnly)) return nullptr;
  if (needsAudio && !(tapedeckOnly ? m->HasAudio2() : m->HasAudio())) return nullptr;
  return m;
}

void TPanelWnd::InsertControl(int32_t id) {
  bool knob = false;
  const TModuleType type = PanelInsertType(id, &knob);
  InsertPanelControl(structure_, type, knob);
}

// Answer writes `enabled` in enabled mode, `checked` in checked mode and 0 when running; handled
// ids return 1, all others 0.
int TPanelWnd::Command(int32_t id, int mode, int& result) {
  KEnsemble* ens = GetEnsemble();
  auto Answer = [&](int enabled, int checked = 0) {
    result = mode == command_mode::kEnabled ? enabled : mode == command_mode::kChecked ? checked : 0;
    return 1;
  };
  const bool run = mode == command_mode::kRun;
  switch (id) {
  case cmd::kLoadAudio: {
    KSModul* m = SingleSelectedAudio(false, false);
    if (run && m) {
      // The pending undo is set before LoadAudio so the load is recorded as a property change.
      if (ens && ens->GetFiles()) ens->GetFiles()->GetUndo().SetPendingUndo(UndoKind::kChangeProperties, nullptr, 0);
      m->LoadAudio();
    }
    return Answer(m ? 1 : 0);
  }
  case cmd::kReloadAudio: {
    KSModul* m = SingleSelectedAudio(false, true);
    if (run && m) m->ReloadAudio();
    return Answer(m ? 1 : 0);
  }
  case cmd::kExportAudio:
  case cmd::kOverwriteAudio: {
    // Export and overwrite need a selected tapedeck that has audio.
    KSModul* m = SingleSelectedAudio(true, true);
    if (run && m) {
      if (id == cmd::kExportAudio) m->ExportAudio();
      else m->AudioAction();
    }
    return Answer(m ? 1 : 0);
  }
  case cmd::kSaveWindowAs:
    if (run) SaveWindowAs();
    return Answer(1);
  case cmd::kCut:
    if (run) Cut();
    return Answer(1);
  case cmd::kCopy:
    if (run) Copy();
    return Answer(1);
  case cmd::kPaste:
    if (run) PasteInto(structure_);
    // Enabled only while the clipboard file exists.
    return Answer(dirs::Clipboard()->Exists() ? 1 : 0);
  case cmd::kDelete:
    if (run) DeleteSelected();
    return Answer(1);
  case cmd::kSelectAll:
    if (run) SelectAll();
    return Answer(1);
  case cmd::kStoreSnapshot: {
    // The control box's snapshot button does it, for the instrument it
    // shows: the item is there while the button is.
    DMDIClient* client = GetMDIClient();
    // Enabled mirrors the control box's snapshot button. `client` cannot be null when `enabled` is
    // non-zero, because only Query sets it.
    int enabled = 0, hasCheck = 0, checked = 0;
    if (client) client->Query(boxid::kSnapDialog, enabled, hasCheck, checked);
    if (run && enabled) client->Command(boxid::kSnapDialog);
    return Answer(enabled);
  }
  case cmd::kLearn: {
    // Learn toggles the instrument's controller mode, and checked shows its current state.
    KInstr* instr = structure_->GetOwnInstr() ? structure_->GetOwnInstr() : structure_->GetInstr();
    if (run && instr) {
      instr->SetControllerMode(!instr->GetControllerMode());
      if (windows_) windows_->ShowInstrument(instr, this);
    }
    return Answer(instr ? 1 : 0, instr && instr->GetControllerMode() ? 1 : 0);
  }
  case cmd::kLock:
    if (run) {
      // The undo step's kind follows the direction of the change and is recorded before the lock
      // flips.
      const bool locked = structure_->IsPanelLocked();
      if (ens) ens->AddUndoStep(locked ? UndoKind::kUnlockPanel : UndoKind::kLockPanel, nullptr);
      structure_->SetPanelLocked(!locked);
      SelectionChanged();
    }
    return Answer(1, structure_->IsPanelLocked() ? 1 : 0);
  case cmd::kProperties:
    // A macro has no instrument of its own: its panel shows the macro's dialog.
    if (run) {
      // A macro with a parent gets its own module dialog; any other structure gets the instrument
      // dialog.
      if (structure_->IsCategory(kCatMacro) && structure_->GetParent())
        panel_dialogs::OpenModuleDialog(structure_);
      else panel_dialogs::OpenInstrumentDialog(structure_);
    }
    return Answer(1);
  case cmd::kGotoStructure:
  case cmd::kGotoCounterpart:
    if (run) structure_->OpenStructure();
    return Answer(1);
  case cmd::kGotoParent:
    // Enabled only when the structure has a parent.
    if (run && structure_->GetParent()) structure_->GetParent()->OpenPanel(true);
    return Answer(structure_->GetParent() ? 1 : 0);
  default: break;
  }
  // Insert ids that map to an all-zero type are left unhandled, and the method returns 0.
  if (id >= cmd::kInsertControlFirst && id <= cmd::kInsertControlLast) {
    const TModuleType type = PanelInsertType(id);
    if (type.category == 0 && type.type == 0) return 0;
    if (run) InsertControl(id);
    return Answer(1);
  }
  return 0;
}

// ============================================================================
// The window side of the model

TPanelWindows::TPanelWindows(KEnsemble* ensemble) : ensemble_(ensemble), previousHost_(SetPanelHost(this)) {
  // The initialiser installs this object as the panel host and keeps the previous host to restore
  // in the destructor.
  RegisterPanelMenus();
}

// Closes every panel, then unregisters from the ensemble and restores the previous host only where
// they still point here. The timer is removed if windows are still counted.
TPanelWindows::~TPanelWindows() {
  DestructorBody([this] {
    if (ensemble_ && ensemble_->GetTopModule()) ensemble_->GetTopModule()->CloseAllPanels();
    if (ensemble_ && ensemble_->GetWindows() == this) ensemble_->SetWindows(nullptr);
    if (GetPanelHost() == this) SetPanelHost(previousHost_);
    if (open_ > 0)
      if (IViewTicker* t = GetViewTicker()) t->RemoveTimer(&TPanelWindows::Tick, this);
  });
}

// The first open window starts the display timer.
IModelWnd* TPanelWindows::CreatePanelWnd(KSModul* module) {
  auto* wnd = new TPanelWnd(module, this);
  if (++open_ == 1)
    if (IViewTicker* t = GetViewTicker()) t->AddTimer(kDisplayPeriodMs, &TPanelWindows::Tick, this);
  return wnd;
}

void TPanelWindows::WindowGone(TPanelWnd*) {
  // The count never goes below zero, and the timer stops when the last window goes.
  if (open_ > 0 && --open_ == 0)
    if (IViewTicker* t = GetViewTicker()) t->RemoveTimer(&TPanelWindows::Tick, this);
}

// The timer passes this object as `data`. Engine displays are skipped while displaysElsewhere_ is
// set, but marked controls are shown on every tick.
int TPanelWindows::Tick(void* data) {
  auto* self = static_cast<TPanelWindows*>(data);
  if (!self->displaysElsewhere_) self->RunDisplays();
  if (self->ensemble_) self->ensemble_->ShowMarkedControls();
  return 1;
}

// Routines and arguments are parallel arrays of the engine's display-routine count; null routines
// are skipped. All the updates run inside one update bracket.
void TPanelWindows::RunDisplays() {
  IAudioInOut* audio = ensemble_ ? ensemble_->GetAudio() : nullptr;
  if (!audio) return;
  TUpdateBracket bracket;
  const int32_t n = audio->GetDisplayRoutineCount();
  TRecordRoutine* routines = audio->GetDisplayRoutines();
  TEngineRecord** args = audio->GetDisplayArgs();
  for (int32_t i = 0; i < n; ++i)
    if (routines[i]) routines[i](args[i]);
}

// Keys are added only after the window exists.
void TPanelWindows::ShowWnd(IModelWnd* wnd) {
  if (auto* w = dynamic_cast<TPanelWnd*>(wnd)) {
    w->Create();
    w->AddKeyCommands();
  }
}

void TPanelWindows::BringToFront(IModelWnd* wnd) {
  if (auto* w = dynamic_cast<TPanelWnd*>(wnd)) w->BringToTop();
}

void TPanelWindows::StorePlacement(IModelWnd* wnd) {
  if (auto* w = dynamic_cast<TPanelWnd*>(wnd)) w->SavePlacement();
}

// The flag is set before the delete, so the destructor records no undo step.
void TPanelWindows::CloseWnd(IModelWnd* wnd) {
  auto* w = dynamic_cast<TPanelWnd*>(wnd);
  if (!w) return;
  w->SetClosedByModel();
  TUpdateBracket bracket;
  delete w;
}

void TPanelWindows::RefreshWnd(IModelWnd* wnd) {
  // New controls appear, hidden ones are gone already, the rest take their
  // places from the model.
  if (auto* w = dynamic_cast<TPanelWnd*>(wnd)) {
    TUpdateBracket bracket;
    w->AddCtrlViews();
  }
}

void TPanelWindows::RedrawWnd(IModelWnd* wnd) {
  if (auto* w = dynamic_cast<TPanelWnd*>(wnd)) w->Invalidate();
}

void TPanelWindows::RebuildCtrlViews(IModelWnd* panelWnd) {
  if (auto* w = dynamic_cast<TPanelWnd*>(panelWnd)) w->AddCtrlViews();
}

// Null for a window that is not a panel window or for a null module.
IModelView* TPanelWindows::CreateCtrlView(IModelWnd* panelWnd, KSModul* module, int32_t kind) {
  auto* w = dynamic_cast<TPanelWnd*>(panelWnd);
  if (!w || !module) return nullptr;
  return ::CreateCtrlView(w, module, kind);
}

static TCtrlView* AsCtrl(IModelView* view) { return dynamic_cast<TCtrlView*>(view); }

namespace {

// A module has a control when its type defines a panel view and it is neither a macro nor an
// instrument frame.
bool HasControl(const KSModul* m) {
  const KModulDef* def = m->GetTypeDef();
  return def && def->panelView != kViewNone && !m->IsMacroOrInstrument();
}

// The size of a control's view, laid out on its own.
TPnt ControlSize(KSModul* m) {
  // A parentless probe view is laid out, measured and destroyed again by the unique_ptr; if no
  // view is made, the size is 0, 0.
  std::unique_ptr<TCtrlView> probe(::CreateCtrlView(nullptr, m, m->GetTypeDef()->panelView));
  return probe ? probe->LaidOutSize() : TPnt(0, 0);
}

// How many frames enclose the control on the panel: macros (and, on the
// ensemble panel, instruments) between it and the panel's structure.
int32_t FramesAround(const KSModul* m, const KSModul* panelNode, bool ensemble) {
  // On an instrument panel the walk stops at the panel node or at the first instrument, counting
  // only macros visible in the instrument. On the ensemble panel it climbs to the root, counting
  // every instrument and every macro visible in the ensemble. Example: a control in a visible
  // macro whose parent is the panel node gives 1.
  int32_t n = 0;
  for (const KSModul* p = m->GetParent(); p; p = p->GetParent()) {
    if (!ensemble && p == panelNode) break;
    if (p->IsCategory(kCatInstrument)) {
      if (!ensemble) break;
      ++n;
    } else if (p->IsCategory(kCatMacro) && (ensemble ? p->IsVisibleInEns() : p->IsVisibleInInstr())) {
      ++n;
    }
  }
  return n;
}

} // namespace

void TPanelWindows::MakeRoomFor(KSModul* module) {
  // Does nothing for the top module or for a module without a control.
  if (!module || !module->GetParent() || !HasControl(module)) return;
  KSModul* panelNode = module->GetParent()->GetPanelNode();
  // Handles the instrument panel first, then the ensemble panel, and skips each one the module is
  // not visible on.
  for (bool ensemble : {false, true}) {
    if (ensemble ? !module->IsVisibleInEns() : !module->IsVisibleInInstr()) continue;
    KSModul* owner = ensemble ? module->GetTop() : panelNode;
    // The controls of the same panel, where they are stored, each with the
    // frames around it.
    std::vector<KSModul*> others;
    // Ensemble controls are found by walking the whole tree; instrument controls come from the
    // panel node's list.
    if (ensemble) {
      owner->Walk([&](KSModul* m) {
        if (m != module && HasControl(m) && m->IsVisibleInEns()) others.push_back(m);
      });
    } else {
      for (int32_t i = 0; i < owner->GetPanelModuleCount(); ++i)
        if (KSModul* m = owner->GetPanelModule(i); m && m != module && HasControl(m) && m->IsVisibleInInstr())
          others.push_back(m);
    }
    std::vector<TArea> taken;
    for (KSModul* m : others) {
      const TPnt at = ensemble ? m->GetEnsCtrlPos() : m->GetInstrCtrlPos();
      const TPnt size = ControlSize(m);
      const int32_t f = FramesAround(m, panelNode, ensemble);
      // Each control's stored area is widened by its frames' margins, so the new control also
      // keeps out of the frames drawn around them.
      taken.emplace_back(at.X() - f * TFrameView::kMarginLeft, at.Y() - f * TFrameView::kMarginTop,
                         at.X() + size.X() + f * TFrameView::kMarginLeft,
                         at.Y() + size.Y() + f * TFrameView::kMarginLeft);
    }
    const int32_t frames = FramesAround(module, panelNode, ensemble);
    const TPnt least(frames * TFrameView::kMarginLeft, frames * TFrameView::kMarginTop);
    auto* wnd = dynamic_cast<TPanelWnd*>(owner->GetPanelWnd());
    // Without an open window, the stored window size gives the area to search, when it is
    // positive.
    TArea visible = VisibleCanvas(wnd);
    if (!wnd) {
      const TArea stored = owner->GetPanelWndArea();
      if (stored.Width() > 0 && stored.Height() > 0) visible = TArea(0, 0, stored.Width(), stored.Height());
    }
    const TPnt at = ensemble ? module->GetEnsCtrlPos() : module->GetInstrCtrlPos();
    // `least` keeps the control far enough from the origin to fit inside its own frames.
    const TPnt p = FindFreeSpot(at, ControlSize(module), taken, visible, least, TVolteonWnd::kGridStep);
    // A control already on a free spot is left alone.
    if (p == at) continue;
    if (ensemble) module->SetEnsCtrlPos(p);
    else module->SetInstrCtrlPos(p);
    // An existing view is placed again at the new position, and its window updates its scroll bars
    // and repaints.
    if (TCtrlView* v = AsCtrl(ensemble ? module->GetEnsCtrlView() : module->GetInstrCtrlView())) {
      v->Place();
      if (auto* w = dynamic_cast<TPanelWnd*>(v->GetParent())) {
        w->UpdateScrollBars();
        w->Invalidate();
      }
    }
  }
}

// Showing and placing both just call Place.
void TPanelWindows::ShowCtrlView(IModelView* view) {
  if (TCtrlView* v = AsCtrl(view)) v->Place();
}

void TPanelWindows::PlaceCtrlView(IModelView* view) {
  if (TCtrlView* v = AsCtrl(view)) v->Place();
}

void TPanelWindows::RebuildCtrlView(IModelView* view) {
  if (TCtrlView* v = AsCtrl(view)) v->Rebuild();
}

void TPanelWindows::UpdateCtrlView(IModelView* view) {
  if (TCtrlView* v = AsCtrl(view)) v->RequestValueUpdate();
}

bool TPanelWindows::IsCtrlViewVisible(IModelView* view) {
  TCtrlView* v = AsCtrl(view);
  return v && v->IsVisible();
}

void TPanelWindows::DestroyCtrlView(IModelView* view) {
  // The module and the window are read before the view is deleted, and the parent is invalidated
  // first so the freed area repaints.
  TCtrlView* v = AsCtrl(view);
  if (!v) return;
  TUpdateBracket bracket;
  KSModul* module = v->GetModule();
  TPanelWnd* wnd = dynamic_cast<TPanelWnd*>(v->GetParent());
  if (TTView* parent = v->GetParent()) parent->Invalidate();
  delete v;
  // The frames around the control take their contents' bounds again.
  if (wnd && !wnd->IsClosing()) module->UpdateCtrlViews();
}

void TPanelWindows::RefreshControlViews(IEngineModule* module) {
  KSModul* m = KSModul::Of(module);
  // Both the instrument view and the ensemble view of the module, when they exist, are asked for a
  // value update.
  if (TCtrlView* v = AsCtrl(m->GetInstrCtrlView())) v->RequestValueUpdate();
  if (TCtrlView* v = AsCtrl(m->GetEnsCtrlView())) v->RequestValueUpdate();
}

bool TPanelWindows::IsGraphMarked(IEngineModule* module) {
  // Marked when the control value is non-zero and the control state is zero.
  return module->GetCtrlValue() != 0 && module->GetCtrlState() == 0;
}

TGraphColumns TPanelWindows::GetGraphColumns(IEngineModule* module) {
  KSModul* m = KSModul::Of(module);
  const TPnt size = m->GetDisplaySize();
  float* columns = m->GetDisplayBuffer();
  // Empty when there is no buffer or it holds fewer values than the display is wide; otherwise the
  // buffer, width and height.
  if (!columns || m->GetDisplayBufferSize() < size.X()) return {};
  return {columns, size.X(), size.Y()};
}

void TPanelWindows::ShowInstrument(KInstr* instr, TPanelWnd* wnd) {
  // Nothing happens until a callback is set.
  if (showInstrument_) showInstrument_(instr, wnd);
}
