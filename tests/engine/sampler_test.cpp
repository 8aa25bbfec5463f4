// Sample players through the offline driver: the routine variants, loops,
// retrigger, qualities and the routine swap.
#include "tests/engine/routine_rig.h"
#include "tests/engine/sound_rig.h"
#include "src/engine/module_types.h"

#include "src/engine/event_ids.h"
#include "src/engine/routine_registry.h"
#include "src/engine/sample_play.h"
#include "src/engine/sampler_routines.h"
#include "src/engine/tables.h"
#include "src/engine/voice_state.h"

#include <cmath>

namespace {

using rig::TRig;
using soundrig::kUnit;

// Views the words the rig returns for the voice as a SampleVoiceState; callers read fields through
// it again after each Render instead of keeping copies.
SampleVoiceState& Voice(TRig& r, KSModul* m, int32_t voice = 0) {
  return *reinterpret_cast<SampleVoiceState*>(r.Contiguous(m, voice));
}

// Calls the event routine registered for the id straight on the module's engine record, the way
// the engine dispatches an event, so a test can start, pitch or gate a voice without a wired event
// source.
void Send(KSModul* m, int32_t id, float value, int32_t voice = 0) {
  GetEventRoutine(id)(m->GetEngineRecord(), voice, value);
}

// "Sampler" and "Sampler FM" each have their own trigger event; any other type gets the loop gate,
// so 1.0 starts and 0.0 releases a "Sampler Loop" voice through the same call.
int32_t TriggerId(TModuleType type) {
  return type == kTypeSampler ? evSamplerTrigger : type == kTypeSamplerFm ? evSamplerFmTrigger : evSamplerLoopGate;
}

// Linear search over the engine's slots for the one holding this module's record; returns -1 when
// no slot holds it.
int32_t SlotOf(KSModul* m) {
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] == m->GetEngineRecord()) return i;
  return -1;
}

// A sampler of the type with a 64-frame ramp (left k, right -k when stereo),
// wired to the output, amplitude 1.
struct TSamplerRig {
  // The right channel is the negated ramp, so a stereo routine can be told apart from a mono one
  // by the sign of currentRight. "A" is set to a constant 1 after Ready, so the output in kUnit
  // equals the kernel's value.
  TSamplerRig(TModuleType type, bool stereo, const std::string& tag, int32_t frames = 64) {
    const std::string folder = testkit::TempDir(tag);
    std::vector<std::vector<float>> channels{soundrig::Ramp(frames)};
    if (stereo) channels.push_back(soundrig::Ramp(frames, -1.0f));
    const std::string path = soundrig::WriteWav(folder + "/ramp.wav", 44100, channels);
    sampler = r.Add(type);
    soundrig::LoadInto(sampler, path);
    r.Listen(sampler, type == kTypeSampler || type == kTypeSamplerFm ? "Out" : "L");
    r.Ready();
    r.Constant(sampler, "A", 1.0f);
  }
  // The pitch goes before the trigger so the voice already has its step when it starts; 60 is the
  // key that TEST_P below expects to play at the sound's own rate.
  void Play(float pitch = 60.0f) {
    Send(sampler, evSamplerPitch, pitch);
    Send(sampler, TriggerId(sampler->GetType()), 1.0f);
  }
  SampleVoiceState& V() { return Voice(r, sampler); }
  TRig r;
  KSModul* sampler = nullptr;
};

// The value a kernel gives on the ramp s[k] = k: none s[i], linear i + f,
// cubic (between s[i+1] and s[i+2]) i + 1 + f.
float RampValue(int32_t quality, int32_t i, float f) {
  // Worked values at i = 10, f = 0.5: quality 0 gives 10, quality 1 gives 10.5, quality 2 gives
  // 11.5, because the cubic kernel reads four frames from i and interpolates between the middle
  // two.
  switch (quality) {
  case 0: return float(i);
  case 1: return float(i) + f;
  default: return float(i) + 1.0f + f;
  }
}

struct TVariantCase {
  TModuleType type;
  bool stereo;
  int32_t quality;
};

class SamplerVariants : public ::testing::TestWithParam<TVariantCase> {};

