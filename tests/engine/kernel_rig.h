// What the tests of the voice loops share: a module type run on its
// per-voice routine (the reference a voice loop must equal bit for bit), the
// choice of kernel build, per-voice inputs and a comparison of the bits.
#pragma once

#include "tests/engine/routine_rig.h"

#include "src/engine/routine_registry.h"
#include "src/engine/voice_loops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace rig {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Values at the edges: zero of both signs, tiny and huge, infinities, NaN.
constexpr float kEdges[] = {0.0f, -0.0f, 1e-30f, -1e-30f, 1.0f, -1.0f, 30000.0f, -30000.0f, 1e30f, kInf, -kInf, kNaN};

// Ordinary values that differ by voice and input, moving with the frame
// (input 0, a frequency where the type has one, times firstScale), and now
// and then an edge value.
inline float MixedScaled(int32_t input, int32_t voice, int32_t frame, float firstScale) {
  if ((frame * 7 + voice * 3 + input) % 29 == 0) return kEdges[size_t(frame + voice + input) % std::size(kEdges)];
  return std::sin(0.05f * float(frame * (voice + 1)) + float(input)) * (input == 0 ? firstScale : 1.0f);
}
inline float Mixed(int32_t input, int32_t voice, int32_t frame) { return MixedScaled(input, voice, frame, 900.0f); }

// While alive, modules of the given types inserted afterwards run on their
// per-voice routines with their state laid out voice-major.
class TPerVoiceRoutines {
public:
  TPerVoiceRoutines(std::initializer_list<TModuleType> types) {
    TRoutineTables& t = RoutineTables();
    for (TModuleType type : types) {
      EXPECT_EQ(type.category, kCatModule);
      t.audio.ForEachIndex([&](TModuleKey key) {
        if (key.Index() != type.type || type.category != kCatModule) return;
        saved_.push_back({key, t.audio[key], t.wordMajor[key]});
        t.audio[key] = t.perVoice[key];
        t.wordMajor[key] = false;
      });
    }
  }
  ~TPerVoiceRoutines() {
    TRoutineTables& t = RoutineTables();
    for (const TSaved& s : saved_) {
      t.audio[s.key] = s.routine;
      t.wordMajor[s.key] = s.wordMajor;
    }
  }
  TPerVoiceRoutines(const TPerVoiceRoutines&) = delete;
  TPerVoiceRoutines& operator=(const TPerVoiceRoutines&) = delete;

private:
  struct TSaved {
    TModuleKey key;
    TAudioRoutine routine;
    bool wordMajor;
  };
  std::vector<TSaved> saved_;
};

// While alive, the voice loops use the given build of the kernels.
class TKernelChoice {
public:
  explicit TKernelChoice(const TVoiceKernels& k) : saved_(ActiveVoiceKernels()) { SetVoiceKernels(k); }
  ~TKernelChoice() { SetVoiceKernels(saved_); }
  TKernelChoice(const TKernelChoice&) = delete;
  TKernelChoice& operator=(const TKernelChoice&) = delete;

private:
  const TVoiceKernels& saved_;
};

// Points an input of each voice at a cell of its own; returns the cells
// (voice v's value in element v), which the test may change between renders.
class TVoiceCells {
public:
  std::vector<float*> Point(KSModul* m, const char* inLabel, const std::vector<float>& values) {
    const int32_t pointer = m->GetInPort(InIndex(m, inLabel))->GetIndexField();
    TEngineRecord* r = m->GetEngineRecord();
    std::vector<float*> cells;
    for (int32_t v = 0; v < r->voices; ++v) {
      float& cell = cells_.emplace_back(values.empty() ? 0.0f : values[size_t(v) % values.size()]);
      r->inputs[v][pointer] = &cell;
      cells.push_back(&cell);
    }
    ResolveAudioInput(r, pointer);
    return cells;
  }

private:
  std::deque<float> cells_;
};

// The same bits (every NaN alike), with the first difference named.
inline void ExpectSameBits(const std::vector<float>& reference, const std::vector<float>& loop,
                           const std::string& what) {
  ASSERT_EQ(reference.size(), loop.size()) << what;
  for (size_t i = 0; i < reference.size(); ++i) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, &reference[i], sizeof a);
    std::memcpy(&b, &loop[i], sizeof b);
    const bool bothNaN = reference[i] != reference[i] && loop[i] != loop[i];
    if (a != b && !bothNaN) {
      ADD_FAILURE() << what << ": value " << i << " is " << loop[i] << " in the voice loop and " << reference[i]
                    << " in the per-voice routine (kernels " << ActiveVoiceKernels().name << ")";
      return;
    }
  }
}

