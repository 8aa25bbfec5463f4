// What keeping the ensemble for a crash restore costs the GUI thread: the
// time of one write of the state, beside the time of the edit that made it
// due (an Insert with undo on, which writes its own undo snapshot first);
// and a fader dragged for three seconds, a step every 16 ms as the mouse
// moves, with the GUI's timer ticking every 50 ms: how many writes the drag
// brings and what each costs. Run on the largest ensemble the tests build
// (the engine benchmark's chain of 799 modules in nine macros) and on the
// polyphonic subtractive patch. Wall and processor time of the calling
// thread, minimum, median and maximum over the runs. The files go where the
// program puts its own by default: the system's temporary folder (TMPDIR,
// else /tmp), printed first.
//
// Usage: restore_bench [RUNS]   (default 40)
#include "bench/patches.h"
#include "bench/rig.h"
#include "platform/fs.h"
#include "platform/sys.h"
#include "src/base/settings.h"
#include "src/engine/module_types.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct TTimes {
  std::vector<double> wallUs, cpuUs;
};

void Measure(TTimes& t, const std::function<void()>& body) {
  const uint64_t wall = platform::MonotonicNs(), cpu = platform::ThreadCpuNs();
  body();
  t.cpuUs.push_back(double(platform::ThreadCpuNs() - cpu) / 1000.0);
  t.wallUs.push_back(double(platform::MonotonicNs() - wall) / 1000.0);
}

std::string Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char line[128];
  std::snprintf(line, sizeof line, "min %9.1f  median %9.1f  max %9.1f", v.front(), v[v.size() / 2], v.back());
  return line;
}

int32_t ModuleCount(KSModul* m) {
  int32_t n = 0;
  m->Walk([&n](KSModul*) { ++n; });
  return n;
}

void Run(bench::TPrinter& print, const char* name, const std::function<void(bench::TRig&)>& build, int runs,
         const std::string& tmp) {
  bench::TRig rig(1.0f, 8);
  build(rig);
  KEnsembleFiles files(rig.Ensemble());
  KUndo& undo = files.GetUndo();
  // The clock is the benchmark's: what it times is the work, not the
  // waits between the user's moves.
  int64_t clock = 0;
  undo.SetClock([&clock] { return clock; });
  undo.SetFolder(TStr(tmp.c_str()));
  undo.SetUndoEnabled(1);
  KSModul* top = rig.Top();
  TTimes edit, write;
  for (int i = 0; i < runs; ++i) {
    // The edit as the Insert menu makes it: its undo step, then the insert.
    Measure(edit, [&] {
      undo.AddUndoStep(UndoKind::kInsertModule);
      TStructureChange change(top);
      top->InsertModule(kTypeConstant, kPlaceNext);
    });
    clock += 2 * KUndo::kStateIntervalNs;
    bool wrote = false;
    Measure(write, [&] { wrote = undo.WriteStateIfDue(); });
    if (!wrote) {
      std::fprintf(stderr, "the state was not written\n");
      std::exit(1);
    }
    // Back to the same size for the next run.
    TStructureChange change(top);
    top->DeleteChild(top->GetChild(top->GetChildCount() - 1));
    clock += 2 * KUndo::kStateIntervalNs;
    undo.WriteStateIfDue();
  }
  std::string state;
  platform::ReadWholeFile(undo.RunFolder().Std() + "/" + KUndo::kStateFile, state);
  print("%s: %d modules, state %llu bytes, %d runs (microseconds)", name, ModuleCount(top),
        static_cast<unsigned long long>(state.size()), runs);
  print("  the edit (Insert, its undo snapshot included)  wall %s", Spread(edit.wallUs).c_str());
  print("                                                  cpu  %s", Spread(edit.cpuUs).c_str());
  print("  one write of the state                          wall %s", Spread(write.wallUs).c_str());
  print("                                                  cpu  %s", Spread(write.cpuUs).c_str());

  // A fader dragged for three seconds: each mouse move records the merged
  // step and sets the value, as the fader's view does; every tick of the
  // GUI's timer writes the state when it is due.
  KSModul* fader = nullptr;
  {
    TStructureChange change(top);
    fader = top->InsertModule(kTypeFader, kPlaceNext);
  }
  constexpr int64_t kMs = 1'000'000, kMoveMs = 16, kTickMs = 50, kDragMs = 3000;
  TTimes steps, dragWrites;
  std::vector<int> writesDuring, writesAfter;
  for (int i = 0; i < std::max(1, runs / 10); ++i) {
    clock += 10 * KUndo::kStateIntervalNs;
    undo.WriteStateIfDue();
    int during = 0, after = 0;
    int32_t step = 0;
    const int64_t start = clock;
    const int64_t end = start + kDragMs * kMs;
    int64_t nextMove = start, letGo = INT64_MAX;
    for (int64_t t = start; t <= end + 2 * KUndo::kStateIntervalNs; t += kTickMs * kMs) {
      for (; nextMove <= t && nextMove <= end; nextMove += kMoveMs * kMs) {
        clock = nextMove;
        Measure(steps, [&] {
          undo.AddUndoStepMerged(UndoKind::kChangeControls, fader, fader->GetControlStep());
          fader->SetControlStep(step = (step + 1) % 128);
        });
        if (nextMove + kMoveMs * kMs > end) {
          undo.ClearPendingUndo(); // the button let go right after the last move
          letGo = nextMove;
        }
      }
      clock = t;
      bool wrote = false;
      TTimes one;
      Measure(one, [&] { wrote = undo.WriteStateIfDue(); });
      if (!wrote) continue;
      dragWrites.wallUs.push_back(one.wallUs.back());
      dragWrites.cpuUs.push_back(one.cpuUs.back());
      (t <= letGo ? during : after) += 1;
    }
    writesDuring.push_back(during);
    writesAfter.push_back(after);
  }
  std::vector<double> during(writesDuring.begin(), writesDuring.end()), after(writesAfter.begin(), writesAfter.end());
  print("  a 3 s fader drag, a move every %lld ms, %zu drags:", static_cast<long long>(kMoveMs), during.size());
  print("    writes during the drag                        %s", Spread(during).c_str());
  print("    writes after the button is let go             %s", Spread(after).c_str());
  print("    one move (merged step and value)             wall %s", Spread(steps.wallUs).c_str());
  print("                                                  cpu  %s", Spread(steps.cpuUs).c_str());
  print("    one write during or after the drag           wall %s", Spread(dragWrites.wallUs).c_str());
  print("                                                  cpu  %s", Spread(dragWrites.cpuUs).c_str());
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  // Where the program keeps its undo folder unless the user chose another.
  std::string pattern = platform::TempFolderPath() + "/restore_bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "no temporary folder in %s\n", platform::TempFolderPath().c_str());
    return 1;
  }
  const std::string folder = pattern;
  ::setenv("QUORVEX_SETTINGS_DIR", (folder + "/settings").c_str(), 1);
  OpenSettings(TStr("RestoreBench"));
  bench::TPrinter print(stdout);
  print("temporary folder: %s", folder.c_str());
  try {
    Run(print, "chain of 799 modules", [](bench::TRig& rig) { bench::BuildSlotChain(rig, 799); }, runs, folder);
    Run(print, "polyphonic subtractive patch", [](bench::TRig& rig) { bench::BuildPolySubtractive(rig); }, runs,
        folder);
  } catch (...) {
    std::fprintf(stderr, "%s\n", bench::CurrentFailure().c_str());
    std::filesystem::remove_all(folder);
    return 1;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
