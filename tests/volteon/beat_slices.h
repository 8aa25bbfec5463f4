// A loop of sixteen slices for the "Beat Loop" tests: two seconds, each
// sixteenth note (125 ms at 120 beats per minute) a tone of its own, a
// semitone above the one before. What a recording plays is read back slice
// by slice from the tone of each short frame.
#pragma once

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace beatslices {

constexpr int kSlices = 16;
constexpr double kSliceSeconds = 0.125;
// The tones are read from frames this long.
constexpr double kFrameSeconds = 0.01;

inline double SliceHz(int slice) { return 400.0 * std::pow(2.0, slice / 12.0); }

// The loop's samples at a rate: slice after slice, each at 0.5.
inline std::vector<float> Loop(int rate) {
  std::vector<float> v;
  const size_t perSlice = size_t(std::lround(kSliceSeconds * rate));
  double phase = 0.0;
  for (int s = 0; s < kSlices; ++s)
    for (size_t i = 0; i < perSlice; ++i) {
      v.push_back(float(0.5 * std::sin(phase)));
      phase += 2.0 * M_PI * SliceHz(s) / rate;
    }
  return v;
}

// The slice a span plays, by its tone (-1: silent, or no slice's tone).
inline int SliceOf(const float* v, size_t n, int rate) {
  double first = -1.0, last = -1.0, energy = 0.0;
  int crossings = 0;
  for (size_t i = 0; i < n; ++i) energy += double(v[i]) * v[i];
  if (n == 0 || std::sqrt(energy / double(n)) < 0.02) return -1;
  for (size_t i = 1; i < n; ++i)
    if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
      const double at = double(i - 1) + double(-v[i - 1]) / double(v[i] - v[i - 1]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  if (crossings < 3) return -1;
  const double hz = (crossings - 1) * rate / (last - first);
  const double semitones = 12.0 * std::log2(hz / SliceHz(0));
  const int slice = int(std::lround(semitones));
  return slice >= 0 && slice < kSlices && std::fabs(semitones - slice) < 0.3 ? slice : -1;
}

// What a recording plays, frame by frame, gathered into runs of one slice
// (slice, frames); frames that are silent or between tones end a run.
inline std::vector<std::pair<int, int>> SliceRuns(const std::vector<float>& v, int rate) {
  std::vector<std::pair<int, int>> runs;
  const size_t frame = size_t(std::lround(kFrameSeconds * rate));
  int previous = -2;
  for (size_t at = 0; at + frame <= v.size(); at += frame) {
    const int slice = SliceOf(v.data() + at, frame, rate);
    if (slice >= 0 && slice == previous) ++runs.back().second;
    else if (slice >= 0) runs.emplace_back(slice, 1);
    previous = slice;
  }
  return runs;
}

// The runs a sixteenth note long (give or take a frame at each end), and
// whether each of them is the slice after the one before, around the loop.
struct TSteps {
  int sixteenths = 0; // runs of a sixteenth note's length
  int inOrder = 0;    // of them, those that follow the run before by one slice
};
inline TSteps Steps(const std::vector<std::pair<int, int>>& runs) {
  TSteps s;
  const int frames = int(std::lround(kSliceSeconds / kFrameSeconds));
  int before = -1;
  for (const auto& [slice, length] : runs) {
    if (std::abs(length - frames) > 2) {
      before = -1;
      continue;
    }
    ++s.sixteenths;
    if (before >= 0 && slice == (before + 1) % kSlices) ++s.inOrder;
    before = slice;
  }
  return s;
}

} // namespace beatslices
