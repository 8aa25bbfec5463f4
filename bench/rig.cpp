/*
 * Builds one ensemble on the offline driver, lifts the engine's usage limit for the rig's
 * lifetime, and offers builder helpers that throw TBuildError when a step fails. RenderBlock times
 * each block on the wall clock and on the thread's processor clock. Measure runs a stretch of such
 * blocks, at real-time priority with short rests when the system grants it, and splits off blocks
 * that lost the core to a context switch before deriving usage, means and a 99.9th percentile.
 * CompareWithRepeat then keeps the lesser of each block's times over two runs of the same patch.
 * The limit raised in the constructor goes back in the destructor before the ensemble is
 * destroyed.
 */
#include "bench/rig.h"
#include "src/engine/module_types.h"

#include "platform/sys.h"
#include "platform/thread.h"
#include "src/engine/engine.h"
#include "src/mod/instr.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <sys/resource.h>

namespace bench {

namespace {

// Joins the caller's label and the failure, e.g. "Saw" and "no such port" give "Saw: no such
// port".
std::string Describe(const char* what, const char* failure) { return std::string(what) + ": " + failure; }

// Engine usage far above real time must not trip the overload guard: the
// benchmark wants to see how far above real time a patch goes.
constexpr int32_t kNoUsageLimit = 1000000;

// A real-time thread may take 95 % of a core (the system's default share);
// one that runs blocks back to back for longer is stopped for the rest of
// the second. A rest of 2 ms after every 20 ms of blocks stays well inside.
constexpr uint64_t kBusyNs = 20000000;
constexpr uint32_t kRestMs = 2;

// Times the calling thread was switched out so far, by its own wait or by
// the system.
long ContextSwitches() {
  rusage usage;
  // When getrusage fails both reads answer 0, so Measure counts every block as having kept the
  // core.
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

} // namespace

// savedMaxUsage_ is read in the initializer list, before SetMaxUsage below replaces the limit. The
// factory makes every audio object a TOfflineAudio at the device rate, which Driver() relies on.
TRig::TRig(float rateFactor, int32_t voices) : factor_(rateFactor), savedMaxUsage_(GetMaxUsage()) {
  ens_ = std::make_unique<KEnsemble>(
      [](int32_t, IAudioOwner* owner) -> IAudioInOut* { return new TOfflineAudio(owner, kDeviceRate); });
  ens_->SetOwner(&owner_);
  ens_->SetRateFactor(rateFactor);
  // The factor is read back, and any difference throws, so that factor_, which Measure and
  // ProcessingRate use, is the factor the engine really runs at.
  if (ens_->GetRateFactor() != rateFactor) throw TBuildError("rate factor: not one of the six steps");
  Driver().SetControlRate(kControlRate);
  Driver().SetTempo(kTempo);
  ens_->GetTopInstr()->SetVoices(voices, -1, -1);
  // Two floats per frame for one block: 448 values.
  output_.assign(size_t(kDeviceBlock) * 2, 0.0f);
  // Set last: if anything above throws, the destructor never runs, and the limit has not been
  // touched yet.
  SetMaxUsage(kNoUsageLimit);
}

TRig::~TRig() {
  // Back before the driver goes, which stores the limit as a setting.
  SetMaxUsage(savedMaxUsage_);
  ens_.reset();
}

TOfflineAudio& TRig::Driver() { return *dynamic_cast<TOfflineAudio*>(ens_->GetAudio()); }
TMidiInOut& TRig::Midi() { return *dynamic_cast<TMidiInOut*>(ens_->GetMidi()); }

// Answers the new module or throws; it never answers null.
KSModul* TRig::Insert(KSModul* parent, TModuleType type, const char* what) {
  KSModul* m = parent->InsertModule(type, kPlaceNext);
  if (!m) throw TBuildError(Describe(what, "the module could not be inserted"));
  return m;
}

void TRig::Wire(KSModul* from, int32_t out, KSModul* to, int32_t in, const char* what) {
  KOutPort* source = from->GetOutPort(out);
  KInPort* target = to->GetInPort(in);
  if (!source || !target) throw TBuildError(Describe(what, "no such port"));
  // Connect answers nonzero when it refuses the wire; both ports were checked to exist first.
  if (target->Connect(source) != 0) throw TBuildError(Describe(what, "the wire was refused"));
}

KSModul* TRig::Constant(KSModul* parent, float value, const char* what) {
  KSModul* fader = Insert(parent, kTypeFader, what);
  // For a positive value, step 127 maps to the value. Otherwise the value sits at step 0 and 0.0
  // at step 127, e.g. -2 spans -2 to 0.
  if (value > 0.0f) fader->SetControlRange(0.0f, 0, value, 127, 0.0f);
  else fader->SetControlRange(value, 0, 0.0f, 127, 0.0f);
  fader->SetControlValue(value);
  // Kept so SendConstants can send every value again once the patch is built.
  constants_.push_back(fader);
  return fader;
}

void TRig::SendConstants() {
  for (KSModul* fader : constants_) fader->RefreshControlOutput();
}

KSModul* TRig::AddAudioOut() {
  KSModul* out = Top()->InsertModule(kTypeAudioOut, kPlaceAudioOut);
  if (!out) throw TBuildError("Audio Out: the module could not be inserted");
  // Registers the module as the ensemble's audio output, besides inserting it.
  ens_->SetAudioOutModule(out);
  return out;
}

bool TRig::HasSlot(const KSModul* module) {
  // Linear scan over the engine's slot table; empty records are skipped.
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] && EngineSlots.records[i]->module == module) return true;
  return false;
}

