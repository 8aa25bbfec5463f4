// The voice loops of "Noise", "Random" and the converters that send audio
// as events leave every state word as the per-voice routines of their types
// do, bit for bit, with every kernel build: the register shared across the
// voices moves in the same order, and the events leave in the same order,
// from the same voices, with the same values.
#include "tests/engine/kernel_rig.h"
#include "src/engine/module_types.h"

#include "src/engine/event_ids.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using rig::kEdges;
using rig::kInf;
using rig::kNaN;

// Mixed values with input 0 not scaled up.
float Mixed(int32_t input, int32_t voice, int32_t frame) { return rig::MixedScaled(input, voice, frame, 1.0f); }

// Every voice's word set from the list, voice by voice.
std::function<void(rig::TRig&, KSModul*)> Seed(std::vector<std::pair<int32_t, std::vector<float>>> words) {
  return [words](rig::TRig& rig, KSModul* m) {
    TEngineRecord* r = rig.Record(m);
    for (const auto& [word, values] : words)
      for (int32_t v = 0; v < r->voices; ++v) r->state[v][word].f = values[size_t(v) % values.size()];
  };
}

// The register voice 0 keeps, set to a seed of its own.
void SeedRegister(rig::TRig& rig, KSModul* m, uint32_t seed) {
  rig.Record(m)->state[0][QV_WORD_AT(NoiseState, reg)].u = seed;
}

// Counts that cross the noise loop's runs of 16 voices: a run and a part,
// exactly four runs, and fewer voices than a run.
const std::vector<int32_t> kNoiseVoices = {3, 16, 19, 64};

