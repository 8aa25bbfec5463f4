#include "src/engine/voice_loops.h"
#include "src/engine/module_types.h"

#include "src/engine/voice_loop_util.h"

#if defined(QV_HAVE_X86V3_KERNELS)
#include <cpuid.h>
#endif

namespace {

using voice_loops::Floats;
using voice_loops::Install;

const TVoiceKernels* activeKernels = &VoiceKernelsBaseline;

#if defined(QV_HAVE_X86V3_KERNELS)
// A bit of ECX of a CPUID leaf. Not every compiler's feature test knows
// F16C, MOVBE and LZCNT, so these are asked of the processor directly.
bool CpuidEcxBit(unsigned leaf, unsigned bit) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(leaf, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx >> bit) & 1u;
}
constexpr unsigned kBasicLeaf = 1, kExtendedLeaf = 0x80000001u;
constexpr unsigned kMovbeBit = 22, kF16cBit = 29, kLzcntBit = 5;
#endif

bool ProcessorRunsX86V3();

// x86-64-v4: x86-64-v3 and the AVX-512 foundation, byte and word,
// conflict detection, doubleword and quadword, and vector length
// extensions (the compiler's tests ask whether the system saves the
// registers).
bool ProcessorRunsX86V4() {
#if defined(QV_HAVE_X86V4_KERNELS)
  return ProcessorRunsX86V3() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

bool ProcessorRunsX86V3() {
#if defined(QV_HAVE_X86V3_KERNELS)
  __builtin_cpu_init();
  // The compiler's test of AVX2 also asks whether the system saves the
  // vector registers.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && CpuidEcxBit(kBasicLeaf, kF16cBit) &&
         CpuidEcxBit(kBasicLeaf, kMovbeBit) && CpuidEcxBit(kExtendedLeaf, kLzcntBit);
#else
  return false;
#endif
}

const TVoiceKernels& FastestKernels() {
#if defined(QV_HAVE_X86V4_KERNELS)
  if (ProcessorRunsX86V4()) return VoiceKernelsX86V4;
#endif
#if defined(QV_HAVE_X86V3_KERNELS)
  if (ProcessorRunsX86V3()) return VoiceKernelsX86V3;
#endif
  return VoiceKernelsBaseline;
}

// The set a slot of few voices runs in place of `kernels`: with 512-bit
// vectors a loop over 8 voices never runs its vector body, and its set-up
// and tail cost more than the wider vectors save (measured: the
// subtractive voice took 5 % more time at 8 voices, 4 % less at 16 and 20 %
// less at 64).
const TVoiceKernels& NarrowOf(const TVoiceKernels& kernels) {
#if defined(QV_HAVE_X86V4_KERNELS)
  if (&kernels == &VoiceKernelsX86V4) return VoiceKernelsX86V3;
#endif
  return kernels;
}

// The types whose loops the 512-bit build makes slower (measured at 64
// voices: 10 to 70 % more time): the sines and the exponentials (a table or
// a library call a voice, which takes each value out of the wider vector),
// the voice combiner (one sum of eight lanes), the second relay, the timer
// (events sent a voice at a time) and the one-breakpoint shaper. They keep
// the narrower set's loops.
bool WideLoses(int32_t type) {
  static constexpr TModuleKey kTypes[] = {kTypeSine,
                                          kTypeSineFm,
                                          kTypeSineSync,
                                          kTypeAudioLevelToGain,
                                          kTypeAudioPitchToHz,
                                          kTypeAudioVoiceCombiner,
                                          kTypeRelay2,
                                          kTypeTimer,
                                          kTypeShaper1Bp};
  for (TModuleKey t : kTypes)
    if (t.Index() == type) return true;
  return false;
}

// The build whose loop a slot of `type` and `voices` voices runs when
// `kernels` are in use.
const TVoiceKernels& LoopBuild(const TVoiceKernels& kernels, int32_t type, int32_t voices) {
  return voices >= kWideKernelsFromVoices && !WideLoses(type) ? kernels : NarrowOf(kernels);
}

// Loop i of `kernels` as a slot of `voices` voices runs it.
const TVoiceLoop& LoopFor(const TVoiceKernels& kernels, int32_t i, int32_t voices) {
  return LoopBuild(kernels, kernels.loops[i].type.Index(), voices).loops[i];
}

// Loop i of `kernels` or of their narrower set: the routine installed for
// it in a table or a slot.
bool IsLoopOf(const TVoiceKernels& kernels, int32_t i, TAudioRoutine routine) {
  return routine == kernels.loops[i].routine || routine == NarrowOf(kernels).loops[i].routine;
}

// The sums, products and mixers of more than two inputs: their kernels
// take the input count.
template <int N> void SumLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[N];
  for (int k = 0; k < N; ++k) in[k] = InputRow(r, AudioOperandsIn::kFirst + k);
  VoiceKernelsFor(r->voices).sum(r->voices, N, in, Floats(r->state, QV_WORD_AT(OutState, out)));
}

template <int N> void ProductLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[N];
  for (int k = 0; k < N; ++k) in[k] = InputRow(r, AudioOperandsIn::kFirst + k);
  VoiceKernelsFor(r->voices).product(r->voices, N, in, Floats(r->state, QV_WORD_AT(OutState, out)));
}

