// The voice-loop routines of "Resynth", "Pitch Former" and "Beat Loop" at
// every quality: each runs the active kernel over its slot's voice records.
// The records stay voice-major (see voice_kernels_grains.h). What cannot run
// across the voices stays one voice's call, outside the kernels: a grain's
// start (it selects the voice's sample by its key, asks the sound's analysis
// for a period, and sends the voice's position and length events) and a
// grain's window running out (it may bind the sample's start again). Both
// are rare against the frames of a grain. The clock's ticks and the gates
// that start a "Beat Loop" or a chain are events, not part of the routine.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/module_types.h"

#include "src/engine/sample_play.h"
#include "src/engine/sampler_routines.h"

namespace {

// The kernels are asked for first: the slot's data is read after the call.
const TGrainKernels& Kernels() { return *NarrowVoiceKernels().grains; }

TGrainRecords SlotRecords() {
  const TStateWords& s = SlotStates();
  return {s.words, s.voiceStride};
}

void StartResynth(TWord* record, float* const* in, int32_t count) {
  StartResynthGrain(routines::As<ResynthVoiceState>(record), GrainInputs{in, count});
}

void StartPitchFormer(TWord* record, float* const* in, int32_t count) {
  StartPitchFormerGrain(routines::As<ResynthVoiceState>(record), GrainInputs{in, count});
}

template <int Q, bool Stereo, bool Resynth> void ChainLoop() {
  const TGrainKernels& kernels = Kernels();
  kernels.chain[Stereo ? 1 : 0][Q](SlotVoices(), SlotRecords(), SlotInputs(), SlotRecord()->audioInputs,
                                   Resynth ? StartResynth : StartPitchFormer, EndGrainWindow);
}

template <int Q, bool Stereo> void BeatLoopLoop() {
  const TGrainKernels& kernels = Kernels();
  kernels.beatLoop[Stereo ? 1 : 0][Q](SlotVoices(), SlotRecords(), EndGrainWindow);
}

template <bool Resynth> struct TChainVariants {
  static constexpr TAudioRoutine kTable[2][3] = {
      {ChainLoop<kPoor, false, Resynth>, ChainLoop<kGood, false, Resynth>, ChainLoop<kExcellent, false, Resynth>},
      {ChainLoop<kPoor, true, Resynth>, ChainLoop<kGood, true, Resynth>, ChainLoop<kExcellent, true, Resynth>}};
};

constexpr TAudioRoutine kBeatLoopVariants[2][3] = {
    {BeatLoopLoop<kPoor, false>, BeatLoopLoop<kGood, false>, BeatLoopLoop<kExcellent, false>},
    {BeatLoopLoop<kPoor, true>, BeatLoopLoop<kGood, true>, BeatLoopLoop<kExcellent, true>}};

} // namespace

TAudioRoutine FindGrainLoop(int32_t type, bool stereo, int32_t quality) {
  const int32_t q = QualityIndex(quality);
  const int32_t c = stereo ? 1 : 0;
  switch (type) {
  case kTypeResynth.type: return TChainVariants<true>::kTable[c][q];
  case kTypePitchFormer.type: return TChainVariants<false>::kTable[c][q];
  case kTypeBeatLoop.type: return kBeatLoopVariants[c][q];
  default: return nullptr;
  }
}

// The loop at 'Good' in stereo is the type's entry until the module's
// quality and sound choose the variant (FindSampleRoutine); entered as the
// type's voice loop, so that a module of one voice keeps the per-voice
// routine. The records stay voice-major: the types are not marked
// word-major.
void InstallGrainLoops(TRoutineTables& t) {
  const TModuleKey types[] = {kTypeResynth, kTypePitchFormer, kTypeBeatLoop};
  for (TModuleKey type : types)
    t.audio[type] = t.voiceLoop[type] = FindGrainLoop(type.Index(), true, kGood);
}
