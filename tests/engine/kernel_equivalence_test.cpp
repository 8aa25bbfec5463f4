// Each voice loop does what the per-voice routine of its type does, bit for
// bit, with every kernel build: ordinary values, values at and beyond the
// edges of each range, infinities and NaN.
#include "tests/engine/kernel_rig.h"
#include "src/engine/module_types.h"

#include "src/engine/sampler_routines.h"
#include "src/mod/modul_def.h"
#include "tests/common/named_types.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using rig::kEdges;
using rig::kInf;
using rig::kNaN;

using rig::Mixed;

// Sets a module's state before the first frame (coefficients and stages
// that events would set).
using TReady = std::function<void(rig::TRig&, KSModul*)>;

// Mixer gains that differ by voice and input.
void SeedGains(rig::TRig& r, KSModul* m) {
  TEngineRecord* record = r.Record(m);
  for (int32_t v = 0; v < record->voices; ++v)
    for (int32_t w = 0; w < record->stateWords; ++w) record->state[v][w].f = 0.25f + 0.125f * float((v + w) % 5);
}

// Envelopes in every stage, some attacks reaching the peak during the run,
// decays and releases on their way to the sustain level and to silence.
void SeedAdsr(rig::TRig& r, KSModul* m) {
  TEngineRecord* record = r.Record(m);
  for (int32_t v = 0; v < record->voices; ++v) {
    const TVoiceWords w = record->state[v];
    w[QV_WORD_AT(GateEnvState, out)].f = 0.1f * float(v % 9);
    w[QV_WORD_AT(GateEnvState, decay)].f = 0.99f - 0.01f * float(v % 3);
    w[QV_WORD_AT(GateEnvState, release)].f = 0.98f + 0.001f * float(v % 7);
    w[QV_WORD_AT(GateEnvState, sustainLevel)].f = 0.5f;
    w[QV_WORD_AT(GateEnvState, peak)].f = 1.0f - 0.05f * float(v % 4);
    w[QV_WORD_AT(GateEnvState, attackStep)].f = 0.002f * float(1 + v % 5);
    w[QV_WORD_AT(GateEnvState, decayPart)].f = 0.4f;
    w[QV_WORD_AT(GateEnvState, stage)].i = v % 4;
  }
}

struct TLoopCase {
  TModuleType type;
  std::vector<std::string> inputs;
  TReady ready = {};
};

class VoiceLoop : public ::testing::TestWithParam<TLoopCase> {};

TEST_P(VoiceLoop, LeavesEveryStateWordAsThePerVoiceRoutine) {
  rig::ExpectLoopAsPerVoice(GetParam().type, GetParam().inputs, 600, Mixed, GetParam().ready);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, VoiceLoop,
    ::testing::Values(TLoopCase{kTypeSawFm, {"F", "A"}}, TLoopCase{kTypePulseFm, {"F", "A", "W"}},
                      TLoopCase{kTypeTwoPoleFilterFm, {"In", "F"}},
                      TLoopCase{kTypeMixer2, {"In1", "In2"}, SeedGains},
                      TLoopCase{kTypeMixer3, {"In1", "In2", "In3"}, SeedGains},
                      TLoopCase{kTypeMixer4, {"In1", "In2", "In3", "In4"}, SeedGains},
                      TLoopCase{kTypeMixer5, {"In1", "In2", "In3", "In4", "In5"}, SeedGains},
                      TLoopCase{kTypeMixer6, {"In1", "In2", "In3", "In4", "In5", "In6"}, SeedGains},
                      TLoopCase{kTypeMixer8, {"In1", "In2", "In3", "In4", "In5", "In6", "In7", "In8"}, SeedGains},
                      TLoopCase{kTypeAdsrEnv, {}, SeedAdsr}));

// An input by its label, or by its in-port number (the operands of sums
// and products have no labels).
struct TIn {
  TIn(const char* l) : label(l) {}
  TIn(int32_t p) : port(p) {}
  std::string label;
  int32_t port = -1;
  int32_t Pointer(KSModul* m) const {
    return m->GetInPort(port >= 0 ? port : rig::InIndex(m, label.c_str()))->GetIndexField();
  }
};

// Inputs every voice reads from one cell (a mono source wired to every
// voice: the loops read it as one value, not a row) and inputs each voice
// reads from a cell of its own.
struct TWiredCase {
  TModuleType type;
  std::vector<TIn> mono;
  std::vector<TIn> perVoice;
};

