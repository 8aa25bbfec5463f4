// The voice loops of the filters and envelopes leave every state word as
// the per-voice routines do, bit for bit, with every kernel build. Each type
// starts from coefficients, stages and levels that differ by voice (some of
// them past the ends of their ranges), so that every branch of the routine
// is taken by some voices while the others take another one in the same
// frame.
#include "tests/engine/kernel_rig.h"
#include "src/engine/module_types.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

using rig::kEdges;
using rig::kInf;
using rig::kNaN;

// The audio input (input 0) swings by hundreds, the frequency or amplitude
// input (input 1) by a few units; voices run at different speeds, so a
// trigger input rises at a different frame in each voice; now and then an
// edge value. Every fifth voice reads 0 on input 1, as an unwired input does.
float Signal(int32_t input, int32_t voice, int32_t frame) {
  if (input == 1 && voice % 5 == 4) return 0.0f;
  if ((frame * 7 + voice * 3 + input) % 31 == 0) return kEdges[size_t(frame + voice + input) % std::size(kEdges)];
  return std::sin(0.05f * float(frame * (voice + 1)) + float(input)) * (input == 0 ? 900.0f : 3.0f);
}

// A state word's starting value in each voice (voice v takes value v modulo
// their count); `ints` for the integer words (stages, counters, flags).
struct TStart {
  int32_t word;
  std::vector<float> values;
  bool ints = false;
};

struct TLoopCase {
  const char* name;
  TModuleType type;
  std::vector<std::string> inputs;
  std::vector<TStart> start;
};

void SetStart(rig::TRig& r, KSModul* m, const std::vector<TStart>& start) {
  TEngineRecord* record = r.Record(m);
  for (int32_t v = 0; v < record->voices; ++v) {
    TVoiceWords words = record->state[v];
    for (const TStart& s : start) {
      const float x = s.values[size_t(v) % s.values.size()];
      if (s.ints) words[s.word].i = int32_t(x);
      else words[s.word].f = x;
    }
  }
}

class FilterEnvelopeLoop : public ::testing::TestWithParam<TLoopCase> {};

TEST_P(FilterEnvelopeLoop, LeavesEveryStateWordAsThePerVoiceRoutine) {
  const TLoopCase& c = GetParam();
  rig::ExpectLoopAsPerVoice(c.type, c.inputs, 600, Signal,
                            [&](rig::TRig& r, KSModul* m) { SetStart(r, m, c.start); });
}

// Cutoffs in Hz: ordinary, past the limit, negative, undefined.
const std::vector<float> kCutoffs = {440.0f, 3000.0f, 20000.0f, -100.0f, 0.0f, 9000.0f, kNaN};
const std::vector<float> kDampings = {0.1f, 1.0f, 1.9f, 0.5f};
const std::vector<float> kLimits = {1.0f, 0.5f, 0.2f};
const std::vector<float> kCoefficients = {0.01f, 0.3f, 0.9f, 0.05f, 0.0f};
const std::vector<float> kBoosts = {2.0f, -0.5f, 0.0f};
const std::vector<float> kScales = {1e-4f, 5e-4f, -1e-4f};

#define W(State, field) QV_WORD_AT(State, field)

