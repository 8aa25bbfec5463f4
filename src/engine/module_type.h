// What a module type is: a category and an index into that category's
// tables, and how many indexes each table holds. The named types
// themselves are in module_types.h; code that only stores, compares or
// sizes tables by types includes this header instead, so that a new type
// rebuilds only the files that name one.
#pragma once

#include <cstdint>

// Module categories.
enum : int32_t {
  kCatModule = 0,
  kCatSource = 1,
  kCatMacro = 4,
  kCatInTerminal = 5,
  kCatOutTerminal = 6,
  kCatSwitch = 7,
  kCatInstrument = 9,
};

struct TModuleType {
  int32_t category;
  int32_t type;

  friend constexpr bool operator==(const TModuleType&, const TModuleType&) = default;
};

// How many indexes a category has: the catalogue and the engine's routine
// tables hold one entry per index, 0 .. count - 1.
inline constexpr int32_t kModuleTypeCount = 200; // category 0
inline constexpr int32_t kSourceTypeCount = 27;  // category 1
inline constexpr int32_t kSwitchTypeCount = 15;  // category 7

// Whether a type's index lies inside the tables of its category (categories
// without tables take any index from 0 up).
constexpr bool TypeIndexFits(TModuleType t) {
  if (t.type < 0) return false;
  switch (t.category) {
  case kCatModule: return t.type < kModuleTypeCount;
  case kCatSource: return t.type < kSourceTypeCount;
  case kCatSwitch: return t.type < kSwitchTypeCount;
  default: return true;
  }
}

// How a button plays (its control style): a trigger fires at a press, a gate
// holds while pressed, a toggle flips at each press.
enum : int32_t {
  kButtonTrigger = 3,
  kButtonGate = 4,
  kButtonToggle = 5,
};
