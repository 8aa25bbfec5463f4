// The voice-loop routines of the envelopes: each gathers its module's
// input rows and state arrays and runs the active kernel over the voices.
// "ADSR - Env" has its loop among the first ones (voice_loops.cpp).
#include "src/engine/voice_loop_util.h"

namespace {

using routines::kGuard;
using voice_loops::Floats;
using voice_loops::Install;
using voice_loops::Ints;

const TEnvelopeKernels& Kernels() { return *ActiveVoiceKernels().envelopes; }

// The gate-driven types share their first ten words (GateEnvState) and
// the knee types add the knee and its step.
template <TEnvelopeKernels::TGateKernel TEnvelopeKernels::*Kernel> void GateEnvLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  (Kernels().*Kernel)(r->voices, Floats(s, QV_WORD_AT(GateEnvState, out)), Floats(s, QV_WORD_AT(GateEnvState, decay)),
                      Floats(s, QV_WORD_AT(GateEnvState, release)), Floats(s, QV_WORD_AT(GateEnvState, sustainLevel)),
                      Floats(s, QV_WORD_AT(GateEnvState, peak)), Floats(s, QV_WORD_AT(GateEnvState, attackStep)),
                      Floats(s, QV_WORD_AT(GateEnvState, decayPart)), Ints(s, QV_WORD_AT(GateEnvState, stage)),
                      kGuard);
}

template <TEnvelopeKernels::TKneeKernel TEnvelopeKernels::*Kernel> void KneeEnvLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  (Kernels().*Kernel)(r->voices, Floats(s, QV_WORD_AT(KneeEnvState, out)), Floats(s, QV_WORD_AT(KneeEnvState, decay)),
                      Floats(s, QV_WORD_AT(KneeEnvState, release)), Floats(s, QV_WORD_AT(KneeEnvState, sustainLevel)),
                      Floats(s, QV_WORD_AT(KneeEnvState, peak)), Floats(s, QV_WORD_AT(KneeEnvState, attackStep)),
                      Floats(s, QV_WORD_AT(KneeEnvState, decayPart)), Ints(s, QV_WORD_AT(KneeEnvState, stage)),
                      Floats(s, QV_WORD_AT(KneeEnvState, knee)), Floats(s, QV_WORD_AT(KneeEnvState, kneeStep)),
                      kGuard);
}

void DecayEnvLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().decayEnv(r->voices, InputRow(r, TriggeredEnvIn::kTrigger), InputRow(r, TriggeredEnvIn::kAmpl),
                     Floats(s, QV_WORD_AT(DecayEnvState, out)), Floats(s, QV_WORD_AT(DecayEnvState, decay)),
                     Ints(s, QV_WORD_AT(DecayEnvState, edge)), Floats(s, QV_WORD_AT(DecayEnvState, level)), kGuard);
}

void AttackDecayEnvLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().attackDecayEnv(r->voices, InputRow(r, TriggeredEnvIn::kTrigger), InputRow(r, TriggeredEnvIn::kAmpl),
                           Floats(s, QV_WORD_AT(AttackDecayEnvState, out)),
                           Floats(s, QV_WORD_AT(AttackDecayEnvState, decay)),
                           Ints(s, QV_WORD_AT(AttackDecayEnvState, edge)),
                           Floats(s, QV_WORD_AT(AttackDecayEnvState, attackStep)),
                           Ints(s, QV_WORD_AT(AttackDecayEnvState, attacking)),
                           Floats(s, QV_WORD_AT(AttackDecayEnvState, level)), kGuard);
}

void HoldReleaseEnvLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().holdReleaseEnv(r->voices, InputRow(r, TriggeredEnvIn::kTrigger), InputRow(r, TriggeredEnvIn::kAmpl),
                           Floats(s, QV_WORD_AT(HoldReleaseEnvState, out)),
                           Ints(s, QV_WORD_AT(HoldReleaseEnvState, counter)),
                           Floats(s, QV_WORD_AT(HoldReleaseEnvState, release)),
                           Floats(s, QV_WORD_AT(HoldReleaseEnvState, level)),
                           Ints(s, QV_WORD_AT(HoldReleaseEnvState, holdFrames)),
                           Ints(s, QV_WORD_AT(HoldReleaseEnvState, edge)), kGuard);
}

} // namespace

// "H - Env" and the ramp envelopes keep their per-voice routines: they send
// an event from inside the loop over the voices, and where it arrives may
// change what a later voice reads in the same frame (an input cell, or the
// words of this module through a route that comes back to it), so a voice
// cannot run before the events of the voices ahead of it have been sent.
void InstallEnvelopeLoops(TRoutineTables& t) {
  Install(t, kTypeAttackReleaseEnv, GateEnvLoop<&TEnvelopeKernels::attackRelease>);
  Install(t, kTypeAdrEnv, GateEnvLoop<&TEnvelopeKernels::adr>);
  Install(t, kTypeDecayReleaseEnv, GateEnvLoop<&TEnvelopeKernels::decayRelease>);
  Install(t, kTypeDsrEnv, GateEnvLoop<&TEnvelopeKernels::dsr>);
  Install(t, kTypeAdbdrEnv, KneeEnvLoop<&TEnvelopeKernels::adbdr>);
  Install(t, kTypeAdbdsrEnv, KneeEnvLoop<&TEnvelopeKernels::adbdsr>);
  Install(t, kTypeDbdrEnv, KneeEnvLoop<&TEnvelopeKernels::dbdr>);
  Install(t, kTypeDbdsrEnv, KneeEnvLoop<&TEnvelopeKernels::dbdsr>);
  Install(t, kTypeDecayEnv, DecayEnvLoop);
  Install(t, kTypeAttackDecayEnv, AttackDecayEnvLoop);
  Install(t, kTypeHoldReleaseEnv, HoldReleaseEnvLoop);
}
