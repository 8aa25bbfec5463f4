// The per-sample routines of the sample-playing types, one per type, channel
// layout and quality, their voice set-ups and their event inputs; and the
// same for the delay, tape deck and scope types.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "src/engine/audio_routine_util.h"
#include "src/engine/engine.h"
#include "src/engine/routine_tables.h"
#include "src/engine/sample_play.h"
#include "src/engine/voice_kernels_delays.h"
#include "src/engine/word.h"

class IEngineModule;

// A voice set-up: (the voice's state words, the module, the voice index).
using TVoiceSetup = void (*)(TWord* state, IEngineModule* module, int32_t voice);

// The voice set-up of a sampler type (130, 131, 135, 136, 170, 173, 174 and
// "Demux" 197), a delay type (79, 120, 165, 166, 169) or a tape deck (80, 81);
// none for other types.
TVoiceSetup FindVoiceSetup(int32_t type);
// The routine for a type, channel layout and quality in a module of `voices`
// voices; none for types whose routine does not change. "Sampler" and
// "Sampler FM" are mono only. From two voices on a type with a voice loop
// runs it; a module of one voice keeps the per-voice routine, as
// FindAudioRoutine gives it.
TAudioRoutine FindSampleRoutine(int32_t type, bool stereo, int32_t quality, int32_t voices);
// The same routines, one voice at a time (the reference of the voice loops),
// and the voice loops alone (none for types without one).
TAudioRoutine FindPerVoiceSampleRoutine(int32_t type, bool stereo, int32_t quality);
TAudioRoutine FindSamplerLoop(int32_t type, bool stereo, int32_t quality);
// The voice loops of "Resynth", "Pitch Former" and "Beat Loop" alone (part
// of FindSamplerLoop).
TAudioRoutine FindGrainLoop(int32_t type, bool stereo, int32_t quality);
// The routine of a delay, tape deck or scope type at a quality for a
// module of `voices` voices: the voice loop from two voices on (while the
// type's loop is installed), else the per-voice routine (see
// FindAudioRoutine); a static or 'Poor' modulated delay keeps the per-voice
// routine up to kDelayVoicesFollowed voices. And the two alone.
TAudioRoutine FindBufferRoutine(int32_t type, int32_t quality, int32_t voices);
TAudioRoutine FindPerVoiceBufferRoutine(int32_t type, int32_t quality);
TAudioRoutine FindDelayLoop(int32_t type, int32_t quality);
// A quality as an index of the routine tables: 'Poor', 'Good' or 'Excellent'.
inline int32_t QualityIndex(int32_t quality) { return quality < 0 ? 0 : quality > 2 ? 2 : quality; }
// Whether the routine of the type is chosen by quality (and stereo status).
bool IsChosenByQuality(int32_t type);
bool IsChosenByStereo(int32_t type);

// What the delays' voice loops share with their per-voice routines: the
// frames per millisecond; the voice count from which a routine asks for its
// lines' memory ahead (kDelayVoicesFollowed); a grain's start on one
// voice's record.
inline float DelayFramesPerMs() {
  const float f = EngineConstants.framesPerMs;
  return f > 0.0f ? f : 44.1f;
}
void StartDelayGrain(TWord* record, float* const* in, int32_t voice);

// Fills the routine-table entries of these types and their event ids.
void InstallSamplerRoutines(TRoutineTables& tables);
void InstallBufferRoutines(TRoutineTables& tables);

// Voice set-ups by name.
void InitTableVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitSingleSampleVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitMappedSampleVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitMappedLoopSampleVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitMappedSampleVoice2(TWord* state, IEngineModule* module, int32_t voice);
void InitDualSampleVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitDualSampleVoiceAlias(TWord* state, IEngineModule* module, int32_t voice);
void InitDualSampleVoice2(TWord* state, IEngineModule* module, int32_t voice);
void InitBufferVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitDelayVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitBufferReaderVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitGrainVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitBufferPositionVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitRecorderVoice(TWord* state, IEngineModule* module, int32_t voice);
void InitRecorderVoiceAlt(TWord* state, IEngineModule* module, int32_t voice);

// Stores the delay time in ms and places the read pointer behind the write
// pointer: at or beyond the line the longest delay, below 0 none.
void SetDelayTime(DelayVoiceState& s, float ms);

// Sends v on an event output of a sampler-family voice: the value is kept in
// the voice's output word and every destination of the output is called.
void SendVoiceEvent(VoiceEventHeader& header, int32_t output, float v);
// Binds the voice's event outputs to its record and voice number.
void BindVoiceEvents(VoiceEventHeader& header, IEngineModule* module, int32_t voice);

// Whether the record has the voice and room for a record of the type.
template <class State> bool HoldsVoice(const TEngineRecord* r, int32_t voice) {
  return r && r->state && voice >= 0 && voice < r->voices && size_t(r->stateWords) * 4 >= sizeof(State);
}

