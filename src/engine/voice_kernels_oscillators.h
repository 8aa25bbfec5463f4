// The voice-loop kernels of the oscillators, noise and the step and ramp sources: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_oscillators.inc.
//
// Names follow the state words of voice_state.h: `pitch` is the pitch word
// (a ready increment, or a frequency that the FM and sync kinds add to their
// F input and scale by the n/sr constant of their shape), `sync` the edge
// flag of the sync input, `syncIn` and `syncPhase` that input and the phase
// it sets.
#pragma once

#include <cstdint>

struct TOscillatorKernels {
  // "Sawtooth": the ready increment, the sample nearest the wrap linear.
  void (*saw)(int32_t voices, const float* ampl, const float* pitch, float* phase, float* out);
  // "Saw Sync": as "Saw FM", the phase set at a rising sync edge.
  void (*sawSync)(int32_t voices, const float* freq, const float* ampl, const float* syncIn, const float* syncPhase,
                  const float* pitch, float* phase, float* out, int32_t* sync, float twoOverRate);
  // "Saw Pulse": the ramp holds half the phase from where it crosses 0.
  void (*sawPulse)(int32_t voices, const float* ampl, const float* slope, const float* pitch, float* phase,
                   float* out, int32_t* held, float* heldLevel);
  // "Bi-Saw": the ramp times 1 + W, silent beyond +-1.
  void (*biSaw)(int32_t voices, const float* ampl, const float* width, const float* pitch, float* phase, float* out);
  // "Triangle" and "Parabol" (`parabola`): the ready increment, the sign
  // toggled at each wrap.
  void (*triangle)(int32_t voices, bool parabola, const float* ampl, const float* pitch, float* phase, float* out,
                   float* sign);
  // "Tri FM" and "Par FM" (`parabola`: a phase beyond the wrap held at the
  // bound instead of 0).
  void (*triFm)(int32_t voices, bool parabola, const float* freq, const float* ampl, const float* pitch, float* phase,
                float* out, float* sign, float fourOverRate);
  // "Tri Sync" and "Par Sync" (`parabola`): phase -2 ... 2, the sync edge
  // sets it.
  void (*triSync)(int32_t voices, bool parabola, const float* freq, const float* ampl, const float* syncIn,
                  const float* syncPhase, const float* pitch, float* phase, float* out, int32_t* sync,
                  float fourOverRate);
  // "Tri/Par Symm": two outputs from the corner and slopes the events keep.
  void (*symm)(int32_t voices, const float* ampl, const float* increment, float* phase, float* tri, float* par,
               const float* point, const float* slope, const float* slopeRest);
  // "Par PWM": the two parabola halves around the stored width.
  void (*parPwm)(int32_t voices, const float* ampl, const float* increment, float* phase, float* out,
                 const float* width, const float* scaleLow, const float* scaleHigh, const float* offsetLow,
                 const float* offsetHigh);
  // "Sine": the table (0 ... 256) read at the phase along its slopes.
  void (*sine)(int32_t voices, const float* ampl, const float* pitch, float* phase, float* out, const float* table,
               const float* slopes);
  // "Sine FM" and "Sine Sync" (syncIn null: no sync input).
  void (*sineFm)(int32_t voices, const float* ampl, const float* freq, const float* syncIn, const float* syncPhase,
                 const float* pitch, float* phase, float* out, int32_t* sync, const float* table, const float* slopes,
                 float stepOverRate);
  // "Pulse": the ready increment, the width latched once a cycle.
  void (*pulse)(int32_t voices, const float* ampl, const float* width, const float* pitch, float* phase, float* out,
                float* level, int32_t* half);
  // "Pulse Sync": as "Pulse FM", the phase and half set at a sync edge.
  void (*pulseSync)(int32_t voices, const float* ampl, const float* width, const float* freq, const float* syncIn,
                    const float* syncPhase, const float* pitch, float* phase, float* out, float* level,
                    int32_t* half, int32_t* sync, float twoOverRate);
  // "Bi-Pulse": +A and -A for the width's share of each half.
  void (*biPulse)(int32_t voices, const float* ampl, const float* width, const float* pitch, float* phase,
                  float* out);
  // "Pulse 1-Ramp": the phase plus W times the slope, held to +-1.
  void (*pulse1Ramp)(int32_t voices, const float* freq, const float* ampl, const float* width, const float* slope,
                     const float* pitch, float* phase, float* out, float twoOverRate);
  // "Pulse 2-Ramp": a level ramping up below the width and down above it.
  void (*pulse2Ramp)(int32_t voices, const float* freq, const float* ampl, const float* width, const float* up,
                     const float* down, const float* pitch, float* phase, float* direction, float* level, float* out,
                     float twoOverRate);
  // "Impulse" (freq null: the pitch word is the increment), "Impulse FM"
  // ((pitch + freq) x 2/sr) and "Impulse Sync" (syncIn not null).
  void (*impulse)(int32_t voices, const float* freq, const float* ampl, const float* syncIn, const float* syncPhase,
                  const float* pitch, float* phase, float* out, int32_t* sync, float twoOverRate,
                  float framesPerTenthMs);
  // The step oscillators: `count` sections, the output A x step k of the
  // section the phase is in.
  void (*step)(int32_t voices, int32_t count, const float* ampl, const float* const* steps, const float* pitch,
               float* phase, float* out, float stepsOverRate);
  // The ramp oscillators: from level k along slope k; state word `word0 +
  // k` of the level and slope rows lies `rowStride` floats past word k.
  void (*ramp)(int32_t voices, int32_t count, const float* ampl, const float* pitch, float* phase, float* out,
               const float* level0, const float* slope0, int32_t rowStride, float stepsOverRate);
};
