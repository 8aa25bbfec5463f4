#include "src/volteon/prefs.h"

#include "pc/sky/draw.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/engine/audioio.h"
#include "src/mod/ensemble.h"
#include "src/mod/ensfile.h"
#include "src/mod/mod.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/ivolteon.h"

#include <algorithm>

namespace {

QV_MESSAGE(EmptyTempFolder, "Please enter a directory for temporary files.")
// The folder last: nothing in its name is read as a placeholder.
QV_MESSAGE(UnusableTempFolder, "This folder cannot be used for temporary files:\n$3\n$1\n"
                               "Undo and the restore after a crash keep their files there. Please enter a folder "
                               "in which files can be made.")
QV_MESSAGE(EmptyInstrFolder, "Please enter a directory for instruments.")
QV_MESSAGE(EmptyMacroFolder, "Please enter a directory for macros.")
QV_MESSAGE(UnusableLibraryFolder, "This folder cannot be used for the $2 library:\n$3\n$1\n"
                                  "Please enter a folder that can be read.")
QV_MESSAGE(UndoStaysBehind, "Until then, undo keeps its files in the folder it used so far,\n$1\n"
                            "where the next start looks for them should Volteon not end normally.")

// Wide enough for the four tabs side by side in the dialog font.
constexpr int32_t kPageW = 250, kPageH = 110;

KSModul* TopOf(IVolteon* app) {
  KEnsemble* e = app ? app->GetEnsemble() : nullptr;
  return e ? e->GetTopModule() : nullptr;
}

KUndo* UndoOf(IVolteon* app) {
  KEnsemble* e = app ? app->GetEnsemble() : nullptr;
  return e && e->GetFiles() ? &e->GetFiles()->GetUndo() : nullptr;
}

} // namespace

void RegisterPreferencePages() {
  using namespace prefs;
  RegisterDlgTemplate({kEnsemblePage,
                       "Ensembles",
                       kPageW,
                       kPageH,
                       {
                           DlgCheck(kBackups, "Create backup file before saving", 10, 10, 185, 10),
                           DlgCheck(kReload, "Reload last ensemble at startup", 10, 26, 185, 10),
                           DlgCheck(kUndoEnabled, "Undo Enabled", 10, 48, 185, 10),
                           DlgStatic(-1, "Number of Undos", 22, 66, 80, 8),
                           DlgEdit(kUndoCount, 104, 64, 30, 12, dlgflag::kRight),
                       }});
  RegisterDlgTemplate({kUsagePage,
                       "Processor Usage",
                       kPageW,
                       kPageH,
                       {
                           DlgStatic(-1, "Maximum processor usage in %", 10, 12, 120, 8),
                           DlgEdit(kMaxUsage, 134, 10, 34, 12, dlgflag::kRight),
                           DlgStatic(-1,
                                     "Volteon will automatically reduce the instruments' number of voices until the "
                                     "processor usage is below the maximum set here.",
                                     10, 34, 230, 26),
                           DlgStatic(-1, "Only instruments for which automatic voice reduction is enabled are affected.",
                                     10, 64, 230, 18),
                       }});
  RegisterDlgTemplate({kAppearancePage,
                       "Appearance",
                       kPageW,
                       kPageH,
                       {
                           DlgStatic(-1, "Background Color for Structures:", 10, 14, 115, 8),
                           DlgButton(kColor, "Change", 128, 11, 50, 14),
                           DlgButton(kReset, "Reset", 128, 30, 50, 14),
                       }});
  RegisterDlgTemplate({kDirPage,
                       "Directories",
                       kPageW,
                       kPageH,
                       {
                           DlgStatic(-1, "Directory for Instruments", 10, 6, 185, 8),
                           DlgEdit(kInstrDir, 10, 15, 230, 12),
                           DlgStatic(-1, "Directory for Macros", 10, 31, 185, 8),
                           DlgEdit(kMacroDir, 10, 40, 230, 12),
                           DlgStatic(-1, "Directory for temporary Files", 10, 56, 185, 8),
                           DlgEdit(kTmpDir, 10, 65, 230, 12),
                           DlgStatic(-1, "Sample - Editor Application", 10, 81, 185, 8),
                           DlgEdit(kEditor, 10, 90, 230, 12),
                       }});
}

// ---------------------------------------------------------------- Ensembles

TEnsemblePage::TEnsemblePage(IPrpSheet* sheet, IVolteon* app) : TPrpPage(sheet, prefs::kEnsemblePage), app_(app) {
  KUndo* undo = UndoOf(app);
  backups = CreateCtrlerBoolean(this, prefs::kBackups, KSModul::GetCreateBackups(), {});
  reload = CreateCtrlerBoolean(this, prefs::kReload, KSModul::GetReloadLastEns(), {});
  undoEnabled = CreateCtrlerBoolean(this, prefs::kUndoEnabled, undo ? undo->GetUndoEnabled() : 0, {});
  undoCount = CreateCtrlerCnt(this, prefs::kUndoCount, undo ? undo->GetUndoMax() : 20, TStr("Number of Undos"),
                              KUndo::kUndoMaxLow, KUndo::kUndoMaxHigh, {});
}

