// What the user sets reaches what the engine's routines read, in the
// program started on the offline driver: modules placed from the Insert
// menu, values set in their property dialogs and applied with OK, the
// ensemble saved and opened again through the File menu, the clock started
// and stopped from the System menu. The engine runs block by block under
// the test's hand, and what the routines make of the values is read back:
// the events a source sends, a smoother's moving output, the sound.
#include "pc/sky/app.h"
#include "pc/sky/dlg.h"
#include "pc/sky/mdi.h"
#include "pc/sky/wnd.h"
#include "src/audio/buffers.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/engine/engine.h"
#include "src/engine/module_types.h"
#include "src/engine/offline.h"
#include "src/engine/tables.h"
#include "src/engine/voice_state.h"
#include "src/midi/midi.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/mod/moddata.h"
#include "src/mod/port.h"
#include "src/volteon/commands.h"
#include "src/volteon/inserts.h"
#include "src/volteon/instrdlg.h"
#include "src/volteon/propdlg.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/volteon.h"
#include "tests/common/named_types.h"
#include "tests/common/testkit.h"
#include "tests/drvprp/dlgscript.h"
#include "tests/engine/sound_rig.h"
#include "tests/volteon/appfixture.h"
#include "tests/volteon/beat_slices.h"
#include "tests/volteon/capture.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMdiSubWindow>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using dlgscript::Ctl;
using skytest::ModalScript;

constexpr int kYes = 2;
// The driver's rate and a block of it.
constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 441;

TMidiInOut* MakeQuietMidi(IMidiOwner* owner) { return new TNoMidi(owner); }

std::string TypeName(TModuleType type) {
  for (const testkit::TNamedType& n : testkit::kNamedTypes)
    if (n.type == type) return n.constant;
  return std::to_string(type.category) + ":" + std::to_string(type.type);
}

// The program on the offline driver, beside its template, with a fresh
// settings store.
class EngineValues : public ::testing::Test {
protected:
  void SetUp() override {
    OpenSettings("EngineValuesTest");
    for (const char* name : {setting::InstrDir, setting::MacroDir, setting::EnsWorkDir, setting::InstrWorkDir,
                             setting::MacroWorkDir, setting::AudioWorkDir, setting::LastEnsPath})
      DeleteSetting(TStr(name));
    apptest::InstallProgram("values");
    tmp = testkit::TempDir("values-tmp");
    WriteSettingStr(TStr(setting::TmpDir), TStr(tmp.c_str()));
    previousMidi = SetMidiMaker(MakeQuietMidi);
    RegisterMainMenu();
    dapp = apptest::StartOffline(app);
    ASSERT_NE(app, nullptr);
  }
  void TearDown() override {
    dapp.reset();
    SetMidiMaker(previousMidi);
  }

  KSModul* Top() { return app->GetEnsemble()->GetTopModule(); }
  TOfflineAudio* Driver() { return dynamic_cast<TOfflineAudio*>(app->GetEnsemble()->GetAudio()); }
  void Menu(int32_t id) { apptest::ChooseMenuItem(dapp->MainFrame()->menuBar(), id); }

