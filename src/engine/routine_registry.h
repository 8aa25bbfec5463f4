// The engine's one set of routine tables, filled by every routine unit on
// first use, and the lookups by module type that the model and the block
// loop make.
#pragma once

#include <cstdint>

#include "src/engine/engine.h"
#include "src/engine/routine_tables.h"

struct TVoiceKernels;

TRoutineTables& RoutineTables();

// Lookups by module type; none for types without a routine of that kind.
TAudioRoutine FindAudioRoutine(int32_t category, int32_t type);
// The per-sample routine a record of `voices` voices runs: a module with
// fewer voices than its type's loop starts at (one, for most types: a loop
// over one voice only adds the cost of gathering its arrays) keeps the
// per-voice routine, laid out voice-major.
TAudioRoutine FindAudioRoutine(int32_t category, int32_t type, int32_t voices);
// The fewest voices with which a module of the type runs its voice loop
// (two, or more where the loop costs more than a few per-voice steps).
int32_t LoopFromVoices(int32_t category, int32_t type);
TRecordRoutine FindControlRateRoutine(int32_t category, int32_t type);
TRecordRoutine FindClockTickRoutine(int32_t category, int32_t type);
TRecordRoutine FindDisplayUpdateRoutine(int32_t category, int32_t type);
TRecordRoutine FindDisplayWatchRoutine(int32_t category, int32_t type);
TRecordRoutine GetGraphRenderer(int32_t category, int32_t type);
// Whether a type's state is laid out word-major (with more than one voice).
bool IsWordMajorType(int32_t category, int32_t type);
bool IsWordMajorType(int32_t category, int32_t type, int32_t voices);
// The event routine of an id; ids without a routine (and ids outside the
// table) answer a routine that does nothing, so a caller never needs a check.
TEventRoutine GetEventRoutine(int32_t id);
// Switches the voice-loop kernels (tests and benchmarks comparing the
// builds), in the tables and in the slots; the caller holds the engine
// lock or runs no audio.
void SetVoiceKernels(const TVoiceKernels& kernels);