TEST_P(SamplerVariants, PlayARampAtRootPitchWithTheKernelsValues) {
  const TVariantCase c = GetParam();
  TSamplerRig s(c.type, c.stereo, "variant");
  s.sampler->SetQuality(c.quality);
  // Only "Sampler Loop" picks a stereo routine; the other types play a stereo sound with the mono
  // routine, whose right output then equals the left.
  const bool stereoRoutine = c.stereo && (c.type == kTypeSamplerLoop);
  ASSERT_EQ(EngineSlots.routines[SlotOf(s.sampler)],
            FindSampleRoutine(c.type.type, stereoRoutine, c.quality, s.sampler->GetEngineRecord()->voices));
  s.Play();
  const PlayerCore& p = s.V().player.core;
  ASSERT_NEAR(p.increment, 1.0f, 1e-4f) << "the root key plays at the sample's own rate";
  // Follow the player's own float steps, so the expected positions are exact.
  const float inc = p.increment;
  int32_t position = 0;
  float fraction = 0.0f;
  for (int32_t k = 0; k < 40; ++k) {
    const std::vector<float> out = s.r.Render(1);
    const float expected = RampValue(c.quality, position, fraction);
    ASSERT_NEAR(out[0] / kUnit, expected, 2e-3f) << "frame " << k;
    if (stereoRoutine) ASSERT_NEAR(s.V().player.core.out.currentRight / kUnit, -expected, 2e-3f) << "frame " << k;
    else ASSERT_EQ(s.V().player.core.out.currentRight, out[0]);
    fraction += inc;
    const int32_t n = int32_t(fraction);
    fraction -= float(n);
    position += n;
  }
}

std::vector<TVariantCase> VariantCases() {
  std::vector<TVariantCase> cases;
  for (int32_t q = 0; q < 3; ++q) {
    cases.push_back({kTypeSampler, false, q});
    cases.push_back({kTypeSampler, true, q});  // a stereo sound still plays the mono routine
    cases.push_back({kTypeSamplerFm, false, q});
    cases.push_back({kTypeSamplerLoop, false, q});
    cases.push_back({kTypeSamplerLoop, true, q});
  }
  return cases;
}

// Each case is named by its type number, channel word and quality, so a failing variant shows
// which routine was chosen.
INSTANTIATE_TEST_SUITE_P(Samplers, SamplerVariants, ::testing::ValuesIn(VariantCases()),
                         [](const auto& info) {
                           return "type" + std::to_string(info.param.type.type) +
                                  (info.param.stereo ? "stereo" : "mono") + "q" + std::to_string(info.param.quality);
                         });

TEST(Lookup, ReadsThePositionInMsWithTheKernelOfItsQuality) {
  for (int32_t q = 0; q < 3; ++q) {
    for (bool stereo : {false, true}) {
      TSamplerRig s(kTypeSampleLookup, stereo, "lookup");
      s.sampler->SetQuality(q);
      ASSERT_EQ(EngineSlots.routines[SlotOf(s.sampler)],
                FindSampleRoutine(136, stereo, q, s.sampler->GetEngineRecord()->voices));
      float& pos = s.r.Constant(s.sampler, "Pos", 0.0f);
      struct {
        float ms;
        int32_t index;
        float fraction;
      } const cases[] = {{10.5f / 44.1f, 10, 0.5f}, {-3.0f, 0, 0.0f}, {1000.0f, 63, 0.0f}, {NAN, 0, 0.0f}};
      for (const auto& c : cases) {
        pos = c.ms;
        const float out = s.r.Render(1)[0] / kUnit;
        // For NaN the fraction is taken as 0, matching the frame-0 read.
        const float f = std::isnan(c.ms) ? 0.0f : c.fraction;
        const float expected = c.index == 63 ? 63.0f + (q == 0 ? 0.0f : f) : RampValue(q, c.index, f);
        // At the last frame only quality 0 is checked, since the linear and cubic kernels reach
        // past frame 63 into the sound's margin.
        if (c.index == 63) {
          // The fraction is kept at the last frame: the others read the margin.
          if (q == 0) {
            EXPECT_NEAR(out, 63.0f, 0.01f);
          }
        } else {
          EXPECT_NEAR(out, expected, 1e-3f) << "q " << q << " at " << c.ms;
        }
        if (stereo && c.index != 63) {
          EXPECT_NEAR(s.V().player.core.out.currentRight / kUnit, -expected, 1e-3f);
        }
      }
    }
  }
}