  // The structure window of a node in front, as a click on it brings it.
  void Activate(KSModul* node) {
    node->OpenStructure();
    TStructWnd* w = AsStructWnd(node->GetStructWnd());
    ASSERT_NE(w, nullptr);
    dapp->MainFrame()->activateWindow();
    if (auto* frame = qobject_cast<QMdiSubWindow*>(w->GetDWnd()->parentWidget()))
      dapp->Client()->setActiveSubWindow(frame);
    w->GetDWnd()->setFocus();
    apptest::Settle();
  }
  // A module placed in a node's structure window by the Insert menu's item
  // of its type; the few types without an item are placed as the item
  // places a module.
  KSModul* Insert(TModuleType type, KSModul* into = nullptr) {
    if (!into) into = Top();
    const int32_t before = into->GetChildCount();
    if (const int32_t id = apptest::InsertItemOf(type)) {
      Activate(into);
      Menu(id);
    } else {
      into->InsertModule(type, kPlaceNext, true);
    }
    EXPECT_EQ(into->GetChildCount(), before + 1) << TypeName(type) << " is placed";
    return into->GetChildCount() > before ? into->GetChild(into->GetChildCount() - 1) : nullptr;
  }
  // The module's property dialog, run by a script that ends with OK.
  static bool Properties(KSModul* m, const std::function<void(QDialog&)>& fill) {
    ModalScript script([&](QDialog& d) {
      fill(d);
      dlgscript::Click(d, kIdOk);
    });
    return RunModPrp(m);
  }
  static void Type(QDialog& d, int32_t id, const std::string& text) {
    auto* field = Ctl<QLineEdit>(d, id);
    ASSERT_NE(field, nullptr) << id;
    field->setText(QString::fromStdString(text));
  }
  static void Choose(QDialog& d, int32_t id, int index) {
    auto* menu = Ctl<QComboBox>(d, id);
    ASSERT_NE(menu, nullptr) << id;
    menu->setCurrentIndex(index);
  }
  // A wire, as a drag between the two handles makes it.
  static void Wire(KSModul* from, int32_t out, KSModul* to, int32_t in) {
    ASSERT_TRUE(from && to);
    TStructureChange wiring(to->GetTop());
    ASSERT_EQ(to->GetInPort(in)->Connect(from->GetOutPort(out)), 0)
        << TypeName(from->GetType()) << " to " << TypeName(to->GetType());
  }
  // A module's first output shown on a scope beside it, as a user watches
  // a signal: a module runs only while it leads to a sink, and a scope is
  // one. False when the output cannot go to a scope.
  bool Show(KSModul* m) {
    if (!m || m->GetOutPortCount() == 0) return false;
    KSModul* scope = Insert(kTypeScope, m->GetParent());
    if (!scope) return false;
    TStructureChange wiring(m->GetTop());
    for (int32_t i = 0; i < scope->GetInPortCount(); ++i)
      if (IsAudioKind(scope->GetInPort(i)->GetKind())) return scope->GetInPort(i)->Connect(m->GetOutPort(0)) == 0;
    return false;
  }
  // A module made to run: its output shown on a scope; a display or a MIDI
  // output, which runs while what it shows or sends runs, fed by a
  // constant shown on a scope.
  bool MakeRun(KSModul* m) {
    if (!m || !m->IsProcessedCategory()) return false;
    if (m->GetOutPortCount() > 0) return Show(m);
    if (m->GetInPortCount() == 0) return false;
    KSModul* feed = Insert(kTypeConstant, m->GetParent());
    if (!feed) return false;
    {
      TStructureChange wiring(m->GetTop());
      if (m->GetInPort(0)->Connect(feed->GetOutPort(0)) != 0) return false;
    }
    return Show(feed) && m->GetEngineRecord() != nullptr;
  }
  // The clock stands, as System > Clock Stop leaves it (it runs when the
  // program starts).
  void StopTheClock() {
    if (Driver()->IsClockRunning()) Menu(cmd::kClockStop);
    ASSERT_FALSE(Driver()->IsClockRunning());
  }
  // File > Save Ensemble As, then File > Open of the same file.
  void SaveAndOpen(const std::string& name) {
    const std::string path = tmp + "/" + name + ".ens";
    gui.QueueFileChoice(path);
    Menu(cmd::kSaveEnsembleAs);
    gui.QueueFileChoice(path);
    Menu(cmd::kOpen);
  }
  // The engine run for a while; the left channel it played.
  std::vector<float> Run(double seconds) {
    std::vector<float> left;
    std::vector<float> block(2 * size_t(kBlock));
    const int32_t frames = int32_t(std::lround(seconds * kRate));
    for (int32_t done = 0; done < frames; done += kBlock) {
      const int32_t n = std::min(kBlock, frames - done);
      Driver()->Render(nullptr, block.data(), n);
      for (int32_t i = 0; i < n; ++i) left.push_back(block[2 * size_t(i)]);
    }
    return left;
  }
  // The first word of voice 0 of a module's record: what a source or an
  // event module holds as its output.
  static float Output(KSModul* m) {
    const TEngineRecord* r = m->GetEngineRecord();
    return r && r->state ? r->state[0][0].f : std::nanf("");
  }
  // A module by the label of the top's child that holds it and its child
  // number there ("Holder 2/17").
  KSModul* FindPlaced(const std::string& where) {
    const std::string label = where.substr(0, where.find('/'));
    const int32_t child = std::stoi(where.substr(where.find('/') + 1));
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->GetLabel() == TStr(label.c_str())) return Top()->GetChild(i)->GetChild(child);
    return nullptr;
  }
  // The top's child of a type (after an open, the module read back).
  KSModul* Child(TModuleType type, int nth = 0) {
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->IsType(type) && nth-- == 0) return Top()->GetChild(i);
    return nullptr;
  }

  testkit::ScriptedHost gui;
  std::string tmp;
  std::unique_ptr<DApp> dapp;
  TVolteon* app = nullptr;
  TMidiMaker previousMidi = nullptr;
};

