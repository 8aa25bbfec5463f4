// The voice-loop kernels of the shapers, clippers and the other memoryless curves: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_shapers.inc.
#pragma once

#include <cstdint>

struct TShaperKernels {
  // "Clipper": the input held to min ... max, max tested first.
  void (*clipper)(int32_t voices, const float* x, const float* hi, const float* lo, float* out);
  // "Mod. Clipper": held to -m ... m while m is high, else the inverted
  // input held to m ... -m.
  void (*modClipper)(int32_t voices, const float* mod, const float* x, float* out);
  // "Mirror 1" and "Mirror 2": folded back at max (and min).
  void (*mirror1)(int32_t voices, const float* x, const float* hi, float* out);
  void (*mirror2)(int32_t voices, const float* x, const float* hi, const float* lo, float* out);
  void (*saturator)(int32_t voices, const float* x, float* out);
  // Break-point shapers: slope above each break point (the second one
  // below it), the third with a slope per sign.
  void (*shaper1)(int32_t voices, const float* x, const float* bp, const float* slope, float* out);
  void (*shaper2)(int32_t voices, const float* x, const float* bp1, const float* slope1, const float* bp2,
                  const float* slope2, float* out);
  void (*shaper3)(int32_t voices, const float* x, const float* bp1, const float* slope1, const float* bp2,
                  const float* slope2, const float* slopePositive, const float* slopeNegative, float* out);
  // Polynomials in Horner's order.
  void (*parabol)(int32_t voices, const float* x, const float* linear, const float* parabolic, float* out);
  void (*cubic)(int32_t voices, const float* x, const float* linear, const float* parabolic, const float* cubic,
                float* out);
  void (*rectifier)(int32_t voices, const float* x, float* out, float* sign);
  // "Peak Detect.": the held level decays by the release factor and jumps
  // to a higher magnitude.
  void (*peakDetect)(int32_t voices, const float* x, float* out, const float* release, float guard);
  // "Quantizer": rounded half away from zero to multiples of the step (a
  // step of ±0 passes the input).
  void (*quantizer)(int32_t voices, const float* x, const float* step, float* out, float* error);
  // "Slew Limiter": rates per second times 1/sr.
  void (*slewLimiter)(int32_t voices, const float* x, const float* up, const float* down, float* out,
                      float invRate);
  void (*differentiator)(int32_t voices, const float* x, float* previous, float* out, float framesPerMs);
  void (*integrator)(int32_t voices, const float* x, float* out, float msPerFrame);
  // "Sample & H.": takes the input on a rising clock.
  void (*sampleHold)(int32_t voices, const float* clock, const float* x, float* previousClock, float* out);
  // Audio "Freq. Divider": counts the input's sign changes.
  void (*freqDivider)(int32_t voices, const float* x, const float* countUpIn, const float* countDownIn,
                      const float* ampl, float* inputSign, float* out, float* polarity, float* countUp,
                      float* countDown);
  // The pitch table read at scale x input + offset (pitch to Hz, level to
  // gain): `table` and `slopes` are the pitch table and its slopes.
  void (*pitchLookup)(int32_t voices, const float* x, float* out, float scale, float offset, const float* table,
                      const float* slopes);
};
