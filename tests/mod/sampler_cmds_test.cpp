// The sampler and tape deck modules in an ensemble: their audio objects,
// the load, reload, save and export commands driven through scripted file
// dialogs and message boxes, and notes through the MIDI input.
#include "tests/engine/sound_rig.h"
#include "tests/mod/ensemble_fixture.h"
#include "src/engine/module_types.h"

#include "src/engine/audioio.h"
#include "src/audio/buffers.h"
#include "src/engine/engine.h"
#include "src/engine/tables.h"
#include "src/engine/sampler_routines.h"
#include "src/engine/voice_state.h"
#include "src/mod/ensfile.h"
#include "src/mod/modaudio.h"
#include "src/mod/modfile.h"
#include "src/mod/undokind.h"
#include "src/base/settings.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>

namespace {

using ensfix::TEnsembleFixture;

class SamplerModule : public ::testing::Test, public TEnsembleFixture {
protected:
  // Blocks never count as late here, however slow the build.
  void SetUp() override {
    folder = testkit::TempDir("samplercmd");
    SetEngineCounter([]() -> uint64_t { return 0; }, 1000000000);
  }
  void TearDown() override { SetEngineCounter(nullptr, 0); }

  std::string Constant(const std::string& name, float value, int32_t frames = 2000) {
    return soundrig::WriteWav(folder + "/" + name, 44100, {std::vector<float>(size_t(frames), value)});
  }
  // Nothing is left open or paused.
  void ExpectBalanced() {
    EXPECT_EQ(KSModul::GetBracketDepth(), 0);
    EXPECT_EQ(GetEngineLockDepth(), 0);
    EXPECT_FALSE(Driver().IsPaused());
  }
  TEngineRecord* Record(KSModul* m) { return m->GetEngineRecord(); }
  // Points an audio input of every voice at a cell of the test.
  void Feed(KSModul* m, int32_t inPort, float value) {
    float& cell = cells.emplace_back(value);
    TEngineRecord* r = m->GetEngineRecord();
    ASSERT_TRUE(r);
    const int32_t pointer = m->GetInPort(inPort)->GetIndexField();
    for (int32_t v = 0; v < r->voices; ++v) r->inputs[v][pointer] = &cell;
    ResolveAudioInput(r, pointer);
  }

