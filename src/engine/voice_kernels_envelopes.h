// The voice-loop kernels of the envelopes and slews: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_envelopes.inc.
#pragma once

#include <cstdint>

struct TEnvelopeKernels {
};
