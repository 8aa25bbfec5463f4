// "Sampler", "Sampler FM", "Sampler Loop" and "Lookup": voice set-ups, the
// routine variants (kernel x channel layout, each a routine of its own, made
// from one template) and their pitch, trigger and gate events.
#include "src/engine/module_types.h"
#include "src/engine/sampler_routines.h"

#include <iterator>

#include "src/audio/samplemap.h"
#include "src/engine/convert.h"
#include "src/engine/event_ids.h"
#include "src/engine/event_routines.h"

namespace {

constexpr int32_t kAmpl = QV_INPUT_AT(SampleInputs, ampl);
constexpr int32_t kFreq = QV_INPUT_AT(SampleInputs, freq);
constexpr int32_t kStart = QV_INPUT_AT(SampleInputs, start);
constexpr int32_t kSelect = QV_INPUT_AT(SampleInputs, select);
constexpr int32_t kLoopStart = QV_INPUT_AT(SampleInputs, loopStart);
constexpr int32_t kLoopLength = QV_INPUT_AT(SampleInputs, loopLength);

SampleVoiceState& Sample(TWord* state) { return routines::As<SampleVoiceState>(state); }

// The channel pointers of the attached sample, the silent run without one.
void BindChannels(SampleVoiceState& s) {
  const float* left = SampleChannel(s.player.core.entry, 0);
  s.left = left ? left : SilentSamples;
  s.right = left ? SampleChannel(s.player.core.entry, 1) : SilentSamples;
}

void SendLength(SampleVoiceState& s) {
  PlayerCore& p = s.player.core;
  if (!p.entry) return;
  // The value sent is the length in milliseconds, since the two factors of 1000 cancel: 44100
  // frames at 44.1 frames per ms gives 1000. A voice without an entry sends nothing.
  SendVoiceEvent(s.header, SamplerOut::kLength, float(p.length) * 1000.0f / (p.framesPerMs * 1000.0f));
}

// An input of a record's voice, null when the record has none there.
const float* InputOf(TEngineRecord* r, int32_t voice, int32_t k) {
  // Null when the record has no input table or k is past its audio inputs; the voice index itself
  // is not checked here.
  if (!r->inputs || k >= r->audioInputs) return nullptr;
  return r->inputs[voice][k];
}

float ValueOf(TEngineRecord* r, int32_t voice, int32_t k, float fallback) {
  // The fallback stands only for an unconnected input (null or the shared zero cell); a connected
  // input that carries 0 gives 0.
  const float* p = InputOf(r, voice, k);
  return p && p != &EngineZeroCell ? *p : fallback;
}

} // namespace

void BindVoiceEvents(VoiceEventHeader& header, IEngineModule* module, int32_t voice) {
  // Without a module the record stays null, so SendVoiceEvent then only stores the value in the
  // voice's output word.
  header.record = module ? module->GetEngineRecord() : nullptr;
  header.voice = voice;
}

namespace {

// While a set-up works on a copy of a voice's record, the events it sends
// wait until the copy is back in place: a patch may route the voice's
// "Len" to its own pitch or trigger, whose event then works on the voice's
// words, not on words the copy would overwrite. Set-ups send one event; a
// set-up sending more than the few kept sends the rest at once.
class TDeferredVoiceEvents {
public:
  TDeferredVoiceEvents() { active = true; }
  // Deactivates and clears the queue before sending, so an event that the sent events cause in
  // turn goes out at once instead of being kept again.
  ~TDeferredVoiceEvents() {
    active = false;
    const int32_t n = count;
    count = 0;
    for (int32_t i = 0; i < n; ++i) SendEvent(events[i].record, events[i].output, events[i].voice, events[i].value);
  }
  TDeferredVoiceEvents(const TDeferredVoiceEvents&) = delete;
  TDeferredVoiceEvents& operator=(const TDeferredVoiceEvents&) = delete;
  // Keeps the event while a set-up runs on a copy: true when kept.
  static bool Keep(TEngineRecord* record, int32_t output, int32_t voice, float value) {
    // False when no set-up is on a copy or the queue is full; the caller then sends the event
    // itself.
    if (!active || count >= kKept) return false;
    events[count++] = {record, output, voice, value};
    return true;
  }

private:
  static constexpr int32_t kKept = 4;
  struct TEvent {
    TEngineRecord* record;
    int32_t output;
    int32_t voice;
    float value;
  };
  // Per thread, so a set-up on one thread never queues into or flushes another thread's events.
  static thread_local bool active;
  static thread_local int32_t count;
  static thread_local TEvent events[kKept];
};
thread_local bool TDeferredVoiceEvents::active = false;
thread_local int32_t TDeferredVoiceEvents::count = 0;
thread_local TDeferredVoiceEvents::TEvent TDeferredVoiceEvents::events[kKept];

} // namespace

