// What the user sets is heard and seen, in the program started as its main
// starts it on a private X server, playing on the real ALSA driver into the
// test's `file` device: modules placed from the Insert menu, wired by
// dragging between their handles, values set in their property dialogs and
// applied with OK, the clock started from the System menu. The sound is read
// back from the file the device writes; what a meter shows, from the
// screen.
//   - A "1/96 Clock" retriggers a sampler on every clock tick.
//   - A "Start/Stop" source triggers a sampler once when the clock starts.
//   - A step into an "Audio Smoother" takes its Transition Time.
//   - A "Beat Loop" with its clock input open plays its slices on the
//     system clock.
//   - A "Level Meter" placed from the menu lights its segments for a tone
//     at -15 dBFS.
#include "src/engine/audioio.h"
#include "src/engine/module_types.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/panelpics.h"
#include "src/volteon/propdlg.h"
#include "tests/drvprp/dlgscript.h"
#include "tests/engine/sound_rig.h"
#include "tests/volteon/beat_slices.h"
#include "tests/volteon/capture.h"
#include "tests/volteon/x11_screen.h"

#include <QDialog>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace x11screen;
using capture::Capture;
using capture::Frames;
using capture::kLeft;
using capture::Rms;

constexpr int kYes = 2;
constexpr int kRate = 44100;
// The clock's ticks at 120 beats per minute: 24 a quarter note.
constexpr double kTicksPerSecond = 48.0;

class HeardValues : public Screen {
protected:
  // Where a port's handle shows its dot, at the box's edge: a small box's
  // handles run into each other towards its middle.
  QPoint Dot(IModelView* handle, bool in) {
    auto* v = AsPortView(handle);
    TPnt offset;
    v->GetRoot(&offset);
    const TArea a = v->GetArea();
    const int32_t x = in ? a.Left() + 3 : a.Right() - 3;
    return ScreenPoint(Canvas(), TPnt(offset.X() + x, offset.Y() + (a.Top() + a.Bottom()) / 2));
  }
  // A wire dragged with the mouse from an out-port's handle to an in-port's.
  void Wire(KOutPort* from, KInPort* to) {
    ASSERT_TRUE(from && to);
    const int32_t before = to->GetWireCount();
    x11real::Drag(Dot(from->GetView(), false), Dot(to->GetView(), true));
    const std::string what =
        std::string("a wire from ") + from->GetOwner()->GetLabel().CStr() + " to " + to->GetOwner()->GetLabel().CStr();
    ASSERT_TRUE(WaitForScreen([&] { return to->GetWireCount() == before + 1; }, what, {}));
  }
  // The in-port menu's Create Control: a control at the port's default.
  void CreateControl(KInPort* port) {
    ASSERT_NE(port, nullptr);
    auto* handle = AsPortView(port->GetView());
    ASSERT_NE(handle, nullptr);
    TUpdateBracket bracket;
    handle->Execute(cmd::kCreateControl);
  }
  // The module's property dialog, a value typed into a field, OK.
  static void Set(KSModul* m, int32_t field, const char* text) {
    skytest::ModalScript script([&](QDialog& d) {
      auto* edit = dlgscript::Ctl<QLineEdit>(d, field);
      ASSERT_NE(edit, nullptr) << field;
      edit->setText(QString::fromUtf8(text));
      dlgscript::Click(d, kIdOk);
    });
    ASSERT_TRUE(RunModPrp(m));
    apptest::Settle();
  }
  // Load Audio from the box's menu, a sound chosen in the file dialog.
  void LoadAudio(KSModul* m, const std::string& wav, bool analysed) {
    if (analysed) gui.QueueAnswer(kYes); // keep the analysis in the sound
    gui.QueueFileChoice(wav);
    const TBoxLayout l = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), Box(m), l.label).center(), "l"));
  }
  KInPort* AudioOutLeft() {
    KSModul* out = Find(kTypeAudioOut);
    for (int32_t i = 0; out && i < out->GetInPortCount(); ++i)
      if (IsAudioKind(out->GetInPort(i)->GetKind())) return out->GetInPort(i);
    return nullptr;
  }
  void Menu(int32_t id) { apptest::ChooseMenuItem(Bar(), id); }
  // The clock stands, as System > Clock Stop leaves it (it runs when the
  // program starts).
  void StopTheClock() {
    IAudioInOut* audio = app->GetEnsemble()->GetAudio();
    if (audio->IsClockRunning()) Menu(cmd::kClockStop);
    ASSERT_FALSE(audio->IsClockRunning());
  }
  // A sampler with a short click, its pitch and amplitude at their
  // controls' defaults, playing into the left channel.
  KSModul* ClickSampler(const TPnt& at) {
    std::vector<float> click(size_t(kRate / 100), 0.0f); // 10 ms
    std::fill_n(click.begin(), kRate / 1000 * 2, 0.25f);  // of which 2 ms sound
    const std::string wav = soundrig::WriteWav(testkit::TempDir("x11-heard") + "/Click.wav", kRate, {click});
    KSModul* sampler = Insert(kTypeSampler, at);
    if (!sampler) return nullptr;
    LoadAudio(sampler, wav, false);
    CreateControl(sampler->GetInPort(0)); // P
    CreateControl(sampler->GetInPort(2)); // A
    Wire(sampler->GetOutPort(0), AudioOutLeft());
    return sampler;
  }
  // Where clicks begin in a span: a sound after at least 5 ms of silence.
  static std::vector<size_t> Onsets(const std::vector<float>& v) {
    std::vector<size_t> at;
    size_t quiet = 0;
    for (size_t i = 0; i < v.size(); ++i) {
      if (std::fabs(v[i]) > 0.1f && quiet >= Frames(0.005)) at.push_back(i);
      quiet = std::fabs(v[i]) < 0.02f ? quiet + 1 : 0;
    }
    return at;
  }
};

