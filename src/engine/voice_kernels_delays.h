// The voice-loop kernels of the delays (see voice_kernels.h for the rules
// every kernel keeps). Declarations only: the kernels themselves are in
// voice_kernels_delays.inc.
//
// A delay voice's record holds the addresses of its own line and is used
// as one struct by the voice set-ups and the events, so its state stays
// voice-major: these kernels walk the records one after the other instead
// of word arrays. What a voice does with its line is a walk of its own (a
// store where it writes, loads where it reads, each pointer wrapping at the
// line's end): the voices' addresses differ, and these instruction sets
// have no vector store to a different address per lane, so the walks run
// one voice after the other. The kernels take the audio input of every
// voice as a plain array or one cell where the wires allow it, instead of
// through each voice's pointers, and keep the rare part (a grain starting,
// which sends an event) out of line.
#pragma once

#include <cstdint>

union TWord;

// The voice records of a delay slot: the first, and the distance from one
// to the next (in words). Taken by value, as the inputs: the kernels run
// for a few voices as often as for many, and their arguments then cost as
// much as a voice's frame.
struct TDelayRecords {
  TWord* first;
  int32_t stride;
};

// An audio input of every voice: voice v reads base[v * step] (a plain
// array: step 1; one cell for every voice: step 0), each read where the
// per-voice routine reads it. The kernels' variants that read their inputs
// through the voices' pointers (`inputs`, the slot's per-voice pointer
// arrays) take them when the wires give no such array.
struct TDelayInput {
  const float* base;
  int32_t step;
};

// Up to this many voices the processor follows the voices' walks through
// their lines by itself; from more on, the kernels ask for the lines'
// memory ahead. The variants that do not ask run for at most this many
// voices, which lets the compiler lay the voices out one after the other.
constexpr int32_t kDelayVoicesFollowed = 8;

// The rare part of a grain delay's step, on one voice's record: a grain
// starts (reads the grain inputs and sends the delay).
using TGrainStart = void (*)(TWord* record, float* const* in, int32_t voice);

struct TDelayKernels {
  // "Static Delay": writes the input, reads the line a fixed distance
  // behind; [ask ahead][input through the pointers].
  void (*fixed[2][2])(int32_t voices, TDelayRecords v, float** const* inputs, TDelayInput in);
  // "Mod. Delay": the taps placed by the delay input, read plain ('Poor')
  // or linear; [interpolated][ask ahead][inputs through the pointers].
  void (*modulated[2][2][2])(int32_t voices, TDelayRecords v, float** const* inputs, TDelayInput in,
                             TDelayInput delay, float framesPerMs);
  // "Grain Delay": two taps crossfaded grain by grain; [quality][input
  // through the pointers]. The grain inputs are read through the pointers.
  void (*grain[3][2])(int32_t voices, TDelayRecords v, float** const* inputs, TDelayInput in, TGrainStart start);
};
