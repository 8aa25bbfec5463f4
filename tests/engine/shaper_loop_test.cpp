// The voice loops of the shapers, the modifiers, the remaining mixing types
// and the timer leave every state word as the per-voice routines of their
// types do, bit for bit, with every kernel build.
#include "tests/engine/kernel_rig.h"
#include "src/engine/module_types.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

using rig::kEdges;
using rig::kInf;
using rig::kNaN;

using rig::Mixed;

// Mixed values with input k scaled by scale[k] (1 beyond the list).
rig::TInputValue Scaled(std::vector<float> scale) {
  return [scale](int32_t input, int32_t voice, int32_t frame) {
    return Mixed(input, voice, frame) * (size_t(input) < scale.size() ? scale[size_t(input)] : 1.0f);
  };
}

// "Quantizer": inputs on the half steps (ties round away from zero), just
// below 0 (a result of -0), quotients past 2^23 and steps of ±0, ±inf, NaN.
float QuantizerTies(int32_t input, int32_t voice, int32_t frame) {
  constexpr float kSteps[] = {0.25f, -0.5f, 0.0f, -0.0f, 3.0f, 1e-30f, kInf, std::numeric_limits<float>::quiet_NaN()};
  const float step = kSteps[size_t(voice + frame / 50) % std::size(kSteps)];
  if (input == 1) return step;
  switch (frame % 5) {
    case 0: return (float(frame % 23) - 11.0f + 0.5f) * step;
    case 1: return -0.3f * std::fabs(step);
    case 2: return 1e9f * float(voice % 3 - 1);
    default: return Mixed(0, voice, frame);
  }
}

// Every voice's word set to values from the list, voice by voice.
std::function<void(rig::TRig&, KSModul*)> Seed(int32_t word, std::vector<float> values) {
  return [word, values](rig::TRig& rig, KSModul* m) {
    TEngineRecord* r = rig.Record(m);
    for (int32_t v = 0; v < r->voices; ++v) r->state[v][word].f = values[size_t(v) % values.size()];
  };
}

struct TShaperCase {
  const char* name;
  TModuleType type;
  std::vector<std::string> inputs;
  rig::TInputValue value = Mixed;
  std::function<void(rig::TRig&, KSModul*)> ready = {};
};

void PrintTo(const TShaperCase& c, std::ostream* os) { *os << c.name; }

class ShaperLoop : public ::testing::TestWithParam<TShaperCase> {};

TEST_P(ShaperLoop, LeavesEveryStateWordAsThePerVoiceRoutine) {
  rig::ExpectLoopAsPerVoice(GetParam().type, GetParam().inputs, 600, GetParam().value, GetParam().ready);
}

// Gains and release factors: ordinary, ±0, beyond 1, negative, infinite, NaN.
const std::vector<float> kFactors = {0.5f, 0.0f, -0.0f, 1.5f, -2.0f, 0.999f, kInf, std::numeric_limits<float>::quiet_NaN()};

