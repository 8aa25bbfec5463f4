// What keeping the ensemble for a crash restore costs the GUI thread: the
// time of one write of the state, beside the time of the edit that made it
// due (an Insert with undo on, which writes its own undo snapshot first).
// Run on the largest ensemble the tests build (the engine benchmark's chain
// of 799 modules in nine macros) and on the polyphonic subtractive patch.
// Wall and processor time of the calling thread, minimum, median and
// maximum over the runs.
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
  undo.SetFolder(TStr(tmp.c_str()));
  undo.SetUndoEnabled(1);
  KSModul* top = rig.Top();
  TTimes edit, write;
  int64_t clock = 0;
  uint64_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    // The edit as the Insert menu makes it: its undo step, then the insert.
    Measure(edit, [&] {
      undo.AddUndoStep(UndoKind::kInsertModule);
      TStructureChange change(top);
      top->InsertModule(kTypeConstant, kPlaceNext);
    });
    clock += 2 * KUndo::kStateIntervalNs;
    undo.NoteChange(clock);
    bool wrote = false;
    Measure(write, [&] { wrote = undo.WriteStateIfDue(clock + KUndo::kStateIntervalNs); });
    if (!wrote) {
      std::fprintf(stderr, "the state was not written\n");
      std::exit(1);
    }
    // Back to the same size for the next run.
    TStructureChange change(top);
    top->DeleteChild(top->GetChild(top->GetChildCount() - 1));
  }
  std::string state;
  platform::ReadWholeFile(undo.RunFolder().Std() + "/" + KUndo::kStateFile, state);
  bytes = state.size();
  print("%s: %d modules, state %llu bytes, %d runs (microseconds)", name, ModuleCount(top),
        static_cast<unsigned long long>(bytes), runs);
  print("  the edit (Insert, its undo snapshot included)  wall %s", Spread(edit.wallUs).c_str());
  print("                                                  cpu  %s", Spread(edit.cpuUs).c_str());
  print("  one write of the state                          wall %s", Spread(write.wallUs).c_str());
  print("                                                  cpu  %s", Spread(write.cpuUs).c_str());
}

} // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  char pattern[] = "/tmp/restore_bench-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::fprintf(stderr, "no temporary folder\n");
    return 1;
  }
  const std::string folder = pattern;
  ::setenv("QUORVEX_SETTINGS_DIR", (folder + "/settings").c_str(), 1);
  OpenSettings(TStr("RestoreBench"));
  bench::TPrinter print(stdout);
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
