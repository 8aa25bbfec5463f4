// The voice-loop kernels of the noise sources and of the converters that
// send audio as events: plain arrays in, plain arrays out (see
// voice_kernels.h for the rules every kernel keeps). Declarations only: the
// kernels themselves are in voice_kernels_sources.inc.
//
// "Noise" and "Random" share one shift register across their voices (kept
// in voice 0); the kernels step it voice by voice in the order the
// per-voice routines do and hand it back. The converters send an event
// from within a voice's step, and what the event sets off can change what
// a later voice reads in the same sample: their kernels step the voices
// only when none sends in this sample; else the per-voice steps run, voice
// after voice. An input read through the voices' pointers (a gate from the
// notes) has no vector pass to gain: the loop routines read it themselves.
#pragma once

#include <cstdint>

struct TSourceKernels {
  // "Noise": out = ±0.5 x ampl, the sign from the register's bit 1, the
  // register stepped once a voice; returns the register.
  uint32_t (*noise)(int32_t voices, const float* ampl, float* out, uint32_t reg);
  // "Random": the phase moves by 2 x pitch / sr; a voice whose phase wraps
  // takes a new value from the register; out = value x ampl. Returns the
  // register.
  uint32_t (*random)(int32_t voices, const float* ampl, const float* pitch, float* phase, float* value, float* out,
                     float invRate, uint32_t reg);
  // The converters read their first input (clock, trigger, frequency) as
  // a row. Each returns the first voice from which the per-voice steps
  // must run: `voices` when no voice sends in this sample (every voice
  // stepped), else 0 (none stepped).
  //
  // "A to E Trig": a voice's clock rises; the edge flags of the low clocks fall.
  int32_t (*triggerEdges)(int32_t voices, const float* clock, int32_t* edge);
  // "A to E Perm": a voice's phase passes 1; the others move by 2 x freq / sr.
  int32_t (*periodicPhases)(int32_t voices, const float* freq, float* phase, float invRate);
};
