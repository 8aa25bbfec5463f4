// The voice-loop routines of the oscillators, noise and the step and ramp sources: each gathers its module's
// input rows and state arrays and runs the active kernel over the voices.
// "Noise" and "Random" stay per-voice (see noise_routines.cpp); "Saw FM" and
// "Pulse FM" have their loops in voice_loops_oscillators.inc.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"

namespace {

using voice_loops::Floats;
using voice_loops::Install;
using voice_loops::Ints;

// Each loop asks for the kernel table when it runs, from ActiveVoiceKernels, so whichever table is
// active at that call supplies the code that steps the voices.
const TOscillatorKernels& Kernels() { return *ActiveVoiceKernels().oscillators; }

// The word of a state field as an array over the voices.
#define QV_FLOATS(State, field) Floats(s, QV_WORD_AT(State, field))
// Both macros expect a local named s, the record's TStateWords, in scope; each loop below declares
// it first. Each yields one state field as an array indexed by voice, and both are undefined again
// before the namespace closes.
#define QV_INTS(State, field) Ints(s, QV_WORD_AT(State, field))

// Only the amplitude comes in as a row. Pitch, phase and output are state arrays with one word per
// voice, which the kernel reads and updates in place across calls.
void SawtoothLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().saw(r->voices, InputRow(r, OscIn::kAmpl), QV_FLOATS(OscState, pitch), QV_FLOATS(OscState, phase),
                QV_FLOATS(OscState, out));
}

// The sync variants gather four rows (frequency, amplitude, sync, sync phase) and an integer sync
// array per voice. They pass the constant twoOverRate, while the triangle sync loop below passes
// fourOverRate for the same inputs.
void SawSyncLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().sawSync(r->voices, InputRow(r, SyncOscIn::kFreq), InputRow(r, SyncOscIn::kAmpl),
                    InputRow(r, SyncOscIn::kSync), InputRow(r, SyncOscIn::kSyncPhase),
                    QV_FLOATS(OscSyncState, pitch), QV_FLOATS(OscSyncState, phase), QV_FLOATS(OscSyncState, out),
                    QV_INTS(OscSyncState, sync), EngineConstants.twoOverRate);
}

// Besides pitch, phase and output, the kernel keeps a held flag (integer) and a held level per
// voice in state. It reads them on the next call, so both must survive between routine calls.
void SawPulseLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().sawPulse(r->voices, InputRow(r, SawPulseIn::kAmpl), InputRow(r, SawPulseIn::kSlope),
                     QV_FLOATS(SawPulseState, pitch), QV_FLOATS(SawPulseState, phase),
                     QV_FLOATS(SawPulseState, out), QV_INTS(SawPulseState, held),
                     QV_FLOATS(SawPulseState, heldLevel));
}

// BiSaw uses the sawtooth's OscState layout and adds only a width row.
void BiSawLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().biSaw(r->voices, InputRow(r, WidthOscIn::kAmpl), InputRow(r, WidthOscIn::kWidth),
                  QV_FLOATS(OscState, pitch), QV_FLOATS(OscState, phase), QV_FLOATS(OscState, out));
}

// One loop serves Triangle and Parabol. Parabola is a compile-time flag handed straight to the
// kernel, and the sign array in TriangleState is carried per voice between calls.
template <bool Parabola> void TriangleLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().triangle(r->voices, Parabola, InputRow(r, OscIn::kAmpl), QV_FLOATS(TriangleState, pitch),
                     QV_FLOATS(TriangleState, phase), QV_FLOATS(TriangleState, out),
                     QV_FLOATS(TriangleState, sign));
}

// Same state as TriangleLoop, with a frequency row and fourOverRate added for the FM step.
template <bool Parabola> void TriFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().triFm(r->voices, Parabola, InputRow(r, FmOscIn::kFreq), InputRow(r, FmOscIn::kAmpl),
                  QV_FLOATS(TriangleState, pitch), QV_FLOATS(TriangleState, phase), QV_FLOATS(TriangleState, out),
                  QV_FLOATS(TriangleState, sign), EngineConstants.fourOverRate);
}

