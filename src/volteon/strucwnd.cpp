/*
 * Shows one structure module's children as boxes and its wires as lines, and carries out the
 * structure editing commands on the model. Every window shares one TStructShared: the background
 * and wire colours, one context menu, and the macro and instrument library pop-ups with the file
 * behind each library command id. The first window makes the colours, the context menu and the
 * library menus, and any window puts the pop-ups into the context menu once. Command answers both
 * "is it enabled" and "run it" for each id, and Execute gives library ids to ExecuteLibraryCommand
 * before the base class sees them. Edits that change the model add an undo step first, and file
 * work runs while a TAudioPause is held.
 */
#include "src/volteon/strucwnd.h"
#include "src/engine/module_types.h"

#include "src/volteon/instrdlg.h"
#include "src/volteon/propdlg.h"

#include "pc/sky/draw.h"
#include "pc/sky/mdi.h"
#include "pc/sky/menu.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/engine/audioio.h"
#include "src/mod/ensemble.h"
#include "src/mod/ensfile.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/undo.h"
#include "src/mod/modaudio.h"
#include "src/mod/modfile.h"
#include "src/volteon/inserts.h"
#include "src/volteon/modview.h"
#include "src/volteon/ivolteon.h"
#include "src/volteon/wireview.h"

#include <cstring>
#include <vector>

QV_MESSAGE(GuardMessage, "You cannot use Cut, Copy, Delete or Save As\nwith an Audio In or Out.")
// The folder last: nothing in its name is read as a placeholder. Both
// folders, each followed by why it cannot be read, are the last parameter.
QV_MESSAGE(BothLibrariesMissing, "Invalid paths for the macro library and the\ninstrument library:\n$3\nPlease enter "
                                 "valid paths in\nSystem - Preferences - Directories.")
QV_MESSAGE(InstrLibraryMissing, "Invalid path for the instrument library:\n$3\n$1\nPlease enter a valid path in\n"
                                "System - Preferences - Directories - Directory for Instruments.")
QV_MESSAGE(MacroLibraryMissing, "Invalid path for the macro library:\n$3\n$1\nPlease enter a valid path in\n"
                                "System - Preferences - Directories - Directory for Macros.")