// ---------------------------------------------------------------------------
// The ranges a type gives a new module

// A new module starts with the range its type gives, in the module and in
// the record its routines read: the level displays show decibels, the MIDI
// note and bend outputs scale a note and a bend, the sources that send
// their minimum send 1, the event smoother starts switched on.
TEST_F(EngineValues, ANewModuleStartsWithTheRangeOfItsType) {
  struct Case {
    TModuleType type;
    float minimum;
    std::optional<float> maximum; // none: the type leaves the default maximum
  };
  const Case cases[] = {
      {kTypeConstant, 1.0f, {}},
      {kTypeNotePitch, 0.0f, 127.0f},
      {kTypePitchBend, -2.0f, 2.0f},
      {kTypeClockSync, 1.0f, {}},
      {kTypeClockTick, 1.0f, {}},
      {kTypeClockStartStop, 1.0f, {}},
      {kTypeClockStartStopTwin, 1.0f, {}},
      {kTypeAudioToEventSmoothed, 200.0f, 100.0f},
      {kTypeEventSmoother, 0.0f, 100.0f},
      {kTypeLevelLamp, -20.0f, 20.0f},
      {kTypeLevelMeter, -40.0f, 0.0f},
      {kTypeMidiNoteOut, 0.0f, 127.0f},
      {kTypeMidiPitchBendOut, -2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TypeName(c.type));
    KSModul* m = Insert(c.type);
    ASSERT_NE(m, nullptr);
    MakeRun(m);
    EXPECT_EQ(m->GetMinimum(), c.minimum);
    if (c.maximum) {
      EXPECT_EQ(m->GetMaximum(), *c.maximum);
    }
    const TEngineRecord* r = m->GetEngineRecord();
    ASSERT_NE(r, nullptr) << "the module runs";
    EXPECT_EQ(r->minimum, m->GetMinimum()) << "the record's range";
    EXPECT_EQ(r->maximum, m->GetMaximum()) << "the record's range";
  }
  // "Sync" pulses for half of every eighth note.
  KSModul* sync = Child(kTypeClockSync);
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->Data().syncWords[0], 12);
  EXPECT_EQ(sync->Data().syncWords[1], 6);
}

// ---------------------------------------------------------------------------
// The clock sources

