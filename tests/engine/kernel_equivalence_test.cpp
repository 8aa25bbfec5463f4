// Each voice loop does what the per-voice routine of its type does, bit for
// bit, with every kernel build: ordinary values, values at and beyond the
// edges of each range, infinities and NaN.
#include "tests/engine/kernel_rig.h"

#include <cmath>
#include <limits>

namespace {

// Values at the edges: zero of both signs, tiny and huge, infinities, NaN.
constexpr float kEdges[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 1.0f, -1.0f, 30000.0f, -30000.0f, 1e30f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()};

// Ordinary values that differ by voice and input, moving with the frame, and
// now and then an edge value.
float Mixed(int32_t input, int32_t voice, int32_t frame) {
  if ((frame * 7 + voice * 3 + input) % 29 == 0) return kEdges[size_t(frame + voice + input) % std::size(kEdges)];
  return std::sin(0.05f * float(frame * (voice + 1)) + float(input)) * (input == 0 ? 900.0f : 1.0f);
}

struct TLoopCase {
  TModuleType type;
  std::vector<std::string> inputs;
};

class VoiceLoop : public ::testing::TestWithParam<TLoopCase> {};

TEST_P(VoiceLoop, LeavesEveryStateWordAsThePerVoiceRoutine) {
  rig::ExpectLoopAsPerVoice(GetParam().type, GetParam().inputs, 600, Mixed);
}

INSTANTIATE_TEST_SUITE_P(Kernels, VoiceLoop,
                         ::testing::Values(TLoopCase{kTypeSawFm, {"F", "A"}}, TLoopCase{kTypePulseFm, {"F", "A", "W"}},
                                           TLoopCase{kTypeTwoPoleFilterFm, {"In", "F"}}));

} // namespace