std::vector<float> TraceWired(const TWiredCase& c, int32_t voices, int32_t frames,
                              const rig::TInputValue& value = Mixed, const TReady& ready = {}) {
  rig::TRig r(44100.0f, voices);
  KSModul* m = r.Add(c.type);
  r.ListenToAllVoices(m);
  r.Ready();
  if (ready) ready(r, m);
  TEngineRecord* record = r.Record(m);
  std::deque<float> cells;
  std::vector<float*> mono;
  std::vector<std::vector<float*>> rows;
  const auto point = [&](const TIn& in, bool shared) {
    const int32_t k = in.Pointer(m);
    std::vector<float*> at;
    for (int32_t v = 0; v < voices; ++v) {
      if (v == 0 || !shared) cells.emplace_back(0.0f);
      record->inputs[v][k] = &cells.back();
      at.push_back(&cells.back());
    }
    ResolveAudioInput(record, k);
    return at;
  };
  for (const TIn& in : c.mono) mono.push_back(point(in, true)[0]);
  for (const TIn& in : c.perVoice) rows.push_back(point(in, false));
  std::vector<float> trace;
  for (int32_t f = 0; f < frames; ++f) {
    for (size_t k = 0; k < mono.size(); ++k) *mono[k] = value(int32_t(k), 0, f);
    for (size_t k = 0; k < rows.size(); ++k)
      for (int32_t v = 0; v < voices; ++v) *rows[k][size_t(v)] = value(int32_t(mono.size() + k), v, f);
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v)
      for (int32_t w = 0; w < record->stateWords; ++w) trace.push_back(record->state[v][w].f);
  }
  return trace;
}

class WiredVoiceLoop : public ::testing::TestWithParam<TWiredCase> {};

