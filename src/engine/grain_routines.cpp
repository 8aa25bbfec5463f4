// "Resynth", "Pitch Former" and "Beat Loop": a sample played as a chain of
// short overlapping grains. Grain A starts, grain B (a copy of the previous
// A) fades out under it. The routines count the grain period down and mix;
// the set-ups decide where and how each grain starts.
#include <cmath>

#include "src/audio/samplemap.h"
#include "src/engine/convert.h"
#include "src/engine/event_ids.h"
#include "src/engine/event_routines.h"
#include "src/engine/module_types.h"
#include "src/engine/sampler_routines.h"
#include "src/engine/tables.h"

namespace {

// Input indices from the SampleInputs layout. They are read only through GrainInputs, so an index
// at or past the record's audioInputs count reads as unconnected and the caller's fallback is
// used.
constexpr int32_t kAmpl = QV_INPUT_AT(SampleInputs, ampl);
constexpr int32_t kStart = QV_INPUT_AT(SampleInputs, start);
constexpr int32_t kSelect = QV_INPUT_AT(SampleInputs, select);
constexpr int32_t kLoopStart = QV_INPUT_AT(SampleInputs, loopStart);
constexpr int32_t kLoopLength = QV_INPUT_AT(SampleInputs, loopLength);
constexpr int32_t kPitch = QV_INPUT_AT(SampleInputs, pitch);
constexpr int32_t kSpeed = QV_INPUT_AT(SampleInputs, speed);
constexpr int32_t kGrainy = QV_INPUT_AT(SampleInputs, grainy);
constexpr int32_t kSampleOffset = QV_INPUT_AT(SampleInputs, sampleOffset);
constexpr int32_t kSmooth = QV_INPUT_AT(SampleInputs, smooth);
constexpr int32_t kPan = QV_INPUT_AT(SampleInputs, pan);
constexpr int32_t kFormants = QV_INPUT_AT(SampleInputs, formants);

// Floor for the smooth input. The smooth value divides the crossfade length, so it must never
// reach zero.
constexpr float kMinSmooth = 9.99999975e-06f;

// Keeps smooth in [kMinSmooth, 1]. A NaN fails the >= test and also becomes the floor.
float ClampSmooth(float sm) {
  if (!(sm >= kMinSmooth)) return kMinSmooth;
  return sm > 1.0f ? 1.0f : sm;
}

// Null unless the entry, its sound and an analysis with at least one entry, a positive window
// length and an entries array all exist. SnapBeatLoopStart therefore indexes entries by frame /
// window length with no further checks.
IAudioAnalysis* AnalysisOf(IAudioFileMapEntry* entry) {
  IAudioFileBuf* sound = entry ? entry->GetSoundFile() : nullptr;
  IAudioAnalysis* a = sound ? sound->GetAnalysis() : nullptr;
  if (!a || a->GetLength() < 1 || a->GetWindowLength() < 1 || !a->GetEntries()) return nullptr;
  return a;
}

// Clamps a start frame into 0 ... length-1. Example: start 5000 with length 4000 gives 3999, and
// -3 gives 0.
int32_t ClampStart(int32_t start, int32_t length) {
  if (start < 0) return 0;
  if (start >= length) return length - 1;
  return start;
}

// The pan stored with the sample entry; 0 when no entry is bound.
float EntryPan(const PlayerCore& p) { return p.entry ? p.entry->GetPan() : 0.0f; }

// The key a new grain selects its sample by: Sel, else P, else 0.
float GrainKey(const GrainInputs& in) {
  // A wired Sel wins even when it reads 0. Otherwise P's value is used, or 0 when P points at
  // EngineZeroCell.
  if (in.Connected(kSelect)) return *in.Pointer(kSelect);
  return in.Value(kPitch, 0.0f);
}

// Raw pointers; either may be null when the record has fewer inputs. The loop helpers receive them
// as they are.
LoopInputs Loop(const GrainInputs& in) { return {in.Pointer(kLoopStart), in.Pointer(kLoopLength)}; }

// True only when Lp Length is wired and reads zero. An input left on EngineZeroCell does not
// count.
bool LoopLengthZero(const GrainInputs& in) { return in.Connected(kLoopLength) && IsZero(*in.Pointer(kLoopLength)); }

// A record without input pointers gives an empty GrainInputs, so every Value returns its fallback.
GrainInputs InputsOf(TEngineRecord* r, int32_t voice) {
  if (!r->inputs) return {nullptr, 0};
  return {r->inputs[voice], r->audioInputs};
}

} // namespace

