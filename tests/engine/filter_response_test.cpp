// Every filter and equaliser: the gain measured through the offline driver
// must match the curve its panel graph draws, column by column.
#include "tests/engine/routine_rig.h"
#include "src/engine/module_types.h"

#include "src/engine/engine.h"
#include "src/engine/event_ids.h"
#include "src/engine/graph_render.h"
#include "src/engine/routine_registry.h"
#include "src/engine/tables.h"
#include "src/engine/voice_state.h"

#include <cmath>
#include <utility>

using rig::TRig;

namespace {

// Sample rate for every rig in this file; a tone's angular step is 2π·Hz/kRate, so 1000 Hz gives w
// ≈ 0.1425 radians per frame.
constexpr float kRate = 44100.0f;
// RenderGraph fills kWidth columns, and GraphColumnHz maps a column index to its frequency, so the
// sampled indices below must stay under kWidth.
constexpr int32_t kWidth = 100;
// Each drawn column value lies on a kHeight-step scale, which GraphColumnDecibels turns back into
// decibels.
constexpr int32_t kHeight = 1001;

// One filter type, the output to listen on, and the state words to overwrite once the rig is
// ready.
struct TFilterCase {
  TModuleType type;
  const char* output;
  std::vector<std::pair<int32_t, float>> words;  // coefficients as the events store them
};

// Lets gtest print a failing parameter by its numeric type id rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const TFilterCase& c) { return os << "type " << c.type.type; }

// Least-squares amplitude of y against sin and cos of w n over the frames.
double Amplitude(const std::vector<float>& y, double w, size_t from) {
  // Sums for the normal equations of the fit y[n] ≈ a·sin(wn) + b·cos(wn); frames before `from`
  // are left out, so the start-up transient does not bias the fit.
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t n = from; n < y.size(); ++n) {
    const double s = std::sin(w * double(n)), c = std::cos(w * double(n));
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += y[n] * s;
    yc += y[n] * c;
  }
  // Cramer's rule on the 2×2 system; with no frames past `from`, or with w = 0, det is 0 and the
  // result is NaN.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  // Peak amplitude of the fitted sinusoid; for a unit input sine, 20·log10 of it is the gain, e.g.
  // 0.5 gives about −6.02 dB.
  return std::sqrt(a * a + b * b);
}

// The filters with an F input keep the cutoff in Hz in the same word.
static_assert(QV_WORD_AT(NotchState, cutoff) == QV_WORD_AT(SvfState, cutoff) &&
              QV_WORD_AT(Svf4State, cutoff) == QV_WORD_AT(SvfState, cutoff));

class FilterResponse : public ::testing::TestWithParam<TFilterCase> {};

} // namespace

// Each sampled column's frequency is played as a unit sine through the filter, and the fitted gain
// must lie within 0.1 dB of what the graph drew.
TEST_P(FilterResponse, MeasuredGainMatchesTheGraph) {
  const TFilterCase& c = GetParam();
  TRig r(kRate);
  KSModul* filter = r.Add(c.type);
  r.Feed(filter, "In");
  r.Listen(filter, c.output);
  r.Ready();
  // The words are written after Ready and before RenderGraph, which reads them from the same
  // record.
  for (const auto& [word, value] : c.words) r.Words(filter)[word].f = value;

  // After RenderGraph, every column sampled below must hold something other than kNoColumnValue.
  std::vector<float> columns(kWidth, -1.0f);
  ASSERT_TRUE(RenderGraph(c.type.type, r.Record(filter), columns.data(), kWidth, kHeight));
  int32_t compared = 0;
  // Nine columns spread across the width; those drawn below −60 dB are skipped, so a steep filter
  // may compare only some of them.
  for (int32_t i : {22, 35, 48, 56, 61, 66, 74, 86, 97}) {
    ASSERT_NE(columns[i], kNoColumnValue) << "column " << i;
    const double drawn = GraphColumnDecibels(columns[i], kHeight);
    if (drawn < -60.0) continue;  // below what float arithmetic measures to 0.1 dB
    // Converts the column's frequency to radians per frame for both the test tone and the fit.
    const double w = 6.283185307179586 * GraphColumnHz(i, kWidth) / kRate;
    // 6000 settling frames (about 0.14 s at 44.1 kHz) are dropped, leaving 16000 frames for the
    // fit.
    constexpr size_t kSettle = 6000, kFrames = 22000;
    std::vector<float> x(kFrames);
    for (size_t n = 0; n < kFrames; ++n) x[n] = float(std::sin(w * double(n)));
    // The rig is reused, so the filter starts from the previous column's state; that carry-over
    // falls within the dropped settling frames.
    const std::vector<float> y = r.Render(int32_t(kFrames), x);
    const double measured = 20.0 * std::log10(Amplitude(y, w, kSettle));
    EXPECT_NEAR(measured, drawn, 0.1) << "column " << i << " at " << GraphColumnHz(i, kWidth) << " Hz";
    ++compared;
  }
  // Keeps the test from passing when nearly every column is skipped.
  EXPECT_GE(compared, 5);
}

