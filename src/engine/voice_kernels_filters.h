// The voice-loop kernels of the filters: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_filters.inc.
//
// The types with an F input take their coefficient as (cutoff + F) x
// omega/sr held to 0 ... limit (an undefined sum gives 0); the types without
// one take the ready coefficient from their state.
#pragma once

#include <cstdint>

struct TFilterKernels {
  // "1-Pole Filter" with an F input: a coefficient above 1 passes the input,
  // one below 0 clears the low pass, an undefined one holds it.
  void (*onePoleFm)(int32_t voices, const float* x, const float* freq, const float* cutoff, float* hp, float* lp,
                    float omegaOverRate, float guard);
  void (*onePole)(int32_t voices, const float* x, const float* coeff, float* hp, float* lp, float guard);
  // "2-Pole Filter" without an F input: one state-variable section.
  void (*twoPole)(int32_t voices, const float* x, const float* coeff, const float* damping, float* hp, float* bp,
                  float* lp, float guard);
  // "2-Pole Notch": the section with the notch (input less band pass).
  void (*notchFm)(int32_t voices, const float* x, const float* freq, const float* cutoff, const float* limit,
                  const float* damping, float* hp, float* bp, float* lp, float* notch, float omegaOverRate,
                  float guard);
  void (*notch)(int32_t voices, const float* x, const float* coeff, const float* damping, float* hp, float* bp,
                float* lp, float* notch, float guard);
  // "4-Pole Filter" (second section on the first one's low pass) and
  // "4-Pole HP" (on its high pass).
  void (*fourPoleFm)(int32_t voices, const float* x, const float* freq, const float* cutoff, const float* limit,
                     const float* damping, float* hp, float* bp, float* lp, float* secondHp, float* secondBp,
                     float* secondLp, float omegaOverRate, float guard);
  void (*fourPole)(int32_t voices, const float* x, const float* coeff, const float* damping, float* hp, float* bp,
                   float* lp, float* secondHp, float* secondBp, float* secondLp, float guard);
  void (*fourPoleHighPassFm)(int32_t voices, const float* x, const float* freq, const float* cutoff,
                             const float* limit, const float* damping, float* hp, float* bp, float* lp,
                             float* secondHp, float* secondBp, float* secondLp, float omegaOverRate, float guard);
  void (*fourPoleHighPass)(int32_t voices, const float* x, const float* coeff, const float* damping, float* hp,
                           float* bp, float* lp, float* secondHp, float* secondBp, float* secondLp, float guard);
  // "Peak EQ": the boosted band added to the input.
  void (*peakEqFm)(int32_t voices, const float* x, const float* freq, const float* cutoff, const float* limit,
                   const float* damping, const float* boost, float* low, float* band, float* out,
                   float omegaOverRate, float guard);
  void (*peakEq)(int32_t voices, const float* x, const float* coeff, const float* damping, const float* boost,
                 float* low, float* band, float* out, float guard);
  // "Hi Shelf EQ" and "Lo Shelf EQ" with an F input: coefficient (cutoff +
  // F) x scale, a negative or undefined one holds the low pass.
  void (*hiShelfFm)(int32_t voices, const float* x, const float* freq, const float* cutoff, const float* scale,
                    const float* limit, const float* boost, float* lp, float* out, float guard);
  void (*hiShelf)(int32_t voices, const float* x, const float* coeff, const float* boost, float* lp, float* out,
                  float guard);
  void (*loShelfFm)(int32_t voices, const float* x, const float* freq, const float* cutoff, const float* scale,
                    const float* limit, const float* boost, float* lp, float* out, float guard);
  void (*loShelf)(int32_t voices, const float* x, const float* coeff, const float* boost, float* lp, float* out,
                  float guard);
};