// The fallback covers a missing index and EngineZeroCell alike. A wired input that reads 0 returns
// 0, not the fallback.
float GrainInputs::Value(int32_t k, float fallback) const {
  const float* p = Pointer(k);
  return p && p != &EngineZeroCell ? *p : fallback;
}
bool GrainInputs::Connected(int32_t k) const {
  const float* p = Pointer(k);
  return p && p != &EngineZeroCell;
}
// Bounds check on the index. Null comes back for a null array, a negative index, or an index past
// count.
const float* GrainInputs::Pointer(int32_t k) const { return in && k >= 0 && k < count ? in[k] : nullptr; }

// ---------------------------------------------------------------------------
// Entries and set-ups

void AttachResynthEntry(ResynthVoiceState& s, IAudioFileMapEntry* entry) {
  // Binds the sample and its loop first. With no entry, the analysis flag, sampleGain and the
  // Length output keep their old values. Length is sent in milliseconds: frames / framesPerMs.
  AttachSampleWithLoop(s.main, entry);
  PlayerCore& m = s.main.core;
  if (!m.entry) return;
  s.analysis = m.entry->GetResynthesis() != 0 ? 1 : 0;
  s.sampleGain = PitchLookup(float(m.entry->GetGain()) * 9.96578428466f + 1200.0f);
  SendVoiceEvent(s.header, ResynthOut::kLength, float(m.length) / m.framesPerMs);
}

// Example: a 88200-frame sound stored as 16 sixteenths gives 5512.5 frames per sixteenth. With no
// entry, 16 sixteenths of 100 frames each keep later divisions and start frames finite.
void AttachBeatLoopEntry(BeatLoopVoiceState& s, IAudioFileMapEntry* entry) {
  AttachResynthEntry(s.common, entry);
  PlayerCore& m = s.common.main.core;
  if (!m.entry) {
    s.sixteenthCount = 16;
    s.framesPerSixteenth = 100.0f;
    return;
  }
  // A sound without a length in sixteenths plays as one sixteenth.
  s.sixteenthCount = m.entry->GetLength16() > 0 ? m.entry->GetLength16() : 1;
  s.framesPerSixteenth = float(m.length) / float(s.sixteenthCount);
  SendVoiceEvent(s.common.header, BeatLoopOut::kLength16, float(s.sixteenthCount));
}

namespace {

// Both grains re-read their sample pointers from the main player's source, so they follow a
// rebinding.
void SetUpGrains(ResynthVoiceState& s) {
  RefreshGrain(s.grainA, s.main.core.source);
  RefreshGrain(s.grainB, s.main.core.source);
}

} // namespace

// Events are bound before the entry is attached, because attaching sends Length. A countdown of 0
// makes ChainRoutine start a grain on its first frame; otherwise countdown keeps its value.
void InitDualSampleVoice(TWord* state, IEngineModule* module, int32_t voice) {
  ResynthVoiceState& s = routines::As<ResynthVoiceState>(state);
  BindVoiceEvents(s.header, module, voice);
  BindSampleSource(s.main, module);
  AttachResynthEntry(s, SelectEntry(s.main.core, s.key));
  SetUpGrains(s);
  if (s.main.core.direction != 0 || (s.main.loopOn && s.main.loopInRelease)) s.countdown = 0;
}

void InitDualSampleVoiceAlias(TWord* state, IEngineModule* module, int32_t voice) {
  InitDualSampleVoice(state, module, voice);
}

// Mirrors InitDualSampleVoice for the beat-loop record. A phaseLimit of 0 is raised to 1, so
// BeatLoopRoutine's limit test does not stop the crossfade at once.
void InitDualSampleVoice2(TWord* state, IEngineModule* module, int32_t voice) {
  BeatLoopVoiceState& s = routines::As<BeatLoopVoiceState>(state);
  BindVoiceEvents(s.common.header, module, voice);
  BindSampleSource(s.common.main, module);
  AttachBeatLoopEntry(s, SelectEntry(s.common.main.core, s.common.key));
  SetUpGrains(s.common);
  if (s.phaseLimit == 0.0f) s.phaseLimit = 1.0f;
}

