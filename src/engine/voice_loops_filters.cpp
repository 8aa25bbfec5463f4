// The voice-loop routines of the filters: each gathers its module's
// input rows and state arrays and runs the active kernel over the voices.
// Every filter type has one: their voices never share a word.
#include "src/engine/voice_loop_util.h"
#include "src/engine/voice_loops.h"

namespace {

using routines::kGuard;
using voice_loops::Floats;
using voice_loops::Install;

// The filters take the kernels in use at every voice count: unlike the sums, products and
// envelopes, they do not go through VoiceKernelsFor, so a slot of fewer than
// kWideKernelsFromVoices voices still runs the active set rather than its narrower one. Each loop
// calls this on every run, so a UseVoiceKernels switch reaches the filters on their next frame.
const TFilterKernels& Kernels() { return *ActiveVoiceKernels().filters; }

// Every kernel gets base pointers to whole word-major rows, with voice v at index v of each. The F
// input's row comes with omegaOverRate, so the kernel can derive each voice's coefficient from its
// frequency on every frame. Without F, OnePoleLoop reads a ready coefficient instead.
void OnePoleFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().onePoleFm(r->voices, InputRow(r, FilterFmIn::kIn), InputRow(r, FilterFmIn::kFreq),
                      Floats(s, QV_WORD_AT(OnePoleState, cutoff)), Floats(s, QV_WORD_AT(OnePoleState, hp)),
                      Floats(s, QV_WORD_AT(OnePoleState, lp)), EngineConstants.omegaOverRate, kGuard);
}

// Without an F input the cutoff word holds the ready coefficient.
void OnePoleLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().onePole(r->voices, InputRow(r, FilterIn::kIn), Floats(s, QV_WORD_AT(OnePoleState, cutoff)),
                    Floats(s, QV_WORD_AT(OnePoleState, hp)), Floats(s, QV_WORD_AT(OnePoleState, lp)), kGuard);
}

// With no F input, the coefficient and damping words are read as they stand. The three band rows
// hp, bp and lp are passed after them for every voice.
void TwoPoleLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().twoPole(r->voices, InputRow(r, FilterIn::kIn), Floats(s, QV_WORD_AT(GridSvfState, coeff)),
                    Floats(s, QV_WORD_AT(GridSvfState, damping)), Floats(s, QV_WORD_AT(GridSvfState, hp)),
                    Floats(s, QV_WORD_AT(GridSvfState, bp)), Floats(s, QV_WORD_AT(GridSvfState, lp)), kGuard);
}

// Besides cutoff and damping, the FM notch passes a limit row. It holds four band rows: the three
// of its state-variable core and the notch itself.
void NotchFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().notchFm(r->voices, InputRow(r, FilterFmIn::kIn), InputRow(r, FilterFmIn::kFreq),
                    Floats(s, QV_WORD_AT(NotchState, cutoff)), Floats(s, QV_WORD_AT(NotchState, limit)),
                    Floats(s, QV_WORD_AT(NotchState, damping)), Floats(s, QV_WORD_AT(NotchState, hp)),
                    Floats(s, QV_WORD_AT(NotchState, bp)), Floats(s, QV_WORD_AT(NotchState, lp)),
                    Floats(s, QV_WORD_AT(NotchState, notch)), EngineConstants.omegaOverRate, kGuard);
}

// The notch without F reaches its first five rows through a nested svf member of GridNotchState.
// Only the notch row is its own.
void NotchLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().notch(r->voices, InputRow(r, FilterIn::kIn), Floats(s, QV_WORD_AT(GridNotchState, svf.coeff)),
                  Floats(s, QV_WORD_AT(GridNotchState, svf.damping)), Floats(s, QV_WORD_AT(GridNotchState, svf.hp)),
                  Floats(s, QV_WORD_AT(GridNotchState, svf.bp)), Floats(s, QV_WORD_AT(GridNotchState, svf.lp)),
                  Floats(s, QV_WORD_AT(GridNotchState, notch)), kGuard);
}

