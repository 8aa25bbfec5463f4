// The sample players' voice loops leave every voice as the per-voice
// routines do, bit for bit, with every kernel build: every type, channel
// layout and quality, forward and backward, looping (plain and alternating)
// and not, while pitches, gates and inputs change under them; and so do the
// grain chains of "Resynth", "Pitch Former" and "Beat Loop", their grains
// placed freely and by the sound's analysis, while gates, the clock and
// their inputs change under them.
#include "tests/engine/kernel_rig.h"
#include "tests/engine/sound_rig.h"
#include "src/engine/module_types.h"

#include "src/audio/samplemap.h"
#include "src/engine/event_ids.h"
#include "src/engine/routine_registry.h"
#include "src/engine/sampler_routines.h"
#include "src/engine/voice_state.h"

#include <cmath>
#include <deque>
#include <limits>
#include <set>

namespace {

using rig::TRig;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// How the sound file's entry plays.
enum EPlay { kOnce, kLooping, kAlternatingBackward, kLoopInRelease };

struct TPlayerCase {
  TModuleType type;
  bool stereoSound;
  EPlay play;
  int32_t frames;  // of the sound
};

std::string CaseName(const TPlayerCase& c) {
  static const char* const kPlay[] = {"Once", "Looping", "AlternatingBackward", "LoopInRelease"};
  return "type" + std::to_string(c.type.type) + (c.stereoSound ? "Stereo" : "Mono") + kPlay[c.play] +
         std::to_string(c.frames) + "Frames";
}

// A sound that is not a ramp (so each kernel reads something it can get
// wrong), at a rate other than the engine's.
std::string WriteSound(const TPlayerCase& c, const std::string& tag) {
  std::vector<std::vector<float>> channels(c.stereoSound ? 2 : 1, std::vector<float>(size_t(c.frames)));
  for (size_t ch = 0; ch < channels.size(); ++ch)
    for (int32_t k = 0; k < c.frames; ++k)
      channels[ch][size_t(k)] = 0.6f * std::sin(0.37f * float(k) * float(ch + 1)) + 0.3f * std::sin(0.011f * float(k * k));
  soundrig::TLoop loop{uint32_t(c.frames / 4), uint32_t(c.frames * 3 / 4), c.play == kAlternatingBackward};
  return soundrig::WriteWav(testkit::TempDir(tag) + "/sound.wav", 32000, channels, c.play == kOnce ? nullptr : &loop);
}

// The input labels of each type.
std::vector<std::string> InputsOf(TModuleType type) {
  if (type == kTypeSampler) return {"A"};
  if (type == kTypeSamplerFm) return {"A", "F", "St"};
  if (type == kTypeSamplerLoop) return {"A", "F", "St", "Sel", "LS", "LL"};
  return {"A", "Pos"};
}

// Ordinary values by voice and frame for each input, now and then one at or
// beyond the edge of its range.
float Value(const std::string& label, int32_t input, int32_t voice, int32_t frame) {
  static const float kEdges[] = {0.0f, -0.0f, 1e-30f, -1e30f, 1e30f, kInf, -kInf, kNaN};
  const float t = 0.013f * float(frame) + 0.7f * float(voice);
  if ((frame * 5 + voice * 3 + input) % 53 == 0) return kEdges[size_t(frame + voice + input) % std::size(kEdges)];
  if (label == "A") return 0.8f * std::sin(t);
  if (label == "F") return 300.0f * std::sin(1.7f * t);  // through zero: forward and backward
  // Across the whole sound (93.75 ms) and a little past both ends.
  if (label == "St" || label == "Pos") return 47.0f + 52.0f * std::sin(t);
  if (label == "Sel") return 60.0f;
  if (label == "LS") return 10.0f + 8.0f * std::sin(0.5f * t);
  return 12.0f + 14.0f * std::sin(0.3f * t);  // "LL": down to none
}

// The words of a voice that hold pointers: addresses differ between runs.
std::set<int32_t> PointerWords() {
  std::set<int32_t> words;
  for (int32_t w : {QV_WORD_AT(SampleVoiceState, header.record), QV_WORD_AT(SampleVoiceState, player.core.source),
                    QV_WORD_AT(SampleVoiceState, player.core.entry), QV_WORD_AT(SampleVoiceState, left),
                    QV_WORD_AT(SampleVoiceState, right)}) {
    words.insert(w);
    words.insert(w + 1);
  }
  return words;
}

// How the amplitude and frequency (or position) inputs reach the voices:
// voice v at cell v of a row, one cell for every voice, or cells in no
// order. The loops read the first two without the voices' pointers.
enum ELayout { kRows, kOneCell, kScattered };

// Points an input of every voice at a cell of the layout; returns each
// voice's cell.
class TLaidOutCells {
public:
  std::vector<float*> Point(KSModul* m, const char* label, ELayout layout) {
    const int32_t pointer = m->GetInPort(rig::InIndex(m, label))->GetIndexField();
    TEngineRecord* r = m->GetEngineRecord();
    std::vector<float>& block = blocks_.emplace_back(size_t(2 * r->voices + 1), 0.0f);
    std::vector<float*> cells;
    for (int32_t v = 0; v < r->voices; ++v) {
      const size_t at = layout == kRows ? size_t(v) : layout == kOneCell ? 0 : size_t(2 * (r->voices - v));
      r->inputs[v][pointer] = &block[at];
      cells.push_back(&block[at]);
    }
    ResolveAudioInput(r, pointer);
    static const int32_t kKinds[] = {kInputLinear, kInputShared, kInputScattered};
    EXPECT_EQ(r->inputPlans[pointer].kind, kKinds[layout]) << label;
    return cells;
  }

private:
  std::deque<std::vector<float>> blocks_;
};

// The case's module in the rig, its sound loaded and looped as the case
// plays it, every voice listened to, at the quality; null on a failure.
KSModul* AddPlayer(TRig& r, const TPlayerCase& c, int32_t quality, const char* soundName) {
  KSModul* m = r.Add(c.type);
  soundrig::LoadInto(m, WriteSound(c, soundName));
  if (::testing::Test::HasFatalFailure()) return nullptr;
  IAudioFileMapEntry* entry = m->GetSampleMap()->GetAt(0);
  entry->SetLoopOn(c.play == kOnce ? 0 : 1);
  entry->SetDirection(c.play == kAlternatingBackward ? 1 : 0);
  entry->SetLoopInRelease(c.play == kLoopInRelease ? 1 : 0);
  r.ListenToAllVoices(m);
  r.Ready();
  m->SetQuality(quality);
  return m;
}

// The event that starts (1) and releases (0) a voice of the type.
int32_t TriggerEventOf(TModuleType type) {
  return type == kTypeSampler ? evSamplerTrigger : type == kTypeSamplerFm ? evSamplerFmTrigger : evSamplerLoopGate;
}

// Runs the case's module on its per-voice routine or on its voice loop and
// keeps every state word but the pointers of every voice after every frame.
std::vector<float> Trace(const TPlayerCase& c, int32_t quality, int32_t voices, ELayout layout, bool perVoice) {
  constexpr int32_t kFrames = 700;
  TRig r(44100.0f, voices);
  KSModul* m = AddPlayer(r, c, quality, "sampler_loop");
  if (!m) return {};
  const bool stereo = IsChosenByStereo(c.type.type) && m->GetSampleMap()->IsStereo();
  TEngineRecord* record = r.Record(m);
  int32_t slot = -1;
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] == record) slot = i;
  EXPECT_GE(slot, 0);
  if (slot < 0) return {};
  EXPECT_EQ(EngineSlots.routines[slot], FindSamplerLoop(c.type.type, stereo, quality)) << "the lookup gives the loop";
  if (perVoice) EngineSlots.routines[slot] = FindPerVoiceSampleRoutine(c.type.type, stereo, quality);

  rig::TVoiceCells cells;
  TLaidOutCells laidOut;
  const std::vector<std::string> inputs = InputsOf(c.type);
  std::vector<std::vector<float*>> at;
  for (const std::string& label : inputs) {
    const bool planned = label == "A" || label == "F" || label == "Pos";
    at.push_back(planned ? laidOut.Point(m, label.c_str(), layout) : cells.Point(m, label.c_str(), {}));
  }
  const int32_t trigger = TriggerEventOf(c.type);
  static const float kPitches[] = {60.0f, 72.5f, 41.0f, 96.0f, 12.0f, 60.0f, 300.0f, -300.0f};
  const std::set<int32_t> pointers = PointerWords();
  std::vector<float> trace;
  for (int32_t f = 0; f < kFrames; ++f) {
    for (size_t k = 0; k < at.size(); ++k)
      for (int32_t v = 0; v < voices; ++v) *at[k][size_t(v)] = Value(inputs[k], int32_t(k), v, f);
    if (c.type != kTypeSampleLookup)
      for (int32_t v = 0; v < voices; ++v) {
        if ((f + 11 * v) % 97 == 0)
          GetEventRoutine(evSamplerPitch)(record, v, kPitches[size_t(f / 97 + v) % std::size(kPitches)]);
        // Gates on and off, and retriggers while playing.
        if ((f + 7 * v) % 61 == 0) GetEventRoutine(trigger)(record, v, (f / 61 + v) % 3 == 2 ? 0.0f : 1.0f);
      }
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v) {
      const TVoiceWords words = record->state[v];
      for (int32_t w = 0; w < record->stateWords; ++w)
        if (!pointers.count(w)) trace.push_back(words[w].f);
    }
  }
  return trace;
}