// One case per type: the Fm variants take a cutoff in Hz, the others a coefficient directly; the
// shelf scale 6.283/kRate is about 1.425e-4 per Hz.
INSTANTIATE_TEST_SUITE_P(
    EveryFilter, FilterResponse,
    ::testing::Values(
        TFilterCase{kTypeOnePoleFilterFm, "LP", {{QV_WORD_AT(OnePoleState, cutoff), 1000.0f}}},
        TFilterCase{kTypeOnePoleFilter, "LP", {{QV_WORD_AT(OnePoleState, cutoff), 0.2f}}},
        TFilterCase{kTypeTwoPoleFilterFm, "LP",
                    {{QV_WORD_AT(SvfState, cutoff), 1000.0f},
                     {QV_WORD_AT(SvfState, damping), 1.0f},
                     {QV_WORD_AT(SvfState, limit), 1.0f}}},
        TFilterCase{kTypeTwoPoleFilter, "LP",
                    {{QV_WORD_AT(GridSvfState, coeff), 0.15f}, {QV_WORD_AT(GridSvfState, damping), 0.6f}}},
        TFilterCase{kTypeTwoPoleNotchFm, "N",
                    {{QV_WORD_AT(NotchState, cutoff), 1000.0f},
                     {QV_WORD_AT(NotchState, damping), 1.0f},
                     {QV_WORD_AT(NotchState, limit), 1.0f}}},
        TFilterCase{kTypeTwoPoleNotch, "N",
                    {{QV_WORD_AT(GridNotchState, svf.coeff), 0.2f}, {QV_WORD_AT(GridNotchState, svf.damping), 0.8f}}},
        TFilterCase{kTypeFourPoleFilterFm, "LP4",
                    {{QV_WORD_AT(Svf4State, cutoff), 1500.0f},
                     {QV_WORD_AT(Svf4State, damping), 1.2f},
                     {QV_WORD_AT(Svf4State, limit), 1.0f}}},
        TFilterCase{kTypeFourPoleFilter, "LP4",
                    {{QV_WORD_AT(GridSvf4State, first.coeff), 0.1f}, {QV_WORD_AT(GridSvf4State, first.damping), 1.4f}}},
        TFilterCase{kTypeFourPoleHighPassFm, "HP4",
                    {{QV_WORD_AT(Svf4State, cutoff), 800.0f},
                     {QV_WORD_AT(Svf4State, damping), 1.0f},
                     {QV_WORD_AT(Svf4State, limit), 1.0f}}},
        TFilterCase{kTypeFourPoleHighPass, "HP4",
                    {{QV_WORD_AT(GridSvf4State, first.coeff), 0.1f}, {QV_WORD_AT(GridSvf4State, first.damping), 1.2f}}},
        TFilterCase{kTypePeakEqFm, "Out",
                    {{QV_WORD_AT(PeakEqState, cutoff), 1000.0f},
                     {QV_WORD_AT(PeakEqState, damping), 0.5f},
                     {QV_WORD_AT(PeakEqState, limit), 1.0f},
                     {QV_WORD_AT(PeakEqState, boost), 2.0f}}},
        TFilterCase{kTypePeakEq, "Out",
                    {{QV_WORD_AT(GridPeakEqState, coeff), 0.15f},
                     {QV_WORD_AT(GridPeakEqState, damping), 0.7f},
                     {QV_WORD_AT(GridPeakEqState, boost), -0.5f}}},
        TFilterCase{kTypeHiShelfEqFm, "Out",
                    {{QV_WORD_AT(HiShelfState, cutoff), 1000.0f},
                     {QV_WORD_AT(HiShelfState, scale), 6.283f / kRate},
                     {QV_WORD_AT(HiShelfState, limit), 1.0f},
                     {QV_WORD_AT(HiShelfState, boost), 1.0f}}},
        TFilterCase{kTypeHiShelfEq, "Out",
                    {{QV_WORD_AT(HiShelfState, coeff), 0.1f}, {QV_WORD_AT(HiShelfState, boost), -0.5f}}},
        TFilterCase{kTypeLoShelfEqFm, "Out",
                    {{QV_WORD_AT(LoShelfState, cutoff), 1000.0f},
                     {QV_WORD_AT(LoShelfState, scale), 6.283f / kRate},
                     {QV_WORD_AT(LoShelfState, limit), 1.0f},
                     {QV_WORD_AT(LoShelfState, boost), 1.0f}}},
        TFilterCase{kTypeLoShelfEq, "Out",
                    {{QV_WORD_AT(LoShelfState, coeff), 0.05f}, {QV_WORD_AT(LoShelfState, boost), 2.0f}}}),
    [](const ::testing::TestParamInfo<TFilterCase>& info) { return "Type" + std::to_string(info.param.type.type); });

