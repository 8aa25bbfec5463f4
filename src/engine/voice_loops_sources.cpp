// The voice-loop routines of the noise sources and of the converters that
// send audio as events: each takes its module's input rows and state
// arrays and runs the active kernel over the voices.
//
// "Noise" and "Random" hand the kernels the register that voice 0 keeps
// and store what comes back. A converter's kernel first finds whether any
// voice sends in this sample: an event leaves from within a voice's step,
// and what it sets off (a mono target fed back into an input) can change
// what the next voice reads in the same sample. Such a sample runs the
// per-voice steps, voice after voice, reading each voice's inputs through
// its pointers when its turn comes; the events leave in the voice order and
// the sample of the per-voice routine. The samples between (most of them)
// are one pass over the voices.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/voice_loop_rows.h"

#include "src/engine/event_sender_steps.h"

namespace {

using voice_loops::Floats;
using voice_loops::Install;
using voice_loops::Ints;
using voice_loops::Row;

const TSourceKernels& Kernels() { return *ActiveVoiceKernels().sources; }

void NoiseLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  uint32_t& reg = s.Row(QV_WORD_AT(NoiseState, reg))->u;
  reg = Kernels().noise(r->voices, Row(r, OscIn::kAmpl), Floats(s, QV_WORD_AT(NoiseState, out)), reg);
}

void RandomLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  uint32_t& reg = s.Row(QV_WORD_AT(RandomOscState, reg))->u;
  reg = Kernels().random(r->voices, Row(r, OscIn::kAmpl), Floats(s, QV_WORD_AT(RandomOscState, pitch)),
                         Floats(s, QV_WORD_AT(RandomOscState, phase)), Floats(s, QV_WORD_AT(RandomOscState, value)),
                         Floats(s, QV_WORD_AT(RandomOscState, out)), EngineConstants.invRate, reg);
}

// A sample in which a voice sends: every voice's step in turn.
template <void (*Step)(routines::TIn in, TVoiceWords w, TEngineRecord* r, int32_t voice)>
void VoiceByVoice(TEngineRecord* r) {
  float** const* inputs = SlotInputs();
  const TStateWords& s = r->state;
  const int32_t voices = r->voices;
  for (int32_t v = 0; v < voices; ++v) Step(inputs[v], s[v], r, v);
}

void AudioToEventTrigLoop() {
  TEngineRecord* r = SlotRecord();
  if (Kernels().triggerEdges(r->voices, Row(r, AudioToEventTrigIn::kClock), Ints(r->state, sender_steps::kEdge)))
    VoiceByVoice<sender_steps::AudioToEventTrig<TVoiceWords>>(r);
}

void AudioToGateLoop() {
  TEngineRecord* r = SlotRecord();
  if (Kernels().gateEdges(r->voices, Row(r, AudioToGateIn::kTrigger), Ints(r->state, sender_steps::kEdge)))
    VoiceByVoice<sender_steps::AudioToGate<TVoiceWords>>(r);
}

void AudioToEventPermLoop() {
  TEngineRecord* r = SlotRecord();
  if (Kernels().periodicPhases(r->voices, Row(r, AudioToEventPermIn::kFreq), Floats(r->state, sender_steps::kPhase),
                               EngineConstants.invRate))
    VoiceByVoice<sender_steps::AudioToEventPerm<TVoiceWords>>(r);
}

} // namespace

void InstallSourceLoops(TRoutineTables& t) {
  Install(t, kTypeNoise, NoiseLoop);
  Install(t, kTypeRandom, RandomLoop);
  Install(t, kTypeAudioToEventTrigger, AudioToEventTrigLoop);
  Install(t, kTypeAudioToGate, AudioToGateLoop);
  Install(t, kTypeAudioToEventPeriodic, AudioToEventPermLoop);
}
