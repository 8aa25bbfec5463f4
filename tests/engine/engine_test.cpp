// The engine's block loop, clock, usage guard, routine slots and drivers.
#include "src/audio/audiohost.h"
#include "tests/engine/testhost.h"
#include "src/engine/module_types.h"

#include "platform/fpu.h"
#include "src/engine/noaudio.h"
#include "src/base/settings.h"
#include "src/engine/routine_registry.h"
#include "src/engine/tables.h"
#include "src/engine/setup.h"
#include "src/engine/voice_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using testhost::LooseModule;
using testhost::THost;
using testhost::TRoutinePatch;

namespace {

// Frames run so far by the spy slot routine, and what the spies saw.
int32_t spyFrames = 0;
// The spies store spyFrames at the moment they run, so each entry is the number of slot-routine
// calls made before that control or clock-tick call.
std::vector<int32_t> controlFrames;
std::vector<int32_t> tickFrames;

// The slot tests expect one slot-routine call per rendered frame (10 frames give spyFrames 10), so
// this counter acts as a frame clock for the other spies.
void SpySlot() { ++spyFrames; }
void SpyControl(TEngineRecord*) { controlFrames.push_back(spyFrames); }
void SpyTick(TEngineRecord*) { tickFrames.push_back(spyFrames); }
// Gives a type an audio routine, and so a slot, without doing any work in it.
void Nothing() {}

// Called after PrepareModule, so that frames are counted only from the first rendered frame.
void ResetSpies() {
  spyFrames = 0;
  controlFrames.clear();
  tickFrames.clear();
}

// Reads the slot table in slot order and turns each record back into its module, so tests can
// compare the order against the modules they made.
std::vector<KSModul*> SlotModules() {
  std::vector<KSModul*> modules;
  for (int32_t i = 0; i < EngineSlots.count; ++i) modules.push_back(KSModul::Of(EngineSlots.records[i]->module));
  return modules;
}

// Buffers are interleaved stereo, frames * 2 floats, and the input is silence. The comma
// expression resizes the caller's vector before taking its data pointer; without a caller vector,
// the output goes to a local scratch buffer and is dropped.
void Render(THost& host, int32_t frames, std::vector<float>* out = nullptr) {
  std::vector<float> in(size_t(frames) * 2, 0.0f), local(size_t(frames) * 2);
  host.Driver().Render(in.data(), out ? (out->resize(local.size()), out->data()) : local.data(), frames);
}

} // namespace

// Audio In must come first and Audio Out last. Every other module keeps its place in the order of
// PrepareModule calls.
TEST(Slots, AudioInFirstAudioOutLastOthersInSetUpOrder) {
  TRoutinePatch patch;
  RoutineTables().audio[kTypeAudioSum2] = Nothing;
  THost host;
  auto out = LooseModule(host, kTypeAudioOut, 0, 2, 7);
  auto a = LooseModule(host, kTypeAudioSum2);
  auto in = LooseModule(host, kTypeAudioIn, 0, 0, 6);
  auto b = LooseModule(host, kTypeAudioSum2);
  // The modules are prepared out of order, so the expected order shows the driver sorts Audio In
  // and Audio Out rather than keeping call order.
  for (KSModul* m : {out.get(), a.get(), in.get(), b.get()}) host.Driver().PrepareModule(m);
  EXPECT_EQ(SlotModules(), (std::vector<KSModul*>{in.get(), a.get(), b.get(), out.get()}));
  EXPECT_EQ(host.Driver().GetAudioInModuleCount(), 1);
  EXPECT_EQ(host.Driver().GetAudioOutModuleCount(), 1);
  // Releasing the module of slot 1 closes the gap and keeps the order.
  host.Driver().ReleaseModule(a.get());
  EXPECT_EQ(SlotModules(), (std::vector<KSModul*>{in.get(), b.get(), out.get()}));
  EXPECT_EQ(a->GetEngineRecord(), nullptr);
  EXPECT_FALSE(host.Driver().IsPaused()) << "adding an Audio In pauses only around the change";
}

// Removing index 2 of five checks that the slots after the gap move down and keep their order.
TEST(Slots, ReleasingTheMiddleOfFiveKeepsTheOthersInOrder) {
  TRoutinePatch patch;
  RoutineTables().audio[kTypeAudioSum2] = Nothing;
  THost host;
  std::vector<std::unique_ptr<KSModul>> m;
  for (int i = 0; i < 5; ++i) {
    m.push_back(LooseModule(host, kTypeAudioSum2));
    host.Driver().PrepareModule(m.back().get());
  }
  host.Driver().ReleaseModule(m[2].get());
  EXPECT_EQ(SlotModules(), (std::vector<KSModul*>{m[0].get(), m[1].get(), m[3].get(), m[4].get()}));
}