// A clock source wired into an "Accumulator" sums what it sends: "1/96"
// its Output Value on every tick (48 a second at 120 beats per minute),
// "Sync" one pulse of its value every rate ticks, "Start" its value when
// the clock starts and 0 when it stops. So it is after insertion, after
// the dialog's OK and after the ensemble was saved and opened again.
TEST_F(EngineValues, ClockSourcesSendTheirOutputValue) {
  struct Case {
    TModuleType type;
    int rate;       // Rate menu index chosen in the dialog (-1: none)
    float inserted; // what the clock's first 48 ticks sum to
    float set;      // the same with 0.5 typed as the Output Value
  };
  // "Sync" at 12 ticks (as inserted) gives 4 pulses, at 8 ticks ("1/8T",
  // index 11) 6 pulses.
  const Case cases[] = {
      {kTypeClockTick, -1, 48.0f, 24.0f},
      {kTypeClockSync, 11, 4.0f, 3.0f},
      {kTypeClockStartStop, -1, 1.0f, 0.5f},
  };
  for (const Case& c : cases) {
    KSModul* source = Insert(c.type);
    KSModul* sum = Insert(kTypeAccumulator);
    Wire(source, 0, sum, 0);
    ASSERT_TRUE(Show(sum));
  }
  // What each source added to its sum while the clock ran for 48 ticks
  // (the first comes with the start) and stopped.
  auto sent = [&]() {
    std::vector<float> before, added;
    auto sumOf = [&](const Case& c) {
      KSModul* source = Child(c.type);
      KOutPort* out = source ? source->GetOutPort(0) : nullptr;
      EXPECT_TRUE(out && out->GetDestinationCount() == 1) << TypeName(c.type) << " and its sum";
      return out && out->GetDestinationCount() == 1 ? out->GetDestination(0)->GetOwner() : nullptr;
    };
    StopTheClock();
    for (const Case& c : cases) before.push_back(Output(sumOf(c)));
    Menu(cmd::kClockStart);
    Run(47.5 / 48.0);
    Menu(cmd::kClockStop);
    for (size_t i = 0; i < std::size(cases); ++i) added.push_back(Output(sumOf(cases[i])) - before[i]);
    return added;
  };
  auto expect = [&](const std::vector<float>& added, float Case::*want, const char* when) {
    ASSERT_EQ(added.size(), std::size(cases)) << when;
    for (size_t i = 0; i < added.size(); ++i)
      EXPECT_NEAR(added[i], cases[i].*want, 1e-4f) << TypeName(cases[i].type) << " " << when;
  };
  expect(sent(), &Case::inserted, "as inserted");
  for (const Case& c : cases)
    EXPECT_TRUE(Properties(Child(c.type), [&](QDialog& d) {
      Type(d, prpid::kMin, "0.5");
      if (c.rate >= 0) Choose(d, prpid::kRate, c.rate);
    })) << TypeName(c.type);
  expect(sent(), &Case::set, "after OK");
  SaveAndOpen("clock sources");
  expect(sent(), &Case::set, "after save and open");
}

// ---------------------------------------------------------------------------
// The smoothers

