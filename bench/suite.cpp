/*
 * Measures the engine's reference patches and prints one line per figure. TSuite::Run calls its
 * sections in a fixed order: three patches over every rate factor and voice count, re-synthesis,
 * slot overhead, MIDI receive timings, the denormal tail, a per-routine table and a written WAV
 * file. Each section builds its own fresh TRig, and a section that throws prints its reason and
 * adds to result_.failures, so the later sections still run. MeasurePatch plays each measured
 * patch twice, on two ensembles built alike, and CompareWithRepeat sets the two runs side by side.
 * One TBudget, sized when the suite is built, trims the block counts of the figures still to come.
 * RunOnly plays a single named patch, either plain or measured.
 */
#include "bench/suite.h"

#include "bench/patches.h"
#include "bench/rig.h"
#include "platform/sys.h"
#include "src/audio/audiobuf.h"
#include "src/audio/audiofile.h"
#include "src/base/file.h"
#include "src/base/str.h"
#include "src/base/tools.h"
#include "src/engine/engine.h"
#include "src/engine/routine_registry.h"
#include "src/engine/voice_loops.h"
#include "src/mod/modul_def.h"
#include "src/mod/port.h"
#include "src/mod/instr.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <exception>
#include <functional>
#include <optional>

namespace bench {

namespace {

double Ms(double ns) { return ns / 1e6; }
double Us(double ns) { return ns / 1e3; }

// A peak of 0 gives minus infinity, printed as "-inf" dBFS; a peak of 0.5 gives about -6.0 dB.
double Decibels(float peak) { return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -INFINITY; }

// Names separated by ", ", with an empty string for no names.
std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// One note a voice at velocity 100, so the chord takes exactly the voices the rig was built with.
void PlayChord(TRig& rig, int32_t notes) {
  for (int32_t k = 0; k < notes; ++k) rig.NoteOn(ChordNote(k), 100);
}

// Releases the same notes that PlayChord holds for the same count.
void ReleaseChord(TRig& rig, int32_t notes) {
  for (int32_t k = 0; k < notes; ++k) rig.NoteOff(ChordNote(k));
}

// What the worst block says of the engine: how many blocks lost the core to
// another thread (their time is the machine's), the worst of the others, and
// the priority the blocks ran at.
void PrintKeptBlocks(TPrinter& print, const char* what, int32_t voices, float factor, const TRunFigures& f) {
  // Each percentage is a time set against blocks' duration: 1.2 ms against a 2.4 ms block prints
  // 50 %.
  print("%s V=%d rate x%g: %d of %d blocks lost the core to another thread; worst block that kept it %.3f ms "
        "wall, %.3f ms processor time (%.0f %%, %.0f %%), 99.9th percentile %.3f ms wall (%.0f %%), at %s priority",
        what, int(voices), double(factor), int(f.preemptedBlocks), int(f.blocks), Ms(f.worstKeptBlockNs),
        Ms(f.worstKeptBlockCpuNs), 100.0 * f.worstKeptBlockNs / f.blockDurationNs,
        100.0 * f.worstKeptBlockCpuNs / f.blockDurationNs, Ms(f.keptBlockP999Ns),
        100.0 * f.keptBlockP999Ns / f.blockDurationNs, f.realTime ? "real-time" : "normal (real-time refused)");
  // The second line appears only once CompareWithRepeat has filled the repeat figures.
  if (!f.repeated) return;
  print("%s V=%d rate x%g: played twice, the worst block in both runs (the lesser of its two times) %.3f ms wall, "
        "%.3f ms processor time (%.0f %%, %.0f %%), block %d; %d of %d blocks took over twice as long in one run "
        "as in the other: the machine's time, not the engine's; the first run's worst, block %d, took %.3f ms in "
        "the other",
        what, int(voices), double(factor), Ms(f.worstBothBlockNs), Ms(f.worstBothBlockCpuNs),
        100.0 * f.worstBothBlockNs / f.blockDurationNs, 100.0 * f.worstBothBlockCpuNs / f.blockDurationNs,
        int(f.worstBothBlock), int(f.unevenBlocks), int(f.blocks), int(f.worstBlock), Ms(f.worstBlockRepeatNs));
}

// Shares the run's time out over the figures still to come, so that the
// whole run stays within its budget on a slow or busy machine.
class TBudget {
public:
  // figures must be the number of later Blocks and Skip calls taken together. The start time is
  // read here, so everything after construction, the header included, counts against the budget.
  TBudget(const TSuiteOptions& o, int32_t figures)
      : o_(o), start_(platform::MonotonicNs()), left_(figures) {}
  // Blocks for the next figure, whose blocks take meanBlockNs of wall time
  // each: the wanted count, or fewer when that figure's share of the time
  // left is smaller. Most figures are cheap, so a figure may take up to four
  // even shares; it never takes more than the time left, so the whole run
  // keeps to the budget.
  int32_t Blocks(int32_t wanted, double meanBlockNs) {
    // Once more figures are asked for than were counted, the figure is treated as the last one and
    // may use all the time left; this also avoids a division by zero.
    const int32_t figures = left_ > 0 ? left_ : 1;
    --left_;
    // A budget of zero (QuickOptions sets it) turns trimming off. A zero mean would make fits
    // infinite, so it also keeps the wanted count.
    if (o_.budgetSeconds <= 0.0 || meanBlockNs <= 0.0) return wanted;
    const double remaining = o_.budgetSeconds - o_.reserveSeconds - Elapsed();
    // Example: a 60 s budget with a 5 s reserve and 15 s elapsed leaves 40 s. With 10 figures left
    // this figure may take 4 x 40 / 10 = 16 s; with 2 left, min(40, 80) = 40 s.
    const double seconds = std::min(remaining, 4.0 * remaining / double(figures));
    // Example: 16 s at 2 ms a block fits 16e9 / 2e6 = 8000 blocks.
    const double fits = seconds * 1e9 / meanBlockNs;
    if (fits >= double(wanted)) return wanted;
    // Never fewer than minBlocks, even when the time is already spent: a negative remaining gives
    // a negative fits, and minBlocks then wins. Never more than wanted.
    return std::min(wanted, std::max(o_.minBlocks, int32_t(fits)));
  }
  // Figures that will not be measured.
  void Skip(int32_t figures) { left_ -= figures; }
  // Seconds since the budget was built, also printed as the run time at the end.
  double Elapsed() const { return double(platform::MonotonicNs() - start_) / 1e9; }

private:
  const TSuiteOptions& o_;
  uint64_t start_;
  int32_t left_;
};

using TBuild = std::function<TPatch(TRig&)>;

// The figures of a measured patch, or why there are none.
struct TOutcome {
  // Empty when the patch was skipped for missing routines or when building or measuring threw.
  std::optional<TRunFigures> figures;
  // Names of the patch's parts that got no routine slot.
  std::vector<std::string> missing;
  std::string failure;
};

// Plays the patch for a while; answers the mean wall time of its blocks.
double WarmUp(TRig& rig, double seconds) {
  // The mean serves the budget as the cost of one measured block.
  const int32_t blocks = rig.BlocksFor(seconds);
  uint64_t sum = 0;
  for (int32_t i = 0; i < blocks; ++i) sum += rig.RenderBlock();
  return double(sum) / double(blocks);
}

// The patch again on a fresh ensemble, with the same notes, warm-up and
// blocks as a measured run: the blocks to set against that run's.
TRunFigures Repeat(const TBuild& build, float factor, int32_t voices, double warmUpSeconds, int32_t blocks) {
  // A fresh ensemble, so the repeat starts from the same state as the first run rather than from
  // where that run left off.
  TRig rig(factor, voices);
  build(rig);
  rig.StartClock();
  PlayChord(rig, voices);
  WarmUp(rig, warmUpSeconds);
  return rig.Measure(blocks);
}

// Builds the patch on a fresh ensemble, holds a chord of one note a voice,
// warms up and measures; then plays the same blocks again on another and
// sets the two runs side by side. A patch with missing routines is measured
// only when `measureIncomplete`.
TOutcome MeasurePatch(const TBuild& build, float factor, int32_t voices, const TSuiteOptions& o,
                      bool measureIncomplete, TBudget& budget) {
  TOutcome outcome;
  try {
    int32_t blocks = 0;
    {
      // The braces end this rig before Repeat builds its own, so the two ensembles never exist at
      // once.
      TRig rig(factor, voices);
      TPatch patch = build(rig);
      outcome.missing = patch.Missing();
      // The skipped figure is still taken off the budget's count, so the other figures keep their
      // shares.
      if (!outcome.missing.empty() && !measureIncomplete) {
        budget.Skip(1);
        return outcome;
      }
      rig.StartClock();
      PlayChord(rig, voices);
      // Every block is played twice.
      blocks = budget.Blocks(o.blocks, 2.0 * WarmUp(rig, o.warmUpSeconds));
      outcome.figures = rig.Measure(blocks);
    }
    // Repeat gets the same block count and warm-up, so block k of one run can be set against block
    // k of the other.
    CompareWithRepeat(*outcome.figures, Repeat(build, factor, voices, o.warmUpSeconds, blocks));
  } catch (...) {
    // Any exception, including one thrown by Repeat, becomes the outcome's failure text.
    outcome.failure = CurrentFailure();
  }
  return outcome;
}

class TSuite {
public:
  TSuite(const TSuiteOptions& o, std::FILE* out)
      : o_(o), print_(out), budget_(o, int32_t(o.factors.size() * o.voices.size()) * 3 + 2) {}
  TSuiteResult Run();

private:
  void Header();
  void VoicesAndRates(const char* tag, const char* what, const TBuild& build, bool measureIncomplete);
  void Resynthesis();
  void SlotOverhead();
  void MidiTimings();
  void DenormalTail();
  void RoutineTable();
  void WriteSound();
  void NotMeasured(const char* tag, const TOutcome& outcome);