class SamplerLoop : public ::testing::TestWithParam<TPlayerCase> {};

TEST_P(SamplerLoop, LeavesEveryVoiceAsThePerVoiceRoutineAtEveryQuality) {
  const TPlayerCase c = GetParam();
  // Every quality reads its inputs both through the voices' pointers and
  // without them. The sample players go eight voices at a time, those left
  // over one by one; every quality meets every layout with a few voices,
  // with voices left over and with none.
  static const int32_t kVoices[] = {3, 17, 22, 64};
  static const ELayout kLayouts[3][std::size(kVoices)] = {{kScattered, kOneCell, kScattered, kRows},
                                                          {kOneCell, kRows, kOneCell, kScattered},
                                                          {kRows, kScattered, kRows, kOneCell}};
  static const char* const kLayoutNames[] = {"rows", "one cell", "scattered"};
  for (int32_t quality = 0; quality < 3; ++quality)
    for (size_t n = 0; n < std::size(kVoices); ++n) {
      const int32_t voices = kVoices[n];
      const ELayout layout = kLayouts[quality][n];
      const std::vector<float> reference = Trace(c, quality, voices, layout, true);
      for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
        rig::TKernelChoice choice(RunnableVoiceKernels(i));
        rig::ExpectSameBits(reference, Trace(c, quality, voices, layout, false),
                            CaseName(c) + ", quality " + std::to_string(quality) + ", " + std::to_string(voices) +
                                " voices, inputs in " + kLayoutNames[layout]);
      }
    }
}

