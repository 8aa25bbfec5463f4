// Event-rate routines: the sending rule, the selector and each family of
// routines, driven through the routine table as the model's wires drive them.
#include "src/engine/convert.h"
#include "src/engine/event_ids.h"
#include "src/engine/event_routines.h"
#include "src/engine/midi_output.h"
#include "src/engine/routine_registry.h"
#include "src/engine/setup.h"
#include "src/engine/tables.h"
#include "src/engine/voice_state.h"
#include "src/mod/mod.h"
#include "src/mod/modul_def.h"
#include "tests/engine/testhost.h"
#include "src/engine/module_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// One call a destination received.
struct TCall {
  // Address of the record the routine was called with; the tests compare it with a destination's
  // `r` to tell which route a call went through.
  const TEngineRecord* record;
  int32_t voice;
  float value;
  bool operator==(const TCall& o) const {
    // Values are compared through FloatBits rather than `==`. This lets expectations such as a
    // reciprocal of -0.0 giving +0.0 tell the two signed zeros apart.
    return record == o.record && voice == o.voice && FloatBits(value) == FloatBits(o.value);
  }
};
// Shared by every test. SetUp clears it, and tests that loop over cases clear it again before each
// case so earlier calls don't leak into the next expectation.
std::vector<TCall> calls;
// Has the signature of an event routine, so AppendRoute can route to it. It never touches the
// destination's state, only appends what it was given.
void Capture(TEngineRecord* r, int32_t voice, float value) { calls.push_back({r, voice, value}); }

// An engine record with its own storage: every input points at a cell of
// the record's own (0.0 until set), every state word starts at 0.
class TRecord {
public:
  // Each voice gets StrideOf(stateWords) zeroed words and its own row of input cells. Every input
  // pointer starts at EngineZeroCell until SetInput moves it to the voice's own cell. The three
  // route arrays are value-initialised, so every event output starts with a count of 0 and no
  // routines or targets.
  TRecord(int32_t voices, int32_t stateWords, int32_t audioInputs = 0, int32_t eventOutputs = 0)
      : words_(size_t(voices) * size_t(StrideOf(stateWords))),
        cells_(size_t(voices), std::vector<float>(size_t(audioInputs))),
        pointers_(size_t(voices), std::vector<float*>(size_t(audioInputs), &EngineZeroCell)) {
    // `r.inputs` is an array of per-voice rows of input pointers. The row vectors are never
    // resized after this, so these `data()` pointers stay valid for the record's life.
    for (auto& v : pointers_) pointerRows_.push_back(v.data());
    r.voices = voices;
    r.stateWords = stateWords;
    r.audioInputs = audioInputs;
    r.eventOutputs = eventOutputs;
    // A record with no state words keeps the default `state`. The MIDI helper builds such records
    // with `Module(0, ...)`.
    if (stateWords > 0) r.state = {words_.data(), 1, StrideOf(stateWords)};
    r.inputs = audioInputs > 0 ? pointerRows_.data() : nullptr;
    if (eventOutputs > 0) {
      // The `()` zero-initialises, which is what makes an output without RouteTo send nothing.
      r.routeCounts = new int32_t[size_t(eventOutputs)]();
      r.routeRoutines = new TEventRoutine*[size_t(eventOutputs)]();
      r.routeTargets = new TEngineRecord**[size_t(eventOutputs)]();
    }
  }
  // ClearRoutes is called for each output while the three route arrays still exist; only then are
  // the arrays deleted.
  ~TRecord() {
    for (int32_t k = 0; k < r.eventOutputs; ++k) ClearRoutes(&r, k);
    delete[] r.routeCounts;
    delete[] r.routeRoutines;
    delete[] r.routeTargets;
  }
  // Copying is deleted because `r` points into this object's vectors and owns the raw route
  // arrays. A copy would alias both.
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  // Writing the cell is not enough. The pointer is moved off EngineZeroCell as well, and the demux
  // test below depends on that difference: an input still on EngineZeroCell counts as unconnected,
  // and one set here, even to 0, counts as connected.
  void SetInput(int32_t voice, int32_t k, float v) {
    cells_[size_t(voice)][size_t(k)] = v;
    pointers_[size_t(voice)][size_t(k)] = &cells_[size_t(voice)][size_t(k)];
  }
  // Used where a polyphonic record is driven on a voice other than 0, so every voice reads the
  // same input value.
  void SetInputAllVoices(int32_t k, float v) {
    for (int32_t voice = 0; voice < r.voices; ++voice) SetInput(voice, k, v);
  }
  // Routes event output k to the capturing routine on `target`.
  void RouteTo(int32_t k, TRecord& target) { ASSERT_TRUE(AppendRoute(&r, k, Capture, &target.r)); }
  float& F(int32_t voice, int32_t word) { return r.state[voice][word].f; }
  int32_t& I(int32_t voice, int32_t word) { return r.state[voice][word].i; }
  // Covers every voice and the padding words too, so any word a routine writes shows up as a
  // change from the fill value.
  void Fill(float v) {
    for (auto& w : words_) w.f = v;
  }

  // Sends value to the routine of id on this record, as a wire would.
  void Event(int32_t id, float value, int32_t voice = 0) { GetEventRoutine(id)(&r, voice, value); }

  // Public so tests can set `module`, `params` and `voices` directly, as module set-up would.
  TEngineRecord r;

private:
  // Voice-major: each voice's words together, padded to pointer boundaries.
  static int32_t StrideOf(int32_t words) { return (words + 1) / 2 * 2; }
  std::vector<TWord> words_;
  std::vector<std::vector<float>> cells_;
  std::vector<std::vector<float*>> pointers_;
  std::vector<float**> pointerRows_;
};

// Holds the engine's reset flag for a scope.
struct TResetting {
  // StructureChangeDepth is a counter, so nested TResetting scopes stack. Routines see a reset for
  // as long as any scope is alive.
  TResetting() { StructureChangeDepth.fetch_add(1); }
  ~TResetting() { StructureChangeDepth.fetch_sub(1); }
};

// UpdateRateConstants changes engine-wide constants. SetUp and TearDown both put the rate back to
// 44100 so a test that changes it can't affect the next test.
class EventRoutines : public ::testing::Test {
protected:
  void SetUp() override {
    calls.clear();
    UpdateRateConstants(44100.0f);
  }
  void TearDown() override { UpdateRateConstants(44100.0f); }
  // The values the sink received, in order.
  static std::vector<float> Values() {
    std::vector<float> v;
    for (const TCall& c : calls) v.push_back(c.value);
    return v;
  }
  // One voice and one word. Only its address matters, since Capture ignores the destination's
  // state.
  TRecord sink{1, 1};
};

// ---------------------------------------------------------------------------
// Sending rule and selector

TEST_F(EventRoutines, OneVoiceSenderFansOutToEveryDestinationVoicePolySenderKeepsItsVoice) {
  // A one-voice sender reaches every voice of a destination. A polyphonic sender reaches only the
  // destination voice matching its own.
  struct Case {
    int32_t senderVoices, destinationVoices, voice;
    std::vector<int32_t> expectedVoices;
  };
  const Case cases[] = {
      {1, 6, 0, {0, 1, 2, 3, 4, 5}},
      {1, 1, 0, {0}},
      {4, 4, 2, {2}},
  };
  for (const Case& c : cases) {
    calls.clear();
    TRecord sender(c.senderVoices, 1, 0, 1);
    TRecord destination(c.destinationVoices, 1);
    sender.RouteTo(0, destination);
    // evInvert sends the negated value, so every call is expected to carry -2.
    sender.Event(evInvert, 2.0f, c.voice);
    std::vector<int32_t> voices;
    for (const TCall& call : calls) {
      EXPECT_EQ(call.record, &destination.r);
      EXPECT_EQ(call.value, -2.0f);
      voices.push_back(call.voice);
    }
    EXPECT_EQ(voices, c.expectedVoices) << "sender voices " << c.senderVoices;
  }
}

// All calls for the first route come before any for the second. The two-voice second destination
// receives one call per voice from this one-voice sender, giving three calls.
TEST_F(EventRoutines, DestinationsAreCalledInRouteOrderAndAnOutputWithoutRoutesSendsNothing) {
  TRecord sender(1, 1, 0, 2);
  TRecord first(1, 1), second(2, 1);
  sender.RouteTo(0, first);
  sender.RouteTo(0, second);
  // The accumulator starts from a zeroed word, so the first value sent is 1.5 itself.
  sender.Event(evAccumulate, 1.5f);
  EXPECT_EQ(calls, (std::vector<TCall>{{&first.r, 0, 1.5f}, {&second.r, 0, 1.5f}, {&second.r, 1, 1.5f}}));
  calls.clear();
  // A routed output count of 0 means the routine runs but nothing leaves the record.
  TRecord unrouted(1, 1, 0, 1);
  unrouted.Event(evAccumulate, 1.0f);
  EXPECT_TRUE(calls.empty());
}