// A step into a smoother takes the Transition Time set in its dialog: 5 ms
// after the step the output has moved by a share of the way that the time
// gives, and once the time has passed it stands on the new value. The
// event-to-audio smoother has no on/off setting; the event smoother is on
// as it is inserted. A saved and opened ensemble smooths alike.
TEST_F(EngineValues, SmoothersTakeTheirTransitionTime) {
  struct Case {
    TModuleType type;
    const char* time; // ms, typed as the Transition Time
  };
  const Case cases[] = {
      {kTypeEventSmoother, "100"},
      {kTypeEventSmoother, "500"},
      {kTypeAudioToEventSmoothed, "100"},
      {kTypeAudioToEventSmoothed, "500"},
  };
  // A constant into each smoother: the dialog's OK sends its new value.
  std::vector<std::pair<KSModul*, KSModul*>> made;
  for (const Case& c : cases) {
    KSModul* step = Insert(kTypeConstant);
    KSModul* smoother = Insert(c.type);
    ASSERT_TRUE(step && smoother);
    ASSERT_TRUE(Properties(step, [](QDialog& d) { Type(d, prpid::kMin, "0"); }));
    ASSERT_TRUE(Properties(smoother, [&](QDialog& d) { Type(d, prpid::kMax, c.time); }));
    Wire(step, 0, smoother, 0);
    ASSERT_TRUE(Show(smoother));
    made.emplace_back(step, smoother);
  }
  auto steps = [&](const char* when, float to) {
    Run(0.1);
    for (size_t i = 0; i < made.size(); ++i)
      ASSERT_NEAR(Output(made[i].second), 1.0f - to, 1e-6f) << TypeName(cases[i].type) << " " << when << ": at rest";
    const std::string text = to == 1.0f ? "1" : "0";
    for (auto& [step, smoother] : made) ASSERT_TRUE(Properties(step, [&](QDialog& d) { Type(d, prpid::kMin, text); }));
    Run(0.005);
    for (size_t i = 0; i < made.size(); ++i) {
      const float ms = std::stof(cases[i].time);
      const float moved = std::fabs(Output(made[i].second) - (1.0f - to));
      // The control-rate smoother moves once a control period.
      EXPECT_GT(moved, 0.0f) << TypeName(cases[i].type) << " " << cases[i].time << " ms " << when << ": it moves";
      EXPECT_NEAR(moved, 5.0f / ms, 2.0f / ms) << TypeName(cases[i].type) << " " << cases[i].time << " ms " << when;
    }
    Run(0.5);
    for (size_t i = 0; i < made.size(); ++i)
      EXPECT_NEAR(Output(made[i].second), to, 1e-6f) << TypeName(cases[i].type) << " " << when << ": arrives";
  };
  steps("after OK", 1.0f);
  SaveAndOpen("smoothers");
  made.clear();
  for (int n = 0; n < 4; ++n) {
    const size_t i = made.size();
    KSModul* smoother = Child(cases[i].type, n % 2);
    KSModul* step = Child(kTypeConstant, n);
    ASSERT_TRUE(step && smoother);
    made.emplace_back(step, smoother);
  }
  steps("after save and open", 0.0f);
}

// ---------------------------------------------------------------------------
// The "Beat Loop" on the system clock

// A "Beat Loop" whose clock input is open follows the system clock: silent
// while it stands, it plays its loop a slice per sixteenth note, in order,
// once System > Clock Start runs it; Clock Stop silences it and a new
// start plays again. A saved and opened ensemble does the same, and so
// does the loop while a key is held.
TEST_F(EngineValues, ABeatLoopWithoutAClockPlaysItsSlicesOnTheSystemClock) {
  const std::string loop = soundrig::WriteWav(tmp + "/slices.wav", kRate, {beatslices::Loop(kRate)});
  KSModul* beat = Insert(kTypeBeatLoop);
  ASSERT_NE(beat, nullptr);
  // The re-synthesis types offer to keep their analysis in the sound: yes.
  gui.QueueAnswer(kYes);
  gui.QueueFileChoice(loop);
  beat->LoadAudio();
  Wire(beat, 0, app->GetEnsemble()->GetAudioOutModule(), 2);
  auto plays = [&](const char* when) {
    SCOPED_TRACE(when);
    StopTheClock();
    EXPECT_LT(capture::Rms(Run(0.5)), 1e-4) << "silent while the clock stands";
    Menu(cmd::kClockStart);
    const auto steps = beatslices::Steps(beatslices::SliceRuns(Run(2.5), kRate));
    EXPECT_GE(steps.sixteenths, 16) << "a slice for each sixteenth note";
    EXPECT_GE(steps.inOrder, 15) << "each slice after the one before";
    Menu(cmd::kClockStop);
    const std::vector<float> stopped = Run(0.3);
    EXPECT_LT(capture::Rms(stopped, stopped.size() / 2), 1e-4) << "Clock Stop silences it";
    Menu(cmd::kClockStart);
    EXPECT_GE(beatslices::Steps(beatslices::SliceRuns(Run(1.5), kRate)).inOrder, 8) << "a new start plays again";
    Menu(cmd::kClockStop);
  };
  plays("as inserted");
  SaveAndOpen("beat loop");
  plays("after save and open");
  // A key held on the computer keyboard (Z) plays a note: the loop keeps
  // to the clock.
  constexpr int kScanZ = 0x2C;
  ASSERT_NE(app->GetCurrentInstr(), nullptr) << "the keys play the ensemble";
  app->KeyChange(keyclass::kOther, kScanZ, 1);
  plays("with a key held");
  app->KeyChange(keyclass::kOther, kScanZ, 0);
}

