// What a voice loop reads of its slot: the record, its state words as
// arrays over the voices and its inputs as rows, taken in one go.
//
// The kernel files include this too (their voice-loop routines are built
// with the kernels they run, for each instruction set). So everything here
// has internal linkage and calls no inline function of another header: a
// kernel file built for a wider instruction set must not leave an
// out-of-line copy of shared code that the rest of the engine could end up
// calling. Out-of-line engine functions (FillInputRow) are fine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/engine/engine.h"

namespace voice_loops {
namespace {

// The record of the slot the block loop is running (as SlotRecord).
inline TEngineRecord* Record() { return CurrentRecord; }

// State word `word` of every voice as one array (word-major state).
inline TWord* Words(const TEngineRecord* r, int32_t word) { return r->state.words + word * r->state.wordStride; }
inline float* Floats(const TEngineRecord* r, int32_t word) { return &Words(r, word)->f; }
inline int32_t* Ints(const TEngineRecord* r, int32_t word) { return &Words(r, word)->i; }
inline float* Floats(const TStateWords& s, int32_t word) { return &(s.words + word * s.wordStride)->f; }
inline int32_t* Ints(const TStateWords& s, int32_t word) { return &(s.words + word * s.wordStride)->i; }

// A strided scattered input's cells (strideBytes != 0) copied into `row`.
// Eight voices are put together in registers and stored as one vector:
// the kernel that reads the row at once loads it as vectors, and a vector
// load of several single-float stores still in flight waits for them all
// (measured: the kernel then took twice as long as the copy saved).
inline void FillStridedRow(const TInputPlan& plan, int32_t voices, float* row) {
  typedef float TEight __attribute__((vector_size(32)));
  const uintptr_t at = reinterpret_cast<uintptr_t>(plan.base);
  const intptr_t step = plan.strideBytes;
  const auto cell = [at, step](int32_t v) {
    return *reinterpret_cast<const float*>(at + uintptr_t(intptr_t(v) * step));
  };
  int32_t v = 0;
  for (; v + 8 <= voices; v += 8) {
    const TEight x = {cell(v),     cell(v + 1), cell(v + 2), cell(v + 3),
                      cell(v + 4), cell(v + 5), cell(v + 6), cell(v + 7)};
    __builtin_memcpy(row + v, &x, sizeof x);
  }
  for (; v < voices; ++v) row[v] = cell(v);
}

// Input k of every voice as one array, as InputRow gives it. A plain
// array, a shared value whose row already holds it (most shared sources
// seldom change) and the values read through the voices' pointers are
// taken here, without the call; FillInputRow fills the row of a shared
// value that changed.
inline const float* Row(const TEngineRecord* r, int32_t k) {
  const TInputPlan& plan = r->inputPlans[k];
  if (plan.kind == kInputLinear) return plan.base;
  float* row = r->inputRows + size_t(k) * size_t(r->state.wordStride);
  if (plan.kind == kInputScattered) {
    if (plan.strideBytes) {
      FillStridedRow(plan, r->voices, row);
      return row;
    }
    float** const* inputs = r->inputs;
    for (int32_t v = 0; v < r->voices; ++v) row[v] = *inputs[v][k];
    return row;
  }
  if (plan.rowFilled && plan.rowBits == __builtin_bit_cast(uint32_t, *plan.base)) return row;
  return FillInputRow(r, k);
}

// Input k for a loop that takes a mono input as one value: every voice
// reads at[0] (one set) or voice v reads at[v]. Copies nothing but a
// scattered input.
struct TInputArg {
  const float* at;
  int32_t one;
};
inline TInputArg InputArg(const TEngineRecord* r, int32_t k) {
  const TInputPlan& plan = r->inputPlans[k];
  if (plan.kind == kInputScattered) return {FillInputRow(r, k), 0};
  return {plan.base, int32_t(plan.kind == kInputShared)};
}

// Inputs k[0] ... k[N - 1] of every voice as arrays, in rows[]: plain
// arrays and shared values as Row gives them; the inputs read through the
// voices' pointers are copied into their rows (where FillInputRow copies
// them) in one pass over the voices, which reads each voice's pointer array
// once instead of once an input. Inputs at one step go this way too: a
// call to FillStridedRow for each cost several inputs' loops up to half
// their time at 8 voices (measured). Always inlined: called out of line (as
// the compiler chose at -O3 in the kernel files) it cost the loops that
// use it up to a quarter of their time at 8 voices (measured).
template <int N>
[[gnu::always_inline]] inline void GatherRows(const TEngineRecord* r, const int32_t (&k)[N], const float* (&rows)[N]) {
  int32_t scattered[N];
  float* fill[N];
  int32_t m = 0;
  for (int32_t j = 0; j < N; ++j) {
    const TInputPlan& plan = r->inputPlans[k[j]];
    if (plan.kind != kInputScattered) {
      rows[j] = Row(r, k[j]);
    } else {
      float* row = r->inputRows + size_t(k[j]) * size_t(r->state.wordStride);
      scattered[m] = k[j];
      fill[m] = row;
      ++m;
      rows[j] = row;
    }
  }
  if (m == 0) return;
  float** const* inputs = r->inputs;
  const int32_t voices = r->voices;
  if (m == N) {
    // Every input read through pointers (the sources laid out voice by
    // voice): the pass is unrolled over the inputs.
    for (int32_t v = 0; v < voices; ++v) {
      float* const* in = inputs[v];
      for (int32_t j = 0; j < N; ++j) fill[j][v] = *in[k[j]];
    }
    return;
  }
  for (int32_t v = 0; v < voices; ++v) {
    float* const* in = inputs[v];
    for (int32_t j = 0; j < m; ++j) fill[j][v] = *in[scattered[j]];
  }
}

} // namespace
} // namespace voice_loops
