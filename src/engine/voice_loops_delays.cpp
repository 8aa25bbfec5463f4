// The voice-loop routines of the delays: each takes its slot's voice
// records and input plans and runs the active kernel over the voices. The
// records stay voice-major (see voice_kernels_delays.h); a grain's start
// runs in delay_routines.cpp, outside the kernels. A module of one voice
// keeps the per-voice routine (FindBufferRoutine, FindAudioRoutine), which
// is why "Diffuser Delay", the tape decks and the scope, whose modules are
// always mono, have no loop here; so does a static or 'Poor' modulated
// delay of a few voices (see FindBufferRoutine).
//
// Nor has "Event Delay": it holds no line, and it sends an event from
// within a voice's step (see voice_loops_mixing.cpp).
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/module_types.h"

#include "src/engine/sampler_routines.h"

namespace {

// The kernels are asked for first: the slot's data is read after the call.
const TDelayKernels& Kernels() { return *NarrowVoiceKernels().delays; }

TDelayRecords SlotRecords() {
  const TStateWords& s = SlotStates();
  return {s.words, s.voiceStride};
}

// Input k of every voice as the kernels take it; `pointers` is set when the
// wires give it no plain array or single cell.
TDelayInput Input(const TEngineRecord* r, int32_t k, int32_t& pointers) {
  const TInputPlan& plan = r->inputPlans[k];
  pointers |= plan.kind == kInputScattered ? 1 : 0;
  return {plan.base, plan.kind == kInputLinear ? 1 : 0};
}

int32_t AskAhead(int32_t voices) { return voices > kDelayVoicesFollowed ? 1 : 0; }

void FixedLoop() {
  const TDelayKernels& kernels = Kernels();
  const int32_t voices = SlotVoices();
  int32_t pointers = 0;
  const TDelayInput in = Input(SlotRecord(), QV_INPUT_AT(StaticDelayInputs, in), pointers);
  kernels.fixed[AskAhead(voices)][pointers](voices, SlotRecords(), SlotInputs(), in);
}

template <bool Interpolated> void ModulatedLoop() {
  const TDelayKernels& kernels = Kernels();
  const float framesPerMs = DelayFramesPerMs();
  const TEngineRecord* r = SlotRecord();
  const int32_t voices = SlotVoices();
  int32_t pointers = 0;
  const TDelayInput in = Input(r, QV_INPUT_AT(DelayInputs, in), pointers);
  const TDelayInput delay = Input(r, QV_INPUT_AT(DelayInputs, delay), pointers);
  kernels.modulated[Interpolated ? 1 : 0][AskAhead(voices)][pointers](voices, SlotRecords(), SlotInputs(), in, delay,
                                                                      framesPerMs);
}

template <int Q> void GrainLoop() {
  const TDelayKernels& kernels = Kernels();
  int32_t pointers = 0;
  const TDelayInput in = Input(SlotRecord(), QV_INPUT_AT(GrainDelayInputs, in), pointers);
  kernels.grain[Q][pointers](SlotVoices(), SlotRecords(), SlotInputs(), in, StartDelayGrain);
}

constexpr TAudioRoutine kGrainLoops[3] = {GrainLoop<kPoor>, GrainLoop<kGood>, GrainLoop<kExcellent>};

} // namespace

TAudioRoutine FindDelayLoop(int32_t type, int32_t quality) {
  const int32_t q = QualityIndex(quality);
  switch (type) {
  case kTypeStaticDelay.type: return FixedLoop;
  case kTypeModDelay.type: return q == kPoor ? ModulatedLoop<false> : ModulatedLoop<true>;
  case kTypeGrainDelay.type: return kGrainLoops[q];
  default: return nullptr;
  }
}

void InstallDelayLoops(TRoutineTables& t) {
  const TModuleKey polyphonic[] = {kTypeStaticDelay, kTypeModDelay, kTypeGrainDelay};
  // The records stay voice-major: the loops are installed without the
  // word-major layout, and a module of one voice keeps the per-voice routine.
  for (TModuleKey type : polyphonic) {
    const TAudioRoutine loop = FindDelayLoop(type.Index(), kGood);
    t.audio[type] = loop;
    t.voiceLoop[type] = loop;
  }
  // A frame of a store and a plain load: up to the voices the processor
  // follows by itself, the per-voice routine (whose voices the compiler
  // lays out one after the other) is as fast as the loop's call.
  t.loopFromVoices[kTypeStaticDelay] = kDelayVoicesFollowed + 1;
}