// A very resonant two-pole filter driven far past its cutoff limit must stay finite and settle,
// and a negative frequency must freeze its state.
TEST(Filters, CoefficientsStayWithinTheResonanceLimitAndNegativeCutoffsHold) {
  TRig r(kRate);
  KSModul* filter = r.Add(kTypeTwoPoleFilterFm);
  r.Feed(filter, "In");
  r.Listen(filter, "LP");
  r.Ready();
  // The test reads these words again after each Render, so they reflect the live state.
  const TVoiceWords w = r.Words(filter);
  w[QV_WORD_AT(SvfState, cutoff)].f = 1000.0f;
  // Low damping makes the filter strongly resonant, and the limit of 0.3 bounds its coefficient.
  w[QV_WORD_AT(SvfState, damping)].f = 0.04f;
  w[QV_WORD_AT(SvfState, limit)].f = 0.3f;
  // `f` refers to the input cell, so assigning it later changes the frequency for the renders that
  // follow.
  float& f = r.Constant(filter, "F", 1e6f);  // far beyond the limit
  std::vector<float> square(20000);
  // A square wave flipping every 7 frames, i.e. a period of 14 frames, about 3150 Hz.
  for (size_t n = 0; n < square.size(); ++n) square[n] = (n / 7) % 2 ? 1.0f : -1.0f;
  const std::vector<float> loud = r.Render(20000, square);
  for (float v : loud) ASSERT_TRUE(std::isfinite(v));
  // With a limit of 0.3 a step settles instead of blowing up.
  r.Render(2000, std::vector<float>(2000, 1.0f));
  // After 2000 frames of constant 1, the low-pass word must sit within 1e-3 of that input.
  EXPECT_NEAR(w[QV_WORD_AT(SvfState, lp)].f, 1.0f, 1e-3);
  // A negative summed frequency gives a coefficient of 0: the state holds.
  f = -5000.0f;
  // A snapshot taken before driving −1: lp may drift by at most 1e-6, while bp must match exactly.
  const float lp = w[QV_WORD_AT(SvfState, lp)].f, bp = w[QV_WORD_AT(SvfState, bp)].f;
  r.Render(100, std::vector<float>(100, -1.0f));
  EXPECT_NEAR(w[QV_WORD_AT(SvfState, lp)].f, lp, 1e-6);
  EXPECT_EQ(w[QV_WORD_AT(SvfState, bp)].f, bp);
}

TEST(Filters, AResonanceBeyondItsRangeStaysBoundedForTenSeconds) {
  // A modulator that drives the resonance input to 1.0 or beyond: each
  // resonant filter type keeps ringing within bounds instead of growing.
  struct Case {
    TModuleType type;
    const char* output;
    int32_t event;
    float cutoff; // Hz in the cutoff word, or the pitch of a grid filter's cutoff event
  };
  // The Fm types receive a Hz cutoff in the shared SvfState cutoff word, and the grid types
  // receive it through the evGridCutoff event.
  const Case cases[] = {
      {kTypeTwoPoleFilterFm, "LP", evResonance, 1000.0f},
      {kTypeFourPoleFilterFm, "LP4", evResonance, 1000.0f},
      {kTypeTwoPoleNotchFm, "N", evResonance, 1000.0f},
      {kTypeFourPoleHighPassFm, "HP4", evResonance, 1000.0f},
      {kTypeTwoPoleFilter, "LP", evGridResonance, 84.0f},
      {kTypeFourPoleFilter, "LP4", evGridResonance, 84.0f},
  };
  for (const Case& c : cases) {
    // 1.0 is the edge of the resonance range and 1.5 lies beyond it.
    for (float value : {1.0f, 1.5f}) {
      TRig r(kRate);
      KSModul* filter = r.Add(c.type);
      r.Feed(filter, "In");
      r.Listen(filter, c.output);
      r.Ready();
      // Event routines are called directly on the record, after Ready, just as for the resonance
      // value below.
      if (c.event == evGridResonance) GetEventRoutine(evGridCutoff)(r.Record(filter), 0, c.cutoff);
      else r.Words(filter)[QV_WORD_AT(SvfState, cutoff)].f = c.cutoff;
      GetEventRoutine(c.event)(r.Record(filter), 0, value);
      // One second of a ±0.5 square wave with a 100-frame period, i.e. 441 Hz.
      std::vector<float> square(static_cast<size_t>(kRate));
      for (size_t n = 0; n < square.size(); ++n) square[n] = (n / 50) % 2 ? 0.5f : -0.5f;
      float peak = 0.0f;
      // The same second is rendered ten times, and the peak magnitude is tracked over all 441000
      // frames.
      for (int second = 0; second < 10; ++second)
        for (float v : r.Render(int32_t(square.size()), square)) peak = std::max(peak, std::fabs(v));
      // The bound is 2000 times the input amplitude of 0.5.
      EXPECT_LT(peak, 1000.0f) << "type " << c.type.type << " resonance " << value;
    }
  }
}