TEST_F(EventRoutines, AWireLoopEndsInsteadOfRecursingForever) {
  // A counter whose output feeds its own "Up" input: every count sends the
  // next one.
  TRecord loop(1, 1, 0, 1);
  // The counter's own output is routed back into its own count-up routine, so every count triggers
  // the next.
  ASSERT_TRUE(AppendRoute(&loop.r, 0, GetEventRoutine(evCountUp), &loop.r));
  loop.Event(evCountUp, 1.0f);
  // The chain is cut after some bounded depth; the exact depth is left open, only bracketed
  // between 10 and 1000.
  const float first = loop.F(0, 0);
  EXPECT_GT(first, 10.0f);
  EXPECT_LT(first, 1000.0f);
  loop.Event(evCountUp, 1.0f);
  // The second chain adds exactly as many counts as the first. The depth limit therefore starts
  // over with each outside event instead of accumulating across them.
  EXPECT_EQ(loop.F(0, 0), 2.0f * first) << "the next event starts a fresh chain";
}

TEST_F(EventRoutines, IdsWithoutARoutineAndIdsOutsideTheTableAnswerTheNoOpOfIdZero) {
  // Id 0's routine is the shared fallback; it must exist so callers never receive a null routine.
  const TEventRoutine none = GetEventRoutine(evNothing);
  ASSERT_NE(none, nullptr);
  // Ids 1 and 2 have no routine of their own. Negative ids, kEventIdCount and beyond, including
  // the int32 minimum, must also land on the fallback rather than index outside the table.
  for (int32_t id : {1, 2, -1, kEventIdCount, 100000, std::numeric_limits<int32_t>::min()})
    EXPECT_EQ(GetEventRoutine(id), none) << id;
  TRecord r(1, 4, 0, 1);
  r.RouteTo(0, sink);
  // The fallback writes no state word and sends nothing even with an output routed.
  r.Event(evNothing, 3.0f);
  EXPECT_EQ(r.F(0, 0), 0.0f);
  EXPECT_TRUE(calls.empty());
}

// Ids below 3 are skipped because id 0 is the no-op and ids 1 and 2 have none. Only ids that
// FindEventIdUse reports a module port for must have their own routine here.
TEST_F(EventRoutines, EveryIdThatAModulePortCarriesHasAWorkingRoutine) {
  // The players, the delay line, the recorder, the scope and the beat loop
  // install their own routines with their records.
  const std::vector<int32_t> elsewhere = {evDelayTime, evTapeRecord, 129, 130, 131, 132, 133, 134, 135, 136,
                                          139,         140,          141, 142, 143};
  // An id missing from this table would fall back to the no-op and silently ignore its port.
  for (int32_t id = 3; id < kEventIdCount; ++id) {
    if (!FindEventIdUse(id)) continue;
    if (std::find(elsewhere.begin(), elsewhere.end(), id) != elsewhere.end()) continue;
    EXPECT_NE(GetEventRoutine(id), GetEventRoutine(evNothing)) << "id " << id;
  }
}

TEST_F(EventRoutines, ARecordTooSmallForTheRoutineOrAVoiceBeyondItIgnoresTheEvent) {
  // Two voices of three words, padded to four. Filling with 9 makes any write by a routine visible
  // in the checks below.
  TRecord small(2, 3, 0, 1);
  small.RouteTo(0, sink);
  small.Fill(9.0f);
  small.Event(evAdd6, 1.0f);               // needs seven words
  small.Event(evGridCutoff, 60.0f);        // needs nine
  small.Event(evInvert, 1.0f, 2);          // voice 2 of a two-voice record
  small.Event(evInvert, 1.0f, -1);
  // Every word must still hold 9: the routines refused the event instead of writing past the
  // record or into a neighbouring voice.
  for (int32_t v = 0; v < 2; ++v)
    for (int32_t w = 0; w < 3; ++w) EXPECT_EQ(small.F(v, w), 9.0f);
  EXPECT_TRUE(calls.empty());
}

// ---------------------------------------------------------------------------
// Arithmetic and logic

TEST_F(EventRoutines, SumsAndProductsCombineTheStoredInputs) {
  // evAddN stores its value in word N and sends the sum of the stored inputs. After 2 in word 1
  // and 5 in word 3, the sum is 7. Sending 5 again repeats 7, so an unchanged sum is still sent.
  TRecord sum(1, 7, 0, 1);
  sum.RouteTo(0, sink);
  sum.Event(evAdd1, 2.0f);
  sum.Event(evAdd3, 5.0f);
  sum.Event(evAdd3, 5.0f);
  EXPECT_EQ(Values(), (std::vector<float>{2.0f, 7.0f, 7.0f}));
  EXPECT_EQ(sum.F(0, 1), 2.0f);
  EXPECT_EQ(sum.F(0, 3), 5.0f);

  calls.clear();
  TRecord product(1, 5, 0, 1);
  // Products multiply words 1 to 4. With zeroed words every product would stay 0.
  for (int w = 1; w <= 4; ++w) product.F(0, w) = 1.0f;  // as module set-up leaves it
  product.RouteTo(0, sink);
  // Traced: 3·1·1·1 = 3. Word 4 then becomes -2, giving 3·1·1·(-2) = -6. Word 2 then becomes 0.5,
  // giving 0.5·1·1·(-2) = -1.
  product.Event(evMult2, 3.0f);
  product.Event(evMult4, -2.0f);
  product.Event(evMult2, 0.5f);
  EXPECT_EQ(Values(), (std::vector<float>{3.0f, -6.0f, -1.0f}));
}

TEST_F(EventRoutines, DivisionsAndReciprocalSendZeroForAZeroDivisor) {
  struct Case {
    int32_t id;
    float stored1, stored2, value, expected;
  };
  // Reciprocal: 1/4 = 0.25. evDivX divides the value by word 2: 2/4 = 0.5. evDivY divides word 1
  // by the value: 6/3 = 2. A divisor of either signed zero sends +0.0 instead of an infinity.
  const Case cases[] = {
      {evReciprocal, 0, 0, 4.0f, 0.25f},
      {evReciprocal, 0, 0, -0.0f, 0.0f},
      {evReciprocal, 0, 0, 0.0f, 0.0f},
      {evDivX, 0, 4.0f, 2.0f, 0.5f},
      {evDivX, 0, -0.0f, 2.0f, 0.0f},
      {evDivY, 6.0f, 0, 3.0f, 2.0f},
      {evDivY, 6.0f, 0, -0.0f, 0.0f},
      {evInvert, 0, 0, 1.5f, -1.5f},
  };
  for (const Case& c : cases) {
    calls.clear();
    TRecord r(1, 3, 0, 1);
    r.RouteTo(0, sink);
    r.F(0, 1) = c.stored1;
    r.F(0, 2) = c.stored2;
    r.Event(c.id, c.value);
    ASSERT_EQ(calls.size(), 1u) << c.id;
    // The bit comparison makes the zero-divisor cases fail if -0.0 were sent instead of +0.0.
    EXPECT_EQ(FloatBits(calls[0].value), FloatBits(c.expected)) << "id " << c.id << " value " << c.value;
  }
}

TEST_F(EventRoutines, ChangesOnlyDropsRepeatedValues) {
  TRecord r(1, 1, 0, 1);
  r.RouteTo(0, sink);
  // The second 0.5 equals the stored previous value and is dropped; 0.7 differs and is sent.
  for (float v : {0.5f, 0.5f, 0.7f}) r.Event(evChangesOnly, v);
  EXPECT_EQ(Values(), (std::vector<float>{0.5f, 0.7f}));
}