namespace {

// Settings key of the background colour: MakeColors reads it and StoreStructColor writes it.
constexpr const char kStructBgSetting[] = "StructBG";
constexpr int kDefaultRed = 60, kDefaultGreen = 71, kDefaultBlue = 64;
// The file-type code for instruments, passed to SetType, OpenDialog and SaveDialog.
constexpr int kFileTypeInstrument = 2;
// InsertFromFile treats only this code as a macro; any other type opens as an instrument.
constexpr int kFileTypeMacro = 3;
constexpr int32_t kKnobStyle = 2;
// Top of a colour channel; the wire colours are made as this minus a background channel.
constexpr int kColorMax = 255;

// Ties a library menu item's command id to the file it inserts; LibraryFile looks files up by id.
struct TLibraryCommand {
  int32_t id;
  EPtr<IFileName> file;
};

// What every structure window shares, made with the first one and kept for
// the program's life (its menus are widgets of the application).
struct TStructShared {
  // Keeps the default components for good; only background changes later.
  IColor* defaultColor = nullptr;
  // A null background means MakeColors has not run yet.
  IColor* background = nullptr;
  // Colour of unselected wires; GetWireColor(0) returns it.
  IColor* wireA = nullptr;
  IColor* wireB = nullptr;
  // Made by the first window's constructor and shared by every window after it.
  IMenu* context = nullptr;
  // Null until UpdateLibraryMenus builds it, and null again after ClearLibraryCommands; the
  // constructor rebuilds it when null.
  IMenu* macroMenu = nullptr;
  IMenu* instrMenu = nullptr;
  // Sub-folder pop-ups of the current library menus, kept alive with them.
  std::vector<IMenu*> subMenus;
  // Ids run up from cmd::kMacroLibraryFirst, one per listed file, in walk order.
  std::vector<TLibraryCommand> macroCommands;
  std::vector<TLibraryCommand> instrCommands;
  // True while both library pop-ups sit in the context menu; it stops a second insert and stops
  // deleting items that are not there.
  bool libraryInserted = false;
};

// Made on the heap and never deleted, so it stays valid even while static objects are being
// destroyed.
TStructShared& Shared() {
  static TStructShared* shared = new TStructShared;
  return *shared;
}

// Example: background (60,71,64) gives wireA (195,184,191) and wireB (60,184,191); wireB keeps the
// red of the background and inverts only green and blue.
void RecomputeWireColors() {
  TStructShared& s = Shared();
  const int r = s.background->GetRed(), g = s.background->GetGreen(), b = s.background->GetBlue();
  s.wireA->SetRed(kColorMax - r);
  s.wireA->SetGreen(kColorMax - g);
  s.wireA->SetBlue(kColorMax - b);
  s.wireB->SetRed(r);
  s.wireB->SetGreen(kColorMax - g);
  s.wireB->SetBlue(kColorMax - b);
}

// Runs once; every static accessor calls it first, so the colours exist even before any window
// does.
void MakeColors() {
  TStructShared& s = Shared();
  if (s.background) return;
  s.defaultColor = CreateColor(kDefaultRed, kDefaultGreen, kDefaultBlue);
  s.background = CreateColor(kDefaultRed, kDefaultGreen, kDefaultBlue);
  s.wireA = CreateColor(0, 0, 0);
  s.wireB = CreateColor(0, 0, 0);
  // Read with the default colour as the default: the exit writes the colour
  // back only when it is another than what the run started with.
  s.background->SetColor(ReadSettingInt(TStr(kStructBgSetting), s.background->GetColor()));
  // Must come after the background is read, because both wire colours are derived from it.
  RecomputeWireColors();
}

// Texts compare byte by byte as unsigned characters.
bool TextAfter(const TStr& existing, const TStr& added) {
  // True when existing sorts strictly after added. "bass" after "Bass" is true ('b' 98 > 'B' 66),
  // so capitals come first. "abc" after "ab" stops at 'c' against the end and is true. Equal texts
  // give false, so a duplicate goes after the existing item.
  const auto* x = reinterpret_cast<const unsigned char*>(existing.CStr());
  const auto* y = reinterpret_cast<const unsigned char*>(added.CStr());
  while (*x && *x == *y) {
    ++x;
    ++y;
  }
  return *x > *y;
}

// Builds one library menu from a folder walk; ids start at first and stay
// at or below last.
IMenu* BuildLibraryMenu(IFileName* folder, int type, int32_t first, int32_t last, std::vector<TLibraryCommand>& out,
                        int32_t openId) {
  TStructShared& s = Shared();
  // The caller owns the returned root; its sub-pop-ups are owned through subMenus.
  IMenu* root = CreateMenuObject(menu::kEmptyPopup);
  struct TLevel {
    IMenu* menu;
    int32_t folders;
  };
  // One level per folder being walked. A failed Next ends the current folder and goes back to its
  // parent's menu; the walk ends only when Next fails at the root.
  std::vector<TLevel> levels{{root, 0}};
  EPtr<IFileName> pattern(CreateFileName());
  pattern->SetFolder(folder->GetFolder());
  pattern->SetType(type);
  int32_t next = first;
  if (pattern->FolderExists()) {
    EPtr<IFileSearch> search(CreateFileSearch(pattern.Get()));
    EPtr<IFileName> found(CreateFileName());
    for (;;) {
      if (!search->Next(found.Get())) {
        // At the root a failed Next means the whole walk is over.
        if (levels.size() <= 1) break;
        levels.pop_back();
        continue;
      }
      TLevel& level = levels.back();
      const int count = level.menu->GetItemCount();
      // A found name with an empty folder part is handled as a sub-folder: it gets its own sorted
      // pop-up, and the walk's next names fill that pop-up.
      if (found->GetFolder().IsEmpty()) {
        const TStr text = MenuLiteral(found->GetName(0));
        IMenu* sub = CreateMenuObject(menu::kEmptyPopup);
        // Kept in subMenus so the sub-pop-ups are deleted together with the library menus.
        s.subMenus.push_back(sub);
        int32_t at = menu::kAppend;
        for (int i = 0; i < count; ++i)
          if (TextAfter(level.menu->GetItemText(i, menu::kByPosition), text)) {
            at = i;
            break;
          }
        level.menu->InsertSubMenu(at, sub, text, menu::kByPosition);
        // The count keeps files from being sorted in among this menu's folder pop-ups.
        ++level.folders;
        levels.push_back({sub, 0});
        continue;
      }
      if (next > last) continue; // the range of ids is full: further files are left out
      // The walk offers every name of the library's type, folders too: a
      // folder named so is listed once, as the folder it is, and a link to
      // a folder (which the walk never enters) is no entry either; neither
      // could be opened as a file.
      EPtr<IFileName> asFolder(CreateFileName());
      asFolder->SetFolder(found->GetPath());
      if (asFolder->FolderExists()) continue;
      const TStr text = MenuLiteral(found->GetName(0));
      int32_t at = menu::kAppend;
      // Files are sorted only from position level.folders onward. Example: with 2 folders and
      // files "a", "c" at positions 2 and 3, adding "b" finds "c" at 3 and goes in at 3.
      for (int i = level.folders; i < count; ++i)
        if (TextAfter(level.menu->GetItemText(i, menu::kByPosition), text)) {
          at = i;
          break;
        }
      level.menu->InsertItem(at, next, text, menu::kByPosition);
      EPtr<IFileName> file(CreateFileName());
      // A copy, because found is overwritten by each Next.
      file->Assign(*found.Get());
      // Ids are consecutive: the third file listed gets first + 2.
      out.push_back({next, std::move(file)});
      ++next;
    }
  }
  // Appended last, even when the folder is missing, so each library menu has at least "Open...".
  root->InsertItem(menu::kAppend, openId, TStr("&Open..."), menu::kByPosition);
  return root;
}

// Takes the "Macros" and "Instruments" pop-ups out of the shared context
// menu (the items after "Modules"); the pop-ups themselves stay.
void TakeLibraryMenusOut() {
  TStructShared& s = Shared();
  if (!s.libraryInserted || !s.context) return;
  // Both at position 1: once the first pop-up is gone, the second moves up into its place.
  s.context->DeleteItem(1, menu::kByPosition);
  s.context->DeleteItem(1, menu::kByPosition);
  s.libraryInserted = false;
}

// Null when the module is null, its host is not an ensemble, or the ensemble's owner is not an
// IVolteon.
IVolteon* VolteonOf(KSModul* m) {
  KModelHost* host = m ? m->GetHost() : nullptr;
  auto* ens = dynamic_cast<KEnsemble*>(host);
  return ens ? dynamic_cast<IVolteon*>(ens->GetOwner()) : nullptr;
}

KEnsemble* EnsembleOf(KSModul* m) { return m ? dynamic_cast<KEnsemble*>(m->GetHost()) : nullptr; }

// Both helpers accept null, because Command passes GetSingleSelected, which may be null.
bool IsTapedeck(const KSModul* m) { return m && m->IsTapedeck(); }
bool IsAudioFileModule(const KSModul* m) { return m && (m->IsTapedeck() || m->IsSamplerFamily()); }

} // namespace

