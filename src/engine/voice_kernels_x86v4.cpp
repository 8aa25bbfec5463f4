// The voice-loop kernels for x86-64-v4 (AVX-512), in 512-bit vectors:
// sixteen voices an instruction, half the instructions of x86-64-v3 for a
// slot of many voices. A slot of fewer voices runs the x86-64-v3 kernels
// (see VoiceKernelsFor), and so do the loops that walk voice records.
// Contraction stays off: a fused multiply-add would round differently.
#include "src/engine/voice_kernels.h"

static_assert(kWideKernelsFromVoices == 16, "the name below gives the voice count");
#define QV_KERNEL_SET VoiceKernelsX86V4
#define QV_KERNEL_NAME "x86-64-v4 (x86-64-v3 below 16 voices)"
#include "src/engine/voice_kernels.inc"