// A "1/96 Clock" on a sampler's trigger: a click on every tick, 48 a second.
TEST_F(HeardValues, A196ClockRetriggersASamplerOnEveryTick) {
  KSModul* clock = Insert(kTypeClockTick, TPnt(40, 40));
  KSModul* sampler = ClickSampler(TPnt(240, 40));
  ASSERT_TRUE(clock && sampler);
  Wire(clock->GetOutPort(0), sampler->GetInPort(1));
  StopTheClock();
  Capture heard(files->output);
  size_t from = heard.Frames();
  Menu(cmd::kClockStart);
  const std::vector<float> second = heard.WaitForSound(from, Frames(0.2), Frames(1.0), kLeft);
  const std::vector<size_t> clicks = Onsets(second);
  if (clicks.size() > 1)
    std::printf("heard: %zu clicks in a second, %.2f frames apart\n", clicks.size(),
                double(clicks.back() - clicks.front()) / double(clicks.size() - 1));
  EXPECT_NEAR(double(clicks.size()), kTicksPerSecond, 1.0) << "clicks in a second";
  for (size_t i = 1; i < clicks.size(); ++i)
    EXPECT_NEAR(double(clicks[i] - clicks[i - 1]), kRate / kTicksPerSecond, 3.0) << "click " << i;
  Menu(cmd::kClockStop);
}

// "Start/Stop" on a sampler's trigger: silent while the clock stands, one
// click as it starts, nothing more while it runs.
TEST_F(HeardValues, AStartSourceTriggersASamplerWhenTheClockStarts) {
  KSModul* start = Insert(kTypeClockStartStop, TPnt(40, 40));
  KSModul* sampler = ClickSampler(TPnt(240, 40));
  ASSERT_TRUE(start && sampler);
  Wire(start->GetOutPort(0), sampler->GetInPort(1));
  StopTheClock();
  Capture heard(files->output);
  size_t from = heard.Frames();
  EXPECT_TRUE(Onsets(heard.Wait(from, Frames(0.5), kLeft)).empty()) << "silent before the start";
  from = heard.Frames();
  Menu(cmd::kClockStart);
  const std::vector<float> run = heard.WaitForSound(from, 0, Frames(1.0), kLeft);
  EXPECT_EQ(Onsets(run).size(), 0u) << "one click: the one the wait found, none after it";
  EXPECT_GT(std::fabs(run.empty() ? 0.0f : *std::max_element(run.begin(), run.begin() + std::min<size_t>(run.size(), 88))),
            0.1f)
      << "the click the start gave";
  Menu(cmd::kClockStop);
}