// kMaxSlots + 1 modules are prepared. The module at index kMaxSlots - 1 fills the last slot and
// comes out muted. The module at index kMaxSlots gets no slot at all.
TEST(Slots, TheModuleThatTakesTheLastSlotIsMutedAndNoneGetsMore) {
  TRoutinePatch patch;
  RoutineTables().audio[kTypeAudioSum2] = Nothing;
  THost host;
  std::vector<std::unique_ptr<KSModul>> m;
  for (int i = 0; i < kMaxSlots + 1; ++i) {
    m.push_back(LooseModule(host, kTypeAudioSum2));
    host.Driver().PrepareModule(m.back().get());
  }
  EXPECT_EQ(host.Driver().GetSlotCount(), kMaxSlots);
  EXPECT_FALSE(m[kMaxSlots - 2]->IsMuted());
  EXPECT_TRUE(m[kMaxSlots - 1]->IsMuted());
  EXPECT_EQ(EngineSlots.records[kMaxSlots - 1]->module, m[kMaxSlots - 1].get());
  // The one past the limit still has a record (its events work) but no slot.
  EXPECT_NE(m[kMaxSlots]->GetEngineRecord(), nullptr);
  // Destroying the modules must free their slots: the count is expected to fall from kMaxSlots to
  // 0 without explicit ReleaseModule calls.
  m.clear();
  EXPECT_EQ(host.Driver().GetSlotCount(), 0);
}

// Only the slot of m, the second prepared module, should change. routines[0] keeps Nothing, and
// routines[1] now calls SpySlot on every frame.
TEST(Slots, AVariantRoutineReplacesTheModulesSlotWithoutARebuild) {
  TRoutinePatch patch;
  RoutineTables().audio[kTypeAudioSum2] = Nothing;
  THost host;
  auto other = LooseModule(host, kTypeAudioSum2);
  auto m = LooseModule(host, kTypeAudioSum2);
  host.Driver().PrepareModule(other.get());
  host.Driver().PrepareModule(m.get());
  ResetSpies();
  host.Driver().ReplaceSlotRoutine(m.get(), SpySlot);
  EXPECT_EQ(EngineSlots.routines[0], Nothing);
  EXPECT_EQ(EngineSlots.routines[1], SpySlot);
  Render(host, 10);
  EXPECT_EQ(spyFrames, 10);
}

// A type with no routine in the tables still gets an engine record, but it is given no slot.
TEST(Slots, ATypeWithoutRoutineGetsARecordButNoSlot) {
  THost host;
  auto m = LooseModule(host, kTypeComment, 1, 2, 3);
  host.Driver().PrepareModule(m.get());
  ASSERT_NE(m->GetEngineRecord(), nullptr);
  EXPECT_EQ(host.Driver().GetSlotCount(), 0);
}

// The voice count of 6 on the top instrument sets the voice count of the polyphonic record. With
// its mono flag set, the second module is expected to get one voice.
TEST(Records, InputsPointAtTheZeroCellStateIsClearVoicesFollowTheMonoFlag) {
  THost host;
  host.Top()->GetOwnInstr()->SetVoiceCount(6);
  auto poly = LooseModule(host, kTypeAudioProduct2, 2, 3, 4);
  auto mono = LooseModule(host, kTypeAudioProduct2, 0, 1, 1);
  mono->SetMonoFlag(true);
  host.Driver().PrepareModule(poly.get());
  host.Driver().PrepareModule(mono.get());
  TEngineRecord* r = poly->GetEngineRecord();
  ASSERT_EQ(r->voices, 6);
  for (int v = 0; v < 6; ++v) {
    // Each unconnected input of each voice points at the shared zero cell rather than at null.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r->inputs[v][i], &EngineZeroCell);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(r->state[v][w].u, 0u);
  }
  EXPECT_EQ(r->routeCounts[0], 0);
  EXPECT_EQ(r->routeCounts[1], 0);
  EXPECT_EQ(mono->GetEngineRecord()->voices, 1);
}

// Parameter and source words are copied into the record at prepare time. They are copied back at
// release, so edits made in the engine survive a rebuild.
TEST(Records, ParameterWordsSurviveARebuild) {
  THost host;
  auto m = LooseModule(host, kTypeAudioSwitch2, 0, 0, 1);
  m->SetParamWord(2, 77);
  m->SetSourceWord(0, 5);
  host.Driver().PrepareModule(m.get());
  TEngineRecord* r = m->GetEngineRecord();
  EXPECT_EQ(r->params[2].i, 77);
  EXPECT_EQ(r->sources[0].i, 5);
  // Word 3 was never set on the module, so it starts at zero in the record.
  EXPECT_EQ(r->sources[3].i, 0);
  // Changes made in the record while the module is prepared must reach the module when it is
  // released.
  r->params[2].i = 78;
  r->sources[0].i = 6;
  host.Driver().ReleaseModule(m.get());
  EXPECT_EQ(m->GetParamWord(2), 78);
  EXPECT_EQ(m->GetSourceWord(0), 6);
}

// Three voices make voice index 2 valid for the per-voice cases below.
TEST(Records, TypeInitialisations) {
  THost host;
  host.Top()->GetOwnInstr()->SetVoiceCount(3);
  struct Case {
    TModuleType type;
    int32_t voice, word;
    uint32_t bits;
  };
  const float minusOne = -1.0f, one = 1.0f, two = 2.0f;
  // Compares bit patterns, so -1.0f and the other floats are checked exactly and as raw state
  // words.
  auto bitsOf = [](float f) {
    TWord w;
    w.f = f;
    return w.u;
  };
  const Case cases[] = {
      {kTypeNoise, 2, QV_WORD_AT(NoiseState, reg), 0xAFAA5505u},                     // the seed, every voice
      {kTypeSlowRandom, 0, QV_WORD_AT(SlowRandomState, reg), 0xAFAA5505u},           //
      {kTypeEventProduct3, 1, QV_WORD_AT(EventProductState, in[3]), bitsOf(one)},    // unit factors
      {kTypeEventProduct4, 0, QV_WORD_AT(EventProductState, in[0]), bitsOf(one)},    //
      {kTypeSpread, 2, QV_WORD_AT(SpreadState, rank), bitsOf(two)},                  // the voice number
      {kTypeSingleTriggerGate, 0, QV_WORD_AT(GateSourceState, voice), bitsOf(minusOne)}, //
  };
  for (const Case& c : cases) {
    // ASSERT_GT keeps the voice index inside the record before the state word is read.
    auto m = LooseModule(host, c.type, 1, 0, 6);
    host.Driver().PrepareModule(m.get());
    ASSERT_GT(m->GetEngineRecord()->voices, c.voice);
    EXPECT_EQ(m->GetEngineRecord()->state[c.voice][c.word].u, c.bits) << c.type.category << ":" << c.type.type;
  }
}