// ---------------------------------------------------------------------------
// Grain set-ups

namespace {

// The previous grain becomes B; the sample of the new grain is selected by
// its key and the main player takes the pitch. False (and the chain stops)
// when no sample covers the key.
bool NextGrainSample(ResynthVoiceState& s, const GrainInputs& in, float& key) {
  // grainB is copied before the entry is reselected, so the fading grain keeps its old sample and
  // position.
  PlayerCore& m = s.main.core;
  s.grainB = s.grainA;
  key = GrainKey(in);
  s.key = key;
  AttachResynthEntry(s, SelectEntry(m, key));
  if (!m.entry) {
    SilenceGrain(s.grainA);
    // ChainRoutine starts a grain only at countdown 0 and decrements only above 0. A value of -1
    // therefore halts the chain until a gate sets it back to 0.
    s.countdown = -1;
    s.phaseIncrement = 0.0f;
    return false;
  }
  // Without a P input the player is pitched at 60.
  SetPitchHz(m, in.Value(kPitch, 60.0f));
  return true;
}

} // namespace

// Runs when a voice's countdown reaches 0, and also from nothing else shown. It reads the loop
// inputs, sends Position, reselects the sample, starts grain A and sets the length and crossfade
// of the next period.
void StartResynthGrain(ResynthVoiceState& s, const GrainInputs& in) {
  PlayerCore& m = s.main.core;
  if (!m.entry) return;
  const float smooth = in.Value(kSmooth, 0.1f);
  if (LoopLengthZero(in)) {
    s.main.loopOn = 1;
    SetDirectionForward(m);
  }
  const LoopInputs loop = Loop(in);
  // Loop bounds follow the inputs only while the gate is nonzero or the loop plays in release. The
  // sign-bit mask lets -0 count as off.
  if ((FloatBits(s.main.gate) & 0x7fffffff) != 0 || s.main.loopInRelease) UpdateLoopBoundsFromInputs(s.main, loop, false);
  WrapPlayerFromInputs(s.main, loop);
  // A stopped player silences both grains. Phase 10 keeps ChainRoutine on the Panned branch, which
  // plays the silent grain A.
  if (m.direction == 0) {
    SilenceGrain(s.grainA);
    SilenceGrain(s.grainB);
    s.countdown = -1;
    s.phase = 10.0f;
    s.phaseIncrement = 0.0f;
    return;
  }
  SendVoiceEvent(s.header, ResynthOut::kPosition, float(m.position) / m.framesPerMs);
  float key;
  if (!NextGrainSample(s, in, key)) return;
  // Grain length in frames. Example: Grainy 5 ms at 44.1 frames/ms gives 220.5. With analysis,
  // GetPeriod may replace both start and grain.
  float grain = m.framesPerMs * in.Value(kGrainy, 5.0f);
  int32_t start = m.position;
  IAudioAnalysis* analysis = s.analysis ? AnalysisOf(m.entry) : nullptr;
  if (analysis) analysis->GetPeriod(start, grain);
  // Sample Offset, in milliseconds, is added, then the result is truncated and clamped into the
  // sample.
  start = ClampStart(TruncToInt(float(start) + m.framesPerMs * in.Value(kSampleOffset, 0.0f)), m.length);
  // Grain lengths are clamped to 5 ... 20000 frames; a NaN becomes 5.
  if (!(grain >= 5.0f)) grain = 5.0f;
  if (grain > 20000.0f) grain = 20000.0f;
  // An analysed start is a period boundary, so the player's fractional position is dropped there.
  const float startFraction = analysis ? 0.0f : m.fraction;
  StartGrain(s.grainA, m, key, start, startFraction, in.Value(kAmpl, 1.0f) * s.sampleGain,
             EntryPan(m) + in.Value(kPan, 0.0f), 0);
  SetPitchHz(s.grainA.core, m.pitch);

  const float relative = PitchToRatio(m.pitch - GetRootPitch(m));
  const float speed = GetRateRatio(m) * relative;
  // Example: grain 441 frames at speed 2 gives 220.5 frames. With 0.3 carried over this is 220.8,
  // so countdown becomes 220 and 0.8 carries to the next grain, keeping the average period exact.
  float frames = speed > 0.0f ? grain / speed : 20000.0f;
  if (!(frames <= 1.0e7f)) frames = 1.0e7f;
  frames += s.carriedFraction;
  s.countdown = int32_t(frames);
  s.carriedFraction = frames - float(s.countdown);
  // A grain shorter than a frame still takes one, so grains keep following
  // one another and the crossfade stays finite.
  if (s.countdown < 1) s.countdown = 1;

  // With Speed wired, the advance is Speed divided by the pitch ratio, so the position moves at
  // Speed however the grain is pitched. Unwired, the factor is 1 and the position moves by what
  // grain A plays.
  const float factor = in.Connected(kSpeed) ? (relative > 0.0f ? *in.Pointer(kSpeed) / relative : 0.0f) : 1.0f;
  const float distance = analysis ? grain : std::fabs(m.increment) * float(s.countdown);
  const float advance = factor * distance * float(m.direction);
  // An infinite or NaN advance, e.g. from a relative ratio near 0, leaves the position as it is.
  if (std::isfinite(advance)) m.fraction += advance;
  // The crossfade spans countdown * smooth frames. Example: 220 frames at smooth 0.1 gives 22
  // frames, an increment of about 0.045 per frame.
  s.phaseIncrement = 1.0f / (float(s.countdown) * ClampSmooth(smooth));
  s.phase = 0.0f;
}

