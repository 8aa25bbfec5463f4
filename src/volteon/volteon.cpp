#include "src/volteon/volteon.h"

#include "src/volteon/aboutdlg.h"
#include "src/volteon/modelwnd.h"
#include "src/volteon/panelwnd.h"
#include "src/volteon/prefs.h"
#include "src/volteon/instrdlg.h"
#include "src/volteon/paneldlg.h"
#include "src/volteon/portprp.h"
#include "src/volteon/propdlg.h"
#include "src/volteon/strucwnd.h"

#include "pc/sky/draw.h"
#include "platform/fs.h"
#include "platform/guihost.h"
#include "pc/sky/guithread.h"
#include "pc/sky/mdi.h"
#include "pc/sky/menu.h"
#include "src/base/settings.h"
#include "src/audio/audiohost.h"
#include "src/audio/soundpool.h"
#include "src/engine/audioio.h"
#include "src/engine/module_types.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/modaudio.h"
#include "src/mod/modfile.h"
#include "src/volteon/drvprp/drvprp.h"
#include "src/volteon/ctrlbox.h"
#include "src/volteon/pictures.h"
#include "pc/audio/aw8.h"
#include "pc/audio/mme.h"
#include "pc/midi/mmmidi.h"

#include <algorithm>
#include <vector>

const char kProgramTitle[] = "Volteon";
const char kProductKey[] = "Volteon 2.0";

namespace {

QV_MESSAGE(SaveChanges, "Save changes to $1 ?")
QV_MESSAGE(ChangedSince, "$1 was changed by another program or another copy of Volteon after this work was opened "
                         "or last saved.\nDo you want to replace it?")
QV_MESSAGE(ChangedSinceThroughLink, "$1, reached through $2, was changed by another program or another copy of "
                                    "Volteon after this work was opened or last saved.\nDo you want to replace it?")
QV_MESSAGE(ReadingEnsembleFile, "Error while reading ensemble file $1:")
QV_MESSAGE(NoCardFound, "No Emagic Audiowerk8 card was found.\nThe driver is set to the Safe mode by default.\nYou can "
                        "get better results by selecting the Fast mode\nin Options/Audio... . Please note that some "
                        "other PCI cards\ncan interfere with the AW8 when operating in Fast mode.")

QV_MESSAGE(CannotOpenNamed, "Cannot open file $1.")
// The name goes in last: nothing in it is read as a placeholder.
QV_MESSAGE(CommandLineFileNotThere, "The file named on the command line, $3, cannot be opened: $1.")

// Whether the file can be read and starts as an ensemble does; the error is
// recorded when not. The open ensemble is only replaced by a file that
// passes, so a wrong or unreadable file never costs the user their work.
// A relative name (an earlier run's recent file) names no file: it is not
// looked up from this run's working folder.
bool LooksLikeEnsemble(const IFileName& name) {
  try {
    if (!IsFullPath(name.GetPath())) {
      CannotOpenNamed().SetParam(1, name.GetPath());
      ThrowError(&CannotOpenNamed());
    }
    EPtr<IFile> file(CreateFileObject());
    file->OpenRead(&name);
    KModulFile::ReadSignature(*file);
    return true;
  } catch (...) {
    RecordCurrentException();
    return false;
  }
}

constexpr int kAnswerCancel = 1, kAnswerYes = 2;
constexpr int kBoxOk = 0;
constexpr int kBoxYesNo = 2, kBoxYesNoCancel = 3;
constexpr int kFileTypeEnsemble = 1;
constexpr int kFileTypeInstrument = 2;
constexpr int kFileTypeMacro = 3;
constexpr int32_t kNoNote = -1;
constexpr int32_t kKeyVelocity = 80;
constexpr int32_t kStartControlRate = 200;
constexpr int32_t kTileIds[3] = {7050, 7051, 7052};
constexpr float kFactors[cmd::kFactorCount] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f};
constexpr int32_t kControlRates[cmd::kRateCount] = {25, 50, 100, 200, 400, 800, 1600};

IFileName* MakeName() { return CreateFileName(); }

struct Folders {
  EPtr<IFileName> instrLibrary{MakeName()}, macroLibrary{MakeName()}, ensWork{MakeName()}, instrWork{MakeName()},
      macroWork{MakeName()}, clipboard{MakeName()}, chosenTemp{MakeName()};
};
Folders& TheFolders() {
  static Folders* folders = new Folders; // lives as long as the process
  return *folders;
}


IBmp* TheTiles[3] = {};

} // namespace

