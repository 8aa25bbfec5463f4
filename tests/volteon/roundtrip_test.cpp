// What an ensemble keeps across File > Save Ensemble As and File > Open, for
// every module type the catalogue lists: each type is inserted, the sampler
// types and tape decks are loaded with sounds and an instrument's options
// are turned on; after the file was saved and opened again every module
// holds what it held before, field by field, and a difference names the
// type and the field. A tape deck's recording that is in no sound file is
// told when saving.
#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "src/audio/buffers.h"
#include "src/audio/samplemap.h"
#include "src/audio/soundpool.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/engine/offline.h"
#include "src/midi/midi.h"
#include "src/mod/ensemble.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/moddata.h"
#include "src/mod/modul_def.h"
#include "src/mod/port.h"
#include "src/volteon/commands.h"
#include "src/volteon/volteon.h"
#include "tests/common/named_types.h"
#include "tests/common/testkit.h"
#include "tests/engine/sound_rig.h"
#include "tests/volteon/appfixture.h"
#include "src/engine/module_types.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenuBar>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kYes = 2;

TMidiInOut* MakeQuietMidi(IMidiOwner* owner) { return new TNoMidi(owner); }

// ---- What a module holds, as named texts

using TFacts = std::vector<std::pair<std::string, std::string>>;

std::string Text(const TStr& t) { return t.Std(); }
std::string Num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.9g", v);
  return b;
}
// Formatted and appended rather than "(" + std::to_string(...): GCC 12 at -O2
// takes a literal prepended to a temporary for an overlapping copy.
std::string Place(TPnt p) {
  char b[48];
  std::snprintf(b, sizeof b, "(%ld, %ld)", long(p.X()), long(p.Y()));
  return b;
}
std::string Rect(const TArea& a) {
  char b[96];
  std::snprintf(b, sizeof b, "(%ld, %ld, %ld, %ld)", long(a.Left()), long(a.Top()), long(a.Right()), long(a.Bottom()));
  return b;
}
template <class F> std::string Join(int32_t n, F&& item) {
  std::string s;
  for (int32_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += item(i);
  }
  return s;
}

// A module's place below a node: the child numbers on the way down.
std::string PathBelow(const KSModul* m, const KSModul* node) {
  std::string path;
  for (; m && m != node; m = m->GetParent())
    path.insert(0, std::to_string(m->GetParent() ? m->GetParent()->GetChildIndex(m) : -1)).insert(0, 1, '/');
  return path;
}

std::string TypeName(TModuleType type) {
  for (const testkit::TNamedType& n : testkit::kNamedTypes)
    if (n.type == type) return n.constant;
  return std::to_string(type.category) + ":" + std::to_string(type.type);
}

void InstrumentFacts(const KSModul& m, TFacts& f) {
  const KInstr* in = m.GetOwnInstr();
  auto add = [&f](const char* k, std::string v) { f.emplace_back(k, std::move(v)); };
  add("voices", std::to_string(in->GetVoices()) + " " + std::to_string(in->GetMaxUnison()) + " " +
                    std::to_string(in->GetMinUnison()));
  add("key range", std::to_string(in->GetLowerKey()) + ".." + std::to_string(in->GetUpperKey()));
  add("sustain and hold controllers",
      std::to_string(in->GetSustainController()) + " " + std::to_string(in->GetHoldController()));
  add("note shift", std::to_string(in->GetNoteShift()));
  add("MIDI channel", std::to_string(in->GetMidiChannel()));
  add("tune", Num(in->GetOwnTune()));
  add("unison spread", Num(in->GetUnisonSpread()));
  add("snapshot recall by MIDI", std::to_string(in->IsSnapRecallByMidi()));
  add("snapshot recall by parent", std::to_string(in->IsProgramMapEnabled()));
  add("structure hidden", std::to_string(in->IsStructureHidden()));
  add("option All Incremental", std::to_string(in->IsAllIncremental()));
  add("option Soft Takeover", std::to_string(in->IsSoftTakeover()));
  add("option Panel to MIDI Out", std::to_string(in->IsPanelToMidiOut()));
  add("option Remote to MIDI Out", std::to_string(in->IsRemoteToMidiOut()));
  add("snapshots", Join(KInstr::kSnaps, [in](int32_t i) {
        return in->IsSnapStored(i) ? std::to_string(i) + "=" + Text(in->GetSnapName(i)) : std::string();
      }));
  add("panel list", Join(m.GetPanelModuleCount(), [&m](int32_t i) { return PathBelow(m.GetPanelModule(i), &m); }));
}