// The quality, set through the model as the property dialog and a loaded
// file set it, chooses that quality's voice loop from two voices on and its
// per-voice routine for a module of one voice, for every type and channel
// layout, and the voices play on in the same record.
TEST(SamplerLoopChoice, AQualityChangeThroughTheModelKeepsTheVoiceLoop) {
  for (TModuleType type : {kTypeSampler, kTypeSamplerFm, kTypeSamplerLoop, kTypeSampleLookup, kTypeResynth,
                           kTypePitchFormer, kTypeBeatLoop})
    for (bool stereoSound : {false, true})
      for (int32_t voices : {1, 2, 3, 8, 9, 64}) {
        const std::string what = "type " + std::to_string(type.type) + (stereoSound ? " stereo" : " mono") + ", " +
                                 std::to_string(voices) + " voices";
        TRig r(44100.0f, voices);
        KSModul* m = r.Add(type);
        soundrig::LoadInto(m, WriteSound({type, stereoSound, kLooping, 300}, "sampler_choice"));
        if (::testing::Test::HasFatalFailure()) return;
        r.ListenToAllVoices(m);
        r.Ready();
        const TEngineRecord* record = r.Record(m);
        ASSERT_NE(record, nullptr) << what;
        ASSERT_EQ(record->voices, voices) << what;
        const bool stereo = IsChosenByStereo(type.type) && stereoSound;
        for (int32_t quality : {2, 0, 1, 2}) {
          m->SetQuality(quality);
          EXPECT_EQ(r.Record(m), record) << what << ": no rebuild";
          TAudioRoutine routine = nullptr;
          for (int32_t i = 0; i < EngineSlots.count; ++i)
            if (EngineSlots.records[i] == record) routine = EngineSlots.routines[i];
          const TAudioRoutine loop = FindSamplerLoop(type.type, stereo, quality);
          ASSERT_NE(loop, nullptr) << what;
          if (voices > 1) EXPECT_EQ(routine, loop) << what << ", quality " << quality;
          else
            EXPECT_EQ(routine, FindPerVoiceSampleRoutine(type.type, stereo, quality)) << what << ", quality " << quality;
          r.Render(8);
        }
      }
}

