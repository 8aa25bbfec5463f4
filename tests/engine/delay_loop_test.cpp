// How the delays step through their lines frame by frame: the grain
// delay's tap position and fraction; and the delays' voice loops against
// their per-voice routines.
#include "tests/engine/kernel_rig.h"
#include "src/engine/module_types.h"

#include "src/audio/buffers.h"
#include "src/engine/event_ids.h"
#include "src/engine/sampler_routines.h"
#include "src/engine/voice_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using rig::TRig;

// A tap splits where it reads into a whole frame and a fraction in 0 ... 1:
// every frame it moves by its increment, whichever way and whatever the
// fraction, and the two parts always add up to where it is. Backward steps
// (after the tap met the writing) need the fraction rounded down, not
// towards zero; whole steps land on a fraction of exactly 0.
TEST(GrainDelayTap, StepsByItsIncrementWithTheFractionInZeroToOne) {
  struct {
    float fraction;
    float increment;
  } const cases[] = {{0.25f, -1.5f}, {0.25f, -0.25f}, {0.0f, -1.0f}, {0.0f, -3.0f},
                     {0.5f, 0.75f},  {0.75f, 2.5f},   {0.0f, 1.0f}};
  constexpr int32_t kStart = 300, kFrames = 40;
  for (const auto& c : cases) {
    TRig r(1000.0f);
    KSModul* d = r.Add(kTypeGrainDelay);
    r.Listen(d, "L");
    r.Ready();
    auto& s = *reinterpret_cast<GrainDelayVoiceState*>(r.Contiguous(d));
    ASSERT_NE(s.begin, nullptr);
    // One long grain: no new grain starts, and the tap reads alone.
    s.period = 1.0e6f;
    s.phase = 2.0f;
    s.phaseIncrement = 0.0f;
    s.current.position = kStart;
    s.current.fraction = c.fraction;
    s.current.increment = c.increment;
    for (int32_t k = 1; k <= kFrames; ++k) {
      r.Render(1);
      const double expected = double(kStart) + double(c.fraction) + double(k) * double(c.increment);
      ASSERT_GE(s.current.fraction, 0.0f) << "increment " << c.increment << ", frame " << k;
      ASSERT_LT(s.current.fraction, 1.0f) << "increment " << c.increment << ", frame " << k;
      ASSERT_EQ(double(s.current.position) + double(s.current.fraction), expected)
          << "increment " << c.increment << ", frame " << k;
    }
  }
}

} // namespace

// ---------------------------------------------------------------------------
// The delays' voice loops leave every voice as the per-voice routines do,
// bit for bit, with every kernel build: each type and quality, inputs read
// as plain arrays, as one cell and through the voices' own pointers, delay
// times in and beyond the line (negative, infinite, NaN), lines that wrap
// many times during the run, and voices without a line.