TEST(Samplers, AQualityChangeSwapsTheSlotRoutineWithoutARebuild) {
  TSamplerRig s(kTypeSamplerLoop, true, "swap");
  TEngineRecord* record = s.sampler->GetEngineRecord();
  const int32_t slot = SlotOf(s.sampler);
  s.Play();
  s.r.Render(5);
  const int32_t position = s.V().player.core.position;
  // After this loop quality 1 was the last one set, which is why the "No Stereo" check below
  // expects the quality-1 mono routine.
  for (int32_t q : {0, 2, 1}) {
    s.sampler->SetQuality(q);
    EXPECT_EQ(s.sampler->GetEngineRecord(), record) << "no rebuild";
    EXPECT_EQ(SlotOf(s.sampler), slot);
    EXPECT_EQ(EngineSlots.routines[slot], FindSampleRoutine(135, true, q, record->voices));
  }
  // The position read before the swaps must be unchanged: changing the routine keeps the voice's
  // words in place.
  EXPECT_EQ(s.V().player.core.position, position) << "the voice plays on";
  // "No Stereo" makes the stereo map play the mono routine.
  s.sampler->GetSampleMap()->SetNoStereo(1);
  EXPECT_EQ(EngineSlots.routines[slot], FindSampleRoutine(135, false, 1, record->voices));
}

TEST(Samplers, WithoutLoopAForwardVoiceStopsOnLengthMinusTwoABackwardOneOnZero) {
  for (bool backward : {false, true}) {
    TSamplerRig s(kTypeSampler, false, "ends", 32);
    s.sampler->GetSampleMap()->GetAt(0)->SetDirection(backward ? 1 : 0);
    s.Play();
    EXPECT_EQ(s.V().player.core.direction, backward ? -1 : 1);
    s.r.Render(100);
    EXPECT_EQ(s.V().player.core.direction, 0) << "stopped";
    // A forward voice stops two frames short of the 32-frame end, at 30, and a backward one at 0,
    // with direction 0 meaning stopped.
    EXPECT_EQ(s.V().player.core.position, backward ? 0 : 30);
    // Stopped, the output holds the last value and fades with 0.998 per frame.
    const float held = s.r.Render(1)[0];
    // Two frames rendered in a row after stopping: the second must be the first times 0.998.
    EXPECT_NEAR(s.r.Render(1)[0], held * 0.998f, 1e-9f);
  }
}

TEST(Samplers, ARetriggerContinuesFromTheHeldValueTimesPoint998) {
  TSamplerRig s(kTypeSampler, false, "retrigger");
  s.Play();
  const float before = s.r.Render(20)[19];
  ASSERT_GT(before, 10.0f * kUnit);
  Send(s.sampler, evSamplerTrigger, 1.0f);
  const std::vector<float> out = s.r.Render(2);
  // Right after the retrigger the ramp reads frame 0, value 0, so the output is just the held
  // value faded once.
  EXPECT_NEAR(out[0], before * 0.998f, 1e-7f) << "the ramp restarts at 0 plus the held value";
  EXPECT_EQ(out[1], s.V().player.core.out.currentLeft);
  // On the second frame the ramp has advanced by one increment, so the output is that ramp value
  // in kUnit plus the held value faded twice.
  EXPECT_NEAR(out[1], kUnit * s.V().player.core.increment + before * 0.998f * 0.998f, 1e-7f);
}

TEST(Samplers, APitchBelowTheTableStandsStillAndAZeroStepGivesNoNaN) {
  TSamplerRig s(kTypeSamplerFm, false, "still");
  // A pitch of -400 lies below the pitch table; the ratio is 0 and the voice stays silent.
  s.Play(-400.0f);
  EXPECT_EQ(s.V().player.core.ratio, 0.0f);
  const std::vector<float> out = s.r.Render(10);
  for (float v : out) EXPECT_NEAR(v, 0.0f, 1e-9f);
  SamplePlayerState player{};
  player.core.baseStep = 0.0f;
  // With baseStep 0 the increment would come from a zero step; the check is that it is not NaN.
  SetPitchRatio(player.core, 12.0f);
  EXPECT_EQ(player.core.ratio, 0.0f);
  EXPECT_FALSE(std::isnan(player.core.increment));
}

