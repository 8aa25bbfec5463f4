// The voice-loop kernels of the shapers, clippers and the other memoryless curves: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_shapers.inc.
#pragma once

#include <cstdint>

struct TShaperKernels {
};