namespace {

using rig::TVoiceTrace;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int32_t kLineMs = 10;  // 441 frames: the lines wrap during a run

// Where a pointer points in its voice's line, -1 for none: the addresses
// themselves differ from run to run.
float Offset(const float* p, const float* begin) { return p ? float(p - begin) : -1.0f; }

// A delay voice: its words before the addresses, where it reads and writes,
// and the cell it wrote last (so every store into the line is compared).
void KeepDelayVoice(const TEngineRecord* r, int32_t v, std::vector<float>& trace) {
  const DelayVoiceState& s = *r->state.Record<const DelayVoiceState>(v);
  for (int32_t w = 0; w < QV_WORD_AT(DelayVoiceState, buffer); ++w) trace.push_back(r->state[v][w].f);
  trace.push_back(Offset(s.read, s.begin));
  trace.push_back(Offset(s.write, s.begin));
  if (s.begin) trace.push_back(s.write == s.begin ? s.end[-1] : s.write[-1]);
}

// A grain delay voice: its words before the addresses and the cell of the
// ring it wrote last.
void KeepGrainVoice(const TEngineRecord* r, int32_t v, std::vector<float>& trace) {
  const GrainDelayVoiceState& s = *r->state.Record<const GrainDelayVoiceState>(v);
  for (int32_t w = 0; w < QV_WORD_AT(GrainDelayVoiceState, buffer); ++w) trace.push_back(r->state[v][w].f);
  if (s.begin) trace.push_back(s.begin[(s.writeCounter - 1) & s.mask]);
}

// Now and then a value at or beyond the edge of every range.
float Edge(int32_t input, int32_t voice, int32_t frame) {
  static const float kEdges[] = {0.0f, -0.0f, 1e-30f, -1e30f, 1e30f, kInf, -kInf, kNaN};
  if ((frame * 7 + voice * 3 + input) % 41 != 0) return 1.0f;
  return kEdges[size_t(frame + voice + input) % std::size(kEdges)];
}
bool AtEdge(int32_t input, int32_t voice, int32_t frame) { return (frame * 7 + voice * 3 + input) % 41 == 0; }

float Signal(int32_t input, int32_t voice, int32_t frame) {
  if (AtEdge(input, voice, frame)) return Edge(input, voice, frame);
  return 0.8f * std::sin(0.07f * float(frame) + 0.9f * float(voice) + float(input));
}

// Delay times from below nothing to beyond the line, whole frames among them.
float DelayMs(int32_t input, int32_t voice, int32_t frame) {
  if (AtEdge(input, voice, frame)) return Edge(input, voice, frame);
  if ((frame + voice) % 13 == 0) return float((frame + 5 * voice) % 500) / 44.1f;
  return 5.0f + 7.0f * std::sin(0.01f * float(frame) + 0.37f * float(voice));
}

// The grain delay's inputs, by label.
float GrainValue(const std::string& label, int32_t input, int32_t voice, int32_t frame) {
  if (AtEdge(input, voice, frame) && label != "In") return Edge(input, voice, frame);
  const float t = 0.003f * float(frame) + 0.7f * float(voice);
  if (label == "P") return 24.0f * std::sin(t);
  if (label == "Dly") return 6.0f + 6.0f * std::sin(1.3f * t);
  if (label == "Gr") return 0.5f + 2.0f * std::fabs(std::sin(t));  // grains every few dozen frames
  if (label == "Sm") return 0.5f + 0.6f * std::sin(2.0f * t);
  if (label == "Pan") return std::sin(3.0f * t);
  return Signal(input, voice, frame);
}

// How an input's cells lie: one a voice in order (a plain array), one for
// every voice, one a voice in reverse order (read through the pointers).
enum ELayout { kArray, kOneCell, kOwnCells };

struct TDelayLoopCase {
  TModuleType type;
  int32_t quality;
  std::vector<std::string> inputs;
  std::vector<ELayout> layouts;  // by input
  int32_t lineMs = kLineMs;
};

std::string CaseName(const TDelayLoopCase& c) {
  static const char* const kLayout[] = {"Array", "OneCell", "OwnCells"};
  std::string name = "type" + std::to_string(c.type.type) + "Quality" + std::to_string(c.quality);
  for (size_t k = 0; k < c.inputs.size(); ++k) name += c.inputs[k] + kLayout[c.layouts[k]];
  return name + (c.lineMs == 0 ? "NoLines" : "");
}

float InputValue(const TDelayLoopCase& c, int32_t k, int32_t voice, int32_t frame) {
  const std::string& label = c.inputs[size_t(k)];
  if (c.type == kTypeGrainDelay) return GrainValue(label, k, voice, frame);
  return label == "Dly" ? DelayMs(k, voice, frame) : Signal(k, voice, frame);
}

// Runs the case's module frame by frame and keeps what KeepDelayVoice or
// KeepGrainVoice keeps of every voice after every frame, on the voice loop
// (also at voice counts that keep the per-voice routine: the loop must be
// right for any) or on the per-voice routine. The static delay's times
// change by events now and then.
std::vector<float> TraceDelay(const TDelayLoopCase& c, int32_t voices, bool loop) {
  constexpr int32_t kFrames = 1200;
  TRig r(44100.0f, voices);
  KSModul* m = r.Add(c.type);
  r.ListenToAllVoices(m);
  r.Ready();
  m->SetQuality(c.quality);
  m->GetDelayBuffer()->SetLengthMs(c.lineMs);
  TEngineRecord* record = r.Record(m);
  EXPECT_EQ(record->voices, voices);
  int32_t slot = -1;
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] == record) slot = i;
  EXPECT_GE(slot, 0);
  if (slot < 0) return {};
  EXPECT_EQ(EngineSlots.routines[slot], loop ? FindBufferRoutine(c.type.type, c.quality, voices)
                                             : FindPerVoiceBufferRoutine(c.type.type, c.quality));
  if (loop) EngineSlots.routines[slot] = FindDelayLoop(c.type.type, c.quality);
  std::vector<std::vector<float>> cells(c.inputs.size(), std::vector<float>(size_t(voices)));
  std::vector<std::vector<float*>> at(c.inputs.size());
  for (size_t k = 0; k < c.inputs.size(); ++k) {
    const int32_t pointer = m->GetInPort(rig::InIndex(m, c.inputs[k].c_str()))->GetIndexField();
    for (int32_t v = 0; v < voices; ++v) {
      const int32_t cell = c.layouts[k] == kArray ? v : c.layouts[k] == kOneCell ? 0 : voices - 1 - v;
      record->inputs[v][pointer] = &cells[k][size_t(cell)];
      at[k].push_back(&cells[k][size_t(cell)]);
    }
    ResolveAudioInput(record, pointer);
    const int32_t kind = record->inputPlans[pointer].kind;
    EXPECT_EQ(kind, c.layouts[k] == kArray ? kInputLinear : c.layouts[k] == kOneCell ? kInputShared : kInputScattered)
        << c.inputs[k];
  }
  const TVoiceTrace keep = c.type == kTypeGrainDelay ? TVoiceTrace(KeepGrainVoice) : TVoiceTrace(KeepDelayVoice);
  static const float kTimes[] = {0.0f, 3.3f, 9.99f, 10.0f, 1e9f, -1.0f, kNaN, 0.02f, 7.77f};
  std::vector<float> trace;
  for (int32_t f = 0; f < kFrames; ++f) {
    for (size_t k = 0; k < at.size(); ++k)
      for (int32_t v = 0; v < voices; ++v) *at[k][size_t(v)] = InputValue(c, int32_t(k), v, f);
    if (c.type == kTypeStaticDelay)
      for (int32_t v = 0; v < voices; ++v)
        if ((f + 13 * v) % 151 == 0)
          GetEventRoutine(evDelayTime)(record, v, kTimes[size_t(f / 151 + v) % std::size(kTimes)]);
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v) keep(record, v, trace);
  }
  return trace;
}