void TRig::StartClock() { Driver().StartClock(); }

void TRig::NoteOn(int32_t note, int32_t velocity) { Midi().Receive(midi::kNoteOn, 0, note, velocity); }
void TRig::NoteOff(int32_t note) { Midi().Receive(midi::kNoteOff, 0, note, 0); }

uint64_t TRig::RenderBlock() {
  // The processor reads surround the wall reads, so only lastCpuNs_ includes the cost of the wall
  // clock calls.
  const uint64_t cpu = platform::ThreadCpuNs();
  const uint64_t start = platform::MonotonicNs();
  Driver().Render(nullptr, output_.data(), kDeviceBlock);
  const uint64_t wall = platform::MonotonicNs() - start;
  lastCpuNs_ = platform::ThreadCpuNs() - cpu;
  return wall;
}

int32_t TRig::BlocksFor(double seconds) const {
  // Rounds up, at least one block: 1 s gives 44100 / 224 = 196.875, so 197 blocks; 0 s still gives
  // 1.
  return std::max(1, int32_t(std::ceil(seconds * double(kDeviceRate) / double(kDeviceBlock))));
}

void TRig::RenderSeconds(double seconds) {
  for (int32_t i = BlocksFor(seconds); i > 0; --i) RenderBlock();
}

void TRig::RenderPlain(int32_t blocks) {
  // No clock reads, so there is no timing overhead and lastCpuNs_ is left as it was.
  for (int32_t i = 0; i < blocks; ++i) Driver().Render(nullptr, output_.data(), kDeviceBlock);
}

int64_t TRig::VoiceSlots() {
  int64_t sum = 0;
  for (int32_t i = 0; i < EngineSlots.count; ++i) sum += EngineSlots.voices[i];
  return sum;
}

TRunFigures TRig::Measure(int32_t blocks) {
  TOfflineAudio& driver = Driver();
  TRunFigures r;
  r.blocks = blocks;
  // Truncated like the engine's block: factor 0.75 gives 168 frames.
  r.engineFrames = int32_t(double(kDeviceBlock) * double(factor_));
  // 224 frames at 44100 Hz last about 5.08 ms.
  r.blockDurationNs = 1e9 * double(kDeviceBlock) / double(kDeviceRate);
  r.voiceSlots = VoiceSlots();
  r.slots = EngineSlots.count;
  // Priority is restored, and rests are taken, only when the system granted real-time priority.
  r.realTime = platform::Sched().RaiseThreadPriority();
  driver.TickUsage();
  uint64_t worst = 0, worstCpu = 0, worstKept = 0, worstKeptCpu = 0, sum = 0, cpuSum = 0;
  std::vector<uint64_t> keptNs;
  keptNs.reserve(size_t(blocks));
  r.blockNs.reserve(size_t(blocks));
  r.blockCpuNs.reserve(size_t(blocks));
  uint64_t busySince = platform::MonotonicNs();
  for (int32_t i = 0; i < blocks; ++i) {
    const long switches = ContextSwitches();
    uint64_t ns = RenderBlock();
    // An unchanged switch count means no wait and no preemption happened during the render.
    const bool kept = ContextSwitches() == switches;
    worst = std::max(worst, ns);
    worstCpu = std::max(worstCpu, lastCpuNs_);
    if (kept) {
      worstKept = std::max(worstKept, ns);
      worstKeptCpu = std::max(worstKeptCpu, lastCpuNs_);
      keptNs.push_back(ns);
    } else {
      ++r.preemptedBlocks;
    }
    r.blockNs.push_back(ns);
    r.blockCpuNs.push_back(lastCpuNs_);
    sum += ns;
    cpuSum += lastCpuNs_;
    // After more than 20 ms of back-to-back blocks the thread sleeps 2 ms, and the busy stretch
    // starts again.
    if (r.realTime && platform::MonotonicNs() - busySince > kBusyNs) {
      platform::SleepMs(kRestMs);
      busySince = platform::MonotonicNs();
    }
  }
  if (r.realTime) platform::Sched().RestoreThreadPriority();
  r.worstKeptBlockNs = double(worstKept);
  r.worstKeptBlockCpuNs = double(worstKeptCpu);
  if (!keptNs.empty()) {
    // Index of the 99.9th percentile: 2000 kept blocks give 1998, the second largest. Any count up
    // to 1999 gives the last index, so the figure is then the kept maximum.
    const size_t at = std::min(keptNs.size() - 1, keptNs.size() * 999 / 1000);
    std::nth_element(keptNs.begin(), keptNs.begin() + ptrdiff_t(at), keptNs.end());
    r.keptBlockP999Ns = double(keptNs[at]);
  }
  r.usagePercent = driver.GetUsage();
  r.worstBlockNs = double(worst);
  r.worstBlockCpuNs = double(worstCpu);
  r.meanBlockNs = blocks > 0 ? double(sum) / double(blocks) : 0.0;
  r.meanBlockCpuNs = blocks > 0 ? double(cpuSum) / double(blocks) : 0.0;
  // E.g. a mean of 1.27 ms against a 5.08 ms block is 25 % of one core.
  r.wallPercent = 100.0 * r.meanBlockNs / r.blockDurationNs;
  r.cpuPercent = 100.0 * r.meanBlockCpuNs / r.blockDurationNs;
  // Engine time per processed frame, shared out over every voice of every slot.
  const double engineNsPerFrame = r.usagePercent / 100.0 * 1e9 / double(ProcessingRate());
  r.nsPerVoiceSlotFrame = r.voiceSlots > 0 ? engineNsPerFrame / double(r.voiceSlots) : 0.0;
  return r;
}

