#include "bench/routine_table.h"
#include "src/engine/module_types.h"

#include "bench/patches.h"
#include "bench/rig.h"
#include "platform/fpu.h"
#include "platform/sys.h"
#include "platform/thread.h"
#include "src/audio/samplemap.h"
#include "src/audio/soundpool.h"
#include "src/engine/engine.h"
#include "src/engine/routine_registry.h"
#include "src/engine/voice_loops.h"
#include "src/mod/modul_def.h"
#include "src/mod/port.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <exception>

namespace bench {

namespace {

constexpr const char* kQualityNames[3] = {"'Poor'", "'Good'", "'Excellent'"};
constexpr int32_t kNoQuality = -1;
constexpr int32_t kValueClassGate = 3; // gates and triggers (catalogue value classes)
constexpr double kWarmUpSeconds = 0.05;
constexpr uint64_t kBusyNs = 20000000;
constexpr uint32_t kRestMs = 2;
constexpr int32_t kRounds = 3;

bool IsType(TModuleType type, TModuleType key) { return type.category == key.category && type.type == key.type; }

// A constant input's value: its default, but for the loop of a "Sampler
// Loop", which loops as the sampler patches' does (from 200 ms for 1500 ms):
// a loop of no length would time a wrap every frame, a case no player meets.
float ConstantInput(TModuleType type, const KPortDef& port) {
  if (IsType(type, kTypeSamplerLoop) && port.label) {
    if (std::strcmp(port.label, "LS") == 0) return 200.0f;
    if (std::strcmp(port.label, "LL") == 0) return 1500.0f;
  }
  return port.defaultValue;
}

// The driver's own types move samples between the device and the engine
// within the block loop: alone they have nothing to read or write.
bool IsDriverType(int32_t type) {
  for (TModuleType t : {kTypeAudioIn, kTypeAudioOut, kTypeOldAudioOutA, kTypeOldAudioOutB, kTypeOldAudioOutC})
    if (t.type == type) return true;
  return false;
}

int32_t SlotOf(const KSModul* module) {
  for (int32_t i = 0; i < EngineSlots.count; ++i)
    if (EngineSlots.records[i] && EngineSlots.records[i]->module == module) return i;
  return -1;
}

bool IsPolyKind(int32_t kind) { return kind == kAudioPoly || kind == kEventPoly; }

// Sends a module's output to the left channel of the Audio Out, through "}"
// when it is polyphonic.
void ReachOut(TRig& rig, KSModul* from, KSModul* out) {
  KSModul* into = from;
  if (IsPolyKind(from->GetOutPort(0)->GetKind())) {
    into = rig.Insert(rig.Top(), kTypeAudioVoiceCombiner, "}");
    TRig::Wire(from, 0, into, 0, "} In");
  }
  TRig::Wire(into, 0, out, 2, "Audio Out L");
}

// The module alone: gates and triggers from the notes, signal inputs from a
// sine at the module's own polyphony, every other input a constant at its
// default, the sound of the sampler family in memory, and its first output
// reaching the Audio Out (through "}" when it is polyphonic) so that it runs.
// A module without outputs (a level display) runs only while what it watches
// is needed: it watches the sine, which is what the Audio Out plays, as a
// level meter watches a heard signal.
KSModul* BuildAlone(TRig& rig, TModuleType type, int32_t quality) {
  KSModul* top = rig.Top();
  KSModul* out = rig.AddAudioOut();
  KSModul* module = nullptr;
  {
    TStructureChange bracket(top);
    module = rig.Insert(top, type, "module");
    const KModulDef* def = module->GetTypeDef();
    if (!def) throw TBuildError("no catalogue record");
    if (module->GetSampleMap()) {
      // "Sampler FM" loops by the sound's own loop points. The plain memory
      // sound has none (a loop of no length), which freezes the player on one
      // frame and times a wrap every frame; a WAV file without loop points
      // opens with the whole sound as its loop, and so does this one.
      LoadMemorySound(module, IsType(type, kTypeSamplerFm));
      module->GetSampleMap()->GetAt(0)->SetLoopOn(1);
      module->SetLoopOn(true);
    }
    if (quality != kNoQuality) module->SetQuality(quality);
    KSModul* gate = nullptr;
    KSModul* signal = nullptr;
    for (int32_t i = 0; i < module->GetInPortCount(); ++i) {
      KInPort* port = module->GetInPort(i);
      const KPortDef* portDef = def->inPorts && i < def->inPorts->count ? &(*def->inPorts)[i] : nullptr;
      if (!port || !portDef) continue;
      if (portDef->valueClass == kValueClassGate) {
        if (!gate) gate = rig.Insert(top, kTypeGate, "Gate");
        TRig::Wire(gate, 0, module, i, "gate input");
      } else if (IsAudioKind(port->GetKind()) && portDef->minimum < 0.0f && portDef->defaultValue == 0.0f) {
        if (!signal) {
          signal = rig.Insert(top, kTypeSine, "Sine");
          if (module->IsMono()) signal->SetMono();
          TRig::Wire(rig.Constant(top, 60.0f, "sine pitch"), 0, signal, 0, "Sine P");
          TRig::Wire(rig.Constant(top, 0.5f, "sine level"), 0, signal, 1, "Sine A");
        }
        TRig::Wire(signal, 0, module, i, "signal input");
      } else {
        TRig::Wire(rig.Constant(top, ConstantInput(type, *portDef), "constant"), 0, module, i, "constant input");
      }
    }
    if (module->GetOutPort(0)) ReachOut(rig, module, out);
    else if (signal) ReachOut(rig, signal, out);
  }
  rig.SendConstants();
  return module;
}

template <class T> T Median(std::vector<T> values) {
  if (values.empty()) return T();
  std::nth_element(values.begin(), values.begin() + ptrdiff_t(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// One figure of a row and the voices of the slot it was measured on.
struct TFigure {
  double ns = 0.0;
  int32_t slotVoices = 1;
};

// Plays the module alone with a chord held and, after each block, runs its
// routine on its own for a block's frames: ns of thread processor time per
// voice of its slot and frame, the median over the blocks (the machine is
// shared: a block that another process pushed out of the caches says
// nothing about the routine).
TFigure MeasureAlone(TModuleType type, int32_t quality, int32_t voices, double seconds) {
  TRig rig(1.0f, voices);
  KSModul* module = BuildAlone(rig, type, quality);
  if (SlotOf(module) < 0) throw TBuildError("no routine slot when alone");
  rig.StartClock();
  for (int32_t k = 0; k < voices; ++k) rig.NoteOn(ChordNote(k), 100);
  rig.RenderSeconds(std::min(kWarmUpSeconds, seconds));
  const int32_t blocks = rig.BlocksFor(seconds);
  const int32_t frames = int32_t(double(kDeviceBlock) * double(rig.RateFactor()));
  std::vector<uint64_t> spent, pairs;
  spent.reserve(size_t(blocks));
  pairs.reserve(size_t(blocks));
  int32_t slotVoices = 1;
  // At the priority and with the rests of the engine figures (TRig::Measure).
  const bool realTime = platform::Sched().RaiseThreadPriority();
  uint64_t busySince = platform::MonotonicNs();
  for (int32_t b = 0; b < blocks; ++b) {
    if (realTime && platform::MonotonicNs() - busySince > kBusyNs) {
      platform::SleepMs(kRestMs);
      busySince = platform::MonotonicNs();
    }
    rig.RenderBlock();
    const int32_t slot = SlotOf(module);
    if (slot < 0) throw TBuildError("lost its routine slot while playing");
    slotVoices = std::max(1, EngineSlots.voices[slot]);
    const TAudioRoutine routine = EngineSlots.routines[slot];
    EnterSlot(slot);
    // With the engine's handling of denormals. A pair of readings of the
    // thread's processor time costs something of its own (about a
    // microsecond where the reading is a system call, more while the
    // machine is busy): the pair just before the stretch measures it as
    // the stretch pays it.
    platform::DenormalsOff denormalsOff;
    const uint64_t before = platform::ThreadCpuNs();
    const uint64_t start = platform::ThreadCpuNs();
    for (int32_t f = 0; f < frames; ++f) routine();
    const uint64_t end = platform::ThreadCpuNs();
    pairs.push_back(start - before);
    spent.push_back(end - start);
  }
  if (realTime) platform::Sched().RestoreThreadPriority();
  const uint64_t stretch = Median(spent), pair = Median(pairs);
  return {double(stretch > pair ? stretch - pair : 0) / (double(frames) * double(slotVoices)), slotVoices};
}

// Whether the type's routine depends on a quality setting: the types that
// hold a delay line or a sample map.
bool HasQualities(TModuleType type) {
  TRig rig(1.0f, 1);
  KSModul* module = nullptr;
  {
    TStructureChange bracket(rig.Top());
    module = rig.Insert(rig.Top(), type, "module");
  }
  return module->GetDelayBuffer() || module->GetSampleMap();
}

std::string TypeName(TModuleType type) {
  const KModulDef* def = FindModulDef(nullptr, type);
  return def && def->name ? def->name : "(no record)";
}

// Why a cheap routine's figure falls as the voices grow: part of what a
// routine costs comes with each call, whatever its voices (finding the
// slot's record and input rows, the call into the kernel and its set-up).
// Each polyphonic row's ns per slot-frame at the fewest and the most voices,
// as a + b x voices: a is the call's own part, b a voice's.
void PrintCallCost(TPrinter& print, const TRoutineTable& table, const std::vector<int32_t>& voices) {
  if (voices.size() < 2) return;
  const size_t lo = size_t(std::min_element(voices.begin(), voices.end()) - voices.begin());
  const size_t hi = size_t(std::max_element(voices.begin(), voices.end()) - voices.begin());
  std::vector<double> calls, perVoice, shares;
  for (const TRoutineRow& row : table.rows) {
    if (!row.failure.empty() || row.ns.size() != voices.size()) continue;
    const double v1 = row.slotVoices[lo], v2 = row.slotVoices[hi];
    if (!(v2 > v1)) continue; // a one-voice slot at every voice count
    const double c1 = row.ns[lo] * v1, c2 = row.ns[hi] * v2;
    const double b = (c2 - c1) / (v2 - v1), a = c1 - b * v1;
    calls.push_back(a);
    perVoice.push_back(b);
    shares.push_back(c1 > 0.0 ? 100.0 * a / c1 : 0.0);
  }
  if (calls.empty()) return;
  print("polyphonic routines as a + b x V ns per slot-frame (V=%d and V=%d): median a %.2f ns (the call's own part, "
        "whatever its voices), median b %.3f ns (a voice's); the call's own part is a median %.0f %% of the figure "
        "at V=%d, over %d routines",
        int(voices[lo]), int(voices[hi]), Median(calls), Median(perVoice), Median(shares), int(voices[lo]),
        int(calls.size()));
}

} // namespace

double SpreadPercent(const std::vector<double>& ns) {
  if (ns.empty()) return 0.0;
  double mean = 0.0;
  for (double v : ns) mean += v;
  mean /= double(ns.size());
  double deviation = 0.0;
  for (double v : ns) deviation = std::max(deviation, std::fabs(v - mean));
  return mean > 0.0 ? 100.0 * deviation / mean : 0.0;
}

TRoutineTable RunRoutineTable(const TRoutineTableOptions& o, std::FILE* out) {
  TPrinter print(out);
  TRoutineTables& tables = RoutineTables(); // chooses the kernels, so the header names the ones in use
  print("Quorvex routine table");
  print("CPU: %s", platform::ProcessorModelName().c_str());
  print("voice-loop kernels: %s", ActiveVoiceKernels().name);
  print("ns per voice-slot-frame in processor time of the thread: the median over the blocks of a round of %g s of "
        "sound, the least of %d rounds; rate x1, %d frames a block",
        o.seconds, int(kRounds), int(kDeviceBlock));
  std::string heading = "type\tname\tloop";
  for (int32_t v : o.voices) heading += "\tV=" + std::to_string(v);
  print("%s\tspread", heading.c_str());

  TRoutineTable table;
  for (int32_t index = 0; index < kModuleTypeCount; ++index) {
    const TModuleType type{kCatModule, index};
    if (!tables.audio.Find(type.category, type.type)) continue;
    // Whether the type runs one loop over its voices: its state may stay
    // voice-major ("Lookup"'s and the delays' records), so not the layout.
    const bool voiceLoop = tables.voiceLoop.Find(type.category, type.type) != nullptr;
    std::vector<int32_t> qualities = {kNoQuality};
    std::string failure;
    if (IsDriverType(index)) {
      failure = "driver type: runs only within the block loop";
    } else {
      try {
        if (HasQualities(type)) qualities = {0, 1, 2};
      } catch (...) {
        failure = CurrentFailure();
      }
    }
    for (int32_t quality : qualities) {
      TRoutineRow row;
      row.type = index;
      row.name = TypeName(type) + (quality == kNoQuality ? "" : std::string(" ") + kQualityNames[quality]);
      row.voiceLoop = voiceLoop;
      row.failure = failure;
      // Rounds over the voice counts in turn: another process that shares
      // the core or its caches for a while slows one round, seldom all.
      row.ns.assign(o.voices.size(), INFINITY);
      row.slotVoices.assign(o.voices.size(), 1);
      for (int32_t round = 0; row.failure.empty() && round < kRounds; ++round) {
        for (size_t k = 0; row.failure.empty() && k < o.voices.size(); ++k) {
          try {
            const TFigure figure = MeasureAlone(type, quality, o.voices[k], o.seconds);
            row.ns[k] = std::min(row.ns[k], figure.ns);
            row.slotVoices[k] = figure.slotVoices;
          } catch (...) {
            row.failure = CurrentFailure();
          }
        }
      }
      const char* loop = voiceLoop ? "voice loop" : "per voice";
      if (!row.failure.empty()) {
        row.ns.clear();
        row.slotVoices.clear();
        ++table.failures;
        print("%d\t%s\t%s\tnot measured alone: %s", int(index), row.name.c_str(), loop, row.failure.c_str());
      } else {
        std::string figures;
        for (double ns : row.ns) {
          char cell[32];
          std::snprintf(cell, sizeof cell, "\t%.3f", ns);
          figures += cell;
        }
        print("%d\t%s\t%s%s\t+-%.0f %%", int(index), row.name.c_str(), loop, figures.c_str(), SpreadPercent(row.ns));
      }
      table.rows.push_back(std::move(row));
    }
  }

  // The spread across the voice counts over the whole table.
  std::vector<std::pair<double, std::string>> spreads;
  int32_t loops = 0;
  for (const TRoutineRow& row : table.rows) {
    if (!row.failure.empty()) continue;
    spreads.emplace_back(SpreadPercent(row.ns), row.name);
    if (row.voiceLoop) ++loops;
  }
  if (!spreads.empty() && o.voices.size() > 1) {
    std::sort(spreads.begin(), spreads.end());
    const auto within = std::count_if(spreads.begin(), spreads.end(), [](const auto& s) { return s.first <= 30.0; });
    print("spread across V: median +-%.0f %%, widest +-%.0f %% (%s); %d of %d routines within +-30 %%",
          spreads[spreads.size() / 2].first, spreads.back().first, spreads.back().second.c_str(), int(within),
          int(spreads.size()));
  }
  PrintCallCost(print, table, o.voices);
  print("routines measured: %d (%d with a voice loop), not measured alone: %d", int(spreads.size()), int(loops),
        int(table.failures));
  return table;
}

} // namespace bench