// One module of `type` with `voices` voices, all of them listened to,
// run frame by frame: before each frame, input k of each voice reads
// value(k, voice, frame); after it, every state word of every voice is kept
// (outputs, phases, stages: the whole of what the routine wrote), or what
// `trace` keeps of a voice where the words hold addresses, which differ
// from run to run. `ready` may set the module's state once the rig is ready.
using TInputValue = std::function<float(int32_t input, int32_t voice, int32_t frame)>;
using TVoiceTrace = std::function<void(const TEngineRecord* record, int32_t voice, std::vector<float>& trace)>;
inline std::vector<float> TraceStates(TModuleType type, int32_t voices, const std::vector<std::string>& inputs,
                                      int32_t frames, const TInputValue& value,
                                      const std::function<void(TRig&, KSModul*)>& ready = {},
                                      const TVoiceTrace& keep = {}) {
  TRig r(44100.0f, voices);
  KSModul* m = r.Add(type);
  r.ListenToAllVoices(m);
  r.Ready();
  if (ready) ready(r, m);
  TVoiceCells cells;
  std::vector<std::vector<float*>> at;
  for (const std::string& label : inputs) at.push_back(cells.Point(m, label.c_str(), {}));
  TEngineRecord* record = r.Record(m);
  EXPECT_EQ(record->voices, voices);
  std::vector<float> trace;
  trace.reserve(size_t(frames) * size_t(voices) * size_t(record->stateWords));
  for (int32_t f = 0; f < frames; ++f) {
    for (size_t k = 0; k < at.size(); ++k)
      for (int32_t v = 0; v < voices; ++v) *at[k][size_t(v)] = value(int32_t(k), v, f);
    r.Render(1);
    for (int32_t v = 0; v < voices; ++v) {
      if (keep) {
        keep(record, v, trace);
        continue;
      }
      const TVoiceWords words = record->state[v];
      for (int32_t w = 0; w < record->stateWords; ++w) trace.push_back(words[w].f);
    }
  }
  return trace;
}

// A voice count of more than one at which `type` runs its voice loop: a
// type whose loop starts at more voices is run at the first odd count that
// has it, so that the count still lies off the vector width.
inline int32_t LoopVoices(TModuleType type, int32_t voices) {
  const int32_t from = RoutineTables().loopFromVoices.Find(type.category, type.type);
  return voices > 1 && voices < from ? from | 1 : voices;
}

// The voice loop of `type` leaves every state word as its per-voice
// routine does, frame by frame, with every kernel build this processor
// runs, at a voice count on and one off the vector width (and on either
// side of where the delays start asking for memory ahead): 3 voices run the
// narrower builds' remainder, 29 the 512-bit build's (from 16 voices on a
// processor that has it) and 64 whole vectors. A loop over
// voice-major records (the delays') is compared by what `keep` keeps. A
// loop that works in runs of voices names the counts that cross them.
inline void ExpectLoopAsPerVoice(TModuleType type, const std::vector<std::string>& inputs, int32_t frames,
                                 const TInputValue& value,
                                 const std::function<void(TRig&, KSModul*)>& ready = {},
                                 const TVoiceTrace& keep = {},
                                 const std::vector<int32_t>& voiceCounts = {3, 29, 64}) {
  ASSERT_TRUE(RoutineTables().voiceLoop.Find(type.category, type.type)) << "type " << type.type << " has no voice loop";
  for (int32_t count : voiceCounts) {
    const int32_t voices = LoopVoices(type, count);
    std::vector<float> reference;
    {
      TPerVoiceRoutines perVoice{type};
      reference = TraceStates(type, voices, inputs, frames, value, ready, keep);
    }
    for (int32_t i = 0; i < RunnableVoiceKernelCount(); ++i) {
      TKernelChoice choice(RunnableVoiceKernels(i));
      ExpectSameBits(reference, TraceStates(type, voices, inputs, frames, value, ready, keep),
                     "type " + std::to_string(type.type) + ", " + std::to_string(voices) + " voices");
    }
  }
}

} // namespace rig