// The state of a voice as a record of the given type, or null when the
// record lacks the voice or is too small for it, or is laid out word-major
// (WithVoiceRecord reaches those).
template <class State> State* VoiceRecord(TEngineRecord* r, int32_t voice) {
  return HoldsVoice<State>(r, voice) ? r->state.Record<State>(voice) : nullptr;
}

// One voice of a word-major state as a record of its type: the voice's
// words are copied into the record here and back when it goes. For the work
// done on one voice at a time (events, set-ups, the loop rules) of the
// types whose voice loops run over their words as arrays: that code keeps
// using the record's fields. Nothing may reach the same voice's words
// another way while the copy lives.
template <class State> class TVoiceCopy {
public:
  // The record's bytes are copied as bytes: the code on the record writes
  // its fields (pointers among them), not words.
  TVoiceCopy(const TEngineRecord* r, int32_t voice) : words_(r->state[voice]) {
    count_ = r->stateWords < kWords ? r->stateWords : kWords;
    for (int32_t w = 0; w < count_; ++w) std::memcpy(record_ + w * sizeof(TWord), &words_[w], sizeof(TWord));
  }
  ~TVoiceCopy() {
    for (int32_t w = 0; w < count_; ++w) std::memcpy(&words_[w], record_ + w * sizeof(TWord), sizeof(TWord));
  }
  TVoiceCopy(const TVoiceCopy&) = delete;
  TVoiceCopy& operator=(const TVoiceCopy&) = delete;
  State& operator*() { return *reinterpret_cast<State*>(record_); }
  TWord* Words() { return reinterpret_cast<TWord*>(record_); }

private:
  static_assert(std::is_trivially_copyable_v<State>, "a voice's record is copied as bytes");
  static constexpr int32_t kWords = int32_t((sizeof(State) + sizeof(TWord) - 1) / sizeof(TWord));
  TVoiceWords words_;
  int32_t count_;
  alignas(State) alignas(TWord) unsigned char record_[kWords * sizeof(TWord)] = {};
};

// Runs f(state record) on a voice of the record, whichever way its state is
// laid out; false (f not run) when VoiceRecord would give null for a
// voice-major record.
template <class State, class F> bool WithVoiceRecord(TEngineRecord* r, int32_t voice, F f) {
  if (!HoldsVoice<State>(r, voice)) return false;
  if (r->state.IsWordMajor()) {
    TVoiceCopy<State> copy(r, voice);
    f(*copy);
  } else {
    f(*r->state.Record<State>(voice));
  }
  return true;
}

// Runs a voice set-up on a voice of the module's record, whichever way its
// state is laid out.
void RunVoiceSetup(TVoiceSetup setup, TEngineRecord* r, IEngineModule* module, int32_t voice);

// Runs f(state record, input pointers) for every voice of the current slot
// (a module of one voice without the loop's set-up). Of these states only
// the sample players' can be word-major (a per-voice routine set on a voice
// loop's record, as the tests compare the two): that goes through copies
// of its voices.
template <class State, class F> inline void EachVoice(F f) {
  const int32_t n = SlotVoices();
  float** const* inputs = SlotInputs();
  if constexpr (std::is_same_v<State, SampleVoiceState>) {
    if (SlotStates().IsWordMajor()) {
      for (int32_t v = 0; v < n; ++v) {
        TVoiceCopy<State> copy(SlotRecord(), v);
        f(*copy, inputs[v]);
      }
      return;
    }
  }
  if (n == 1) return f(routines::As<State>(SlotStates().words), inputs[0]);
  TVoiceRecords records(SlotStates());
  for (int32_t v = 0; v < n; ++v) f(routines::As<State>(records.Take()), inputs[v]);
}

// Grain scheduling of the re-synthesis types (grain_routines.cpp).
struct GrainInputs {
  float* const* in;  // the voice's input pointers
  int32_t count;     // how many the record holds
  // The value of an input; `fallback` when it is unconnected or absent.
  float Value(int32_t k, float fallback) const;
  bool Connected(int32_t k) const;
  const float* Pointer(int32_t k) const;
};
void StartResynthGrain(ResynthVoiceState& s, const GrainInputs& in);
void StartPitchFormerGrain(ResynthVoiceState& s, const GrainInputs& in);
void StartBeatLoopGrain(BeatLoopVoiceState& s, const GrainInputs& in);
void AttachResynthEntry(ResynthVoiceState& s, IAudioFileMapEntry* entry);
void AttachBeatLoopEntry(BeatLoopVoiceState& s, IAudioFileMapEntry* entry);
int32_t SnapBeatLoopStart(const BeatLoopVoiceState& s, int32_t start);
TAudioRoutine FindGrainRoutine(int32_t type, bool stereo, int32_t quality);
void InstallGrainEvents(TRoutineTables& tables);