void SendVoiceEvent(VoiceEventHeader& header, int32_t output, float v) {
  // The output word is written only for an index inside eventOut; the event itself is still sent
  // whenever a record is bound and it is not kept.
  if (output >= 0 && output < int32_t(std::size(header.eventOut))) header.eventOut[output].f = v;
  if (!header.record || TDeferredVoiceEvents::Keep(header.record, output, header.voice, v)) return;
  SendEvent(header.record, output, header.voice, v);
}

// ---------------------------------------------------------------------------
// Voice set-ups

void RunVoiceSetup(TVoiceSetup setup, TEngineRecord* r, IEngineModule* module, int32_t voice) {
  // Nothing runs without a set-up, a record, state words, or for a voice outside 0 .. voices-1.
  if (!setup || !r || !r->state || voice < 0 || voice >= r->voices) return;
  // Voice-major state: the set-up works directly on the voice's own contiguous words, and its
  // events go out at once.
  if (!r->state.IsWordMajor()) return setup(r->state.Contiguous(voice), module, voice);
  // Only the sample players are laid out word-major among the types with a
  // set-up; their record is the largest a copy takes.
  if (r->stateWords > QV_WORDS_OF(SampleVoiceState)) return;
  // Constructed first, gone last: the copy is written back before the
  // set-up's events go out.
  TDeferredVoiceEvents events;
  TVoiceCopy<SampleVoiceState> copy(r, voice);
  // The set-up writes only the copy's words; they reach the state when the copy is destroyed.
  setup(copy.Words(), module, voice);
}

void InitTableVoice(TWord* state, IEngineModule* module, int32_t voice) {
  // Channels are bound from whatever entry the core holds at this point; without one both sides
  // read the silent run.
  SampleVoiceState& s = Sample(state);
  BindVoiceEvents(s.header, module, voice);
  BindSampleSource(s.player, module);
  BindChannels(s);
}

void InitSingleSampleVoice(TWord* state, IEngineModule* module, int32_t voice) {
  InitTableVoice(state, module, voice);
  SampleVoiceState& s = Sample(state);
  // This type selects with key 0, ignoring the voice's stored key; the channels are bound again
  // because the entry changed.
  AttachSampleEntry(s.player.core, SelectEntry(s.player.core, 0.0f));
  BindChannels(s);
  SendLength(s);
}

void InitMappedSampleVoice(TWord* state, IEngineModule* module, int32_t voice) {
  InitTableVoice(state, module, voice);
  SampleVoiceState& s = Sample(state);
  // Selects by the key last stored by the pitch event, attaching without loop points.
  AttachSampleEntry(s.player.core, SelectEntry(s.player.core, s.key));
  BindChannels(s);
  SendLength(s);
}

void InitMappedLoopSampleVoice(TWord* state, IEngineModule* module, int32_t voice) {
  InitTableVoice(state, module, voice);
  SampleVoiceState& s = Sample(state);
  AttachSampleWithLoop(s.player, SelectEntry(s.player.core, s.key));
  BindChannels(s);
  SendLength(s);
}

void InitMappedSampleVoice2(TWord* state, IEngineModule* module, int32_t voice) {
  InitTableVoice(state, module, voice);
  SampleVoiceState& s = Sample(state);
  TEngineRecord* r = module ? module->GetEngineRecord() : nullptr;
  // The Select input's value replaces the stored key when it is connected; a module without a
  // record uses the stored key.
  const float key = r ? ValueOf(r, voice, kSelect, s.key) : s.key;
  AttachSampleWithLoop(s.player, SelectEntry(s.player.core, key));
  BindChannels(s);
  SendLength(s);
}

// ---------------------------------------------------------------------------
// Routines