INSTANTIATE_TEST_SUITE_P(
    Shapers, ShaperLoop,
    ::testing::Values(
        TShaperCase{"Clipper", kTypeClipper, {"In", "Max", "Min"}},
        TShaperCase{"ModClipper", kTypeModClipper, {"M", "In"}, Scaled({300.0f, 1.0f})},
        TShaperCase{"Mirror1", kTypeMirror1, {"In", "Max"}},
        TShaperCase{"Mirror2", kTypeMirror2, {"In", "Max", "Min"}, Scaled({0.003f})},
        TShaperCase{"Saturator", kTypeSaturator, {"In"}, Scaled({0.01f})},
        TShaperCase{"Shaper1Bp", kTypeShaper1Bp, {"In", "Bp", "Sl"}, Scaled({0.002f})},
        TShaperCase{"Shaper2Bp", kTypeShaper2Bp, {"In", "Bp1", "Sl1", "Bp2", "Sl2"}, Scaled({0.002f})},
        TShaperCase{"Shaper3Bp", kTypeShaper3Bp, {"In", "Bp1", "Sl1", "Bp2", "SL2", "Sl+", "Sl-"}, Scaled({0.002f})},
        TShaperCase{"ParabolShaper", kTypeParabolShaper, {"In", "Lin", "Par"}},
        TShaperCase{"CubicShaper", kTypeCubicShaper, {"In", "Lin", "Par", "Cub"}},
        TShaperCase{"Rectifier", kTypeRectifier, {"In"}},
        TShaperCase{"PeakDetector", kTypePeakDetector, {"In"}, Mixed,
                    Seed(QV_WORD_AT(PeakDetectState, release), kFactors)},
        TShaperCase{"Quantizer", kTypeQuantizer, {"In", "St"}},
        TShaperCase{"QuantizerTies", kTypeQuantizer, {"In", "St"}, QuantizerTies},
        // Rates up to 500 per sample: some steps are limited, some reach the input.
        TShaperCase{"SlewLimiter", kTypeSlewLimiter, {"In", "Up", "Dn"}, Scaled({1.0f, 2.2e7f, 2.2e7f})},
        TShaperCase{"Differentiator", kTypeDifferentiator, {"In"}},
        TShaperCase{"Integrator", kTypeIntegrator, {"In"}},
        TShaperCase{"SampleHold", kTypeSampleHold, {"C", "In"}},
        // Counts of a few sign changes, so the polarity flips both ways.
        TShaperCase{"FreqDivider", kTypeFreqDivider, {"In", "C+", "C-", "A"}, Scaled({1.0f, 4.0f, 4.0f, 1.0f})},
        TShaperCase{"PitchToHz", kTypeAudioPitchToHz, {"P"}, Scaled({0.3f})},
        TShaperCase{"PitchToHzBeyondTable", kTypeAudioPitchToHz, {"P"}},
        TShaperCase{"LevelToGain", kTypeAudioLevelToGain, {"Lvl"}, Scaled({0.15f})},
        TShaperCase{"LevelToGainBeyondTable", kTypeAudioLevelToGain, {"Lvl"}}),
    [](const ::testing::TestParamInfo<TShaperCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Mixing, ShaperLoop,
    ::testing::Values(
        TShaperCase{"Invert", kTypeAudioInvert, {""}},
        TShaperCase{"Reciprocal", kTypeAudioReciprocal, {""}},
        TShaperCase{"Divide", kTypeAudioDivide, {"X", "Y"}},
        TShaperCase{"Amp", kTypeAmp, {"In"}, Mixed, Seed(QV_WORD_AT(AmpState, gain), kFactors)},
        TShaperCase{"Crossfade", kTypeCrossfade, {"X", "In1", "In2"}},
        TShaperCase{"StereoPan", kTypeStereoPan, {"Pan", "In"}},
        TShaperCase{"StereoAmp", kTypeStereoAmp, {"In"}, Mixed,
                    [](rig::TRig& rig, KSModul* m) {
                      Seed(QV_WORD_AT(StereoAmpState, gainLeft), kFactors)(rig, m);
                      Seed(QV_WORD_AT(StereoAmpState, gainRight), {-1.0f, 0.25f, kInf, 0.0f, 2.0f})(rig, m);
                    }},
        TShaperCase{"Relay1", kTypeRelay1, {"Ctrl", "In"}},
        TShaperCase{"Relay2", kTypeRelay2, {"Ctrl", "In1", "In2"}},
        TShaperCase{"Chopper", kTypeChopper, {"M", "In", "X"}},
        TShaperCase{"UnitDelay", kTypeUnitDelay, {"In"}},
        TShaperCase{"TestModule", kTypeTestModule, {}}),
    [](const ::testing::TestParamInfo<TShaperCase>& info) { return std::string(info.param.name); });

// Inputs of every kind of plan: a plain array (a word-major source), one
// value for all voices (a mono source) and pointers scattered over the
// voices: evenly (sources laid out voice by voice, each voice's record
// after the other, read at one step) or unevenly (read pointer by
// pointer); alone and mixed in one module.
enum TPlanKind { kLinear, kShared, kScattered, kUneven };

// Voice v's cell of an input of the kind; every voice's cell lies within
// 3 x voices cells, and the scattered ones never run on as one array.
size_t CellOf(TPlanKind kind, int32_t v) {
  switch (kind) {
  case kLinear: return size_t(v);
  case kShared: return 0;
  case kScattered: return size_t(v) * 3 + 1;
  case kUneven: return size_t(v) * 3 + 1 + size_t(v & 1);
  }
  return 0;
}

std::vector<float> PlannedTrace(const TShaperCase& c, const std::vector<TPlanKind>& kinds, int32_t voices,
                                int32_t frames) {
  rig::TRig r(44100.0f, voices);
  KSModul* m = r.Add(c.type);
  r.ListenToAllVoices(m);
  r.Ready();
  if (c.ready) c.ready(r, m);
  TEngineRecord* record = r.Record(m);
  std::vector<std::vector<float>> cells(c.inputs.size(), std::vector<float>(size_t(voices) * 3));
  for (size_t k = 0; k < c.inputs.size(); ++k) {
    const int32_t pointer = m->GetInPort(rig::InIndex(m, c.inputs[k].c_str()))->GetIndexField();
    const TPlanKind kind = kinds[k % kinds.size()];
    for (int32_t v = 0; v < voices; ++v) record->inputs[v][pointer] = &cells[k][CellOf(kind, v)];
    ResolveAudioInput(record, pointer);
    const TInputPlan& plan = record->inputPlans[pointer];
    EXPECT_EQ(plan.kind, voices == 1 ? kInputLinear
                         : kind == kLinear ? kInputLinear
                         : kind == kShared ? kInputShared
                                           : kInputScattered);
    // Two voices' cells are always evenly apart.
    if (kind == kScattered || (kind == kUneven && voices == 2)) {
      EXPECT_EQ(plan.strideBytes, intptr_t(3 * sizeof(float))) << "read at one step";
    } else if (kind == kUneven && voices > 2) {
      EXPECT_EQ(plan.strideBytes, 0) << "read through the pointers";
    }
  }
  std::vector<float> trace;
  for (int32_t f = 0; f < frames; ++f) {
    for (size_t k = 0; k < c.inputs.size(); ++k) {
      const TPlanKind kind = kinds[k % kinds.size()];
      for (int32_t v = 0; v < voices; ++v) cells[k][CellOf(kind, v)] = c.value(int32_t(k), kind == kShared ? 0 : v, f);
    }
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v)
      for (int32_t w = 0; w < record->stateWords; ++w) trace.push_back(record->state[v][w].f);
  }
  return trace;
}