// Every voice of a sample player of many voices (state laid out word-major,
// the voice loop) plays as the one voice of a player of one voice (its
// record voice-major, the per-voice routine) given the same inputs and
// events: the sound's set-up, the pitch and trigger events and the loop
// rules reach each voice of the word-major record. Nine voices: a group of
// eight side by side and one alone.
std::vector<float> VoiceTrace(const TPlayerCase& c, int32_t quality, int32_t voices, int32_t voice,
                              bool fromOwnOutput = false) {
  constexpr int32_t kFrames = 600;
  TRig r(44100.0f, voices);
  KSModul* m = AddPlayer(r, c, quality, "sampler_layout");
  if (!m) return {};
  TEngineRecord* record = r.Record(m);
  EXPECT_EQ(record->state.IsWordMajor(), voices > 1) << voices << " voices";
  rig::TVoiceCells cells;
  const std::vector<std::string> inputs = InputsOf(c.type);
  std::vector<std::vector<float*>> at;
  for (const std::string& label : inputs) at.push_back(cells.Point(m, label.c_str(), {}));
  if (fromOwnOutput) {
    // F reads the voice's own left output, as a wire from the module's
    // output to its input makes it: the per-voice routine reads F after
    // storing the voice's output, so it hears this sample's.
    const int32_t pointer = m->GetInPort(rig::InIndex(m, "F"))->GetIndexField();
    for (int32_t v = 0; v < voices; ++v)
      record->inputs[v][pointer] = &record->state[v][QV_WORD_AT(SampleVoiceState, player.core.out.currentLeft)].f;
    ResolveAudioInput(record, pointer);
    at.erase(at.begin() + 1);
  }
  std::vector<std::string> fed = inputs;
  if (fromOwnOutput) fed.erase(fed.begin() + 1);
  const int32_t trigger = TriggerEventOf(c.type);
  static const float kPitches[] = {60.0f, 72.5f, 41.0f, 96.0f, 12.0f};
  // Besides the pointers, the voice's own number differs.
  std::set<int32_t> skipped = PointerWords();
  skipped.insert(QV_WORD_AT(SampleVoiceState, header.voice));
  std::vector<float> trace;
  for (int32_t f = 0; f < kFrames; ++f) {
    // Voice 0's inputs and events, the same for every voice.
    for (size_t k = 0; k < at.size(); ++k)
      for (float* cell : at[k]) *cell = Value(fed[k], int32_t(k), 0, f);
    for (int32_t v = 0; v < voices; ++v) {
      if (f % 97 == 0) GetEventRoutine(evSamplerPitch)(record, v, kPitches[size_t(f / 97) % std::size(kPitches)]);
      if (f % 61 == 0) GetEventRoutine(trigger)(record, v, (f / 61) % 3 == 2 ? 0.0f : 1.0f);
    }
    r.Render(1);
    const TVoiceWords words = record->state[voice];
    for (int32_t w = 0; w < record->stateWords; ++w)
      if (!skipped.count(w)) trace.push_back(words[w].f);
  }
  return trace;
}