// ---------------------------------------------------------------------------
// The sweep: every type of the catalogue

// What a type's routines read in its record's four parameter words: the
// setting of the module each word holds. Every other word is the module's
// own (its controller or note number, its soft takeover), copied in when
// the record is built.
enum class ESetting { kOwn, kMinimum, kMaximum, kRate, kDuration };
const char* SettingName(ESetting s) {
  switch (s) {
  case ESetting::kMinimum: return "minimum";
  case ESetting::kMaximum: return "maximum";
  case ESetting::kRate: return "rate";
  case ESetting::kDuration: return "duration";
  case ESetting::kOwn: break;
  }
  return "the module's own word";
}
struct TReadWords {
  TModuleType type;
  ESetting words[4];
};
constexpr ESetting O = ESetting::kOwn, Min = ESetting::kMinimum, Max = ESetting::kMaximum;
const TReadWords kReadWords[] = {
    // The clock sources send their Output Value; "Sync" counts its rate
    // and its pulse length in ticks.
    {kTypeClockTick, {Min, O, O, O}},
    {kTypeClockStartStop, {Min, O, O, O}},
    {kTypeClockStartStopTwin, {Min, O, O, O}},
    {kTypeClockSync, {Min, O, ESetting::kRate, ESetting::kDuration}},
    // Lamps light between their low and high threshold.
    {kTypeLamp, {Min, Max, O, O}},
    {kTypeLampTwin, {Min, Max, O, O}},
    {kTypeLevelLamp, {Min, Max, O, O}},
    // MIDI outputs scale the range to 0 ... 127.
    {kTypeMidiControllerOut, {Min, Max, O, O}},
    {kTypeMidiPolyPressureOut, {Min, Max, O, O}},
    {kTypeMidiNoteOut, {Min, Max, O, O}},
    {kTypeMidiPitchBendOut, {Min, Max, O, O}},
    {kTypeMidiProgramChangeOut, {Min, Max, O, O}},
    {kTypeMidiChannelPressureOut, {Min, Max, O, O}},
    // The smoothers take their Transition Time; the event smoother is
    // switched on by its first setting.
    {kTypeEventSmoother, {O, Max, O, O}},
    {kTypeAudioToEventSmoothed, {Min, Max, O, O}},
};

std::string Num(float v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", double(v));
  return b;
}