class PlannedInputs : public ::testing::TestWithParam<TShaperCase> {};

TEST_P(PlannedInputs, EveryKindOfInputGivesWhatThePerVoiceRoutineGives) {
  const TShaperCase& c = GetParam();
  const std::vector<std::vector<TPlanKind>> mixes = {{kScattered},
                                                     {kUneven},
                                                     {kShared},
                                                     {kScattered, kLinear, kShared},
                                                     {kLinear, kShared, kScattered},
                                                     {kUneven, kScattered, kShared, kLinear}};
  for (size_t mix = 0; mix < mixes.size(); ++mix)
    for (int32_t count : {3, 29, 64}) {
      const std::vector<TPlanKind>& kinds = mixes[mix];
      const int32_t voices = rig::LoopVoices(c.type, count);
      std::vector<float> reference;
      {
        rig::TPerVoiceRoutines perVoice{c.type};
        reference = PlannedTrace(c, kinds, voices, 200);
      }
      for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
        rig::TKernelChoice choice(RunnableVoiceKernels(i));
        rig::ExpectSameBits(reference, PlannedTrace(c, kinds, voices, 200),
                            std::string(c.name) + ", plan mix " + std::to_string(mix) + ", " +
                                std::to_string(voices) + " voices");
      }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapers, PlannedInputs,
    ::testing::Values(TShaperCase{"Clipper", kTypeClipper, {"In", "Max", "Min"}},
                      TShaperCase{"Shaper3Bp", kTypeShaper3Bp, {"In", "Bp1", "Sl1", "Bp2", "SL2", "Sl+", "Sl-"},
                                  Scaled({0.002f})},
                      TShaperCase{"FreqDivider", kTypeFreqDivider, {"In", "C+", "C-", "A"},
                                  Scaled({1.0f, 4.0f, 4.0f, 1.0f})},
                      TShaperCase{"Saturator", kTypeSaturator, {"In"}, Scaled({0.01f})},
                      TShaperCase{"Crossfade", kTypeCrossfade, {"X", "In1", "In2"}},
                      TShaperCase{"StereoAmp", kTypeStereoAmp, {"In"}, Mixed,
                                  Seed(QV_WORD_AT(StereoAmpState, gainLeft), kFactors)}),
    [](const ::testing::TestParamInfo<TShaperCase>& info) { return std::string(info.param.name); });

// A module whose input reads its own output: "T" and "Peak Detect." write
// the output before they read the input, so a voice reads what its own step
// just wrote. Seeded states, traced word by word as in ExpectLoopAsPerVoice.
struct TSelfWiredCase {
  const char* name;
  TModuleType type;
  const char* in;
  std::vector<std::pair<int32_t, std::vector<float>>> seeds;
};

void PrintTo(const TSelfWiredCase& c, std::ostream* os) { *os << c.name; }