// ---------------------------------------------------------------------------
// Construction

TStructWnd::TStructWnd(KSModul* structure) : TVolteonWnd(NewDocumentFrame()), structure_(structure) {
  TStructShared& s = Shared();
  // The colours must exist before the background is set from them.
  MakeColors();
  SetBackgroundColor(*s.background);
  if (!s.context) {
    s.context = CreateMenuObject(menuid::kStructure);
    // The context menu's default item is Goto Panel.
    s.context->SetDefaultItem(cmd::kGotoPanel, menu::kByCommand);
  }
  SetContextMenu(s.context);
  // Only the first window, or the first after ClearLibraryCommands, builds the library menus, and
  // it reports missing folders.
  if (!s.macroMenu) UpdateLibraryMenus(1);
  // Once in the shared menu, whichever window asks.
  InsertLibraryMenus();
  SetTitle(structure_->GetLabel(), TStr(" - Structure"));
  SetIcon(picture::kStructureIcon);
  // The structure module keeps its window's placement, so a window opened again comes back where
  // it was.
  SetPlacement(structure_->GetStructWndState(), structure_->GetStructWndPos(), structure_->GetStructWndArea(),
               structure_->IsStructWndPosFirst() ? TPlaceKind::kFirst : TPlaceKind::kKept);
}