  const TSuiteOptions& o_;
  TPrinter print_;
  TBudget budget_;
  TSuiteResult result_;
};

// The kernels are chosen when the routine tables are first filled: a header
// printed before any ensemble exists would name the default ones.
const char* KernelsInUse() {
  // Filling the routine tables chooses the kernels; the call is made only for that side effect.
  RoutineTables();
  return ActiveVoiceKernels().name;
}

void TSuite::Header() {
  print_("Quorvex engine benchmark");
  print_("CPU: %s", platform::ProcessorModelName().c_str());
  print_("voice-loop kernels: %s", KernelsInUse());
  print_("device rate %.0f Hz, control rate %d Hz, clock %.0f BPM, %d device frames a block, one thread, "
         "%d blocks a figure",
         double(kDeviceRate), int(kControlRate), double(kTempo), int(kDeviceBlock), int(o_.blocks));
  print_("measured blocks run at real-time priority where the system allows it, as the sound driver's thread, "
         "resting 2 ms after every 20 ms of blocks");
  print_("each patch's blocks are played twice, on two ensembles built alike: a block slow in one run only lost its "
         "time to the machine, the lesser of a block's two times is the engine's");
  // The line appears only when trimming is on.
  if (o_.budgetSeconds > 0.0)
    print_("time budget %.0f s: on a machine too slow or too busy for it, later figures use fewer blocks (at least %d)",
           o_.budgetSeconds, int(o_.minBlocks));
}

// A thrown failure is reported in place of the list of missing routines. Either way it counts as
// one failure.
void TSuite::NotMeasured(const char* tag, const TOutcome& outcome) {
  if (!outcome.failure.empty()) print_("%s: not measured (%s)", tag, outcome.failure.c_str());
  else print_("%s: not measured (no routine slot for %s)", tag, Join(outcome.missing).c_str());
  ++result_.failures;
}

// Rate factors form the outer loop and voice counts the inner one. The first figure that cannot be
// measured ends the whole patch: no further voice counts or factors are tried.
void TSuite::VoicesAndRates(const char* tag, const char* what, const TBuild& build, bool measureIncomplete) {
  bool noted = false;
  // The figures of this patch not yet attempted; it is passed to Skip when the patch is abandoned.
  int32_t left = int32_t(o_.factors.size() * o_.voices.size());
  for (float factor : o_.factors) {
    std::vector<double> perVoiceSlot;
    for (int32_t voices : o_.voices) {
      TOutcome r = MeasurePatch(build, factor, voices, o_, measureIncomplete, budget_);
      --left;
      if (!r.figures) {
        NotMeasured((std::string(tag) + " " + what).c_str(), r);
        // Takes the abandoned figures off the budget, so the time left is shared among the
        // sections that still run.
        budget_.Skip(left);
        return;
      }
      // A patch measured without some routines (only R1, whose measureIncomplete is true) is
      // reported and counted once, not once per figure.
      if (!r.missing.empty() && !noted) {
        print_("%s %s: measured without %s (no routine slot)", tag, what, Join(r.missing).c_str());
        ++result_.failures;
        noted = true;
      }
      const TRunFigures& f = *r.figures;
      print_("%s %s V=%d rate x%g: engine usage %.2f %% of real time", tag, what, int(voices), double(factor),
             f.usagePercent);
      print_("%s %s V=%d rate x%g: thread CPU time %.3f %% of one core, wall time %.3f %%", tag, what, int(voices),
             double(factor), f.cpuPercent, f.wallPercent);
      print_("%s %s V=%d rate x%g: %.2f ns per voice-slot-frame (%lld voice-slots, %d frames a block)", tag, what,
             int(voices), double(factor), f.nsPerVoiceSlotFrame, static_cast<long long>(f.voiceSlots),
             int(f.engineFrames));
      print_("%s %s V=%d rate x%g: worst block %.3f ms wall, %.3f ms processor time, of %.3f ms (%.0f %%, %.0f %%) "
             "over %d blocks",
             tag, what, int(voices), double(factor), Ms(f.worstBlockNs), Ms(f.worstBlockCpuNs), Ms(f.blockDurationNs),
             100.0 * f.worstBlockNs / f.blockDurationNs, 100.0 * f.worstBlockCpuNs / f.blockDurationNs, int(f.blocks));
      PrintKeptBlocks(print_, (std::string(tag) + " " + what).c_str(), voices, factor, f);
      if (f.repeated)
        print_("%s %s V=%d rate x%g: %.2f ns per voice-slot-frame from the lesser of each block's two wall times",
               tag, what, int(voices), double(factor), f.bothNsPerVoiceSlotFrame);
      // The figure from the lesser of each block's two times is preferred, since it leaves out
      // time lost to the machine.
      perVoiceSlot.push_back(f.repeated ? f.bothNsPerVoiceSlotFrame : f.nsPerVoiceSlotFrame);
    }
    // The widest distance of any figure from the mean, in percent. Example: 10, 12 and 14 ns have
    // a mean of 12 and a widest distance of 2, printed as +-17 %.
    if (perVoiceSlot.size() > 1) {
      double mean = 0.0;
      for (double v : perVoiceSlot) mean += v;
      mean /= double(perVoiceSlot.size());
      double deviation = 0.0;
      for (double v : perVoiceSlot) deviation = std::max(deviation, std::fabs(v - mean));
      auto [lo, hi] = std::minmax_element(perVoiceSlot.begin(), perVoiceSlot.end());
      print_("%s %s rate x%g: ns per voice-slot-frame %.2f ... %.2f across V, within +-%.0f %% of the mean "
             "(each from the lesser of its blocks' two times)",
             tag, what, double(factor), *lo, *hi, mean > 0.0 ? 100.0 * deviation / mean : 0.0);
    }
  }
}

void TSuite::Resynthesis() {
  // Re-synthesis is measured only at 8 voices and rate x1; missing routines skip it.
  TOutcome r = MeasurePatch(BuildResynth, 1.0f, 8, o_, false, budget_);
  if (!r.figures) return NotMeasured("R3 re-synthesis", r);
  const TRunFigures& f = *r.figures;
  print_("R3 re-synthesis V=8 rate x1: engine usage %.2f %% of real time", f.usagePercent);
  print_("R3 re-synthesis V=8 rate x1: %.2f ns per voice-slot-frame", f.nsPerVoiceSlotFrame);
  print_("R3 re-synthesis V=8 rate x1: worst block %.3f ms wall, %.3f ms processor time, of %.3f ms over %d blocks",
         Ms(f.worstBlockNs), Ms(f.worstBlockCpuNs), Ms(f.blockDurationNs), int(f.blocks));
  PrintKeptBlocks(print_, "R3 re-synthesis", 8, 1.0f, f);
}

void TSuite::SlotOverhead() {
  try {
    // One voice and no chord. The chain is measured once, with no repeat, so the warm-up mean is
    // not doubled for the budget.
    TRig rig(1.0f, 1);
    TPatch chain = BuildSlotChain(rig, o_.slotChain);
    // Modules without a slot are reported, but the chain is still measured.
    const size_t idle = chain.Missing().size();
    if (idle > 0) print_("R4 slot overhead: %d of the modules got no routine slot", int(idle));
    TRunFigures f = rig.Measure(budget_.Blocks(o_.slotBlocks, WarmUp(rig, o_.warmUpSeconds)));
    print_("R4 slot overhead: %d one-voice \"-1\" modules and the Audio Out in %d slots: %.2f ns per slot-frame",
           int(o_.slotChain), int(f.slots), f.nsPerVoiceSlotFrame);
  } catch (...) {
    print_("R4 slot overhead: not measured (%s)", CurrentFailure().c_str());
    ++result_.failures;
  }
}

struct TSpread {
  double median = 0.0, worst = 0.0;
};
// Takes the vector by value, so the caller's order is untouched. For an even count the median is
// the upper middle value: of 4 values, index 2.
TSpread SpreadOf(std::vector<uint64_t> ns) {
  TSpread s;
  if (ns.empty()) return s;
  std::sort(ns.begin(), ns.end());
  s.median = double(ns[ns.size() / 2]);
  s.worst = double(ns.back());
  return s;
}

// The 64-voice poly subtractive patch. Only the wall time of the NoteOn calls is timed, not the
// blocks that play the notes.
void TSuite::MidiTimings() {
  constexpr int32_t kVoices = 64;
  try {
    TRig rig(1.0f, kVoices);
    BuildPolySubtractive(rig);
    rig.StartClock();
    rig.RenderSeconds(o_.warmUpSeconds);
    std::vector<uint64_t> single;
    for (int32_t i = 0; i < o_.singleNotes; ++i) {
      // The notes cycle through the 64 chord notes, so more notes than voices reuse them.
      const int32_t note = ChordNote(i % kVoices);
      // A block rendered before each note-on, and another before its note-off, keeps each timed
      // note-on from following straight after the previous note.
      rig.RenderBlock();
      const uint64_t start = platform::MonotonicNs();
      rig.NoteOn(note, 100);
      single.push_back(platform::MonotonicNs() - start);
      rig.RenderBlock();
      rig.NoteOff(note);
    }
    ReleaseChord(rig, kVoices);
    // One second of rendering before the chord timings, so the single notes have decayed.
    rig.RenderSeconds(1.0);
    std::vector<uint64_t> chords;
    for (int32_t i = 0; i < o_.chords; ++i) {
      const uint64_t start = platform::MonotonicNs();
      // A chord is the whole run of 64 NoteOn calls. It sounds for 50 ms and then decays for 50 ms
      // before the next one.
      PlayChord(rig, kVoices);
      chords.push_back(platform::MonotonicNs() - start);
      rig.RenderSeconds(0.05);
      ReleaseChord(rig, kVoices);
      rig.RenderSeconds(0.05);
    }
    TSpread s = SpreadOf(single), c = SpreadOf(chords);
    print_("MIDI one note-on through Receive into R1 at V=64: median %.2f us, worst %.2f us over %d notes",
           Us(s.median), Us(s.worst), int(single.size()));
    print_("MIDI 64-note chord through Receive into R1 at V=64: median %.2f us, worst %.2f us over %d chords",
           Us(c.median), Us(c.worst), int(chords.size()));
  } catch (...) {
    print_("MIDI: not measured (%s)", CurrentFailure().c_str());
    ++result_.failures;
  }
}

// Subnormal values among the audio outputs of every voice of every running
// module: what a decaying signal leaves behind when denormals are not flushed.
int64_t SubnormalOutputs() {
  // Only the current value of each voice is read, so the count is a sample taken after a block,
  // not every frame the block produced.
  int64_t count = 0;
  for (int32_t i = 0; i < EngineSlots.count; ++i) {
    const TEngineRecord* r = EngineSlots.records[i];
    if (!r || !r->module) continue;
    const KSModul* module = KSModul::Of(r->module);
    for (int32_t p = 0; p < module->GetOutPortCount(); ++p) {
      const KOutPort* port = module->GetOutPort(p);
      if (!IsAudioKind(port->GetKind())) continue;
      // Reads one value per voice the slot runs, taken from the engine record rather than the
      // rig's voice count.
      for (int32_t v = 0; v < r->voices; ++v)
        if (std::fpclassify(*port->ValueFor(v)) == FP_SUBNORMAL) ++count;
    }
  }
  return count;
}

// Mean wall time of the blocks of one second of rendering, the subnormal
// values seen in the output and in the modules' outputs after each block,
// and the output's peak.
struct TSecond {
  double meanBlockNs = 0.0;
  int64_t subnormals = 0;
  float peak = 0.0f;
};
TSecond RenderSecond(TRig& rig) {
  TSecond s;
  // Blocks for one second of sound; the subnormal count covers both the device output and the
  // modules' outputs after every block.
  const int32_t blocks = rig.BlocksFor(1.0);
  uint64_t sum = 0;
  for (int32_t b = 0; b < blocks; ++b) {
    sum += rig.RenderBlock();
    for (float v : rig.Output()) {
      if (std::fpclassify(v) == FP_SUBNORMAL) ++s.subnormals;
      s.peak = std::max(s.peak, std::fabs(v));
    }
    s.subnormals += SubnormalOutputs();
  }
  s.meanBlockNs = double(sum) / double(blocks);
  return s;
}

void TSuite::DenormalTail() {
  constexpr int32_t kVoices = 8;
  try {
    // The same patch never played: every routine runs, nothing decays.
    double silent = 0.0;
    {
      // The baseline: the same patch built on its own rig, with the clock running but no note ever
      // played.
      TRig rig(1.0f, kVoices);
      BuildPolySubtractive(rig);
      rig.StartClock();
      rig.RenderSeconds(o_.warmUpSeconds);
      silent = RenderSecond(rig).meanBlockNs;
    }
    TRig rig(1.0f, kVoices);
    BuildPolySubtractive(rig);
    rig.StartClock();
    // One second of the held chord, so the release leaves a long decay behind.
    PlayChord(rig, kVoices);
    rig.RenderSeconds(1.0);
    ReleaseChord(rig, kVoices);
    // tailSeconds is truncated to whole seconds, with at least one second.
    const int32_t seconds = std::max(1, int32_t(o_.tailSeconds));
    TSecond first, last;
    int64_t subnormals = 0;
    for (int32_t k = 0; k < seconds; ++k) {
      TSecond s = RenderSecond(rig);
      subnormals += s.subnormals;
      // With a single second, first and last are the same second.
      if (k == 0) first = s;
      last = s;
    }
    print_("Tail of R1 V=8 after release: mean block %.3f ms in second 1 (peak %.0f dBFS)", Ms(first.meanBlockNs),
           Decibels(first.peak));
    print_("Tail of R1 V=8 after release: mean block %.3f ms in second %d (peak %.0f dBFS)", Ms(last.meanBlockNs),
           int(seconds), Decibels(last.peak));
    print_("Tail of R1 V=8: mean block %.3f ms when never played", Ms(silent));
    // The ratio is printed as 0 when the baseline is zero.
    const double ratio = silent > 0.0 ? last.meanBlockNs / silent : 0.0;
    print_("Tail of R1 V=8: late tail blocks take x%.2f the time of the patch never played", ratio);
    // Any subnormal in any tail second, in the output or in any module output, makes this line
    // report them as not contained.
    print_("Tail of R1 V=8: %lld subnormal values in the output and the module outputs: denormals %s",
           static_cast<long long>(subnormals), subnormals == 0 ? "contained" : "NOT contained");
  } catch (...) {
    print_("Tail: not measured (%s)", CurrentFailure().c_str());
    ++result_.failures;
  }
}

void TSuite::RoutineTable() {
  struct TRow {
    const char* name;
    const char* part;
  };
  // Each row pairs the printed name with the part name under which BuildRoutineSet's patch finds
  // the module: "ADSR - Env" is looked up as "ADSR".
  static const TRow kRows[] = {
      {"Sine", "Sine"},
      {"Saw FM", "Saw FM"},
      {"Pulse FM", "Pulse FM"},
      {"2-Pole Filter", "2-Pole Filter"},
      {"4-Pole Filter", "4-Pole Filter"},
      {"ADSR - Env", "ADSR"},
      {"Sampler Loop 'Poor'", "Sampler Loop 'Poor'"},
      {"Sampler Loop 'Good'", "Sampler Loop 'Good'"},
      {"Sampler Loop 'Excellent'", "Sampler Loop 'Excellent'"},
      {"Mod. Delay", "Mod. Delay"},
      {"Grain Delay", "Grain Delay"},
      {"Resynth", "Resynth"},
  };
  constexpr int32_t kVoices = 8;
  try {
    TRig rig(1.0f, kVoices);
    TPatch patch = BuildRoutineSet(rig);
    rig.StartClock();
    PlayChord(rig, kVoices);
    rig.RenderSeconds(o_.warmUpSeconds);
    // One figure per slot index, in the order of EngineSlots.records.
    std::vector<double> slotNs = rig.MeasureSlots(o_.routineBlocks);
    std::vector<std::pair<double, std::string>> costs;
    for (const TRow& row : kRows) {
      KSModul* m = patch.Find(row.part);
      int32_t slot = -1;
      // The search runs only over the measured slots; if several slots hold the module, the last
      // one wins.
      for (int32_t i = 0; m && i < int32_t(slotNs.size()); ++i)
        if (EngineSlots.records[i] && EngineSlots.records[i]->module == m) slot = i;
      if (slot < 0) {
        print_("Routine %s: not measured (no routine slot)", row.name);
        ++result_.failures;
        continue;
      }
      print_("Routine %s: %.2f ns per voice-frame", row.name, slotNs[size_t(slot)]);
      costs.emplace_back(slotNs[size_t(slot)], row.name);
    }
    // Sorting through reverse iterators puts the costs in descending order, so the first three
    // names are the dearest.
    std::sort(costs.rbegin(), costs.rend());
    std::string top;
    for (size_t i = 0; i < costs.size() && i < 3; ++i) top += (i ? ", " : "") + costs[i].second;
    if (!top.empty()) print_("Routines, most expensive first: %s", top.c_str());
  } catch (...) {
    print_("Routines: not measured (%s)", CurrentFailure().c_str());
    ++result_.failures;
  }
}

void TSuite::WriteSound() {
  constexpr int32_t kVoices = 8;
  const std::string path = o_.outputFolder + "/r1-poly-subtractive-v8.wav";
  try {
    TRig rig(1.0f, kVoices);
    BuildPolySubtractive(rig);
    rig.StartClock();
    const int32_t blocks = rig.BlocksFor(o_.soundSeconds);
    // Releases the chord for the last third of the sound, capped at 2 s. Example: 1 s of sound
    // releases for its last 0.33 s, and 9 s releases for its last 2 s. std::max keeps the release
    // from landing on block 0.
    const int32_t releaseAt = std::max(1, blocks - rig.BlocksFor(std::min(2.0, o_.soundSeconds / 3.0)));
    const int32_t frames = blocks * kDeviceBlock;
    EPtr<IAudioBuf> sound(CreateAudioBuf(1, 0, 32, 2, int32_t(kDeviceRate), frames, 0));
    PlayChord(rig, kVoices);
    float peak = 0.0f;
    for (int32_t b = 0; b < blocks; ++b) {
      if (b == releaseAt) ReleaseChord(rig, kVoices);
      rig.RenderBlock();
      const std::vector<float>& out = rig.Output();
      for (int32_t f = 0; f < kDeviceBlock; ++f) {
        for (int32_t c = 0; c < 2; ++c) {
          // The rig's output is interleaved stereo: frame f has the left channel at 2f and the
          // right at 2f + 1.
          const float v = out[size_t(2 * f + c)];
          sound->SetSample(b * kDeviceBlock + f, v, c);
          peak = std::max(peak, std::fabs(v));
        }
      }
    }
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(path.c_str()));
    SaveAudioFileReplacing(name.Get(), *sound, TSoundSettings());
    result_.soundPath = path;
    result_.soundPeak = peak;
    print_("R1 poly subtractive at V=8 (%.1f s, peak %.1f dBFS) written to %s", double(frames) / double(kDeviceRate),
           Decibels(peak), path.c_str());
    // A sound that is all zeros still counts as a failure, even though it was written.
    if (peak <= 0.0f) {
      print_("R1 poly subtractive at V=8: the written sound is silent");
      ++result_.failures;
    }
  } catch (...) {
    print_("R1 sound: not written to %s (%s)", path.c_str(), CurrentFailure().c_str());
    ++result_.failures;
  }
}

// Resynthesis and SlotOverhead run after all three VoicesAndRates calls, so by then their share of
// the budget is whatever those calls left.
TSuiteResult TSuite::Run() {
  Header();
  VoicesAndRates("R1", "poly subtractive", BuildPolySubtractive, true);
  VoicesAndRates("R2", "sampler 'Good'", [](TRig& rig) { return BuildSampler(rig, kGood); }, false);
  VoicesAndRates("R2", "sampler 'Excellent'", [](TRig& rig) { return BuildSampler(rig, kExcellent); }, false);
  Resynthesis();
  SlotOverhead();
  MidiTimings();
  DenormalTail();
  RoutineTable();
  WriteSound();
  print_("run time %.0f s", budget_.Elapsed());
  return result_;
}

} // namespace