const TLoopCase kFilters[] = {
    {"OnePoleFm", kTypeOnePoleFilterFm, {"In", "F"}, {{W(OnePoleState, cutoff), kCutoffs}}},
    {"OnePole", kTypeOnePoleFilter, {"In"}, {{W(OnePoleState, cutoff), kCoefficients}}},
    {"TwoPole",
     kTypeTwoPoleFilter,
     {"In"},
     {{W(GridSvfState, coeff), kCoefficients}, {W(GridSvfState, damping), kDampings}}},
    {"NotchFm",
     kTypeTwoPoleNotchFm,
     {"In", "F"},
     {{W(NotchState, cutoff), kCutoffs}, {W(NotchState, damping), kDampings}, {W(NotchState, limit), kLimits}}},
    {"Notch",
     kTypeTwoPoleNotch,
     {"In"},
     {{W(GridNotchState, svf.coeff), kCoefficients}, {W(GridNotchState, svf.damping), kDampings}}},
    {"FourPoleFm",
     kTypeFourPoleFilterFm,
     {"In", "F"},
     {{W(Svf4State, cutoff), kCutoffs}, {W(Svf4State, damping), kDampings}, {W(Svf4State, limit), kLimits}}},
    {"FourPole",
     kTypeFourPoleFilter,
     {"In"},
     {{W(GridSvf4State, first.coeff), kCoefficients}, {W(GridSvf4State, first.damping), kDampings}}},
    {"FourPoleHighPassFm",
     kTypeFourPoleHighPassFm,
     {"In", "F"},
     {{W(Svf4State, cutoff), kCutoffs}, {W(Svf4State, damping), kDampings}, {W(Svf4State, limit), kLimits}}},
    {"FourPoleHighPass",
     kTypeFourPoleHighPass,
     {"In"},
     {{W(GridSvf4State, first.coeff), kCoefficients}, {W(GridSvf4State, first.damping), kDampings}}},
    {"PeakEqFm",
     kTypePeakEqFm,
     {"In", "F"},
     {{W(PeakEqState, cutoff), kCutoffs},
      {W(PeakEqState, damping), kDampings},
      {W(PeakEqState, limit), kLimits},
      {W(PeakEqState, boost), kBoosts}}},
    {"PeakEq",
     kTypePeakEq,
     {"In"},
     {{W(GridPeakEqState, coeff), kCoefficients},
      {W(GridPeakEqState, damping), kDampings},
      {W(GridPeakEqState, boost), kBoosts}}},
    {"HiShelfFm",
     kTypeHiShelfEqFm,
     {"In", "F"},
     {{W(HiShelfState, cutoff), kCutoffs},
      {W(HiShelfState, scale), kScales},
      {W(HiShelfState, limit), kLimits},
      {W(HiShelfState, boost), kBoosts}}},
    {"HiShelf",
     kTypeHiShelfEq,
     {"In"},
     {{W(HiShelfState, coeff), kCoefficients}, {W(HiShelfState, boost), kBoosts}}},
    {"LoShelfFm",
     kTypeLoShelfEqFm,
     {"In", "F"},
     {{W(LoShelfState, cutoff), kCutoffs},
      {W(LoShelfState, scale), kScales},
      {W(LoShelfState, limit), kLimits},
      {W(LoShelfState, boost), kBoosts}}},
    {"LoShelf",
     kTypeLoShelfEq,
     {"In"},
     {{W(LoShelfState, coeff), kCoefficients}, {W(LoShelfState, boost), kBoosts}}},
};

// Envelope levels, factors and steps; stages and counters of every kind,
// including ones no event sets.
const std::vector<float> kLevels = {0.0f, 0.5f, 1.0f, 1e-30f, -0.0f, 0.9f};
const std::vector<float> kFactors = {0.99f, 0.9f, 1.0f, 0.5f};
const std::vector<float> kSteps = {0.01f, 0.05f, 0.3f, 0.0f};
const std::vector<float> kStages = {0.0f, 1.0f, 2.0f, 3.0f, 7.0f, -1.0f};

const std::vector<TStart> kGateStart = {{W(GateEnvState, out), kLevels},
                                        {W(GateEnvState, decay), kFactors},
                                        {W(GateEnvState, release), {0.98f, 0.5f, 0.999f}},
                                        {W(GateEnvState, sustainLevel), {0.3f, 0.0f, 0.7f}},
                                        {W(GateEnvState, peak), {1.0f, 0.8f, 0.25f}},
                                        {W(GateEnvState, attackStep), kSteps},
                                        {W(GateEnvState, decayPart), {0.6f, 0.0f, -0.2f, 0.1f, 0.4f}},
                                        {W(GateEnvState, stage), kStages, true}};

std::vector<TStart> KneeStart() {
  std::vector<TStart> start = kGateStart;
  start.push_back({W(KneeEnvState, knee), {0.5f, 0.2f, 0.9f, 0.0f}});
  start.push_back({W(KneeEnvState, kneeStep), {-0.01f, -0.05f, 0.0f, -0.3f, -0.002f}});
  return start;
}