TStructWnd::~TStructWnd() {
  DestructorBody([this] {
    // Colour and placement are stored while structure_ and the window are still whole.
    StoreStructColor();
    StorePlacement();
    // Wires first: they belong to their in-ports, which let them go.
    structure_->DropChildWireViews();
    while (TTView* child = FirstChild()) delete child;
    // Runs after the child views are deleted, so each child forgets the box view it had.
    for (int32_t i = 0; i < structure_->GetChildCount(); ++i) structure_->GetChild(i)->BoxViewGone();
    structure_->StructWndClosed();
    // The next window opened on this structure inserts at (8,8) until a click moves it.
    structure_->SetNextInsertPos(TPnt(8, 8));
  });
}

// ---------------------------------------------------------------------------
// Class-wide state

IColor* TStructWnd::GetDefaultStructColor() {
  MakeColors();
  return Shared().defaultColor;
}
IColor* TStructWnd::GetStructColor() {
  MakeColors();
  return Shared().background;
}
void TStructWnd::SetStructColor(IColor* color) {
  MakeColors();
  // The colours are made even when the call passes null.
  if (!color) return;
  Shared().background->SetColor(color->GetColor());
  RecomputeWireColors();
}
void TStructWnd::StoreStructColor() {
  MakeColors();
  WriteSettingInt(TStr(kStructBgSetting), Shared().background->GetColor());
}
IColor* TStructWnd::GetWireColor(int selected) {
  MakeColors();
  return selected ? Shared().wireB : Shared().wireA;
}
IMenu* TStructWnd::GetContextMenuObject() { return Shared().context; }
IMenu* TStructWnd::GetMacroMenu() { return Shared().macroMenu; }

IFileName* TStructWnd::LibraryFile(int32_t id) {
  TStructShared& s = Shared();
  // Ids up to cmd::kMacroLibraryLast search the macro list and every other id searches the
  // instrument list; an id found in neither gives null.
  const auto& list = id <= cmd::kMacroLibraryLast ? s.macroCommands : s.instrCommands;
  for (const TLibraryCommand& c : list)
    if (c.id == id) return c.file.Get();
  return nullptr;
}

void TStructWnd::ClearLibraryCommands() {
  // The menus go with their commands: an entry left without its command
  // would insert nothing, so the next application's first window builds
  // both anew from the folders it reads.
  TStructShared& s = Shared();
  TakeLibraryMenusOut();
  for (IMenu* m : s.subMenus) SafeDelete(m);
  s.subMenus.clear();
  // The shared pointer is nulled before the delete, so the shared state never holds a deleted
  // menu.
  SafeDelete(std::exchange(s.macroMenu, nullptr));
  SafeDelete(std::exchange(s.instrMenu, nullptr));
  s.macroCommands.clear();
  s.instrCommands.clear();
}

void TStructWnd::UpdateLibraryMenus(int check) {
  TStructShared& s = Shared();
  EPtr<IFileName> instr(CreateFileName()), macro(CreateFileName());
  instr->SetFolder(dirs::InstrLibrary()->GetFolder());
  instr->SetType(kFileTypeInstrument);
  macro->SetFolder(dirs::MacroLibrary()->GetFolder());
  macro->SetType(kFileTypeMacro);
  if (check) {
    // Each folder that cannot be read is named, with why.
    const TStr instrWhy = FolderToRead(instr->GetFolder(), false), macroWhy = FolderToRead(macro->GetFolder(), false);
    auto tell = [](TParamStr& message, const TStr& why, const TStr& folder) {
      message.SetParam(1, why);
      message.SetParam(3, folder);
      ShowMessage(&message, 0);
    };
    // When both fail, parameter 1 stays empty and parameter 3 carries the macro folder, its
    // reason, the instrument folder and its reason, each on its own line.
    if (!instrWhy.IsEmpty() && !macroWhy.IsEmpty())
      tell(BothLibrariesMissing(), TStr(),
           macro->GetFolder() + "\n" + macroWhy + "\n" + instr->GetFolder() + "\n" + instrWhy);
    else if (!instrWhy.IsEmpty()) tell(InstrLibraryMissing(), instrWhy, instr->GetFolder());
    else if (!macroWhy.IsEmpty()) tell(MacroLibraryMissing(), macroWhy, macro->GetFolder());
  }
  // The old menus go only while no window shows them.
  TakeLibraryMenusOut();
  std::vector<IMenu*> oldSubs;
  // The old menus are set aside and deleted only after the new ones are built.
  oldSubs.swap(s.subMenus);
  IMenu* oldMacro = std::exchange(s.macroMenu, nullptr);
  IMenu* oldInstr = std::exchange(s.instrMenu, nullptr);
  s.macroCommands.clear();
  s.instrCommands.clear();
  // The finished menus are not put into the context menu here; InsertLibraryMenus does that.
  s.macroMenu = BuildLibraryMenu(macro.Get(), kFileTypeMacro, cmd::kMacroLibraryFirst, cmd::kMacroLibraryLast,
                                 s.macroCommands, cmd::kInsertMacroFile);
  s.instrMenu = BuildLibraryMenu(instr.Get(), kFileTypeInstrument, cmd::kInstrLibraryFirst, cmd::kInstrLibraryLast,
                                 s.instrCommands, cmd::kInsertInstrumentFile);
  for (IMenu* m : oldSubs) SafeDelete(m);
  SafeDelete(oldMacro);
  SafeDelete(oldInstr);
}