// A 1 kHz sine read half-way between frames: each kernel against the true
// value at the point it interpolates.
TEST(Kernels, ExcellentBeatsGoodOnASine) {
  // Radians per frame for a 1 kHz sine at 44.1 kHz.
  const double w = 2.0 * M_PI * 1000.0 / 44100.0;
  std::vector<float> s(2000);
  for (size_t k = 0; k < s.size(); ++k) s[k] = float(std::sin(w * double(k)));
  double worst[3] = {};
  // Stopping at 1900 keeps the cubic kernel's four reads from i well inside the 2000 samples.
  for (int32_t i = 0; i < 1900; ++i)
    for (float f : {0.25f, 0.5f, 0.75f}) {
      const double good = std::fabs(Kernel<kGood>(s.data(), i, f) - std::sin(w * (i + f)));
      // The cubic kernel is compared at i + 1 + f because it interpolates between s[i+1] and
      // s[i+2], the same offset RampValue uses.
      const double excellent = std::fabs(Kernel<kExcellent>(s.data(), i, f) - std::sin(w * (i + 1 + f)));
      worst[1] = std::max(worst[1], good);
      worst[2] = std::max(worst[2], excellent);
    }
  EXPECT_LT(worst[2], worst[1] / 10.0) << "cubic " << worst[2] << " linear " << worst[1];
  EXPECT_LT(worst[1], 0.0026);
  // A ramp comes out exact.
  const float ramp[4] = {3.0f, 4.0f, 5.0f, 6.0f};
  // On the ramp 3, 4, 5, 6 read from 0 the cubic kernel must give s[1] + f = 4 + f exactly.
  for (float f : {0.0f, 0.3f, 0.9f}) EXPECT_FLOAT_EQ(Kernel<kExcellent>(ramp, 0, f), 4.0f + f);
}

TEST(Players, ALoopFromAFileIsClampedToTheSoundWhenPlaying) {
  // The stored values stay; the player never leaves the sample.
  SamplePlayerState s{};
  s.core.length = 50;
  s.core.position = 70;
  s.loopOn = 1;
  s.loopStart = 40;
  s.loopEnd = 500;
  s.gate = 1.0f;
  s.core.fraction = 3.0f;
  s.core.direction = 1;
  // The position starts at 70 and the loop end at 500, both past the 50-frame length; after the
  // wrap the position must be inside 0..49.
  WrapPlayerSlow(s, nullptr);
  EXPECT_GE(s.core.position, 0);
  EXPECT_LE(s.core.position, 49);
}

TEST(Grains, TheSilentRunIsZeroAndNotTheZeroCell) {
  GrainPlayerState g{};
  SilenceGrain(g);
  // The silenced grain must read its own zero samples, not the engine's shared zero cell.
  EXPECT_NE(g.left, &EngineZeroCell);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Kernel<kExcellent>(g.left, g.core.position + i - i, 0.5f), 0.0f);
  EXPECT_EQ(SilentSamples[3], 0.0f);
}

} // namespace

