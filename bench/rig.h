// The rig every reference ensemble of the engine benchmark runs on: one
// ensemble with the offline driver, played block by block on the calling
// thread at the device rate, with the timing the benchmark reports.
#pragma once

#include "platform/sys.h"
#include "src/engine/offline.h"
#include "src/midi/midi.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

// The message of whatever a run threw (called in a catch block).
std::string CurrentFailure();

// Prints one line of figures, flushed at once (a long run shows each as it comes).
class TPrinter {
public:
  explicit TPrinter(std::FILE* out) : out_(out) {}
  __attribute__((format(printf, 2, 3))) void operator()(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = platform::FormatC(format, args);
    va_end(args);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

private:
  std::FILE* out_;
};

// What every run shares.
inline constexpr float kDeviceRate = 44100.0f;
inline constexpr int32_t kControlRate = 200;
inline constexpr float kTempo = 120.0f;
// Device frames of a block: at a rate factor f the engine runs trunc(224 x f)
// frames a block. 224 is a multiple of 4, so the 0.75 pattern stays aligned.
inline constexpr int32_t kDeviceBlock = 224;

// A patch that cannot be built as planned: the figures would mean nothing.
class TBuildError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The figures of one measured stretch of blocks.
struct TRunFigures {
  int32_t blocks = 0;
  int32_t engineFrames = 0;     // frames a block at the processing rate
  double usagePercent = 0.0;    // the engine's own usage, in percent of real time
  double nsPerVoiceSlotFrame = 0.0;
  double worstBlockNs = 0.0;    // the slowest block, wall time of the whole render
  double worstBlockCpuNs = 0.0; // the most processor time one block took
  double meanBlockNs = 0.0;
  double meanBlockCpuNs = 0.0;  // the processor time of the rendering thread, mean over the blocks
  // Wall and thread processor time of the rendering against the real time
  // the blocks last: percent of one core.
  double wallPercent = 0.0;
  double cpuPercent = 0.0;
  double blockDurationNs = 0.0; // one block of device frames in real time
  // The blocks ran at real-time priority, as the sound driver's thread runs
  // the engine (false: the system refused it, they ran at normal priority).
  bool realTime = false;
  // Blocks during which the thread lost its core to another (a context
  // switch): their time is the machine's, not the engine's. The worst block
  // of those that kept the core, wall and processor time.
  int32_t preemptedBlocks = 0;
  double worstKeptBlockNs = 0.0;
  double worstKeptBlockCpuNs = 0.0;
  // Wall time that all but one in a thousand of the blocks that kept the
  // core stayed within: what the rarest blocks leave out.
  double keptBlockP999Ns = 0.0;
  int64_t voiceSlots = 0;       // voices summed over the routine slots
  int32_t slots = 0;
  // Wall and processor time of each block, in order.
  std::vector<uint64_t> blockNs;
  std::vector<uint64_t> blockCpuNs;
  // Set by CompareWithRepeat. The engine does the same work in the same
  // block of two runs of one patch, while the machine's own stalls (a
  // virtual processor that the host takes away shows no context switch
  // and counts as the thread's processor time) fall on blocks at random:
  // the lesser of a block's two times is what the engine needed. The worst
  // of those, the block it was, and the blocks that took over twice as
  // long in one run as in the other; the block of this run's worst and the
  // other run's time for it.
  bool repeated = false;
  double worstBothBlockNs = 0.0;
  double worstBothBlockCpuNs = 0.0;
  int32_t worstBothBlock = -1;
  int32_t unevenBlocks = 0;
  int32_t worstBlock = -1;
  double worstBlockRepeatNs = 0.0;
  // nsPerVoiceSlotFrame from the lesser of each block's two wall times: the
  // engine's cost without the machine's stalls, which at a few voices can
  // double the mean of a run (a block's wall time includes the driver's
  // few hundred nanoseconds around the render).
  double bothNsPerVoiceSlotFrame = 0.0;
};

// Compares the figures of a run with those of a second run of the same
// patch, the same notes and the same blocks (see TRunFigures::repeated).
void CompareWithRepeat(TRunFigures& first, const TRunFigures& repeat);

// The application side of the ensemble: nothing to show, audio always on.
class TQuietOwner : public IEnsembleOwner {
public:
  bool IsAudioRunning() override { return true; }
  void SwitchAudioOff() override {}
  void RefreshCtrlBox() override {}
  KInstr* GetCurrentInstr() override { return nullptr; }
  void ForgetInstr(KInstr*) override {}
  void RefreshView() override {}
  void ClockStateChanged(bool) override {}
  bool OpenEnsembleFile(const TStr&, const TStr&) override { return false; }
};

class TRig {
public:
  // An empty ensemble at the rate factor with `voices` voices in its top
  // instrument, control rate 200 Hz, clock at 120 BPM (not yet running).
  TRig(float rateFactor, int32_t voices);
  ~TRig();
  TRig(const TRig&) = delete;
  TRig& operator=(const TRig&) = delete;

  KEnsemble& Ensemble() { return *ens_; }
  KSModul* Top() { return ens_->GetTopModule(); }
  TOfflineAudio& Driver();
  TMidiInOut& Midi();
  float RateFactor() const { return factor_; }
  float ProcessingRate() const { return kDeviceRate * factor_; }

  // Building. Every failure raises TBuildError naming what failed.
  KSModul* Insert(KSModul* parent, TModuleType type, const char* what);
  static void Wire(KSModul* from, int32_t out, KSModul* to, int32_t in, const char* what);
  // A panel fader that holds `value` (its top step), for inputs that need a
  // constant.
  KSModul* Constant(KSModul* parent, float value, const char* what);
  // Processing restarts every event input from 0: once a patch is built,
  // its constants send their values again, as a loaded ensemble's controls do.
  void SendConstants();
  KSModul* AddAudioOut();
  // True when the module runs a routine slot of its own.
  static bool HasSlot(const KSModul* module);

  void StartClock();
  void NoteOn(int32_t note, int32_t velocity);
  void NoteOff(int32_t note);

  // Renders one block of kDeviceBlock device frames into Output(); answers
  // the wall time of the render in nanoseconds (LastBlockCpuNs() the
  // processor time).
  uint64_t RenderBlock();
  uint64_t LastBlockCpuNs() const { return lastCpuNs_; }
  const std::vector<float>& Output() const { return output_; }
  void RenderSeconds(double seconds);
  // Renders blocks reading no clock.
  void RenderPlain(int32_t blocks);
  int32_t BlocksFor(double seconds) const;

  // Runs `blocks` blocks and reports the engine's usage over them, the ns
  // per voice-slot-frame and the worst block. The blocks run at real-time
  // priority where the system allows it, resting now and then as a device
  // thread would (a real-time thread that never sleeps is stopped for a
  // while by the system, which would show as a block many times too slow).
  TRunFigures Measure(int32_t blocks);
  // Per-slot measuring over `blocks` blocks: ns per voice-frame of each slot.
  std::vector<double> MeasureSlots(int32_t blocks);

  static int64_t VoiceSlots();

private:
  float factor_;
  int32_t savedMaxUsage_;
  TQuietOwner owner_;
  std::unique_ptr<KEnsemble> ens_;
  std::vector<float> output_;
  std::vector<KSModul*> constants_;
  uint64_t lastCpuNs_ = 0;
};

} // namespace bench