// Each of the 1000 rounds also appends a route. The heap figure must end where it began, so
// release has to free the route along with the record.
TEST(Records, PrepareAndReleaseAThousandTimesLeavesNothingBehind) {
  THost host;
  host.Top()->GetOwnInstr()->SetVoiceCount(8);
  auto m = LooseModule(host, kTypeFourPoleFilterFm, 2, 2, 9);
  uint64_t before = EngineHeap().Used();
  for (int i = 0; i < 1000; ++i) {
    host.Driver().PrepareModule(m.get());
    TEngineRecord* r = m->GetEngineRecord();
    ASSERT_NE(r, nullptr);
    // A route from output 1 back to the same record. It forces one more allocation that
    // ReleaseModule must give back.
    AppendRoute(r, 1, GetEventRoutine(3), r);
    host.Driver().ReleaseModule(m.get());
  }
  EXPECT_EQ(EngineHeap().Used(), before);
  EXPECT_EQ(host.Driver().GetSlotCount(), 0);
}

// With a rate factor of 1.25, Audio In keeps its record but gets no slot, and the driver answers
// no routine.
TEST(Routines, ARateFactorOutsideTheSixLeavesAudioInAndOutWithoutRoutine) {
  THost host(44100.0f, 1.25f);
  auto in = LooseModule(host, kTypeAudioIn, 0, 0, 6);
  host.Driver().PrepareModule(in.get());
  EXPECT_NE(in->GetEngineRecord(), nullptr);
  EXPECT_EQ(host.Driver().GetSlotCount(), 0);
  EXPECT_EQ(host.Driver().GetDriverRoutine(true), nullptr);
}

TEST(Routines, UnknownEventIdsAnswerARoutineThatDoesNothing) {
  // The ids include a negative one, the table size and a far larger one. Each must come back
  // callable, and calling it with a null record must do nothing.
  for (int32_t id : {-1, 1, 2, kEventRoutineCount, 100000}) {
    TEventRoutine r = GetEventRoutine(id);
    ASSERT_NE(r, nullptr);
    r(nullptr, 0, 1.0f);
  }
}

// At 44100 Hz and 100 Hz the period is 440. Over 10 blocks of 100 frames (1000 frames), the
// control routine is expected at frames 0, 441 and 882; the next call, at 1323, falls outside. The
// first entry of 0 shows the control routine ran before the first frame's slot routine.
TEST(BlockLoop, ControlRateRoutinesRunEveryPeriodPlusOneFrames) {
  TRoutinePatch patch;
  RoutineTables().audio[kTypeAudioSum2] = SpySlot;
  RoutineTables().controlRate[kTypeLfo] = SpyControl;
  THost host(44100.0f);
  host.Driver().SetControlRate(100);
  EXPECT_EQ(host.Driver().GetControlPeriod(), 440);
  auto spy = LooseModule(host, kTypeAudioSum2);
  auto lfo = LooseModule(host, kTypeLfo, 3, 5, 8);
  host.Driver().PrepareModule(spy.get());
  host.Driver().PrepareModule(lfo.get());
  ResetSpies();
  for (int i = 0; i < 10; ++i) Render(host, 100); // blocks need not line up with the period
  EXPECT_EQ(controlFrames, (std::vector<int32_t>{0, 441, 882}));
}

TEST(BlockLoop, RoutinesRunWithDenormalsFlushedToZero) {
  // Statics are needed because the routine slot takes a captureless lambda, which cannot hold
  // local state.
  static bool sawModes;
  static float result;
  sawModes = false;
  TRoutinePatch patch;
  RoutineTables().audio[kTypeAudioSum2] = [] {
    sawModes = platform::DenormalsOff::Active();
    // volatile stops the compiler from folding the product at build time. 1e-30 * 1e-10 is 1e-40,
    // below the smallest normal float, so it is 0 only when denormals are flushed.
    volatile float tiny = 1e-30f;
    result = tiny * 1e-10f; // a denormal without the modes
  };
  THost host;
  auto m = LooseModule(host, kTypeAudioSum2);
  host.Driver().PrepareModule(m.get());
  bool before = platform::DenormalsOff::Active();
  Render(host, 1);
  EXPECT_TRUE(sawModes);
  EXPECT_EQ(result, 0.0f);
  // The driver must restore the caller's floating-point modes when the block ends.
  EXPECT_EQ(platform::DenormalsOff::Active(), before) << "the caller's modes come back after the block";
}