TEST(SourceLoop, NoiseStepsTheSharedRegisterAsThePerVoiceRoutine) {
  for (uint32_t seed : {0xAFAA5505u, 0x80000001u, 0x12345678u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    rig::ExpectLoopAsPerVoice(
        kTypeNoise, {"A"}, 300, Mixed, [seed](rig::TRig& r, KSModul* m) { SeedRegister(r, m, seed); }, {},
        kNoiseVoices);
  }
}

// Pitches from still to past the rate (a wrap every frame and more than
// one period a frame), negative, huge, infinite and NaN; phases about to
// wrap, past 1 and NaN, so that some voices wrap in most frames and the
// register moves for those alone.
TEST(SourceLoop, RandomTakesNewValuesInVoiceOrderAsThePerVoiceRoutine) {
  const auto ready = [](rig::TRig& r, KSModul* m) {
    Seed({{QV_WORD_AT(RandomOscState, pitch),
           {440.0f, 5000.0f, 0.0f, 17000.0f, 22050.0f, 60000.0f, -3000.0f, 1e30f, 2500.0f, kInf, kNaN, -0.0f, 900.0f}},
          {QV_WORD_AT(RandomOscState, phase), {0.0f, 0.99f, -1.0f, 1.5f, 0.3f, kNaN, 0.999999f}},
          {QV_WORD_AT(RandomOscState, value), {0.25f, -0.5f, 0.0f}}})(r, m);
    SeedRegister(r, m, 0x9E3779B9u);
  };
  rig::ExpectLoopAsPerVoice(kTypeRandom, {"A"}, 600, Mixed, ready);
}

// What the converters send arrives here: the voice and the value of each
// event, in order. An event from voice v also sets voice v + 1's first
// input (clock, trigger, frequency) to `feedback` before that voice runs,
// as a target wired back into the input would: the voice after a sender
// must read its input after the event, as in the per-voice routine.
struct TArrivals {
  TEngineRecord* sender = nullptr;
  TEngineRecord* catcher = nullptr;
  int32_t input = 0;
  float feedback = 0.0f;
  int32_t framesLeft = 0; // the records are let go after the rig's last frame
  std::vector<float> sent;
  // The first input's own cells (laid out by the test), set before each frame.
  std::vector<float> cells;
  rig::TInputValue drive;
  int32_t frame = 0;
  int64_t total = 0; // events caught over every rig, so that a test sees some
};
TArrivals& Arrivals() {
  static TArrivals a;
  return a;
}
void Arrive(TEngineRecord* receiver, int32_t voice, float value) {
  TArrivals& a = Arrivals();
  if (!a.sender || receiver != a.catcher) return;
  a.sent.push_back(float(voice));
  a.sent.push_back(value);
  ++a.total;
  if (voice + 1 < a.sender->voices) *a.sender->inputs[voice + 1][a.input] = a.feedback;
}
// Forgets the rig, keeps the count.
void LetGo() {
  TArrivals& a = Arrivals();
  const int64_t total = a.total;
  a = {};
  a.total = total;
}

// Where the converter's first input comes from: the rig's cells (which it
// sets before each frame, one after the other in one block as it lays them
// out); cells of the test's own, a voice's pointer to each in reverse
// order with gaps between (read through the pointers); or a "Random" of as
// many voices, laid out word-major (a plain row of another module), its
// steps differing by voice, swinging by `swing` around 0.
enum ELayout { kRigCells, kScattered, kRandomSource };
struct TFirstInput {
  ELayout layout = kRigCells;
  std::string label;
  rig::TInputValue value; // kScattered: the values, as input 0
  float swing = 1.0f;     // kRandomSource
};

// Wires the module's event output to a "Mixer 3" whose first level event
// lands in Arrive, for `frames` frames, and lays out the first input.
std::function<void(rig::TRig&, KSModul*)> CatchEvents(int32_t frames, float feedback, TFirstInput first = {}) {
  return [frames, feedback, first](rig::TRig& r, KSModul* m) {
    KSModul* catcher = nullptr;
    KSModul* random = nullptr;
    {
      TStructureChange bracket(r.host.Top());
      if (first.layout == kRandomSource) {
        random = r.Add(kTypeRandom);
        r.Wire(random, "Out", m, first.label.c_str());
      }
      // Polyphonic like the module, heard through a voice combiner.
      catcher = r.Add(kTypeMixer3);
      KSModul* sum = r.Add(kTypeAudioVoiceCombiner);
      r.Wire(catcher, "Out", sum, "In");
      r.Wire(sum, "Out", r.out, "R");
      r.Wire(m, "Out", catcher, "Lvl1");
    }
    r.Ready();
    TEngineRecord* record = r.Record(m);
    LetGo();
    TArrivals& a = Arrivals();
    a.sender = record;
    a.catcher = r.Record(catcher);
    a.feedback = feedback;
    a.framesLeft = frames;
    if (first.layout == kRigCells) return;
    a.input = m->GetInPort(rig::InIndex(m, first.label.c_str()))->GetIndexField();
    if (random) {
      r.Constant(random, "A", first.swing);
      TEngineRecord* source = r.Record(random);
      for (int32_t v = 0; v < source->voices; ++v)
        source->state[v][QV_WORD_AT(RandomOscState, pitch)].f = 200.0f + 150.0f * float(v % 11);
      EXPECT_EQ(record->inputPlans[a.input].kind, kInputLinear) << "the first input as a plain row";
      return;
    }
    a.cells.assign(size_t(2 * record->voices), 0.0f);
    a.drive = first.value;
    for (int32_t v = 0; v < record->voices; ++v) {
      float* cell = &a.cells[size_t(2 * (record->voices - 1 - v))];
      *cell = first.value(0, v, 0);
      record->inputs[v][a.input] = cell;
    }
    ResolveAudioInput(record, a.input);
    EXPECT_EQ(record->inputPlans[a.input].kind, kInputScattered) << "the first input through the pointers";
  };
}

// Each frame's events (before voice 0's words), then every state word.
void KeepEventsAndWords(const TEngineRecord* record, int32_t voice, std::vector<float>& trace) {
  if (voice == 0) {
    TArrivals& a = Arrivals();
    trace.push_back(float(a.sent.size()));
    trace.insert(trace.end(), a.sent.begin(), a.sent.end());
    a.sent.clear();
    ++a.frame;
    if (a.drive)
      for (int32_t v = 0; v < record->voices; ++v) *record->inputs[v][a.input] = a.drive(0, v, a.frame);
    if (--a.framesLeft == 0) LetGo();
  }
  const TVoiceWords words = record->state[voice];
  for (int32_t w = 0; w < record->stateWords; ++w) trace.push_back(words[w].f);
}

// Clocks and triggers that change in some frames and hold in others: voice
// v's input is high for a while, low for a while (a period of its own), an
// edge value now and then; the second input is a mixed value.
float Edges(int32_t input, int32_t voice, int32_t frame) {
  if (input != 0) return Mixed(input, voice, frame) * 100.0f;
  if ((frame * 5 + voice) % 37 == 0) return kEdges[size_t(frame + voice) % std::size(kEdges)];
  const int32_t period = 6 + voice % 7;
  return (frame / period + voice) % 3 == 0 ? 0.5f * float(1 + voice % 4) : -0.25f;
}

// Frequencies from still to past the rate, negative, huge, infinite, NaN.
float Rates(int32_t input, int32_t voice, int32_t frame) {
  if (input != 0) return Mixed(input, voice, frame) * 100.0f;
  constexpr float kRates[] = {300.0f, 4000.0f, 0.0f, 12000.0f, 22050.0f, 50000.0f, -2000.0f, 1e30f, kInf, kNaN, 700.0f};
  return kRates[size_t(voice + frame / 97) % std::size(kRates)];
}

struct TSenderCase {
  const char* name;
  TModuleType type;
  std::vector<std::string> inputs;
  rig::TInputValue value;
  float feedback; // what an event sets the next voice's first input to
};

void PrintTo(const TSenderCase& c, std::ostream* os) { *os << c.name; }

class SenderLoop : public ::testing::TestWithParam<TSenderCase> {};

// Every layout of the first input, with an event's feedback that leaves
// the next voice's first input low (NaN: a rise there must wait for a
// later frame) and one that sets it high or wraps its phase at once.
TEST_P(SenderLoop, SendsTheEventsAndLeavesTheWordsOfThePerVoiceRoutine) {
  const TSenderCase& c = GetParam();
  constexpr int32_t kFrames = 600;
  testhost::TRoutinePatch patch;
  RoutineTables().event[evLevel1] = Arrive;
  const rig::TInputValue value = c.value;
  const rig::TInputValue second = [value](int32_t, int32_t voice, int32_t frame) { return value(1, voice, frame); };
  const float swing = c.type == kTypeAudioToEventPeriodic ? 3000.0f : 1.0f;
  for (ELayout layout : {kRigCells, kScattered, kRandomSource}) {
    for (float feedback : {kNaN, c.feedback}) {
      SCOPED_TRACE(::testing::Message() << "layout " << layout << ", feedback " << feedback);
      LetGo();
      Arrivals().total = 0;
      if (layout == kRigCells) {
        rig::ExpectLoopAsPerVoice(c.type, c.inputs, kFrames, value, CatchEvents(kFrames, feedback),
                                  KeepEventsAndWords);
      } else {
        rig::ExpectLoopAsPerVoice(c.type, {c.inputs[1]}, kFrames, second,
                                  CatchEvents(kFrames, feedback, {layout, c.inputs[0], value, swing}),
                                  KeepEventsAndWords);
      }
      EXPECT_GT(Arrivals().total, 100) << "events caught";
    }
  }
  LetGo();
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SenderLoop,
    ::testing::Values(TSenderCase{"AudioToEventTrig", kTypeAudioToEventTrigger, {"C", "In"}, Edges, 1.0f},
                      TSenderCase{"AudioToEventPerm", kTypeAudioToEventPeriodic, {"F", "In"}, Rates, 1e30f}),
    [](const ::testing::TestParamInfo<TSenderCase>& info) { return std::string(info.param.name); });

// Rare edges: most samples send nothing and the voices step in the loop's
// one pass; the samples that send start from the words that pass left.
TEST(SourceLoop, SendersHoldTheirWordsBetweenEvents) {
  testhost::TRoutinePatch patch;
  RoutineTables().event[evLevel1] = Arrive;
  const rig::TInputValue rare = [](int32_t input, int32_t voice, int32_t frame) {
    if (input != 0) return float(frame);
    return (frame / 50 + voice) % 4 == 0 ? 1.0f : 0.0f;
  };
  LetGo();
  Arrivals().total = 0;
  rig::ExpectLoopAsPerVoice(kTypeAudioToEventTrigger, {"C", "In"}, 400, rare, CatchEvents(400, kNaN),
                            KeepEventsAndWords);
  EXPECT_GT(Arrivals().total, 100) << "events caught";
  LetGo();
}

} // namespace
