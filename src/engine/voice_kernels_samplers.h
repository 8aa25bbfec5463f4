// The voice-loop kernels of the samplers at every quality (see voice_kernels.h
// for the rules every kernel keeps). Declarations only: the kernels
// themselves are in voice_kernels_samplers.inc.
//
// The sample players ("Sampler", "Sampler FM", "Sampler Loop") of two
// voices and more keep their state word-major: their kernels run over the
// words as arrays, eight voices at a time; the rare work on one voice
// (events, set-ups, the loop rules) goes through a copy of the voice's
// record. "Lookup" keeps voice-major records, which its kernels walk one
// after the other. Every voice reads the shared sample at a position of its
// own, a gather either way.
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

// The voices of a "Lookup" slot: the first record, the distance from one to
// the next (in words), the per-voice input pointers, and the amplitude and
// frequency (or position) inputs as the voices read them.
struct TSamplerVoices {
  TWord* first;
  int32_t stride;
  float** const* inputs;
  TSamplerInput ampl;
  TSamplerInput freq;
};

// The voices of a sample player laid out word-major: word k of voice v at
// words[k * wordStride + v]; the amplitude and the frequency inputs as rows
// of the voices (freq unused by the plain step), or null: read through the
// voices' input pointers, voice by voice, at the moment the per-voice
// routine reads them (an input that is not a plain row or one value may
// be the module's own output, stored for the voices before it).
struct TSamplerRows {
  TWord* words;
  int32_t wordStride;
  const float* ampl;
  const float* freq;
  float** const* inputs;
};

// The rare part of a step of voice v, its stepped fraction already stored:
// the position left the loop or the sample (or the step is no step); runs
// the loop rules on the voice.
using TSamplerRowWrap = void (*)(int32_t voice);

// The steps of the sample players: by the increment, by the increment with
// the F input, by the F input with the loop taken from the loop inputs.
enum ESamplerStep : int32_t { kSamplerPlainStep = 0, kSamplerFmStep = 1, kSamplerLoopStep = 2 };

// The last index of the "Lookup" kernels: 1 when the amplitude and position
// inputs are read through TSamplerInput's `at`, 0 through the voices'
// pointers.
constexpr int32_t kSamplerInputWays = 2;

struct TSamplerKernels {
  // "Sampler", "Sampler FM", "Sampler Loop": declick, read the sample with
  // the kernel of the quality, step and wrap; [step][stereo][quality].
  void (*play[3][2][3])(int32_t voices, const TSamplerRows& v, TSamplerRowWrap wrap);
  // "Lookup": the sample at the position of the F input in ms;
  // [stereo][quality][ways].
  void (*lookup[2][3][kSamplerInputWays])(int32_t voices, const TSamplerVoices& v);
};