TEST_P(WiredVoiceLoop, LeavesEveryStateWordAsThePerVoiceRoutine) {
  const TWiredCase& c = GetParam();
  for (int32_t count : {3, 29, 64}) {
    const int32_t voices = rig::LoopVoices(c.type, count);
    std::vector<float> reference;
    {
      rig::TPerVoiceRoutines perVoice{c.type};
      reference = TraceWired(c, voices, 600);
    }
    for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
      rig::TKernelChoice choice(RunnableVoiceKernels(i));
      rig::ExpectSameBits(reference, TraceWired(c, voices, 600),
                          "type " + std::to_string(c.type.type) + ", " + std::to_string(voices) + " voices");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, WiredVoiceLoop,
    ::testing::Values(TWiredCase{kTypeSawFm, {"F", "A"}, {}}, TWiredCase{kTypeSawFm, {"F"}, {"A"}},
                      TWiredCase{kTypeSawFm, {"A"}, {"F"}}, TWiredCase{kTypePulseFm, {"F", "A", "W"}, {}},
                      TWiredCase{kTypePulseFm, {"F"}, {"A", "W"}}, TWiredCase{kTypePulseFm, {"A", "W"}, {"F"}},
                      TWiredCase{kTypeAudioProduct2, {}, {0, 1}}, TWiredCase{kTypeAudioProduct2, {1}, {0}},
                      TWiredCase{kTypeAudioProduct2, {0}, {1}}, TWiredCase{kTypeAudioProduct2, {0, 1}, {}},
                      TWiredCase{kTypeAudioProduct3, {2}, {0, 1}}, TWiredCase{kTypeAudioProduct4, {}, {0, 1, 2, 3}},
                      TWiredCase{kTypeAudioProduct6, {}, {0, 1, 2, 3, 4, 5}}, TWiredCase{kTypeAudioSum2, {}, {0, 1}},
                      TWiredCase{kTypeAudioSum3, {1}, {0, 2}}, TWiredCase{kTypeAudioSum4, {}, {0, 1, 2, 3}},
                      TWiredCase{kTypeAudioSum6, {}, {0, 1, 2, 3, 4, 5}},
                      TWiredCase{kTypeAudioSum8, {}, {0, 1, 2, 3, 4, 5, 6, 7}}));

// The oscillators take a pass of their own while every voice's frequency
// (pitch + F) lies above 0 and up to half the rate, as in most samples of
// a played patch. Here it does, each voice at its own pitch, but in a few
// samples where F (of one voice, or of all where F is one value) leaves
// that band: 0 of either sign, below 0, undefined, at half the rate and
// just above, huge. Every state word must stay as the per-voice routine
// leaves it, in both passes and across the changes between them.
float RisingFrequency(int32_t voice, int32_t frame) {
  static constexpr float kLeaving[] = {0.0f, -0.0f, -2000.0f, kNaN, 22050.0f, 22060.0f, 1e30f, -kInf, kInf};
  if (frame % 23 == 11 && voice % 5 == (frame / 23) % 5)
    return kLeaving[size_t(frame / 23) % std::size(kLeaving)];
  // Voice 1 close to half the rate: a wrap or an edge at nearly every sample.
  if (voice == 1) return 21900.0f - 200.0f * std::fabs(std::sin(0.03f * float(frame)));
  return 900.0f * (1.0f + std::sin(0.05f * float(frame * (voice + 1))));
}

TReady SeedPitch(int32_t word) {
  return [word](rig::TRig& r, KSModul* m) {
    TEngineRecord* record = r.Record(m);
    for (int32_t v = 0; v < record->voices; ++v) record->state[v][word].f = v == 1 ? 0.0f : 40.0f + float(61 * v % 700);
  };
}

TEST(Oscillators, RisingVoicesPlayAsThePerVoiceRoutineInEveryPassAndKernelBuild) {
  struct TCase {
    TWiredCase inputs;
    int32_t pitchWord;
    int32_t fInput; // F's number among the inputs, the one-valued ones first
  };
  const TCase cases[] = {
      {{kTypeSawFm, {}, {"F", "A"}}, QV_WORD_AT(OscState, pitch), 0},
      {{kTypeSawFm, {"F", "A"}, {}}, QV_WORD_AT(OscState, pitch), 0},
      {{kTypePulseFm, {}, {"F", "A", "W"}}, QV_WORD_AT(PulseState, pitch), 0},
      {{kTypePulseFm, {"F"}, {"A", "W"}}, QV_WORD_AT(PulseState, pitch), 0},
      {{kTypePulseFm, {"A", "W"}, {"F"}}, QV_WORD_AT(PulseState, pitch), 2},
  };
  for (const TCase& c : cases) {
    const rig::TInputValue value = [&c](int32_t input, int32_t voice, int32_t frame) {
      return input == c.fInput ? RisingFrequency(voice, frame) : Mixed(input, voice, frame);
    };
    for (int32_t voices : {3, 29, 64}) {
      std::vector<float> reference;
      {
        rig::TPerVoiceRoutines perVoice{c.inputs.type};
        reference = TraceWired(c.inputs, voices, 600, value, SeedPitch(c.pitchWord));
      }
      for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
        rig::TKernelChoice choice(RunnableVoiceKernels(i));
        rig::ExpectSameBits(reference, TraceWired(c.inputs, voices, 600, value, SeedPitch(c.pitchWord)),
                            "type " + std::to_string(c.inputs.type.type) + ", " + std::to_string(voices) + " voices, " +
                                std::to_string(c.inputs.mono.size()) + " one-valued inputs");
      }
    }
  }
}

// "}" adds its voices in one order, eight lanes added pairwise, in its voice
// loop with every kernel build as in its per-voice routine. Voices that
// cancel show any other order: 1, 3e-8, -1 and 3e-8 sum to 5.96e-8 so and
// to 3e-8 in voice order. The other rows end within the first eight voices,
// on a multiple of eight and within a later eight.
TEST(VoiceCombiner, SumsTheVoicesAsThePerVoiceRoutineWithEveryKernelBuild) {
  static constexpr float kCancelling[] = {1.0f, 3e-8f, -1.0f, 3e-8f};
  struct Case {
    const char* what;
    std::vector<int32_t> voices;
    rig::TInputValue value;
  };
  const Case cases[] = {
      {"voices that cancel", {4}, [](int32_t, int32_t voice, int32_t) { return kCancelling[voice % 4]; }},
      {"sines of every size",
       {3, 8, 21, 29, 40, 59, 64},
       [](int32_t, int32_t voice, int32_t frame) {
         return std::sin(0.05f * float(frame * (voice + 1))) * float(1 + voice % 7);
       }},
      {"edges, infinities and NaN", {3, 29, 64}, Mixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig::ExpectLoopAsPerVoice(kTypeAudioVoiceCombiner, {"In"}, 200, c.value, {}, {}, c.voices);
  }
  // The sum itself, in voice 0's output.
  for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
    rig::TKernelChoice choice(RunnableVoiceKernels(i));
    const std::vector<float> trace = rig::TraceStates(kTypeAudioVoiceCombiner, 4, {"In"}, 1, cases[0].value);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace[QV_WORD_AT(OutState, out)], (1.0f + 3e-8f) + (-1.0f + 3e-8f)) << RunnableVoiceKernels(i).name;
  }
}