void AudioFacts(const KSModul& m, TFacts& f) {
  auto add = [&f](const char* k, std::string v) { f.emplace_back(k, std::move(v)); };
  if (IDelayBuffer* delay = m.GetDelayBuffer()) add("delay length", std::to_string(delay->GetLengthMs()));
  if (IRecordBuffer* tape = m.GetRecordBuffer()) {
    add("tape sound file", Text(tape->GetFileName()->GetPath()));
    add("tape recorded frames", std::to_string(tape->GetRecordedLength()));
    add("tape length ms", std::to_string(tape->GetLengthMs()));
  }
  if (IAudioFileMap* map = m.GetSampleMap()) {
    add("map flags", std::to_string(map->GetMapFlag()) + " " + std::to_string(map->GetNoStereo()));
    add("map sounds", Join(map->GetCount(), [map](int32_t i) {
          IAudioFileMapEntry* e = map->GetAt(i);
          IAudioFileBuf* sound = e ? e->GetSoundFile() : nullptr;
          return sound ? Text(sound->GetFileName()->GetPath()) : std::string("(none)");
        }));
  }
}

// Everything a file keeps of a module and everything insertion gives it.
// The reader marks every module outside processing until processing is
// rebuilt, and a module nothing needs is marked by the rebuild: neither is
// a value of the module.
TFacts FactsOf(KSModul& m) {
  constexpr uint32_t kProcessingMarks = (1u << 3) | (1u << 4);
  TFacts f;
  auto add = [&f](std::string k, std::string v) { f.emplace_back(std::move(k), std::move(v)); };
  // A file keeps a terminal of a mono signal kind as the poly kind of its
  // signal on a mono module: the two are one.
  const bool terminal = m.IsCategory(kCatInTerminal) || m.IsCategory(kCatOutTerminal);
  auto kind = [&m, terminal](int32_t k) { return std::to_string(terminal && m.IsMono() ? k | 1 : k); };
  add("type", std::to_string(m.GetCategory()) + ":" + (terminal ? kind(m.GetTypeIndex())
                                                                : std::to_string(m.GetTypeIndex())));
  add("label", Text(m.GetLabel()));
  add("help", Text(m.GetHelp()));
  add("mono", std::to_string(m.IsMono()));
  char flags[16];
  std::snprintf(flags, sizeof flags, "%08x", m.GetFlagsWord() & ~kProcessingMarks);
  add("flags", flags);
  add("box place", Place(m.GetPos()));
  add("terminal number", std::to_string(m.GetTerminalNo()));
  add("state sizes", std::to_string(m.GetEventOutputCount()) + " " + std::to_string(m.GetAudioInputCount()) + " " +
                         std::to_string(m.GetStateWordCount()));
  add("in-ports", std::to_string(m.GetInPortCount()));
  for (int32_t i = 0; i < m.GetInPortCount(); ++i) {
    const KInPort* p = m.GetInPort(i);
    add("in-port " + std::to_string(i),
        kind(p->GetKind()) + " " + std::to_string(p->GetIndexField()) + " " + Text(p->GetLabel()) + " | " +
            Text(p->GetInfo()) + " | " + std::to_string(p->GetFlags()) + " wires " +
            Join(p->GetWireCount(), [p](int32_t w) {
              return std::to_string(p->GetSourceChild(w)) + "." + std::to_string(p->GetSourcePort(w));
            }));
  }
  add("out-ports", std::to_string(m.GetOutPortCount()));
  for (int32_t i = 0; i < m.GetOutPortCount(); ++i) {
    const KOutPort* p = m.GetOutPort(i);
    add("out-port " + std::to_string(i), kind(p->GetKind()) + " " + std::to_string(p->GetIndexField()) +
                                             " " + Text(p->GetLabel()) + " | " + Text(p->GetInfo()) + " | " +
                                             std::to_string(p->GetFlags()));
  }
  add("control style", std::to_string(m.GetCtrlStyle()));
  add("display size", Place(m.GetDisplaySize()));
  // A macro's frame takes its place from the controls inside it, and an
  // instrument's frame shows on the ensemble panel only: their records keep
  // no other place.
  if (!m.IsCategory(kCatMacro) && !m.IsCategory(kCatInstrument))
    add("instrument panel place", Place(m.GetInstrCtrlPos()));
  if (!m.IsCategory(kCatMacro)) add("ensemble panel place", Place(m.GetEnsCtrlPos()));
  add("range", Num(m.GetMinimum()) + " .. " + Num(m.GetMaximum()));
  add("MIDI limits", std::to_string(m.GetMidiLower()) + " .. " + std::to_string(m.GetMidiUpper()));
  add("controller", std::to_string(m.GetControllerNo()));
  add("control step", std::to_string(m.GetControlStep()));
  add("step size", Num(m.GetStepSize()));
  add("snapshot isolation", std::to_string(m.IsSnapIsolate()));
  // The word means soft takeover only to the controls, which files keep it for.
  if (m.IsCategory(kCatSource) || m.IsCategory(kCatSwitch)) add("soft takeover", std::to_string(m.IsSoftTakeover()));
  if (m.HasValueTable())
    add("value table", Join(KSModul::kSteps, [&m](int32_t i) { return Num(m.GetTableValue(i)); }));
  if (m.IsSnapControl()) add("snapshot steps", Join(KSModul::kSteps, [&m](int32_t i) {
                               return std::to_string(m.GetSnapStep(i));
                             }));
  if (m.IsType(kTypeClockSync))
    add("sync words", std::to_string(m.Data().syncWords[0]) + " " + std::to_string(m.Data().syncWords[1]));
  if (m.IsMacroOrInstrument()) {
    add("panel window", std::to_string(m.GetPanelWndState()) + " " + Place(m.GetPanelWndPos()) + " " +
                            Rect(m.GetPanelWndArea()));
    add("structure window", std::to_string(m.GetStructWndState()) + " " + Place(m.GetStructWndPos()) + " " +
                                Rect(m.GetStructWndArea()));
  }
  AudioFacts(m, f);
  if (m.GetOwnInstr()) InstrumentFacts(m, f);
  return f;
}

