// engine_bench: how fast the engine plays reference ensembles built in code.
//
//   engine_bench [--quick] [--blocks N] OUTPUT_FOLDER
//   engine_bench --only PATCH [--voices N] [--seconds S] [--plain] [--sound WAV]
//   engine_bench --routines [--voices N,M,...] [--seconds S]
//
// Prints one figure a line and writes the sound of the poly patch at 8
// voices into OUTPUT_FOLDER. --quick runs a few blocks of everything.
// --only plays one patch (R1, R2, R2E, R3, R4) at N voices for S seconds of
// sound and prints its usage in thread processor time and wall time and what
// each of its routines costs. With --plain it only plays the patch (warm-up
// and S seconds), reading no clock per block, and prints the thread's
// processor time: the run to compare with players that measure nothing.
// --sound reads the sampler patches' tone from a WAV file (as those players
// do) instead of computing it.
// --routines prints the per-routine table: every module type with a per-sample
// routine alone, ns per voice-slot-frame at each voice count (8 and 64 unless
// told), the least of a few rounds of S seconds of sound (0.5 unless told),
// one row a line, the same layout from build to build.
#include "bench/patches.h"
#include "bench/routine_table.h"
#include "bench/suite.h"

#include "platform/fs.h"
#include "platform/sys.h"
#include "src/mod/instr.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kMaxVoices = KInstr::kMaxVoices;
constexpr double kMaxSeconds = 3600.0;

int Usage() {
  std::fprintf(stderr,
               "usage: engine_bench [--quick] [--blocks N] OUTPUT_FOLDER\n"
               "       engine_bench --only PATCH [--voices N] [--seconds S] [--plain] [--sound WAV]   (PATCH: R1, R2, R2E, R3, R4)\n"
               "       engine_bench --routines [--voices N,M,...] [--seconds S]\n");
  return 2;
}

// A voice count or a list of them, each 1 .. kMaxVoices.
bool ParseVoices(const char* text, std::vector<int32_t>& voices) {
  voices.clear();
  for (const char* p = text;;) {
    size_t used = 0;
    const long v = platform::ParseLongC(p, &used);
    if (used == 0 || v < 1 || v > kMaxVoices) return false;
    voices.push_back(int32_t(v));
    p += used;
    if (*p == '\0') return true;
    if (*p != ',') return false;
    ++p;
  }
}

} // namespace

int main(int argc, char** argv) {
  bool quick = false;
  long blocks = 0;
  std::string folder;
  bench::TOnlyOptions only;
  bool voicesGiven = false, secondsGiven = false, routines = false, plain = false;
  std::vector<int32_t> voiceList;
  std::string sound;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only.patch = argv[++i];
      if (!bench::IsKnownPatch(only.patch)) return Usage();
    } else if (std::strcmp(argv[i], "--sound") == 0 && i + 1 < argc) {
      sound = argv[++i];
    } else if (std::strcmp(argv[i], "--plain") == 0) {
      plain = true;
    } else if (std::strcmp(argv[i], "--routines") == 0) {
      routines = true;
    } else if (std::strcmp(argv[i], "--voices") == 0 && i + 1 < argc) {
      if (!ParseVoices(argv[++i], voiceList)) return Usage();
      voicesGiven = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      size_t used = 0;
      const double seconds = platform::ParseDoubleC(argv[++i], &used);
      if (used == 0 || argv[i][used] != '\0' || !(seconds > 0.0 && seconds <= kMaxSeconds)) return Usage();
      only.seconds = seconds;
      secondsGiven = true;
    } else if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
      size_t used = 0;
      blocks = platform::ParseLongC(argv[++i], &used);
      if (used == 0 || argv[i][used] != '\0' || blocks < 1 || blocks > 1000000) return Usage();
    } else if (argv[i][0] == '-' || !folder.empty()) {
      return Usage();
    } else {
      folder = argv[i];
    }
  }
  if ((plain || !sound.empty()) && only.patch.empty()) return Usage();
  if (!sound.empty()) bench::UseSoundFile(sound);
  only.plain = plain;
  if (routines) {
    if (!only.patch.empty() || quick || blocks > 0 || !folder.empty()) return Usage();
    bench::TRoutineTableOptions options;
    if (voicesGiven) options.voices = voiceList;
    if (secondsGiven) options.seconds = only.seconds;
    bench::RunRoutineTable(options, stdout);
    return 0;
  }
  if (!only.patch.empty()) {
    if (quick || blocks > 0 || !folder.empty()) return Usage();
    if (voicesGiven) {
      if (voiceList.size() != 1) return Usage();
      only.voices = voiceList[0];
    }
    return bench::RunOnly(only, stdout) == 0 ? 0 : 1;
  }
  if (voicesGiven || secondsGiven) return Usage();
  if (folder.empty()) return Usage();
  if (!platform::MakeFolders(folder)) {
    std::fprintf(stderr, "engine_bench: cannot create the output folder %s\n", folder.c_str());
    return 1;
  }
  bench::TSuiteOptions options = quick ? bench::QuickOptions(folder) : bench::TSuiteOptions();
  options.outputFolder = folder;
  if (blocks > 0) options.blocks = int32_t(blocks);
  bench::TSuiteResult result = bench::RunSuite(options, stdout);
  return result.failures == 0 ? 0 : 1;
}