// The period comes from the player's ratio rather than from Grainy. Example: at rate 44100 and
// ratio 441 the period is 100 frames; a ratio below 0.1 takes ten seconds of frames, then the
// clamp.
void StartPitchFormerGrain(ResynthVoiceState& s, const GrainInputs& in) {
  PlayerCore& m = s.main.core;
  if (!m.entry) return;
  if (LoopLengthZero(in)) {
    s.main.loopOn = 1;
    SetDirectionForward(m);
  }
  // Here a stopped player stops both grain players rather than silencing them. Phase is left as it
  // is.
  if (m.direction == 0) {
    StopPlayer(s.grainA.core);
    StopPlayer(s.grainB.core);
    s.countdown = -1;
    s.phaseIncrement = 0.0f;
    return;
  }
  const float smooth = in.Value(kSmooth, 0.8f);
  float key;
  if (!NextGrainSample(s, in, key)) return;
  const float rate = EngineConstants.processingRate > 0.0f ? EngineConstants.processingRate : 44100.0f;
  float period = m.ratio < 0.1f ? rate * 10.0f : rate / m.ratio;
  int32_t start = m.position;
  // The analysis may move start onto a period start.
  if (IAudioAnalysis* analysis = AnalysisOf(m.entry)) analysis->FindPeriodStart(start);
  start = ClampStart(TruncToInt(float(start) + m.framesPerMs * in.Value(kSampleOffset, 0.0f)), m.length);
  if (!(period >= 5.0f)) period = 5.0f;
  if (period > 20000.0f) period = 20000.0f;
  StartGrain(s.grainA, m, key, start, 0.0f, in.Value(kAmpl, 1.0f) * s.sampleGain,
             EntryPan(m) + in.Value(kPan, 0.0f), 0);
  // Formants set grain A's pitch ratio apart from the main player's pitch.
  SetPitchRatio(s.grainA.core, in.Value(kFormants, 0.0f));
  const float frames = s.carriedFraction + period;
  s.countdown = int32_t(frames);
  s.carriedFraction = frames - float(s.countdown);
  const float advance = float(m.direction) * period * GetRateRatio(m) * in.Value(kSpeed, 1.0f);
  if (std::isfinite(advance)) m.fraction += advance;
  // Unlike the Resynth start, the loop bounds are updated after the position has advanced.
  if ((FloatBits(s.main.gate) & 0x7fffffff) != 0 || s.main.loopInRelease) {
    UpdateLoopBoundsFromInputs(s.main, Loop(in), false);
    if (m.entry) WrapPlayerFromInputs(s.main, Loop(in));
  }
  s.phaseIncrement = 1.0f / (float(s.countdown) * ClampSmooth(smooth));
  s.phase = 0.0f;
}