// The sync form of the triangle loop uses the OscSyncState layout, not TriangleState, so it has no
// sign array but does have an integer sync array.
template <bool Parabola> void TriSyncLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().triSync(r->voices, Parabola, InputRow(r, SyncOscIn::kFreq), InputRow(r, SyncOscIn::kAmpl),
                    InputRow(r, SyncOscIn::kSync), InputRow(r, SyncOscIn::kSyncPhase),
                    QV_FLOATS(OscSyncState, pitch), QV_FLOATS(OscSyncState, phase), QV_FLOATS(OscSyncState, out),
                    QV_INTS(OscSyncState, sync), EngineConstants.fourOverRate);
}

// The symmetric oscillator keeps seven per-voice arrays and stores an increment instead of a
// pitch. The kernel updates all seven in place.
void SymmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().symm(r->voices, InputRow(r, OscIn::kAmpl), QV_FLOATS(SymmOscState, increment),
                 QV_FLOATS(SymmOscState, phase), QV_FLOATS(SymmOscState, tri), QV_FLOATS(SymmOscState, par),
                 QV_FLOATS(SymmOscState, point), QV_FLOATS(SymmOscState, slope),
                 QV_FLOATS(SymmOscState, slopeRest));
}

// Width and the low/high scale and offset pairs live in state, not in rows. The only row read here
// is the amplitude.
void ParPwmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().parPwm(r->voices, InputRow(r, OscIn::kAmpl), QV_FLOATS(ParPwmState, increment),
                   QV_FLOATS(ParPwmState, phase), QV_FLOATS(ParPwmState, out), QV_FLOATS(ParPwmState, width),
                   QV_FLOATS(ParPwmState, scaleLow), QV_FLOATS(ParPwmState, scaleHigh),
                   QV_FLOATS(ParPwmState, offsetLow), QV_FLOATS(ParPwmState, offsetHigh));
}

// SineTable and SineSlopes are shared lookup tables that the kernel reads. No per-voice copy is
// made.
void SineLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().sine(r->voices, InputRow(r, OscIn::kAmpl), QV_FLOATS(OscState, pitch), QV_FLOATS(OscState, phase),
                 QV_FLOATS(OscState, out), SineTable, SineSlopes);
}

// Plain Sine FM calls the same sineFm kernel as Sine Sync, with null sync and sync-phase rows and
// a null sync array, so that kernel must accept null for all three. It also reads OscState here
// and OscSyncState in the sync loop.
void SineFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().sineFm(r->voices, InputRow(r, SineFmIn::kAmpl), InputRow(r, SineFmIn::kFreq), nullptr, nullptr,
                   QV_FLOATS(OscState, pitch), QV_FLOATS(OscState, phase), QV_FLOATS(OscState, out), nullptr,
                   SineTable, SineSlopes, EngineConstants.sineStepOverRate);
}

// Same kernel as SineFmLoop, now with all four rows and the integer sync array filled in.
void SineSyncLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().sineFm(r->voices, InputRow(r, SineSyncIn::kAmpl), InputRow(r, SineSyncIn::kFreq),
                   InputRow(r, SineSyncIn::kSync), InputRow(r, SineSyncIn::kSyncPhase),
                   QV_FLOATS(OscSyncState, pitch), QV_FLOATS(OscSyncState, phase), QV_FLOATS(OscSyncState, out),
                   QV_INTS(OscSyncState, sync), SineTable, SineSlopes, EngineConstants.sineStepOverRate);
}

// Pulse keeps a width and an integer half flag per voice in state, alongside pitch, phase and
// output.
void PulseLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().pulse(r->voices, InputRow(r, WidthOscIn::kAmpl), InputRow(r, WidthOscIn::kWidth),
                  QV_FLOATS(PulseState, pitch), QV_FLOATS(PulseState, phase), QV_FLOATS(PulseState, out),
                  QV_FLOATS(PulseState, width), QV_INTS(PulseState, half));
}