// A module of one voice keeps the per-voice routine and its voice-major
// record (a loop over one voice only adds the gathering of its arrays); from
// two voices on the same type runs its voice loop on word-major state.
TEST(VoiceLoops, OneVoiceRunsThePerVoiceRoutineAndMoreRunTheLoop) {
  for (int32_t voices : {1, 2, 64}) {
    rig::TRig r(44100.0f, voices);
    KSModul* saw = r.Add(kTypeSawFm);
    r.ListenToAllVoices(saw);
    r.Ready();
    TEngineRecord* record = r.Record(saw);
    ASSERT_NE(record, nullptr);
    TAudioRoutine routine = nullptr;
    for (int32_t i = 0; i < EngineSlots.count; ++i)
      if (EngineSlots.records[i] == record) routine = EngineSlots.routines[i];
    const TRoutineTables& t = RoutineTables();
    EXPECT_EQ(routine, voices == 1 ? t.perVoice.Find(kCatModule, kTypeSawFm.type)
                                   : VoiceLoopFor(t.audio.Find(kCatModule, kTypeSawFm.type), voices))
        << voices << " voices";
    EXPECT_EQ(record->state.IsWordMajor(), voices > 1) << voices << " voices";
    r.Constant(saw, "A", 1.0f);
    r.Constant(saw, "F", 441.0f);
    const std::vector<float> out = r.Render(400);
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.9f * float(voices)) << voices << " voices";
  }
}

// The delays keep their voice-major records either way: a module of one
// voice runs the per-voice routine of its quality, one of more voices the
// voice loop of its quality, also when its voice count changes after the
// quality was set. A static or 'Poor' modulated delay (a store and a plain
// load a frame) keeps the per-voice routine up to the voices the processor
// follows by itself.
TEST(VoiceLoops, ADelayOfOneVoiceRunsThePerVoiceRoutineOfItsQualityAndMoreRunTheLoop) {
  const auto slotRoutine = [](TEngineRecord* record) {
    for (int32_t i = 0; i < EngineSlots.count; ++i)
      if (EngineSlots.records[i] == record) return EngineSlots.routines[i];
    return TAudioRoutine(nullptr);
  };
  for (TModuleType type : {kTypeStaticDelay, kTypeModDelay, kTypeGrainDelay})
    for (int32_t quality : {0, 1, 2})
      for (int32_t voices : {1, 2, kDelayVoicesFollowed, kDelayVoicesFollowed + 1, 64}) {
        const std::string what =
            "type " + std::to_string(type.type) + ", quality " + std::to_string(quality) + ", " + std::to_string(voices);
        rig::TRig r(44100.0f, voices);
        KSModul* d = r.Add(type);
        r.ListenToAllVoices(d);
        r.Ready();
        d->SetQuality(quality);
        const TAudioRoutine perVoice = FindPerVoiceBufferRoutine(type.type, quality);
        const TAudioRoutine loop = FindDelayLoop(type.type, quality);
        ASSERT_NE(loop, nullptr) << what;
        const bool plainWalk = type == kTypeStaticDelay || (type == kTypeModDelay && quality == 0);
        const auto expected = [&](int32_t n) { return n > (plainWalk ? kDelayVoicesFollowed : 1) ? loop : perVoice; };
        EXPECT_EQ(slotRoutine(r.Record(d)), expected(voices)) << what << " voices";
        EXPECT_FALSE(r.Record(d)->state.IsWordMajor()) << what << " voices";
        const int32_t other = voices == 1 ? 64 : 1;
        r.host.Top()->GetOwnInstr()->SetVoices(other, -1, -1);
        ASSERT_EQ(r.Record(d)->voices, other) << what;
        EXPECT_EQ(slotRoutine(r.Record(d)), expected(other)) << what << " voices, then " << other;
      }
}

} // namespace

namespace {

// What the slot of a module runs.
TAudioRoutine SlotRoutine(const TEngineRecord* record) {
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] == record) return EngineSlots.routines[i];
  return nullptr;
}

} // namespace