  std::string folder;
  std::deque<float> cells;
  testkit::ScriptedHost gui;
};

TEST_F(SamplerModule, EachTypeOwnsTheAudioObjectItNeeds) {
  struct {
    TModuleType type;
    bool map, delay, record;
    float maximum;
  } const cases[] = {
      {kTypeSampler, true, false, false, 20.0f},        {kTypeSampleLookup, true, false, false, 20.0f},
      {kTypeResynth, true, false, false, 20.0f},        {kTypeStaticDelay, false, true, false, 1000.0f},
      {kTypeDiffuserDelay, false, true, false, 200.0f}, {kTypeScope, false, true, false, 1000.0f},
      {kTypeTapedeck1, false, false, true, 20.0f},      {kTypeTapedeck2, false, false, true, 20.0f},
      {kTypeEventProduct3, false, false, false, 1.0f},
  };
  for (const auto& c : cases) {
    KSModul* m = Insert(Top(), c.type);
    EXPECT_EQ(m->GetSampleMap() != nullptr, c.map) << c.type.type;
    EXPECT_EQ(m->GetDelayBuffer() != nullptr, c.delay) << c.type.type;
    EXPECT_EQ(m->GetRecordBuffer() != nullptr, c.record) << c.type.type;
    EXPECT_EQ(m->GetMaximum(), c.maximum) << c.type.type;
    EXPECT_EQ(m->GetQuality(), 1) << "'Good' by default";
    if (c.delay) {
      EXPECT_EQ(m->GetDelayBuffer()->GetLengthMs(), int32_t(c.maximum));
    }
  }
}

TEST_F(SamplerModule, ATwoEntryMapPlaysTheRightEntryForEachKeyThroughReceive) {
  AddAudioOut();
  KSModul* sampler = Insert(Top(), kTypeSampler);
  KSModul* pitch = Insert(Top(), kTypeNotePitch);
  KSModul* gate = Insert(Top(), kTypeGate);
  {
    TStructureChange bracket(Top());
    ASSERT_EQ(Wire(pitch, 0, sampler, 0), 0);
    ASSERT_EQ(Wire(gate, 0, sampler, 1), 0);
    ASSERT_EQ(Wire(sampler, 0, ens.GetAudioOutModule(), 2), 0);
  }
  IAudioFileMap* map = sampler->GetSampleMap();
  // Short sounds: each note has played out and faded before the next.
  EPtr<IFileName> low = soundrig::NameOf(Constant("low.wav", 0.25f, 500));
  EPtr<IFileName> high = soundrig::NameOf(Constant("high.wav", -0.5f, 500));
  map->Add(low.Get());
  map->Add(high.Get());
  ASSERT_EQ(map->GetCount(), 2);
  map->GetAt(0)->SetLeftSplit(0);
  map->GetAt(1)->SetLeftSplit(72);
  ASSERT_EQ(map->FindForKey(71.0f), map->GetAt(0));
  ASSERT_EQ(map->FindForKey(72.0f), map->GetAt(1));
  Feed(sampler, 2, 1.0f);

  std::vector<float> out(2 * 4000);
  struct {
    int32_t note;
    float value;
  } const keys[] = {{40, 0.25f}, {71, 0.25f}, {72, -0.5f}, {84, -0.5f}};
  for (const auto& k : keys) {
    Midi().Receive(midi::kNoteOn, 0, k.note, 100);
    Driver().Render(nullptr, out.data(), 64);
    bool found = false;
    TEngineRecord* r = Record(sampler);
    for (int32_t v = 0; v < r->voices; ++v) {
      const auto& s = *r->state.Record<SampleVoiceState>(v);
      if (s.player.core.direction == 0 || s.key != float(k.note)) continue;
      found = true;
      EXPECT_EQ(s.player.core.entry, map->FindForKey(float(k.note))) << k.note;
      // The held value of an earlier note has faded well below the sample.
      EXPECT_NEAR(s.player.core.out.currentLeft, k.value, 0.01f) << k.note;
    }
    EXPECT_TRUE(found) << "a voice plays note " << k.note;
    Midi().Receive(midi::kNoteOff, 0, k.note, 0);
    Driver().Render(nullptr, out.data(), 64);
    Driver().Render(nullptr, out.data(), 4000);
  }
}

TEST_F(SamplerModule, LoadOffersMapsToSamplersAndOnlyAudioToLookups) {
  struct {
    TModuleType type;
    const char* title;
  } const cases[] = {{kTypeSampler, "Open Audio-File or Map-File"},
                     {kTypeSampleLookup, "Open Audio-File"},
                     {kTypeTapedeck1, "Open Audio-File"}};
  for (const auto& c : cases) {
    KSModul* m = Insert(Top(), c.type);
    gui.QueueFileCancel();
    m->LoadAudio();
    ASSERT_FALSE(gui.FileDialogs().empty());
    EXPECT_EQ(gui.FileDialogs().back().title, c.title) << c.type.type;
    ExpectBalanced();
  }
  EXPECT_TRUE(gui.Boxes().empty()) << "a cancelled dialog changes nothing";
}

TEST_F(SamplerModule, LoadInstallsTheRoutineOfTheSoundAndQuality) {
  AddAudioOut();
  KSModul* sampler = Insert(Top(), kTypeSamplerLoop);
  {
    TStructureChange bracket(Top());
    ASSERT_EQ(Wire(sampler, 0, ens.GetAudioOutModule(), 2), 0);
  }
  const std::string stereo =
      soundrig::WriteWav(folder + "/stereo.wav", 44100, {std::vector<float>(100, 0.1f), std::vector<float>(100, 0.2f)});
  gui.QueueFileChoice(stereo);
  sampler->LoadAudio();
  ExpectBalanced();
  EXPECT_EQ(sampler->HasAudio(), 1);
  EXPECT_EQ(sampler->HasAudio2(), 1);
  auto slotRoutine = [&] {
    for (int32_t i = 0; i < EngineSlots.count; ++i)
      if (EngineSlots.records[i] == sampler->GetEngineRecord()) return EngineSlots.routines[i];
    return TAudioRoutine(nullptr);
  };
  EXPECT_EQ(slotRoutine(), FindSampleRoutine(135, true, 1, sampler->GetEngineRecord()->voices));
  sampler->SetQuality(2);
  EXPECT_EQ(slotRoutine(), FindSampleRoutine(135, true, 2, sampler->GetEngineRecord()->voices));
  auto& v = *sampler->GetEngineRecord()->state.Record<SampleVoiceState>(0);
  EXPECT_EQ(v.player.core.length, 100);
}

// The quality a saved ensemble holds chooses the routine when it is opened
// again: the voice loop of that quality for a sampler of several voices, for
// each looping type of the family and a quality other than the default.
struct TQualityCase {
  TModuleType type;
  int32_t quality;
};

class SamplerEnsembleQuality : public SamplerModule, public ::testing::WithParamInterface<TQualityCase> {};

TEST_P(SamplerEnsembleQuality, AnOpenedEnsembleRunsTheVoiceLoopOfTheQualityItHolds) {
  const TModuleType type = GetParam().type;
  const int32_t quality = GetParam().quality;
  TopInstr()->SetVoiceCount(4);
  AddAudioOut();
  KSModul* sampler = Insert(Top(), type);
  // The voices reach the mono Audio Out summed.
  KSModul* sum = Insert(Top(), kTypeAudioVoiceCombiner);
  {
    TStructureChange bracket(Top());
    ASSERT_EQ(Wire(sampler, 0, sum, 0), 0);
    ASSERT_EQ(Wire(sum, 0, ens.GetAudioOutModule(), 2), 0);
  }
  const std::string stereo =
      soundrig::WriteWav(folder + "/stereo.wav", 44100, {std::vector<float>(100, 0.1f), std::vector<float>(100, 0.2f)});
  // The grain types' maps analyse a sound as it loads, and offer to save
  // the analysis: no, here and when the ensemble opens again.
  constexpr int kNo = 3;
  const bool analyses = type != kTypeSamplerLoop;
  gui.QueueFileChoice(stereo);
  if (analyses) gui.QueueAnswer(kNo);
  sampler->LoadAudio();
  sampler->SetQuality(quality);
  auto slotRoutine = [](KSModul* m) {
    for (int32_t i = 0; i < EngineSlots.count; ++i)
      if (EngineSlots.records[i] && EngineSlots.records[i] == m->GetEngineRecord()) return EngineSlots.routines[i];
    return TAudioRoutine(nullptr);
  };
  const TAudioRoutine loop = FindSamplerLoop(type.type, true, quality);
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(Record(sampler), nullptr);
  ASSERT_GT(Record(sampler)->voices, 1);
  ASSERT_EQ(slotRoutine(sampler), loop);

  KEnsembleFiles files(ens);
  EPtr<IFileName> name(CreateFileName());
  name->SetPath(TStr((folder + "/quality.ens").c_str()));
  files.SaveEnsemble(*name);
  if (analyses) gui.QueueAnswer(kNo);
  ASSERT_EQ(files.OpenEnsemble(*name), 1);
  KSModul* opened = nullptr;
  for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
    if (Top()->GetChild(i)->IsType(type)) opened = Top()->GetChild(i);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->GetQuality(), quality);
  ASSERT_NE(Record(opened), nullptr);
  EXPECT_GT(Record(opened)->voices, 1);
  EXPECT_EQ(slotRoutine(opened), loop);
  ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(LoopingTypes, SamplerEnsembleQuality,
                         ::testing::Values(TQualityCase{kTypeSamplerLoop, 2}, TQualityCase{kTypeSamplerLoop, 0},
                                           TQualityCase{kTypeResynth, 2}, TQualityCase{kTypeResynth, 0},
                                           TQualityCase{kTypePitchFormer, 2}, TQualityCase{kTypePitchFormer, 0},
                                           TQualityCase{kTypeBeatLoop, 2}, TQualityCase{kTypeBeatLoop, 0}),
                         [](const auto& info) {
                           return "type" + std::to_string(info.param.type.type) + "Quality" +
                                  std::to_string(info.param.quality);
                         });

namespace {
// A text as a stored file holds it: its length, little-endian, then the bytes.
std::vector<uint8_t> Counted(const std::string& text) {
  std::vector<uint8_t> b(4 + text.size());
  for (size_t i = 0; i < 4; ++i) b[i] = uint8_t(text.size() >> (8 * i));
  std::copy(text.begin(), text.end(), b.begin() + 4);
  return b;
}

// The ensemble's bytes with one stored text replaced by another, as another
// writer would have spelled it.
std::vector<uint8_t> Respelled(std::vector<uint8_t> bytes, const std::string& from, const std::string& to) {
  const std::vector<uint8_t> old = Counted(from), now = Counted(to);
  auto at = std::search(bytes.begin(), bytes.end(), old.begin(), old.end());
  EXPECT_NE(at, bytes.end()) << from;
  if (at == bytes.end()) return bytes;
  at = bytes.erase(at, at + ptrdiff_t(old.size()));
  bytes.insert(at, now.begin(), now.end());
  return bytes;
}
} // namespace

// A sampler's sound is found again when the ensemble is opened: a file
// without .wav ending, and a reference that an ensemble made on the other
// platform spells in another case.
TEST_F(SamplerModule, ASoundIsFoundAgainUnderTheNameItsEnsembleGaveIt) {
  struct Row {
    const char* onDisk;  // in folder/Samples
    const char* storedAs; // the name the ensemble's reference holds, when another writer spelled it
    bool windowsFolder;   // the folder as the other platform writes it
  };
  const Row rows[] = {
      {"kick", nullptr, false},
      {"kick v1.2", nullptr, false},
      {"kick.wave", nullptr, false},
      {"AC\\DC kick.wav", nullptr, false},
      {"snare.wav", "SNARE.WAV", true},
      {"hat.aif", "Hat.AIF", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.onDisk);
    const std::string samples = folder + "/Samples";
    std::filesystem::create_directories(samples);
    const std::string path = samples + "/" + r.onDisk;
    Constant("w.wav", 0.25f, 300);
    std::filesystem::rename(folder + "/w.wav", path);
    {
      KSModul* sampler = Insert(Top(), kTypeSampler);
      gui.QueueFileChoice(path);
      sampler->LoadAudio();
      ASSERT_EQ(sampler->GetSampleMap()->GetCount(), 1);
    }
    KEnsembleFiles files(ens);
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(folder + "/sounds.ens"));
    // Without "Backup Soundfiles with Module": the sound comes from its file.
    files.SaveEnsemble(*name);
    if (r.storedAs) {
      std::ifstream saved(folder + "/sounds.ens", std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(saved)), {});
      saved.close();
      bytes = Respelled(bytes, r.onDisk, r.storedAs);
      if (r.windowsFolder) {
        std::string windows = "C:" + folder + "\\SAMPLES";
        std::replace(windows.begin(), windows.end(), '/', '\\');
        bytes = Respelled(bytes, samples, windows);
      }
      std::ofstream(folder + "/sounds.ens", std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const size_t boxes = gui.Boxes().size();
    ASSERT_EQ(files.OpenEnsemble(*name), 1);
    EXPECT_EQ(gui.Boxes().size(), boxes) << "no sound is missing";
    KSModul* opened = nullptr;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->IsType(kTypeSampler)) opened = Top()->GetChild(i);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->GetSampleMap()->GetCount(), 1);
    IAudioFileBuf* sound = opened->GetSampleMap()->GetAt(0)->GetSoundFile();
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->GetState(), soundstate::Loaded);
    EXPECT_EQ(sound->GetSampleBuf()->GetLength(), 300);
    EXPECT_NEAR(sound->GetSampleBuf()->GetSample(150, 0), 0.25f, 1e-3f);
    // The sound keeps the name it was saved under.
    if (!r.storedAs) {
      EXPECT_EQ(sound->GetFileName()->GetPath().Std(), path);
    }
    ExpectBalanced();
    Top()->DeleteChild(opened);
    std::filesystem::remove_all(samples);
  }
}

