// One voice's step of the converters that send audio as events ("A to E
// Trig", "A to E Perm"), on the voice's words wherever the
// record's layout puts them: W is a voice-major record (TWord*) or a
// word-major voice (TVoiceWords). The per-voice routines and the samples in
// which a voice loop sends run these same steps.
#pragma once

#include <cstdint>

#include "src/engine/audio_routine_util.h"
#include "src/engine/event_routines.h"
#include "src/engine/routine_util.h"
#include "src/engine/voice_state.h"

namespace sender_steps {

using routines::TIn;

constexpr int32_t kEdgeOut = QV_WORD_AT(EdgeEventState, out);
constexpr int32_t kEdge = QV_WORD_AT(EdgeEventState, edge);
constexpr int32_t kSampledOut = QV_WORD_AT(SampledEventState, out);
constexpr int32_t kPhase = QV_WORD_AT(SampledEventState, phase);

template <class W> void AudioToEventTrig(TIn in, W w, TEngineRecord* r, int32_t voice) {
  if (!routines::RisingEdge(w[kEdge], *in[AudioToEventTrigIn::kClock])) return;
  w[kEdgeOut].f = *in[AudioToEventTrigIn::kIn];
  SendEvent(r, EventOut::kOut, voice, w[kEdgeOut].f);
}

template <class W> void AudioToEventPerm(TIn in, W w, TEngineRecord* r, int32_t voice) {
  w[kPhase].f += 2.0f * *in[AudioToEventPermIn::kFreq] * routines::K().invRate;
  if (!(w[kPhase].f > 1.0f)) return;
  w[kPhase].f -= 2.0f;
  w[kSampledOut].f = *in[AudioToEventPermIn::kIn];
  SendEvent(r, EventOut::kOut, voice, w[kSampledOut].f);
}

} // namespace sender_steps
