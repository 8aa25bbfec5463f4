// The voice-loop kernels of the filters: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_filters.inc.
#pragma once

#include <cstdint>

struct TFilterKernels {
};
