// The voice-loop routines of the mixers, sums, products and crossfades: each gathers its module's
// input rows and state arrays and runs the active kernel over the voices.
//
// Also here: the per-sample event sources whose voices are independent
// ("Timer"). "A to E Trig" and "A to E Perm" have theirs in
// voice_loops_sources.cpp; "A to Gate" says in its file why it has none.
// "Event Delay" keeps its per-voice routine: it sends an event from within
// a voice's step, and what that event sets off (a mono target fed back into
// an input) can change what the next voice reads in the same sample, which
// a loop that steps every voice before sending would not see; "Clock
// Osc.", the sequencers and the smoother step voice 0 alone. The level
// meter and lamp also read voice 0 alone.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/voice_loop_rows.h"

namespace {

using voice_loops::Floats;
using voice_loops::GatherRows;
using voice_loops::Install;
using voice_loops::Ints;
using voice_loops::Row;

const TMixingKernels& Kernels() { return *ActiveVoiceKernels().mixing; }
float* Out(const TEngineRecord* r) { return Floats(r->state, QV_WORD_AT(OutState, out)); }

void InvertLoop() {
  const TEngineRecord* r = SlotRecord();
  Kernels().invert(r->voices, Row(r, AudioInvertIn::kIn), Out(r));
}

void ReciprocalLoop() {
  const TEngineRecord* r = SlotRecord();
  Kernels().reciprocal(r->voices, Row(r, AudioReciprocalIn::kIn), Out(r));
}

void DivideLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[2];
  GatherRows(r, {AudioDivideIn::kX, AudioDivideIn::kY}, in);
  Kernels().divide(r->voices, in[0], in[1], Out(r));
}

void AmpLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().gain(r->voices, Row(r, AmpIn::kIn), Floats(s, QV_WORD_AT(AmpState, gain)),
                 Floats(s, QV_WORD_AT(AmpState, out)));
}

void CrossfadeLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  GatherRows(r, {CrossfadeIn::kFade, CrossfadeIn::kIn1, CrossfadeIn::kIn2}, in);
  Kernels().crossfade(r->voices, in[0], in[1], in[2], Out(r));
}

void StereoPanLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[2];
  GatherRows(r, {StereoPanIn::kPan, StereoPanIn::kIn}, in);
  const TStateWords& s = r->state;
  Kernels().pan(r->voices, in[0], in[1], Floats(s, QV_WORD_AT(StereoPanState, left)),
                Floats(s, QV_WORD_AT(StereoPanState, right)));
}

void StereoAmpLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().stereoGain(r->voices, Row(r, StereoAmpIn::kIn), Floats(s, QV_WORD_AT(StereoAmpState, gainLeft)),
                       Floats(s, QV_WORD_AT(StereoAmpState, gainRight)), Floats(s, QV_WORD_AT(StereoAmpState, left)),
                       Floats(s, QV_WORD_AT(StereoAmpState, right)));
}

void Relay1Loop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[2];
  GatherRows(r, {Relay1In::kControl, Relay1In::kIn}, in);
  Kernels().relay1(r->voices, in[0], in[1], Out(r));
}

void Relay2Loop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  GatherRows(r, {Relay2In::kControl, Relay2In::kIn1, Relay2In::kIn2}, in);
  Kernels().relay2(r->voices, in[0], in[1], in[2], Out(r));
}

void ChopperLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  GatherRows(r, {ChopperIn::kMod, ChopperIn::kIn, ChopperIn::kFactor}, in);
  Kernels().chopper(r->voices, in[0], in[1], in[2], Out(r));
}

// The step moves the held sample on before it reads the input, so a "T"
// wired to its own output reads the sample it just moved. Such an input is
// never a plain array (see ResolveAudioInput); read through the voices'
// pointers, in the order of the steps, the voices come out as the per-voice
// routine leaves them.
void UnitDelayLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  if (r->inputPlans[UnitDelayIn::kIn].kind == kInputScattered) {
    float* current = Floats(s, QV_WORD_AT(UnitDelayState, current));
    float* previous = Floats(s, QV_WORD_AT(UnitDelayState, previous));
    for (int32_t v = 0; v < r->voices; ++v) {
      previous[v] = current[v];
      current[v] = *r->inputs[v][UnitDelayIn::kIn];
    }
    return;
  }
  Kernels().unitDelay(r->voices, Row(r, UnitDelayIn::kIn), Floats(s, QV_WORD_AT(UnitDelayState, current)),
                      Floats(s, QV_WORD_AT(UnitDelayState, previous)));
}

void TestModLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[TestModIn::kCount];
  float* out[TestModIn::kCount];
  for (int32_t k = 0; k < TestModIn::kCount; ++k) {
    in[k] = Row(r, TestModIn::kFirst + k);
    out[k] = Floats(r->state, QV_WORD_AT(TestModState, out) + k);
  }
  Kernels().copy(r->voices, TestModIn::kCount, in, out);
}

void TimerLoop() {
  const TEngineRecord* r = SlotRecord();
  Kernels().timer(r->voices, Ints(r->state, QV_WORD_AT(TimerState, frames)));
}

} // namespace

// A relay's per-voice step is a single choice, the test module's a copy:
// their loops gather their rows each call and pay for that only from about
// 24 and 10 voices on (measured).
void InstallMixingLoops(TRoutineTables& t) {
  Install(t, kTypeAudioInvert, InvertLoop);
  Install(t, kTypeAudioReciprocal, ReciprocalLoop);
  Install(t, kTypeAudioDivide, DivideLoop);
  Install(t, kTypeAmp, AmpLoop);
  Install(t, kTypeCrossfade, CrossfadeLoop);
  Install(t, kTypeStereoPan, StereoPanLoop);
  Install(t, kTypeStereoAmp, StereoAmpLoop);
  Install(t, kTypeRelay1, Relay1Loop, 24);
  Install(t, kTypeRelay2, Relay2Loop, 24);
  Install(t, kTypeChopper, ChopperLoop);
  Install(t, kTypeUnitDelay, UnitDelayLoop);
  Install(t, kTypeTestModule, TestModLoop, 10);
  Install(t, kTypeTimer, TimerLoop);
}