// A slot follows its instrument's voice count to the kernel build of that
// count: the widest build from kWideKernelsFromVoices on (where the
// processor has it), the one below it for fewer voices, and back.
TEST(VoiceLoops, AVoiceCountChangeMovesTheSlotToTheBuildOfItsNewCount) {
  const TRoutineTables& t = RoutineTables();
  for (TModuleType type : {kTypeSawFm, kTypePulseFm, kTypeAdsrEnv, kTypeMixer2}) {
    rig::TRig r(44100.0f, 8);
    KSModul* m = r.Add(type);
    r.ListenToAllVoices(m);
    r.Ready();
    for (int32_t voices : {64, kWideKernelsFromVoices - 1, kWideKernelsFromVoices, 8}) {
      r.host.Top()->GetOwnInstr()->SetVoices(voices, -1, -1);
      const std::string what = "type " + std::to_string(type.type) + ", " + std::to_string(voices) + " voices";
      ASSERT_EQ(r.Record(m)->voices, voices) << what;
      const TAudioRoutine routine = SlotRoutine(r.Record(m));
      EXPECT_EQ(routine, VoiceLoopFor(t.audio.Find(kCatModule, type.type), voices)) << what;
      // Where the processor runs the 512-bit build (the third), it is the
      // one in use: these types run it from 16 voices, the one below it
      // under 16. Elsewhere the build in use runs at every count.
      const int32_t builds = RunnableVoiceKernelCount();
      const TVoiceKernels& runs =
          RunnableVoiceKernels(builds > 2 && voices < kWideKernelsFromVoices ? builds - 2 : builds - 1);
      EXPECT_EQ(&runs, &VoiceLoopKernels(type.type, voices)) << what;
      const TVoiceLoop* end = runs.loops + runs.loopCount;
      EXPECT_NE(std::find_if(runs.loops, end, [&](const TVoiceLoop& l) { return l.routine == routine; }), end)
          << what << ": the slot runs a loop of another build";
    }
  }
}

// A type whose loop costs more than a few per-voice steps runs it only from
// its own voice count on: one voice fewer keeps the per-voice routine and
// the voice-major record.
TEST(VoiceLoops, ATypeWhoseLoopStartsLaterKeepsThePerVoiceRoutineBelowIt) {
  const TRoutineTables& t = RoutineTables();
  int32_t types = 0;
  for (int32_t index = 0; index < kModuleTypeCount; ++index) {
    const int32_t from = t.loopFromVoices.Find(kCatModule, index);
    if (from <= 2) continue;
    ++types;
    for (int32_t voices : {from - 1, from}) {
      rig::TRig r(44100.0f, voices);
      KSModul* m = r.Add(TModuleType{kCatModule, index});
      r.ListenToAllVoices(m);
      r.Ready();
      const TEngineRecord* record = r.Record(m);
      ASSERT_NE(record, nullptr) << "type " << index;
      const bool loop = voices >= from;
      EXPECT_EQ(SlotRoutine(record),
                loop ? VoiceLoopFor(t.voiceLoop.Find(kCatModule, index), voices) : t.perVoice.Find(kCatModule, index))
          << "type " << index << ", " << voices << " voices";
      // The loops over voice-major records (the delays') keep that layout.
      EXPECT_EQ(record->state.IsWordMajor(), loop && t.wordMajor.Find(kCatModule, index))
          << "type " << index << ", " << voices << " voices";
    }
  }
  EXPECT_GT(types, 0);
}

