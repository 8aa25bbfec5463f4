// The voice-loop kernels of the delays: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_delays.inc.
#pragma once

#include <cstdint>

struct TDelayKernels {
};
