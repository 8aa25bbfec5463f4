// The voice-loop routines of the oscillators, noise and the step and ramp sources: each gathers its module's
// input rows and state arrays and runs the active kernel over the voices.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"

namespace {

using voice_loops::Floats;
using voice_loops::Install;
using voice_loops::Ints;

} // namespace

void InstallOscillatorLoops(TRoutineTables&) {}