// Each expected period is one less than rate / hz rounded up. 44100 / 100 = 441 gives 440, 48000 /
// 200 = 240 gives 239, and 33075 / 200 = 165.375 gives 166 - 1 = 165.
TEST(BlockLoop, ControlPeriodsOfTheUsualRates) {
  struct Case {
    float rate;
    int32_t hz, period;
  } const cases[] = {{44100.0f, 100, 440}, {48000.0f, 200, 239}, {33075.0f, 200, 165}};
  for (const Case& c : cases) {
    THost host(c.rate);
    host.Driver().SetControlRate(c.hz);
    EXPECT_EQ(host.Driver().GetControlPeriod(), c.period) << c.rate << " Hz at " << c.hz;
  }
}

// Before any SetControlRate, the driver must already hold a usable rate and period.
TEST(BlockLoop, TheControlRateHasADefinedStart) {
  THost host(44100.0f);
  EXPECT_GT(host.Driver().GetControlRate(), 0);
  EXPECT_GT(host.Driver().GetControlPeriod(), 0);
}

// At 120 BPM there are 2 quarter notes per second, which makes 48 ticks a second. 100 blocks of
// 480 frames at 48000 Hz are exactly one second, so 48 ticks are expected, one every 1000 frames.
TEST(Clock, TwentyFourTicksPerQuarterNote) {
  TRoutinePatch patch;
  RoutineTables().audio[kTypeAudioSum2] = SpySlot;
  RoutineTables().clockTick[kTypeClockTick] = SpyTick;
  THost host(48000.0f);
  host.Driver().SetTempo(120.0f);
  auto spy = LooseModule(host, kTypeAudioSum2);
  auto ticker = LooseModule(host, kTypeClockTick, 1, 0, 4);
  host.Driver().PrepareModule(spy.get());
  host.Driver().PrepareModule(ticker.get());
  ResetSpies();
  Render(host, 480);
  EXPECT_TRUE(tickFrames.empty()) << "no tick while the clock stands";
  ResetSpies();
  host.Driver().StartClock();
  EXPECT_TRUE(host.Driver().IsClockRunning());
  for (int i = 0; i < 100; ++i) Render(host, 480);
  ASSERT_EQ(tickFrames.size(), 48u);
  EXPECT_EQ(tickFrames[0], 0) << "the first frame after the start ticks at once";
  // Under external sync the block loop leaves the clock to MIDI.
  SetExternalSync(true);
  tickFrames.clear();
  for (int i = 0; i < 10; ++i) Render(host, 480);
  EXPECT_TRUE(tickFrames.empty());
  SetExternalSync(false);
  host.Driver().StopClock();
  // The host records each clock-state notification: true on start, false on stop.
  EXPECT_EQ(host.clockStates, (std::vector<bool>{true, false}));
  tickFrames.clear();
  // 4800 frames after the stop must pass without a tick.
  Render(host, 4800);
  EXPECT_TRUE(tickFrames.empty());
}

// The event routine 3 here records each call. Because GetEventRoutine(3) is called after the
// patch, the route leads to the recorder.
TEST(Clock, StopSendsZeroToTheDestinationsOfASetClockSource) {
  static std::vector<std::pair<int32_t, float>> received;
  received.clear();
  TRoutinePatch patch;
  RoutineTables().clockTick[kTypeClockTick] = [](TEngineRecord*) {};
  RoutineTables().event[3] = [](TEngineRecord*, int32_t voice, float value) { received.push_back({voice, value}); };
  THost host;
  host.Top()->GetOwnInstr()->SetVoiceCount(3);
  auto ticker = LooseModule(host, kTypeClockTick, 1, 0, 4);
  auto target = LooseModule(host, kTypeEventSum3, 1, 0, 4);
  host.Driver().PrepareModule(ticker.get());
  host.Driver().PrepareModule(target.get());
  TEngineRecord* r = ticker->GetEngineRecord();
  AppendRoute(r, 0, GetEventRoutine(3), target->GetEngineRecord());
  host.Driver().StartClock();
  constexpr int32_t kOut = QV_WORD_AT(SyncSourceState, out), kTicks = QV_WORD_AT(SyncSourceState, ticks);
  // Nonzero values make the reset by StopClock visible.
  r->state[0][kOut].f = 1.0f;
  r->state[0][kTicks].i = 5;
  host.Driver().StopClock();
  EXPECT_EQ(r->state[0][kOut].f, 0.0f);
  EXPECT_EQ(r->state[0][kTicks].i, 0);
  // Stopping is expected to send 0.0 once for each of the three voices, in voice order.
  EXPECT_EQ(received, (std::vector<std::pair<int32_t, float>>{{0, 0.0f}, {1, 0.0f}, {2, 0.0f}}));
}

// The listener list holds 400 records; the 401st add is ignored. Removing all 401, including the
// one never added, must leave the count at 0.
TEST(Clock, TheFourHundredAndFirstListenerIsIgnored) {
  THost host;
  std::vector<TEngineRecord> records(401);
  for (auto& r : records) host.Driver().AddClockListener(&r);
  EXPECT_EQ(GetClockListenerCount(), 400);
  for (auto& r : records) host.Driver().RemoveClockListener(&r);
  EXPECT_EQ(GetClockListenerCount(), 0);
}

namespace {
// Fake time moves only when CostlySlot runs, by costPerFrame per call. The measured cost of a
// frame is therefore costPerFrame, and fakeNow / costPerFrame counts slot calls.
uint64_t fakeNow = 0;
uint64_t costPerFrame = 0;
uint64_t FakeCounter() { return fakeNow; }
void CostlySlot() { fakeNow += costPerFrame; }
} // namespace