std::vector<float> SelfWiredTrace(const TSelfWiredCase& c, int32_t voices, int32_t frames) {
  rig::TRig r(44100.0f, voices);
  KSModul* m = r.Add(c.type);
  r.ListenToAllVoices(m);
  r.Ready();
  for (const auto& [word, values] : c.seeds) Seed(word, values)(r, m);
  // The editor refuses the wire; a voice's input is pointed at the voice's
  // own output word as the wire would.
  TEngineRecord* record = r.Record(m);
  const int32_t pointer = m->GetInPort(rig::InIndex(m, c.in))->GetIndexField();
  const int32_t out = m->GetOutPort(rig::OutIndex(m, "Out"))->GetIndexField();
  for (int32_t v = 0; v < voices; ++v) record->inputs[v][pointer] = record->Output(v, out);
  ResolveAudioInput(record, pointer);
  std::vector<float> trace;
  for (int32_t f = 0; f < frames; ++f) {
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v)
      for (int32_t w = 0; w < record->stateWords; ++w) trace.push_back(record->state[v][w].f);
  }
  return trace;
}

class SelfWiredLoop : public ::testing::TestWithParam<TSelfWiredCase> {};

TEST_P(SelfWiredLoop, ReadsWhatTheVoicesOwnStepWrote) {
  const TSelfWiredCase& c = GetParam();
  for (int32_t count : {1, 3, 64}) {
    const int32_t voices = rig::LoopVoices(c.type, count);
    std::vector<float> reference;
    {
      rig::TPerVoiceRoutines perVoice{c.type};
      reference = SelfWiredTrace(c, voices, 40);
    }
    for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
      rig::TKernelChoice choice(RunnableVoiceKernels(i));
      rig::ExpectSameBits(reference, SelfWiredTrace(c, voices, 40), std::string(c.name) + ", " +
                                                                      std::to_string(voices) + " voices");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapers, SelfWiredLoop,
    ::testing::Values(
        TSelfWiredCase{"UnitDelay", kTypeUnitDelay, "In",
                       {{QV_WORD_AT(UnitDelayState, current), {1.0f, -2.0f, 3.5f}},
                        {QV_WORD_AT(UnitDelayState, previous), {7.0f, 0.25f}}}},
        TSelfWiredCase{"PeakDetector", kTypePeakDetector, "In",
                       {{QV_WORD_AT(PeakDetectState, out), {1.0f, -3.0f, 0.5f}},
                        {QV_WORD_AT(PeakDetectState, release), {0.9f, -1.5f, 1.0f}}}}),
    [](const ::testing::TestParamInfo<TSelfWiredCase>& info) { return std::string(info.param.name); });

// "Timer" counts frames per voice up to the largest count and holds it
// there; it sends events only, so its frame words are traced directly.
std::vector<int32_t> TimerFrames(int32_t voices, int32_t frames) {
  rig::TRig r(44100.0f, voices);
  KSModul* m = r.Add(kTypeTimer);
  // A module without a listener is left out of processing: the timer's
  // time sets the level of an amplifier that is heard.
  KSModul* amp = r.Add(kTypeAmp);
  r.Wire(m, "T", amp, "Lvl");
  r.ListenToAllVoices(amp);
  r.Ready();
  TEngineRecord* record = r.Record(m);
  constexpr int32_t kFrames = QV_WORD_AT(TimerState, frames);
  constexpr int32_t kStarts[] = {0, INT32_MAX - 3, INT32_MAX, 1000, INT32_MIN};
  for (int32_t v = 0; v < voices; ++v) record->state[v][kFrames].i = kStarts[size_t(v) % std::size(kStarts)];
  std::vector<int32_t> trace;
  for (int32_t f = 0; f < frames; ++f) {
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v) trace.push_back(record->state[v][kFrames].i);
  }
  return trace;
}

TEST(TimerLoop, CountsEveryVoiceAsThePerVoiceRoutineUpToTheLargestCount) {
  ASSERT_TRUE(RoutineTables().wordMajor.Find(kTypeTimer.category, kTypeTimer.type));
  constexpr int32_t kRun = 8;
  for (int32_t voices : {3, 64}) {
    std::vector<int32_t> reference;
    {
      rig::TPerVoiceRoutines perVoice{kTypeTimer};
      reference = TimerFrames(voices, kRun);
    }
    // Voice 0 from 0, voice 1 stops at the largest count, voice 2 stays there.
    const size_t last = size_t(kRun - 1) * size_t(voices);
    EXPECT_EQ(reference[last + 0], kRun);
    EXPECT_EQ(reference[last + 1], INT32_MAX);
    EXPECT_EQ(reference[last + 2], INT32_MAX);
    for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
      rig::TKernelChoice choice(RunnableVoiceKernels(i));
      EXPECT_EQ(TimerFrames(voices, kRun), reference) << voices << " voices, kernels " << ActiveVoiceKernels().name;
    }
  }
}

} // namespace