// Stages as the ramp envelopes keep them (floats): releasing, each ramp,
// the hold after the last one and values no event sets; slopes that reach
// their targets at different frames, or never.
template <int M> std::vector<TStart> RampStart() {
  using State = RampEnvState<M>;
  std::vector<TStart> start = {{W(State, stage), {0.0f, 1.0f, 2.0f, 3.0f, float(M), float(M + 1), -1.0f, 2.5f}},
                               {W(State, level), {0.0f, 0.5f, 1.0f, 0.2f, 0.7f}},
                               {W(State, slope), {0.01f, -0.02f, 0.0f, 0.005f, 0.1f, -0.003f}},
                               {W(State, target), {1.0f, 0.3f, 0.6f, 0.0f}},
                               {W(State, peak), {1.0f, 0.8f, 0.25f}}};
  for (int32_t k = 0; k < M; ++k) {
    start.push_back({W(State, ramp) + 2 * k, {0.01f, 0.05f, 0.002f, 0.3f}});
    start.push_back({W(State, ramp) + 2 * k + 1, {0.5f, 0.9f, 0.2f, 1.0f, 0.0f}});
  }
  return start;
}

const TLoopCase kEnvelopes[] = {
    {"AttackRelease", kTypeAttackReleaseEnv, {}, kGateStart},
    {"Adr", kTypeAdrEnv, {}, kGateStart},
    {"DecayRelease", kTypeDecayReleaseEnv, {}, kGateStart},
    {"Dsr", kTypeDsrEnv, {}, kGateStart},
    {"Adbdr", kTypeAdbdrEnv, {}, KneeStart()},
    {"Adbdsr", kTypeAdbdsrEnv, {}, KneeStart()},
    {"Dbdr", kTypeDbdrEnv, {}, KneeStart()},
    {"Dbdsr", kTypeDbdsrEnv, {}, KneeStart()},
    {"Decay",
     kTypeDecayEnv,
     {"Trg", "A"},
     {{W(DecayEnvState, decay), kFactors}, {W(DecayEnvState, level), kLevels}, {W(DecayEnvState, edge), {0, 1, 5}, true}}},
    {"AttackDecay",
     kTypeAttackDecayEnv,
     {"Trg", "A"},
     {{W(AttackDecayEnvState, decay), kFactors},
      {W(AttackDecayEnvState, level), kLevels},
      {W(AttackDecayEnvState, attackStep), kSteps},
      {W(AttackDecayEnvState, attacking), {0, 1, 0, 4}, true},
      {W(AttackDecayEnvState, edge), {0, 1, 5}, true}}},
    {"HoldRelease",
     kTypeHoldReleaseEnv,
     {"Trg", "A"},
     {{W(HoldReleaseEnvState, release), kFactors},
      {W(HoldReleaseEnvState, level), kLevels},
      {W(HoldReleaseEnvState, counter), {0, 5, -3, 40}, true},
      {W(HoldReleaseEnvState, holdFrames), {0, 3, 20, -2, 1}, true},
      {W(HoldReleaseEnvState, edge), {0, 1, 5}, true}}},
    {"Ramp4", kTypeRamp4Env, {}, RampStart<3>()},
    {"Ramp5", kTypeRamp5Env, {}, RampStart<4>()},
    {"Ramp6", kTypeRamp6Env, {}, RampStart<5>()},
};

// "H - Env" has an event output only: its pulses go to the hold time of an
// "HR - Env", whose words show what arrived in each voice and when.
std::vector<float> TraceHoldEnv(int32_t voices, int32_t frames, std::set<int32_t>& arrived) {
  rig::TRig r(44100.0f, voices);
  KSModul* hold = r.Add(kTypeHoldEnv);
  KSModul* receiver = r.Add(kTypeHoldReleaseEnv);
  r.Wire(hold, "Out", receiver, "H");
  r.ListenToAllVoices(receiver);
  r.Ready();
  SetStart(r, hold,
           {{W(HoldEnvState, counter), {0, 5, -3, 1, 40}, true},
            {W(HoldEnvState, holdFrames), {0, 3, 20, -2, 1}, true},
            {W(HoldEnvState, edge), {0, 1, 5}, true}});
  rig::TVoiceCells cells;
  const std::vector<float*> trigger = cells.Point(hold, "Trg", {});
  const std::vector<float*> ampl = cells.Point(hold, "A", {});
  std::vector<float> trace;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t v = 0; v < voices; ++v) {
      *trigger[size_t(v)] = Signal(0, v, f);
      *ampl[size_t(v)] = Signal(1, v, f);
    }
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v)
      arrived.insert(r.Record(receiver)->state[v][W(HoldReleaseEnvState, holdFrames)].i);
    for (KSModul* m : {hold, receiver}) {
      const TEngineRecord* record = r.Record(m);
      for (int32_t v = 0; v < voices; ++v)
        for (int32_t w = 0; w < record->stateWords; ++w) trace.push_back(record->state[v][w].f);
    }
  }
  return trace;
}