// The guard at 50000 Hz: 20000 counter ticks (ns) per frame are 100 %.
class UsageGuard : public ::testing::Test {
protected:
  // The counter frequency of 1e9 ticks a second makes one tick a nanosecond. At 50000 Hz one frame
  // lasts 20000 ticks. The counter is set before the host is made because the driver calibrates it
  // at construction.
  void SetUp() override {
    SetEngineCounter(counter, 1000000000ull);
    fakeNow = 0;
    host = std::make_unique<THost>(50000.0f);
    RoutineTables().audio[kTypeAudioSum2] = CostlySlot;
    out = LooseModule(*host, kTypeAudioOut, 0, 2, 7);
    work = LooseModule(*host, kTypeAudioSum2);
    host->Driver().PrepareModule(work.get());
    host->Driver().PrepareModule(out.get());
  }
  // Modules go before the host, and the counter is cleared last so that later tests use the real
  // one.
  void TearDown() override {
    work.reset();
    out.reset();
    host.reset();
    SetEngineCounter(nullptr, 0);
  }
  // Renders blocks of 500 frames; answers the loudest output sample.
  float Run(int blocks) {
    // 1000 floats hold 500 interleaved stereo frames.
    std::vector<float> in(1000, 0.5f), o(1000);
    float loudest = 0.0f;
    for (int i = 0; i < blocks; ++i) {
      host->Driver().Render(in.data(), o.data(), 500);
      for (float v : o) loudest = std::max(loudest, std::fabs(v));
    }
    return loudest;
  }
  // Kept as a member so that a derived fixture can swap the counter in its constructor, which runs
  // before SetUp.
  TCounterRead counter = FakeCounter;
  TRoutinePatch patch;
  std::unique_ptr<THost> host;
  std::unique_ptr<KSModul> out, work;
};

// 19200 of 20000 ticks is 96 %, above the 95 % limit. 150 blocks (75000 frames) are expected to
// show 96 % and the over-limit flag. After the trip, the usage reads 0, and the unchanged fakeNow
// / costPerFrame proves no slot ran during the next 300 blocks.
TEST_F(UsageGuard, NinetySixPercentTripsOnceAndSilencesUntilCleared) {
  SetMaxUsage(95);
  costPerFrame = 19200;
  Run(150);
  EXPECT_NEAR(host->Driver().GetUsage(), 96.0f, 0.01f);
  EXPECT_TRUE(host->Driver().IsOverMaxUsage());
  Run(100);
  EXPECT_EQ(host->overloads.load(), 1);
  EXPECT_EQ(host->Driver().GetUsage(), 0.0f);
  int32_t before = int32_t(fakeNow / costPerFrame);
  Run(300);
  EXPECT_EQ(int32_t(fakeNow / costPerFrame), before) << "an overloaded engine runs no module";
  EXPECT_EQ(host->overloads.load(), 1) << "one report per trip";
  host->Driver().ClearOverload();
  Run(1);
  EXPECT_GT(int32_t(fakeNow / costPerFrame), before);
}

// 18800 of 20000 ticks is 94 %, below the limit, so 300000 frames must pass without a trip.
TEST_F(UsageGuard, NinetyFourPercentNeverTrips) {
  SetMaxUsage(95);
  costPerFrame = 18800;
  Run(600);
  EXPECT_EQ(host->overloads.load(), 0);
  EXPECT_FALSE(host->Driver().IsOverMaxUsage());
}

// TickUsage checks at once: after 20000 frames at 96 % it reports the overload that the block loop
// had not yet raised, and it resets the usage to 0.
TEST_F(UsageGuard, TickUsageChecksAndRestartsTheCount) {
  SetMaxUsage(95);
  costPerFrame = 19200;
  Run(40); // 20000 frames: more than a tick's check, less than the block loop's
  EXPECT_EQ(host->overloads.load(), 0);
  host->Driver().TickUsage();
  EXPECT_EQ(host->overloads.load(), 1);
  EXPECT_EQ(host->Driver().GetUsage(), 0.0f);
}

// Slot 0 is the Sum2 module, because Audio Out always takes the last slot. An overload switches
// measuring off. Switching it off again and clearing must leave it off, with slot usage at 0.
TEST_F(UsageGuard, SwitchingMeasuringOffDuringAnOverloadThenClearingIsSafe) {
  SetMaxUsage(95);
  costPerFrame = 19200;
  host->Driver().SetSlotMeasuring(true);
  EXPECT_TRUE(host->Driver().IsSlotMeasuring());
  Run(10);
  EXPECT_GT(host->Driver().GetSlotUsage(0), 90.0f);
  Run(250);
  ASSERT_EQ(host->overloads.load(), 1);
  EXPECT_FALSE(host->Driver().IsSlotMeasuring()) << "an overloaded engine does not measure";
  host->Driver().SetSlotMeasuring(false);
  host->Driver().ClearOverload();
  EXPECT_FALSE(host->Driver().IsSlotMeasuring());
  Run(5);
  EXPECT_EQ(host->Driver().GetSlotUsage(0), 0.0f);
}