void TEnsemblePage::Apply() {
  KSModul::SetCreateBackups(backups->GetValue());
  KSModul::SetReloadLastEns(reload->GetValue());
  if (KUndo* undo = UndoOf(app_)) {
    // Each setter empties the undo list only when its value changes.
    undo->SetUndoEnabled(undoEnabled->GetValue());
    undo->SetUndoMax(undoCount->GetValue());
  }
  // Kept from now on, not only when the program ends: a crash must not
  // take the user's choices with it (undo switched on above all, which
  // the restore after a crash needs).
  KSModul::StoreSettings();
  if (KUndo* undo = UndoOf(app_)) undo->StoreSettings();
}

// ---------------------------------------------------------------- Processor usage

TUsagePage::TUsagePage(IPrpSheet* sheet, IVolteon*) : TPrpPage(sheet, prefs::kUsagePage) {
  maxUsage = CreateCtrlerCnt(this, prefs::kMaxUsage, GetMaxUsage(), TStr("Maximum processor usage"), kMaxUsageLow,
                             kMaxUsageHigh, {});
}

void TUsagePage::Apply() {
  SetMaxUsage(std::max<int32_t>(0, maxUsage->GetValue()));
  StoreMaxUsage();
}

// ---------------------------------------------------------------- Appearance

TAppearancePage::TAppearancePage(IPrpSheet* sheet, IVolteon* app)
    : TPrpPage(sheet, prefs::kAppearancePage), app_(app) {
  color = CreateCtrlerColor(this, prefs::kColor, *TStructWnd::GetStructColor(), {});
  CreateCtrlerButton(this, prefs::kReset, Handler(this, &TAppearancePage::OnReset));
}

void TAppearancePage::OnReset() { color->SetColor(*TStructWnd::GetDefaultStructColor()); }

void TAppearancePage::Apply() {
  const IColor& chosen = color->GetColor();
  if (chosen.GetColor() != TStructWnd::GetStructColor()->GetColor()) {
    EPtr<IColor> c(CreateColor(chosen.GetRed(), chosen.GetGreen(), chosen.GetBlue()));
    TStructWnd::SetStructColor(c.Get());
    if (KSModul* top = TopOf(app_)) top->RefreshAllStructWnds();
  }
  TStructWnd::StoreStructColor();
}

// ---------------------------------------------------------------- Directories

TDirPage::TDirPage(IPrpSheet* sheet, IVolteon* app) : TPrpPage(sheet, prefs::kDirPage), app_(app) {
  instrDir = CreateCtrlerEdit(this, prefs::kInstrDir, dirs::InstrLibrary()->GetFolder(), {});
  macroDir = CreateCtrlerEdit(this, prefs::kMacroDir, dirs::MacroLibrary()->GetFolder(), {});
  tmpDir = CreateCtrlerEdit(this, prefs::kTmpDir, TempFolder()->GetFolder(), {});
  editor = CreateCtrlerEdit(this, prefs::kEditor, dirs::Editor()->GetPath(), {});
}

namespace {
// The sample editor as the user typed it, as the program keeps and uses it:
// a full path, whatever folder the program was started in ("bin/editor" is
// a program of that folder, "~/bin/editor" one of the home folder, as in a
// terminal), without the blanks around it. An empty text, or one of blanks,
// stays empty.
TStr TypedProgram(const TStr& text) { return TypedFullPath(text); }

[[noreturn]] void RefuseTempFolder(const TStr& folder, const TStr& why) {
  UnusableTempFolder().SetParam(1, why);
  UnusableTempFolder().SetParam(3, folder);
  ThrowError(&UnusableTempFolder());
}

[[noreturn]] void RefuseLibraryFolder(const TStr& folder, const TStr& why, const char* library) {
  UnusableLibraryFolder().SetParam(1, why);
  UnusableLibraryFolder().SetParam(2, TStr(library));
  UnusableLibraryFolder().SetParam(3, folder);
  ThrowError(&UnusableLibraryFolder());
}

// A library folder chosen anew is made when it is missing, and must be one
// the program can read: one that is not is refused, naming the folder and
// why, and the sheet stays open on what the user typed.
void CheckLibraryFolder(const TStr& folder, const char* library, TFoldersMade& made) {
  const TStr why = FolderToRead(folder, true, &made);
  if (!why.IsEmpty()) RefuseLibraryFolder(folder, why, library);
}
} // namespace