namespace {

// How a playing voice moves: by its increment, by the Freq input added to the ratio times the
// signed step, or by the increment with wraps checked against the Loop Start and Loop Length
// inputs.
enum EStep { kPlainStep, kFmStep, kLoopStep };

// Every sample the held declick value decays and is added to the output, so a start or stop does
// not jump; a stopped voice outputs only the decaying held value.
template <int Q, bool Stereo, int Step> void SamplerRoutine() {
  EachVoice<SampleVoiceState>([](SampleVoiceState& s, float* const* in) {
    PlayerCore& p = s.player.core;
    DeclickOutput& o = p.out;
    // The mono variant derives right from left, so both sides stay equal.
    if constexpr (Stereo) DecayHeld(o);
    else DecayHeldMono(o);
    // Direction 0 is the stopped state StopPlayer leaves.
    if (p.direction != 0) {
      const float a = *in[kAmpl];
      if constexpr (Stereo) {
        o.currentLeft = Kernel<Q>(s.left, p.position, p.fraction) * a + o.heldLeft;
        o.currentRight = Kernel<Q>(s.right, p.position, p.fraction) * a + o.heldRight;
      } else {
        o.currentLeft = o.currentRight = Kernel<Q>(s.left, p.position, p.fraction) * a + o.heldLeft;
      }
      if constexpr (Step == kPlainStep) AdvancePlayer(p);
      else AdvancePlayerFM(p, *in[kFreq]);
      // Only the loop variant takes its bounds from the inputs; the others wrap on the sound
      // file's loop.
      if constexpr (Step == kLoopStep) WrapPlayerFromInputs(s.player, {in[kLoopStart], in[kLoopLength]});
      else WrapPlayer(s.player);
    } else if constexpr (Stereo) {
      o.currentLeft = o.heldLeft;
      o.currentRight = o.heldRight;
    } else {
      o.currentLeft = o.currentRight = o.heldLeft;
    }
  });
}

template <int Q, bool Stereo> void LookupRoutine() {
  EachVoice<SampleVoiceState>([](SampleVoiceState& s, float* const* in) {
    PlayerCore& p = s.player.core;
    // The Freq input is read as a position in ms: 10 ms at 44.1 frames per ms gives x = 441.0,
    // index 441, fraction 0.
    const float x = p.framesPerMs * *in[kFreq];
    int32_t index = TruncToInt(x);
    float f = x - float(index);
    // A fraction outside 0 .. 1 (NaN among them) becomes 0, and the index is clamped to the
    // sample's frames; the kernels' reads past it fall in the margin frames.
    if (!(f >= 0.0f && f < 1.0f)) f = 0.0f;
    if (index < 0) index = 0;
    if (index >= p.length) index = p.length - 1;
    // No held value is added here: a lookup has no play state to declick.
    const float a = *in[kAmpl];
    if constexpr (Stereo) {
      p.out.currentLeft = Kernel<Q>(s.left, index, f) * a;
      p.out.currentRight = Kernel<Q>(s.right, index, f) * a;
    } else {
      p.out.currentLeft = p.out.currentRight = Kernel<Q>(s.left, index, f) * a;
    }
  });
}

template <template <int, bool> class R> struct TVariants {
  // Rows are mono (0) and stereo (1), columns are the qualities 'Poor', 'Good', 'Excellent'.
  static constexpr TAudioRoutine kTable[2][3] = {
      {R<kPoor, false>::Run, R<kGood, false>::Run, R<kExcellent, false>::Run},
      {R<kPoor, true>::Run, R<kGood, true>::Run, R<kExcellent, true>::Run}};
};

template <int Q, bool Stereo> struct TSampler {
  // Both rows give the mono routine: Stereo is ignored, so these types play mono only.
  static void Run() { SamplerRoutine<Q, false, kPlainStep>(); }
};
template <int Q, bool Stereo> struct TSamplerFm {
  static void Run() { SamplerRoutine<Q, false, kFmStep>(); }
};
template <int Q, bool Stereo> struct TSamplerLoop {
  // Only the loop type and the lookup follow Stereo.
  static void Run() { SamplerRoutine<Q, Stereo, kLoopStep>(); }
};
template <int Q, bool Stereo> struct TLookup {
  static void Run() { LookupRoutine<Q, Stereo>(); }
};

// ---------------------------------------------------------------------------
// Events

void SamplerPitch(TEngineRecord* r, int32_t voice, float value) {
  WithVoiceRecord<SampleVoiceState>(r, voice, [value](SampleVoiceState& s) {
    // The key is kept for the entry selection of the next trigger or set-up.
    s.key = value;
    SetPitchHz(s.player.core, value);
  });
}

// Re-selects the voice's entry and triggers (or releases) the player.
template <bool WithLoop, bool StartInput, bool LoopInputsToo>
void SamplerTrigger(TEngineRecord* r, int32_t voice, float value) {
  // Triggers arriving while the engine resets are dropped.
  if (EngineResetting()) return;
  WithVoiceRecord<SampleVoiceState>(r, voice, [r, voice, value](SampleVoiceState& s) {
    PlayerCore& p = s.player.core;
    // Only an on gate re-selects the entry, rebinds the channels and recomputes the pitch from the
    // stored p.pitch; an off gate goes straight to the trigger call as a release.
    if (IsOn(value)) {
      float key = s.key;
      // Only the loop-gate variant lets the Select input override the stored key.
      if (LoopInputsToo) key = ValueOf(r, voice, kSelect, key);
      IAudioFileMapEntry* entry = SelectEntry(p, key);
      if (WithLoop) AttachSampleWithLoop(s.player, entry);
      else AttachSampleEntry(p, entry);
      BindChannels(s);
      SetPitchHz(p, p.pitch);
    }
    // An unconnected or absent Start input starts at 0 ms.
    const float startMs = StartInput ? ValueOf(r, voice, kStart, 0.0f) : 0.0f;
    if (LoopInputsToo)
      TriggerPlayerFromInputs(s.player, value, startMs,
                              {InputOf(r, voice, kLoopStart), InputOf(r, voice, kLoopLength)});
    else TriggerPlayer(s.player, value, startMs);
  });
}

} // namespace

