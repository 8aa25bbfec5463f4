// The sum over a module's voices, in the one order that every routine of
// the voice combiner takes, so that its voice loop and its per-voice routine
// give the same bits with every kernel build: eight running sums (voice v
// in sum v mod 8), added pairwise at the end. The eight run side by side,
// where one running sum over 64 voices would be a chain of 64 dependent
// additions; and pairwise sums lose less to rounding than one running sum
// (1, 3e-8, -1 and 3e-8 give 5.96e-8 so, against 6e-8 exactly; one running
// sum gives 3e-8).
#pragma once

#include <cstdint>

namespace voicesum {

constexpr int32_t kLanes = 8;

// value(v) is voice v's input.
template <class TValue> inline float Sum(int32_t voices, TValue&& value) {
  float lane[kLanes] = {};
  int32_t v = 0;
  for (; v + kLanes <= voices; v += kLanes)
    for (int32_t k = 0; k < kLanes; ++k) lane[k] += value(v + k);
  for (int32_t k = 0; v < voices; ++v, ++k) lane[k] += value(v);
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

} // namespace voicesum