namespace {
// What holds a sound's reference, each made, opened and saved as the user
// does it: an ensemble with a Sampler, an instrument or a macro saved to its
// own file (Ctrl+E) and inserted from it, a sample map saved from a Sampler
// and loaded into one, an ensemble with a Tapedeck.
enum class THolder { kEnsemble, kInstrument, kMacro, kMap, kTapedeck };

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  const std::vector<uint8_t> counted = Counted(text);
  return std::search(bytes.begin(), bytes.end(), counted.begin(), counted.end()) != bytes.end();
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}
} // namespace

// A sound reference stored relative, as an ensemble made on the other
// platform holds it ("Samples\KICK.WAV" in proj/a.ens, the sound in
// proj/samples/kick.wav): the sound beside the file that holds the
// reference is read, whatever the program's working folder, and never the
// sound of the same name the working folder holds. An undo step reads it as
// the ensemble's own file does. Saved in the same folder the reference is
// kept as it was, byte for byte, "\" and all, and still finds its sound;
// saved in another folder it names the same sound by its full path, which
// an opening from anywhere finds. A tape exported is the file it wrote: a
// save afterwards names that file.
TEST_F(SamplerModule, ARelativeReferenceIsReadBesideItsFileNeverFromTheWorkingFolder) {
  struct Row {
    THolder holder;
    const char* file;   // the holder's file, in the project folder
    const char* sound;  // the sound's file, in the project folder
    const char* stored; // the reference as the other platform's writer spelled it
  };
  const Row rows[] = {
      {THolder::kEnsemble, "a.ens", "samples/kick.wav", "Samples\\KICK.WAV"},
      {THolder::kEnsemble, "a.ens", "kick.wav", "Kick.WAV"},
      {THolder::kEnsemble, "songs/a.ens", "samples/kick.wav", "..\\Samples\\kick.wav"},
      {THolder::kEnsemble, "a.ens", "samples/drums/kick.wav", "Samples\\Drums\\KICK.WAV"},
      {THolder::kEnsemble, "songs/a.ens", "proj/samples/x.wav", "..\\proj\\Samples\\X.WAV"},
      {THolder::kInstrument, "instr/lead.ism", "samples/kick.wav", "..\\SAMPLES\\Kick.wav"},
      {THolder::kMacro, "macros/drum.mdl", "samples/kick.wav", "..\\Samples\\KICK.WAV"},
      {THolder::kMap, "maps/drums.map", "maps/snd/kick.wav", "Snd\\KICK.WAV"},
      {THolder::kTapedeck, "a.ens", "samples/take.wav", "Samples\\TAKE.WAV"},
  };
  KEnsembleFiles files(ens);
  OpenSettings(TStr("Quorvex 2.0"));
  files.GetUndo().SetFolder(TStr(testkit::TempDir("relative-undo").c_str()));
  files.GetUndo().SetUndoEnabled(1);
  files.GetUndo().SetUndoMax(20);
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored);
    const std::string tag = std::to_string(n++);
    const std::string proj = testkit::TempDir("relative-proj" + tag);
    const std::string elsewhere = testkit::TempDir("relative-elsewhere" + tag);
    const std::string sound = proj + "/" + r.sound;
    const std::string holder = proj + "/" + r.file;
    std::filesystem::create_directories(std::filesystem::path(sound).parent_path());
    std::filesystem::create_directories(std::filesystem::path(holder).parent_path());
    // At the processing rate: a tape plays its sound at that rate.
    const int32_t rate = int32_t(EngineConstants.processingRate);
    soundrig::WriteWav(sound, rate, {std::vector<float>(300, 0.25f)});
    // The working folder holds sounds of other samples under the names the
    // reference gives, in both spellings.
    const std::string work = testkit::TempDir("relative-work" + tag);
    for (const std::string& decoy : {Slashed(r.stored), Slashed(r.sound)}) {
      std::filesystem::create_directories(std::filesystem::path(work + "/" + decoy).parent_path());
      soundrig::WriteWav(work + "/" + decoy, rate, {std::vector<float>(900, -0.75f)});
    }
    const std::string neutral = testkit::TempDir("relative-neutral" + tag);
    const bool tape = r.holder == THolder::kTapedeck;

    auto module = [&]() -> KSModul* {
      KSModul* found = nullptr;
      const std::function<void(KSModul*)> walk = [&](KSModul* m) {
        if (m->IsType(tape ? kTypeTapedeck1 : kTypeSampler)) found = m;
        for (int32_t i = 0; i < m->GetChildCount(); ++i) walk(m->GetChild(i));
      };
      walk(Top());
      return found;
    };
    auto clear = [&] {
      while (Top()->GetChildCount() > 0) Top()->DeleteChild(Top()->GetChild(0));
      ASSERT_EQ(SoundPool().Count(), 0);
    };
    auto save = [&](const std::string& path) {
      EPtr<IFileName> name = soundrig::NameOf(path);
      switch (r.holder) {
      case THolder::kEnsemble:
      case THolder::kTapedeck: files.SaveEnsemble(*name); break;
      case THolder::kInstrument:
      case THolder::kMacro: KModulFile::SaveModuleFile(*name, *Top()->GetChild(0), files); break;
      case THolder::kMap:
        gui.QueueAnswer(3); // no copy of the sounds in the map file
        module()->GetSampleMap()->Save(name.Get());
        break;
      }
    };
    auto open = [&](const std::string& path) {
      EPtr<IFileName> name = soundrig::NameOf(path);
      switch (r.holder) {
      case THolder::kEnsemble:
      case THolder::kTapedeck: ASSERT_EQ(files.OpenEnsemble(*name), 1); break;
      case THolder::kInstrument:
      case THolder::kMacro: ASSERT_NE(Top()->InsertModuleFile(*name, kPlaceNext, true), nullptr); break;
      case THolder::kMap:
        gui.QueueFileChoice(path);
        Insert(Top(), kTypeSampler)->LoadAudio();
        break;
      }
    };
    // The sound that was read: the one beside the holder, never the decoy.
    auto expectTheSound = [&](const std::string& when) {
      SCOPED_TRACE(when);
      KSModul* m = module();
      ASSERT_NE(m, nullptr);
      if (tape) {
        IRecordBuffer* deck = m->GetRecordBuffer();
        ASSERT_EQ(deck->GetRecordedLength(), 300);
        EXPECT_NEAR(deck->GetAudioBuf()->GetSample(150, 0), 0.25f, 1e-3f);
        EXPECT_EQ(deck->GetFileName()->GetPath().Std(), sound);
        return;
      }
      ASSERT_EQ(m->GetSampleMap()->GetCount(), 1);
      IAudioFileBuf* s = m->GetSampleMap()->GetAt(0)->GetSoundFile();
      ASSERT_EQ(s->GetState(), soundstate::Loaded);
      ASSERT_EQ(s->GetSampleBuf()->GetLength(), 300);
      EXPECT_NEAR(s->GetSampleBuf()->GetSample(150, 0), 0.25f, 1e-3f);
      EXPECT_EQ(s->GetFileName()->GetPath().Std(), sound);
    };

    // Made with the sound chosen in the load dialog, saved, and the saved
    // reference spelled as the other platform's writer spells it.
    KSModul* parent = r.holder == THolder::kInstrument ? Insert(Top(), kTypeInstrument)
                      : r.holder == THolder::kMacro    ? Insert(Top(), kTypeMacro)
                                                       : Top();
    gui.QueueFileChoice(sound);
    Insert(parent, tape ? kTypeTapedeck1 : kTypeSampler)->LoadAudio();
    ASSERT_NO_FATAL_FAILURE(expectTheSound("made"));
    save(holder);
    std::vector<uint8_t> bytes = FileBytes(holder);
    const std::string stored = r.stored;
    const size_t cut = stored.rfind('\\');
    if (tape) {
      bytes = Respelled(bytes, sound, stored);
    } else {
      const std::string file = std::filesystem::path(sound).filename().string();
      bytes = Respelled(bytes, file, cut == std::string::npos ? stored : stored.substr(cut + 1));
      bytes = Respelled(bytes, std::filesystem::path(sound).parent_path().string(),
                        cut == std::string::npos ? "" : stored.substr(0, cut));
    }
    PutBytes(holder, bytes);
    ASSERT_NO_FATAL_FAILURE(clear());

    const size_t boxes = gui.Boxes().size();
    for (const std::string& from : {work, neutral}) {
      testkit::TWorkIn here(from);
      ASSERT_NO_FATAL_FAILURE(open(holder));
      ASSERT_NO_FATAL_FAILURE(expectTheSound("opened in " + from));
      ASSERT_NO_FATAL_FAILURE(clear());
    }
    EXPECT_EQ(gui.Boxes().size(), boxes) << "nothing is missing";

    // Saved where it was read, the reference is kept as it was; an undo step
    // before it reads the sound as the ensemble's own file does.
    testkit::TWorkIn here(work);
    ASSERT_NO_FATAL_FAILURE(open(holder));
    if (r.holder == THolder::kEnsemble) {
      ens.AddUndoStep(UndoKind::kInsertModule, Top());
      Insert(Top(), kTypeFader);
      ASSERT_TRUE(files.GetUndo().Undo());
      ASSERT_EQ(Top()->GetChildCount(), 1) << "the Fader undone";
      ASSERT_NO_FATAL_FAILURE(expectTheSound("after an undo"));
    }
    save(holder);
    const std::vector<uint8_t> kept = FileBytes(holder);
    // The reference's bytes: a tape's path, or a map entry's folder and name
    // one after the other.
    std::vector<uint8_t> reference = Counted(tape ? stored : cut == std::string::npos ? "" : stored.substr(0, cut));
    if (!tape) {
      const std::vector<uint8_t> name = Counted(cut == std::string::npos ? stored : stored.substr(cut + 1));
      reference.insert(reference.end(), name.begin(), name.end());
    }
    EXPECT_NE(std::search(kept.begin(), kept.end(), reference.begin(), reference.end()), kept.end())
        << "the reference is written back as it was stored, byte for byte";
    // The full path of the sound (a tape's) or of its folder (a map entry's).
    const std::string full = tape ? sound : std::filesystem::path(sound).parent_path().string();
    EXPECT_FALSE(Holds(kept, full)) << "no full path where the reference was relative";
    ASSERT_NO_FATAL_FAILURE(clear());
    {
      testkit::TWorkIn there(neutral);
      ASSERT_NO_FATAL_FAILURE(open(holder));
      ASSERT_NO_FATAL_FAILURE(expectTheSound("saved where it was read and opened again"));
    }

    // Saved in another folder: the same sound by its full path, found from
    // any working folder.
    const std::string moved = elsewhere + "/" + std::filesystem::path(holder).filename().string();
    save(moved);
    ASSERT_NO_FATAL_FAILURE(clear());
    const std::vector<uint8_t> away = FileBytes(moved);
    EXPECT_TRUE(Holds(away, full));
    {
      testkit::TWorkIn there(neutral);
      ASSERT_NO_FATAL_FAILURE(open(moved));
      ASSERT_NO_FATAL_FAILURE(expectTheSound("saved elsewhere and opened again"));
      ASSERT_NO_FATAL_FAILURE(clear());
    }
    if (tape) {
      // Exported, the tape is the file written from then on: the ensemble
      // saved where it was read names that file, not the reference it was
      // read by, and opens with the sound exported though the file it was
      // read from holds another one since.
      testkit::TWorkIn there(neutral);
      ASSERT_NO_FATAL_FAILURE(open(holder));
      const std::string exported = proj + "/exports/take 2.wav";
      std::filesystem::create_directories(proj + "/exports");
      gui.QueueFileChoice(exported);
      module()->ExportAudio();
      save(holder);
      const std::vector<uint8_t> after = FileBytes(holder);
      EXPECT_FALSE(Holds(after, Slashed(stored))) << "the reference the tape was read by";
      EXPECT_TRUE(Holds(after, exported)) << "the file exported";
      ASSERT_NO_FATAL_FAILURE(clear());
      soundrig::WriteWav(sound, rate, {std::vector<float>(900, -0.75f)});
      ASSERT_NO_FATAL_FAILURE(open(holder));
      IRecordBuffer* deck = module()->GetRecordBuffer();
      EXPECT_EQ(deck->GetRecordedLength(), 300);
      EXPECT_NEAR(deck->GetAudioBuf()->GetSample(150, 0), 0.25f, 1e-3f);
      EXPECT_EQ(deck->GetFileName()->GetPath().Std(), exported);
      ASSERT_NO_FATAL_FAILURE(clear());
    }
    EXPECT_EQ(gui.Boxes().size(), boxes + (r.holder == THolder::kMap ? 2 : 0)) << "nothing is missing";
  }
}

