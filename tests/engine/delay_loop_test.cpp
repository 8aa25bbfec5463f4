// How the delays step through their lines frame by frame: the grain
// delay's tap position and fraction.
#include "tests/engine/routine_rig.h"

#include "src/engine/voice_state.h"

#include <gtest/gtest.h>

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