// Several windows share one context menu: the pop-ups go in and out once,
// whatever the number of windows that ask.
void TStructWnd::RemoveLibraryMenus() { TakeLibraryMenusOut(); }

void TStructWnd::InsertLibraryMenus() {
  TStructShared& s = Shared();
  // Does nothing when the pop-ups are already in, or when the context menu or either pop-up is
  // missing.
  if (s.libraryInserted || !s.context || !s.macroMenu || !s.instrMenu) return;
  // Each goes in before the Paste item, so the order is Macros, Instruments, Paste.
  s.context->InsertSubMenu(cmd::kPaste, s.macroMenu, TStr("Macros"), menu::kByCommand);
  s.context->InsertSubMenu(cmd::kPaste, s.instrMenu, TStr("Instruments"), menu::kByCommand);
  s.libraryInserted = true;
}

void TStructWnd::DeselectEverything(KSModul* anyModule) {
  // GetTop reaches the whole tree from any of its modules.
  if (anyModule) anyModule->GetTop()->DeselectAll();
  // Wire selections belong to the views, so each open structure window clears its own.
  for (DWnd* w : WindowList())
    if (auto* s = dynamic_cast<TStructWnd*>(w->Root())) s->DeselectWires();
}

void TStructWnd::DeselectWires() {
  for (TTView* v = FirstChild(); v; v = v->NextSibling())
    if (auto* wire = dynamic_cast<TWireView*>(v)) wire->ClearSelection();
}

// ---------------------------------------------------------------------------
// Window operations

void TStructWnd::ApplyBackground() {
  // SetStructColor changes only the shared colour; each open window must call this to repaint in
  // it.
  SetBackgroundColor(*Shared().background);
  Invalidate();
}

// Keys with a command but no menu item of their own: Backspace deletes as
// Del does, Enter goes to the panel. They act while this window has the
// keyboard. Ctrl+B is the key the main menu's Goto Panel shows, and works
// through it.
void TStructWnd::AddKeyCommands() {
  AddKeys({{"Backspace", cmd::kDelete}, {"Return", cmd::kGotoCounterpart}, {"Enter", cmd::kGotoCounterpart}});
}

void TStructWnd::CreateViews() {
  // Set before the views are made; HasViews reports it.
  viewsMade_ = 1;
  for (int32_t i = 0; i < structure_->GetChildCount(); ++i) structure_->GetChild(i)->CreateView(this);
  // Called after every child has made its box view.
  CreateWireViews();
}

void TStructWnd::CreateWireViews() {
  for (int32_t i = 0; i < structure_->GetChildCount(); ++i) structure_->GetChild(i)->ShowWires();
}

void TStructWnd::StorePlacement() {
  int state = 0;
  TPnt pos;
  TArea area;
  // Read from the window and kept in the module, where the constructor picks it up for
  // SetPlacement.
  GetPlacement(&state, &pos, &area);
  structure_->SetStructWndState(state);
  structure_->SetStructWndPos(pos);
  structure_->SetStructWndArea(area);
}

void TStructWnd::InsertModuleFile(IFileName* file) {
  if (!file) return;
  TAudioPause pause(structure_);
  // The loaded structure is repaired only when the insert reports success.
  if (structure_->InsertModuleFile(*file, kPlaceNext, true))
    KModulFile::RepairLoadedStructure(*structure_, false);
}