void TDirPage::Apply() {
  // Each folder as the user means it (TypedFolder: the blanks around it go,
  // so a field of blanks is an empty one), taken once: the folder checked
  // here is the one kept and the one used, undo's included.
  const TStr instr = TypedFolder(instrDir->GetText());
  const TStr macro = TypedFolder(macroDir->GetText());
  const TStr tmp = TypedFolder(tmpDir->GetText());
  // A folder left as shown (the one in use) is not asked again: a disk not
  // mounted yet keeps its place, and undo tells of its folder when it fails.
  const bool newTmp = tmp != TrimmedFolder(TempFolder()->GetFolder());
  const bool newInstr = instr != TrimmedFolder(dirs::InstrLibrary()->GetFolder());
  const bool newMacro = macro != TrimmedFolder(dirs::MacroLibrary()->GetFolder());
  // Every field is looked at before any folder is made. Temporary files,
  // undo snapshots and the clipboard need a folder, and a library is read
  // from one: an empty field is refused before anything changes.
  if (tmp.IsEmpty()) ThrowError(&EmptyTempFolder());
  if (newInstr && instr.IsEmpty()) ThrowError(&EmptyInstrFolder());
  if (newMacro && macro.IsEmpty()) ThrowError(&EmptyMacroFolder());
  // Nothing is made in place of a home that is not there.
  if (newTmp)
    if (const TStr why = HomeNotThere(tmp); !why.IsEmpty()) RefuseTempFolder(tmp, why);
  if (newInstr)
    if (const TStr why = HomeNotThere(instr); !why.IsEmpty()) RefuseLibraryFolder(instr, why, "instrument");
  if (newMacro)
    if (const TStr why = HomeNotThere(macro); !why.IsEmpty()) RefuseLibraryFolder(macro, why, "macro");
  // Then each folder chosen anew is made when missing and tried. A
  // temporary folder must take undo's files; the libraries are only read,
  // so the one shipped beside the program, which no user may write, is as
  // good as any. A refusal leaves the sheet open on what the user typed,
  // and takes away again what the fields before it made.
  TFoldersMade made;
  if (newTmp)
    if (const TStr why = MakeFolderForFiles(tmp, &made); !why.IsEmpty()) RefuseTempFolder(tmp, why);
  if (newInstr) CheckLibraryFolder(instr, "instrument", made);
  if (newMacro) CheckLibraryFolder(macro, "macro", made);
  made.Keep();
  // Nothing is refused from here on.
  if (newInstr || newMacro) {
    if (newInstr) dirs::InstrLibrary()->SetFolder(instr);
    if (newMacro) dirs::MacroLibrary()->SetFolder(macro);
    if (KSModul* top = TopOf(app_)) top->UpdateLibraryMenus(true);
  }
  // A folder other than the one shown (the one in use) is the user's
  // choice from now on. The one shown, untouched, leaves the choice as it
  // was: a session that stands in for a chosen folder missing at its start
  // (a disk not mounted) keeps that choice for the next session.
  if (newTmp) {
    dirs::ChosenTemp()->SetFolder(tmp);
    TempFolder()->SetFolder(tmp);
    dirs::MoveClipboard(tmp);
  }
  // Undo follows once the choice is kept (FollowTemporaryFolder).
  dirs::Editor()->SetPath(TypedProgram(editor->GetText()));
  dirs::StorePreferenceFolders();
}

// ---------------------------------------------------------------- the sheet

bool FollowTemporaryFolder(IVolteon* app) {
  KUndo* undo = UndoOf(app);
  if (!undo) return false;
  const TStr wanted = TempFolder()->GetFolder();
  if (TrimmedFolder(wanted) == undo->GetFolder()) return false;
  // A start after a crash looks for the work in the folder the settings
  // file names (and in the system's): until the file names the new one,
  // the work stays where that start will find it.
  if (SettingWaits(TStr(setting::TmpDir))) return true;
  undo->SetFolder(wanted);
  return false;
}

void ShowPreferences(IVolteon* app) {
  // The pages keep their values in one write as the sheet closes; a store
  // that cannot be written is told once for the whole OK, after the sheet
  // has closed.
  TSettingsWrites writes;
  EPtr<IPrpSheet> sheet(CreatePrpSheet(TStr("Preferences")));
  TEnsemblePage ensembles(sheet.Get(), app);
  TUsagePage usage(sheet.Get(), app);
  TAppearancePage appearance(sheet.Get(), app);
  TDirPage directories(sheet.Get(), app);
  if (sheet->Execute() != kIdOk) return;
  TStr behind;
  if (FollowTemporaryFolder(app)) {
    UndoStaysBehind().SetParam(1, UndoOf(app)->GetFolder());
    behind = UndoStaysBehind().Expand();
  }
  writes.TellIfFailed("the preferences", behind);
}