// A limit of 1000 % keeps the guard from tripping. 10000 of 20000 ticks is 50 % for slot 0, and
// Run answering 0.0 shows the output is silent while measuring.
TEST_F(UsageGuard, MeasuringModeIsSilentAndCountsEachSlot) {
  SetMaxUsage(1000);
  costPerFrame = 10000;
  host->Driver().SetSlotMeasuring(true);
  EXPECT_EQ(Run(4), 0.0f);
  EXPECT_NEAR(host->Driver().GetSlotUsage(0), 50.0f, 0.01f);
  host->Driver().SetSlotMeasuring(false);
  EXPECT_EQ(host->Driver().GetSlotUsage(0), 0.0f) << "answers 0 with measuring off, whatever the table holds";
}

namespace {
// Counts every read made by the stalled counter, including the driver's calibration reads.
int32_t counterReads = 0;
// Every read costs 50 ticks; the second read ever comes 10 ms late, as if the
// scheduler took the processor away between the first two reads.
uint64_t OnceStalledCounter() {
  fakeNow += 50;
  // 10 ms at 1e9 ticks a second is 10000000 ticks.
  if (++counterReads == 2) fakeNow += 10000000;
  return fakeNow;
}
} // namespace

// The base constructor has already run, so this swap and reset happen before SetUp builds the
// driver.
class UsageGuardStalledCounter : public UsageGuard {
protected:
  UsageGuardStalledCounter() {
    counter = OnceStalledCounter;
    counterReads = 0;
  }
};

// The cost of reading the counter, subtracted from every measured span, is
// not the one stalled pair: slots and blocks keep their true figures.
TEST_F(UsageGuardStalledCounter, AStalledFirstReadDoesNotEatTheFigures) {
  // At least two reads at construction mean the calibration saw the stalled pair. Figures of 50 %
  // show the 10 ms stall was not taken as the read cost. The block figure gets a looser tolerance
  // because each read adds 50 ticks.
  ASSERT_GE(counterReads, 2) << "the driver calibrates its counter when it is made";
  SetMaxUsage(1000);
  costPerFrame = 10000;
  host->Driver().SetSlotMeasuring(true);
  Run(4);
  EXPECT_NEAR(host->Driver().GetSlotUsage(0), 50.0f, 0.01f);
  host->Driver().SetSlotMeasuring(false);
  Run(4);
  EXPECT_NEAR(host->Driver().GetUsage(), 50.0f, 0.1f);
}

// With no Audio Out module, the driver counts no usage and never reports being over the limit.
TEST(UsageGuardNoOutput, WithoutAnAudioOutNothingIsCounted) {
  THost host;
  Render(host, 480);
  EXPECT_EQ(host.Driver().GetUsage(), 0.0f);
  EXPECT_FALSE(host.Driver().IsOverMaxUsage());
}

// Two pauses followed by one resume leave the driver paused with no device resume. Only the outer
// pause/resume pair reaches the device, and an extra Resume is ignored.
TEST(Lifecycle, PauseNestsAndOnlyTheOutermostPairReachesTheDevice) {
  THost host;
  TOfflineAudio& d = host.Driver();
  d.Start();
  d.Pause();
  d.Pause();
  d.Resume();
  EXPECT_TRUE(d.IsPaused());
  EXPECT_EQ(d.GetDeviceCalls(TOfflineAudio::kResumeCall), 0);
  d.Resume();
  EXPECT_FALSE(d.IsPaused());
  EXPECT_EQ(d.GetDeviceCalls(TOfflineAudio::kPauseCall), 1);
  EXPECT_EQ(d.GetDeviceCalls(TOfflineAudio::kResumeCall), 1);
  d.Resume(); // unbalanced: ignored
  EXPECT_FALSE(d.IsPaused());
  d.Stop();
}

// Stop on a paused driver resumes the device before stopping it, yet keeps the pause depth at 1.
// The next Start therefore pauses the device again, and the final Resume balances the depth.
TEST(Lifecycle, StopWhilePausedResumesFirstAndTheDepthStays) {
  THost host;
  TOfflineAudio& d = host.Driver();
  d.Start();
  d.Pause();
  d.Stop();
  EXPECT_EQ(d.GetDeviceCalls(TOfflineAudio::kResumeCall), 1);
  EXPECT_EQ(d.GetDeviceCalls(TOfflineAudio::kStopCall), 1);
  EXPECT_TRUE(d.IsPaused());
  d.Start();
  EXPECT_EQ(d.GetDeviceCalls(TOfflineAudio::kPauseCall), 2) << "a later start pauses at once";
  d.Resume();
  d.Stop();
}

// Two nested locks on one thread count a depth of 2 but hold the critical section only once.
TEST(Lifecycle, TheEngineLockNestsOnTheGuiThread) {
  EXPECT_EQ(GetEngineLockDepth(), 0);
  {
    TEngineLock a;
    TEngineLock b;
    EXPECT_EQ(GetEngineLockDepth(), 2);
    EXPECT_EQ(EngineCriticalSection().HeldDepth(), 1);
  }
  EXPECT_EQ(GetEngineLockDepth(), 0);
  EXPECT_EQ(EngineCriticalSection().HeldDepth(), 0);
}

