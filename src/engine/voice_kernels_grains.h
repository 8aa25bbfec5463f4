// The voice-loop kernels of the grain players and re-synthesis: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_grains.inc.
#pragma once

#include <cstdint>

struct TGrainKernels {
};