TEST(SamplerLayouts, EveryVoiceOfAManyVoicePlayerPlaysAsAOneVoicePlayer) {
  for (TModuleType type : {kTypeSampler, kTypeSamplerFm, kTypeSamplerLoop})
    for (EPlay play : {kOnce, kLooping, kAlternatingBackward})
      for (int32_t quality = 0; quality < 3; ++quality)
        for (bool fromOwnOutput : {false, true}) {
          if (fromOwnOutput && type == kTypeSampler) continue;  // no F input
          const TPlayerCase c{type, true, play, 3000};
          const std::vector<float> one = VoiceTrace(c, quality, 1, 0, fromOwnOutput);
          for (int32_t voice : {0, 5, 8})
            rig::ExpectSameBits(one, VoiceTrace(c, quality, 9, voice, fromOwnOutput),
                                CaseName(c) + ", quality " + std::to_string(quality) + ", voice " +
                                    std::to_string(voice) + " of 9" + (fromOwnOutput ? ", F from its own output" : ""));
        }
}

// A set-up's "Len" routed back to the module's own pitch (through an event
// module: a module takes no wire from itself) reaches every voice and
// stays: the pitch event works on the voice's words, which the set-up's
// copy of the record does not overwrite afterwards.
TEST(SamplerLayouts, ALengthRoutedToTheOwnPitchDuringASetUpStays) {
  for (int32_t voices : {1, 9}) {
    TRig r(44100.0f, voices);
    KSModul* m = r.Add(kTypeSamplerLoop);
    KSModul* pass = r.Add(kTypeChangesOnly);
    r.Wire(m, "Len", pass, "In");
    r.Wire(pass, "Out", m, "P");
    r.ListenToAllVoices(m);
    r.Ready();
    soundrig::LoadInto(m, WriteSound({kTypeSamplerLoop, true, kLooping, 3000}, "sampler_len"));
    if (::testing::Test::HasFatalFailure()) return;
    const TEngineRecord* record = r.Record(m);
    // 3000 frames at 32 kHz.
    for (int32_t v = 0; v < voices; ++v)
      EXPECT_FLOAT_EQ(record->state[v][QV_WORD_AT(SampleVoiceState, key)].f, 93.75f)
          << "voice " << v << " of " << voices;
  }
}

std::vector<TPlayerCase> PlayerCases() {
  std::vector<TPlayerCase> cases;
  for (TModuleType type : {kTypeSampler, kTypeSamplerFm, kTypeSamplerLoop, kTypeSampleLookup})
    for (bool stereo : {false, true})
      for (EPlay play : {kOnce, kLooping, kAlternatingBackward, kLoopInRelease}) cases.push_back({type, stereo, play, 3000});
  // A sound shorter than the cubic kernel's reach.
  cases.push_back({kTypeSamplerLoop, true, kLooping, 3});
  cases.push_back({kTypeSampler, false, kOnce, 3});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Players, SamplerLoop, ::testing::ValuesIn(PlayerCases()),
                         [](const auto& info) { return CaseName(info.param); });

// ---------------------------------------------------------------------------
// "Resynth", "Pitch Former" and "Beat Loop"

struct TGrainCase {
  TModuleType type;
  bool stereoSound;
  bool analysis;  // grains placed by the sound's analysis, else freely
};