namespace {

// Lp Start and Lp Length are in sixteenths: ll is clamped to 0 ... count, ls to 0 ... count-ll.
// The index keeps its offset within the loop. Example: count 16, ls 6, ll 4, index 9 gives 1 + 4 =
// 5, below 6, so it becomes 9. A zero length pins the index to ls.
void UpdateSixteenthBounds(BeatLoopVoiceState& s, const GrainInputs& in) {
  const int32_t count = s.sixteenthCount;
  int32_t ls = TruncToInt(in.Value(kLoopStart, 0.0f));
  int32_t ll = in.Connected(kLoopLength) ? TruncToInt(*in.Pointer(kLoopLength)) : count;
  if (ls < 0) ls = 0;
  if (ll <= 0) ll = 0;
  if (ll > count) ll = count;
  if (ls > count - ll) ls = count - ll;
  if (ll > 0) {
    int32_t index = (s.sixteenthIndex % ll) + (ls / ll) * ll;
    if (index < ls) index += ll;
    s.sixteenthIndex = index;
  } else {
    s.sixteenthIndex = ls;
  }
}

} // namespace

// Moves start so that it keeps grain B's offset from its own analysis marker. The new grain then
// lines up with the old one relative to the markers. Sums are computed in 64 bits; a negative
// result becomes 0 and one past the end wraps by the length.
int32_t SnapBeatLoopStart(const BeatLoopVoiceState& s, int32_t start) {
  IAudioAnalysis* a = AnalysisOf(s.common.main.core.entry);
  if (!a) return start;
  const int32_t d = a->GetWindowLength();
  const int32_t count = a->GetLength();
  const int32_t* m = a->GetEntries();
  // Frames before 0 use window 0, frames past the end use the last window.
  auto marker = [&](int32_t frame) {
    int32_t k = frame > 0 ? frame / d : 0;
    if (k >= count) k = count - 1;
    return m[k];
  };
  const int32_t p = GetGrainPosition(s.common.grainB);
  const int64_t result = int64_t(marker(start)) + (int64_t(p) - int64_t(marker(p)));
  if (result < 0) return 0;
  const int32_t length = s.common.main.core.length;
  return result >= length ? int32_t(result % length) : int32_t(result);
}

// Beat-loop grains start from clock events only. The bounds are fitted twice: with the old
// sixteenth count before the entry is reselected and with the new count after.
void StartBeatLoopGrain(BeatLoopVoiceState& s, const GrainInputs& in) {
  ResynthVoiceState& c = s.common;
  PlayerCore& m = c.main.core;
  if (!m.entry) return;
  c.grainB = c.grainA;
  UpdateSixteenthBounds(s, in);
  const float key = GrainKey(in);
  c.key = key;
  AttachBeatLoopEntry(s, SelectEntry(m, key));
  // Only grain A is silenced; this module's routine never reads countdown.
  if (!m.entry) {
    SilenceGrain(c.grainA);
    return;
  }
  SetDirectionForward(m);
  SetPitchHz(m, in.Value(kPitch, 60.0f));
  UpdateSixteenthBounds(s, in);
  // Example: index 5 with no offset at 5512.5 frames per sixteenth gives frame 27562.
  int32_t start = TruncToInt((float(s.sixteenthIndex) + in.Value(kSampleOffset, 0.0f)) * s.framesPerSixteenth);
  // Once ticks have been counted, start moves back by what the player covers in three tick
  // intervals, the same span the crossfade below uses.
  if (s.tickCount != 0) start = TruncToInt(float(start) - 3.0f * float(s.tickInterval) * m.increment);
  const int32_t length = m.length;
  // A negative start wraps once from the end, then clamps at 0.
  if (start < 0) {
    start = start + length - 1;
    if (start < 0) start = 0;
  } else if (start >= length) {
    start %= length;
  }
  if (c.analysis) start = SnapBeatLoopStart(s, start);
  StartGrain(c.grainA, m, key, start, 0.0f, in.Value(kAmpl, 1.0f) * c.sampleGain, EntryPan(m) + in.Value(kPan, 0.0f),
             1);
  SetPitchHz(c.grainA.core, m.pitch);
  s.phaseLimit = 1.0f;
  // With a known tick interval, the crossfade runs over three intervals times smooth. Otherwise
  // phase 1 and a zero increment keep the Crossfade branch at x = 1, which plays grain A only
  // while grain B still steps.
  if (s.tickCount != 0 && s.tickInterval > 0) {
    c.phaseIncrement = 1.0f / (3.0f * float(s.tickInterval) * ClampSmooth(in.Value(kSmooth, 0.1f)));
    s.phase = 0.0f;
  } else {
    c.phaseIncrement = 0.0f;
    s.phase = 1.0f;
  }
}