class DelayLoop : public ::testing::TestWithParam<TDelayLoopCase> {};

TEST_P(DelayLoop, LeavesEveryVoiceAsThePerVoiceRoutineWithEveryInputLayout) {
  const TDelayLoopCase& c = GetParam();
  ASSERT_EQ(c.layouts.size(), c.inputs.size());
  // On either side of where the routines start asking for memory ahead.
  for (int32_t voices : {3, 64}) {
    std::vector<float> reference;
    {
      rig::TPerVoiceRoutines perVoice{c.type};
      reference = TraceDelay(c, voices, false);
    }
    for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
      rig::TKernelChoice choice(RunnableVoiceKernels(i));
      rig::ExpectSameBits(reference, TraceDelay(c, voices, true), CaseName(c) + ", " + std::to_string(voices) + " voices");
    }
  }
}

std::vector<TDelayLoopCase> DelayLoopCases() {
  std::vector<TDelayLoopCase> cases;
  for (ELayout in : {kArray, kOneCell, kOwnCells}) {
    cases.push_back({kTypeStaticDelay, 1, {"In"}, {in}});
    for (int32_t quality = 0; quality < 3; ++quality) {
      for (ELayout delay : {kArray, kOneCell, kOwnCells})
        cases.push_back({kTypeModDelay, quality, {"In", "Dly"}, {in, delay}});
      cases.push_back(
          {kTypeGrainDelay, quality, {"In", "P", "Dly", "Gr", "Sm", "Pan"}, {in, kOwnCells, kOwnCells, kArray, kOneCell, kOwnCells}});
    }
  }
  // Lines of no frames: no voice has a line, and none is touched.
  cases.push_back({kTypeStaticDelay, 1, {"In"}, {kArray}, 0});
  cases.push_back({kTypeModDelay, 1, {"In", "Dly"}, {kArray, kArray}, 0});
  cases.push_back({kTypeGrainDelay, 2, {"In"}, {kArray}, 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Delays, DelayLoop, ::testing::ValuesIn(DelayLoopCases()),
                         [](const auto& info) { return CaseName(info.param); });

// The same through the rig every voice loop is checked with: inputs in
// cells of the voices' own, the module's state set up once it is ready.
struct TRigCase {
  TModuleType type;
  int32_t quality;
  std::vector<std::string> inputs;
};

class DelayLoopOnTheRig : public ::testing::TestWithParam<TRigCase> {};

TEST_P(DelayLoopOnTheRig, LeavesEveryVoiceAsThePerVoiceRoutine) {
  const TRigCase& c = GetParam();
  const auto value = [&c](int32_t input, int32_t voice, int32_t frame) {
    const std::string& label = c.inputs[size_t(input)];
    if (c.type == kTypeGrainDelay) return GrainValue(label, input, voice, frame);
    return label == "Dly" ? DelayMs(input, voice, frame) : Signal(input, voice, frame);
  };
  const auto ready = [&c](TRig&, KSModul* m) {
    m->SetQuality(c.quality);
    m->GetDelayBuffer()->SetLengthMs(kLineMs);
    TEngineRecord* record = m->GetEngineRecord();
    if (c.type == kTypeStaticDelay)
      for (int32_t v = 0; v < record->voices; ++v) GetEventRoutine(evDelayTime)(record, v, 0.37f * float(v % 31));
  };
  rig::ExpectLoopAsPerVoice(c.type, c.inputs, 900, value, ready,
                            c.type == kTypeGrainDelay ? TVoiceTrace(KeepGrainVoice) : TVoiceTrace(KeepDelayVoice));
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayLoopOnTheRig,
    ::testing::Values(TRigCase{kTypeStaticDelay, 1, {"In"}}, TRigCase{kTypeModDelay, 0, {"In", "Dly"}},
                      TRigCase{kTypeModDelay, 1, {"In", "Dly"}}, TRigCase{kTypeModDelay, 2, {"In", "Dly"}},
                      TRigCase{kTypeGrainDelay, 0, {"In", "P", "Dly", "Gr", "Sm", "Pan", "A"}},
                      TRigCase{kTypeGrainDelay, 1, {"In", "P", "Dly", "Gr", "Sm", "Pan", "A"}},
                      TRigCase{kTypeGrainDelay, 2, {"In", "P", "Dly", "Gr", "Sm", "Pan", "A"}}),
    [](const auto& info) {
      return "type" + std::to_string(info.param.type.type) + "Quality" + std::to_string(info.param.quality);
    });

} // namespace