TAudioRoutine FindSampleRoutine(int32_t type, bool stereo, int32_t quality, int32_t voices) {
  // The sample players' loops pay for themselves from two voices on (they
  // have no later start in the routine tables).
  if (voices > 1)
    if (TAudioRoutine loop = FindSamplerLoop(type, stereo, quality)) return loop;
  return FindPerVoiceSampleRoutine(type, stereo, quality);
}

TAudioRoutine FindPerVoiceSampleRoutine(int32_t type, bool stereo, int32_t quality) {
  // Out-of-range qualities are clamped: -1 becomes 'Poor', 5 becomes 'Excellent'.
  const int32_t q = QualityIndex(quality);
  switch (type) {
  // Stereo is not consulted: row 0 for these two types.
  case kTypeSampler.type: return TVariants<TSampler>::kTable[0][q];
  case kTypeSamplerFm.type: return TVariants<TSamplerFm>::kTable[0][q];
  case kTypeSamplerLoop.type: return TVariants<TSamplerLoop>::kTable[stereo ? 1 : 0][q];
  case kTypeSampleLookup.type: return TVariants<TLookup>::kTable[stereo ? 1 : 0][q];
  case kTypeBeatLoop.type:
  case kTypeResynth.type:
  // The grain types get the quality already clamped.
  case kTypePitchFormer.type: return FindGrainRoutine(type, stereo, q);
  default: return nullptr;
  }
}

bool IsChosenByQuality(int32_t type) {
  switch (type) {
  case kTypeModDelay.type:
  case kTypeSampler.type:
  case kTypeSamplerFm.type:
  case kTypeSamplerLoop.type:
  case kTypeSampleLookup.type:
  case kTypeGrainDelay.type:
  case kTypeBeatLoop.type:
  case kTypeResynth.type:
  case kTypePitchFormer.type: return true;
  default: return false;
  }
}

bool IsChosenByStereo(int32_t type) {
  return type == kTypeSamplerLoop.type || type == kTypeSampleLookup.type || type == kTypeBeatLoop.type ||
         type == kTypeResynth.type || type == kTypePitchFormer.type;
}

TVoiceSetup FindVoiceSetup(int32_t type) {
  switch (type) {
  case kTypeStaticDelay.type: return InitBufferVoice;
  case kTypeTapedeck1.type: return InitRecorderVoice;
  case kTypeTapedeck2.type: return InitRecorderVoiceAlt;
  case kTypeModDelay.type: return InitDelayVoice;
  case kTypeSampler.type: return InitMappedSampleVoice;
  // "Sampler FM" uses the set-up that attaches loop points, and "Sampler Loop" the one that reads
  // its Select input, matching their trigger events below.
  case kTypeSamplerFm.type: return InitMappedLoopSampleVoice;
  case kTypeSamplerLoop.type: return InitMappedSampleVoice2;
  case kTypeSampleLookup.type: return InitSingleSampleVoice;
  case kTypeScope.type: return InitBufferPositionVoice;
  case kTypeDiffuserDelay.type: return InitBufferReaderVoice;
  case kTypeGrainDelay.type: return InitGrainVoice;
  case kTypeBeatLoop.type: return InitDualSampleVoice2;
  case kTypeResynth.type: return InitDualSampleVoice;
  case kTypePitchFormer.type: return InitDualSampleVoiceAlias;
  case kTypeDemux.type: return InitTableVoice;
  default: return nullptr;
  }
}

void InstallSamplerRoutines(TRoutineTables& t) {
  const TModuleKey oneShot[] = {kTypeSampler, kTypeSamplerFm, kTypeSampleLookup};
  const TModuleKey looping[] = {kTypeSamplerLoop, kTypeBeatLoop, kTypeResynth, kTypePitchFormer};
  // The per-voice routines, kept as the reference of the voice loops that
  // InstallSamplerLoops puts over them.
  for (TModuleKey type : oneShot) t.audio[type] = FindPerVoiceSampleRoutine(type.Index(), false, kGood);
  for (TModuleKey type : looping) t.audio[type] = FindPerVoiceSampleRoutine(type.Index(), true, kGood);
  t.event[evSamplerPitch] = SamplerPitch;
  // Variant flags are loop points, Start input, and Select plus loop inputs: plain trigger none,
  // FM trigger the first two, loop gate all three.
  t.event[evSamplerTrigger] = SamplerTrigger<false, false, false>;
  t.event[evSamplerFmTrigger] = SamplerTrigger<true, true, false>;
  t.event[evSamplerLoopGate] = SamplerTrigger<true, true, true>;
  InstallGrainEvents(t);
}