TEST(Lifecycle, ABlockWhoseLockIsTakenElsewhereIsSilent) {
  THost host;
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  // The mutex and condition variable make sure the holder has entered the critical section before
  // TryRender runs. The holder keeps the section until the test sets release.
  std::thread holder([&] {
    EngineCriticalSection().Enter();
    {
      std::unique_lock<std::mutex> lock(m);
      held = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    EngineCriticalSection().Leave();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return held; });
  }
  // The output starts at 7.0, so the zeros checked later prove that a skipped block clears it.
  std::vector<float> in(200, 1.0f), out(200, 7.0f);
  // The skipped count is global, so the test compares it against the value before the call.
  uint32_t skipped = TAudioInOut::GetSkippedBlocks();
  EXPECT_FALSE(host.Driver().TryRender(in.data(), out.data(), 100));
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(TAudioInOut::GetSkippedBlocks(), skipped + 1) << "a skipped block is counted";
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_TRUE(host.Driver().TryRender(in.data(), out.data(), 100));
}

// Sample maps, delay lines and record buffers take the processing rate from
// the audio services: it must follow the device's rate when a driver starts
// and the ensemble's rate factor whenever it changes.
TEST(Lifecycle, TheProcessingRateReachesTheAudioServicesAtStartAndOnEveryChange) {
  // A factor of 2 on a device rate of 22050 gives 44100. After Start at a device rate of 44100, it
  // gives 88200. Each later factor must reach the services as 44100 * factor.
  THost host(44100.0f, 2.0f);
  SetSampleRate(22050.0f);
  host.Driver().UpdateRateConstants();
  EXPECT_EQ(AudioServices().GetProcessingRate(), 44100.0f);
  // The device comes up at its own rate: starting makes it count.
  SetSampleRate(44100.0f);
  host.Driver().Start();
  EXPECT_EQ(AudioServices().GetProcessingRate(), 88200.0f);
  for (float factor : {0.5f, 0.75f, 1.0f, 1.5f, 3.0f}) {
    host.SetRateFactor(factor);
    EXPECT_EQ(AudioServices().GetProcessingRate(), 44100.0f * factor) << factor;
  }
  host.Driver().Stop();
}

// The stored 80 is read when the host is made. A negative value is stored as 0, and 120 is written
// back when the host goes. The setting is then put back to 95 for other tests.
TEST(Settings, MaxUsageIsReadAtConstructionAndStoredNegativeAsZero) {
  OpenSettings("EngineTest");
  WriteSettingInt(setting::MaxUsage, 80);
  {
    THost host;
    EXPECT_EQ(GetMaxUsage(), 80);
    SetMaxUsage(-5);
    EXPECT_EQ(GetMaxUsage(), 0);
    SetMaxUsage(120);
  }
  EXPECT_EQ(ReadSettingInt(setting::MaxUsage, 0), 120u) << "written back when the driver goes";
  WriteSettingInt(setting::MaxUsage, 95);
  SetMaxUsage(95);
}

namespace {
// A null driver that reports a chosen type, so the factory's choice can be told apart.
class TFakePortDriver : public TNoAudio {
public:
  TFakePortDriver(IAudioOwner* owner, int32_t type) : TNoAudio(owner), type_(type) {}
  int32_t GetType() override { return type_; }

private:
  int32_t type_;
};
// The port lambdas capture nothing, so they read availability from these flags.
bool cardPresent = false, mmePresent = false;
} // namespace

// A named port is chosen when it is available; otherwise the other port is used. An empty or
// unknown setting picks the card. When neither is present, the null driver comes back. The maximum
// output count is 8 whenever the card is present, else 2. The setting is rewritten to the chosen
// port's name.
TEST(Factory, ChoosesTheDriverByTheSettingAmongTheAvailable) {
  OpenSettings("EngineTest");
  TAudioPort card, mme;
  card.available = [] { return cardPresent; };
  card.outputs = [] { return 8; };
  card.inputs = [] { return 2; };
  card.create = [](IAudioOwner* o) -> IAudioInOut* { return new TFakePortDriver(o, kAudioWerk); };
  mme.available = [] { return mmePresent; };
  mme.outputs = [] { return 2; };
  mme.inputs = [] { return 2; };
  mme.create = [](IAudioOwner* o) -> IAudioInOut* { return new TFakePortDriver(o, kAudioMultiMedia); };
  RegisterAudioPort(kAudioWerk, card);
  RegisterAudioPort(kAudioMultiMedia, mme);
  struct Case {
    const char* setting;
    bool card, mme;
    int32_t chosen;
    int32_t maxOutputs;
  } const cases[] = {
      {"MultiMedia", true, true, kAudioMultiMedia, 8},
      {"AudioWerk", false, true, kAudioMultiMedia, 2},
      {"", true, true, kAudioWerk, 8},
      {"Nonsense", true, true, kAudioWerk, 8},
      {"MultiMedia", false, false, kAudioNone, 2},
  };
  for (const Case& c : cases) {
    cardPresent = c.card;
    mmePresent = c.mme;
    WriteSettingStr(setting::AudioPort, c.setting);
    EXPECT_EQ(GetMaxAudioOutputs(), c.maxOutputs) << c.setting;
    IAudioInOut* driver = CreateAudioInOut(kAudioNone, nullptr);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->GetType(), c.chosen) << c.setting << " card " << c.card << " mme " << c.mme;
    driver->Close();
    EXPECT_EQ(ReadSettingStr(setting::AudioPort, "").Std(),
              c.chosen == kAudioNone ? std::string(c.setting) : AudioPortName(c.chosen).Std())
        << "the null driver leaves the setting alone";
  }
  // These two types are expected to give no driver. The null type always counts as available, and
  // kAudioMac does not.
  EXPECT_EQ(CreateAudioInOut(kAudioActiveMovie, nullptr), nullptr);
  EXPECT_EQ(CreateAudioInOut(kAudioPelBoard, nullptr), nullptr);
  EXPECT_TRUE(IsAudioPortAvailable(kAudioNone));
  EXPECT_FALSE(IsAudioPortAvailable(kAudioMac));
  // Empty ports undo the registrations, so later tests see neither fake.
  RegisterAudioPort(kAudioWerk, TAudioPort());
  RegisterAudioPort(kAudioMultiMedia, TAudioPort());
  WriteSettingStr(setting::AudioPort, "");
}

