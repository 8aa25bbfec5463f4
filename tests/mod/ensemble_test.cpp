// The ensemble: drivers, rate factor, overload reaction, driver switch,
// clean state; and module operations over the tree.
#include "tests/mod/ensemble_fixture.h"
#include "src/engine/module_types.h"

#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/engine/tables.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "tests/common/savesafety.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using ensfix::TEnsembleFixture;

namespace {

class Ensemble : public ::testing::Test, public TEnsembleFixture {
protected:
  KSModul* Reducible(int32_t voices, KSModul* parent = nullptr) {
    KSModul* m = Insert(parent ? parent : Top(), kTypeInstrument);
    m->SetAutoVoiceReduction(true);
    m->GetOwnInstr()->SetVoices(voices, -1, -1);
    return m;
  }
  // A run with undo on that does `work` (its steps and inserts; 0, or a
  // code that fails the run), keeps its state as its timer does once the
  // last change has settled, and is killed: the folder it kept, empty when
  // the run failed.
  std::string KilledRun(const std::string& dir, const std::function<int(KEnsembleFiles&, KUndo&)>& work) {
    std::filesystem::remove(dir + "/killed");
    const int status = testkit::InChild([&]() -> int {
      KEnsembleFiles run(ens);
      KUndo& undo = run.GetUndo();
      undo.SetUndoEnabled(1);
      int64_t now = 0;
      undo.SetClock([&now] { return now; });
      if (const int failed = work(run, undo)) return failed;
      undo.NoteChange();
      now += 5'000'000'000;
      if (!undo.WriteStateIfDue()) return 100;
      std::ofstream(dir + "/killed") << undo.RunFolder().Std();
      std::_Exit(0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return testkit::ReadAll(dir + "/killed");
  }
  testkit::ScriptedHost boxes;
};

// The application's restore: it reads each file it is given as the open
// ensemble, and notes which.
struct TReadingApp : ensfix::TApp {
  KEnsembleFiles* files = nullptr;
  std::vector<std::string> tried;
  bool OpenEnsembleFile(const TStr& path, const TStr&) override {
    tried.push_back(path.Std());
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(path);
    return files->OpenEnsemble(*name) == 1;
  }
};

// A sound file's first bytes: what a kept file holds when it is damaged.
const std::string kWave("RIFF\x04\x00\x00\x00WAVEfmt ", 16);

} // namespace

TEST(EnsembleRate, TheRateFactorIsTheNearestStepTiesGoingUp) {
  testkit::ScriptedHost boxes;
  struct Case {
    float driver, stored, factor;
  };
  const Case cases[] = {
      {44100, 33075, 0.75f}, {44100, 44100, 1.0f}, {44100, 22050, 0.5f}, {44100, 88200, 2.0f},
      {44100, 130000, 3.0f}, {44100, 1000, 0.5f},  {48000, 30000, 0.75f}, {48000, 60000, 1.5f},
  };
  for (const Case& c : cases) {
    TEnsembleFixture f(c.driver);
    f.ens.SetSampleRate(int32_t(c.stored));
    f.ens.ApplySampleRate();
    EXPECT_FLOAT_EQ(f.ens.GetRateFactor(), c.factor) << c.driver << " " << c.stored;
    EXPECT_FLOAT_EQ(f.ens.GetProcessingRate(), c.driver * c.factor);
  }
}

TEST_F(Ensemble, ConstructionGivesTheDefaults) {
  EXPECT_FLOAT_EQ(ens.GetRateFactor(), 0.75f);
  EXPECT_EQ(ens.GetSampleRate(), 33075);
  EXPECT_EQ(ens.IsClean(), 1);
  EXPECT_FALSE(ens.IsReading());
  ASSERT_NE(TopInstr(), nullptr);
  EXPECT_EQ(TopInstr()->GetVoices(), 1);
  EXPECT_EQ(TopInstr()->GetMidiChannel(), 1);
  EXPECT_EQ(Midi().GetReceiverCount(0), 1);
  ens.StartDrivers();
  EXPECT_EQ(Midi().opens, 1);
}

TEST_F(Ensemble, ARateChangeReachesTheDriver) {
  KSModul* out = AddAudioOut();
  ens.SetRateFactor(1.0f);
  std::vector<float> output(2 * 64);
  Driver().Render(nullptr, output.data(), 64);
  EXPECT_NE(out->GetEngineRecord(), nullptr);
  EXPECT_EQ(EngineConstants.processingRate, 44100.0f) << "the engine runs at the new rate";
  EXPECT_EQ(Driver().GetBlockLength(), 64);
  ens.SetRateFactor(0.5f);
  EXPECT_EQ(EngineConstants.processingRate, 22050.0f);
}

TEST_F(Ensemble, OverloadsTakeOneVoiceInTurnFromTheReducibleInstruments) {
  KSModul* a = Reducible(4);
  KSModul* b = Reducible(3);
  Insert(Top(), kTypeInstrument); // not reducible
  for (int i = 0; i < 3; ++i) {
    ens.PostOverload();
    ens.PostOverload(); // a second trip before the GUI runs is the same overload
    ens.RunIdle();
  }
  EXPECT_EQ(a->GetOwnInstr()->GetVoices(), 2);
  EXPECT_EQ(b->GetOwnInstr()->GetVoices(), 2);
  EXPECT_EQ(app.ctrlBoxRefreshes >= 3, true);
  EXPECT_EQ(app.switchedOff, 0);
}

TEST_F(Ensemble, TheRoundRobinFindsInstrumentsInsideOthersAndStopsAtOneVoice) {
  KSModul* a = Reducible(2);
  KSModul* inner = Reducible(3, a);
  ens.PostOverload();
  ens.RunIdle();
  EXPECT_EQ(a->GetOwnInstr()->GetVoices(), 1);
  for (int i = 0; i < 2; ++i) {
    ens.PostOverload();
    ens.RunIdle();
  }
  EXPECT_EQ(inner->GetOwnInstr()->GetVoices(), 1);
  EXPECT_EQ(a->GetOwnInstr()->GetVoices(), 1);
}

TEST_F(Ensemble, WithNothingToReduceAudioStopsWithOneMessage) {
  boxes.QueueAnswer(0);
  ens.PostOverload();
  ens.RunIdle();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text.rfind("Processor Overload!  Audio processing has been stopped.", 0), 0u);
  EXPECT_EQ(app.switchedOff, 1);
  ens.PostOverload();
  ens.RunIdle();
  EXPECT_EQ(boxes.Boxes().size(), 1u) << "audio is off: no second message";
}

TEST_F(Ensemble, OverloadWithAudioOffDoesNothing) {
  KSModul* a = Reducible(4);
  app.audioRunning = false;
  ens.PostOverload();
  ens.RunIdle();
  EXPECT_EQ(a->GetOwnInstr()->GetVoices(), 4);
}

TEST_F(Ensemble, PostOverloadFromAnotherThreadOnlySetsAFlag) {
  KSModul* a = Reducible(4);
  std::thread audioThread([this] { ens.PostOverload(); });
  audioThread.join();
  EXPECT_TRUE(ens.IsOverloadPending());
  EXPECT_EQ(a->GetOwnInstr()->GetVoices(), 4) << "nothing happens before the GUI runs";
  ens.RunIdle();
  EXPECT_EQ(a->GetOwnInstr()->GetVoices(), 3);
}

TEST_F(Ensemble, ADeletedCursorStartsTheRoundAgain) {
  KSModul* a = Reducible(4);
  KSModul* b = Reducible(4);
  ens.PostOverload();
  ens.RunIdle();
  EXPECT_EQ(ens.GetReductionCursor(), a);
  Top()->DeleteChild(a);
  EXPECT_EQ(ens.GetReductionCursor(), nullptr);
  ens.PostOverload();
  ens.RunIdle();
  EXPECT_EQ(b->GetOwnInstr()->GetVoices(), 3);
}

TEST_F(Ensemble, SwitchingTheDriverKeepsTheMuteStateOfAudioInAndOut) {
  struct Case {
    bool mutedBefore;
  };
  for (Case c : {Case{false}, Case{true}}) {
    KSModul* out = AddAudioOut();
    if (c.mutedBefore) out->Mute();
    ens.SwitchAudioDriver(kAudioNone);
    EXPECT_EQ(ens.GetAudioOutModule(), out);
    EXPECT_EQ(out->IsMuted(), c.mutedBefore);
    EXPECT_EQ(out->GetEngineRecord() != nullptr, !c.mutedBefore);
    Top()->DeleteChild(out);
  }
}

TEST_F(Ensemble, CleanFlagAndTheUndoHook) {
  ens.MarkModified();
  EXPECT_EQ(ens.IsClean(), 0);
  EXPECT_GE(app.ctrlBoxRefreshes, 1);
  ens.MarkClean();
  ens.RememberCleanForUndo(); // the oldest step is recorded on a clean ensemble
  ens.MarkModified();
  ens.RestoreCleanAfterUndoingAll();
  EXPECT_EQ(ens.IsClean(), 1);
  ens.MarkModified(); // an unrecorded change (a mute) before the oldest step
  ens.RememberCleanForUndo();
  ens.RestoreCleanAfterUndoingAll();
  EXPECT_EQ(ens.IsClean(), 0) << "undoing everything does not hide the unrecorded change";
}

TEST_F(Ensemble, TeardownClosesMidiAndForgetsTheModules) {
  auto* f = new TEnsembleFixture();
  f->AddAudioOut();
  f->Insert(f->Top(), kTypeInstrument);
  KInstr* inner = f->Top()->GetChild(f->Top()->GetChildCount() - 1)->GetOwnInstr();
  f->app.current = inner;
  delete f; // nothing leaks, nothing is used after it went (asan)
  SUCCEED();
}

// ---------------------------------------------------------------------------
// Module operations

TEST_F(Ensemble, FileVersionsAreFormattedAsThreeNumbers) {
  struct Case {
    int32_t version;
    const char* text;
  };
  for (Case c : {Case{200, "2.0.4"}, Case{120, "1.2.0"}, Case{97, "0.9.7"}, Case{201, "2.0.1"}, Case{0, "0.0.0"}})
    EXPECT_EQ(FormatFileVersion(c.version), TStr(c.text)) << c.version;
}

TEST_F(Ensemble, SerialNumbersFindModulesAndTopLevelLooksThroughMacros) {
  KSModul* macro = Insert(Top(), kTypeMacro);
  KSModul* inMacro = Insert(macro, kTypeEventSum3);
  KSModul* instr = Insert(Top(), kTypeInstrument);
  KSModul* inInstr = Insert(instr, kTypeEventSum3);
  EXPECT_EQ(Top()->FindBySerialNo(inInstr->GetSerialNo()), inInstr);
  EXPECT_EQ(Top()->FindBySerialNo(-5), nullptr);
  EXPECT_NE(inMacro->GetSerialNo(), inInstr->GetSerialNo());
  EXPECT_EQ(inMacro->IsInTopLevel(), 1);
  EXPECT_EQ(inInstr->IsInTopLevel(), 0);
  EXPECT_EQ(Top()->IsInTopLevel(), 0);
}

TEST_F(Ensemble, MonoAndPolySwitchOnlyWhereTheTypeAllows) {
  KSModul* seq = Insert(Top(), kTypeSequencer6);
  bool mono = seq->IsMono();
  seq->SetPoly();
  seq->SetMono();
  EXPECT_EQ(seq->IsMono(), mono) << "a sequencer does not switch";
  KSModul* gate = Insert(Top(), kTypeGate);
  ASSERT_FALSE(gate->IsMono());
  gate->SetMono();
  EXPECT_TRUE(gate->IsMono());
  // An ordinary module's ports keep its type's kinds (as a reload gives them):
  // its mono flag alone makes it run one voice.
  EXPECT_EQ(gate->GetOutPort(0)->GetKind(), 3);
  gate->SetPoly();
  EXPECT_FALSE(gate->IsMono());
  EXPECT_EQ(gate->GetOutPort(0)->GetKind(), 3);
}

TEST_F(Ensemble, DisplaySizesAreCutToMultiplesOfFour) {
  KSModul* scope = Insert(Top(), kTypeScope);
  struct Case {
    TPnt set, want;
  };
  for (Case c : {Case{{101, 53}, {100, 52}}, Case{{3, 3}, {0, 0}}, Case{{8, 4}, {8, 4}}}) {
    scope->SetDisplaySize(c.set);
    EXPECT_EQ(scope->GetDisplaySize(), c.want);
    EXPECT_EQ(scope->GetDisplayBufferSize(), c.want.X());
  }
  scope->SetDisplaySize({8, 8});
  scope->ClearDisplayBuffer();
  EXPECT_EQ(scope->GetDisplayBuffer()[7], FLT_MAX);
}

TEST_F(Ensemble, SelectionQueries) {
  KSModul* a = Insert(Top(), kTypeEventSum3);
  KSModul* instr = Insert(Top(), kTypeInstrument);
  KSModul* b = Insert(instr, kTypeEventSum3);
  EXPECT_TRUE(b->IsSelected()) << "an inserted module is selected";
  Top()->DeselectAll();
  EXPECT_EQ(Top()->GetSingleSelected(), nullptr);
  EXPECT_EQ(Top()->GetSelectedInstrument(), Top()->GetOwnerInstr());
  a->Select();
  EXPECT_EQ(Top()->GetSingleSelected(), a);
  EXPECT_EQ(Top()->GetSelectedInstrument(), TopInstr());
  b->Select();
  EXPECT_EQ(Top()->GetSingleSelected(), nullptr);
  EXPECT_EQ(Top()->GetSelectedInstrument(), nullptr) << "two instruments";
  Top()->DeselectAll();
  EXPECT_FALSE(b->IsSelected());
  // Inside the nested instrument its own selection counts, not its box in
  // the parent.
  KSModul* macro = Insert(instr, kTypeMacro);
  KSModul* c = Insert(macro, kTypeEventSum3);
  struct Case {
    const char* name;
    std::vector<KSModul*> selected;
    KSModul* structure;
    KInstr* want;
  };
  for (const Case& k : {Case{"nothing selected", {}, instr, instr->GetOwnInstr()},
                        Case{"its own box selected in the parent", {instr}, instr, instr->GetOwnInstr()},
                        Case{"a module inside it", {instr, b}, instr, instr->GetOwnInstr()},
                        Case{"a macro inside it, nothing selected", {}, macro, instr->GetOwnInstr()},
                        Case{"the top, the instrument's box selected", {instr}, Top(), TopInstr()},
                        Case{"the top, a module deep inside", {c}, Top(), instr->GetOwnInstr()}}) {
    SCOPED_TRACE(k.name);
    Top()->DeselectAll();
    for (KSModul* m : k.selected) m->Select();
    EXPECT_EQ(k.structure->GetSelectedInstrument(), k.want);
  }
  Top()->DeselectAll();
}

TEST_F(Ensemble, SoloOfAMacroTakesTheSourceBehindItsOutTerminal) {
  KSModul* out = AddAudioOut();
  KSModul* macro = Insert(Top(), kTypeMacro);
  KSModul* osc = Insert(macro, kTypeEventSum3);
  KSModul* terminal = Insert(macro, kTypeAudioMonoOutTerminal);
  Wire(osc, 0, terminal, 0);
  macro->Solo();
  EXPECT_TRUE(macro->IsSolo());
  EXPECT_TRUE(osc->IsSolo());
  EXPECT_TRUE(out->IsSolo());
  EXPECT_EQ(KInPort::GetSoloSource(0), osc->GetOutPort(0));
  EXPECT_EQ(KInPort::GetSoloSource(1), nullptr);
  Top()->Solo();
  EXPECT_TRUE(macro->IsSolo()) << "the top node is never soloed";
  // Another solo replaces the first.
  KSModul* other = Insert(Top(), kTypeEventSum3);
  other->Solo();
  EXPECT_FALSE(macro->IsSolo());
  EXPECT_FALSE(osc->IsSolo());
  EXPECT_EQ(KInPort::GetSoloSource(0), other->GetOutPort(0));
  Top()->UnsoloAll();
  Top()->Walk([](KSModul* m) { EXPECT_FALSE(m->IsSolo()); });
  EXPECT_EQ(KInPort::GetSoloSource(0), nullptr);
  EXPECT_EQ(KInPort::GetSoloSource(1), nullptr);
}

TEST_F(Ensemble, NoSoloSurvivesALoadToSilenceTheAudioOut) {
  KSModul* out = AddAudioOut();
  KSModul* osc = Insert(Top(), kTypeEventSum3);
  Wire(osc, 0, out, 2);
  KSModul* other = Insert(Top(), kTypeEventSum3);
  other->Solo();
  ASSERT_TRUE(osc->GetOutPort(0)->IsUnavailable()) << "the solo takes the Audio Out's source away";
  // A file stores the port flags but no solo: what a reload would leave.
  other->SetSoloFlag(false);
  out->SetSoloFlag(false);
  Top()->ClearStaleSolo();
  EXPECT_FALSE(osc->GetOutPort(0)->IsUnavailable());
  Top()->Walk([](KSModul* m) { EXPECT_FALSE(m->IsSolo()); });
}

TEST_F(Ensemble, ReducibleInstrumentsInTreeOrder) {
  KSModul* a = Reducible(2);
  KSModul* inner = Reducible(2, a);
  KSModul* b = Reducible(2);
  KSModul* one = Reducible(1);
  EXPECT_EQ(Top()->FindReducibleInstr(nullptr), a);
  EXPECT_EQ(Top()->FindReducibleInstr(a), inner);
  EXPECT_EQ(Top()->FindReducibleInstr(inner), b);
  EXPECT_EQ(Top()->FindReducibleInstr(b), nullptr) << "one voice is not reducible";
  (void)one;
}

TEST_F(Ensemble, BackupsKeepTheOldFileAndRemoveStaleOnes) {
  const std::string dir = testkit::TempDir("backup");
  auto write = [](const std::string& path, const char* text) { std::ofstream(path) << text; };
  TFileName file;
  file.SetPath(TStr((dir + "/Song.ens").c_str()));
  write(dir + "/Song.ens", "new");
  write(dir + "/Backup of Song.ens", "stale");
  KSModul::MakeBackup(&file);
  std::ifstream backup(dir + "/Backup of Song.ens");
  std::string content((std::istreambuf_iterator<char>(backup)), {});
  EXPECT_EQ(content, "new");
  EXPECT_FALSE(file.Exists()) << "the old file became the backup";
  EXPECT_EQ(file.GetName(1), TStr("Song.ens")) << "the name stays the file to write";
  int32_t saved = KSModul::GetCreateBackups();
  KSModul::SetCreateBackups(0);
  KSModul::RemoveBackup(&file);
  EXPECT_FALSE(std::ifstream(dir + "/Backup of Song.ens").good());
  KSModul::SetCreateBackups(saved);
  KSModul::MakeBackup(&file); // a missing file: nothing
}

TEST_F(Ensemble, ALeftoverUndoSnapshotIsOfferedForRestore) {
  const std::string dir = testkit::TempDir("restore");
  OpenSettings(TStr("Quorvex")); // the test's private settings folder
  // The temporary folder as start-up sets it from the Preferences.
  const TStr systemTemp = TempFolder()->GetFolder();
  TempFolder()->SetFolder(TStr(dir.c_str()));
  KEnsembleFiles files(ens);
  EXPECT_FALSE(ens.CanRestoreAfterCrash()) << "no run left anything";
  // A run that recorded a step and ended without closing (a child process
  // ended as a kill ends it): its folder stays, its lock gone with it.
  const int status = testkit::InChild([&]() -> int {
    KEnsembleFiles run(ens);
    run.GetUndo().SetUndoEnabled(1);
    run.GetUndo().AddUndoStep(UndoKind::kInsertModule);
    std::_Exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(ens.CanRestoreAfterCrash());
  const std::string snapshot = ens.CrashSnapshotPath().CStr();
  EXPECT_EQ(std::filesystem::path(snapshot).parent_path().parent_path().string(), dir);

  boxes.QueueAnswer(1); // Cancel
  EXPECT_FALSE(ens.OfferRestore());
  EXPECT_TRUE(app.opened.empty());
  EXPECT_EQ(ens.IsClean(), 1);
  EXPECT_TRUE(std::ifstream(snapshot).good()) << "the file stays while this run runs";

  boxes.QueueAnswer(0); // OK
  EXPECT_TRUE(ens.OfferRestore());
  ASSERT_EQ(app.opened.size(), 1u);
  EXPECT_EQ(app.opened[0], snapshot);
  EXPECT_EQ(ens.IsClean(), 0);
  EXPECT_FALSE(ens.IsUndoBusy());
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].text, "The program did not terminate correctly last time.\nDo you want to restore the ensemble?");
  EXPECT_EQ(boxes.Boxes()[1].caption, "Volteon");
  TempFolder()->SetFolder(systemTemp);
}

// A file kept for a restore that cannot be read (damaged on the disk:
// another file's bytes in it) gives way to the other one the killed run
// kept, written before it: the restore brings back the work as it was kept
// then, and says so by the ensemble's name, never by a file the user never
// saw. With nothing kept readable it says that the work cannot be restored
// and the start goes on as after Cancel, the ensemble clean.
TEST_F(Ensemble, AKeptFileThatCannotBeReadGivesWayToTheOneKeptBefore) {
  const std::string dir = testkit::TempDir("restore-damaged");
  OpenSettings(TStr("Quorvex"));
  const TStr systemTemp = TempFolder()->GetFolder();
  TempFolder()->SetFolder(TStr(dir.c_str()));
  TReadingApp reading;
  const std::string song = "/home/user/Songs/live set.ens";
  const std::string earlier = "The latest state kept of the unsaved work on $1 cannot be read. The work is restored "
                              "as it was kept before: the latest changes may be missing.";
  const std::string lost = "The unsaved work on $1 cannot be restored: what was kept of it cannot be read.";
  const std::string earlierSavedSince =
      "The latest state kept of the unsaved work on $1 cannot be read. The work is restored as it was kept before: "
      "the latest changes may be missing.\nThe file was saved after the work was last kept: the work is restored "
      "untitled, and the file stays as it was saved. Save asks for a name.";
  const std::string earlierNameLost =
      "The latest state kept of the unsaved work cannot be read, nor the name of the file it was on. The work is "
      "restored untitled, as it was kept before: the latest changes may be missing, and Save asks for a name.";
  const std::string lostNameLost = "The unsaved work cannot be restored: what was kept of it cannot be read, nor the "
                                   "name of the file it was on.";
  // A file saved after the killed run kept its work.
  const std::string saved = testkit::TempDir("restore-damaged-songs") + "/saved since.ens";
  std::ofstream(saved) << "an ensemble";
  // The name the killed run noted.
  enum class Name { kUntitled, kTitled, kSavedSince, kDamaged };
  struct Row {
    const char* what;
    Name name;
    bool stateDamaged, snapshotDamaged;
    bool snapshotNewer;  // the step's snapshot written after the state
    int32_t modules;     // what the restore holds: 2 the state, 1 the snapshot; -1 nothing
    const std::string* told;
  };
  const Row rows[] = {
      {"both readable", Name::kTitled, false, false, false, 2, nullptr},
      {"the state damaged", Name::kTitled, true, false, false, 1, &earlier},
      {"the state damaged, untitled work", Name::kUntitled, true, false, false, 1, &earlier},
      {"the newer snapshot damaged", Name::kTitled, false, true, true, 2, &earlier},
      {"both damaged", Name::kTitled, true, true, false, -1, &lost},
      {"both damaged, untitled work", Name::kUntitled, true, true, true, -1, &lost},
      {"the state damaged, its file saved since", Name::kSavedSince, true, false, false, 1, &earlierSavedSince},
      {"the state damaged, the note of its file's name too", Name::kDamaged, true, false, false, 1, &earlierNameLost},
      {"both damaged, the note of its file's name too", Name::kDamaged, true, true, false, -1, &lostNameLost},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    while (Top()->GetChildCount() > 0) Top()->DeleteChild(Top()->GetChild(0)); // what the last row restored
    KEnsembleFiles files(ens);
    reading.files = &files;
    reading.tried.clear();
    // A run that inserted a module, recorded the step of a second insert
    // (its snapshot holds the first), inserted it, kept the state (both),
    // and was killed.
    const std::string folder = KilledRun(dir, [&](KEnsembleFiles&, KUndo& undo) {
      Insert(Top(), kTypeSawtooth);
      undo.AddUndoStep(UndoKind::kInsertModule);
      Insert(Top(), kTypeSine);
      return 0;
    });
    ASSERT_FALSE(folder.empty());
    const std::string state = folder + "/state",
                      kept = folder + "/undo" + std::to_string(std::stoi(testkit::ReadAll(folder + "/UndoNo")));
    ASSERT_TRUE(std::filesystem::is_regular_file(state));
    ASSERT_TRUE(std::filesystem::is_regular_file(kept));
    if (row.name == Name::kTitled) std::ofstream(folder + "/Ensemble") << song;
    if (row.name == Name::kSavedSince) std::ofstream(folder + "/Ensemble") << saved;
    if (row.name == Name::kDamaged) std::ofstream(folder + "/Ensemble", std::ios::binary) << kWave;
    if (row.stateDamaged) std::ofstream(state, std::ios::binary | std::ios::trunc) << kWave;
    if (row.snapshotDamaged) std::ofstream(kept, std::ios::binary | std::ios::trunc) << kWave;
    const auto stateTime = std::filesystem::last_write_time(state);
    std::filesystem::last_write_time(kept, row.snapshotNewer ? stateTime + std::chrono::seconds(2)
                                                             : stateTime - std::chrono::seconds(2));
    std::filesystem::last_write_time(saved, stateTime + std::chrono::seconds(10)); // saved after the kill
    const std::vector<std::string> newestFirst =
        row.snapshotNewer ? std::vector<std::string>{kept, state} : std::vector<std::string>{state, kept};

    ens.SetOwner(&reading);
    ens.SetClean(1); // as a start finds it
    const size_t before = boxes.Boxes().size();
    boxes.QueueAnswer(0); // OK
    if (row.told) boxes.QueueAnswer(0);
    const bool restored = ens.OfferRestore();
    ens.SetOwner(&app);
    EXPECT_EQ(restored, row.modules >= 0);
    const size_t read = row.stateDamaged || row.snapshotDamaged ? 2 : 1;
    EXPECT_EQ(reading.tried, std::vector<std::string>(newestFirst.begin(), newestFirst.begin() + ptrdiff_t(read)))
        << "the newest file first, the next when it cannot be read";
    if (row.modules >= 0) {
      EXPECT_EQ(Top()->GetChildCount(), row.modules);
      EXPECT_EQ(ens.IsClean(), 0);
    } else {
      EXPECT_EQ(Top()->GetChildCount(), 0) << "nothing of a damaged file";
      EXPECT_EQ(ens.IsClean(), 1) << "the start goes on as after Cancel";
    }
    ASSERT_EQ(boxes.Boxes().size(), before + (row.told ? 2 : 1));
    if (row.told) {
      std::string told = *row.told;
      if (told.find("$1") != std::string::npos)
        told.replace(told.find("$1"), 2,
                     row.name == Name::kTitled       ? song
                     : row.name == Name::kSavedSince ? saved
                                                     : "the untitled ensemble");
      EXPECT_EQ(boxes.Boxes().back().text, told);
    }
    for (size_t i = before; i < boxes.Boxes().size(); ++i)
      EXPECT_EQ(boxes.Boxes()[i].text.find(dir), std::string::npos) << "no file of the run's own is named";
  }
  TempFolder()->SetFolder(systemTemp);
}

// A restore that passes over damaged files goes back only through states
// the work stood in since it was last clean, from the one it stood in at
// the end: never to the snapshot of a step that was undone (replaced by
// another, or still undone at the kill: a state the user took back), nor to
// one from before a save (older than the saved file, brought back under its
// name). So it is when the note of the steps is gone or damaged as well
// (emptied, removed, cut short, other bytes in it): the redo files tell how
// many steps may have been undone.
TEST_F(Ensemble, ARestoreNeverGoesBackToAStepThatIsGone) {
  const std::string dir = testkit::TempDir("restore-gone");
  OpenSettings(TStr("Quorvex"));
  const TStr systemTemp = TempFolder()->GetFolder();
  TempFolder()->SetFolder(TStr(dir.c_str()));
  TReadingApp reading;
  // What the run does after its three steps.
  enum class Then { kUndoTwoAndStep, kSaveAndStep, kUndoTwo, kUndoTwoRedoOne };
  // What becomes of the note of the steps ("UndoNo") after the kill, and
  // of the state: damaged (another file's bytes), or cut short.
  enum class Note { kAsWritten, kEmptied, kRemoved, kCut, kOtherBytes };
  struct Row {
    const char* what;
    Then then;
    bool newestDamaged; // the newest step's snapshot damaged too
    std::vector<std::string> tried; // the kept files the restore reads, in turn
    int32_t modules; // what the restore holds; -1: nothing restored
    Note note = Note::kAsWritten;
    bool stateCut = false;
  };
  const Row rows[] = {
      {"two steps undone, another made", Then::kUndoTwoAndStep, true, {"state", "undo2", "undo1"}, 0},
      {"saved, then a step", Then::kSaveAndStep, true, {"state", "undo4"}, -1},
      {"two steps undone", Then::kUndoTwo, false, {"state", "undo2"}, 1},
      {"two steps undone, one redone", Then::kUndoTwoRedoOne, false, {"state", "undo3"}, 2},
      // Without a whole note the redo files tell how many steps were undone
      // at most: two, so the newest snapshot (the ensemble before the third
      // step: an undone insert) is never brought back.
      {"two steps undone, the note emptied", Then::kUndoTwo, false, {"state", "undo2"}, 1, Note::kEmptied, true},
      {"two steps undone, the note removed", Then::kUndoTwo, false, {"state", "undo2"}, 1, Note::kRemoved, true},
      {"two steps undone, the note cut to its first number", Then::kUndoTwo, false, {"state", "undo2"}, 1, Note::kCut,
       true},
      {"two steps undone, the note's bytes another file's", Then::kUndoTwo, false, {"state", "undo2"}, 1,
       Note::kOtherBytes, true},
      // A step redone since has its redo file too: the restore goes back to
      // a state the work stood in before, never to one it took back.
      {"two steps undone, one redone, the note cut", Then::kUndoTwoRedoOne, false, {"state", "undo2"}, 1, Note::kCut,
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    while (Top()->GetChildCount() > 0) Top()->DeleteChild(Top()->GetChild(0));
    KEnsembleFiles files(ens);
    reading.files = &files;
    reading.tried.clear();
    // A run that made three steps, each before an insert; then undid two
    // (and redid one, or made a new step before a Constant), or saved and
    // made a step before a Constant; kept its state and was killed.
    const std::string folder = KilledRun(dir, [&](KEnsembleFiles& run, KUndo& undo) {
      for (TModuleType type : {kTypeSawtooth, kTypeSine, kTypeNoise}) {
        undo.AddUndoStep(UndoKind::kInsertModule);
        Insert(Top(), type);
      }
      if (row.then == Then::kSaveAndStep) {
        EPtr<IFileName> saved(CreateFileName());
        saved->SetPath(TStr((dir + "/saved.ens").c_str()));
        run.SaveEnsemble(*saved);
      } else if (!undo.Undo() || !undo.Undo()) {
        return 3;
      }
      if (row.then == Then::kUndoTwoRedoOne && !undo.Redo()) return 4;
      if (row.then == Then::kUndoTwoAndStep || row.then == Then::kSaveAndStep) {
        undo.AddUndoStep(UndoKind::kInsertModule);
        Insert(Top(), kTypeConstant);
      }
      return 0;
    });
    ASSERT_FALSE(folder.empty());
    // The newest step's snapshot and the state damaged, in the order the
    // run wrote them.
    const std::string note = folder + "/UndoNo";
    if (row.newestDamaged)
      std::ofstream(folder + "/undo" + std::to_string(std::stoi(testkit::ReadAll(note))),
                    std::ios::binary | std::ios::trunc)
          << kWave;
    if (row.stateCut) {
      std::filesystem::resize_file(folder + "/state", std::filesystem::file_size(folder + "/state") / 2);
    } else {
      std::ofstream(folder + "/state", std::ios::binary | std::ios::trunc) << kWave;
    }
    const std::string written = testkit::ReadAll(note);
    if (row.note != Note::kAsWritten) {
      ASSERT_EQ(written, row.then == Then::kUndoTwo ? "2 3\n" : "3\n");
    }
    if (row.note == Note::kEmptied) std::ofstream(note, std::ios::binary | std::ios::trunc);
    if (row.note == Note::kRemoved) std::filesystem::remove(note);
    if (row.note == Note::kCut) std::ofstream(note, std::ios::binary | std::ios::trunc) << written.substr(0, 1);
    if (row.note == Note::kOtherBytes) std::ofstream(note, std::ios::binary | std::ios::trunc) << kWave;
    ens.SetOwner(&reading);
    ens.SetClean(1); // as a start finds it
    boxes.QueueAnswer(0); // OK
    boxes.QueueAnswer(0);
    const bool restored = ens.OfferRestore();
    ens.SetOwner(&app);
    std::vector<std::string> tried;
    for (const std::string& path : reading.tried) tried.push_back(std::filesystem::path(path).filename().string());
    EXPECT_EQ(tried, row.tried) << "the newest first, never a snapshot of a step that is gone";
    EXPECT_EQ(restored, row.modules >= 0);
    EXPECT_EQ(Top()->GetChildCount(), std::max(row.modules, 0)) << "the state the work stood in, or nothing";
    ASSERT_FALSE(boxes.Boxes().empty());
    const std::string told = boxes.Boxes().back().text;
    EXPECT_NE(told.find(restored ? "the latest changes may be missing" : "cannot be restored"), std::string::npos)
        << told;
  }
  TempFolder()->SetFolder(systemTemp);
}

// The restore keeps the name of the file the killed run noted beside its
// snapshots, whether the file is still there or gone since (Save writes it
// anew): a note as a run writes it (the path's length, then its bytes,
// whatever they are, then how the file stood), or as earlier builds wrote
// it (the bare full path; the path without the file's stamp). A note that
// does not name a file so (cut short, grown), or names what is no file on
// the disk now (a folder, a FIFO, a device), restores the work untitled, so
// that a Save asks for a name instead of writing over, or into, what the
// note names. So does a file saved since the run kept its work (it stands
// otherwise than the note says; for a note without the stamp, it was
// written after the run's files): the user is told that the file was saved
// after the work. A note that is gone or damaged is told too: the name of
// the file cannot be read. Untitled work is noted as such.
TEST_F(Ensemble, ARestoreIsNamedOnlyAfterAFileItsRunNotedReadably) {
  const std::string dir = testkit::TempDir("restore-note");
  OpenSettings(TStr("Quorvex"));
  const TStr systemTemp = TempFolder()->GetFolder();
  TempFolder()->SetFolder(TStr(dir.c_str()));
  // What the notes below name on the disk.
  const std::string songs = testkit::TempDir("restore-note-songs");
  std::ofstream(songs + "/there.ens") << "an ensemble";
  ASSERT_EQ(::mkfifo((songs + "/fifo.ens").c_str(), 0600), 0);
  std::filesystem::create_directory(songs + "/folder.ens");
  std::filesystem::create_symlink(songs + "/there.ens", songs + "/link.ens");
  std::filesystem::create_symlink(songs + "/folder.ens", songs + "/folder-link.ens");
  struct Row {
    const char* what;
    std::function<void(const std::string& note)> leave; // the note as the killed run left it
    std::string named; // what the restore is named after; empty: untitled
    std::string savedSince = {}; // the file the user is told was saved after the work
    bool nameLost = false;       // the user is told that the file's name cannot be read
  };
  auto write = [](std::string bytes) {
    return [bytes](const std::string& note) { std::ofstream(note, std::ios::binary) << bytes; };
  };
  // A note as a run writes it: the path, then how its file stood (without
  // that line, the note of the build before). Appended: GCC 12 at -O2 takes
  // "x" + std::to_string() for an overlapping copy.
  auto stamped = [](const std::string& path, const std::string& file) {
    return std::string("path ")
        .append(std::to_string(path.size()))
        .append("\n" + path + "\n")
        .append(file.empty() ? file : file + "\n");
  };
  struct stat there {};
  ASSERT_EQ(::stat((songs + "/there.ens").c_str(), &there), 0);
  const int64_t thereNs = int64_t(there.st_mtim.tv_sec) * 1000000000 + there.st_mtim.tv_nsec;
  const int64_t thereChangedNs = int64_t(there.st_ctim.tv_sec) * 1000000000 + there.st_ctim.tv_nsec;
  const int64_t thereInode = int64_t(there.st_ino), thereSize = int64_t(there.st_size);
  // How a file stood: its inode, size, modification time and change time
  // (the build before noted no change time).
  auto file = [](std::initializer_list<int64_t> numbers) {
    std::string line = "file";
    for (int64_t n : numbers) line.append(" ").append(std::to_string(n));
    return line;
  };
  const std::string later = songs + "/later.ens";
  const Row rows[] = {
      {"the full path of its file, gone since", write("/home/user/Songs/live set.ens"), "/home/user/Songs/live set.ens"},
      {"a line break in the name", write("path 25\n/home/user/Songs/live\nset\n"), "/home/user/Songs/live\nset"},
      {"cut short", write("path 25\n/home/user/Songs/live\n"), "", "", true},
      {"grown", write("path 25\n/home/user/Songs/live\nset\n\n"), "", "", true},
      {"a zero byte", write(std::string("path 10\n/home/\0x.e\n", 19)), "", "", true},
      {"the full path of its file, there", write(songs + "/there.ens"), songs + "/there.ens"},
      {"a link to a file", write(songs + "/link.ens"), songs + "/link.ens"},
      {"a path ending in a separator", write("/home/user/Songs/"), "", "", true},
      {"a folder that is there", write(songs + "/folder.ens"), ""},
      {"a link to a folder", write(songs + "/folder-link.ens"), ""},
      {"a FIFO", write(songs + "/fifo.ens"), ""},
      {"a device", write("/dev/null"), ""},
      {"untitled work, as the build before noted it", write("Untitled.ens"), ""},
      {"untitled work", write(stamped("Untitled.ens", "file none")), ""},
      {"untitled work without a name", write(stamped("", "file none")), ""},
      {"no note", [](const std::string& note) { std::filesystem::remove(note); }, "", "", true},
      {"an empty note", write(""), "", "", true},
      {"binary bytes", write(std::string("/\x01\xfe\x00\x7f/x.ens", 10)), "", "", true},
      {"binary bytes without a zero byte", write("/ho\x02me/\x1b[2Jx.ens"), "", "", true},
      {"a relative path", write("Songs/live.ens"), "", "", true},
      {"longer than a path", write("/" + std::string(5000, 'a') + ".ens"), "", "", true},
      {"a folder in its place",
       [](const std::string& note) {
         std::filesystem::remove(note);
         std::filesystem::create_directory(note);
       },
       "", "", true},
      {"its file as it stood when the work was kept",
       write(stamped(songs + "/there.ens", file({thereInode, thereSize, thereNs, thereChangedNs}))),
       songs + "/there.ens"},
      {"its file saved since",
       write(stamped(songs + "/there.ens", file({thereInode, thereSize, thereNs - 1, thereChangedNs}))), "",
       songs + "/there.ens"},
      {"its file replaced since, in the same second",
       write(stamped(songs + "/there.ens", file({thereInode + 1, thereSize, thereNs, thereChangedNs}))), "",
       songs + "/there.ens"},
      {"its file grown since, in the same second",
       write(stamped(songs + "/there.ens", file({thereInode, thereSize + 1, thereNs, thereChangedNs}))), "",
       songs + "/there.ens"},
      {"its file written in place since, its size kept and its time put back",
       write(stamped(songs + "/there.ens", file({thereInode, thereSize, thereNs, thereChangedNs - 1}))), "",
       songs + "/there.ens"},
      {"a note of the build before, its file as it stood",
       write(stamped(songs + "/there.ens", file({thereInode, thereSize, thereNs}))), songs + "/there.ens"},
      {"a note of the build before, its file replaced since",
       write(stamped(songs + "/there.ens", file({thereInode + 1, thereSize, thereNs}))), "", songs + "/there.ens"},
      {"its file made since", write(stamped(songs + "/there.ens", "file none")), "", songs + "/there.ens"},
      {"its file gone since", write(stamped("/home/user/Songs/live set.ens", "file 12 34 56 78")),
       "/home/user/Songs/live set.ens"},
      {"its file's stamp cut short", write(stamped(songs + "/there.ens", "file 12 34")), "", "", true},
      {"its file's stamp grown", write(stamped(songs + "/there.ens", "file 12 34 56 78 90")), "", "", true},
      {"its file's change time cut off", write(stamped(songs + "/there.ens", "file 12 34 56 ")), "", "", true},
      {"a note of the build before, its file written after the work",
       [later, write, stamped](const std::string& note) {
         std::ofstream(later) << "saved after the kill";
         write(stamped(later, ""))(note);
       },
       "", later},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KEnsembleFiles files(ens);
    std::string folder;
    const int status = testkit::InChild([&]() -> int {
      KEnsembleFiles run(ens);
      run.GetUndo().SetUndoEnabled(1);
      run.GetUndo().AddUndoStep(UndoKind::kInsertModule);
      std::ofstream(dir + "/killed") << run.GetUndo().RunFolder().Std();
      std::_Exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    folder = testkit::ReadAll(dir + "/killed");
    row.leave(folder + "/Ensemble");
    boxes.QueueAnswer(0); // OK
    if (!row.savedSince.empty() || row.nameLost) boxes.QueueAnswer(0);
    app.openedAs.clear();
    const size_t before = boxes.Boxes().size();
    ASSERT_TRUE(ens.OfferRestore());
    ASSERT_EQ(app.openedAs.size(), 1u);
    EXPECT_EQ(app.openedAs[0], row.named);
    EXPECT_EQ(boxes.Boxes().size(), before + (!row.savedSince.empty() || row.nameLost ? 2 : 1))
        << "the question, and what a guess is told by";
    if (row.nameLost) {
      EXPECT_EQ(boxes.Boxes().back().text, "The name of the file the unsaved work was on cannot be read. The work is "
                                            "restored untitled: Save asks for a name.");
    }
    if (!row.savedSince.empty()) {
      EXPECT_EQ(boxes.Boxes().back().text, "The file " + row.savedSince +
                                               " was saved after the unsaved work on it was last kept. The work is "
                                               "restored untitled, and the file stays as it was saved: Save asks "
                                               "for a name.");
    }
  }
  TempFolder()->SetFolder(systemTemp);
}
