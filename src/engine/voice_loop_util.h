// What the voice-loop routines share: the state arrays of a word-major
// record (voice_loop_rows.h) and the installing of a routine over the
// per-voice one.
#pragma once

#include "src/engine/audio_routine_util.h"
#include "src/engine/engine.h"
#include "src/engine/routine_tables.h"
#include "src/engine/routine_util.h"
#include "src/engine/tables.h"
#include "src/engine/voice_kernels.h"
#include "src/engine/voice_loop_rows.h"
#include "src/engine/voice_state.h"

namespace voice_loops {

// Runs `routine` for modules of `type`, with their state laid out word-major.
inline void Install(TRoutineTables& t, TModuleKey type, TAudioRoutine routine) {
  t.audio[type] = routine;
  t.voiceLoop[type] = routine;
  t.wordMajor[type] = true;
}

// The same for a type whose loop pays for itself only from `fromVoices`
// voices on: fewer keep the per-voice routine and its layout.
inline void Install(TRoutineTables& t, TModuleKey type, TAudioRoutine routine, int32_t fromVoices) {
  Install(t, type, routine);
  t.loopFromVoices[type] = fromVoices;
}

} // namespace voice_loops