TEST_F(EventRoutines, LogicGatesSendOutThenItsInverseOnEveryEvent) {
  struct Case {
    int32_t idA;
    float a, b;
    float out;
  };
  // Only values above zero count as true: -0.0, 0.0 and -1.0 are false, while 0.2, 0.5 and 1.0 are
  // true. So And(0.5, -0.0) is 0 and Or(-1, 0) is 0.
  const Case cases[] = {
      {evAndA, 0.5f, 0.0f, 0.0f}, {evAndA, 0.5f, 1.0f, 1.0f}, {evAndA, 0.5f, -0.0f, 0.0f},
      {evOrA, -1.0f, 0.0f, 0.0f}, {evOrA, 0.0f, 0.2f, 1.0f},  {evExorA, 1.0f, 1.0f, 0.0f},
      {evExorA, 1.0f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    calls.clear();
    TRecord r(1, 4, 0, 2);
    TRecord inverse(1, 1);
    r.RouteTo(0, sink);
    r.RouteTo(1, inverse);
    // Each gate's B input has the id just after its A input. B is sent first and the calls it
    // caused are discarded, so only the A event's two sends are checked.
    r.Event(c.idA + 1, c.b);
    calls.clear();
    r.Event(c.idA, c.a);
    // Output 0 carries the result and output 1 its complement, in that order, on every A event.
    EXPECT_EQ(calls, (std::vector<TCall>{{&sink.r, 0, c.out}, {&inverse.r, 0, 1.0f - c.out}}))
        << "id " << c.idA << " a " << c.a << " b " << c.b;
  }
  for (float v : {-0.0f, 0.0f, -3.0f, 0.1f}) {
    calls.clear();
    TRecord r(1, 2, 0, 2);
    TRecord inverse(1, 1);
    r.RouteTo(0, sink);
    r.RouteTo(1, inverse);
    r.Event(evNot, v);
    // Not follows the same truth rule: -3, -0.0 and 0.0 give 1, and only 0.1 gives 0.
    const float out = v > 0.0f ? 0.0f : 1.0f;
    EXPECT_EQ(calls, (std::vector<TCall>{{&sink.r, 0, out}, {&inverse.r, 0, 1.0f - out}})) << v;
  }
}

// ---------------------------------------------------------------------------
// Oscillator, level and filter parameters

TEST_F(EventRoutines, PitchConversionsStoreFrequenciesAndIncrements) {
  struct Case {
    int32_t id;
    float rate, pitch, expected, tolerance;
  };
  // Hz: pitch 69 gives 440; pitches past the table clamp to its last entry, and far below give 0.
  // Inc2 is 2·Hz/rate, so 880/44100 ≈ 0.019955, clamped at 1. Inc4 is 4·Hz/rate, clamped at 1.99.
  // The sine form is Hz·256/rate, clamped at 255.
  const Case cases[] = {
      {evPitchHz, 44100, 69, 440.0f, 1e-2f},
      {evPitchHz, 44100, 1000, PitchTable[kPitchTableSize - 1], 0},
      {evPitchHz, 44100, -1000, 0.0f, 0},
      {evPitchInc2, 44100, 69, 0.019955f, 1e-6f},
      {evPitchInc2, 44100, 200, 1.0f, 0},
      {evPitchInc4, 44100, 69, 0.0399093f, 1e-6f},
      {evPitchInc4, 44100, 200, 1.99f, 0},
      {evPitchSine, 48000, 69, 440.0f * 256.0f / 48000.0f, 1e-4f},
      {evPitchSine, 8000, 200, 255.0f, 0},
  };
  for (const Case& c : cases) {
    // Each case sets its own rate because the increments depend on it. TearDown puts 44100 back.
    UpdateRateConstants(c.rate);
    TRecord r(1, 8);
    r.Event(c.id, c.pitch);
    EXPECT_NEAR(r.F(0, 0), c.expected, c.tolerance) << "id " << c.id << " pitch " << c.pitch;
  }
}

TEST_F(EventRoutines, SymmetryAndPulseWidthStayFiniteAtTheirEnds) {
  for (float width : {-1.0f, 1.0f, 0.0f, 0.5f, -5.0f}) {
    TRecord symm(1, 8);
    // Word 0, the increment, is still 0 here. The width-derived words 4 to 6 must stay finite even
    // at widths ±1 and beyond, where a naive form would divide by zero.
    symm.Event(evSymmetry, width);  // increment 0: no pitch yet
    for (int w = 4; w <= 6; ++w) EXPECT_TRUE(std::isfinite(symm.F(0, w))) << width << " word " << w;
    symm.Event(evPitchSymm, 100.0f);
    // Once pitch 100 sets an increment in word 0, word 4 is kept so that |2·w4 + 1| never exceeds
    // 1 minus the increment.
    EXPECT_LE(std::fabs(2.0f * symm.F(0, 4) + 1.0f), 1.0f - symm.F(0, 0) + 1e-6f)
        << "the width leaves room for the increment";
  }
  TRecord half(1, 8);
  half.Event(evSymmetry, 0.0f);
  // At width 0, word 4 is -0.5, and words 5 and 6 are -2 and 2, i.e. ±1/(-0.5).
  EXPECT_FLOAT_EQ(half.F(0, 4), -0.5f);
  EXPECT_FLOAT_EQ(half.F(0, 5), -2.0f);
  EXPECT_FLOAT_EQ(half.F(0, 6), 2.0f);

  TRecord pwm(1, 8);
  pwm.Event(evPulseWidth, 2.0f);
  // A width of 2 is clamped to 0.999 in word 3. Words 4 and 5 follow from the clamped width w as
  // 3/(w-1) and 3/(1+w).
  EXPECT_FLOAT_EQ(pwm.F(0, 3), 0.999f);
  EXPECT_FLOAT_EQ(pwm.F(0, 4), 3.0f / (0.999f - 1.0f));
  EXPECT_FLOAT_EQ(pwm.F(0, 5), 3.0f / 1.999f);
}

TEST_F(EventRoutines, RampStepsKeepTheCyclicDifferences) {
  // "4-Ramp": steps in words 4 .. 7, differences in words 12 .. 15.
  TRecord r(1, 16);
  // Each difference word 12+k holds step k+1 minus step k, and the last wraps to the first.
  // Traced: 3-1 = 2, 6-3 = 3, 10-6 = 4, 1-10 = -9.
  r.Event(evRamp4Step1, 1.0f);
  r.Event(evRampStep2, 3.0f);
  r.Event(evRampStep3, 6.0f);
  r.Event(evRamp4Step4, 10.0f);
  EXPECT_EQ(r.F(0, 4), 1.0f);
  EXPECT_EQ(r.F(0, 7), 10.0f);
  EXPECT_EQ(r.F(0, 12), 2.0f);
  EXPECT_EQ(r.F(0, 13), 3.0f);
  EXPECT_EQ(r.F(0, 14), 4.0f);
  EXPECT_EQ(r.F(0, 15), -9.0f) << "the last step leads back to the first";
  // Changing step 1 to 2 updates both differences that touch it: 3-2 = 1 and 2-10 = -8.
  r.Event(evRamp4Step1, 2.0f);
  EXPECT_EQ(r.F(0, 12), 1.0f);
  EXPECT_EQ(r.F(0, 15), -8.0f);
}

TEST_F(EventRoutines, LevelsBecomeGainsAndStereoAmpPansBetweenItsSides) {
  TRecord mixer(1, 9);
  // evLevelN writes word N-1: 0 dB gives gain 1 in word 0, and -20 dB gives 0.1 in word 7.
  mixer.Event(evLevel1, 0.0f);
  mixer.Event(evLevel8, -20.0f);
  EXPECT_FLOAT_EQ(mixer.F(0, 0), 1.0f);
  EXPECT_NEAR(mixer.F(0, 7), 0.1f, 1e-5f);

  struct Case {
    float pan, left, right;
  };
  // At 0 dB the two side gains add up to 2 at each tested pan: -1 gives 2 and 0, centre gives 1
  // and 1, +1 gives 0 and 2.
  for (const Case& c : {Case{-1.0f, 2.0f, 0.0f}, Case{1.0f, 0.0f, 2.0f}, Case{0.0f, 1.0f, 1.0f}}) {
    TRecord amp(1, 6);
    amp.Event(evStereoPan, c.pan);
    // The pan alone leaves the gains at 0; they are computed only once a level has arrived.
    EXPECT_EQ(amp.F(0, 2), 0.0f) << "silent until a level arrives";
    amp.Event(evStereoLevel, 0.0f);
    EXPECT_FLOAT_EQ(amp.F(0, 2), c.left) << c.pan;
    EXPECT_FLOAT_EQ(amp.F(0, 3), c.right) << c.pan;
  }
}

TEST_F(EventRoutines, FilterGridPlacesCutoffAndResonanceOnTheCorrectionGrids) {
  TRecord r(1, 9);
  // Half the processing rate and above is the end of the grid's last column.
  UpdateRateConstants(48000.0f);
  // Pitch of exactly half of 48000 Hz. The event adds 0.01 so the cutoff lies just above it.
  const float nyquistPitch = 69.0f + 12.0f * std::log2(24000.0f / 440.0f);
  r.Event(evGridCutoff, nyquistPitch + 0.01f);
  // Word 5 holds the column index and word 6 the fraction within it. Column 9 with fraction 1 is
  // the right edge, so both coefficients come from table entry 10, row 0.
  EXPECT_EQ(r.F(0, 5), 9.0f);
  EXPECT_EQ(r.F(0, 6), 1.0f);
  EXPECT_FLOAT_EQ(r.F(0, 0), ShapeTableA[10]);
  EXPECT_FLOAT_EQ(r.F(0, 4), ShapeTableB[10]);

  // Resonance 1.0 saturates at the top of the input's range, 0.98: row 9
  // with a fraction of 0.8, short of the undamped row 10.
  for (int column = 1; column < 9; ++column) {
    TRecord g(1, 9);
    // Chosen so that word 5 plus word 6 lands back on the integer column whatever the rate
    // constant holds.
    const float hz = float(column) / (10.0f * EngineConstants.twoOverRate);
    const float pitch = 69.0f + 12.0f * std::log2(hz / 440.0f);
    g.Event(evGridResonance, 1.0f);
    g.Event(evGridCutoff, pitch);
    const float c = g.F(0, 5), u = g.F(0, 6), v = g.F(0, 8);
    EXPECT_NEAR(c + u, float(column), 1e-3f);
    // Word 7 holds the row times 11, the row length of the tables, so 99 is row 9. Word 8 holds
    // the fraction between that row and the next.
    EXPECT_EQ(g.F(0, 7), 99.0f);
    EXPECT_NEAR(v, 0.8f, 1e-5f);
    // Bilinear blend over an 11-wide table: i is row·11 + column, i+1 the next column, i+11 the
    // next row and i+12 both.
    const int i = 99 + int(c);
    auto grid = [&](const float* t) {
      return t[i] * (1 - u) * (1 - v) + t[i + 1] * u * (1 - v) + t[i + 11] * (1 - u) * v + t[i + 12] * u * v;
    };
    EXPECT_NEAR(g.F(0, 0), grid(ShapeTableA), 1e-5f) << column;
    EXPECT_NEAR(g.F(0, 4), grid(ShapeTableB), 1e-5f) << column;
    EXPECT_GT(g.F(0, 4), 0.0f) << "some damping is left";
  }

  struct Case {
    float resonance, row11, fraction;
  };
  // The resonance is scaled by 10 into rows: 0.35 gives row 3, stored as 33, with fraction 0.5,
  // and 0.98 gives row 9 with fraction 0.8. Larger values such as 1.7 saturate to that same 0.98,
  // and -2 gives row 0 with fraction 0. At -0.05 the row is 0 and the fraction is the scaled -0.5.
  const Case rows[] = {{0.35f, 33.0f, 0.5f}, {1.7f, 99.0f, 0.8f}, {0.98f, 99.0f, 0.8f}, {-2.0f, 0.0f, 0.0f}, {-0.05f, 0.0f, -0.5f}};
  for (const Case& c : rows) {
    TRecord g(1, 9);
    g.Event(evGridResonance, c.resonance);
    EXPECT_EQ(g.F(0, 7), c.row11) << c.resonance;
    EXPECT_NEAR(g.F(0, 8), c.fraction, 1e-5f) << c.resonance;
  }
}

TEST_F(EventRoutines, ResonanceBoostAndShelfInputs) {
  TRecord svf(1, 6);
  // Beyond the input's range (1.0 from a modulator, 2.0) the value saturates
  // at its top, 0.98: the filter keeps some damping.
  for (float beyond : {1.0f, 2.0f}) {
    // Both 1.0 and 2.0 saturate to 0.98, so word 4 gets 2 - 2·0.98 and word 5 the polynomial shown
    // in 0.98.
    svf.Event(evResonance, beyond);
    EXPECT_FLOAT_EQ(svf.F(0, 4), 2.0f - 2.0f * 0.98f) << beyond;
    EXPECT_FLOAT_EQ(svf.F(0, 5), (1.3075f + 0.98f) * 0.98f * 0.293f + 0.7352f) << beyond;
  }
  // A resonance of -0.0 leaves word 4 at full damping 2 and word 5 at the polynomial's constant
  // term.
  svf.Event(evResonance, -0.0f);
  EXPECT_FLOAT_EQ(svf.F(0, 4), 2.0f);
  EXPECT_FLOAT_EQ(svf.F(0, 5), 0.7352f);

  TRecord hi(1, 7);
  hi.Event(evShelfCutoff, 69.0f);
  // With a +20 dB boost, word 1 holds gain minus 1, i.e. 9. Word 6 is 440 Hz times word 4, capped
  // at the 1.5 held in word 5.
  hi.Event(evHiShelfBoost, 20.0f);  // gain 10
  EXPECT_NEAR(hi.F(0, 1), 9.0f, 1e-3f);
  EXPECT_EQ(hi.F(0, 5), 1.5f);
  EXPECT_NEAR(hi.F(0, 6), std::fmin(440.0f * hi.F(0, 4), 1.5f), 1e-4f);

  TRecord lo(1, 7);
  // With a -20 dB cut, word 3 holds gain 0.1 minus 1, i.e. -0.9.
  lo.Event(evLoShelfBoost, -20.0f);
  EXPECT_EQ(lo.F(0, 5), 1.0f);
  EXPECT_NEAR(lo.F(0, 3), -0.9f, 1e-5f);

  TRecord onePole(1, 3);
  // Word 2 is preset so the clearing on a zero cutoff can be seen.
  onePole.F(0, 2) = 0.7f;
  // A very high cutoff is held to a coefficient of 0.99 in word 0. A very low one gives 0 and also
  // zeroes word 2.
  onePole.Event(evOnePoleCutoff, 200.0f);
  EXPECT_FLOAT_EQ(onePole.F(0, 0), 0.99f);
  onePole.Event(evOnePoleCutoff, -1000.0f);
  EXPECT_EQ(onePole.F(0, 0), 0.0f);
  EXPECT_EQ(onePole.F(0, 2), 0.0f) << "a cutoff of 0 clears the filter's memory";
}

TEST_F(EventRoutines, ParameterEventsMarkTheModuleForThePanel) {
  testhost::THost host;
  auto module = testhost::LooseModule(host, kTypeFourPoleFilter, 0, 1, 9);
  TRecord r(1, 9);
  // Only with a module attached can a routine flag the module's control value.
  r.r.module = module.get();
  EXPECT_EQ(module->GetCtrlValue(), 0);
  // A filter parameter event sets the control value to 1. A level event leaves it at 0 after it is
  // reset.
  r.Event(evGridCutoff, 60.0f);
  EXPECT_EQ(module->GetCtrlValue(), 1);
  module->SetCtrlValue(0);
  r.Event(evLevel1, 0.0f);
  EXPECT_EQ(module->GetCtrlValue(), 0) << "levels are not drawn";
}

// ---------------------------------------------------------------------------
// Envelopes

TEST_F(EventRoutines, EnvelopeGateRestartsOrContinuesFromTheCurrentLevel) {
  // Words 3, 4, 12 and 13 are the inputs set before the gate. Word 9 holds the stage: 3 attack, 1
  // decay, 0 release.
  TRecord env(1, 14);
  env.F(0, 3) = 0.01f;  // attack step for a peak of 1
  env.F(0, 4) = 0.5f;   // sustain fraction
  env.F(0, 12) = 0.1f;  // first-decay rate
  env.F(0, 13) = 0.8f;  // knee fraction
  // The gate value becomes the peak in word 6 and scales the stored shapes. Attack step 0.01·0.8 =
  // 0.008 goes to word 7, and sustain 0.5·0.8 = 0.4 to words 5 and 8. The knee 0.8·0.8 = 0.64 goes
  // to word 10, and the first-decay step (0.64 - 0.8)·0.1 to word 11.
  env.Event(evKneeGate, 0.8f);
  EXPECT_EQ(env.I(0, 9), 3) << "attack";
  EXPECT_FLOAT_EQ(env.F(0, 6), 0.8f);
  EXPECT_FLOAT_EQ(env.F(0, 7), 0.008f);
  EXPECT_FLOAT_EQ(env.F(0, 5), 0.4f);
  EXPECT_FLOAT_EQ(env.F(0, 8), 0.4f);
  EXPECT_FLOAT_EQ(env.F(0, 10), 0.64f);
  EXPECT_FLOAT_EQ(env.F(0, 11), (0.64f - 0.8f) * 0.1f);

  env.F(0, 0) = 0.9f;  // above the new gate level
  // The current level in word 0 is 0.9, above the new gate of 0.5. The envelope therefore enters
  // decay from 0.9 instead of restarting the attack, and word 7 keeps the earlier attack step.
  env.Event(evKneeGate, 0.5f);
  EXPECT_EQ(env.I(0, 9), 1) << "decay from the current level";
  EXPECT_FLOAT_EQ(env.F(0, 6), 0.9f);
  EXPECT_FLOAT_EQ(env.F(0, 7), 0.008f) << "the attack step stays";

  // A gate of -0.0 counts as off and moves to release, just as zero does.
  env.Event(evKneeGate, -0.0f);
  EXPECT_EQ(env.I(0, 9), 0) << "release";
  env.Event(evGate, 1.0f);
  EXPECT_EQ(env.I(0, 9), 3);
  {
    TResetting resetting;
    // While the reset counter is raised, a gate-on releases instead of starting the attack.
    env.Event(evGate, 1.0f);
  }
  EXPECT_EQ(env.I(0, 9), 0) << "a gate during a reset releases";
}

TEST_F(EventRoutines, EnvelopeTimesBecomeStepsPerFrame) {
  // At 1000 frames per second a time of 1 ms is one frame, so the attack step for time 0 is 1.
  UpdateRateConstants(1000.0f);
  TRecord env(1, 14);
  env.Event(evAttack, 0.0f);  // 1 ms: 1000 per second
  EXPECT_NEAR(env.F(0, 3), 1.0f, 1e-3f);
  // Decay time 0 stores a multiplier of 0. A 10 ms release is 10 frames and stores 0.9.
  env.Event(evDecay, 0.0f);
  EXPECT_NEAR(env.F(0, 1), 0.0f, 1e-3f);
  env.Event(evRelease, 20.0f);  // 10 ms
  EXPECT_NEAR(env.F(0, 2), 0.9f, 1e-3f);
  env.Event(evDecay, -20.0f);  // a step above 1 stops at once
  EXPECT_EQ(env.F(0, 1), 0.0f);
  env.Event(evSustain, 0.25f);
  EXPECT_EQ(env.F(0, 4), 0.25f);

  UpdateRateConstants(48000.0f);
  // The hold count in word 4 is a frame count: 10 ms at 48000 Hz is 480 frames.
  TRecord hold(1, 5);
  hold.Event(evHoldTime, 20.0f);  // 10 ms
  EXPECT_NEAR(hold.I(0, 4), 480, 1);
  hold.Event(evHoldTime, 100.0f);  // 100 s
  EXPECT_NEAR(hold.I(0, 4), 4800000, 4800) << "computed in double precision";
}

TEST_F(EventRoutines, RampEnvelopeLevelsKeepTheirDistanceFromTheNeighbours) {
  struct Case {
    int32_t id, words;
    float previous, next, value, stored;
  };
  // Each level is kept at least 0.004 from its neighbours. For example, 0.701 next to a previous
  // 0.7 becomes 0.704, and 0.698 becomes 0.696. With a next level of 0.3, 0.301 becomes 0.304.
  // Level 1's 0.001, -0.0 and 0.0 all become 0.004.
  const Case cases[] = {
      {evRampLevel2, 12, 0.7f, 0.0f, 0.701f, 0.704f},
      {evRampLevel2, 12, 0.7f, 0.0f, 0.698f, 0.696f},
      {evRampLevel2, 12, 0.7f, 0.3f, 0.301f, 0.304f},  // the next level wins
      {evRampLevel1, 12, 0.0f, 0.5f, 0.001f, 0.004f},
      {evRampLevel1, 12, 0.0f, 0.5f, -0.0f, 0.004f},
      {evRampLevel1, 12, 0.0f, 0.5f, 0.0f, 0.004f},
      {evRampLevel3, 12, 0.2f, 0.9f, 0.9f, 0.9f},      // "SustLevel" of 4-Ramp has no next
      {evRampLevel3, 14, 0.2f, 0.9f, 0.9f, 0.904f},
      {evRampLevel5, 16, 0.5f, 0.0f, 0.6f, 0.6f},
  };
  for (const Case& c : cases) {
    TRecord r(1, c.words);
    // Levels sit in every second word from 7. The previous level is two words below and the next
    // two words above; a neighbour lies outside a record that is too short.
    const int32_t word = 7 + 2 * (c.id - evRampLevel1);
    if (word > 7) r.F(0, word - 2) = c.previous;
    // With 12 words, level 3 sits in word 11 and has no next word, so 0.9 stays 0.9. With 14 words
    // the next level is 0.9 in word 13, and the stored value becomes 0.904.
    if (word + 2 < c.words) r.F(0, word + 2) = c.next;
    r.Event(c.id, c.value);
    EXPECT_NEAR(r.F(0, word), c.stored, 1e-6f) << "id " << c.id << " value " << c.value;
  }
}

TEST_F(EventRoutines, RampEnvelopeGateStartsAndReleases) {
  TRecord env(1, 12, 0, 1);
  env.RouteTo(0, sink);
  // Words 1, 5, 6 and 7 are preset: the current level, release rate, attack rate and a level
  // scale.
  env.F(0, 1) = 0.25f;
  env.F(0, 5) = 0.5f;
  env.F(0, 6) = 0.1f;
  env.F(0, 7) = 0.75f;
  // Gate 0.8 times word 7 gives a target of 0.6 in word 3. The step in word 2 is (0.6 - 0.25)·0.1
  // toward it, and +1 is sent on output 0.
  env.Event(evRampEnvGate, 0.8f);
  EXPECT_FLOAT_EQ(env.F(0, 3), 0.6f);
  EXPECT_FLOAT_EQ(env.F(0, 2), (0.6f - 0.25f) * 0.1f);
  // Gate 0 sets the step to -(0.25·0.5) = -0.125 and sends -1.
  env.Event(evRampEnvGate, 0.0f);
  EXPECT_FLOAT_EQ(env.F(0, 2), -0.125f);
  EXPECT_EQ(Values(), (std::vector<float>{1.0f, -1.0f}));
}

// The event-to-audio smoother has no on/off setting: its first word, which
// the event smoother reads as one, leaves it smoothing.
TEST_F(EventRoutines, SmootherWithoutATimeJumpsInsteadOfDividingByZero) {
  struct Case {
    int32_t firstWord;
    float ms, slope, out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float oneFrame = 1000.0f / 44100.0f;
  // A time of 0, a negative time or NaN makes word 0 jump to the target 1 with slope 0. One
  // frame's worth of milliseconds gives slope 1 per frame while word 0 stays 0, whether the first
  // word is 1 or 0.
  for (const Case& c : {Case{1, 0.0f, 0.0f, 1.0f}, Case{1, -5.0f, 0.0f, 1.0f}, Case{1, nan, 0.0f, 1.0f},
                        Case{1, oneFrame, 1.0f, 0.0f}, Case{0, oneFrame, 1.0f, 0.0f}}) {
    TRecord s(1, 3);
    s.r.params[0].i = c.firstWord;
    s.r.params[1].f = c.ms;
    s.Event(evSmoother, 1.0f);
    // Word 2 holds the target in every case.
    EXPECT_FLOAT_EQ(s.F(0, 2), 1.0f);
    EXPECT_NEAR(s.F(0, 1), c.slope, 1e-5f) << c.ms;
    EXPECT_EQ(s.F(0, 0), c.out) << c.ms;
  }
}

// ---------------------------------------------------------------------------
// Event modules

TEST_F(EventRoutines, ShapersFollowTheirPoints) {
  struct Case {
    int32_t id;
    std::vector<float> points;
    float value, expected;
  };
  // The points are the audio inputs, spread evenly over 0 to 1. With three points, 0.25 lies
  // halfway between 0 and 1, giving 0.5; 0.75 gives 2; -0.5 extrapolates the first segment to -1.
  // With five points, 0.875 lies halfway between 3 and 8, giving 5.5, and 0.3 gives 1 + 0.05/0.25
  // = 1.2.
  const Case cases[] = {
      {evCtrlShaper1, {0, 1, 3}, 0.25f, 0.5f},
      {evCtrlShaper1, {0, 1, 3}, 0.75f, 2.0f},
      {evCtrlShaper1, {0, 1, 3}, -0.5f, -1.0f},
      {evCtrlShaper2, {0, 3, 3, 0}, 0.5f, 3.0f},
      {evCtrlShaper2, {0, 3, 3, 0}, 1.0f, 0.0f},
      {evCtrlShaper3, {0, 1, 2, 3, 8}, 0.875f, 5.5f},
      {evCtrlShaper3, {0, 1, 2, 3, 8}, 0.3f, 1.2f},
  };
  for (const Case& c : cases) {
    TRecord r(1, 1, int32_t(c.points.size()), 1);
    // Each input is moved to its own cell, so the routine reads the point values instead of
    // EngineZeroCell.
    for (size_t k = 0; k < c.points.size(); ++k) r.SetInput(0, int32_t(k), c.points[k]);
    r.Event(c.id, c.value);
    EXPECT_NEAR(r.F(0, 0), c.expected, 1e-5f) << "id " << c.id << " value " << c.value;
  }
}

TEST_F(EventRoutines, RoutersAndSeparatorChooseByTheirControlInput) {
  // Input 0 is the control. Router input 1 passes only while it is on, and input 2 only while it
  // is off: 1 is dropped, 2 sent, 3 sent and 4 dropped.
  TRecord router(1, 1, 1, 1);
  router.RouteTo(0, sink);
  router.Event(evRouterIn1, 1.0f);  // control off: dropped
  router.Event(evRouterIn2, 2.0f);
  router.SetInput(0, 0, 1.0f);
  router.Event(evRouterIn1, 3.0f);
  router.Event(evRouterIn2, 4.0f);
  EXPECT_EQ(Values(), (std::vector<float>{2.0f, 3.0f}));

  calls.clear();
  TRecord separator(1, 2, 1, 2);
  TRecord high(1, 1);
  separator.RouteTo(0, sink);
  separator.RouteTo(1, high);
  // The threshold is 0.5. A value equal to it leaves on output 0; 0.6, above it, leaves on output
  // 1.
  separator.SetInput(0, 0, 0.5f);
  separator.Event(evSeparator, 0.5f);
  separator.Event(evSeparator, 0.6f);
  EXPECT_EQ(calls, (std::vector<TCall>{{&sink.r, 0, 0.5f}, {&high.r, 0, 0.6f}}));
}

TEST_F(EventRoutines, RandomizeStepsTheSharedRegisterFromItsSeed) {
  TRecord r(2, 2, 1, 1);
  r.RouteTo(0, sink);
  r.r.voices = 2;
  // The seed goes only into voice 0's word 1. Events on voice 1 still step that same word, so the
  // register is shared by both voices.
  r.I(0, 1) = int32_t(0xAFAA5505u);
  r.SetInputAllVoices(0, 1.0f);
  // The register by hand: t = (g >> 5) ^ g ^ (g >> 13); g = (g >> 1) | ((t & 1) << 31).
  const uint32_t expected[] = {0xD7D52A82u, 0xEBEA9541u, 0xF5F54AA0u};
  const float value[] = {0.0f, 10.0f, -1.0f};
  for (int i = 0; i < 3; ++i) {
    r.Event(evRandomize, value[i], i % 2);
    EXPECT_EQ(uint32_t(r.I(0, 1)), expected[i]) << i;
    // The deviation is the register's low 16 bits scaled to about -1 to +1. It is added to the
    // event's value, sent and stored in word 0 of the event's voice.
    const float deviation = float(expected[i] & 0xffffu) * 3.0518e-05f - 1.0f;
    EXPECT_FLOAT_EQ(calls.back().value, value[i] + deviation) << i;
    EXPECT_FLOAT_EQ(r.F(i % 2, 0), value[i] + deviation);
    EXPECT_LE(std::fabs(deviation), 1.0f);
  }
}

TEST_F(EventRoutines, DividerOpensEveryNthEventAndClosesAfterTheWidth) {
  TRecord d(1, 2, 2, 1);
  d.RouteTo(0, sink);
  // Input 0 is the division (every second event opens) and input 1 the width.
  d.SetInput(0, 0, 2.0f);
  d.SetInput(0, 1, 0.5f);
  for (float v : {1.0f, 0.0f, 1.0f, 1.0f, -1.0f, 1.0f}) d.Event(evDividerIn, v);
  EXPECT_EQ(Values(), (std::vector<float>{1.0f, 0.0f, 1.0f})) << "opens, closes, opens";

  calls.clear();
  // A reset sends 0 at once, and the next input opens without waiting for the count, so 0.7
  // passes.
  d.Event(evDividerReset, 1.0f);
  EXPECT_EQ(Values(), (std::vector<float>{0.0f}));
  d.Event(evDividerIn, 0.7f);
  EXPECT_EQ(Values(), (std::vector<float>{0.0f, 0.7f})) << "after a reset the next event opens at once";
  calls.clear();
  {
    TResetting resetting;
    // During a reset neither the input nor the reset sends anything.
    d.Event(evDividerIn, 1.0f);
    d.Event(evDividerReset, 1.0f);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(EventRoutines, QuantizerRoundsHalfAwayFromZeroAndSendsTheError) {
  struct Case {
    float offset, step, value, out, error;
  };
  // The output is offset + step·round((value - offset)/step), rounding half away from zero, and
  // the error is out minus value. Traced: -0.375/0.25 = -1.5 rounds to -2, giving -0.5 with error
  // -0.125. (1.6 - 0.1)/1 = 1.5 rounds to 2, giving 2.1 with error 0.5. A zero or vanishingly
  // small step passes the value through with error 0.
  const Case cases[] = {
      {0.0f, 0.25f, 0.3f, 0.25f, -0.05f},
      {0.0f, 0.25f, -0.375f, -0.5f, -0.125f},
      {0.0f, 0.25f, -0.3f, -0.25f, 0.05f},
      {0.1f, 1.0f, 1.6f, 2.1f, 0.5f},
      {0.0f, -0.0f, 0.3f, 0.3f, 0.0f},
      {0.0f, 1e-30f, 1.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    calls.clear();
    TRecord q(1, 2, 2, 2);
    TRecord error(1, 1);
    q.RouteTo(0, sink);
    q.RouteTo(1, error);
    q.SetInput(0, 0, c.offset);
    q.SetInput(0, 1, c.step);
    q.Event(evQuantize, c.value);
    // The quantized value always leaves on output 0 before the error on output 1.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].record, &sink.r);
    EXPECT_NEAR(calls[0].value, c.out, 1e-6f) << c.value;
    EXPECT_NEAR(calls[1].value, c.error, 1e-6f) << c.value;
  }
}

TEST_F(EventRoutines, TimerSendsTheTimeSinceThePreviousEventAndItsFrequency) {
  UpdateRateConstants(48000.0f);
  TRecord t(1, 3, 0, 2);
  TRecord hz(1, 1);
  t.RouteTo(0, sink);
  t.RouteTo(1, hz);
  // Word 2 counts the frames since the previous event. 480 frames at 48000 Hz is 10 ms, hence 100
  // Hz.
  t.I(0, 2) = 480;
  t.Event(evTimer, 1.0f);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NEAR(calls[0].value, 10.0f, 1e-4f);
  EXPECT_NEAR(calls[1].value, 100.0f, 1e-3f);
  // Each timer event restarts the count from 0.
  EXPECT_EQ(t.I(0, 2), 0);
  calls.clear();
  // With 0 frames the frequency would need a division by zero, so only the 0 ms is sent.
  t.Event(evTimer, 1.0f);  // no frames since: 0 ms and no frequency
  EXPECT_EQ(Values(), (std::vector<float>{0.0f}));
  // The count word is read as unsigned, so -1 gives a large positive time.
  t.I(0, 2) = -1;  // the counter is unsigned
  t.Event(evTimer, 1.0f);
  EXPECT_GT(calls.back().value, 0.0f);
}

TEST_F(EventRoutines, LogarithmsAndExponents) {
  struct Case {
    int32_t id;
    float value, expected, tolerance;
  };
  // Gain 0 or below and 0 Hz send the floor of -300 rather than a log of zero. Otherwise gain 10
  // gives 20 dB, 440 Hz gives pitch 69, and the inverse conversions give back 0.1 and 440.
  const Case cases[] = {
      {evGainToLevel, 0.0f, -300.0f, 0},     {evGainToLevel, -1.0f, -300.0f, 0},
      {evGainToLevel, 10.0f, 20.0f, 1e-4f},  {evGainToLevel, 1.0f, 0.0f, 0},  {evHzToPitch, 0.0f, -300.0f, 0},
      {evHzToPitch, 440.0f, 69.0f, 1e-3f},   {evLevelToGain, -20.0f, 0.1f, 1e-5f},
      {evPitchToHz, 69.0f, 440.0f, 1e-2f},
  };
  for (const Case& c : cases) {
    calls.clear();
    TRecord r(1, 1, 0, 1);
    r.RouteTo(0, sink);
    r.Event(c.id, c.value);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(calls[0].value, c.expected, c.tolerance) << "id " << c.id << " value " << c.value;
  }
}

TEST_F(EventRoutines, SelectMaxFollowsTheLargestGatedVoice) {
  // Three voices, each with its own input value and gate. Every gate event sends the value of the
  // largest voice still gated, and the last gate-off, with none left, sends nothing.
  TRecord s(3, 3, 0, 1);
  s.RouteTo(0, sink);
  s.Event(evSelectMaxIn, 5.0f, 0);
  s.Event(evSelectMaxGate, 1.0f, 0);
  s.Event(evSelectMaxIn, 3.0f, 1);
  s.Event(evSelectMaxGate, 1.0f, 1);  // 5 is larger: nothing new
  s.Event(evSelectMaxIn, 7.0f, 2);
  s.Event(evSelectMaxGate, 1.0f, 2);
  s.Event(evSelectMaxGate, 0.0f, 2);  // back to the largest still gated
  s.Event(evSelectMaxGate, 0.0f, 0);
  s.Event(evSelectMaxGate, 0.0f, 1);  // none left: nothing sent
  EXPECT_EQ(Values(), (std::vector<float>{5.0f, 5.0f, 7.0f, 7.0f, 5.0f, 3.0f}));
}

TEST_F(EventRoutines, CountersAccumulatorsAndValue) {
  TRecord c(1, 1, 0, 1);
  c.RouteTo(0, sink);
  // A count-up of 0 is ignored; only 1 counts. Count-down then steps back and set jumps to 10. The
  // accumulator adds onto that same word: 10 + 0.5.
  c.Event(evCountUp, 1.0f);
  c.Event(evCountUp, 0.0f);
  c.Event(evCountUp, 1.0f);
  c.Event(evCountDown, 1.0f);
  c.Event(evCounterSet, 10.0f);
  c.Event(evAccumulate, 0.5f);
  EXPECT_EQ(Values(), (std::vector<float>{1.0f, 2.0f, 1.0f, 10.0f, 10.5f}));

  calls.clear();
  TRecord v(1, 1, 1, 1);
  v.RouteTo(0, sink);
  v.SetInput(0, 0, 0.25f);
  // evValue ignores the event's own value and sends input 0.
  v.Event(evValue, 99.0f);
  EXPECT_EQ(Values(), (std::vector<float>{0.25f}));
}

TEST_F(EventRoutines, SpreadGivesEachVoiceItsUnisonOffset) {
  TRecord spread(5, 3, 0, 1);
  // Word 1 of each voice holds its unison index, which the spread is computed from.
  for (int32_t v = 0; v < 5; ++v) spread.F(v, 1) = float(v);  // as module set-up leaves it
  TRecord destination(6, 1);
  spread.RouteTo(0, destination);
  // The one-voice fan-out gives each destination voice its own offset rather than one shared
  // value: 0, +s, -s, +2s, -2s, +3s for spread s = 0.1.
  spread.Event(evSpread, 0.1f);
  ASSERT_EQ(calls.size(), 6u);
  const float expected[] = {0.0f, 0.1f, -0.1f, 0.2f, -0.2f, 0.3f};
  for (int32_t j = 0; j < 6; ++j) {
    EXPECT_EQ(calls[size_t(j)].voice, j);
    EXPECT_FLOAT_EQ(calls[size_t(j)].value, expected[j]) << j;
  }
  // The offsets are also stored per voice in word 0: voice 4 holds -0.2. The spread itself is kept
  // in word 2.
  EXPECT_FLOAT_EQ(spread.F(4, 0), -0.2f);
  EXPECT_EQ(spread.F(0, 2), 0.1f);
}

TEST_F(EventRoutines, GateOnlyEventsDuringAReset) {
  TRecord timer(1, 3, 0, 1);
  timer.RouteTo(0, sink);
  timer.I(0, 2) = 100;
  TRecord hold(1, 2, 0, 1);
  hold.RouteTo(0, sink);
  {
    TResetting resetting;
    // During a reset the timer neither resets its frame count nor sends. The hold gate still sends
    // 1.
    timer.Event(evTimer, 1.0f);
    hold.Event(evHoldGate, 1.0f);  // the hold is no gate of an envelope: it still holds
  }
  EXPECT_EQ(timer.I(0, 2), 100);
  EXPECT_EQ(Values(), (std::vector<float>{1.0f}));
}

TEST_F(EventRoutines, DemuxSendsStepBarAndTheSelectedInput) {
  // Input 0 is the length and inputs 1 to 16 the values. The three outputs are the step, the bar
  // and the selected value.
  TRecord d(1, 1, 17, 3);
  TRecord bar(1, 1), out(1, 1);
  d.RouteTo(0, sink);
  d.RouteTo(1, bar);
  d.RouteTo(2, out);
  for (int32_t k = 0; k < 16; ++k) d.SetInput(0, 1 + k, float(100 + k));
  // Position 21.7 is truncated to 21. With length 16 the step is 21 mod 16 = 5 and the bar 21/16 =
  // 1, selecting input 1+5, i.e. 105.
  d.Event(evDemuxPosition, 21.7f);  // length unconnected: 16
  EXPECT_EQ(calls, (std::vector<TCall>{{&sink.r, 0, 5.0f}, {&bar.r, 0, 1.0f}, {&out.r, 0, 105.0f}}));
  calls.clear();
  d.SetInput(0, 0, 0.0f);  // connected length 0 counts as 1
  // A negative position gives step 0 and bar 0, selecting input 1.
  d.Event(evDemuxPosition, -3.0f);
  EXPECT_EQ(calls, (std::vector<TCall>{{&sink.r, 0, 0.0f}, {&bar.r, 0, 0.0f}, {&out.r, 0, 100.0f}}));
  calls.clear();
  d.SetInput(0, 0, 3.0f);
  // With length 3, position 7 gives step 1 and bar 2, selecting 101.
  d.Event(evDemuxPosition, 7.0f);
  EXPECT_EQ(calls, (std::vector<TCall>{{&sink.r, 0, 1.0f}, {&bar.r, 0, 2.0f}, {&out.r, 0, 101.0f}}));
}

TEST_F(EventRoutines, TapeDeckPlayAndLoopSwitchesAndDiffusion) {
  testhost::THost host;
  int16_t memory[8] = {};
  for (TModuleType type : {kTypeTapedeck1, kTypeTapedeck2}) {
    auto module = testhost::LooseModule(host, type);
    const int32_t words =
        type == kTypeTapedeck1 ? QV_WORDS_OF(TapedeckVoiceState) : QV_WORDS_OF(StereoTapedeckVoiceState);
    TRecord deck(1, words);
    deck.r.module = module.get();
    // Both views are taken of the same words; only the one matching the module type is used.
    auto* mono = deck.r.state.Record<TapedeckVoiceState>(0);
    auto* stereo = deck.r.state.Record<StereoTapedeckVoiceState>(0);
    int16_t** play = type == kTypeTapedeck1 ? &mono->play : &stereo->play;
    int16_t** recordedEnd = type == kTypeTapedeck1 ? &mono->recordedEnd : &stereo->recordedEnd;
    int32_t* loop = type == kTypeTapedeck1 ? &mono->loop : &stereo->loop;
    (type == kTypeTapedeck1 ? mono->begin : stereo->begin) = memory;
    // With recordedEnd left zeroed, play stays null.
    deck.Event(evTapePlay, 1.0f);
    EXPECT_EQ(*play, nullptr) << "nothing recorded: nothing to play";
    *recordedEnd = memory + 4;
    // Once recordedEnd lies past begin, play starts at begin. A play value of 0 sets it back to
    // null.
    deck.Event(evTapePlay, 1.0f);
    EXPECT_EQ(*play, memory);
    deck.Event(evTapePlay, 0.0f);
    EXPECT_EQ(*play, nullptr);
    // A loop value above 0 sets 1; a negative value sets 0.
    deck.Event(evTapeLoop, 1.0f);
    EXPECT_EQ(*loop, 1);
    deck.Event(evTapeLoop, -1.0f);
    EXPECT_EQ(*loop, 0);
  }
  TRecord diffuser(1, 4);
  // Diffusion above 1 is clamped to 1; -0.25 is stored unchanged.
  diffuser.Event(evDiffusion, 1.5f);
  EXPECT_EQ(diffuser.F(0, 1), 1.0f);
  diffuser.Event(evDiffusion, -0.25f);
  EXPECT_EQ(diffuser.F(0, 1), -0.25f);
}

// ---------------------------------------------------------------------------
// MIDI outputs

class TMidiCapture : public IMidiOutput, public IEventHost {
public:
  std::vector<std::vector<int32_t>> sent;
  int32_t channel = 2;
  std::vector<float> tunes;

  void SendNoteOn(int32_t port, int32_t ch, int32_t note, int32_t velocity) override {
    sent.push_back({port, 0x90 | ch, note, velocity});
  }
  void SendPolyPressure(int32_t port, int32_t ch, int32_t note, int32_t value) override {
    sent.push_back({port, 0xA0 | ch, note, value});
  }
  void SendControlChange(int32_t port, int32_t ch, int32_t controller, int32_t value) override {
    sent.push_back({port, 0xB0 | ch, controller, value});
  }
  void SendProgramChange(int32_t port, int32_t ch, int32_t program) override {
    sent.push_back({port, 0xC0 | ch, program});
  }
  void SendChannelPressure(int32_t port, int32_t ch, int32_t value) override {
    sent.push_back({port, 0xD0 | ch, value});
  }
  void SendPitchBend(int32_t port, int32_t ch, int32_t fine, int32_t coarse) override {
    sent.push_back({port, 0xE0 | ch, fine, coarse});
  }
  IMidiOutput* MidiOutput(IEngineModule*) override { return this; }
  int32_t MidiChannel(IEngineModule*) override { return channel; }
  void SetTune(IEngineModule*, float tune) override { tunes.push_back(tune); }
};

class MidiEvents : public EventRoutines {
protected:
  // The event host is engine-wide. SetUp installs the capture, and TearDown removes it again so
  // later tests run with no host.
  void SetUp() override {
    EventRoutines::SetUp();
    SetEventHost(&midi);
  }
  void TearDown() override {
    SetEventHost(nullptr);
    EventRoutines::TearDown();
  }
  // A record of a MIDI module with the range min ... max and a number.
  std::unique_ptr<TRecord> Module(int32_t words, float min, float max, int32_t number = 0, int32_t inputs = 0) {
    auto r = std::make_unique<TRecord>(1, words, inputs);
    r->r.module = module.get();
    r->r.params[0].f = min;
    r->r.params[1].f = max;
    r->r.params[2].i = number;
    return r;
  }
  testhost::THost host;
  // Declared after `host` because members are initialised in order and LooseModule takes the host.
  std::unique_ptr<KSModul> module = testhost::LooseModule(host, kTypeMidiControllerOut);
  TMidiCapture midi;
};

TEST_F(MidiEvents, NoteGateSendsNoteOnAndVelocityZeroWithoutRetrigger) {
  auto note = Module(1, 0.0f, 127.0f, 0, 1);
  note->SetInput(0, 0, 60.0f);
  // Velocity is value·127 truncated, so 0.5 gives 63 (0.5·127 = 63.5).
  note->Event(evMidiNote, 0.5f);
  note->Event(evMidiNote, 1.0f);  // still sounding: ignored
  note->Event(evMidiNote, 0.0f);
  note->Event(evMidiNote, 0.0f);  // nothing sounds
  note->Event(evMidiNote, 0.001f);  // velocity 0: no note
  // Only one note-on and one velocity-0 note-off reach the output. The repeated on, the second off
  // and the zero-velocity on send nothing.
  EXPECT_EQ(midi.sent, (std::vector<std::vector<int32_t>>{{0, 0x92, 60, 63}, {0, 0x92, 60, 0}}));
}

TEST_F(MidiEvents, ControllerMessagesScaleTheValueIntoTheMidiRange) {
  struct Case {
    int32_t id;
    float min, max, value;
    std::vector<std::vector<int32_t>> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The value is mapped from min to max onto 0 to 127, truncated and clamped, with NaN giving 0. A
  // reversed range still maps: 0.25 gives 0.75·127 ≈ 95. An empty range sends nothing. Pitch bend
  // splits the scaled value into a whole coarse part and a fine part of the fraction times 128:
  // value 0 gives 63.5, hence coarse 63 and fine 64.
  const Case cases[] = {
      {evMidiController, 0.0f, 1.0f, 0.5f, {{0, 0xB2, 7, 63}}},
      {evMidiController, 0.0f, 1.0f, 2.0f, {{0, 0xB2, 7, 127}}},
      {evMidiController, 0.0f, 1.0f, -1.0f, {{0, 0xB2, 7, 0}}},
      {evMidiController, 0.0f, 1.0f, nan, {{0, 0xB2, 7, 0}}},
      {evMidiController, 1.0f, 0.0f, 0.25f, {{0, 0xB2, 7, 95}}},
      {evMidiController, 0.5f, 0.5f, 0.5f, {}},
      {evMidiPolyPressure, 0.0f, 1.0f, 1.0f, {{0, 0xA2, 7, 127}}},
      {evMidiProgram, 0.0f, 127.0f, 12.0f, {{0, 0xC2, 12}}},
      {evMidiChannelPressure, 0.0f, 127.0f, 200.0f, {{0, 0xD2, 127}}},
      {evMidiPitchBend, -1.0f, 1.0f, 0.0f, {{0, 0xE2, 64, 63}}},
      {evMidiPitchBend, -1.0f, 1.0f, 1.0f, {{0, 0xE2, 0, 127}}},
      {evMidiPitchBend, -1.0f, 1.0f, nan, {{0, 0xE2, 0, 0}}},
      {evMidiPitchBend, -1.0f, 1.0f, -2.0f, {{0, 0xE2, 0, 0}}},
      {evMidiPitchBend, -1.0f, 1.0f, 2.0f, {{0, 0xE2, 127, 127}}},
  };
  for (const Case& c : cases) {
    midi.sent.clear();
    auto r = Module(0, c.min, c.max, 7);
    r->Event(c.id, c.value);
    EXPECT_EQ(midi.sent, c.expected) << "id " << c.id << " value " << c.value;
  }
}

TEST_F(MidiEvents, TuneGoesToTheInstrumentAndNothingIsSentWithoutAHost) {
  auto out = Module(4, 0, 0);
  // The tune goes to the host's SetTune as is, with no MIDI message.
  out->Event(evTune, 0.5f);
  EXPECT_EQ(midi.tunes, (std::vector<float>{0.5f}));
  // Once the host is removed, the note, controller and tune events below must neither reach the
  // capture nor fail.
  SetEventHost(nullptr);
  auto note = Module(1, 0.0f, 127.0f, 0, 1);
  note->Event(evMidiNote, 1.0f);
  note->Event(evMidiController, 1.0f);
  out->Event(evTune, 0.25f);
  EXPECT_TRUE(midi.sent.empty());
  EXPECT_EQ(midi.tunes.size(), 1u);
}

TEST_F(MidiEvents, EveryEventPortOfTheCatalogueWorksOnItsTypesRecord) {
  // The players, the delay line, the recorder, the scope and the beat loop
  // install their own routines with their records.
  const std::vector<int32_t> elsewhere = {evDelayTime, evTapeRecord, 129, 130, 131, 132, 133, 134, 135, 136,
                                          139,         140,          141, 142, 143};
  // Walks both catalogue categories, modules and sources, and every event input port of each
  // definition, building a record the way that definition sizes it.
  int32_t ports = 0;
  for (int32_t category : {0, 1}) {
    for (int32_t index = 0; index < (category == 0 ? kModuleTypeCount : kSourceTypeCount); ++index) {
      const KModulDef* def = FindModulDef(nullptr, category, index);
      if (!def || !def->inPorts) continue;
      for (int32_t p = 0; p < def->inPorts->count; ++p) {
        const KPortDef& port = (*def->inPorts)[p];
        if (!IsEventKind(port.kind)) continue;
        if (std::find(elsewhere.begin(), elsewhere.end(), port.index) != elsewhere.end()) continue;
        // evTapePlay is skipped: with nothing recorded, play has no effect at all.
        if (port.index == evTapePlay) continue;  // with nothing recorded there is nothing to play
        ++ports;
        // A change of state, a sent event or a MIDI message or tune, with the
        // audio inputs at 0 and then at 1.
        bool effect = false;
        for (float inputs : {0.0f, 1.0f}) {
          calls.clear();
          midi.sent.clear();
          midi.tunes.clear();
          // Built fresh for each input level, so any effect found is that event's alone.
          TRecord outputs(1, def->stateWords, def->audioInputs, def->eventOutputs);
          for (int32_t k = 0; k < def->eventOutputs; ++k) outputs.RouteTo(k, sink);
          for (int32_t k = 0; k < def->audioInputs; ++k) outputs.SetInput(0, k, inputs);
          outputs.r.module = module.get();
          outputs.r.params[1].f = 1.0f;  // a MIDI range of 0 ... 1, a smoothing time of 1 ms
          std::vector<int32_t> before(size_t(def->stateWords));
          // State words are compared as raw bits, so a change to NaN or to a signed zero still
          // counts.
          for (int32_t w = 0; w < def->stateWords; ++w) before[size_t(w)] = outputs.I(0, w);
          outputs.Event(port.index, 0.5f);
          // The event counts as working if any word changed or anything was sent, at input level 0
          // or 1.
          for (int32_t w = 0; w < def->stateWords; ++w) effect |= before[size_t(w)] != outputs.I(0, w);
          effect |= !calls.empty() || !midi.sent.empty() || !midi.tunes.empty();
        }
        EXPECT_TRUE(effect) << def->name << " (" << category << ":" << index << ") port " << port.label << " id "
                            << port.index;
      }
    }
  }
  // Guards against a catalogue walk that finds almost no ports and so checks nothing.
  EXPECT_GT(ports, 100);
}

// ---------------------------------------------------------------------------
// Hostile values

TEST_F(MidiEvents, NaNAndInfinitiesOnEveryInputKeepEveryReadInBounds) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN of both signs, both infinities, the largest finite magnitudes and the smallest subnormal.
  const float hostile[] = {nan, -nan, inf, -inf, 3.0e38f, -3.0e38f, 1.0e-45f};
  for (int32_t id = 0; id < kEventIdCount; ++id) {
    for (float value : hostile) {
      for (float stored : {nan, inf, -inf, 0.0f}) {
        // Room for every record the routines know, inputs and outputs routed.
        auto r = Module(32, stored, stored, 0x7fffffff, 20);
        r->r.voices = 1;
        r->Fill(stored);
        for (int32_t k = 0; k < 20; ++k) r->SetInput(0, k, stored);
        r->r.params[1].f = stored;
        // A two-voice record driven on voice 1 and a one-voice record fanning out, both with every
        // output routed to the sink.
        TRecord poly(2, 32, 20, 4);
        poly.Fill(stored);
        for (int32_t k = 0; k < 20; ++k) poly.SetInputAllVoices(k, stored);
        TRecord fanned(1, 32, 0, 4);
        for (int32_t k = 0; k < 4; ++k) {
          poly.RouteTo(k, sink);
          fanned.RouteTo(k, sink);
        }
        // Keep the pointers of tape-deck, sampler, delay and scope records
        // harmless: only the scalar words are hostile.
        if (id == evTapePlay || id == evTapeLoop || id == evTapeRecord || id == evDelayTime ||
            (id >= evSamplerTrigger && id <= evBeatLoopRun) || (id >= evScopeTrigger && id <= evScopeYScale)) {
          poly.Fill(0.0f);
          fanned.Fill(0.0f);
          r->Fill(0.0f);
        }
        midi.sent.clear();
        r->Event(id, value);
        poly.Event(id, value, 1);
        fanned.Event(id, value);
        // The sanitizer builds watch every table read. In every build: what
        // leaves for a MIDI port is in its byte ranges, whatever came in.
        for (const auto& m : midi.sent) {
          // Every status byte must lie in 0x80 to 0xEF and every data byte in 0 to 127, whatever
          // came in.
          EXPECT_TRUE(m[1] >= 0x80 && m[1] <= 0xEF) << "id " << id << " value " << value << " status " << m[1];
          for (size_t b = 2; b < m.size(); ++b)
            EXPECT_TRUE(m[b] >= 0 && m[b] <= 127) << "id " << id << " value " << value << " sends " << m[b];
        }
        // From finite state a finite value, however extreme, leaves no NaN: a
        // routine may saturate (an infinity, a count at its largest), but a
        // NaN would stay in the voice for good.
        if (std::isfinite(stored) && std::isfinite(value)) {
          // A word may read as NaN only when it holds the int32 maximum. Those bits read as a
          // float are a NaN, so a count saturated at its largest is let through.
          for (TRecord* rec : {r.get(), &poly, &fanned})
            for (int32_t v = 0; v < rec->r.voices; ++v)
              for (int32_t w = 0; w < rec->r.stateWords; ++w)
                EXPECT_TRUE(!std::isnan(rec->F(v, w)) || rec->I(v, w) == std::numeric_limits<int32_t>::max())
                    << "id " << id << " value " << value << " voice " << v << " word " << w;
        }
      }
    }
  }
}

} // namespace