TEST(HoldEnvLoop, SendsAndLeavesEveryWordAsThePerVoiceRoutine) {
  ASSERT_TRUE(RoutineTables().wordMajor.Find(kTypeHoldEnv.category, kTypeHoldEnv.type));
  // Enough voices for both envelopes to run their loops.
  for (int32_t count : {3, 29, 64}) {
    const int32_t voices = std::max(rig::LoopVoices(kTypeHoldEnv, count), rig::LoopVoices(kTypeHoldReleaseEnv, count));
    std::vector<float> reference;
    std::set<int32_t> arrived;
    {
      rig::TPerVoiceRoutines perVoice{kTypeHoldEnv};
      reference = TraceHoldEnv(voices, 600, arrived);
    }
    // The receiver's hold time takes several values: the pulses arrive.
    EXPECT_GT(arrived.size(), 2u);
    for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
      rig::TKernelChoice choice(RunnableVoiceKernels(i));
      rig::ExpectSameBits(reference, TraceHoldEnv(voices, 600, arrived),
                          "H - Env, " + std::to_string(voices) + " voices");
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<TLoopCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Filters, FilterEnvelopeLoop, ::testing::ValuesIn(kFilters), CaseName);
INSTANTIATE_TEST_SUITE_P(Envelopes, FilterEnvelopeLoop, ::testing::ValuesIn(kEnvelopes), CaseName);

} // namespace

namespace {

// Every voice in one stage, as in most frames of a held or a released
// chord: the gate-driven and knee kernels then run that stage's arithmetic
// alone. Every step moves, so an attack (or a fall to the knee) parts the
// voices as each reaches its end at its own frame, and they meet again in
// the next stage.
std::vector<TStart> OneStageStart(std::vector<TStart> start, int32_t stage) {
  for (TStart& s : start) {
    if (s.word == W(GateEnvState, stage)) s.values = {float(stage)};
    if (s.word == W(GateEnvState, attackStep)) s.values = {0.01f, 0.05f, 0.3f};
    if (s.word == W(KneeEnvState, kneeStep))
      s.values = {-0.01f, -0.05f, -0.3f, -0.002f};
  }
  return start;
}

const TLoopCase kStagedEnvelopes[] = {
    {"Adsr", kTypeAdsrEnv, {}, kGateStart},
    {"AttackRelease", kTypeAttackReleaseEnv, {}, kGateStart},
    {"Adr", kTypeAdrEnv, {}, kGateStart},
    {"DecayRelease", kTypeDecayReleaseEnv, {}, kGateStart},
    {"Dsr", kTypeDsrEnv, {}, kGateStart},
    {"Adbdr", kTypeAdbdrEnv, {}, KneeStart()},
    {"Adbdsr", kTypeAdbdsrEnv, {}, KneeStart()},
    {"Dbdr", kTypeDbdrEnv, {}, KneeStart()},
    {"Dbdsr", kTypeDbdsrEnv, {}, KneeStart()},
};

class EnvelopeOneStageLoop : public ::testing::TestWithParam<TLoopCase> {};

TEST_P(EnvelopeOneStageLoop, LeavesEveryStateWordAsThePerVoiceRoutineFromEachStage) {
  const TLoopCase& c = GetParam();
  for (int32_t stage : {0, 1, 2, 3}) {
    SCOPED_TRACE("every voice starting in stage " + std::to_string(stage));
    const std::vector<TStart> start = OneStageStart(c.start, stage);
    rig::ExpectLoopAsPerVoice(c.type, c.inputs, 600, Signal, [&](rig::TRig& r, KSModul* m) { SetStart(r, m, start); });
  }
}

INSTANTIATE_TEST_SUITE_P(Envelopes, EnvelopeOneStageLoop, ::testing::ValuesIn(kStagedEnvelopes), CaseName);

} // namespace