// The port reports itself unavailable, yet a live driver of its type makes the type count as
// available until that driver is deleted.
TEST(Factory, ARunningDriverCountsItsOwnTypeAsAvailable) {
  TAudioPort card;
  card.available = [] { return false; };
  card.create = [](IAudioOwner* o) -> IAudioInOut* { return new TFakePortDriver(o, kAudioWerk); };
  RegisterAudioPort(kAudioWerk, card);
  IAudioInOut* driver = new TFakePortDriver(nullptr, kAudioWerk);
  EXPECT_TRUE(IsAudioPortAvailable(kAudioWerk));
  driver->Delete();
  EXPECT_FALSE(IsAudioPortAvailable(kAudioWerk));
  RegisterAudioPort(kAudioWerk, TAudioPort());
}

namespace {
// An owner whose rate factor is a shared value, as the ensemble's is.
class TFactorOwner : public IAudioOwner {
public:
  void PostOverload() override {}
  float GetRateFactor() const override { return factor.Get(); }
  KSModul* GetAudioInModule() const override { return nullptr; }
  KSModul* GetAudioOutModule() const override { return nullptr; }
  KSModul* GetTopModule() const override { return nullptr; }
  void ClockStateChanged(bool) override {}
  // Fails the test if the driver hands work to a GUI thread, since this owner has none.
  void PostToGui(std::function<void()>) override { ADD_FAILURE() << "work was handed to a GUI thread this owner has not"; }
  TShared* GetRateFactorValue() const override { return const_cast<TSharedReal*>(&factor); }
  TSharedReal factor{0.5f, 3.0f, TStr()};
};
} // namespace

// The null driver runs at 44100 Hz, so a factor of 0.5 is expected to give a processing rate of
// 22050. Once the driver is closed, setting the factor to 3.0 must leave the rate unchanged.
TEST(Factory, TheDriverFollowsTheRateFactorUntilClosed) {
  TFactorOwner owner;
  owner.factor.Set(1.0f);
  IAudioInOut* driver = CreateAudioInOut(kAudioNone, &owner);
  ASSERT_NE(driver, nullptr);
  owner.factor.Set(0.5f);
  EXPECT_EQ(EngineConstants.processingRate, 22050.0f);
  driver->Close();
  owner.factor.Set(3.0f); // no driver hears it any more
  EXPECT_EQ(EngineConstants.processingRate, 22050.0f);
}

// The null driver is expected to set the sample rate to 44100 and report two inputs and two
// outputs, zero usage and zero level. It stays the current driver until Close.
TEST(NullDriver, RunsNoBlockAndReportsNothing) {
  IAudioInOut* driver = CreateNoAudio(nullptr);
  EXPECT_EQ(GetSampleRate(), 44100.0f);
  EXPECT_EQ(driver->GetType(), kAudioNone);
  EXPECT_EQ(driver->GetInputCount(), 2);
  EXPECT_EQ(driver->GetOutputCount(), 2);
  EXPECT_FALSE(driver->HasSettingsDialog());
  driver->Start();
  EXPECT_EQ(driver->GetUsage(), 0.0f);
  EXPECT_EQ(driver->GetInputLevel1(), 0.0f);
  driver->Stop();
  EXPECT_EQ(GetCurrentAudioInOut(), driver);
  driver->Close();
  EXPECT_EQ(GetCurrentAudioInOut(), nullptr);
}

TEST(Levels, TheAudioInTracksItsPeaksUntilTaken) {
  THost host;
  auto in = LooseModule(host, kTypeAudioIn, 0, 0, 6);
  host.Driver().PrepareModule(in.get());
  // These first reads clear any peaks left over, so the levels below come only from this render.
  host.Driver().GetInputLevel1();
  host.Driver().GetInputLevel2();
  // The interleaved frames are (0.25, -0.5) and (-0.75, 0.125). The state keeps the last frame's
  // samples, while the levels are the largest magnitudes per channel: 0.75 on the left and 0.5 on
  // the right.
  std::vector<float> input = {0.25f, -0.5f, -0.75f, 0.125f}, output(4);
  host.Driver().Render(input.data(), output.data(), 2);
  EXPECT_EQ(in->GetEngineRecord()->state[0][QV_WORD_AT(AudioInState, left)].f, -0.75f);
  EXPECT_EQ(in->GetEngineRecord()->state[0][QV_WORD_AT(AudioInState, right)].f, 0.125f);
  EXPECT_EQ(host.Driver().GetInputLevel1(), 0.75f);
  EXPECT_EQ(host.Driver().GetInputLevel2(), 0.5f);
  EXPECT_EQ(host.Driver().GetInputLevel1(), 0.0f) << "taking a level resets it";
}
