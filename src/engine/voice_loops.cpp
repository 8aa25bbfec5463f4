#include "src/engine/voice_loops.h"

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
#if defined(QV_HAVE_X86V3_KERNELS)
  if (ProcessorRunsX86V3()) return VoiceKernelsX86V3;
#endif
  return VoiceKernelsBaseline;
}

// The sums, products and mixers of more than two inputs: their kernels
// take the input count.
template <int N> void SumLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[N];
  for (int k = 0; k < N; ++k) in[k] = InputRow(r, AudioOperandsIn::kFirst + k);
  activeKernels->sum(r->voices, N, in, Floats(r->state, QV_WORD_AT(OutState, out)));
}

template <int N> void ProductLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[N];
  for (int k = 0; k < N; ++k) in[k] = InputRow(r, AudioOperandsIn::kFirst + k);
  activeKernels->product(r->voices, N, in, Floats(r->state, QV_WORD_AT(OutState, out)));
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
  activeKernels->mixer(r->voices, N, in, gain, Floats(r->state, QV_WORD_AT(State, out)));
}

// Installs the voice loops built with `kernels`.
void InstallKernelLoops(TRoutineTables& t, const TVoiceKernels& kernels) {
  for (int32_t i = 0; i < kernels.loopCount; ++i) {
    const TVoiceLoop& loop = kernels.loops[i];
    if (loop.fromVoices > 0) Install(t, loop.type, loop.routine, loop.fromVoices);
    else Install(t, loop.type, loop.routine);
  }
}

// Where a voice loop built with `from` is installed (in the tables, in the
// slots), its counterpart built with `to` takes its place.
void SwapKernelLoops(TRoutineTables& t, const TVoiceKernels& from, const TVoiceKernels& to) {
  for (int32_t i = 0; i < from.loopCount && i < to.loopCount; ++i) {
    const TVoiceLoop &old = from.loops[i], &now = to.loops[i];
    if (old.type.Index() != now.type.Index()) continue; // never: one source builds both lists
    if (t.audio[old.type] == old.routine) t.audio[now.type] = now.routine;
    if (t.voiceLoop[old.type] == old.routine) t.voiceLoop[now.type] = now.routine;
    TSlotTables& s = EngineSlots;
    for (int32_t slot = 0; slot < s.count; ++slot)
      if (s.routines[slot] == old.routine) s.routines[slot] = now.routine;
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

int32_t RunnableVoiceKernelCount() { return ProcessorRunsX86V3() ? 2 : 1; }

const TVoiceKernels& RunnableVoiceKernels(int32_t i) {
#if defined(QV_HAVE_X86V3_KERNELS)
  if (i > 0 && ProcessorRunsX86V3()) return VoiceKernelsX86V3;
#endif
  return VoiceKernelsBaseline;
}

void UseVoiceKernels(TRoutineTables& t, const TVoiceKernels& kernels) {
  SwapKernelLoops(t, *activeKernels, kernels);
  activeKernels = &kernels;
}