void CompareWithRepeat(TRunFigures& first, const TRunFigures& repeat) {
  // Only the blocks both runs have are compared.
  const size_t blocks = std::min(first.blockNs.size(), repeat.blockNs.size());
  // Every result field is reset first, so a second call leaves no figures from the first.
  first.repeated = blocks > 0;
  first.unevenBlocks = 0;
  first.worstBothBlock = -1;
  first.worstBothBlockNs = first.worstBothBlockCpuNs = 0.0;
  first.worstBlock = -1;
  first.worstBlockRepeatNs = 0.0;
  first.bothNsPerVoiceSlotFrame = 0.0;
  double bothSum = 0.0;
  for (size_t i = 0; i < blocks; ++i) {
    // The first run's slowest block, with ties keeping the earliest, and the repeat's time for
    // that same block.
    if (first.worstBlock < 0 || first.blockNs[i] > first.blockNs[size_t(first.worstBlock)]) {
      first.worstBlock = int32_t(i);
      first.worstBlockRepeatNs = double(repeat.blockNs[i]);
    }
    const uint64_t a = first.blockNs[i], b = repeat.blockNs[i];
    // The times of the run that was faster in this block.
    const bool firstFaster = a <= b;
    const uint64_t wall = firstFaster ? a : b;
    const uint64_t cpu = firstFaster ? first.blockCpuNs[i] : repeat.blockCpuNs[i];
    bothSum += double(wall);
    // Uneven when the slower time is over twice the faster: 3 ms against 1 ms counts, 2 ms against
    // 1 ms does not.
    if ((firstFaster ? b : a) > 2 * wall) ++first.unevenBlocks;
    if (first.worstBothBlock < 0 || double(wall) > first.worstBothBlockNs) {
      first.worstBothBlock = int32_t(i);
      first.worstBothBlockNs = double(wall);
      first.worstBothBlockCpuNs = double(cpu);
    }
  }
  const double voiceSlotFrames = double(blocks) * double(first.engineFrames) * double(first.voiceSlots);
  // With no blocks, no engine frames or no voice slots, the figure stays 0.
  if (voiceSlotFrames > 0.0) first.bothNsPerVoiceSlotFrame = bothSum / voiceSlotFrames;
}

std::vector<double> TRig::MeasureSlots(int32_t blocks) {
  TOfflineAudio& driver = Driver();
  // Slot measuring is on only for these blocks and is switched off again before returning.
  driver.SetSlotMeasuring(true);
  for (int32_t i = 0; i < blocks; ++i) RenderBlock();
  std::vector<double> ns(size_t(EngineSlots.count), 0.0);
  for (int32_t i = 0; i < EngineSlots.count; ++i) {
    const double perFrame = driver.GetSlotUsage(i) / 100.0 * 1e9 / double(ProcessingRate());
    // Converted as in Measure, then shared over the slot's voices; a slot with 0 voices divides by
    // 1.
    ns[size_t(i)] = perFrame / double(std::max(1, EngineSlots.voices[i]));
  }
  driver.SetSlotMeasuring(false);
  return ns;
}

std::string CurrentFailure() {
  try {
    // Rethrows the exception being handled. Called outside a handler, the bare throw ends the
    // program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

} // namespace bench