void TStructWnd::SaveSelected() {
  KSModul* m = structure_->GetSingleSelected();
  KEnsemble* ens = EnsembleOf(structure_);
  // Only a single selected macro or instrument whose file already exists is saved back to that
  // file; in every other case nothing happens.
  if (!m || !ens || !ens->GetFiles() || !m->IsMacroOrInstrument() || !m->GetFileName().Exists()) return;
  TAudioPause pause(structure_);
  try {
    // Errors are recorded and shown, not passed on to the caller.
    KModulFile::SaveModuleFile(m->GetFileName(), *m, *ens->GetFiles());
  } catch (...) {
    RecordCurrentException();
    ShowLastError();
  }
}

bool TStructWnd::GuardAudioInOut() {
  for (int32_t i = 0; i < structure_->GetChildCount(); ++i) {
    KSModul* c = structure_->GetChild(i);
    // Any one selected Audio In or Out blocks the whole command.
    if (c->IsSelected() && (c->IsType(kTypeAudioIn) || c->IsType(kTypeAudioOut))) {
      ShowMessage(&GuardMessage(), 0);
      return false;
    }
  }
  return true;
}

bool TStructWnd::CopySelection() {
  if (!GuardAudioInOut()) return false;
  KEnsemble* ens = EnsembleOf(structure_);
  if (!ens || !ens->GetFiles()) return false;
  try {
    // Writes the selection to the clipboard file, in place of what was there.
    KModulFile::SaveSelectionFile(*dirs::Clipboard(), *structure_, *ens->GetFiles());
  } catch (...) {
    RecordCurrentException();
    ShowLastError();
    return false;
  }
  return true;
}

void TStructWnd::Copy() { CopySelection(); }

void TStructWnd::Cut() {
  // What could not be kept is not deleted either.
  if (CopySelection()) DeleteSelection(UndoKind::kCutModules);
}

void TStructWnd::Delete() {
  if (!GuardAudioInOut()) return;
  DeleteSelection(UndoKind::kDeleteModules);
}

void TStructWnd::DeleteSelection(UndoKind undoKind) {
  KEnsemble* ens = EnsembleOf(structure_);
  // The undo step is added before anything is deleted.
  if (ens) ens->AddUndoStep(undoKind, nullptr);
  {
    TStructureChange bracket(structure_);
    // Deletes selected children and, in children left, removes selected wires from their in-ports.
    for (int32_t i = 0; i < structure_->GetChildCount();) {
      KSModul* c = structure_->GetChild(i);
      if (c->IsSelected()) {
        structure_->DeleteChild(c);
        // Deleting shifts the indices, so the scan starts again from 0. Example: with A (selected)
        // and B, A goes and B is now at 0.
        i = 0;
        continue;
      }
      for (int32_t p = 0; p < c->GetInPortCount(); ++p) {
        KInPort* in = c->GetInPort(p);
        // From the last: a removal moves the later wires down.
        for (int32_t w = in->GetWireCount() - 1; w >= 0; --w) {
          TWireView* view = AsWireView(in->GetWireView(w));
          if (view && view->IsSelected()) in->RemoveWire(in->GetSource(w));
        }
      }
      ++i;
    }
  }
  SelectionChanged();
}

void TStructWnd::Paste() {
  KEnsemble* ens = EnsembleOf(structure_);
  // Nothing happens without an ensemble with files or without a clipboard file.
  if (!ens || !ens->GetFiles() || !dirs::Clipboard()->Exists()) return;
  TAudioPause pause(structure_);
  // Clears every earlier selection before the import.
  DeselectEverything(structure_);
  ens->GetFiles()->ImportModuleFile(*structure_, *dirs::Clipboard());
  SelectionChanged();
}

void TStructWnd::SelectAll() {
  for (int32_t i = 0; i < structure_->GetChildCount(); ++i) structure_->GetChild(i)->Select();
}

void TStructWnd::Mute() {
  if (KEnsemble* ens = EnsembleOf(structure_)) ens->AddUndoStep(UndoKind::kMuteModules, nullptr);
  for (int32_t i = 0; i < structure_->GetChildCount(); ++i) {
    KSModul* c = structure_->GetChild(i);
    if (!c->IsSelected()) continue;
    // Each selected module toggles on its own, so in a mixed selection the muted become unmuted
    // and the rest become muted.
    if (c->IsMuted()) c->Unmute();
    else c->Mute();
    if (IModelView* box = c->GetBoxView()) dynamic_cast<TModView*>(box)->Redraw();
  }
  // Mute refreshes the control box; Mono does not.
  RefreshCtrlBox();
}

