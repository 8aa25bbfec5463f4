// The per-sample routines that run one loop over a module's voices on
// word-major state, and the choice of the kernel build they use.
#pragma once

#include "src/engine/engine.h"
#include "src/engine/routine_tables.h"
#include "src/engine/voice_kernels.h"

// Installs the voice-loop routines over the per-voice ones of the same types
// and marks those types word-major. Chooses the kernels the processor can run.
void InstallVoiceLoops(TRoutineTables& tables);

// The kernels in use, and the builds this processor can run (the fastest last).
const TVoiceKernels& ActiveVoiceKernels();
// The kernels a slot of `voices` voices runs: those in use, or for a slot
// of fewer voices than kWideKernelsFromVoices their narrower set.
const TVoiceKernels& VoiceKernelsFor(int32_t voices);
// The narrower set at every voice count, for the loops that wider vectors
// give nothing: those that walk voice records one by one ("Lookup",
// delays, grains), the sample players (eight voices a step, whose frames
// are read voice by voice) and those that find the voices sending an event.
const TVoiceKernels& NarrowVoiceKernels();
// The build of the voice loop that a slot of type `type` and `voices`
// voices runs (the loops of a few types keep the narrower set throughout).
const TVoiceKernels& VoiceLoopKernels(int32_t type, int32_t voices);
// A voice loop of the kernels in use as a slot of `voices` voices runs it:
// the counterpart of the narrower set below kWideKernelsFromVoices.
TAudioRoutine VoiceLoopFor(TAudioRoutine routine, int32_t voices);
int32_t RunnableVoiceKernelCount();
const TVoiceKernels& RunnableVoiceKernels(int32_t i);
// Makes `kernels` the kernels in use: the voice loops built with the
// others give way to those built with these, in `tables` and in the slots
// (SetVoiceKernels, routine_registry.h, for the engine's own tables).
void UseVoiceKernels(TRoutineTables& tables, const TVoiceKernels& kernels);

// The voice-loop routines of the families whose loops are not all built
// with their kernels, installed by InstallVoiceLoops.
void InstallEnvelopeLoops(TRoutineTables& tables);
void InstallSamplerLoops(TRoutineTables& tables);
void InstallDelayLoops(TRoutineTables& tables);
void InstallGrainLoops(TRoutineTables& tables);
void InstallSourceLoops(TRoutineTables& tables);
