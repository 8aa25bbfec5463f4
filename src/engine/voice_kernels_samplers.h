// The voice-loop kernels of the samplers at every quality (see voice_kernels.h
// for the rules every kernel keeps). Declarations only: the kernels
// themselves are in voice_kernels_samplers.inc.
//
// A sampler voice's record holds pointers (its map, entry and channels) and
// is used as one struct by the voice set-ups, the events and the model, so
// its state stays voice-major: these kernels walk the records one after the
// other instead of word arrays. Every voice reads the shared sample at a
// position of its own, a gather either way.
#pragma once

#include <cstdint>

union TWord;

// An input as every voice reads it: voice k at at[k * step] (step 1: a row
// of the voices, step 0: one cell for all of them); or, with `at` null,
// through each voice's own input pointer.
struct TSamplerInput {
  const float* at;
  int32_t step;
};

// The voices of a sampler slot: the first record, the distance from one to
// the next (in words), the per-voice input pointers, and the amplitude and
// frequency (or position) inputs as the voices read them.
struct TSamplerVoices {
  TWord* first;
  int32_t stride;
  float** const* inputs;
  TSamplerInput ampl;
  TSamplerInput freq;
};

// The rare part of a step: the position left the loop or the sample (or
// the step is no step); runs the loop rules on one voice's record.
using TSamplerWrap = void (*)(TWord* record, float* const* in);

// The steps of the sample players: by the increment, by the increment with
// the F input, by the F input with the loop taken from the loop inputs.
enum ESamplerStep : int32_t { kSamplerPlainStep = 0, kSamplerFmStep = 1, kSamplerLoopStep = 2 };

// The last index of the kernels: 1 when the amplitude and frequency inputs
// are read through TSamplerInput's `at`, 0 through the voices' pointers.
constexpr int32_t kSamplerInputWays = 2;

struct TSamplerKernels {
  // "Sampler", "Sampler FM", "Sampler Loop": declick, read the sample with
  // the kernel of the quality, step and wrap; [step][stereo][quality][ways].
  void (*play[3][2][3][kSamplerInputWays])(int32_t voices, const TSamplerVoices& v, TSamplerWrap wrap);
  // "Lookup": the sample at the position of the F input in ms;
  // [stereo][quality][ways].
  void (*lookup[2][3][kSamplerInputWays])(int32_t voices, const TSamplerVoices& v);
};