// A short run: one voice count and one rate give one figure per patch, and a budget of zero turns
// off all block trimming.
TSuiteOptions QuickOptions(const std::string& outputFolder) {
  TSuiteOptions o;
  o.outputFolder = outputFolder;
  o.blocks = 20;
  o.voices = {8};
  o.factors = {1.0f};
  o.slotChain = 799;
  o.singleNotes = 8;
  o.chords = 2;
  o.warmUpSeconds = 0.05;
  o.tailSeconds = 1.0;
  o.routineBlocks = 10;
  o.soundSeconds = 1.0;
  o.slotBlocks = 20;
  o.budgetSeconds = 0.0;
  o.minBlocks = 1;
  return o;
}

// The suite lives only for the run; its result is returned by value.
TSuiteResult RunSuite(const TSuiteOptions& options, std::FILE* out) { return TSuite(options, out).Run(); }

namespace {

struct TNamedPatch {
  const char* name;
  const char* what;
  TBuild build;
};

// Built once, on the first call. R4 uses a chain of 799 modules, the same length QuickOptions
// gives the suite.
const std::vector<TNamedPatch>& NamedPatches() {
  constexpr int32_t kChain = 799;
  static const std::vector<TNamedPatch> patches = {
      {"R1", "poly subtractive", BuildPolySubtractive},
      {"R2", "sampler 'Good'", [](TRig& rig) { return BuildSampler(rig, kGood); }},
      {"R2E", "sampler 'Excellent'", [](TRig& rig) { return BuildSampler(rig, kExcellent); }},
      {"R3", "re-synthesis", BuildResynth},
      {"R4", "slot overhead", [](TRig& rig) { return BuildSlotChain(rig, kChain); }},
  };
  return patches;
}

} // namespace

