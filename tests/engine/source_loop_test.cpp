// The voice loops of "Noise", "Random" and the converters that send audio
// as events leave every state word as the per-voice routines of their types
// do, bit for bit, with every kernel build: the register shared across the
// voices moves in the same order, and the events leave in the same order,
// from the same voices, with the same values.
#include "tests/engine/kernel_rig.h"

#include "src/engine/event_ids.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values at the edges: zero of both signs, tiny and huge, infinities, NaN.
constexpr float kEdges[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 1.0f, -1.0f, 30000.0f, -30000.0f, 1e30f, kInf, -kInf, kNaN};

// Ordinary values that differ by voice and input, moving with the frame,
// and now and then an edge value.
float Mixed(int32_t input, int32_t voice, int32_t frame) {
  if ((frame * 7 + voice * 3 + input) % 29 == 0) return kEdges[size_t(frame + voice + input) % std::size(kEdges)];
  return std::sin(0.05f * float(frame * (voice + 1)) + float(input));
}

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

// Wires the module's event output to a "Mixer 3" whose first level event
// lands in Arrive, for `frames` frames.
std::function<void(rig::TRig&, KSModul*)> CatchEvents(int32_t frames, int32_t input, float feedback) {
  return [frames, input, feedback](rig::TRig& r, KSModul* m) {
    KSModul* catcher = nullptr;
    {
      TStructureChange bracket(r.host.Top());
      // Polyphonic like the module, heard through a voice combiner.
      catcher = r.Add(kTypeMixer3);
      KSModul* sum = r.Add(kTypeAudioVoiceCombiner);
      r.Wire(catcher, "Out", sum, "In");
      r.Wire(sum, "Out", r.out, "R");
      r.Wire(m, "Out", catcher, "Lvl1");
    }
    r.Ready();
    TArrivals& a = Arrivals();
    a = {r.Record(m), r.Record(catcher), input, feedback, frames, {}, a.total};
  };
}

// Each frame's events (before voice 0's words), then every state word.
void KeepEventsAndWords(const TEngineRecord* record, int32_t voice, std::vector<float>& trace) {
  if (voice == 0) {
    TArrivals& a = Arrivals();
    trace.push_back(float(a.sent.size()));
    trace.insert(trace.end(), a.sent.begin(), a.sent.end());
    a.sent.clear();
    if (--a.framesLeft == 0) a = {nullptr, nullptr, 0, 0.0f, 0, {}, a.total};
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

TEST_P(SenderLoop, SendsTheEventsAndLeavesTheWordsOfThePerVoiceRoutine) {
  const TSenderCase& c = GetParam();
  constexpr int32_t kFrames = 600;
  testhost::TRoutinePatch patch;
  RoutineTables().event[evLevel1] = Arrive;
  for (float feedback : {kNaN, c.feedback}) {
    SCOPED_TRACE(feedback);
    Arrivals() = {};
    rig::ExpectLoopAsPerVoice(c.type, c.inputs, kFrames, c.value, CatchEvents(kFrames, 0, feedback),
                              KeepEventsAndWords);
    EXPECT_GT(Arrivals().total, 1000) << "events caught";
  }
  Arrivals() = {};
}

// The feedback NaN leaves the next voice's clock low (a rise there must
// wait for a later frame); the other feedback sets it high or wraps its
// phase at once.
INSTANTIATE_TEST_SUITE_P(
    Senders, SenderLoop,
    ::testing::Values(TSenderCase{"AudioToEventTrig", kTypeAudioToEventTrigger, {"C", "In"}, Edges, 1.0f},
                      TSenderCase{"AudioToGate", kTypeAudioToGate, {"T", "A"}, Edges, 1.0f},
                      TSenderCase{"AudioToEventPerm", kTypeAudioToEventPeriodic, {"F", "In"}, Rates, 1e30f}),
    [](const ::testing::TestParamInfo<TSenderCase>& info) { return std::string(info.param.name); });

// In a sample with no event the voices step in the loop's one pass; the
// loop's sending samples then start from the words that pass left.
TEST(SourceLoop, SendersHoldTheirWordsBetweenEvents) {
  testhost::TRoutinePatch patch;
  RoutineTables().event[evLevel1] = Arrive;
  const rig::TInputValue rare = [](int32_t input, int32_t voice, int32_t frame) {
    if (input != 0) return float(frame);
    return (frame / 50 + voice) % 4 == 0 ? 1.0f : 0.0f;
  };
  for (TModuleType type : {kTypeAudioToEventTrigger, kTypeAudioToGate}) {
    Arrivals() = {};
    rig::ExpectLoopAsPerVoice(type, {type == kTypeAudioToGate ? "T" : "C", type == kTypeAudioToGate ? "A" : "In"},
                              400, rare, CatchEvents(400, 0, kNaN), KeepEventsAndWords);
    EXPECT_GT(Arrivals().total, 100) << "events caught";
  }
  Arrivals() = {};
}

} // namespace