// Five rows are gathered in the order amplitude, width, frequency, sync, sync phase, which is the
// order the pulseSync kernel takes them.
void PulseSyncLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().pulseSync(r->voices, InputRow(r, PulseSyncIn::kAmpl), InputRow(r, PulseSyncIn::kWidth),
                      InputRow(r, PulseSyncIn::kFreq), InputRow(r, PulseSyncIn::kSync),
                      InputRow(r, PulseSyncIn::kSyncPhase), QV_FLOATS(PulseSyncState, pitch),
                      QV_FLOATS(PulseSyncState, phase), QV_FLOATS(PulseSyncState, out),
                      QV_FLOATS(PulseSyncState, width), QV_INTS(PulseSyncState, half),
                      QV_INTS(PulseSyncState, sync), EngineConstants.twoOverRate);
}

void BiPulseLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().biPulse(r->voices, InputRow(r, WidthOscIn::kAmpl), InputRow(r, WidthOscIn::kWidth),
                    QV_FLOATS(OscState, pitch), QV_FLOATS(OscState, phase), QV_FLOATS(OscState, out));
}

// Four rows are gathered: frequency, amplitude, width and slope. State uses the plain OscState
// layout.
void Pulse1RampLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().pulse1Ramp(r->voices, InputRow(r, Pulse1RampIn::kFreq), InputRow(r, Pulse1RampIn::kAmpl),
                       InputRow(r, Pulse1RampIn::kWidth), InputRow(r, Pulse1RampIn::kSlope),
                       QV_FLOATS(OscState, pitch), QV_FLOATS(OscState, phase), QV_FLOATS(OscState, out),
                       EngineConstants.twoOverRate);
}

// The two-ramp pulse has separate up and down rows and keeps direction and level per voice between
// calls.
void Pulse2RampLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().pulse2Ramp(r->voices, InputRow(r, Pulse2RampIn::kFreq), InputRow(r, Pulse2RampIn::kAmpl),
                       InputRow(r, Pulse2RampIn::kWidth), InputRow(r, Pulse2RampIn::kUp),
                       InputRow(r, Pulse2RampIn::kDown), QV_FLOATS(Pulse2RampState, pitch),
                       QV_FLOATS(Pulse2RampState, phase), QV_FLOATS(Pulse2RampState, direction),
                       QV_FLOATS(Pulse2RampState, level), QV_FLOATS(Pulse2RampState, out),
                       EngineConstants.twoOverRate);
}

// The three impulse loops share one kernel. This plain form passes null for frequency, sync and
// sync phase and for the sync array, so the kernel steps from the stored pitch alone.
void ImpulseLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().impulse(r->voices, nullptr, InputRow(r, OscIn::kAmpl), nullptr, nullptr, QV_FLOATS(OscState, pitch),
                    QV_FLOATS(OscState, phase), QV_FLOATS(OscState, out), nullptr, EngineConstants.twoOverRate,
                    EngineConstants.framesPerTenthMs);
}

// The FM form fills only the frequency row. Sync stays null, and state is OscState as in
// ImpulseLoop.
void ImpulseFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().impulse(r->voices, InputRow(r, FmOscIn::kFreq), InputRow(r, FmOscIn::kAmpl), nullptr, nullptr,
                    QV_FLOATS(OscState, pitch), QV_FLOATS(OscState, phase), QV_FLOATS(OscState, out), nullptr,
                    EngineConstants.twoOverRate, EngineConstants.framesPerTenthMs);
}

// The sync form supplies every row and the sync array, over the OscSyncState layout.
void ImpulseSyncLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().impulse(r->voices, InputRow(r, SyncOscIn::kFreq), InputRow(r, SyncOscIn::kAmpl),
                    InputRow(r, SyncOscIn::kSync), InputRow(r, SyncOscIn::kSyncPhase),
                    QV_FLOATS(OscSyncState, pitch), QV_FLOATS(OscSyncState, phase), QV_FLOATS(OscSyncState, out),
                    QV_INTS(OscSyncState, sync), EngineConstants.twoOverRate, EngineConstants.framesPerTenthMs);
}