namespace dirs {
IFileName* InstrLibrary() { return TheFolders().instrLibrary.Get(); }
IFileName* MacroLibrary() { return TheFolders().macroLibrary.Get(); }
IFileName* EnsWork() { return TheFolders().ensWork.Get(); }
IFileName* InstrWork() { return TheFolders().instrWork.Get(); }
IFileName* MacroWork() { return TheFolders().macroWork.Get(); }
// The sound pool starts the editor it finds in the audio services, so the
// setting, the preferences and the pool's own "locate" dialog share that name.
IFileName* Editor() { return AudioServices().GetEditorName(); }
IFileName* Clipboard() { return TheFolders().clipboard.Get(); }
IFileName* ChosenTemp() { return TheFolders().chosenTemp.Get(); }

void MoveClipboard(const TStr& folder) {
  IFileName* clipboard = Clipboard();
  EPtr<IFileName> moved(MakeName());
  moved->SetPath(clipboard->GetPath());
  moved->SetFolder(folder);
  if (moved->GetPath() == clipboard->GetPath()) return;
  // Nothing cut or copied: the next Cut or Copy writes in the new folder.
  // The same folder by another path (a link to it, or to a folder above
  // it) holds the file already: it is named as the user chose, and never
  // written onto itself, nor removed.
  if (!clipboard->Exists() || platform::SameFolder(clipboard->GetFolder().Std(), folder.Std())) {
    clipboard->SetFolder(folder);
    return;
  }
  // The new file is whole before the old one goes.
  try {
    std::string bytes;
    if (!platform::ReadWholeFile(clipboard->GetPath().Std(), bytes)) {
      CannotOpenNamed().SetParam(1, clipboard->GetPath());
      ThrowError(&CannotOpenNamed());
    }
    ReplaceFileBytes(moved->GetPath(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } catch (...) {
    RecordCurrentException();
    // Put in whole by the last placeholder: nothing in the names is read
    // as one.
    TParamStr told{TStr("$3")};
    told.SetParam(3, TStr("What was cut or copied could not be moved to the new folder for temporary files:\n") +
                         LastError()->Expand() + TStr("\nIt stays in\n") + clipboard->GetPath() +
                         TStr("\nwhere Cut, Copy and Paste go on using it until Volteon ends."));
    ShowMessage(&told, kBoxOk);
    return;
  }
  clipboard->Remove();
  clipboard->SetFolder(folder);
}
} // namespace dirs

// ---------------------------------------------------------------------------
// Keyboard playing: two rows for the lower octave and a half, two for the
// upper, overlapping by five notes.

int32_t KeyNoteOffset(int32_t scanCode) {
  static const std::pair<int32_t, int32_t> table[] = {
      {0x2C, 0},  {0x2D, 2},  {0x2E, 4},  {0x2F, 5},  {0x30, 7},  {0x31, 9},  {0x32, 11}, {0x33, 12}, {0x34, 14},
      {0x35, 16}, {0x1F, 1},  {0x20, 3},  {0x22, 6},  {0x23, 8},  {0x24, 10}, {0x26, 13}, {0x27, 15}, {0x10, 12},
      {0x11, 14}, {0x12, 16}, {0x13, 17}, {0x14, 19}, {0x15, 21}, {0x16, 23}, {0x17, 24}, {0x18, 26}, {0x19, 28},
      {0x1A, 29}, {0x1B, 31}, {0x03, 13}, {0x04, 15}, {0x06, 18}, {0x07, 20}, {0x08, 22}, {0x0A, 25}, {0x0B, 27},
      {0x0D, 30},
  };
  for (auto [code, offset] : table)
    if (code == scanCode) return offset;
  return kNoNote;
}

int32_t KeyBaseNote(bool shift, bool control) {
  if (shift) return control ? 24 : 72;
  return control ? kNoNote : 48;
}

// ---------------------------------------------------------------------------
// Construction and destruction

TVolteon::TVolteon(KEnsemble::TAudioFactory factory) : untitled_(MakeName()), current_(MakeName()) {
  heldNotes_.fill(kNoNote);
  StartUpHook();
  ReadDirectories();
  // The port the user chose, before the driver factory falls back from a
  // card that does not answer.
  cardChosen_ = ReadSettingStr(TStr(setting::AudioPort), TStr()) == AudioPortName(kAudioWerk);
  ensemble_ = std::make_unique<KEnsemble>(std::move(factory));
  windows_ = std::make_unique<TModelWindows>();
  ensemble_->SetWindows(windows_.get());
  files_ = std::make_unique<KEnsembleFiles>(*ensemble_);
  ensemble_->SetFiles(files_.get());
  panels_ = std::make_unique<TPanelWindows>(ensemble_.get());
  panels_->SetInstrumentSink([this](KInstr* instr, TPanelWnd*) {
    if (instr) SetCurrentInstr(instr);
  });
  windows_->SetPanels(panels_.get());
  untitled_->SetName(TStr("Untitled"));
  untitled_->SetType(kFileTypeEnsemble);
  current_->Assign(*untitled_);
  current_->SetType(kFileTypeEnsemble);
  ensemble_->SetOwner(this);
  files_->GetUndo().SetMenuTextSink([this](const TStr& undo, const TStr& redo) {
    SetUndoText(undo);
    SetRedoText(redo);
  });
  if (!TheTiles[0]) {
    for (int i = 0; i < 3; ++i) {
      TheTiles[i] = CreateBmp();
      try {
        TheTiles[i]->LoadResource(kTileIds[i]);
      } catch (...) {
        RecordCurrentException(); // no texture: the views paint their plain colour
      }
    }
  }
  // The start dialog stands until the first tick two seconds from now.
  CloseStartDlgAfter(*this, aboutdlg::kStartDlgMs);
  // What the audio, MIDI and driver threads hand to the GUI thread (check
  // marks, overloads, control views, lost devices) runs on every tick.
  StartTimer(kPostedWorkMs);
}

int TVolteon::OnTimer() {
  if (ensemble_) ensemble_->RunIdle();
  FollowTemporaryFolder(this);
  // Once the start is done and its picture has gone (in this very tick: the
  // picture's timer runs before this one), what the start could not read is
  // told, outside the tick, so that the timers run on while the user reads.
  if (started_ && !startTold_ && !GetStartDlg()) {
    startTold_ = true;
    std::weak_ptr<int> alive = Liveness();
    sky::PostToGui([alive, this] {
      if (alive.expired()) return;
      TellSettingsUnreadAtStart();
      // Then the file the user named that the start could not open.
      if (!namedNotThere_.IsEmpty()) {
        // Put in whole by the last placeholder: nothing in the name is
        // read as one.
        TParamStr told{TStr("$3")};
        told.SetParam(3, namedNotThere_);
        namedNotThere_ = TStr();
        ShowMessage(&told, kBoxOk);
      }
      // Then why there is no sound, or what plays instead of the port chosen.
      std::vector<TStr> notices;
      notices.swap(soundNotices_);
      for (const TStr& text : notices) IEnsembleOwner::TellSoundNotice(text);
    });
  }
  return 1;
}

TVolteon::~TVolteon() {
  DestructorBody([&] {
    SetUserPlacedListener(nullptr);
    // MIDI input reaches the current instrument through the control box,
    // and the model, from its own thread: it ends before either goes.
    ensemble_->StopMidiInput();
    StopTimer();
    DeleteCtrlBox(ctrlBox_);
    dirs::Clipboard()->Remove();
    WriteDirectories();
    files_->GetUndo().SetMenuTextSink(nullptr);
    ensemble_->GetTopModule()->CloseAllPanels();
    ensemble_->GetTopModule()->CloseAllStructWnds();
    TStructWnd::ClearLibraryCommands();
    windows_->SetPanels(nullptr);
    panels_.reset();
    ensemble_->SetOwner(nullptr);
    ensemble_->SetFiles(nullptr);
    files_.reset();
    ensemble_.reset();
    recent_.reset(); // stores the list
    KSModul::StoreSettings();
    ShutDownHook();
  });
}

void TVolteon::ReadDirectories() {
  auto folder = [](const char* setting, IFileName* fallback) {
    return dirs::StoredFolder(setting, fallback->GetFolder());
  };
  // What a user saves never goes beside the program: the build folder is
  // wiped by a clean build and an installation is not the user's to write.
  // A work folder without a setting starts at the library folder just read
  // unless that is the library shipped beside the program; then at its
  // stand-in in the user's data folder, made when missing so that the first
  // file dialog opens there. A stored folder is used as it is.
  std::vector<TStr> made;
  auto work = [&](const char* setting, IFileName* library, IFileName* shipped, IFileName* user) {
    const TStr read = TrimmedFolder(library->GetFolder());
    const TStr userFolder = TrimmedFolder(user->GetFolder());
    const bool toUser = !userFolder.IsEmpty() && read == TrimmedFolder(shipped->GetFolder());
    const TStr fallback = toUser ? userFolder : read;
    const TStr chosen = dirs::StoredFolder(setting, fallback);
    if (toUser && chosen == fallback) made.push_back(chosen);
    return chosen;
  };
  dirs::InstrLibrary()->SetFolder(folder(setting::InstrDir, InstrumentLibraryFolder()));
  dirs::MacroLibrary()->SetFolder(folder(setting::MacroDir, MacroLibraryFolder()));
  dirs::EnsWork()->SetFolder(work(setting::EnsWorkDir, EnsembleLibraryFolder(), EnsembleLibraryFolder(),
                                  UserEnsembleFolder()));
  dirs::InstrWork()->SetFolder(work(setting::InstrWorkDir, dirs::InstrLibrary(), InstrumentLibraryFolder(),
                                    UserInstrumentFolder()));
  dirs::MacroWork()->SetFolder(work(setting::MacroWorkDir, dirs::MacroLibrary(), MacroLibraryFolder(),
                                    UserMacroFolder()));
  AudioWorkFolder()->SetFolder(work(setting::AudioWorkDir, LibraryFolder(), LibraryFolder(), UserLibraryFolder()));
  // A folder that cannot be made (nor one in a home that is not there)
  // leaves the dialogs where they fall back.
  for (const TStr& f : made) MakeUserFolder(f);
  // Temporary files (the undo snapshots, the clipboard) go to the folder
  // chosen in the Preferences, else to the system's as it is now. A kept
  // folder that is gone (a disk not mounted, the $TMPDIR of an earlier
  // session, cleaned away) gives way to the system's for this session, so
  // that undo works from the first edit. The choice itself stays: it is
  // what the exit keeps, unless the user chooses another meanwhile, so the
  // next session with the folder back works in it again.
  // A relative folder an earlier run kept names no folder: the system's
  // stands for it, and is the choice from now on.
  const TStr system = TrimmedFolder(SystemTempFolder());
  const TStr stored = dirs::StoredFolder(setting::TmpDir, system);
  dirs::ChosenTemp()->SetFolder(stored.IsEmpty() ? system : stored);
  TempFolder()->SetFolder(dirs::ChosenTemp()->FolderExists() ? dirs::ChosenTemp()->GetFolder() : system);
  dirs::Clipboard()->SetFolder(TempFolder()->GetFolder());
  dirs::Clipboard()->SetName(TStr("paste"));
  dirs::Clipboard()->SetType(kFileTypeMacro);
  // A relative editor an earlier run kept is no program: the user is asked
  // to locate one when a sound is to be edited.
  TStr editor = ReadSettingStr(TStr(setting::EditorPath), TStr());
  dirs::Editor()->SetPath(IsFullPath(editor) ? editor : TStr());
}

void TVolteon::WriteDirectories() {
  dirs::StorePreferenceFolders();
  WriteSettingStr(TStr(setting::EnsWorkDir), TrimmedFolder(dirs::EnsWork()->GetFolder()));
  WriteSettingStr(TStr(setting::InstrWorkDir), TrimmedFolder(dirs::InstrWork()->GetFolder()));
  WriteSettingStr(TStr(setting::MacroWorkDir), TrimmedFolder(dirs::MacroWork()->GetFolder()));
  WriteSettingStr(TStr(setting::AudioWorkDir), TrimmedFolder(AudioWorkFolder()->GetFolder()));
}

IBmp* TVolteon::Tile(int i) { return TheTiles[i]; }

IMenu* TVolteon::Menu() { return GetMenu(); }

void TVolteon::SetMenuText(int32_t id, TStr text) {
  if (IMenu* m = Menu()) m->SetItemText(id, text, menu::kByCommand);
}

// ---------------------------------------------------------------------------
// Start-up

void TVolteon::StartUp() {
  startedUnread_ = SettingsUnreadAtStart();
  // A window the user moves or sizes changes what Save writes but is no
  // change to ask about: once there are unsaved changes, the crash restore
  // keeps the new place with them.
  SetUserPlacedListener([this] {
    if (ensemble_ && !ensemble_->IsClean()) ensemble_->NoteModified();
  });
  InitCtrlViews();
  ensemble_->StartDrivers();
  recent_.reset(CreateFileMenu());
  recent_->SetMenu(Menu());
  CheckAudioPort();
  AddAudioTerminals(1);
  ensemble_->MarkClean();
  ShowCardNotice();
  AddViewSlot(ensemble_->GetRateFactorValue(), &TVolteon::UpdateRateFactorChecks, TStr(), 1);
  AddViewSlot(GetSampleRateValue(), &TVolteon::UpdateRateFactorTexts, TStr(), 1);
  // On OK the model reads the snapshot back through OpenEnsembleFile; a
  // declined offer, or one whose kept files cannot be read, goes on as a
  // start without one: the file named on the command line, else the last
  // ensemble, else a new one.
  bool opened = ensemble_->CanRestoreAfterCrash() && ensemble_->OfferRestore();
  if (!opened) {
    IFileName* commandLine = GetCommandLineFile();
    if (commandLine && !commandLine->GetName(0).IsEmpty() && commandLine->Exists()) {
      const int type = commandLine->GetType();
      if (type == kFileTypeInstrument || type == kFileTypeMacro) NewEnsemble();
      Open(commandLine);
      opened = true;
    } else if (commandLine && !commandLine->GetName(0).IsEmpty()) {
      // A name the user typed that opens nothing is no reason to start
      // without a word: the start goes on as without one and says why once
      // its picture has gone.
      const TStr path = commandLine->GetPath();
      CommandLineFileNotThere().SetParam(1, TStr(platform::WhyNothingThere(path.Std())));
      CommandLineFileNotThere().SetParam(3, path);
      namedNotThere_ = CommandLineFileNotThere().Expand();
    }
  }
  if (!opened) {
    // The last ensemble is a full path (the untitled one's bare name, or a
    // relative path an earlier run kept, names no file here).
    EPtr<IFileName> last(MakeName());
    TStr lastPath = ReadSettingStr(TStr(setting::LastEnsPath), TStr());
    const bool named = IsFullPath(lastPath);
    if (named) last->SetFilePath(lastPath);
    if (KSModul::GetReloadLastEns() && named && last->Exists()) Open(last.Get());
    else NewEnsemble();
  }
  NoteLastEnsemble();
  startedUnread_ = false;
  SetControlRate(kStartControlRate);
  started_ = true;
}

void TVolteon::NoteLastEnsemble() {
  // A new ensemble that a start made because it could not read the
  // settings is no choice of the user's: the last ensemble the file names
  // stays for the next start.
  if (startedUnread_ && !IsFullPath(current_->GetPath())) return;
  WriteSettingStr(TStr(setting::LastEnsPath), current_->GetPath());
}

// The card was the chosen port but did not answer, so another driver took
// its place: the user learns why, and can choose in the audio settings.
void TVolteon::ShowCardNotice() {
  IAudioInOut* audio = ensemble_->GetAudio();
  if (!cardChosen_ || !audio || audio->GetType() == kAudioWerk || IsAudioPortAvailable(kAudioWerk)) return;
  ShowMessage(&NoCardFound(), kBoxOk);
  ensemble_->CallAudioDevice(1);
}

void TVolteon::TellSoundNotice(const TStr& text) {
  // On a screen nobody looks at (the start script found no display) a box
  // waits unseen for its OK, and so does every box after it: the terminal
  // hears about the sound at once, whatever the start asks or tells first.
  if (platform::ScreenUnseen()) platform::TellTerminal(std::string(kProgramTitle) + ": " + text.Std());
  if (startTold_) IEnsembleOwner::TellSoundNotice(text);
  else soundNotices_.push_back(text);
}

bool TVolteon::OpenEnsembleFile(const TStr& path, const TStr& named) {
  EPtr<IFileName> name(MakeName());
  name->SetPath(path);
  restoredAs_ = named;
  restoreRead_ = false;
  Open(name.Get());
  restoredAs_ = TStr();
  if (!restoreRead_) return false;
  ensemble_->MarkModified();
  return true;
}

// ---------------------------------------------------------------------------
// Opening

void TVolteon::EmptyTop() {
  KSModul* top = ensemble_->GetTopModule();
  SetCurrentInstr(nullptr);
  while (top->GetChildCount() > 0) top->DeleteChild(top->GetChild(0));
  top->CloseAllPanels();
  top->CloseAllStructWnds();
}

void TVolteon::ShowCaption() {
  SetMainTitle(TStr(kProgramTitle) + TStr(" - ") + current_->GetName(1));
}

void TVolteon::AfterOpen(bool isNew) {
  ensembleShown_ = true;
  ShowCaption();
  // A kept file of a crash restore that cannot be read names no ensemble:
  // the start may go on to the last one.
  if (!files_->IsUndoBusy() || restoreRead_) NoteLastEnsemble();
  AddAudioTerminals(isNew ? 1 : 0);
  ensemble_->GetTopModule()->ReopenWindows();
  files_->MarkClean();
  ShowFrontInstrument();
  RefreshCtrlBox();
}

// The computer keyboard plays, and the control box shows, the instrument
// of the window in front, as a click into it would make it: the window the
// ensemble was stored with in front comes up in front, whether or not the
// window system has given the main window the keyboard yet. Without a
// window that names one, the ensemble's top instrument.
void TVolteon::ShowFrontInstrument() {
  KSModul* top = ensemble_->GetTopModule();
  SetCurrentInstr(top ? top->GetOwnInstr() : nullptr);
  DMDIClient* area = GetMDIClient();
  if (!area) return;
  QMdiSubWindow* front = area->currentSubWindow();
  if (!front) {
    const QList<QMdiSubWindow*> stacked = area->subWindowList(QMdiArea::StackingOrder);
    for (QMdiSubWindow* w : stacked)
      if (!w->isHidden()) front = w;
  }
  auto* canvas = front ? dynamic_cast<DWnd*>(front->widget()) : nullptr;
  if (TWnd* w = canvas ? canvas->Root() : nullptr) w->Activated();
}

// A step read the whole ensemble anew: the windows show the tree it read,
// as they stood when the step was written.
void TVolteon::ReopenAfterUndo() {
  KSModul* top = ensemble_->GetTopModule();
  SetCurrentInstr(nullptr);
  top->CloseAllPanels();
  top->CloseAllStructWnds();
  top->ReopenWindows();
  ShowFrontInstrument();
}

void TVolteon::Open(IFileName* name) {
  if (!name) return;
  const int type = name->GetType();
  if (type == kFileTypeMacro || type == kFileTypeInstrument) {
    // The file goes into the top structure as the window's own insert puts
    // it there: audio paused, one undo step, the loaded structure repaired.
    KSModul* top = ensemble_->GetTopModule();
    top->DeselectAll();
    top->OpenStructure();
    if (TStructWnd* w = AsStructWnd(top->GetStructWnd())) w->InsertModuleFile(name);
    else top->InsertModuleFile(*name, kPlaceNext, true); // no window to show it in: the file goes in all the same
    return;
  }
  if (!files_->IsUndoBusy()) {
    // Until the start-up has put an ensemble in front of the user there is
    // nothing to keep: the read itself fails, and its failure leaves the
    // empty untitled ensemble with its window, as after any failed read.
    if (ensembleShown_ && !LooksLikeEnsemble(*name)) {
      ReadingEnsembleFile().SetParam(1, name->GetPath());
      ShowLastErrorWithCaption(&ReadingEnsembleFile());
      if (recent_) recent_->Remove(name);
      return;
    }
    if (!MayDiscard()) return;
  }
  IAudioInOut* audio = ensemble_->GetAudio();
  if (audio) audio->Pause();
  EmptyTop();
  // The name is the file's own, as given: a file without an extension keeps
  // its name, and the title shows what Save writes. A restore takes the
  // name of the file its work belongs to, there or gone since.
  if (!files_->IsUndoBusy()) current_->Assign(*name);
  else if (restoredAs_.IsEmpty()) current_->Assign(*untitled_);
  else current_->SetFilePath(restoredAs_);
  const int32_t read = ReadEnsembleFile(name);
  if (files_->IsUndoBusy()) restoreRead_ = read != 0;
  AfterOpen(read == 0);
  if (audio) audio->Resume();
}

void TVolteon::NewEnsemble() {
  if (!MayDiscard()) return;
  EPtr<IFileName> templ(MakeName());
  templ->SetFolder(ProgramFolder()->GetFolder());
  templ->SetName(TStr("new"));
  templ->SetType(kFileTypeEnsemble);
  IAudioInOut* audio = ensemble_->GetAudio();
  if (audio) audio->Pause();
  EmptyTop();
  current_->Assign(*untitled_);
  ReadEnsembleFile(templ.Get());
  AfterOpen(true);
  if (audio) audio->Resume();
}

void TVolteon::OpenWithDialog() {
  EPtr<IFileName> name(MakeName());
  if (name->OpenDialog(TStr("Open"), dirs::EnsWork(), kFileTypeEnsemble)) Open(name.Get());
}

int32_t TVolteon::ReadEnsembleFile(IFileName* name) {
  const bool titled = !current_->IsEqual(*untitled_);
  // The file the work belongs to, as it stands before the read: the file
  // read, or the one a crash restore's work is named after. A save after
  // it learns by this whether someone else has written the file since.
  const platform::FileStamp before =
      titled && !current_->GetFolder().IsEmpty() ? platform::StampOf(current_->GetPath().Std()) : platform::FileStamp();
  // A restore's copy names the sounds of the work it belongs to as that
  // work's file does (an untitled work names none relatively).
  const int32_t read = files_->IsUndoBusy() ? files_->OpenEnsemble(*name, FullPath(current_->GetFolder()))
                                            : files_->OpenEnsemble(*name);
  currentStamp_ = read == 0 ? platform::FileStamp() : before;
  if (read == 0) {
    if (recent_ && titled) recent_->Remove(name);
    current_->Assign(*untitled_);
    // The empty ensemble that took the file's place is shown, so that the
    // user sees where to go on.
    ensemble_->GetTopModule()->OpenStructure();
  } else if (recent_ && titled) {
    recent_->Remove(current_.Get());
    recent_->Add(current_.Get());
  }
  return read;
}

void TVolteon::OpenRecent(int32_t n) {
  IFileName* entry = recent_ ? recent_->Get(n) : nullptr;
  if (!entry) return;
  EPtr<IFileName> name(MakeName());
  name->Assign(*entry);
  if (!name->GetName(0).IsEmpty()) Open(name.Get());
}

void TVolteon::UpdateRateFactorChecks() {
  // The marks show the factor the engine holds: its item alone is checked,
  // none for a factor outside the six.
  IMenu* m = Menu();
  const float now = ensemble_->GetRateFactor();
  for (int i = 0; i < cmd::kFactorCount && m; ++i)
    m->CheckItem(cmd::kFactorHalf + i, kFactors[i] == now, menu::kByCommand);
}

void TVolteon::UpdateRateFactorTexts() {
  const float rate = GetSampleRateValue()->Get();
  for (int i = 0; i < cmd::kFactorCount; ++i)
    SetMenuText(cmd::kFactorHalf + i, FormatStr("%d Hz", int(rate * kFactors[i])));
}

void TVolteon::AddAudioTerminals(int32_t isNew) {
  KSModul* top = ensemble_->GetTopModule();
  if (!ensemble_->GetAudioInModule() && GetMaxAudioInputs() >= 1) {
    if (KSModul* in = top->InsertModule(kTypeAudioIn, kPlaceAudioIn, false)) ensemble_->SetAudioInModule(in);
  }
  if (!ensemble_->GetAudioOutModule()) {
    if (KSModul* out = top->InsertModule(kTypeAudioOut, kPlaceAudioOut, false)) ensemble_->SetAudioOutModule(out);
  }
  KModulFile::RepairLoadedStructure(*top, true);
  {
    TStructureChange change(top);
    if (isNew == 0) KModulFile::WarnOldEnsemble(*top);
  }
  top->DeselectAll();
}

int32_t TVolteon::MayDiscard() {
  if (ensemble_->IsClean()) return 1;
  SaveChanges().SetParam(1, current_->GetName(1));
  const int answer = ShowMessageTitled(&SaveChanges(), nullptr, kBoxYesNoCancel);
  if (answer == kAnswerCancel) return 0;
  if (answer == kAnswerYes) return Save() ? 1 : 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Saving

bool TVolteon::SaveTo(IFileName* name) {
  try {
    files_->SaveEnsemble(*name);
  } catch (...) {
    RecordCurrentException();
    ShowLastError();
    return false;
  }
  // The name as written: the title names the file that holds the work.
  current_->Assign(*name);
  currentStamp_ = platform::StampOf(current_->GetPath().Std());
  ShowCaption();
  WriteSettingStr(TStr(setting::LastEnsPath), current_->GetPath());
  if (recent_) recent_->Add(current_.Get());
  return true;
}

bool TVolteon::Save() {
  if (current_->GetPath() == untitled_->GetPath() || current_->GetFolder().IsEmpty()) {
    // New work is offered under its own name ("Untitled.ens"), in the
    // ensembles' work folder.
    EPtr<IFileName> name(MakeName());
    name->Assign(*current_);
    name->SetFolder(TStr());
    name->SetType(kFileTypeEnsemble);
    if (!name->SaveDialog(TStr("Save Ensemble As"), dirs::EnsWork(), kFileTypeEnsemble)) return false;
    return SaveTo(name.Get());
  }
  if (!MayWriteOver()) return false;
  return SaveTo(current_.Get());
}

bool TVolteon::MayWriteOver() {
  const std::string path = current_->GetPath().Std();
  const platform::FileStamp now = platform::StampOf(path);
  // A file that is gone holds nothing to lose: Save writes it anew.
  if (!now.exists) return true;
  // Anything else asks: another file in its place (a save through a
  // temporary file, a link to another file), one written in place (even
  // with its size kept and its modification time put back: its change time
  // moved), its permissions changed, or a file where there was none.
  if (now == currentStamp_) return true;
  // Save writes through a link into the file it leads to: the question
  // names that file, and the link by which the user knows it.
  const std::string written = platform::FileReachedBy(path);
  if (written == path) {
    ChangedSince().SetParam(1, current_->GetPath());
    return ShowMessage(&ChangedSince(), kBoxYesNo) == kAnswerYes;
  }
  ChangedSinceThroughLink().SetParam(1, TStr(written));
  ChangedSinceThroughLink().SetParam(2, current_->GetPath());
  return ShowMessage(&ChangedSinceThroughLink(), kBoxYesNo) == kAnswerYes;
}

void TVolteon::SaveAs() {
  EPtr<IFileName> name(MakeName());
  name->Assign(*current_);
  dirs::AwayFromShipped(name.Get());
  if (name->SaveDialog(TStr("Save Ensemble As"), dirs::EnsWork(), kFileTypeEnsemble)) SaveTo(name.Get());
}

void TVolteon::CloseAllPanels() { ensemble_->GetTopModule()->CloseAllPanels(); }
void TVolteon::CloseAllStructures() { ensemble_->GetTopModule()->CloseAllStructWnds(); }

// ---------------------------------------------------------------------------
// Commands

void TVolteon::SetControlRate(int32_t hz) {
  if (auto* audio = dynamic_cast<TAudioInOut*>(ensemble_->GetAudio())) audio->SetControlRate(hz);
  UpdateControlRateChecks(hz);
}

void TVolteon::UpdateClockChecks(int32_t running) {
  if (IMenu* m = Menu()) {
    m->CheckItem(cmd::kClockStart, running ? 1 : 0, menu::kByCommand);
    m->CheckItem(cmd::kClockStop, running ? 0 : 1, menu::kByCommand);
  }
}

void TVolteon::ToggleCpuMeasure() {
  IAudioInOut* audio = ensemble_->GetAudio();
  if (!audio) return;
  const bool on = !audio->IsSlotMeasuring();
  if (IMenu* m = Menu()) m->CheckItem(cmd::kMeasureCpu, on ? 1 : 0, menu::kByCommand);
  audio->SetSlotMeasuring(on);
  if (!on) ensemble_->GetTopModule()->UpdateCpuLoad(false);
}

void TVolteon::CheckAudioPort() {
  IMenu* m = Menu();
  IAudioInOut* audio = ensemble_->GetAudio();
  if (!m || !audio) return;
  for (int32_t type : {kAudioWerk, kAudioMultiMedia})
    m->CheckItem(cmd::kPortBase + type, audio->GetType() == type ? 1 : 0, menu::kByCommand);
}

void TVolteon::SelectAudioPort(int32_t type) {
  // The drivers that go and come write their settings too: all of it is
  // the one choice the user is told about when the store cannot be written,
  // and one write of the settings, which a kill keeps whole or not at all.
  TSettingsWrites writes;
  {
    TSettingsBatch once;
    IAudioInOut* audio = ensemble_->GetAudio();
    if (!audio || audio->GetType() != type) ensemble_->SwitchAudioDriver(type);
    // The user's choice holds from now on, whatever ends this run.
    if (IAudioInOut* chosen = ensemble_->GetAudio()) chosen->StorePort();
  }
  CheckAudioPort();
  writes.TellIfFailed("the chosen sound port");
}

void TVolteon::UpdateControlRateChecks(int32_t hz) {
  IMenu* m = Menu();
  if (!m) return;
  for (int i = 0; i < cmd::kRateCount; ++i) m->CheckItem(cmd::kRate25 + i, kControlRates[i] == hz, menu::kByCommand);
}

void TVolteon::Execute(int32_t id) {
  int result = 0;
  if (Command(id, command_mode::kRun, result)) return;
  TApp::Execute(id);
}

int TVolteon::IsEnabled(int32_t id, int& enabled) {
  int result = 0;
  if (Command(id, command_mode::kEnabled, result)) {
    enabled = result;
    return 1;
  }
  return TApp::IsEnabled(id, enabled);
}

int TVolteon::IsChecked(int32_t id, int& checked) {
  int result = 0;
  if (Command(id, command_mode::kChecked, result)) {
    checked = result;
    return 1;
  }
  return TApp::IsChecked(id, checked);
}

int TVolteon::Command(int32_t id, int mode, int& result) {
  result = 0;
  const bool run = mode == command_mode::kRun;
  const bool asksEnabled = mode == command_mode::kEnabled;
  auto answer = [&](bool enabled, const std::function<void()>& action) {
    if (run) action();
    else if (asksEnabled) result = enabled ? 1 : 0;
    return 1;
  };
  if (CtrlBoxCommand(id, mode, result)) return 1;
  switch (id) {
  case cmd::kNewEnsemble: return answer(true, [&] { NewEnsemble(); });
  case cmd::kOpen: return answer(true, [&] { OpenWithDialog(); });
  case cmd::kSaveEnsemble: return answer(ensemble_->IsClean() == 0, [&] { Save(); });
  case cmd::kSaveEnsembleAs: return answer(true, [&] { SaveAs(); });
  case cmd::kUndo:
    return answer(files_->GetUndo().CanUndo(), [&] {
      if (files_->GetUndo().Undo()) ReopenAfterUndo();
    });
  case cmd::kRedo:
    return answer(files_->GetUndo().CanRedo(), [&] {
      if (files_->GetUndo().Redo()) ReopenAfterUndo();
    });
  case cmd::kBatchAnalyse: return answer(true, [] { BatchAnalyseSoundfiles(); });
  case cmd::kExternalSync:
    return answer(true, [&] {
      SetExternalSync(!IsExternalSync());
      UpdateSyncDisplay();
    });
  case cmd::kClockStart:
  case cmd::kClockStop:
    return answer(true, [&] {
      IAudioInOut* a = ensemble_->GetAudio();
      if (a && id == cmd::kClockStart) a->StartClock();
      else if (a) a->StopClock();
      // A clock already in that state tells nobody: the marks and the
      // control box's buttons show the clock as it runs all the same.
      UpdateClockChecks(a && a->IsClockRunning() ? 1 : 0);
      RefreshCtrlBox();
    });
  case cmd::kMeasureCpu: {
    IAudioInOut* a = ensemble_->GetAudio();
    return answer(a && !a->IsPaused(), [&] { ToggleCpuMeasure(); });
  }
  case cmd::kAudioSettings: {
    IAudioInOut* a = ensemble_->GetAudio();
    return answer(a && a->HasSettingsDialog(), [&] { ensemble_->CallAudioDevice(1); });
  }
  case cmd::kMidiSettings: {
    IMidiInOut* midi = ensemble_->GetMidi();
    return answer(midi && midi->HasSettingsDialog(), [&] {
      if (midi && midi->HasSettingsDialog()) midi->ShowSettingsDialog();
    });
  }
  case cmd::kPortCard: return answer(IsAudioPortAvailable(kAudioWerk), [&] { SelectAudioPort(kAudioWerk); });
  case cmd::kPortSoundcard:
    return answer(IsAudioPortAvailable(kAudioMultiMedia), [&] { SelectAudioPort(kAudioMultiMedia); });
  case cmd::kShowEnsemble:
    return answer(!ensemble_->GetTopModule()->GetStructWnd(), [&] { ensemble_->GetTopModule()->OpenStructure(); });
  case cmd::kCloseAllPanels: return answer(true, [&] { CloseAllPanels(); });
  case cmd::kPanelsToFront: return answer(true, [&] { ensemble_->GetTopModule()->BringPanelsToFront(); });
  case cmd::kCloseAllStructures: return answer(true, [&] { CloseAllStructures(); });
  case cmd::kPreferences: return answer(true, [&] { ShowPreferences(this); });
  default: break;
  }
  if (id >= cmd::kFactorHalf && id < cmd::kFactorHalf + cmd::kFactorCount) {
    const float f = kFactors[id - cmd::kFactorHalf];
    return answer(true, [&] { ensemble_->ChangeRateFactor(f); });
  }
  if (id >= recent::kFirstEntryId && id <= recent::kLastCommandId)
    return answer(true, [&] { OpenRecent(id - recent::kFirstEntryId); });
  if (id >= cmd::kRate25 && id < cmd::kRate25 + cmd::kRateCount)
    return answer(true, [&] { SetControlRate(kControlRates[id - cmd::kRate25]); });
  return 0;
}

// ---------------------------------------------------------------------------
// The computer keyboard

int32_t TVolteon::HeldNote(int32_t scanCode) const {
  return scanCode >= 0 && scanCode < int32_t(heldNotes_.size()) ? heldNotes_[size_t(scanCode)] : kNoNote;
}

void TVolteon::KeyChange(int keyClass, int scanCode, int down) {
  if (keyClass == keyclass::kShift) {
    shiftHeld_ = down != 0;
    return;
  }
  if (keyClass == keyclass::kCtrl) {
    controlHeld_ = down != 0;
    return;
  }
  if (scanCode < 0 || scanCode >= int(heldNotes_.size())) return;
  IMidiInOut* midi = ensemble_->GetMidi();
  int32_t& held = heldNotes_[size_t(scanCode)];
  if (!down) {
    // The note the key played ends, whatever Shift and Ctrl say now.
    if (held != kNoNote && midi) midi->InjectNote(held, 0);
    held = kNoNote;
    return;
  }
  const int32_t offset = KeyNoteOffset(scanCode);
  const int32_t base = KeyBaseNote(shiftHeld_, controlHeld_);
  if (offset == kNoNote || base == kNoNote || !GetCurrentInstr() || !midi || held != kNoNote) return;
  held = base + offset;
  midi->InjectNote(held, kKeyVelocity);
}

// ---------------------------------------------------------------------------
// The factory

IVolteon* CreateVolteon() { return new TVolteon(); }

void TVolteon::About() { ShowAboutBox(); }

void RegisterProgramParts() {
  InstallPictures();
  RegisterMainMenu();
  RegisterAboutDlgs();
  // Panels open the module, instrument and port dialogs through these.
  panel_dialogs::SetOpeners([](KSModul* m) { RunModPrp(m); }, [](KSModul* m) { RunInstrPrp(m); },
                            [](KInPort* port) { RunPortPrp(port, nullptr); });
  RegisterPreferencePages();
}

IApp* CreateApplication() {
  OpenSettings(TStr(kProductKey));
  SetAppTitle(TStr(kProgramTitle));
  RegisterProgramParts();
  ShowStartDlg();
  RegisterAudioWerk();
  RegisterMultiMedia();
  RegisterMultiMediaMidi();
  InstallDriverDialogs();
  return new TVolteon();
}

TStr dirs::StoredFolder(const char* setting, const TStr& fallback) {
  const TStr stored = TrimmedFolder(ReadSettingStr(TStr(setting), fallback));
  return stored.IsEmpty() || IsFullPath(stored) ? stored : TrimmedFolder(fallback);
}

void dirs::StorePreferenceFolders() {
  WriteSettingStr(TStr(setting::InstrDir), TrimmedFolder(InstrLibrary()->GetFolder()));
  WriteSettingStr(TStr(setting::MacroDir), TrimmedFolder(MacroLibrary()->GetFolder()));
  // The folder the user chose, not a stand-in this session works in.
  WriteSettingStr(TStr(setting::TmpDir), TrimmedFolder(ChosenTemp()->GetFolder()));
  // The editor as typed, whether or not the program is there yet.
  WriteSettingStr(TStr(setting::EditorPath), Editor()->GetPath());
}

void dirs::AwayFromShipped(IFileName* name) {
  if (InShippedLibrary(name->GetFolder())) name->SetFolder(TStr());
}