bool IsKnownPatch(const std::string& name) {
  for (const TNamedPatch& p : NamedPatches())
    if (name == p.name) return true;
  return false;
}

namespace {

// The warm-up RunOnly uses; it does not depend on any options.
constexpr double kWarmUpSeconds = 0.5;

// Builds the patch, holds its chord and plays the warm-up; says which parts
// it has to go without ("measured without", "played without").
TPatch StartPlaying(TRig& rig, const TNamedPatch& chosen, int32_t voices, TPrinter& print, const char* how) {
  // Warms up with RenderPlain, which does not read the clock per block.
  TPatch patch = chosen.build(rig);
  if (!patch.Missing().empty())
    print("%s: %s without %s (no routine slot)", chosen.name, how, Join(patch.Missing()).c_str());
  rig.StartClock();
  PlayChord(rig, voices);
  rig.RenderPlain(rig.BlocksFor(kWarmUpSeconds));
  return patch;
}

} // namespace

// Returns 1 for an unknown patch or a failure, and 0 otherwise. With o.plain set, it only times
// thread processor time across RenderPlain. Otherwise it measures the patch, plays it again on a
// second ensemble, and adds per-part routine costs.
int32_t RunOnly(const TOnlyOptions& o, std::FILE* out) {
  TPrinter print(out);
  const TNamedPatch* chosen = nullptr;
  for (const TNamedPatch& p : NamedPatches())
    if (o.patch == p.name) chosen = &p;
  if (!chosen) {
    print("%s: no such patch", o.patch.c_str());
    return 1;
  }
  print("CPU: %s", platform::ProcessorModelName().c_str());
  print("voice-loop kernels: %s", KernelsInUse());
  if (o.plain) {
    try {
      TRig rig(1.0f, o.voices);
      StartPlaying(rig, *chosen, o.voices, print, "played");
      const int32_t blocks = rig.BlocksFor(o.seconds);
      const uint64_t cpu = platform::ThreadCpuNs();
      rig.RenderPlain(blocks);
      const double cpuNs = double(platform::ThreadCpuNs() - cpu);
      // The duration of the sound the blocks stand for. Example: 2e9 ns of processor time over 4e9
      // ns of sound prints 50 %.
      const double soundNs = double(blocks) * 1e9 * double(kDeviceBlock) / double(kDeviceRate);
      print("%s %s V=%d: thread CPU time %.3f %% of one core (%.1f s of sound, %d blocks, plain: no clock read per "
            "block)",
            chosen->name, chosen->what, int(o.voices), 100.0 * cpuNs / soundNs, soundNs / 1e9, int(blocks));
    } catch (...) {
      print("%s: not played (%s)", chosen->name, CurrentFailure().c_str());
      return 1;
    }
    return 0;
  }
  try {
    TRunFigures f;
    std::vector<std::string> routines;
    int32_t blocks = 0;
    {
      TRig rig(1.0f, o.voices);
      const TPatch patch = StartPlaying(rig, *chosen, o.voices, print, "measured");
      blocks = rig.BlocksFor(o.seconds);
      f = rig.Measure(blocks);
      // What each named part of the patch costs, in per-slot measuring mode.
      const std::vector<double> slotNs = rig.MeasureSlots(std::max(1, rig.BlocksFor(std::min(o.seconds, 5.0))));
      for (const TPatch::TPart& part : patch.parts) {
        for (int32_t i = 0; i < int32_t(slotNs.size()); ++i) {
          // The lines are built while this rig is alive, because EngineSlots.records is matched
          // against its modules. They are printed after the summary.
          if (!EngineSlots.records[i] || EngineSlots.records[i]->module != part.module) continue;
          char line[256];
          std::snprintf(line, sizeof line, "%s routine %s: %.3f ns per voice-frame (%d voices)", chosen->name,
                        part.name.c_str(), slotNs[size_t(i)], int(EngineSlots.voices[i]));
          routines.push_back(line);
        }
      }
    }
    // The repeat warms up for kWarmUpSeconds, as StartPlaying did, so its blocks line up with the
    // first run's.
    CompareWithRepeat(f, Repeat(chosen->build, 1.0f, o.voices, kWarmUpSeconds, blocks));
    const char* tag = chosen->name;
    print("%s %s V=%d: thread CPU time %.3f %% of one core, wall time %.3f %% (%.1f s of sound, %d blocks)", tag,
          chosen->what, int(o.voices), f.cpuPercent, f.wallPercent, double(f.blocks) * f.blockDurationNs / 1e9,
          int(f.blocks));
    print("%s %s V=%d: engine usage %.3f %% of real time, %.3f ns per voice-slot-frame", tag, chosen->what,
          int(o.voices), f.usagePercent, f.nsPerVoiceSlotFrame);
    print("%s %s V=%d: worst block %.3f ms wall, %.3f ms processor time, of %.3f ms", tag, chosen->what,
          int(o.voices), Ms(f.worstBlockNs), Ms(f.worstBlockCpuNs), Ms(f.blockDurationNs));
    PrintKeptBlocks(print, (std::string(tag) + " " + chosen->what).c_str(), o.voices, 1.0f, f);
    for (const std::string& line : routines) print("%s", line.c_str());
  } catch (...) {
    print("%s: not measured (%s)", chosen->name, CurrentFailure().c_str());
    return 1;
  }
  return 0;
}

} // namespace bench
