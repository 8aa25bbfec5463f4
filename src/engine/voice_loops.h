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
