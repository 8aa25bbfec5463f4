// The voice loops of the oscillators and the step and ramp sources do what
// their per-voice routines do, bit for bit, with every kernel build: at
// every increment from still to beyond the sample rate, at wraps, edges and
// sync edges, with infinities and NaN in the inputs and the pitch word.
#include "tests/engine/kernel_rig.h"
#include "src/engine/module_types.h"

#include <cmath>
#include <limits>

namespace {

using rig::kEdges;
using rig::kInf;
using rig::kNaN;

using rig::Mixed;

// Increments of one voice each (times the case's scale): slow and fast,
// both directions, at and beyond the wrap in one step, still, undefined.
constexpr float kIncrements[] = {0.01f, 0.3f,  -0.05f, 0.9f, 1.5f,   -1.2f, 0.0f, -0.0f, 2.5f, 1e-30f,
                                 0.137f, -0.6f, 1.0f,  -1.0f, 3.7f, kNaN,  kInf, -kInf, 0.45f, -2.2f};

// Words the events keep besides the pitch: "Tri/Par Symm"'s corner and
// slopes, "Par PWM"'s width and scales, the ramp levels and slopes; and
// "Pulse 2-Ramp"'s direction, which from 0 would never turn.
enum class TExtra { kNone, kSymm, kPwm, kRamp, kDirection };

struct TOscCase {
  TModuleType type;
  std::vector<std::string> inputs;
  float pitchScale;  // 1 for a ready increment, the rest frequencies or table steps
  TExtra extra = TExtra::kNone;
};

void PrintTo(const TOscCase& c, std::ostream* os) { *os << "type " << c.type.type; }

void SetWord(TEngineRecord* r, int32_t voice, int32_t word, float value) { r->state[voice][word].f = value; }

void Prepare(const TOscCase& c, rig::TRig& rig, KSModul* m) {
  TEngineRecord* r = rig.Record(m);
  for (int32_t v = 0; v < r->voices; ++v) {
    SetWord(r, v, 0, kIncrements[size_t(v) % std::size(kIncrements)] * c.pitchScale);
    const float w = std::sin(float(v) * 0.7f) * 0.9f;  // a width -0.9 ... 0.9
    switch (c.extra) {
    case TExtra::kNone: break;
    case TExtra::kSymm: {
      const float h = 0.5f * w - 0.5f;
      SetWord(r, v, QV_WORD_AT(SymmOscState, point), h);
      SetWord(r, v, QV_WORD_AT(SymmOscState, slope), 1.0f / h);
      SetWord(r, v, QV_WORD_AT(SymmOscState, slopeRest), 1.0f / (1.0f + h));
      break;
    }
    case TExtra::kPwm:
      SetWord(r, v, QV_WORD_AT(ParPwmState, width), w);
      SetWord(r, v, QV_WORD_AT(ParPwmState, scaleLow), 3.0f / (w - 1.0f));
      SetWord(r, v, QV_WORD_AT(ParPwmState, scaleHigh), 3.0f / (w + 1.0f));
      SetWord(r, v, QV_WORD_AT(ParPwmState, offsetLow), (w + 2.0f) * w / 3.0f);
      SetWord(r, v, QV_WORD_AT(ParPwmState, offsetHigh), w / 3.0f * (w - 2.0f));
      break;
    case TExtra::kDirection:
      SetWord(r, v, QV_WORD_AT(Pulse2RampState, direction), float(v % 3 - 1));
      break;
    case TExtra::kRamp:
      // Levels and slopes differ by section and voice, so the wrong
      // section shows in the output.
      for (int32_t k = 0; k < 8; ++k)
        SetWord(r, v, QV_WORD_AT(RampOscState<8>, level) + k, float(k) * 0.25f - 1.0f + float(v) * 0.01f);
      for (int32_t k = 0; QV_WORD_AT(RampOscState<8>, slope) + k < r->stateWords; ++k)
        SetWord(r, v, QV_WORD_AT(RampOscState<8>, slope) + k, 0.5f - float(k) * 0.125f);
      break;
    }
  }
}

class OscillatorLoop : public ::testing::TestWithParam<TOscCase> {};

TEST_P(OscillatorLoop, LeavesEveryStateWordAsThePerVoiceRoutine) {
  const TOscCase& c = GetParam();
  rig::ExpectLoopAsPerVoice(c.type, c.inputs, 600, Mixed, [&](rig::TRig& r, KSModul* m) { Prepare(c, r, m); });
}

// Frequencies of the FM and sync kinds in Hz: 0.3 is about 13 kHz, the
// larger ones beyond the rate.
constexpr float kHz = 44100.0f;
// Steps of the sine table (256 a cycle).
constexpr float kTable = 100.0f;

const std::vector<std::string> kSyncInputs = {"F", "A", "Snc", "Ph"};

INSTANTIATE_TEST_SUITE_P(
    Oscillators, OscillatorLoop,
    ::testing::Values(
        TOscCase{kTypeSawtooth, {"A"}, 1.0f}, TOscCase{kTypeSawSync, kSyncInputs, kHz},
        TOscCase{kTypeSawPulse, {"A", "Slp"}, 1.0f}, TOscCase{kTypeBiSaw, {"A", "W"}, 1.0f},
        TOscCase{kTypeTriangle, {"A"}, 1.0f}, TOscCase{kTypeTriFm, {"F", "A"}, kHz},
        TOscCase{kTypeTriSync, kSyncInputs, kHz}, TOscCase{kTypeParabol, {"A"}, 1.0f},
        TOscCase{kTypeParFm, {"F", "A"}, kHz}, TOscCase{kTypeParSync, kSyncInputs, kHz},
        TOscCase{kTypeTriParSymm, {"A"}, 1.0f, TExtra::kSymm}, TOscCase{kTypeParPwm, {"A"}, 1.0f, TExtra::kPwm},
        TOscCase{kTypeSine, {"A"}, kTable}, TOscCase{kTypeSineFm, {"A", "F"}, kHz},
        TOscCase{kTypeSineSync, {"A", "F", "Snc", "Ph"}, kHz}, TOscCase{kTypePulse, {"A", "W"}, 1.0f},
        TOscCase{kTypePulseSync, {"A", "W", "F", "Snc", "Ph"}, kHz}, TOscCase{kTypeBiPulse, {"A", "W"}, 1.0f},
        TOscCase{kTypePulseOneRamp, {"F", "A", "W", "Slp"}, kHz},
        TOscCase{kTypePulseTwoRamp, {"F", "A", "W", "Up", "Dn"}, kHz, TExtra::kDirection}, TOscCase{kTypeImpulse, {"A"}, 1.0f},
        TOscCase{kTypeImpulseFm, {"F", "A"}, kHz}, TOscCase{kTypeImpulseSync, kSyncInputs, kHz},
        TOscCase{kTypeStep4, {"A", "S1", "S2", "S3", "S4"}, kHz},
        TOscCase{kTypeStep5, {"A", "S1", "S2", "S3", "S4", "S5"}, kHz},
        TOscCase{kTypeStep6, {"A", "S1", "S2", "S3", "S4", "S5", "S6"}, kHz},
        TOscCase{kTypeStep8, {"A", "S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"}, kHz},
        TOscCase{kTypeRamp4, {"A"}, kHz, TExtra::kRamp}, TOscCase{kTypeRamp5, {"A"}, kHz, TExtra::kRamp},
        TOscCase{kTypeRamp6, {"A"}, kHz, TExtra::kRamp}, TOscCase{kTypeRamp8, {"A"}, kHz, TExtra::kRamp}),
    [](const ::testing::TestParamInfo<TOscCase>& info) { return "Type" + std::to_string(info.param.type.type); });

} // namespace
