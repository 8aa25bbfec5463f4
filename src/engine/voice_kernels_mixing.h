// The voice-loop kernels of the mixers, sums, products and crossfades: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_mixing.inc.
#pragma once

#include <cstdint>

struct TMixingKernels {
  // Audio "-1", "1/x" (0 for ±0) and "/" (0 for a divisor of ±0).
  void (*invert)(int32_t voices, const float* x, float* out);
  void (*reciprocal)(int32_t voices, const float* x, float* out);
  void (*divide)(int32_t voices, const float* x, const float* y, float* out);
  // gain x input, the gain the left operand: "Amp", and "Stereo Amp" with
  // a gain per side.
  void (*gain)(int32_t voices, const float* x, const float* gain, float* out);
  void (*stereoGain)(int32_t voices, const float* x, const float* gainLeft, const float* gainRight, float* left,
                     float* right);
  // "Crossfade": (in2 - in1) x fade + in1.
  void (*crossfade)(int32_t voices, const float* fade, const float* in1, const float* in2, float* out);
  // "Stereo Pan": (1 - pan) and (1 + pan) times the input.
  void (*pan)(int32_t voices, const float* pan, const float* x, float* left, float* right);
  // Relays and the chopper switch on a high control.
  void (*relay1)(int32_t voices, const float* control, const float* x, float* out);
  void (*relay2)(int32_t voices, const float* control, const float* in1, const float* in2, float* out);
  void (*chopper)(int32_t voices, const float* mod, const float* x, const float* factor, float* out);
  // "T": the held sample moves on, the input is held.
  void (*unitDelay)(int32_t voices, const float* x, float* current, float* previous);
  // Input k as it is into out[k], for `count` inputs ("Test Mod").
  void (*copy)(int32_t voices, int32_t count, const float* const* in, float* const* out);
  // "Timer": one more frame, held at the largest count.
  void (*timer)(int32_t voices, int32_t* frames);
};
