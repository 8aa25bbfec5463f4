// The voice-loop routines of the converters that send audio as events:
// each takes its module's input rows and state arrays and runs the active
// kernel over the voices ("Noise" and "Random" have theirs in
// voice_loops_sources.inc). A converter's loop steps the voices up to
// the first that sends in this sample (over a plain row, where one pass
// finds whether any does, none then): an event leaves from within a
// voice's step, and what it sets off (a mono target fed back into an input)
// can change what the next voice reads in the same sample. From that voice
// on, the per-voice steps run, voice after voice, reading each voice's
// inputs through its pointers when its turn comes; the events leave in the
// voice order and the sample of the per-voice routine. The samples without
// an event (most of them) are one pass over the voices.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/voice_loop_rows.h"
#include "src/engine/module_types.h"

#include "src/engine/event_sender_steps.h"

namespace {

using voice_loops::Floats;
using voice_loops::Install;
using voice_loops::Ints;
using voice_loops::Row;

const TSourceKernels& Kernels() { return *NarrowVoiceKernels().sources; }

// A sample in which a voice sends: the steps of that voice and the ones
// after it in turn (from `first`; none when it is the voice count).
template <void (*Step)(routines::TIn in, TVoiceWords w, TEngineRecord* r, int32_t voice)>
void VoiceByVoice(TEngineRecord* r, int32_t first) {
  float** const* inputs = SlotInputs();
  const TStateWords& s = r->state;
  const int32_t voices = r->voices;
  for (int32_t v = first; v < voices; ++v) Step(inputs[v], s[v], r, v);
}

// Input k of the converters' first input where the wires give no plain
// array or single cell: a gate from the notes, in a source's voice-major
// records. A pass over the voices' pointers leaves nothing for the vector
// kernels to do, and copying the input into a row for them costs more than
// the pass; these steps run here, voice after voice, and stop at the first
// voice that would send, leaving it unstepped: the voices before it sent
// nothing, so they read what the per-voice routine reads and are left as it
// leaves them. Each returns that voice (`voices`: none sends).
bool ThroughPointers(const TEngineRecord* r, int32_t k) { return r->inputPlans[k].kind == kInputScattered; }

int32_t TriggerEdgesThroughPointers(const TEngineRecord* r, int32_t k, int32_t* edge) {
  float** const* inputs = SlotInputs();
  const int32_t voices = r->voices;
  for (int32_t v = 0; v < voices; ++v) {
    if (!routines::High(*inputs[v][k])) {
      edge[v] = 0;
    } else if (edge[v] == 0) {
      return v;
    }
  }
  return voices;
}

int32_t PeriodicPhasesThroughPointers(const TEngineRecord* r, int32_t k, float* phase) {
  float** const* inputs = SlotInputs();
  const int32_t voices = r->voices;
  const float invRate = EngineConstants.invRate;
  for (int32_t v = 0; v < voices; ++v) {
    const float moved = phase[v] + 2.0f * *inputs[v][k] * invRate;
    if (moved > 1.0f) return v;
    phase[v] = moved;
  }
  return voices;
}

void AudioToEventTrigLoop() {
  TEngineRecord* r = SlotRecord();
  constexpr int32_t k = AudioToEventTrigIn::kClock;
  int32_t* edge = Ints(r->state, sender_steps::kEdge);
  const int32_t first = ThroughPointers(r, k) ? TriggerEdgesThroughPointers(r, k, edge)
                                               : Kernels().triggerEdges(r->voices, Row(r, k), edge);
  VoiceByVoice<sender_steps::AudioToEventTrig<TVoiceWords>>(r, first);
}

void AudioToEventPermLoop() {
  TEngineRecord* r = SlotRecord();
  constexpr int32_t k = AudioToEventPermIn::kFreq;
  float* phase = Floats(r->state, sender_steps::kPhase);
  const int32_t first = ThroughPointers(r, k)
                            ? PeriodicPhasesThroughPointers(r, k, phase)
                            : Kernels().periodicPhases(r->voices, Row(r, k), phase, EngineConstants.invRate);
  VoiceByVoice<sender_steps::AudioToEventPerm<TVoiceWords>>(r, first);
}

} // namespace

void InstallSourceLoops(TRoutineTables& t) {
  Install(t, kTypeAudioToEventTrigger, AudioToEventTrigLoop);
  Install(t, kTypeAudioToEventPeriodic, AudioToEventPermLoop);
}