// Switching the kernel build swaps the voice loops built with each kernel
// file, in the tables and in the slot of a module already playing, so that
// the tests and benchmarks that switch builds run the build they name (a
// slot of few voices its narrower set); the end of the switch brings the
// first loop back.
TEST(VoiceLoops, SwitchingTheKernelsSwapsTheLoopsBuiltWithThem) {
  // A type of each family whose loops are built with the kernels.
  for (TModuleType type : {kTypeSawFm, kTypePulseFm, kTypeSawtooth, kTypeAudioSum2, kTypeAudioProduct2, kTypeMixer2,
                           kTypeAmp, kTypeAdsrEnv, kTypeAdbdsrEnv, kTypeTwoPoleFilterFm, kTypeFourPoleFilter,
                           kTypeClipper, kTypeNoise, kTypeAudioVoiceCombiner})
    for (int32_t voices : {8, kWideKernelsFromVoices, 64}) {
      rig::TRig r(44100.0f, voices);
      KSModul* m = r.Add(type);
      r.ListenToAllVoices(m);
      r.Ready();
      const TRoutineTables& t = RoutineTables();
      const TAudioRoutine first = SlotRoutine(r.Record(m));
      ASSERT_NE(first, nullptr) << "type " << type.type;
      for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
        const TVoiceKernels& kernels = RunnableVoiceKernels(i);
        rig::TKernelChoice choice(kernels);
        const TAudioRoutine routine = SlotRoutine(r.Record(m));
        const std::string what =
            "type " + std::to_string(type.type) + ", kernels " + kernels.name + ", " + std::to_string(voices) + " voices";
        EXPECT_EQ(routine, VoiceLoopFor(t.audio.Find(kCatModule, type.type), voices)) << what;
        EXPECT_EQ(t.audio.Find(kCatModule, type.type), t.voiceLoop.Find(kCatModule, type.type)) << what;
        // The 512-bit set (the third) leaves slots of few voices to the one
        // below it, and so the loops of a few types at every voice count.
        EXPECT_EQ(&VoiceKernelsFor(voices), voices < kWideKernelsFromVoices && i == 2 ? &RunnableVoiceKernels(1) : &kernels)
            << what;
        const TVoiceKernels& runs = VoiceLoopKernels(type.type, voices);
        const TVoiceLoop* end = runs.loops + runs.loopCount;
        EXPECT_NE(std::find_if(runs.loops, end, [&](const TVoiceLoop& l) { return l.routine == routine; }), end)
            << what << ": the slot runs a loop of another build";
      }
      EXPECT_EQ(SlotRoutine(r.Record(m)), first) << "type " << type.type;
    }
}

namespace {

// Each event input of each voice at its own point of the port's range, as
// a user's settings would set them before the first frame.
void SetEventInputs(rig::TRig& r, KSModul* m) {
  const KModulDef* d = FindModulDef(nullptr, m->GetType());
  TEngineRecord* record = r.Record(m);
  for (int32_t i = 0; i < d->inPorts->count; ++i) {
    const KPortDef& p = (*d->inPorts)[i];
    if (!IsEventKind(p.kind)) continue;
    for (int32_t v = 0; v < record->voices; ++v) {
      const float at = std::fmod(0.37f * float(v) + 0.21f * float(i) + 0.1f, 1.0f);
      GetEventRoutine(m->GetInPort(i)->GetIndexField())(record, v, p.minimum + (p.maximum - p.minimum) * at);
    }
  }
}

} // namespace

// Every voice loop the routine tables hold, found there rather than listed:
// a new type's loop is held to its per-voice routine as soon as it is
// installed, with every audio input fed and every event input set. The
// families' own loop tests add the states that matter to each (stages,
// widths, sync edges). The sample players and delays keep addresses that
// their voice set-ups make; sampler_loop_test.cpp and delay_loop_test.cpp
// hold their loops.
TEST(VoiceLoops, EveryInstalledLoopLeavesEveryStateWordAsThePerVoiceRoutine) {
  const TRoutineTables& t = RoutineTables();
  int32_t loops = 0;
  for (const testkit::TNamedType& n : testkit::kNamedTypes) {
    if (n.type.category != kCatModule || !t.voiceLoop.Find(kCatModule, n.type.type) || FindVoiceSetup(n.type.type))
      continue;
    const KModulDef* d = FindModulDef(nullptr, n.type);
    ASSERT_NE(d, nullptr) << n.constant;
    // Audio inputs by label, each label once (a repeated label names the first).
    std::vector<std::string> inputs;
    for (int32_t i = 0; i < d->inPorts->count; ++i) {
      const KPortDef& p = (*d->inPorts)[i];
      if (IsAudioKind(p.kind) && std::find(inputs.begin(), inputs.end(), p.label) == inputs.end())
        inputs.push_back(p.label);
    }
    SCOPED_TRACE(std::string(n.constant) + ": its voice loop (src/engine/voice_loops_*.inc) against its per-voice "
                                           "routine (src/engine/*_routines.cpp)");
    ++loops;
    rig::ExpectLoopAsPerVoice(n.type, inputs, 200, Mixed, SetEventInputs, {}, {3, 29});
  }
  EXPECT_GT(loops, 0);
}
