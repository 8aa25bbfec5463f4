// The voice-loop kernels of the grain players and re-synthesis (see
// voice_kernels.h for the rules every kernel keeps). Declarations only: the
// kernels themselves are in voice_kernels_grains.inc.
//
// A "Resynth", "Pitch Former" or "Beat Loop" voice's record holds its
// grains' sample addresses, its entry and its key, and the set-ups, the
// gate and clock events and the model use it as one struct, so its state
// stays voice-major: these kernels walk the records one after the other
// instead of word arrays. Each grain reads its own sample at a position of
// its own (a gather either way); what runs across lanes is one voice's
// interpolations: both channels of a grain, and both grains of a
// crossfade, in one vector.
#pragma once

#include <cstdint>

union TWord;
struct GrainPlayerState;

// The voice records of a grain slot: the first, and the distance from one
// to the next (in words).
struct TGrainRecords {
  TWord* first;
  int32_t stride;
};

// The rare parts of a step, kept out of the kernels: a grain starts on one
// voice's record (reads the voice's `count` inputs, selects its sample,
// asks the analysis and sends events); a grain's window ran out.
using TGrainChainStart = void (*)(TWord* record, float* const* in, int32_t count);
using TGrainWindowEnd = void (*)(GrainPlayerState& grain);

struct TGrainKernels {
  // "Resynth" and "Pitch Former" (the two differ in `start` alone): count
  // the grain period down, crossfade grain A over B and step them;
  // [stereo][quality]. `inputs` is the slot's per-voice pointer arrays
  // (null without inputs), `count` how many each holds.
  void (*chain[2][3])(int32_t voices, TGrainRecords v, float** const* inputs, int32_t count, TGrainChainStart start,
                      TGrainWindowEnd end);
  // "Beat Loop": count the frames since the clock's tick, run the crossfade
  // and fall silent when the clock stopped; [stereo][quality].
  void (*beatLoop[2][3])(int32_t voices, TGrainRecords v, TGrainWindowEnd end);
};