std::string GrainCaseName(const TGrainCase& c) {
  return "type" + std::to_string(c.type.type) + (c.stereoSound ? "Stereo" : "Mono") +
         (c.analysis ? "Analysed" : "Free");
}

std::vector<std::string> GrainInputsOf(TModuleType type) {
  if (type == kTypeResynth) return {"P", "Sel", "St", "LS", "LL", "Sp", "Gr", "SO", "Sm", "Pan", "A"};
  if (type == kTypePitchFormer) return {"P", "Sel", "St", "LS", "LL", "Sp", "FS", "SO", "Sm", "Pan", "A"};
  return {"P", "Sel", "St", "LS", "LL", "SO", "Sm", "Pan", "A"};
}

// Ordinary values by voice and frame for each input (times in ms, "Beat
// Loop"'s in sixteenths), now and then one at or beyond the edge of its range.
float GrainValue(const std::string& label, int32_t input, int32_t voice, int32_t frame) {
  static const float kEdges[] = {0.0f, -0.0f, 1e-30f, -1e30f, 1e30f, kInf, -kInf, kNaN};
  const float t = 0.011f * float(frame) + 0.9f * float(voice);
  if ((frame * 7 + voice * 5 + input) % 89 == 0) return kEdges[size_t(frame + voice + input) % std::size(kEdges)];
  if (label == "P") return 60.0f + 14.0f * std::sin(0.7f * t);
  if (label == "Sel") return 60.0f;
  if (label == "St") return 40.0f + 45.0f * std::sin(t);
  if (label == "LS") return 20.0f + 15.0f * std::sin(0.5f * t);
  if (label == "LL") return 30.0f + 32.0f * std::sin(0.3f * t);  // down to none
  if (label == "Sp") return 1.0f + 1.2f * std::sin(0.4f * t);    // through zero: backward too
  if (label == "Gr") return 6.0f + 5.0f * std::sin(0.6f * t);
  if (label == "FS") return 0.8f * std::sin(0.8f * t);
  if (label == "SO") return 2.0f * std::sin(1.3f * t);
  if (label == "Sm") return 0.5f + 0.5f * std::sin(0.9f * t);
  if (label == "Pan") return 1.1f * std::sin(1.1f * t);
  return 0.8f * std::sin(t);  // "A"
}

// The words of a grain voice that hold pointers: addresses differ between
// runs. "Beat Loop"'s record begins with the same words.
std::set<int32_t> GrainPointerWords() {
  std::set<int32_t> words;
  for (int32_t w :
       {QV_WORD_AT(ResynthVoiceState, header.record), QV_WORD_AT(ResynthVoiceState, main.core.source),
        QV_WORD_AT(ResynthVoiceState, main.core.entry), QV_WORD_AT(ResynthVoiceState, grainA.core.source),
        QV_WORD_AT(ResynthVoiceState, grainA.core.entry), QV_WORD_AT(ResynthVoiceState, grainA.left),
        QV_WORD_AT(ResynthVoiceState, grainA.right), QV_WORD_AT(ResynthVoiceState, grainB.core.source),
        QV_WORD_AT(ResynthVoiceState, grainB.core.entry), QV_WORD_AT(ResynthVoiceState, grainB.left),
        QV_WORD_AT(ResynthVoiceState, grainB.right)}) {
    words.insert(w);
    words.insert(w + 1);
  }
  return words;
}