void TStructWnd::Mono() {
  if (KEnsemble* ens = EnsembleOf(structure_)) ens->AddUndoStep(UndoKind::kSetModulesMono, nullptr);
  for (int32_t i = 0; i < structure_->GetChildCount(); ++i) {
    KSModul* c = structure_->GetChild(i);
    // Instrument modules are never switched between mono and poly.
    if (!c->IsSelected() || c->IsCategory(kCatInstrument)) continue;
    if (!c->IsMono()) c->SetMono();
    else c->SetPoly();
    if (IModelView* box = c->GetBoxView()) dynamic_cast<TModView*>(box)->Redraw();
  }
}

void TStructWnd::RefreshCtrlBox() {
  if (KEnsemble* ens = EnsembleOf(structure_))
    if (IEnsembleOwner* owner = ens->GetOwner()) owner->RefreshCtrlBox();
}

bool TStructWnd::IsTop() const { return structure_->GetParent() == nullptr; }

void TStructWnd::GotoPanel() {
  // An instrument structure opens its own panel; any other structure opens the panel of the owner
  // of its owning instrument, if there is one.
  if (structure_->IsCategory(kCatInstrument)) {
    structure_->OpenPanel(true);
    return;
  }
  KInstr* in = structure_->GetOwnerInstr();
  if (in && in->GetOwner()) in->GetOwner()->OpenPanel(true);
}

void TStructWnd::InsertFromFile(int type) {
  EPtr<IFileName> name(CreateFileName());
  // Any type other than the macro code opens the instrument dialog.
  const bool macro = type == kFileTypeMacro;
  if (!name->OpenDialog(TStr(macro ? "Open Macro" : "Open Instrument"), macro ? dirs::MacroWork() : dirs::InstrWork(),
                        type))
    return;
  InsertModuleFile(name.Get());
  SelectionChanged();
}

void TStructWnd::SaveWindowAs() {
  KEnsemble* ens = EnsembleOf(structure_);
  if (!ens || !ens->GetFiles()) return;
  const bool instr = structure_->IsCategory(kCatInstrument);
  EPtr<IFileName> name(CreateFileName());
  name->Assign(structure_->GetFileName());
  dirs::AwayFromShipped(name.Get());
  if (!name->SaveDialog(TStr("Save As"), instr ? dirs::InstrWork() : dirs::MacroWork(),
                        instr ? kFileTypeInstrument : kFileTypeMacro))
    return;
  TAudioPause pause(structure_);
  try {
    KModulFile::SaveModuleFile(*name, *structure_, *ens->GetFiles());
    // Only a structure with a parent takes the new name; the top keeps its file name.
    if (structure_->GetParent()) structure_->SetFileName(*name);
  } catch (...) {
    RecordCurrentException();
    ShowLastError();
  }
}

// ---------------------------------------------------------------------------
// Commands

bool TStructWnd::ExecuteLibraryCommand(int32_t id) {
  // Every id in the library range is claimed, even one with no file, so the base Execute never
  // gets it.
  if (id < cmd::kLibraryFirst || id > cmd::kLibraryLast) return false;
  if (IFileName* file = LibraryFile(id)) {
    // The file name stays alive while the insert may rebuild the menus.
    EPtr<IFileName> copy(CreateFileName());
    copy->Assign(*file);
    InsertModuleFile(copy.Get());
    SelectionChanged();
  }
  return true;
}

void TStructWnd::Execute(int32_t id) {
  if (ExecuteLibraryCommand(id)) return;
  TVolteonWnd::Execute(id);
}



