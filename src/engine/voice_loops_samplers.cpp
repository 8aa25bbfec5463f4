// The voice-loop routines of the samplers at every quality: each runs the active kernel
// over its slot's voice records. The records stay voice-major (see
// voice_kernels_samplers.h); the rare part of a step, the loop rules, runs
// here, outside the kernels.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"

#include "src/engine/sample_play.h"
#include "src/engine/sampler_routines.h"

namespace {

constexpr int32_t kLoopStart = QV_INPUT_AT(SampleInputs, loopStart);
constexpr int32_t kLoopLength = QV_INPUT_AT(SampleInputs, loopLength);
constexpr int32_t kAmpl = QV_INPUT_AT(SampleInputs, ampl);
constexpr int32_t kFreq = QV_INPUT_AT(SampleInputs, freq);

SamplePlayerState& Player(TWord* record) { return routines::As<SampleVoiceState>(record).player; }

void WrapByFile(TWord* record, float* const*) { WrapPlayerSlow(Player(record), nullptr); }

void WrapByInputs(TWord* record, float* const* in) {
  const LoopInputs loop{in[kLoopStart], in[kLoopLength]};
  WrapPlayerSlow(Player(record), &loop);
}

// An input as the kernels read it: a row or one cell for every voice, else
// (scattered over the voices) null.
TSamplerInput PlannedInput(const TEngineRecord* r, int32_t k) {
  if (k >= r->audioInputs || !r->inputPlans) return {nullptr, 0};
  const TInputPlan& plan = r->inputPlans[k];
  if (plan.kind == kInputScattered) return {nullptr, 0};
  return {plan.base, plan.kind == kInputLinear ? 1 : 0};
}

// The slot's voices and, when the loop reads them at all, the amplitude and
// the frequency (or position) input: whether both come from rows or cells
// chooses the kernel.
template <bool ReadsFreq> TSamplerVoices SlotVoiceRecords(int32_t& way) {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = SlotStates();
  const TSamplerInput ampl = PlannedInput(r, kAmpl);
  const TSamplerInput freq = ReadsFreq ? PlannedInput(r, kFreq) : TSamplerInput{nullptr, 0};
  way = ampl.at && (!ReadsFreq || freq.at) ? 1 : 0;
  return {s.words, s.voiceStride, SlotInputs(), ampl, freq};
}

template <int Q, bool Stereo, int Step> void PlayLoop() {
  int32_t way = 0;
  const TSamplerVoices v = SlotVoiceRecords<Step != kSamplerPlainStep>(way);
  NarrowVoiceKernels().samplers->play[Step][Stereo ? 1 : 0][Q][way](
      SlotVoices(), v, Step == kSamplerLoopStep ? WrapByInputs : WrapByFile);
}

template <int Q, bool Stereo> void LookupLoop() {
  int32_t way = 0;
  const TSamplerVoices v = SlotVoiceRecords<true>(way);
  NarrowVoiceKernels().samplers->lookup[Stereo ? 1 : 0][Q][way](SlotVoices(), v);
}

template <int Step> struct TPlayVariants {
  static constexpr TAudioRoutine kTable[2][3] = {
      {PlayLoop<kPoor, false, Step>, PlayLoop<kGood, false, Step>, PlayLoop<kExcellent, false, Step>},
      {PlayLoop<kPoor, true, Step>, PlayLoop<kGood, true, Step>, PlayLoop<kExcellent, true, Step>}};
};

constexpr TAudioRoutine kLookupVariants[2][3] = {
    {LookupLoop<kPoor, false>, LookupLoop<kGood, false>, LookupLoop<kExcellent, false>},
    {LookupLoop<kPoor, true>, LookupLoop<kGood, true>, LookupLoop<kExcellent, true>}};

} // namespace

TAudioRoutine FindSamplerLoop(int32_t type, bool stereo, int32_t quality) {
  const int32_t q = QualityIndex(quality);
  const int32_t c = stereo ? 1 : 0;
  switch (type) {
  // "Sampler" and "Sampler FM" play mono whatever the sound.
  case kTypeSampler.type: return TPlayVariants<kSamplerPlainStep>::kTable[0][q];
  case kTypeSamplerFm.type: return TPlayVariants<kSamplerFmStep>::kTable[0][q];
  case kTypeSamplerLoop.type: return TPlayVariants<kSamplerLoopStep>::kTable[c][q];
  case kTypeSampleLookup.type: return kLookupVariants[c][q];
  case kTypeBeatLoop.type:
  case kTypeResynth.type:
  case kTypePitchFormer.type: return FindGrainLoop(type, stereo, q);
  default: return nullptr;
  }
}

// The loop at 'Good' is the type's entry until the module's quality and
// sound choose the variant (FindSampleRoutine); entered as the type's voice
// loop, so that a module of one voice keeps the per-voice routine. The
// records stay voice-major: the types are not marked word-major.
void InstallSamplerLoops(TRoutineTables& t) {
  const auto install = [&t](TModuleKey type, bool stereo) {
    t.audio[type] = t.voiceLoop[type] = FindSamplerLoop(type.Index(), stereo, kGood);
  };
  const TModuleKey oneShot[] = {kTypeSampler, kTypeSamplerFm, kTypeSampleLookup};
  for (TModuleKey type : oneShot) install(type, false);
  install(kTypeSamplerLoop, true);
}