// Where what a module holds and what its routines read differ: one text
// per field, naming the field and both values.
std::vector<std::string> Differences(KSModul* m) {
  std::vector<std::string> out;
  const TEngineRecord* r = m->GetEngineRecord();
  if (!r)
    return {std::string("the module does not run") + (m->IsMuted() ? " (muted)" : "") +
            (m->IsOutsideProcessing() ? " (outside processing)" : "")};
  ESetting meaning[4] = {O, O, O, O};
  for (const TReadWords& row : kReadWords)
    if (m->IsType(row.type)) std::copy(std::begin(row.words), std::end(row.words), meaning);
  for (int w = 0; w < 4; ++w) {
    int32_t held = m->GetParamWord(w);
    switch (meaning[w]) {
    case ESetting::kMinimum: held = std::bit_cast<int32_t>(m->GetMinimum()); break;
    case ESetting::kMaximum: held = std::bit_cast<int32_t>(m->GetMaximum()); break;
    case ESetting::kRate: held = m->Data().syncWords[0]; break;
    case ESetting::kDuration: held = m->Data().syncWords[1]; break;
    case ESetting::kOwn: break;
    }
    if (r->params[w].i != held)
      out.push_back("parameter word " + std::to_string(w) + " (" + SettingName(meaning[w]) + "): the record holds " +
                    std::to_string(r->params[w].i) + " (" + Num(r->params[w].f) + "), the module " +
                    std::to_string(held) + " (" + Num(std::bit_cast<float>(held)) + ")");
  }
  if (r->minimum != m->GetMinimum() || r->maximum != m->GetMaximum())
    out.push_back("range: the record holds " + Num(r->minimum) + " .. " + Num(r->maximum) + ", the module " +
                  Num(m->GetMinimum()) + " .. " + Num(m->GetMaximum()));
  if (m->HasValueTable()) {
    bool same = r->valueTable != nullptr;
    for (int32_t i = 0; same && i < KSModul::kSteps; ++i) same = r->valueTable[i] == m->GetTableValue(i);
    if (!same) out.push_back("value table: the record's differs from the module's");
  }
  if (m->IsType(kTypeLevelLamp) && r->state) {
    const float low = r->state[0][QV_WORD_AT(LevelLampState, low)].f;
    const float high = r->state[0][QV_WORD_AT(LevelLampState, high)].f;
    if (low != DecibelsToPower(m->GetMinimum()) || high != DecibelsToPower(m->GetMaximum()))
      out.push_back("level thresholds: the record holds " + Num(low) + " .. " + Num(high) + " for " +
                    Num(m->GetMinimum()) + " .. " + Num(m->GetMaximum()) + " dB");
  }
  if (IDelayBuffer* delay = m->GetDelayBuffer(); delay && delay->GetLengthMs() != int32_t(m->GetMaximum()))
    out.push_back("delay length: the buffer holds " + std::to_string(delay->GetLengthMs()) + " ms, the module " +
                  Num(m->GetMaximum()));
  if (IRecordBuffer* tape = m->GetRecordBuffer();
      tape && tape->GetLengthMs() != int32_t(std::lround(m->GetMaximum() * 1000.0f)))
    out.push_back("tape length: the buffer holds " + std::to_string(tape->GetLengthMs()) + " ms, the module " +
                  Num(m->GetMaximum()) + " s");
  return out;
}

// Where the module's property dialog shows another range than the module
// holds: it shows the range its routines run on.
std::vector<std::string> DialogDifferences(KSModul* m) {
  std::vector<std::string> out;
  ModalScript script([&](QDialog& d) {
    const std::pair<int32_t, const char*> fields[] = {{prpid::kMin, "Min"}, {prpid::kMax, "Max"}};
    for (const auto& [id, name] : fields) {
      auto* field = Ctl<QLineEdit>(d, id);
      if (!field) continue;
      const float held = id == prpid::kMin ? m->GetMinimum() : m->GetMaximum();
      bool number = false;
      const float shown = field->text().toFloat(&number);
      if (!number || std::fabs(shown - held) > 1e-4f * std::max(1.0f, std::fabs(held)))
        out.push_back(std::string("the dialog's ") + name + " shows \"" + field->text().toStdString() +
                      "\", the module holds " + Num(held));
    }
    // Left open, the dialog closes as Cancel closes it.
  });
  RunModPrp(m);
  return out;
}

// Every setting a property dialog offers, changed: the range, its step
// and MIDI limits, the controller number, soft takeover, a sync's rate and
// length, a buffer's length.
void ChangeEverySetting(QDialog& d) {
  const std::pair<int32_t, const char*> fields[] = {
      {prpid::kMin, "-3.5"},       {prpid::kMax, "7.25"},       {prpid::kStepSize, "0.25"},
      {prpid::kUpperLimit, "100"}, {prpid::kLowerLimit, "10"}, {prpid::kControllerNo, "42"},
  };
  for (const auto& [id, text] : fields)
    if (auto* field = Ctl<QLineEdit>(d, id); field && field->isEnabled() && !field->isReadOnly())
      field->setText(QString::fromUtf8(text));
  if (auto* box = Ctl<QAbstractButton>(d, prpid::kSoftTakeover)) box->click();
  if (auto* rate = Ctl<QComboBox>(d, prpid::kRate)) rate->setCurrentIndex(11);           // "1/8T"
  if (auto* duration = Ctl<QComboBox>(d, prpid::kDuration)) duration->setCurrentIndex(7); // "1/32"
}

