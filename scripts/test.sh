#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test under
# AddressSanitizer + UndefinedBehaviorSanitizer, and again under
# ThreadSanitizer for the races between the GUI, MIDI and audio threads (the
# application's single-threaded dialog and editor tests, and the programs on
# a private X server whose subject is the GUI thread alone, are left out of
# that build, see tests/volteon/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
# The exhaustive single-threaded sweeps (every cut of every file, hostile
# values on every input) run under ASan only: they hold no thread to race and
# take many minutes under ThreadSanitizer. So do the two single-threaded
# processes that write one settings key 2000 times between them, and the
# voice loops' frame-by-frame comparisons with the per-voice routines under
# every kernel build (rendered on the test's own thread; under
# ThreadSanitizer they were two thirds of its test time). So does the quick
# run of the benchmark's routine table: one thread builds a patch for every
# routine again and again, over a minute of processor time under
# ThreadSanitizer, and on a busy machine it outlasted its time limit. So
# does the panel program's walk through every menu command, which runs on
# the GUI thread alone: about 100 s of its 120 s limit under
# ThreadSanitizer, past it on a busy machine, against 26 s under ASan.
sweeps='EveryCut|CutMapFile|HostileInputs|StaysInsideItsRecordWhatever|TwoProcessesWritingOneKey|AsThePerVoiceRoutine|TheRoutineTableHasARow|EveryMenuCommandRunsItsHandlerOrIsGreyed'
for preset in asan tsan; do
  echo "=== $preset build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = tsan ]; then
    ctest --preset "$preset" -j "$jobs" -E "$sweeps"
  else
    ctest --preset "$preset" -j "$jobs"
  fi
  # A CI machine's disk may be small and is thrown away after the run: the
  # build whose tests have passed makes room for the next one.
  if [ "${CI:-}" = true ]; then
    rm -rf "build/$preset"
  fi
done
# A few seconds of fuzzing per file reader when clang is there; the corpora
# themselves were replayed by the tests above in every case.
if command -v clang++ > /dev/null; then
  bash scripts/fuzz.sh 5
fi