TEST_F(SamplerModule, FailedLoadReloadAndSaveShowTheErrorAndCloseEverything) {
  AddAudioOut();
  KSModul* sampler = Insert(Top(), kTypeSampler);
  KSModul* deck = Insert(Top(), kTypeTapedeck1);
  const std::string bad = folder + "/bad.wav";
  FILE* f = std::fopen(bad.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fputs("not a sound", f);
  std::fclose(f);

  gui.QueueAnswer(0);
  gui.QueueFileChoice(bad);
  sampler->LoadAudio();
  ExpectBalanced();
  ASSERT_EQ(gui.Boxes().size(), 1u) << "the load error is shown";
  EXPECT_EQ(sampler->HasAudio(), 0);

  gui.QueueAnswer(0);
  gui.QueueFileChoice(bad);
  deck->LoadAudio();
  ExpectBalanced();
  EXPECT_EQ(gui.Boxes().size(), 2u);
  EXPECT_EQ(deck->GetMaximum(), 0.0f) << "a failed tape load leaves no length";

  // A sound that goes away before a reload.
  const std::string good = Constant("good.wav", 0.5f, 500);
  gui.QueueFileChoice(good);
  sampler->LoadAudio();
  ASSERT_EQ(sampler->HasAudio(), 1);
  std::remove(good.c_str());
  const size_t boxes = gui.Boxes().size();
  for (size_t i = 0; i < 4; ++i) gui.QueueAnswer(0);
  sampler->ReloadAudio();
  ExpectBalanced();
  EXPECT_GT(gui.Boxes().size(), boxes) << "the reload error is shown";
  EXPECT_EQ(sampler->HasAudio(), 1) << "the sound stays as it was";

  // Exporting into a folder that does not exist.
  gui.QueueAnswer(0);
  gui.QueueFileChoice(folder + "/missing/take.wav");
  deck->ExportAudio();
  ExpectBalanced();
}

TEST_F(SamplerModule, ATapeDeckLoadsExportsAndSavesItsRecording) {
  AddAudioOut();
  KSModul* deck = Insert(Top(), kTypeTapedeck1);
  const int32_t rate = int32_t(EngineConstants.processingRate);
  const std::string take =
      soundrig::WriteWav(folder + "/take.wav", rate, {std::vector<float>(size_t(rate / 10), 0.5f)});
  gui.QueueFileChoice(take);
  deck->LoadAudio();
  ExpectBalanced();
  EXPECT_NEAR(deck->GetMaximum(), 0.1f, 0.0011f) << "the length in seconds (whole ms)";
  EXPECT_EQ(deck->HasAudio(), 1);
  EXPECT_EQ(deck->HasAudio2(), 1);
  EXPECT_EQ(deck->GetRecordBuffer()->GetRecordedLength(), rate / 10);

  gui.QueueFileChoice(folder + "/copy.wav");
  deck->ExportAudio();
  ExpectBalanced();
  EPtr<IFileName> copy = soundrig::NameOf(folder + "/copy.wav");
  EXPECT_EQ(copy->Exists(), 1);
  EXPECT_EQ(gui.FileDialogs().back().title, "Save Audio File");

  gui.QueueFileCancel();
  deck->ExportAudio();
  ExpectBalanced();
}

TEST_F(SamplerModule, AMapEditOutsideABracketSetsTheVoicesUpUnderTheLock) {
  AddAudioOut();
  KSModul* sampler = Insert(Top(), kTypeSampler);
  {
    TStructureChange bracket(Top());
    ASSERT_EQ(Wire(sampler, 0, ens.GetAudioOutModule(), 2), 0);
  }
  EPtr<IFileName> sound = soundrig::NameOf(Constant("one.wav", 0.5f, 300));
  sampler->GetSampleMap()->Add(sound.Get());
  // A dialog's edit: the voices learn the new step at once.
  sampler->GetSampleMap()->GetAt(0)->SetRootKey(48);
  auto& v = *sampler->GetEngineRecord()->state.Record<SampleVoiceState>(0);
  EXPECT_EQ(v.player.core.baseStep, sampler->GetSampleMap()->GetAt(0)->GetStep());
  EXPECT_EQ(GetEngineLockDepth(), 0);
}

TEST_F(SamplerModule, ProcessorLoadIsTheSlotsUsageSummedOverChildren) {
  AddAudioOut();
  KSModul* loose = Insert(Top(), kTypeSampler);
  EXPECT_EQ(loose->UpdateCpuLoad(true), 0.0f) << "no children, no record";
  KSModul* delay = Insert(Top(), kTypeStaticDelay);
  {
    TStructureChange bracket(Top());
    ASSERT_EQ(Wire(delay, 0, ens.GetAudioOutModule(), 2), 0);
  }
  ASSERT_TRUE(delay->GetEngineRecord());
  Driver().SetSlotMeasuring(true);
  std::vector<float> out(2 * 256);
  Driver().Render(nullptr, out.data(), 256);
  int32_t slot = -1;
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] == delay->GetEngineRecord()) slot = i;
  ASSERT_GE(slot, 0);
  EXPECT_EQ(delay->UpdateCpuLoad(true), Driver().GetSlotUsage(slot));
  const float total = Top()->UpdateCpuLoad(true);
  EXPECT_GE(total, delay->GetCpuLoad());
  EXPECT_EQ(delay->UpdateCpuLoad(false), 0.0f) << "without measuring";
  Driver().SetSlotMeasuring(false);
}

} // namespace