// A sine's amplitude from an "Audio Smoother" whose Transition Time is
// 500 ms, stepped by a constant from 0 to 0.2 with the constant's dialog:
// the sine swells over half a second instead of starting at once.
TEST_F(HeardValues, AStepIntoAnAudioSmootherTakesItsTransitionTime) {
  KSModul* step = Insert(kTypeConstant, TPnt(40, 40));
  KSModul* smoother = Insert(kTypeEventSmoother, TPnt(160, 40));
  KSModul* sine = Insert(kTypeSine, TPnt(320, 120));
  ASSERT_TRUE(step && smoother && sine);
  Set(step, prpid::kMin, "0");
  Set(smoother, prpid::kMax, "500");
  Wire(step->GetOutPort(0), smoother->GetInPort(0));
  Wire(smoother->GetOutPort(0), sine->GetInPort(1));
  CreateControl(sine->GetInPort(0));
  Wire(sine->GetOutPort(0), AudioOutLeft());
  Capture heard(files->output);
  size_t from = heard.Frames();
  EXPECT_LT(Rms(heard.Wait(from, Frames(0.3), kLeft)), 0.001) << "silent at amplitude 0";
  from = heard.Frames();
  Set(step, prpid::kMin, "0.2");
  std::vector<float> swell = heard.WaitForSound(from, 0, Frames(1.0), kLeft);
  ASSERT_FALSE(swell.empty());
  // The peak of each 10 ms: from a tenth of the full level to nine tenths
  // takes four fifths of the transition.
  std::vector<float> peaks;
  for (size_t at = 0; at + Frames(0.01) <= swell.size(); at += Frames(0.01)) {
    float p = 0.0f;
    for (size_t i = at; i < at + Frames(0.01); ++i) p = std::max(p, std::fabs(swell[i]));
    peaks.push_back(p);
  }
  const float full = peaks.back();
  EXPECT_NEAR(full, 0.2f, 0.02f) << "the full level";
  const auto first = [&](float share) {
    return size_t(std::find_if(peaks.begin(), peaks.end(), [&](float p) { return p >= share * full; }) - peaks.begin());
  };
  const double riseMs = 10.0 * double(first(0.9f) - first(0.1f));
  std::printf("heard: the level %.3f, from 10 %% to 90 %% of it in %.0f ms\n", double(full), riseMs);
  EXPECT_NEAR(riseMs, 400.0, 40.0) << "from 10 % to 90 % of the level";
}

// A "Beat Loop" whose clock input is open, its loop loaded from the box's
// menu: System > Clock Start plays a slice for each sixteenth note, in the
// loop's order.
TEST_F(HeardValues, ABeatLoopOnTheSystemClockPlaysItsSlices) {
  const std::string wav =
      soundrig::WriteWav(testkit::TempDir("x11-heard") + "/Slices.wav", kRate, {beatslices::Loop(kRate)});
  KSModul* beat = Insert(kTypeBeatLoop, TPnt(240, 40));
  ASSERT_NE(beat, nullptr);
  LoadAudio(beat, wav, true);
  Wire(beat->GetOutPort(0), AudioOutLeft());
  StopTheClock();
  Capture heard(files->output);
  // Heard from a moment after the stop: a block the sound thread made
  // while the test wired the loop and stopped the clock may reach the
  // device after both, above all on a busy machine.
  size_t from = heard.Frames() + Frames(0.1);
  {
    const std::vector<float> standing = heard.Wait(from, Frames(0.3), kLeft);
    const auto loud = [](float x) { return std::fabs(x) > 0.01f; };
    const auto first = std::find_if(standing.begin(), standing.end(), loud);
    const auto last = std::find_if(standing.rbegin(), standing.rend(), loud);
    EXPECT_LT(Rms(standing), 0.001) << "silent while the clock stands; sound from "
                                    << 1000.0 * double(first - standing.begin()) / kRate << " ms to "
                                    << 1000.0 * double(standing.rend() - last) / kRate << " ms";
  }
  from = heard.Frames();
  Menu(cmd::kClockStart);
  const std::vector<float> played = heard.WaitForSound(from, 0, Frames(2.5), kLeft);
  const beatslices::TSteps steps = beatslices::Steps(beatslices::SliceRuns(played, kRate));
  std::printf("heard: %d sixteenths of a slice each in 2.5 s, %d of them the slice after the one before\n",
              steps.sixteenths, steps.inOrder);
  EXPECT_GE(steps.sixteenths, 16) << "a slice for each sixteenth note";
  EXPECT_GE(steps.inOrder, 15) << "each slice after the one before";
  Menu(cmd::kClockStop);
}

