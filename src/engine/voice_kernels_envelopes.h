// The voice-loop kernels of the envelopes: plain arrays in, plain arrays
// out (see voice_kernels.h for the rules every kernel keeps). Declarations
// only: the kernels themselves are in voice_kernels_envelopes.inc.
#pragma once

#include <cstdint>

struct TEnvelopeKernels {
  // The gate-driven types by stage: 0 releases, 1 decays (to 0 or to the
  // sustain level), any other attacks or jumps to the peak. "AR - Env" has
  // no decay: every stage but 0 attacks.
  using TGateKernel = void (*)(int32_t voices, float* out, const float* decay, const float* release,
                               const float* sustainLevel, const float* peak, const float* attackStep,
                               float* decayPart, int32_t* stage, float guard);
  TGateKernel attackRelease, adr, decayRelease, dsr;
  // The knee types: 0 releases, 1 falls linearly to the knee and turns to
  // 2, 2 decays (to 0 or to the sustain level), any other attacks or jumps
  // to the peak and turns to 1.
  using TKneeKernel = void (*)(int32_t voices, float* out, const float* decay, const float* release,
                               const float* sustainLevel, const float* peak, const float* attackStep,
                               float* decayPart, int32_t* stage, const float* knee, const float* kneeStep,
                               float guard);
  TKneeKernel adbdr, adbdsr, dbdr, dbdsr;
  // "D - Env": a decaying level set to 1 by a rising trigger, times A.
  void (*decayEnv)(int32_t voices, const float* trigger, const float* ampl, float* out, const float* decay,
                   int32_t* edge, float* level, float guard);
  // "AD - Env": a rising trigger starts the attack to 1, then it decays.
  void (*attackDecayEnv)(int32_t voices, const float* trigger, const float* ampl, float* out, const float* decay,
                         int32_t* edge, const float* attackStep, int32_t* attacking, float* level, float guard);
  // "HR - Env": a rising trigger sets the level to 1 and holds it for the
  // hold frames, then it releases.
  void (*holdReleaseEnv)(int32_t voices, const float* trigger, const float* ampl, float* out, int32_t* counter,
                         const float* release, float* level, const int32_t* holdFrames, int32_t* edge, float guard);
  // The ramp envelopes: whether some voice's level reaches its target this
  // frame (that voice turns to its next ramp and sends its stage), and the
  // step of the voices that do not: the level moves by the slope.
  bool (*rampArrives)(int32_t voices, const float* level, const float* slope, const float* target);
  void (*rampGlide)(int32_t voices, float* level, const float* slope);
  // "H - Env": whether some voice sends this frame (a rising trigger, or a
  // hold that ends), and the step of the voices that do not: the edge flag
  // follows the trigger, a running hold counts down.
  bool (*holdSends)(int32_t voices, const float* trigger, const int32_t* edge, const int32_t* counter);
  void (*holdWait)(int32_t voices, const float* trigger, int32_t* edge, int32_t* counter);
};