// ---- The ensemble of every type

class RoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    OpenSettings("RoundTripTest");
    for (const char* name : {setting::InstrDir, setting::MacroDir, setting::EnsWorkDir, setting::InstrWorkDir,
                             setting::MacroWorkDir, setting::AudioWorkDir, setting::LastEnsPath})
      DeleteSetting(TStr(name));
    install = testkit::TempDir("roundtrip-install");
    OverrideProgramPath(TStr((install + "/bin/Quorvex").c_str()));
    fs::create_directories(install + "/bin");
    fs::copy_file(QV_BUILD_TREE "/bin/new.ens", install + "/bin/new.ens");
    for (const char* lib : {"Ensembles", "Instruments", "Macros"}) fs::create_directories(install + "/Library/" + lib);
    tmp = testkit::TempDir("roundtrip-tmp");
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
  static void Settle() { apptest::Settle(); }
  void Menu(int32_t id) { apptest::ChooseMenuItem(dapp->MainFrame()->menuBar(), id); }
  // File > Save Ensemble As, then File > Open of the same file.
  void SaveAndOpen(const std::string& path) {
    gui.QueueFileChoice(path);
    Menu(cmd::kSaveEnsembleAs);
    gui.QueueFileChoice(path);
    Menu(cmd::kOpen);
  }
  // The instruments that hold the inserted modules, by label.
  static constexpr const char* kHolder = "Holder ";
  std::vector<KSModul*> Holders() {
    std::vector<KSModul*> found;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Text(Top()->GetChild(i)->GetLabel()).rfind(kHolder, 0) == 0) found.push_back(Top()->GetChild(i));
    return found;
  }
  // Every module of the holders, by its place: the holder's label and the
  // child numbers below it.
  std::map<std::string, std::pair<TModuleType, TFacts>> Census() {
    std::map<std::string, std::pair<TModuleType, TFacts>> all;
    for (KSModul* holder : Holders())
      holder->Walk([&](KSModul* m) {
        all[Text(holder->GetLabel()) + PathBelow(m, holder)] = {m->GetType(), FactsOf(*m)};
      });
    return all;
  }

  testkit::ScriptedHost gui;
  std::string install, tmp;
  std::unique_ptr<DApp> dapp;
  TVolteon* app = nullptr;
  TMidiMaker previousMidi = nullptr;
};