int TStructWnd::Command(int32_t id, int mode, int& result) {
  // Returns 1 for a known id and 0 for others. In run mode the command runs; in enabled mode
  // result becomes 1 or 0; in any other mode the id is only claimed.
  result = 0;
  auto answer = [&](bool enabled, auto&& run) {
    if (mode == command_mode::kRun) run();
    else if (mode == command_mode::kEnabled) result = enabled ? 1 : 0;
    return 1;
  };
  if (const TInsertCommand* insert = FindInsertCommand(id)) {
    // Terminal inserts are enabled only inside a structure with a parent, and the run checks this
    // again.
    const bool terminal = id >= cmd::kInsertTerminalFirst && id <= cmd::kInsertTerminalLast;
    return answer(!terminal || !IsTop(), [&] {
      if (terminal && IsTop()) return;
      KSModul* m = structure_->InsertModule(insert->type, kPlaceNext, true);
      // A new knob is given its label and style at once, and its box is redrawn to show them.
      if (m && id == cmd::kInsertKnob) {
        m->SetLabel(TStr("Knob"));
        m->SetCtrlStyle(kKnobStyle);
        if (IModelView* box = m->GetBoxView()) dynamic_cast<TModView*>(box)->Redraw();
      }
    });
  }
  KSModul* single = structure_->GetSingleSelected();
  switch (id) {
  case cmd::kSaveWindowAs: return answer(true, [&] { SaveWindowAs(); });
  case cmd::kProperties:
    // The shown structure: an instrument (or the ensemble) opens the
    // instrument dialog, a macro its own dialog.
    return answer(true, [&] {
      // A macro with a parent opens the module dialog; the top and instruments open the instrument
      // dialog.
      if (structure_->IsCategory(kCatMacro) && structure_->GetParent()) RunModPrp(structure_);
      else RunInstrPrp(structure_);
      Invalidate();
    });
  case cmd::kLoadAudio:
    return answer(IsAudioFileModule(single), [&] {
      if (!IsAudioFileModule(single)) return;
      // The pending undo step is set before LoadAudio makes its change.
      if (KEnsemble* ens = EnsembleOf(structure_); ens && ens->GetFiles())
        ens->GetFiles()->GetUndo().SetPendingUndo(UndoKind::kChangeProperties, nullptr, 0);
      single->LoadAudio();
    });
  case cmd::kReloadAudio:
    // Enabled only with audio loaded, but the run checks only the module kind.
    return answer(IsAudioFileModule(single) && single->HasAudio(), [&] {
      if (IsAudioFileModule(single)) single->ReloadAudio();
    });
  case cmd::kExportAudio:
    return answer(IsTapedeck(single) && single->HasAudio2(), [&] {
      if (IsTapedeck(single)) single->ExportAudio();
    });
  case cmd::kOverwriteAudio:
    return answer(IsTapedeck(single) && single->HasAudio2(), [&] {
      if (IsTapedeck(single)) single->AudioAction();
    });
  case cmd::kCut: return answer(true, [&] { Cut(); });
  case cmd::kCopy: return answer(true, [&] { Copy(); });
  // Paste is enabled only while the clipboard file exists.
  case cmd::kPaste: return answer(dirs::Clipboard()->Exists() != 0, [&] { Paste(); });
  case cmd::kDelete: return answer(true, [&] { Delete(); });
  case cmd::kSelectAll: return answer(true, [&] { SelectAll(); });
  case cmd::kMute: return answer(true, [&] { Mute(); });
  case cmd::kMono: return answer(true, [&] { Mono(); });
  case cmd::kGotoPanel:
  case cmd::kGotoCounterpart: return answer(true, [&] { GotoPanel(); });
  case cmd::kGotoParent:
    return answer(!IsTop(), [&] {
      if (KSModul* parent = structure_->GetParent()) parent->OpenStructure();
    });
  case cmd::kInsertMacroFile: return answer(true, [&] { InsertFromFile(kFileTypeMacro); });
  case cmd::kInsertInstrumentFile: return answer(true, [&] { InsertFromFile(kFileTypeInstrument); });
  default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Mouse and selection

void TStructWnd::MouseDown(int32_t x, int32_t y) {
  TVolteonWnd::MouseDown(x, y);
  // The next insert goes at the last click, snapped to the grid.
  structure_->SetNextInsertPos(SnapToGrid(TPnt(x, y)));
}

void TStructWnd::RightMouseDown(int32_t x, int32_t y) {
  TVolteonWnd::RightMouseDown(x, y);
  structure_->SetNextInsertPos(SnapToGrid(TPnt(x, y)));
}

void TStructWnd::DoubleClick(int32_t x, int32_t y) {
  (void)x;
  (void)y;
  GotoPanel();
}

void TStructWnd::SelectionChanged() {
  // Only a selection that has an instrument changes the application's current instrument.
  if (IVolteon* app = VolteonOf(structure_))
    if (KInstr* in = structure_->GetSelectedInstrument()) app->SetCurrentInstr(in);
}

// Activating a window reports its selection again, so the current instrument follows the window in
// front.
void TStructWnd::Activated() { SelectionChanged(); }
