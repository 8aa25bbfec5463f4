// The per-routine table of the engine benchmark: every module type with a
// per-sample routine, built alone on a rig at a few voice counts, with what
// its routine costs per voice and frame in processor time of the thread.
// The lines keep one layout from build to build, so that a script can set
// the tables of two builds side by side.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct TRoutineTableOptions {
  std::vector<int32_t> voices = {8, 64};
  // Seconds of sound each round of a figure runs the routine for.
  double seconds = 0.5;
};

// One row: a module type (at one quality for the types that have one).
struct TRoutineRow {
  int32_t type = 0;        // index in the module category
  std::string name;        // the catalogue's name, with the quality if any
  bool voiceLoop = false;  // runs one loop over its voices
  std::vector<double> ns;  // ns per voice-slot-frame, one per voice count
  std::vector<int32_t> slotVoices; // the voices of the measured slot, one per voice count
  std::string failure;     // why it could not be measured (empty: measured)
};

struct TRoutineTable {
  std::vector<TRoutineRow> rows;
  int32_t failures = 0; // rows that could not be measured
};

// Measures every row and prints the table to out as it goes.
TRoutineTable RunRoutineTable(const TRoutineTableOptions& options, std::FILE* out);

// The widest spread of a row's figures around their mean, in percent.
double SpreadPercent(const std::vector<double>& ns);

} // namespace bench
