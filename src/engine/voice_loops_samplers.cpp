// The voice-loop routines of the samplers at every quality: each runs the
// active kernel over its slot's voices. The sample players' state is laid
// out word-major; the rare part of a step, the loop rules, runs here on a
// copy of the voice's record, outside the kernels. "Lookup" keeps
// voice-major records (see voice_kernels_samplers.h).
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/module_types.h"

#include "src/engine/sample_play.h"
#include "src/engine/sampler_routines.h"

namespace {

constexpr int32_t kLoopStart = QV_INPUT_AT(SampleInputs, loopStart);
constexpr int32_t kLoopLength = QV_INPUT_AT(SampleInputs, loopLength);
constexpr int32_t kAmpl = QV_INPUT_AT(SampleInputs, ampl);
constexpr int32_t kFreq = QV_INPUT_AT(SampleInputs, freq);

// The loop rules on voice v of the running slot: by the sound file's loop,
// or by the loop inputs.
void WrapByFile(int32_t v) {
  TVoiceCopy<SampleVoiceState> s(SlotRecord(), v);
  WrapPlayerSlow((*s).player, nullptr);
}

void WrapByInputs(int32_t v) {
  float* const* in = SlotInputs()[v];
  const LoopInputs loop{in[kLoopStart], in[kLoopLength]};
  TVoiceCopy<SampleVoiceState> s(SlotRecord(), v);
  WrapPlayerSlow((*s).player, &loop);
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

// An input as a row of the voices, or null when it comes through the
// voices' pointers (neither a plain row nor one value for all).
const float* RowOrNull(const TEngineRecord* r, int32_t k) {
  return r->inputPlans[k].kind == kInputScattered ? nullptr : voice_loops::Row(r, k);
}

template <int Q, bool Stereo, int Step> void PlayLoop() {
  const TEngineRecord* r = voice_loops::Record();
  const TSamplerRows v{r->state.words, r->state.wordStride, RowOrNull(r, kAmpl),
                       Step != kSamplerPlainStep ? RowOrNull(r, kFreq) : nullptr, r->inputs};
  NarrowVoiceKernels().samplers->play[Step][Stereo ? 1 : 0][Q](
      r->voices, v, Step == kSamplerLoopStep ? WrapByInputs : WrapByFile);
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
// loop, so that a module of one voice keeps the per-voice routine (and
// voice-major state). The sample players of two voices and more are laid
// out word-major; "Lookup" keeps voice-major records.
void InstallSamplerLoops(TRoutineTables& t) {
  const auto install = [&t](TModuleKey type, bool stereo, bool wordMajor) {
    t.audio[type] = t.voiceLoop[type] = FindSamplerLoop(type.Index(), stereo, kGood);
    t.wordMajor[type] = wordMajor;
  };
  install(kTypeSampler, false, true);
  install(kTypeSamplerFm, false, true);
  install(kTypeSamplerLoop, true, true);
  install(kTypeSampleLookup, false, false);
}