// The four-pole FM filter holds a first stage (hp2, bp2, lp2) and a second stage (secondHp,
// secondBp, secondLp). Both are gathered the same way for the low-pass and high-pass types.
template <bool Highs> void FourPoleFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  // Highs is a template constant, so each instance always takes the same one of the two kernels.
  // Only the kernel differs between the pair; the rows passed are identical.
  const auto kernel = Highs ? Kernels().fourPoleHighPassFm : Kernels().fourPoleFm;
  kernel(r->voices, InputRow(r, FilterFmIn::kIn), InputRow(r, FilterFmIn::kFreq),
         Floats(s, QV_WORD_AT(Svf4State, cutoff)), Floats(s, QV_WORD_AT(Svf4State, limit)),
         Floats(s, QV_WORD_AT(Svf4State, damping)), Floats(s, QV_WORD_AT(Svf4State, hp2)),
         Floats(s, QV_WORD_AT(Svf4State, bp2)), Floats(s, QV_WORD_AT(Svf4State, lp2)),
         Floats(s, QV_WORD_AT(Svf4State, secondHp)), Floats(s, QV_WORD_AT(Svf4State, secondBp)),
         Floats(s, QV_WORD_AT(Svf4State, secondLp)), EngineConstants.omegaOverRate, kGuard);
}

// As FourPoleFmLoop but without F: the first stage is the nested first member of GridSvf4State,
// and its coeff is read as stored.
template <bool Highs> void FourPoleLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  const auto kernel = Highs ? Kernels().fourPoleHighPass : Kernels().fourPole;
  kernel(r->voices, InputRow(r, FilterIn::kIn), Floats(s, QV_WORD_AT(GridSvf4State, first.coeff)),
         Floats(s, QV_WORD_AT(GridSvf4State, first.damping)), Floats(s, QV_WORD_AT(GridSvf4State, first.hp)),
         Floats(s, QV_WORD_AT(GridSvf4State, first.bp)), Floats(s, QV_WORD_AT(GridSvf4State, first.lp)),
         Floats(s, QV_WORD_AT(GridSvf4State, secondHp)), Floats(s, QV_WORD_AT(GridSvf4State, secondBp)),
         Floats(s, QV_WORD_AT(GridSvf4State, secondLp)), kGuard);
}

// The FM peak EQ passes cutoff, limit and damping beside a boost row. Its low, band and out rows
// are passed per voice.
void PeakEqFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().peakEqFm(r->voices, InputRow(r, FilterFmIn::kIn), InputRow(r, FilterFmIn::kFreq),
                     Floats(s, QV_WORD_AT(PeakEqState, cutoff)), Floats(s, QV_WORD_AT(PeakEqState, limit)),
                     Floats(s, QV_WORD_AT(PeakEqState, damping)), Floats(s, QV_WORD_AT(PeakEqState, boost)),
                     Floats(s, QV_WORD_AT(PeakEqState, low)), Floats(s, QV_WORD_AT(PeakEqState, band)),
                     Floats(s, QV_WORD_AT(PeakEqState, out)), EngineConstants.omegaOverRate, kGuard);
}

// Without F, coeff replaces the cutoff and limit pair, and the GridPeakEqState layout is used.
void PeakEqLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().peakEq(r->voices, InputRow(r, FilterIn::kIn), Floats(s, QV_WORD_AT(GridPeakEqState, coeff)),
                   Floats(s, QV_WORD_AT(GridPeakEqState, damping)), Floats(s, QV_WORD_AT(GridPeakEqState, boost)),
                   Floats(s, QV_WORD_AT(GridPeakEqState, low)), Floats(s, QV_WORD_AT(GridPeakEqState, band)),
                   Floats(s, QV_WORD_AT(GridPeakEqState, out)), kGuard);
}