// Every type of the catalogue, placed as the Insert menu places it and
// made to run (shown on a scope, or fed by what one shows): what its
// routines read, and the range its dialog shows, equal what the module
// holds, as inserted, after every setting of its dialog was changed and
// applied with OK, and after the ensemble was saved and opened again.
TEST_F(EngineValues, EveryTypeRunsOnTheValuesItsModuleHolds) {
  constexpr int32_t kPerHolder = 20; // modules, each with its scope and maybe its feed
  std::vector<KSModul*> holders;
  // Each module by its holder's label and its child number, its type, and
  // whether it was made to run.
  struct TPlaced {
    std::string where;
    TModuleType type;
    bool runs;
  };
  std::vector<TPlaced> placed;
  for (const testkit::TNamedType& n : testkit::kNamedTypes) {
    if (holders.empty() || holders.back()->GetChildCount() >= 3 * kPerHolder) {
      // An instrument of one voice: a scope shows one voice, and a module
      // of several voices on it would show none.
      KSModul* h = Top()->InsertModule(kTypeInstrument, kPlaceNext, true);
      ASSERT_NE(h, nullptr);
      const std::string label = "Holder " + std::to_string(holders.size() + 1);
      ModalScript script([&](QDialog& d) {
        Type(d, instrdlg::kLabel, label);
        Type(d, instrdlg::kVoices, "1");
        dlgscript::Click(d, kIdOk);
      });
      RunInstrPrp(h);
      ASSERT_EQ(h->GetLabel(), TStr(label.c_str()));
      holders.push_back(h);
    }
    KSModul* holder = holders.back();
    KSModul* m = Insert(n.type, holder);
    ASSERT_NE(m, nullptr) << n.constant;
    const std::string where =
        std::string(holder->GetLabel().CStr()) + "/" + std::to_string(holder->GetChildIndex(m));
    placed.push_back({where, n.type, MakeRun(m)});
  }
  apptest::Settle();
  int32_t running = 0;
  for (const TPlaced& p : placed) running += p.runs ? 1 : 0;
  EXPECT_GT(running, 150) << "modules that run, of " << placed.size();
  auto sweep = [&](const char* when) {
    for (const TPlaced& p : placed) {
      KSModul* m = FindPlaced(p.where);
      if (!m) {
        ADD_FAILURE() << TypeName(p.type) << " at " << p.where << " " << when << ": not found";
        continue;
      }
      if (!p.runs) continue;
      for (const std::string& d : Differences(m)) ADD_FAILURE() << TypeName(p.type) << " " << when << ": " << d;
      for (const std::string& d : DialogDifferences(m))
        ADD_FAILURE() << TypeName(p.type) << " " << when << ": " << d;
    }
  };
  sweep("as inserted");
  for (const TPlaced& p : placed) {
    KSModul* m = FindPlaced(p.where);
    if (!m || !m->IsProcessedCategory()) continue;
    ModalScript script([](QDialog& d) {
      ChangeEverySetting(d);
      dlgscript::Click(d, kIdOk);
    });
    RunModPrp(m);
  }
  sweep("after the dialog's OK");
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "told: " << b.text;
  const size_t told = gui.Boxes().size();
  SaveAndOpen("every type");
  for (size_t i = told; i < gui.Boxes().size(); ++i) ADD_FAILURE() << "told: " << gui.Boxes()[i].text;
  sweep("after save and open");
}

} // namespace
