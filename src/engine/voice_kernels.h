// The arithmetic of the per-sample routines that run one loop over a
// module's voices on word-major state: each kernel takes plain arrays (one
// element a voice) and the constants it needs, nothing else, so that the
// same source is built for the baseline instruction set, for x86-64-v3 and
// for x86-64-v4, and the processor picks one set at start-up. This header
// holds no inline code: a kernel file built for a wider instruction set must not
// leave an out-of-line copy of a shared function that the rest would call.
//
// No input array overlaps a state array of the same module (the engine
// copies such an input first), so the kernels may take their arrays as
// unaliased. Each kernel does, voice for voice, what the scalar routine it replaced
// did, with the same operations in the same order (selects instead of
// jumps), so its results are the same bit for bit.
#pragma once

#include <cstdint>

#include "src/engine/routine_tables.h"
#include "src/engine/voice_kernels_oscillators.h"
#include "src/engine/voice_kernels_filters.h"
#include "src/engine/voice_kernels_shapers.h"
#include "src/engine/voice_kernels_envelopes.h"
#include "src/engine/voice_kernels_samplers.h"
#include "src/engine/voice_kernels_mixing.h"
#include "src/engine/voice_kernels_delays.h"
#include "src/engine/voice_kernels_grains.h"
#include "src/engine/voice_kernels_sources.h"

// Row counts of the generic kernels.
constexpr int32_t kKernelMaxOperands = 8;

// A kernel that takes a mono input (one value for every voice, `one` set)
// reads it from the source cell itself, once; its other inputs are rows.
// Its voice loop picks the variant for the inputs read as one value
// (WithOnes in the kernel file).

// A voice-loop routine built in a kernel file, with the kernels of that
// build: it calls its kernel directly, so that a call from the block loop
// costs one indirect call, not a second one through the kernel table and a
// call to find the table. `fromVoices`: the voice count from which the
// type runs its loop (0: from two voices).
struct TVoiceLoop {
  TModuleKey type;
  TAudioRoutine routine;
  int32_t fromVoices;
};

struct TVoiceKernels {
  const char* name;
  // Audio sums and products of `count` operands into out.
  void (*sum)(int32_t voices, int32_t count, const float* const* in, float* out);
  void (*product)(int32_t voices, int32_t count, const float* const* in, float* out);
  // Mixers: gain k times input k, summed from 0.
  void (*mixer)(int32_t voices, int32_t count, const float* const* in, const float* const* gain, float* out);
  // The kernels of each family of routines, one table each.
  const TOscillatorKernels* oscillators;
  const TFilterKernels* filters;
  const TShaperKernels* shapers;
  const TEnvelopeKernels* envelopes;
  const TSamplerKernels* samplers;
  const TMixingKernels* mixing;
  const TDelayKernels* delays;
  const TGrainKernels* grains;
  const TSourceKernels* sources;
  // The voice-loop routines built with these kernels, in the same order in
  // every set (one source built for each), so that switching the set can
  // swap each for its counterpart.
  const TVoiceLoop* loops;
  int32_t loopCount;
};

// The two builds of the kernels (voice_kernels.cpp built twice).
extern const TVoiceKernels VoiceKernelsBaseline;
extern const TVoiceKernels VoiceKernelsX86V3;
extern const TVoiceKernels VoiceKernelsX86V4;

// The voice count from which a slot runs the x86-64-v4 kernels where the
// processor has them; a slot of fewer voices runs the x86-64-v3 ones.
constexpr int32_t kWideKernelsFromVoices = 16;
