// Which frame of its strip a fader or knob shows, read back from the
// screen: the strips here carry their frame numbers in a pixel.
#include "tests/volteon/panelfixture.h"
#include "src/engine/module_types.h"

#include "pc/sky/draw.h"
#include "src/volteon/panelpics.h"
#include "src/volteon/pictures.h"

#include <gtest/gtest.h>

namespace {

using paneltest::Session;

// Swaps the fader and knob strips, in both sizes, for strips that carry their frame number in a
// pixel; every other picture id falls through to DrawPicture, so the rest of the panel draws as
// usual.
QImage NumberedPictures(int32_t id) {
  switch (id) {
  case picture::kKnobStrip: return DrawNumberedStrip(4736, 37);
  case picture::kKnobSmallStrip: return DrawNumberedStrip(2560, 20);
  case picture::kFaderStrip: return DrawNumberedStrip(5120, 100);
  case picture::kFaderSmallStrip: return DrawNumberedStrip(2688, 50);
  default: return DrawPicture(id);
  }
}

TEST(PanelStrip, TheScreenShowsTheFrameOfTheStep) {
  Session s;
  // Before any control view loads its strips.
  sky::SetPictureProvider(&NumberedPictures);
  KSModul* synth = s.AddInstrument();
  KSModul* fader = s.Add(synth, kTypeFader, TPnt(8, 8));
  KSModul* knob = s.Add(synth, kTypeFader, TPnt(80, 8));
  knob->SetCtrlStyle(2);
  KSModul* small = s.Add(synth, kTypeFader, TPnt(160, 8));
  small->SetSmallDesign(true);
  TPanelWnd* panel = s.OpenPanel(synth);
  ASSERT_NE(panel, nullptr);
  struct Case {
    int32_t lower, upper, step, frame;
  } cases[] = {{0, 127, 0, 0}, {0, 127, 64, 64}, {0, 127, 127, 127}, {0, 1, 1, 127}, {0, 1, 0, 0}, {10, 20, 15, 63}};
  // The same cases run on a plain fader, a style-2 knob and a small-design fader.
  for (KSModul* m : {fader, knob, small}) {
    auto* v = s.View<TFaderView>(m);
    ASSERT_NE(v, nullptr);
    for (const Case& c : cases) {
      // The increment 1/(upper-lower) spreads the values 0 to 1 evenly across the range's steps.
      m->SetControlRange(0.0f, c.lower, 1.0f, c.upper, 1.0f / float(c.upper - c.lower));
      m->SetControlStep(c.step);
      const QImage shot = s.Screen(panel);
      const TArea d = v->GetFrameDestination();
      // The view's origin moves the frame destination's top-left corner into the panel's
      // coordinates; the pixel there carries the shown frame's number.
      const QRgb mark = shot.pixel(v->GetOrigin().X() + d.Left(), v->GetOrigin().Y() + d.Top());
      EXPECT_EQ(NumberedStripFrame(mark), c.frame) << m->GetLabel().CStr() << " " << c.lower << "-" << c.upper
                                                  << " step " << c.step;
    }
  }
  // Puts DrawPicture back as the provider once every case is checked.
  sky::SetPictureProvider(&DrawPicture);
}

} // namespace
