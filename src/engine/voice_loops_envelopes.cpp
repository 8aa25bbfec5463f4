// The voice-loop routines of the envelopes that send events from within a
// voice's step: each gathers its module's input rows and state arrays and
// runs the active kernel over the voices. The other envelopes have their
// loops in voice_loops_envelopes.inc.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/module_types.h"

#include "src/engine/event_routines.h"

namespace {

using routines::kGuard;
using voice_loops::Floats;
using voice_loops::Install;
using voice_loops::Ints;

const TEnvelopeKernels& Kernels(int32_t voices) { return *VoiceKernelsFor(voices).envelopes; }

// A voice whose level reaches its target: it turns to the next ramp (stage
// k runs ramp k - 1, whose level is a fraction of the peak), to the hold
// after the last one or to 0, and sends its new stage.
template <int M> void RampArrival(TEngineRecord* r, int32_t v) {
  using State = RampEnvState<M>;
  const TStateWords& s = r->state;
  float& level = Floats(s, QV_WORD_AT(State, level))[v];
  float& slope = Floats(s, QV_WORD_AT(State, slope))[v];
  float& target = Floats(s, QV_WORD_AT(State, target))[v];
  float& stage = Floats(s, QV_WORD_AT(State, stage))[v];
  level = target;
  const float now = stage;
  if (now >= 1.0f && now < float(M)) {
    const int32_t next = int32_t(now) + 1;
    const int32_t ramp = QV_WORD_AT(State, ramp) + 2 * (next - 1);
    target = Floats(s, ramp + 1)[v] * Floats(s, QV_WORD_AT(State, peak))[v];
    slope = (target - level) * Floats(s, ramp)[v];
    stage = float(next);
  } else if (now == float(M)) {
    slope = 0.0f;
    stage = float(M + 1);
  } else {
    slope = 0.0f;
    stage = 0.0f;
  }
  SendEvent(r, EventOut::kOut, v, stage);
}

// An event sent for one voice may change what a later voice reads in the
// same frame (through a route that comes back to this module), so a frame
// where some voice arrives runs voice by voice, each after the events of
// the voices before it. Most frames none does and all glide at once.
template <int M> void RampEnvLoop() {
  using State = RampEnvState<M>;
  TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  const TEnvelopeKernels& k = Kernels(r->voices);
  float* level = Floats(s, QV_WORD_AT(State, level));
  const float* slope = Floats(s, QV_WORD_AT(State, slope));
  const float* target = Floats(s, QV_WORD_AT(State, target));
  if (!k.rampArrives(r->voices, level, slope, target)) return k.rampGlide(r->voices, level, slope);
  for (int32_t v = 0; v < r->voices; ++v) {
    if (k.rampArrives(1, level + v, slope + v, target + v)) RampArrival<M>(r, v);
    else k.rampGlide(1, level + v, slope + v);
  }
}

// One voice of "H - Env" on a frame where it may send: a rising trigger
// sends A and starts the hold (a hold of 0 frames still lasts one, so every
// pulse that opens also closes); the end of the hold sends 0. Its inputs
// are read through their pointers, after the events of the voices before.
void HoldEnvVoice(TEngineRecord* r, int32_t v) {
  const TStateWords& s = r->state;
  float* const* in = r->inputs[v];
  float& out = Floats(s, QV_WORD_AT(HoldEnvState, out))[v];
  int32_t& counter = Ints(s, QV_WORD_AT(HoldEnvState, counter))[v];
  if (routines::RisingEdge(s.Row(QV_WORD_AT(HoldEnvState, edge))[v], *in[TriggeredEnvIn::kTrigger])) {
    const float a = *in[TriggeredEnvIn::kAmpl];
    const int32_t hold = Ints(s, QV_WORD_AT(HoldEnvState, holdFrames))[v];
    out = a;
    counter = hold > 0 ? hold : 1;
    SendEvent(r, EventOut::kOut, v, a);
    return;
  }
  if (counter > 0 && --counter == 0) {
    out = 0.0f;
    SendEvent(r, EventOut::kOut, v, 0.0f);
  }
}

// As the ramp envelopes: voice by voice on a frame where some voice sends.
void HoldEnvLoop() {
  TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  const TEnvelopeKernels& k = Kernels(r->voices);
  const float* trigger = InputRow(r, TriggeredEnvIn::kTrigger);
  int32_t* edge = Ints(s, QV_WORD_AT(HoldEnvState, edge));
  int32_t* counter = Ints(s, QV_WORD_AT(HoldEnvState, counter));
  if (!k.holdSends(r->voices, trigger, edge, counter)) return k.holdWait(r->voices, trigger, edge, counter);
  for (int32_t v = 0; v < r->voices; ++v) HoldEnvVoice(r, v);
}

} // namespace

// "H - Env" tests every voice each frame whatever its stage, which costs
// more than stepping a few voices one by one: below 24 voices (where the
// two cost the same, measured with the x86-64-v3 kernels) such a module
// keeps its per-voice routine.
void InstallEnvelopeLoops(TRoutineTables& t) {
  Install(t, kTypeHoldEnv, HoldEnvLoop, 24);
  Install(t, kTypeRamp4Env, RampEnvLoop<3>);
  Install(t, kTypeRamp5Env, RampEnvLoop<4>);
  Install(t, kTypeRamp6Env, RampEnvLoop<5>);
}
