// The voice-loop routines of the shapers, clippers and the other memoryless curves: each gathers its module's
// input rows and state arrays and runs the active kernel over the voices.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"
#include "src/engine/voice_loop_rows.h"

#include <cmath>

namespace {

using voice_loops::Floats;
using voice_loops::GatherRows;
using voice_loops::Install;
using voice_loops::Ints;
using voice_loops::Row;

// The kernel table is looked up at each call, so the active table when the routine runs decides
// the kernel.
const TShaperKernels& Kernels() { return *ActiveVoiceKernels().shapers; }
// Out is OutState's out word as an array over the voices. Loops whose state has only an output
// share it.
float* Out(const TEngineRecord* r) { return Floats(r->state, QV_WORD_AT(OutState, out)); }

void ClipperLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  // GatherRows fills in[] in the order the inputs are listed, so the kernel's arguments follow
  // that list. Here in[1] is the maximum and in[2] the minimum.
  GatherRows(r, {ClipperIn::kIn, ClipperIn::kMax, ClipperIn::kMin}, in);
  Kernels().clipper(r->voices, in[0], in[1], in[2], Out(r));
}

void ModClipperLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[2];
  GatherRows(r, {ModClipperIn::kMod, ModClipperIn::kIn}, in);
  Kernels().modClipper(r->voices, in[0], in[1], Out(r));
}

void Mirror1Loop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[2];
  GatherRows(r, {Mirror1In::kIn, Mirror1In::kMax}, in);
  Kernels().mirror1(r->voices, in[0], in[1], Out(r));
}

void Mirror2Loop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  GatherRows(r, {Mirror2In::kIn, Mirror2In::kMax, Mirror2In::kMin}, in);
  Kernels().mirror2(r->voices, in[0], in[1], in[2], Out(r));
}

void SaturatorLoop() {
  const TEngineRecord* r = SlotRecord();
  Kernels().saturator(r->voices, Row(r, SaturatorIn::kIn), Out(r));
}

void Shaper1Loop() {
  using namespace Shaper1BpIn;
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  // The breakpoint and slope rows sit at in[1] and in[2], after the signal. The two- and
  // three-breakpoint shapers below keep that signal-first order.
  GatherRows(r, {kIn, kBreakpoint, kSlope}, in);
  Kernels().shaper1(r->voices, in[0], in[1], in[2], Out(r));
}

void Shaper2Loop() {
  using namespace Shaper2BpIn;
  const TEngineRecord* r = SlotRecord();
  const float* in[5];
  GatherRows(r, {kIn, kBreakpoint1, kSlope1, kBreakpoint2, kSlope2}, in);
  Kernels().shaper2(r->voices, in[0], in[1], in[2], in[3], in[4], Out(r));
}

void Shaper3Loop() {
  using namespace Shaper3BpIn;
  const TEngineRecord* r = SlotRecord();
  const float* in[7];
  // Seven rows are gathered: the two breakpoint/slope pairs, then the positive and negative
  // slopes, matching the shaper3 argument order.
  GatherRows(r, {kIn, kBreakpoint1, kSlope1, kBreakpoint2, kSlope2, kSlopePositive, kSlopeNegative}, in);
  Kernels().shaper3(r->voices, in[0], in[1], in[2], in[3], in[4], in[5], in[6], Out(r));
}

void ParabolShaperLoop() {
  using namespace ParabolShaperIn;
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  GatherRows(r, {kIn, kLinear, kParabolic}, in);
  Kernels().parabol(r->voices, in[0], in[1], in[2], Out(r));
}

void CubicShaperLoop() {
  using namespace CubicShaperIn;
  const TEngineRecord* r = SlotRecord();
  const float* in[4];
  GatherRows(r, {kIn, kLinear, kParabolic, kCubic}, in);
  Kernels().cubic(r->voices, in[0], in[1], in[2], in[3], Out(r));
}

void RectifierLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  // The rectifier keeps a sign array beside its output in state, so the kernel can carry a value
  // per voice into the next call.
  Kernels().rectifier(r->voices, Row(r, RectifierIn::kIn), Floats(s, QV_WORD_AT(RectifierState, out)),
                      Floats(s, QV_WORD_AT(RectifierState, sign)));
}

// The step decays the held level before it reads the input, so a module
// wired to its own output reads the decayed level. Such an input is never a
// plain array (see ResolveAudioInput); read through the voices' pointers,
// in the order of the steps, the voices come out as the per-voice routine
// leaves them.
void PeakDetectLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  // A scattered input can point at another voice's output. Stepping voices in order means each
  // voice sees earlier voices already updated. Example: out = 0.5, release = 0.9, input -0.6 gives
  // out = (0.5 + kGuard) * 0.9, which is replaced by 0.6 whenever that product is below 0.6.
  if (r->inputPlans[PeakDetectIn::kIn].kind == kInputScattered) {
    float* out = Floats(s, QV_WORD_AT(PeakDetectState, out));
    const float* release = Floats(s, QV_WORD_AT(PeakDetectState, release));
    for (int32_t v = 0; v < r->voices; ++v) {
      out[v] = (out[v] + routines::kGuard) * release[v];
      const float a = std::fabs(*r->inputs[v][PeakDetectIn::kIn]);
      if (a > out[v]) out[v] = a;
    }
    return;
  }
  // The kernel receives the same kGuard, so the row path and the scattered path apply the same
  // decay.
  Kernels().peakDetect(r->voices, Row(r, PeakDetectIn::kIn), Floats(s, QV_WORD_AT(PeakDetectState, out)),
                       Floats(s, QV_WORD_AT(PeakDetectState, release)), routines::kGuard);
}

void QuantizerLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[2];
  GatherRows(r, {AudioQuantizerIn::kIn, AudioQuantizerIn::kStep}, in);
  const TStateWords& s = r->state;
  Kernels().quantizer(r->voices, in[0], in[1], Floats(s, QV_WORD_AT(QuantizerState, out)),
                      Floats(s, QV_WORD_AT(QuantizerState, error)));
}

void SlewLimiterLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[3];
  GatherRows(r, {SlewLimiterIn::kIn, SlewLimiterIn::kUp, SlewLimiterIn::kDown}, in);
  // Up and down are read as rows per voice. invRate is passed so the kernel can scale them to one
  // frame.
  Kernels().slewLimiter(r->voices, in[0], in[1], in[2], Out(r), EngineConstants.invRate);
}

void DifferentiatorLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  // The previous input is kept per voice in state, and framesPerMs scales the difference. The
  // integrator below takes the reciprocal constant, msPerFrame.
  Kernels().differentiator(r->voices, Row(r, DifferentiatorIn::kIn),
                           Floats(s, QV_WORD_AT(DifferentiatorState, previous)),
                           Floats(s, QV_WORD_AT(DifferentiatorState, out)), EngineConstants.framesPerMs);
}

void IntegratorLoop() {
  const TEngineRecord* r = SlotRecord();
  Kernels().integrator(r->voices, Row(r, IntegratorIn::kIn), Out(r), EngineConstants.msPerFrame);
}

void SampleHoldLoop() {
  const TEngineRecord* r = SlotRecord();
  const float* in[2];
  GatherRows(r, {SampleHoldIn::kClock, SampleHoldIn::kIn}, in);
  const TStateWords& s = r->state;
  // previousClock is stored per voice so the kernel can compare the clock with its value from the
  // last call.
  Kernels().sampleHold(r->voices, in[0], in[1], Floats(s, QV_WORD_AT(SampleHoldState, previousClock)),
                       Floats(s, QV_WORD_AT(SampleHoldState, out)));
}

void FreqDividerLoop() {
  using namespace AudioFreqDividerIn;
  const TEngineRecord* r = SlotRecord();
  const float* in[4];
  GatherRows(r, {kIn, kCountUp, kCountDown, kAmpl}, in);
  const TStateWords& s = r->state;
  // Four rows are gathered (input, count up, count down, amplitude). The sign, polarity and both
  // counters persist per voice in state.
  Kernels().freqDivider(r->voices, in[0], in[1], in[2], in[3], Floats(s, QV_WORD_AT(FreqDividerState, inputSign)),
                        Floats(s, QV_WORD_AT(FreqDividerState, out)), Floats(s, QV_WORD_AT(FreqDividerState, polarity)),
                        Floats(s, QV_WORD_AT(FreqDividerState, countUp)),
                        Floats(s, QV_WORD_AT(FreqDividerState, countDown)));
}

// The scale and offset of PitchToHz and DecibelsToGain.
void PitchToHzLoop() {
  // Pitch to Hz and Level to Gain share the pitchLookup kernel and the pitch tables, and differ
  // only in the two constants passed.
  const TEngineRecord* r = SlotRecord();
  Kernels().pitchLookup(r->voices, Row(r, AudioPitchToHzIn::kPitch), Out(r), 5.0f, 1381.88158f, PitchTable,
                        PitchSlopes);
}

void LevelToGainLoop() {
  const TEngineRecord* r = SlotRecord();
  Kernels().pitchLookup(r->voices, Row(r, AudioLevelToGainIn::kLevel), Out(r), 9.96578428466f, 1200.0f, PitchTable,
                        PitchSlopes);
}

} // namespace

// Every shaper type is installed through Install with no voice-count argument, unlike the relays
// and test module in the mixing loops.
void InstallShaperLoops(TRoutineTables& t) {
  Install(t, kTypeClipper, ClipperLoop);
  Install(t, kTypeModClipper, ModClipperLoop);
  Install(t, kTypeMirror1, Mirror1Loop);
  Install(t, kTypeMirror2, Mirror2Loop);
  Install(t, kTypeSaturator, SaturatorLoop);
  Install(t, kTypeShaper1Bp, Shaper1Loop);
  Install(t, kTypeShaper2Bp, Shaper2Loop);
  Install(t, kTypeShaper3Bp, Shaper3Loop);
  Install(t, kTypeParabolShaper, ParabolShaperLoop);
  Install(t, kTypeCubicShaper, CubicShaperLoop);
  Install(t, kTypeRectifier, RectifierLoop);
  Install(t, kTypePeakDetector, PeakDetectLoop);
  Install(t, kTypeQuantizer, QuantizerLoop);
  Install(t, kTypeSlewLimiter, SlewLimiterLoop);
  Install(t, kTypeDifferentiator, DifferentiatorLoop);
  Install(t, kTypeIntegrator, IntegratorLoop);
  Install(t, kTypeSampleHold, SampleHoldLoop);
  Install(t, kTypeFreqDivider, FreqDividerLoop);
  Install(t, kTypeAudioPitchToHz, PitchToHzLoop);
  Install(t, kTypeAudioLevelToGain, LevelToGainLoop);
}