template <int N> void MixerLoop() {
  using State = MixerState<N>;
  const TEngineRecord* r = SlotRecord();
  const float* in[N];
  const float* gain[N];
  for (int k = 0; k < N; ++k) {
    in[k] = InputRow(r, MixerIn::kIn1 + k);
    gain[k] = Floats(r->state, QV_WORD_AT(State, gain) + k);
  }
  VoiceKernelsFor(r->voices).mixer(r->voices, N, in, gain, Floats(r->state, QV_WORD_AT(State, out)));
}

// Installs the voice loops built with `kernels` (a slot of few voices
// takes its set's narrower counterpart, VoiceLoopFor).
void InstallKernelLoops(TRoutineTables& t, const TVoiceKernels& kernels) {
  for (int32_t i = 0; i < kernels.loopCount; ++i) {
    const TVoiceLoop& loop = LoopFor(kernels, i, kWideKernelsFromVoices);
    if (loop.fromVoices > 0) Install(t, loop.type, loop.routine, loop.fromVoices);
    else Install(t, loop.type, loop.routine);
  }
}

// Where a voice loop built with `from` (or with its narrower set) is
// installed (in the tables, in the slots), its counterpart built with `to`
// for as many voices takes its place.
void SwapKernelLoops(TRoutineTables& t, const TVoiceKernels& from, const TVoiceKernels& to) {
  for (int32_t i = 0; i < from.loopCount && i < to.loopCount; ++i) {
    const TVoiceLoop& now = LoopFor(to, i, kWideKernelsFromVoices);
    if (from.loops[i].type.Index() != now.type.Index()) continue; // never: one source builds every list
    if (IsLoopOf(from, i, t.audio[now.type])) t.audio[now.type] = now.routine;
    if (IsLoopOf(from, i, t.voiceLoop[now.type])) t.voiceLoop[now.type] = now.routine;
    TSlotTables& s = EngineSlots;
    for (int32_t slot = 0; slot < s.count; ++slot)
      if (IsLoopOf(from, i, s.routines[slot])) s.routines[slot] = LoopFor(to, i, s.voices[slot]).routine;
  }
}

} // namespace

void InstallVoiceLoops(TRoutineTables& t) {
  activeKernels = &FastestKernels();
  t.perVoice = t.audio;
  InstallKernelLoops(t, *activeKernels);
  Install(t, kTypeAudioSum3, SumLoop<3>);
  Install(t, kTypeAudioSum4, SumLoop<4>);
  Install(t, kTypeAudioSum6, SumLoop<6>);
  Install(t, kTypeAudioSum8, SumLoop<8>);
  Install(t, kTypeAudioProduct3, ProductLoop<3>);
  Install(t, kTypeAudioProduct4, ProductLoop<4>);
  Install(t, kTypeAudioProduct6, ProductLoop<6>);
  Install(t, kTypeMixer3, MixerLoop<3>);
  Install(t, kTypeMixer4, MixerLoop<4>);
  Install(t, kTypeMixer5, MixerLoop<5>);
  Install(t, kTypeMixer6, MixerLoop<6>);
  Install(t, kTypeMixer8, MixerLoop<8>);
  InstallEnvelopeLoops(t);
  InstallSamplerLoops(t);
  InstallDelayLoops(t);
  InstallGrainLoops(t);
  InstallSourceLoops(t);
}

const TVoiceKernels& ActiveVoiceKernels() { return *activeKernels; }

const TVoiceKernels& VoiceKernelsFor(int32_t voices) {
  return voices >= kWideKernelsFromVoices ? *activeKernels : NarrowOf(*activeKernels);
}

const TVoiceKernels& NarrowVoiceKernels() { return NarrowOf(*activeKernels); }

const TVoiceKernels& VoiceLoopKernels(int32_t type, int32_t voices) {
  return LoopBuild(*activeKernels, type, voices);
}

TAudioRoutine VoiceLoopFor(TAudioRoutine routine, int32_t voices) {
  const TVoiceKernels& active = *activeKernels;
  if (&NarrowOf(active) == &active || !routine) return routine;
  for (int32_t i = 0; i < active.loopCount; ++i)
    if (IsLoopOf(active, i, routine)) return LoopFor(active, i, voices).routine;
  return routine;
}

int32_t RunnableVoiceKernelCount() { return 1 + (ProcessorRunsX86V3() ? 1 : 0) + (ProcessorRunsX86V4() ? 1 : 0); }

const TVoiceKernels& RunnableVoiceKernels(int32_t i) {
#if defined(QV_HAVE_X86V4_KERNELS)
  if (i > 1 && ProcessorRunsX86V4()) return VoiceKernelsX86V4;
#endif
#if defined(QV_HAVE_X86V3_KERNELS)
  if (i > 0 && ProcessorRunsX86V3()) return VoiceKernelsX86V3;
#endif
  return VoiceKernelsBaseline;
}

void UseVoiceKernels(TRoutineTables& t, const TVoiceKernels& kernels) {
  SwapKernelLoops(t, *activeKernels, kernels);
  activeKernels = &kernels;
}