// Runs the case's module on its per-voice routine or on its voice loop (a
// module of one voice too, whose slot the lookup gives the per-voice
// routine) and keeps every state word but the pointers of every voice after
// every frame, while gates (or the clock's ticks, a pause in them and
// resets) come to the voices at times of their own.
std::vector<float> GrainTrace(const TGrainCase& c, int32_t quality, int32_t voices, bool perVoice) {
  constexpr int32_t kFrames = 900;
  TRig r(44100.0f, voices);
  KSModul* m = r.Add(c.type);
  soundrig::LoadInto(m, WriteSound({c.type, c.stereoSound, kLooping, 6000}, "grain_loop"));
  if (::testing::Test::HasFatalFailure()) return {};
  m->GetSampleMap()->GetAt(0)->SetResynthesis(c.analysis ? 1 : 0);
  r.ListenToAllVoices(m);
  r.Ready();
  m->SetQuality(quality);
  const bool stereo = m->GetSampleMap()->IsStereo();
  TEngineRecord* record = r.Record(m);
  int32_t slot = -1;
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] == record) slot = i;
  EXPECT_GE(slot, 0);
  if (slot < 0) return {};
  const TAudioRoutine loop = FindSamplerLoop(c.type.type, stereo, quality);
  const TAudioRoutine reference = FindPerVoiceSampleRoutine(c.type.type, stereo, quality);
  EXPECT_EQ(EngineSlots.routines[slot], voices > 1 ? loop : reference) << "the lookup gives the routine";
  EngineSlots.routines[slot] = perVoice ? reference : loop;

  rig::TVoiceCells cells;
  const std::vector<std::string> inputs = GrainInputsOf(c.type);
  std::vector<std::vector<float*>> at;
  for (const std::string& label : inputs) at.push_back(cells.Point(m, label.c_str(), {}));
  const std::set<int32_t> pointers = GrainPointerWords();
  std::vector<float> trace;
  for (int32_t f = 0; f < kFrames; ++f) {
    for (size_t k = 0; k < at.size(); ++k)
      for (int32_t v = 0; v < voices; ++v) *at[k][size_t(v)] = GrainValue(inputs[k], int32_t(k), v, f);
    for (int32_t v = 0; v < voices; ++v) {
      if (c.type == kTypeBeatLoop) {
        // Ticks every few frames, a stretch without them (the voice falls
        // silent), and now and then a reset of the count.
        const bool paused = f >= 380 + 13 * (v % 5) && f < 560;
        if (!paused && (f + v) % (3 + v % 4) == 0) GetEventRoutine(evBeatLoopClock)(record, v, 1.0f);
        if ((f + 17 * v) % 251 == 0) GetEventRoutine(evBeatLoopReset)(record, v, 1.0f);
      } else if ((f + 7 * v) % 173 == 0) {
        // Gates on and off, and retriggers while playing.
        GetEventRoutine(c.type == kTypeResynth ? evResynthGate : evPitchFormerGate)(
            record, v, (f / 173 + v) % 3 == 2 ? 0.0f : 1.0f);
      }
    }
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v) {
      const TVoiceWords words = record->state[v];
      for (int32_t w = 0; w < record->stateWords; ++w)
        if (!pointers.count(w)) trace.push_back(words[w].f);
    }
  }
  return trace;
}

class GrainLoop : public ::testing::TestWithParam<TGrainCase> {};

TEST_P(GrainLoop, LeavesEveryVoiceAsThePerVoiceRoutineAtEveryQuality) {
  const TGrainCase c = GetParam();
  for (int32_t quality = 0; quality < 3; ++quality)
    for (int32_t voices : {1, 2, 3, 8, 9, 64}) {
      const std::vector<float> reference = GrainTrace(c, quality, voices, true);
      ASSERT_FALSE(reference.empty());
      for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
        rig::TKernelChoice choice(RunnableVoiceKernels(i));
        rig::ExpectSameBits(reference, GrainTrace(c, quality, voices, false),
                            GrainCaseName(c) + ", quality " + std::to_string(quality) + ", " +
                                std::to_string(voices) + " voices");
      }
    }
}

std::vector<TGrainCase> GrainCases() {
  std::vector<TGrainCase> cases;
  for (TModuleType type : {kTypeResynth, kTypePitchFormer, kTypeBeatLoop})
    for (bool stereo : {false, true})
      for (bool analysis : {false, true}) cases.push_back({type, stereo, analysis});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Grains, GrainLoop, ::testing::ValuesIn(GrainCases()),
                         [](const auto& info) { return GrainCaseName(info.param); });

} // namespace