// Every type of the catalogue, saved and opened again: each value of each
// module reads back as it was, or the type and the field are named.
TEST_F(RoundTrip, EveryModuleTypeReadsBackWhatItHeld) {
  // Sounds for the sampler types, and a tape sound of a second and a half:
  // WAV files without the .wav ending, as a user's files may be named, which
  // the file must name as they are.
  const std::string sound = soundrig::WriteWav(tmp + "/short", 44100, {std::vector<float>(2205, 0.25f)});
  const std::string take = soundrig::WriteWav(tmp + "/take v1.2", 44100, {std::vector<float>(66150, 0.5f)});

  // The holders: instruments of at most this many modules each.
  constexpr int32_t kPerHolder = 60;
  std::vector<KSModul*> holders;
  auto holder = [&]() {
    if (holders.empty() || holders.back()->GetChildCount() >= kPerHolder) {
      KSModul* h = Top()->InsertModule(kTypeInstrument, kPlaceNext, false);
      EXPECT_NE(h, nullptr);
      h->SetLabel(TStr((kHolder + std::to_string(holders.size() + 1)).c_str()));
      holders.push_back(h);
    }
    return holders.back();
  };
  for (const testkit::TNamedType& n : testkit::kNamedTypes) {
    KSModul* into = holder();
    KSModul* made = into->InsertModule(n.type, kPlaceNext, false);
    ASSERT_NE(made, nullptr) << n.constant;
    if (made->IsCategory(kCatMacro) || made->IsCategory(kCatInstrument)) {
      // Controls inside: the macro's on its instrument's panel list, the
      // inner instrument's on its own.
      ASSERT_NE(made->InsertModule(kTypeFader, kPlaceNext, false), nullptr);
      ASSERT_NE(made->InsertModule(kTypeButton, kPlaceNext, false), nullptr);
    }
    if (made->IsTapedeck() || made->IsSamplerFamily()) {
      // The re-synthesis types analyse their sound and offer to keep the
      // analysis in it: Yes, so that the file reads back analysed.
      const bool analysed = made->IsType(kTypeBeatLoop) || made->IsType(kTypeResynth) ||
                            made->IsType(kTypePitchFormer);
      if (analysed) gui.QueueAnswer(kYes);
      gui.QueueFileChoice(made->IsTapedeck()
                              ? take
                              : analysed ? soundrig::WriteWav(tmp + "/" + n.constant + ".wav", 44100,
                                                              {std::vector<float>(2205, 0.25f)})
                                         : sound);
      made->LoadAudio();
    }
  }
  // The options of the holder of the fader reach every control it lists.
  KInstr* options = nullptr;
  for (KSModul* h : holders)
    for (int32_t i = 0; i < h->GetChildCount(); ++i)
      if (h->GetChild(i)->IsType(kTypeFader)) options = h->GetOwnInstr();
  ASSERT_NE(options, nullptr);
  options->SetAllIncremental(true);
  options->SetSoftTakeover(true);
  options->SetPanelToMidiOut(true);
  options->SetRemoteToMidiOut(true);
  Settle();
  const size_t asked = gui.Boxes().size();
  ASSERT_EQ(asked, 3u) << "only the offers to keep the analyses";

  const auto before = Census();
  SaveAndOpen(tmp + "/every type.ens");
  for (size_t i = asked; i < gui.Boxes().size(); ++i)
    ADD_FAILURE() << gui.Boxes()[i].caption << ": " << gui.Boxes()[i].text;
  const auto after = Census();

  EXPECT_EQ(after.size(), before.size()) << "modules read back";
  for (const auto& [where, was] : before) {
    auto it = after.find(where);
    if (it == after.end()) {
      ADD_FAILURE() << TypeName(was.first) << " at " << where << " did not read back";
      continue;
    }
    const TFacts& now = it->second.second;
    std::map<std::string, std::string> read(now.begin(), now.end());
    for (const auto& [field, value] : was.second) {
      auto f = read.find(field);
      const std::string got = f == read.end() ? std::string("(missing)") : f->second;
      EXPECT_EQ(got, value) << TypeName(was.first) << " at " << where << ": " << field;
    }
    EXPECT_EQ(now.size(), was.second.size()) << TypeName(was.first) << " at " << where << ": fields";
  }
}