// ---------------------------------------------------------------------------
// Routines
//
// These are the per-voice routines: a module of one voice runs them, and
// they are the reference the voice loops (voice_loops_grains.cpp, kernels in
// voice_kernels_grains.inc) equal bit for bit from two voices on. The
// records stay voice-major either way: a record holds its grains' sample
// addresses, the entry and the key, which the set-ups (run by the module
// when its samples change) and the gate and clock events use as one struct.
// A grain's frame is an interpolation at its own position in its own
// sample, a gather across the voices, so the loops run one voice after the
// other and put a voice's interpolations (both channels, both grains of a
// crossfade) in one vector instead. A grain start cannot run across the
// voices: it selects a sample by the voice's key, asks the sound's analysis
// and sends events for its voice alone; nor can a grain's window running
// out, which may bind the sample again. Both stay calls of one voice, rare
// against the frames of a grain. The samples of a grain stay in the cache:
// asking for them ahead of time only added work.

namespace {

// In mono, the left sample feeds both channels; the two gains still apply.
template <int Q, bool Stereo> inline void Panned(const GrainPlayerState& a, DeclickOutput& o) {
  const float l = Kernel<Q>(a.left, a.core.position, a.core.fraction);
  const float r = Stereo ? Kernel<Q>(a.right, a.core.position, a.core.fraction) : l;
  o.currentLeft = l * a.gainLeft;
  o.currentRight = r * a.gainRight;
}

// x weights grain A: 0 gives grain B alone, 1 gives grain A alone.
template <int Q, bool Stereo>
inline void Crossfade(const GrainPlayerState& a, const GrainPlayerState& b, float x, DeclickOutput& o) {
  const float la = Kernel<Q>(a.left, a.core.position, a.core.fraction);
  const float lb = Kernel<Q>(b.left, b.core.position, b.core.fraction);
  const float ra = Stereo ? Kernel<Q>(a.right, a.core.position, a.core.fraction) : la;
  const float rb = Stereo ? Kernel<Q>(b.right, b.core.position, b.core.fraction) : lb;
  o.currentLeft = la * x * a.gainLeft + lb * (1.0f - x) * b.gainLeft;
  o.currentRight = ra * x * a.gainRight + rb * (1.0f - x) * b.gainRight;
}

// The start runs before the decrement. A grain set to N frames therefore lasts exactly N frames,
// and the first frame's phase is already one increment past 0.
template <int Q, bool Stereo, bool Resynth> void ChainRoutine() {
  const int32_t n = SlotVoices();
  float** const* inputs = SlotInputs();
  TVoiceRecords records(SlotStates());
  const int32_t count = SlotRecord()->audioInputs;
  for (int32_t v = 0; v < n; ++v) {
    ResynthVoiceState& s = routines::As<ResynthVoiceState>(records.Take());
    DeclickOutput& o = s.main.core.out;
    DecayHeld(o);
    if (s.countdown == 0) {
      // A missing input array gives every start its fallback values.
      const GrainInputs in{inputs ? inputs[v] : nullptr, count};
      if (Resynth) StartResynthGrain(s, in);
      else StartPitchFormerGrain(s, in);
    }
    if (s.countdown > 0) --s.countdown;
    s.phase += s.phaseIncrement;
    // While crossfading, both grains step. After the crossfade, grain B is frozen and only grain A
    // plays.
    if (s.phase <= 1.0f) {
      Crossfade<Q, Stereo>(s.grainA, s.grainB, s.phase, o);
      StepGrain(s.grainB);
    } else {
      Panned<Q, Stereo>(s.grainA, o);
    }
    StepGrain(s.grainA);
  }
}

// No grain starts here; BeatLoopClock starts them. Grain A steps before it is read, the reverse of
// ChainRoutine's order.
template <int Q, bool Stereo> void BeatLoopRoutine() {
  const int32_t n = SlotVoices();
  TVoiceRecords records(SlotStates());
  for (int32_t v = 0; v < n; ++v) {
    BeatLoopVoiceState& s = routines::As<BeatLoopVoiceState>(records.Take());
    ResynthVoiceState& c = s.common;
    DeclickOutput& o = c.main.core.out;
    if (s.framesSinceTick < INT32_MAX) ++s.framesSinceTick;
    s.phase += c.phaseIncrement;
    // At the limit the crossfade stops. If no tick arrives within twice the last interval, the
    // clock counts as stopped and both grains go silent; 64 bits keep the doubled interval from
    // overflowing.
    if (s.phase >= s.phaseLimit) {
      c.phaseIncrement = 0.0f;
      if (s.framesSinceTick > 2 * int64_t(s.tickInterval)) {
        SilenceGrain(c.grainA);
        SilenceGrain(c.grainB);
      }
    }
    StepGrain(c.grainA);
    if (s.phase > 1.0f) {
      Panned<Q, Stereo>(c.grainA, o);
    } else {
      StepGrain(c.grainB);
      Crossfade<Q, Stereo>(c.grainA, c.grainB, s.phase, o);
    }
  }
}

// Resynth and Pitch Former differ only in the grain start they call.
template <int Q, bool Stereo> void ResynthRun() { ChainRoutine<Q, Stereo, true>(); }
template <int Q, bool Stereo> void PitchFormerRun() { ChainRoutine<Q, Stereo, false>(); }

// Each table is indexed by [stereo][quality index] over the three quality levels.
constexpr TAudioRoutine kResynth[2][3] = {
    {ResynthRun<kPoor, false>, ResynthRun<kGood, false>, ResynthRun<kExcellent, false>},
    {ResynthRun<kPoor, true>, ResynthRun<kGood, true>, ResynthRun<kExcellent, true>}};
constexpr TAudioRoutine kPitchFormer[2][3] = {
    {PitchFormerRun<kPoor, false>, PitchFormerRun<kGood, false>, PitchFormerRun<kExcellent, false>},
    {PitchFormerRun<kPoor, true>, PitchFormerRun<kGood, true>, PitchFormerRun<kExcellent, true>}};
constexpr TAudioRoutine kBeatLoop[2][3] = {
    {BeatLoopRoutine<kPoor, false>, BeatLoopRoutine<kGood, false>, BeatLoopRoutine<kExcellent, false>},
    {BeatLoopRoutine<kPoor, true>, BeatLoopRoutine<kGood, true>, BeatLoopRoutine<kExcellent, true>}};

// ---------------------------------------------------------------------------
// Events

void ResynthGate(TEngineRecord* r, int32_t voice, float value) {
  // The gate is ignored without a record, while resetting, or with no entry bound. An off value
  // only reaches the player. On, grain A starts at the player's position without sampleGain;
  // countdown 0 and a cleared carry make the routine start a regular grain on the next frame.
  ResynthVoiceState* s = VoiceRecord<ResynthVoiceState>(r, voice);
  if (!s || EngineResetting() || !s->main.core.entry) return;
  const GrainInputs in = InputsOf(r, voice);
  PlayerCore& m = s->main.core;
  TriggerPlayerFromInputs(s->main, value, in.Value(kStart, 0.0f), Loop(in));
  if (!IsOn(value)) return;
  const float key = GrainKey(in);
  s->key = key;
  AttachResynthEntry(*s, SelectEntry(m, key));
  if (!m.entry) return;
  SetPitchHz(m, in.Value(kPitch, 60.0f));
  StartGrain(s->grainA, m, key, m.position, m.fraction, in.Value(kAmpl, 1.0f), EntryPan(m) + in.Value(kPan, 0.0f), 0);
  SetPitchHz(s->grainA.core, m.pitch);
  s->countdown = 0;
  s->carriedFraction = 0.0f;
}

// The grain starts at once. A countdown left at -1, from a missing sample or a stopped player, is
// set to 0, so the routine retries on its next frame.
void PitchFormerGate(TEngineRecord* r, int32_t voice, float value) {
  ResynthVoiceState* s = VoiceRecord<ResynthVoiceState>(r, voice);
  if (!s || EngineResetting() || !s->main.core.entry) return;
  const GrainInputs in = InputsOf(r, voice);
  TriggerPlayerFromInputs(s->main, value, in.Value(kStart, 0.0f), Loop(in));
  if (!IsOn(value)) return;
  StartPitchFormerGrain(*s, in);
  if (s->countdown < 0) s->countdown = 0;
}

// Only on values count. The interval between ticks is measured in frames. The first tick sets the
// index from Start and starts a grain. After that, ticks 3, 9, 15 and so on advance a sixteenth
// and start a grain, while ticks 6, 12 and so on report the position and the count (tickCount / 6)
// and end the crossfade.
void BeatLoopClock(TEngineRecord* r, int32_t voice, float value) {
  BeatLoopVoiceState* s = VoiceRecord<BeatLoopVoiceState>(r, voice);
  if (!s || EngineResetting() || !IsOn(value)) return;
  const GrainInputs in = InputsOf(r, voice);
  s->tickInterval = s->framesSinceTick;
  s->framesSinceTick = 0;
  if (s->tickCount == 0) {
    s->sixteenthIndex = TruncToInt(in.Value(kStart, 0.0f));
    UpdateSixteenthBounds(*s, in);
    SendVoiceEvent(s->common.header, BeatLoopOut::kPosition16, float(s->sixteenthIndex));
    SendVoiceEvent(s->common.header, BeatLoopOut::kCount16, 0.0f);
    StartBeatLoopGrain(*s, in);
  } else {
    const int32_t phase = s->tickCount % 6;
    if (phase == 3) {
      if (s->sixteenthIndex < INT32_MAX) ++s->sixteenthIndex;
      StartBeatLoopGrain(*s, in);
    } else if (phase == 0) {
      SendVoiceEvent(s->common.header, BeatLoopOut::kPosition16, float(s->sixteenthIndex));
      SendVoiceEvent(s->common.header, BeatLoopOut::kCount16, float(s->tickCount / 6));
      s->phase = s->phaseLimit;
      s->common.phaseIncrement = 0.0f;
    }
  }
  // The count wraps at a multiple of 6, so a very long run keeps its beat.
  s->tickCount = s->tickCount >= 2147483646 - 6 ? 6 : s->tickCount + 1;
}

// The next clock then takes the first-tick branch and restarts from Start.
void BeatLoopReset(TEngineRecord* r, int32_t voice, float value) {
  BeatLoopVoiceState* s = VoiceRecord<BeatLoopVoiceState>(r, voice);
  if (s && !EngineResetting() && IsOn(value)) s->tickCount = 0;
}

// The tick count comes from the value, negatives as 0, bounded below INT32_MAX. The clock then
// runs with that value, and BeatLoopClock still checks the reset state and the value.
void BeatLoopSystemTick(TEngineRecord* r, int32_t voice, float value) {
  BeatLoopVoiceState* s = VoiceRecord<BeatLoopVoiceState>(r, voice);
  if (!s) return;
  const float v = value < 0.0f ? 0.0f : value;
  s->tickCount = ToIndex(v, 0, INT32_MAX - 8);
  BeatLoopClock(r, voice, v);
}

// On restarts the count; off stops the main player and silences both grains.
void BeatLoopSystemRun(TEngineRecord* r, int32_t voice, float value) {
  BeatLoopVoiceState* s = VoiceRecord<BeatLoopVoiceState>(r, voice);
  if (!s) return;
  if (IsOn(value)) {
    s->tickCount = 0;
    return;
  }
  StopPlayer(s->common.main.core);
  SilenceGrain(s->common.grainA);
  SilenceGrain(s->common.grainB);
}

} // namespace

// Null for any type other than the three grain modules. QualityIndex picks the table column.
TAudioRoutine FindGrainRoutine(int32_t type, bool stereo, int32_t quality) {
  const int32_t c = stereo ? 1 : 0;
  const int32_t q = QualityIndex(quality);
  switch (type) {
  case kTypeBeatLoop.type: return kBeatLoop[c][q];
  case kTypeResynth.type: return kResynth[c][q];
  case kTypePitchFormer.type: return kPitchFormer[c][q];
  default: return nullptr;
  }
}

// Fills only these six event entries; all other entries are left as they are.
void InstallGrainEvents(TRoutineTables& t) {
  t.event[evResynthGate] = ResynthGate;
  t.event[evPitchFormerGate] = PitchFormerGate;
  t.event[evBeatLoopClock] = BeatLoopClock;
  t.event[evBeatLoopReset] = BeatLoopReset;
  t.event[evBeatLoopTick] = BeatLoopSystemTick;
  t.event[evBeatLoopRun] = BeatLoopSystemRun;
}
