/*
 * Builds the engine's routine tables once, on first use, by running each category's install
 * function into one zeroed set of tables, and answers every lookup by category and type from that
 * set. Order matters: the voice loops install last so they replace the per-voice routines of their
 * types. Audio lookups that know a voice count choose between a type's voice loop and its
 * per-voice routine, and the word-major query follows the same choice so layout and routine agree.
 */
#include "src/engine/routine_registry.h"

#include <algorithm>

#include "src/engine/audio_routines.h"
#include "src/engine/control_routines.h"
#include "src/engine/display_routines.h"
#include "src/engine/event_routines.h"
#include "src/engine/graph_render.h"
#include "src/engine/sampler_routines.h"
#include "src/engine/source_handlers.h"
#include "src/engine/voice_loops.h"

namespace {

void NoEvent(TEngineRecord*, int32_t, float) {}

} // namespace

TRoutineTables& RoutineTables() {
  // A function-local static is built exactly once, even with concurrent first calls.
  static TRoutineTables tables = [] {
    TRoutineTables t = {};
    InstallEventRoutines(t);
    InstallAudioRoutines(t);
    InstallControlRoutines(t);
    InstallDisplayRoutines(t);
    InstallGraphRenderers(t);
    InstallSamplerRoutines(t);
    InstallBufferRoutines(t);
    InstallSourceHandlers(t);
    // Last: the voice loops replace the per-voice routines of their types.
    InstallVoiceLoops(t);
    return t;
  }();
  return tables;
}

// The tables first: filling them chooses the fastest kernels.
void SetVoiceKernels(const TVoiceKernels& kernels) { UseVoiceKernels(RoutineTables(), kernels); }

TAudioRoutine FindAudioRoutine(int32_t category, int32_t type) { return RoutineTables().audio.Find(category, type); }

namespace {

// A module of one voice whose type runs a voice loop keeps the per-voice
// routine and the voice-major layout, and so does one of fewer voices than
// its type's loop pays for itself at.
bool KeepsPerVoiceRoutine(int32_t category, int32_t type, int32_t voices) {
  const TRoutineTables& t = RoutineTables();
  const TAudioRoutine loop = t.voiceLoop.Find(category, type);
  // Example: a loop threshold of 2 and voices 1 keeps the per-voice routine only if the audio
  // entry is the loop and a per-voice routine exists.
  return voices < LoopFromVoices(category, type) && loop && t.audio.Find(category, type) == loop && t.perVoice.Find(category, type);
}

} // namespace

int32_t LoopFromVoices(int32_t category, int32_t type) {
  // A stored 0 still yields 2, so single-voice modules of a looped type always qualify for the
  // per-voice routine.
  return std::max<int32_t>(2, RoutineTables().loopFromVoices.Find(category, type));
}

TAudioRoutine FindAudioRoutine(int32_t category, int32_t type, int32_t voices) {
  if (KeepsPerVoiceRoutine(category, type, voices)) return RoutineTables().perVoice.Find(category, type);
  return VoiceLoopFor(RoutineTables().audio.Find(category, type), voices);
}

TRecordRoutine FindControlRateRoutine(int32_t category, int32_t type) {
  return RoutineTables().controlRate.Find(category, type);
}

TRecordRoutine FindClockTickRoutine(int32_t category, int32_t type) {
  return RoutineTables().clockTick.Find(category, type);
}

TRecordRoutine FindDisplayUpdateRoutine(int32_t category, int32_t type) {
  return RoutineTables().display.Find(category, type);
}

TRecordRoutine FindDisplayWatchRoutine(int32_t category, int32_t type) {
  return RoutineTables().displayWatch.Find(category, type);
}

TRecordRoutine GetGraphRenderer(int32_t category, int32_t type) { return RoutineTables().graph.Find(category, type); }

bool IsWordMajorType(int32_t category, int32_t type) { return RoutineTables().wordMajor.Find(category, type); }

bool IsWordMajorType(int32_t category, int32_t type, int32_t voices) {
  // Must mirror the audio routine choice: a module kept on its per-voice routine uses the
  // voice-major layout.
  return IsWordMajorType(category, type) && !KeepsPerVoiceRoutine(category, type, voices);
}

TEventRoutine GetEventRoutine(int32_t id) {
  // Checks the range before indexing the table; empty entries also fall back to NoEvent.
  if (id < 0 || id >= kEventRoutineCount) return NoEvent;
  TEventRoutine r = RoutineTables().event[id];
  return r ? r : NoEvent;
}
