// The voice-loop kernels of the oscillators, noise and the step and ramp sources: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_oscillators.inc.
#pragma once

#include <cstdint>

struct TOscillatorKernels {
};