// A "Level Meter" from the Insert menu, fed by a sine at -15 dBFS (its
// amplitude a constant of 10^(-15/20)): on the ensemble panel 11 of its 17
// segments light, the ones at or below -15 dB of its -40 ... 0 dB.
TEST_F(HeardValues, ALevelMeterFromTheMenuLightsItsSegmentsForATone) {
  KSModul* level = Insert(kTypeConstant, TPnt(40, 40));
  KSModul* sine = Insert(kTypeSine, TPnt(200, 120));
  KSModul* meter = Insert(kTypeLevelMeter, TPnt(400, 40));
  ASSERT_TRUE(level && sine && meter);
  Set(level, prpid::kMin, "0.1778279");
  Wire(level->GetOutPort(0), sine->GetInPort(1));
  CreateControl(sine->GetInPort(0));
  Wire(sine->GetOutPort(0), meter->GetInPort(0));
  Wire(sine->GetOutPort(0), AudioOutLeft());
  ClickCanvas(TPnt(600, 400));
  x11real::Tap("ctrl+b");
  ASSERT_TRUE(x11real::WaitFor([&] { return Panel() && Panel()->GetDWnd() && Panel()->GetDWnd()->isVisible(); },
                               kPatienceMs))
      << "Ctrl+B opens the panel";
  Place(Panel()->GetDWnd(), QRect(300, 0, 600, 500));
  auto* view = dynamic_cast<TMeterView*>(meter->GetEnsCtrlView());
  ASSERT_NE(view, nullptr) << "the meter shows on the ensemble panel";
  // The segments as the screen shows them: lit where the screen shows the
  // lit picture, bottom up.
  const auto lit = [&] {
    int32_t count = 0;
    for (int32_t k = 0; k < TMeterView::kSegments; ++k) {
      const int32_t on = k <= 10 ? picture::kMeterGreenOn : k <= 15 ? picture::kMeterYellowOn : picture::kMeterRedOn;
      const TArea op = view->GetOperatingArea();
      const TArea seg(op.Left() + 2, op.Top() + 1 + (TMeterView::kSegments - 1 - k) * picture::kMeterHeight,
                      op.Left() + 2 + picture::kMeterWidth,
                      op.Top() + 1 + (TMeterView::kSegments - k) * picture::kMeterHeight);
      const QImage shown = x11real::Grab(ScreenRect(Panel()->GetDWnd(), view, seg)).convertToFormat(QImage::Format_RGB32);
      const QImage picture = DrawPanelPicture(on).convertToFormat(QImage::Format_RGB32);
      if (shown == picture) ++count;
    }
    return count;
  };
  WaitForScreen([&] { return lit() == 11; }, "11 lit segments on the level meter",
                ScreenRect(Panel()->GetDWnd(), view));
  EXPECT_EQ(view->GetCount(), 11);
  Keep(ScreenRect(Panel()->GetDWnd(), view), "level meter at -15 dBFS");
}

} // namespace