// The FM high shelf also passes a scale row beside cutoff and limit. Its state is HiShelfState,
// the same struct that HiShelfLoop reads.
void HiShelfFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().hiShelfFm(r->voices, InputRow(r, FilterFmIn::kIn), InputRow(r, FilterFmIn::kFreq),
                      Floats(s, QV_WORD_AT(HiShelfState, cutoff)), Floats(s, QV_WORD_AT(HiShelfState, scale)),
                      Floats(s, QV_WORD_AT(HiShelfState, limit)), Floats(s, QV_WORD_AT(HiShelfState, boost)),
                      Floats(s, QV_WORD_AT(HiShelfState, lp)), Floats(s, QV_WORD_AT(HiShelfState, out)), kGuard);
}

// The shelf without F reads the coeff word of the same HiShelfState that the FM variant uses,
// rather than a separate grid layout. The low shelf below follows the same pattern.
void HiShelfLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().hiShelf(r->voices, InputRow(r, FilterIn::kIn), Floats(s, QV_WORD_AT(HiShelfState, coeff)),
                    Floats(s, QV_WORD_AT(HiShelfState, boost)), Floats(s, QV_WORD_AT(HiShelfState, lp)),
                    Floats(s, QV_WORD_AT(HiShelfState, out)), kGuard);
}

void LoShelfFmLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().loShelfFm(r->voices, InputRow(r, FilterFmIn::kIn), InputRow(r, FilterFmIn::kFreq),
                      Floats(s, QV_WORD_AT(LoShelfState, cutoff)), Floats(s, QV_WORD_AT(LoShelfState, scale)),
                      Floats(s, QV_WORD_AT(LoShelfState, limit)), Floats(s, QV_WORD_AT(LoShelfState, boost)),
                      Floats(s, QV_WORD_AT(LoShelfState, lp)), Floats(s, QV_WORD_AT(LoShelfState, out)), kGuard);
}

void LoShelfLoop() {
  const TEngineRecord* r = SlotRecord();
  const TStateWords& s = r->state;
  Kernels().loShelf(r->voices, InputRow(r, FilterIn::kIn), Floats(s, QV_WORD_AT(LoShelfState, coeff)),
                    Floats(s, QV_WORD_AT(LoShelfState, boost)), Floats(s, QV_WORD_AT(LoShelfState, lp)),
                    Floats(s, QV_WORD_AT(LoShelfState, out)), kGuard);
}

} // namespace

// "2-Pole Filter" with an F input has its loop in voice_loops_filters.inc.
void InstallFilterLoops(TRoutineTables& t) {
  // Each type goes through the three-argument Install. It puts the loop into both audio and
  // voiceLoop and marks the type word-major. It sets no loopFromVoices threshold, unlike "H -
  // Env", which is installed with 24.
  Install(t, kTypeOnePoleFilterFm, OnePoleFmLoop);
  Install(t, kTypeOnePoleFilter, OnePoleLoop);
  Install(t, kTypeTwoPoleFilter, TwoPoleLoop);
  Install(t, kTypeTwoPoleNotchFm, NotchFmLoop);
  Install(t, kTypeTwoPoleNotch, NotchLoop);
  // The two four-pole pairs share one template each: false installs the low-pass kernel and true
  // the high-pass one.
  Install(t, kTypeFourPoleFilterFm, FourPoleFmLoop<false>);
  Install(t, kTypeFourPoleFilter, FourPoleLoop<false>);
  Install(t, kTypeFourPoleHighPassFm, FourPoleFmLoop<true>);
  Install(t, kTypeFourPoleHighPass, FourPoleLoop<true>);
  Install(t, kTypePeakEqFm, PeakEqFmLoop);
  Install(t, kTypePeakEq, PeakEqLoop);
  Install(t, kTypeHiShelfEqFm, HiShelfFmLoop);
  Install(t, kTypeHiShelfEq, HiShelfLoop);
  Install(t, kTypeLoShelfEqFm, LoShelfFmLoop);
  Install(t, kTypeLoShelfEq, LoShelfLoop);
}
