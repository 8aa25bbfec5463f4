// What a module's file record keeps beyond the tree, the engine and the
// sound objects: window opening numbers, the load mark of driver modules and
// the clock words of the sync source.
#pragma once

#include <cstdint>

// A new sync source pulses for a sixteenth note every eighth note: its rate
// and its pulse length in clock ticks.
constexpr int32_t kSyncRateAsMade = 12, kSyncLengthAsMade = 6;

struct KModulData {
  // Window opening numbers: 0 closed, else the order windows reopen in.
  int32_t panelOpenNo = 0;
  int32_t structOpenNo = 0;
  // Set by the reader on driver modules: 0 none, 1 to be removed, 2 to take
  // the place of the ensemble's own.
  int32_t loadMark = 0;
  // The two clock words of the sync source.
  int32_t syncWords[2] = {kSyncRateAsMade, kSyncLengthAsMade};
};