// A tape deck's recording is in no sound file until it is exported: saving
// says so and still writes the file; once exported, the saved file names
// the sound and opening it brings the recording back.
TEST_F(RoundTrip, ARecordingInNoSoundFileIsToldWhenSavingAndKeptOnceExported) {
  // A deck that records while a toggle button is on, into the ensemble
  // that File > New Ensemble gives; the frames it recorded.
  auto record = [this]() -> KSModul* {
    Menu(cmd::kNewEnsemble);
    KSModul* out = app->GetEnsemble()->GetAudioOutModule();
    KSModul* tape = Top()->InsertModule(kTypeTapedeck1, kPlaceNext, false);
    KSModul* rec = Top()->InsertModule(kTypeButton, kPlaceNext, false);
    if (!out || !tape || !rec) return nullptr;
    tape->SetLabel(TStr("Take"));
    {
      TStructureChange wiring(Top());
      EXPECT_EQ(tape->GetInPort(0)->Connect(rec->GetOutPort(0)), 0) << "the button starts and stops recording";
      EXPECT_EQ(out->GetInPort(2)->Connect(tape->GetOutPort(0)), 0) << "the deck plays into the Audio Out";
    }
    auto* driver = dynamic_cast<TOfflineAudio*>(app->GetEnsemble()->GetAudio());
    if (!driver || !tape->GetEngineRecord()) return nullptr;
    std::vector<float> block(2 * 441);
    rec->SetControlStep(64);
    for (int i = 0; i < 10; ++i) driver->Render(nullptr, block.data(), 441);
    rec->SetControlStep(64);
    return tape;
  };
  struct Case {
    const char* what;
    bool exported;
    bool told;
    bool keeps;
  };
  for (const Case c : {Case{"only in memory", false, true, false}, Case{"exported", true, false, true}}) {
    SCOPED_TRACE(c.what);
    KSModul* tape = record();
    ASSERT_NE(tape, nullptr);
    const int32_t recorded = tape->GetRecordBuffer()->GetRecordedLength();
    ASSERT_GE(recorded, 4410) << "ten blocks were recorded";
    if (c.exported) {
      gui.QueueFileChoice(tmp + "/take.wav");
      tape->ExportAudio();
    }
    const std::string path = tmp + "/" + c.what + ".ens";
    const size_t boxes = gui.Boxes().size();
    if (c.told) gui.QueueAnswer(0);
    gui.QueueFileChoice(path);
    Menu(cmd::kSaveEnsembleAs);
    ASSERT_EQ(gui.Boxes().size() - boxes, c.told ? 1u : 0u) << "told when saving";
    if (c.told) {
      const std::string& text = gui.Boxes().back().text;
      EXPECT_NE(text.find("\"Take\""), std::string::npos) << text;
      EXPECT_NE(text.find("Export Audio"), std::string::npos) << text;
    }
    EXPECT_TRUE(fs::exists(path)) << "the save still completes";
    gui.QueueFileChoice(path);
    Menu(cmd::kOpen);
    KSModul* opened = nullptr;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->IsType(kTypeTapedeck1)) opened = Top()->GetChild(i);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->GetRecordBuffer()->GetRecordedLength(), c.keeps ? recorded : 0);
  }
}

} // namespace