namespace {

// "Sampler Loop" over a 64-frame ramp with a loop from its file.
struct TLoopRig {
  TLoopRig(soundrig::TLoop loop, const std::string& tag) {
    const std::string path =
        soundrig::WriteWav(testkit::TempDir(tag) + "/loop.wav", 44100, {soundrig::Ramp(64)}, &loop);
    sampler = r.Add(kTypeSamplerLoop);
    soundrig::LoadInto(sampler, path);
    // Looping and ping-pong are set on the entry after loading; the pitch is sent here, but each
    // test opens the gate itself.
    sampler->GetSampleMap()->GetAt(0)->SetLoopOn(1);
    sampler->GetSampleMap()->GetAt(0)->SetAlternatingLoop(loop.alternating ? 1 : 0);
    r.Listen(sampler, "L");
    r.Ready();
    r.Constant(sampler, "A", 1.0f);
    Send(sampler, evSamplerPitch, 60.0f);
  }
  SampleVoiceState& V() { return Voice(r, sampler); }
  TRig r;
  KSModul* sampler = nullptr;
};

TEST(Loops, AForwardLoopKeepsThePlayerInsideWhileTheGateIsOn) {
  TLoopRig l({10, 20, false}, "loop");
  l.sampler->GetSampleMap()->GetAt(0)->SetLoopInRelease(0);
  Send(l.sampler, evSamplerLoopGate, 1.0f);
  l.r.Render(40);
  for (int32_t k = 0; k < 100; ++k) {
    const float v = l.r.Render(1)[0] / kUnit;
    // Bounds on the ramp values inside the 10..20 loop, with a small slack for interpolation.
    ASSERT_GE(v, 9.99f);
    ASSERT_LT(v, 20.01f);
  }
  EXPECT_EQ(l.V().player.loopStart, 10);
  EXPECT_EQ(l.V().player.loopEnd, 20);
  // Released without a release loop, the sample plays out to its end.
  Send(l.sampler, evSamplerLoopGate, 0.0f);
  l.r.Render(100);
  EXPECT_EQ(l.V().player.core.direction, 0);
  // With the release loop off, the released voice plays to 62, two frames before the 64-frame end,
  // as in the non-looping case above.
  EXPECT_EQ(l.V().player.core.position, 62);
}

TEST(Loops, APingPongLoopTurnsAtEachEnd) {
  TLoopRig l({10, 20, true}, "pingpong");
  Send(l.sampler, evSamplerLoopGate, 1.0f);
  std::vector<int32_t> directions;
  for (int32_t k = 0; k < 80; ++k) {
    l.r.Render(1);
    const int32_t d = l.V().player.core.direction;
    // Only changes of direction are recorded, so a pass through the ping-pong loop appears as
    // forward, backward, forward.
    if (directions.empty() || directions.back() != d) directions.push_back(d);
    ASSERT_LE(l.V().player.core.position, 20);
  }
  ASSERT_GE(directions.size(), 3u);
  EXPECT_EQ(directions[0], 1);
  EXPECT_EQ(directions[1], -1);
  EXPECT_EQ(directions[2], 1);
}

TEST(Loops, ALoopLengthOfZeroHoldsTheLoopStart) {
  TLoopRig l({10, 20, false}, "zero");
  // 30/44.1 ms at 44.1 frames per ms is frame 30, past the file's loop; with "LL" 0 the loop
  // collapses to start = end = 30 and the player holds there.
  l.r.Constant(l.sampler, "LS", 30.0f / 44.1f);  // frame 30
  l.r.Constant(l.sampler, "LL", 0.0f);
  Send(l.sampler, evSamplerLoopGate, 1.0f);
  l.r.Render(50);
  EXPECT_EQ(l.V().player.loopStart, 30);
  EXPECT_EQ(l.V().player.loopEnd, 30);
  EXPECT_EQ(l.V().player.core.position, 30);
}

TEST(Loops, ALoopBeyondTheSoundIsClampedWhilePlayingAndKeptInTheSound) {
  TLoopRig l({40, 500, false}, "beyond");
  IAudioFileBuf* sound = l.sampler->GetSampleMap()->GetAt(0)->GetSoundFile();
  Send(l.sampler, evSamplerLoopGate, 1.0f);
  for (int32_t k = 0; k < 300; ++k) {
    l.r.Render(1);
    ASSERT_GE(l.V().player.core.position, 0);
    ASSERT_LE(l.V().player.core.position, 63);
  }
  // The playing loop end is held within the 64-frame sound while the sound itself keeps its file's
  // loop start.
  EXPECT_LE(l.V().player.loopEnd, 64);
  EXPECT_EQ(sound->GetLoopStart(), 40) << "the sound keeps what its file says";
}

TEST(Loops, AStartBeyondTheLoopEndStartsAForwardVoiceAtTheLoopStart) {
  TLoopRig l({10, 20, false}, "late");
  l.r.Constant(l.sampler, "St", 40.0f / 44.1f);
  Send(l.sampler, evSamplerLoopGate, 1.0f);
  // Checked right after the gate with no frame rendered: a start at frame 40, past the loop end
  // 20, is moved to the loop start 10.
  EXPECT_EQ(l.V().player.core.position, 10);
}

TEST(Loops, InOscillatorModeTheLoopIsOneCycleOfThePitch) {
  TLoopRig l({16, 32, false}, "oscil");
  l.sampler->SetOscilMode(true);
  Send(l.sampler, evSamplerPitch, 69.0f);
  Send(l.sampler, evSamplerLoopGate, 1.0f);
  // Key 69 is 440 Hz; with a 16-frame loop the step is 16 × 440 / 44100 ≈ 0.16, so the loop is
  // read once per cycle of the pitch.
  EXPECT_NEAR(l.V().player.core.increment, 16.0f * 440.0f / 44100.0f, 1e-3f);
  l.r.Render(500);
  EXPECT_GE(l.V().player.core.position, 16);
  EXPECT_LT(l.V().player.core.position, 32);
}

} // namespace