// The constant n/sr of the step and ramp oscillators.
template <int N> float StepsOverRate() {
  // N is a template constant, so the switch reduces to one return. Only 4, 5, 6 and 8 are
  // instantiated, and 8 reaches the default. For example, StepOscLoop<6> passes sixOverRate.
  switch (N) {
  case 4: return EngineConstants.fourOverRate;
  case 5: return EngineConstants.fiveOverRate;
  case 6: return EngineConstants.sixOverRate;
  default: return EngineConstants.eightOverRate;
  }
}

// The N step rows are fetched by index kStep1 + k, so the step inputs must be numbered
// consecutively. For N = 5 this reads kStep1 through kStep1 + 4.
template <int N> void StepOscLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  const float* steps[N];
  for (int32_t k = 0; k < N; ++k) steps[k] = InputRow(r, StepOscIn::kStep1 + k);
  Kernels().step(r->voices, N, InputRow(r, StepOscIn::kAmpl), steps, QV_FLOATS(OscState, pitch),
                 QV_FLOATS(OscState, phase), QV_FLOATS(OscState, out), StepsOverRate<N>());
}

// The state type depends on N. This is the only loop here that also passes the state's word
// stride, s.wordStride, to the kernel, next to the level and slope arrays.
template <int N> void RampOscLoop() {
  using State = RampOscState<N>;
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().ramp(r->voices, N, InputRow(r, OscIn::kAmpl), QV_FLOATS(State, pitch), QV_FLOATS(State, phase),
                 QV_FLOATS(State, out), QV_FLOATS(State, level), QV_FLOATS(State, slope), s.wordStride,
                 StepsOverRate<N>());
}

#undef QV_FLOATS
#undef QV_INTS

} // namespace

// Each type gets its loop through Install with no voice-count argument. The parabola variants
// reuse the triangle templates with the flag set to true.
void InstallOscillatorLoops(TRoutineTables& t) {
  Install(t, kTypeSawtooth, SawtoothLoop);
  Install(t, kTypeSawSync, SawSyncLoop);
  Install(t, kTypeSawPulse, SawPulseLoop);
  Install(t, kTypeBiSaw, BiSawLoop);
  Install(t, kTypeTriangle, TriangleLoop<false>);
  Install(t, kTypeParabol, TriangleLoop<true>);
  Install(t, kTypeTriFm, TriFmLoop<false>);
  Install(t, kTypeParFm, TriFmLoop<true>);
  Install(t, kTypeTriSync, TriSyncLoop<false>);
  Install(t, kTypeParSync, TriSyncLoop<true>);
  Install(t, kTypeTriParSymm, SymmLoop);
  Install(t, kTypeParPwm, ParPwmLoop);
  Install(t, kTypeSine, SineLoop);
  Install(t, kTypeSineFm, SineFmLoop);
  Install(t, kTypeSineSync, SineSyncLoop);
  Install(t, kTypePulse, PulseLoop);
  Install(t, kTypePulseSync, PulseSyncLoop);
  Install(t, kTypeBiPulse, BiPulseLoop);
  Install(t, kTypePulseOneRamp, Pulse1RampLoop);
  Install(t, kTypePulseTwoRamp, Pulse2RampLoop);
  Install(t, kTypeImpulse, ImpulseLoop);
  Install(t, kTypeImpulseFm, ImpulseFmLoop);
  Install(t, kTypeImpulseSync, ImpulseSyncLoop);
  Install(t, kTypeStep4, StepOscLoop<4>);
  Install(t, kTypeStep5, StepOscLoop<5>);
  Install(t, kTypeStep6, StepOscLoop<6>);
  Install(t, kTypeStep8, StepOscLoop<8>);
  Install(t, kTypeRamp4, RampOscLoop<4>);
  Install(t, kTypeRamp5, RampOscLoop<5>);
  Install(t, kTypeRamp6, RampOscLoop<6>);
  Install(t, kTypeRamp8, RampOscLoop<8>);
}
