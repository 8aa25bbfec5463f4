// What the screen shows follows what the program holds, met on a real X
// server as a person meets it: mouse buttons and keys through the server,
// and what the user sees read back from the server's screen (a widget grab
// would paint the widget afresh and hide a stale screen). A selection given
// up with a click or a band, the processor load on the boxes, the clock
// buttons after the System menu's Clock Stop and Start, the tempo with
// external sync, and a panel's file view after Load Audio.
#include "src/engine/audioio.h"
#include "src/engine/module_types.h"
#include "src/volteon/ctrlbox.h"
#include "src/volteon/ctrlview.h"
#include "tests/volteon/x11_screen.h"

#include <QLabel>
#include <QToolButton>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

using namespace x11screen;

// The grounds of a box's label: selected, and an ordinary module's; the
// processor load is shown on black.
const QRgb kSelectedGround = qRgb(165, 10, 35);
const QRgb kModuleGround = qRgb(50, 100, 98);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);
// The label of a selected panel control.
const QRgb kSelectedCtrlLabel = qRgb(215, 20, 40);

class Redraw : public Screen {
protected:
  // The label of a module's box on the screen.
  QRect LabelOnScreen(KSModul* m) {
    const TBoxLayout l = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
    return ScreenRect(Canvas(), Box(m), l.label);
  }
  // Every box shows on its label whether the module is selected.
  bool BoxesShowTheSelection(const std::vector<KSModul*>& modules) {
    for (KSModul* m : modules)
      if ((Count(x11real::Grab(LabelOnScreen(m)), kSelectedGround) > 0) != m->IsSelected()) return false;
    return true;
  }
  // Every panel control shows on its label whether its module is selected.
  bool ControlsShowTheSelection(const std::vector<KSModul*>& modules) {
    for (KSModul* m : modules) {
      auto* view = dynamic_cast<TTView*>(m->GetEnsCtrlView());
      if (!view) return false;
      const QImage shown = x11real::Grab(ScreenRect(Panel()->GetDWnd(), view));
      if ((Count(shown, kSelectedCtrlLabel) > 0) != m->IsSelected()) return false;
    }
    return true;
  }
  // A band dragged with the mouse over a canvas, from a corner to another.
  static void Band(DWnd* canvas, const TPnt& from, const TPnt& to) {
    x11real::Drag(ScreenPoint(canvas, from), ScreenPoint(canvas, to));
  }
  // A main-menu item through the keyboard: Alt and the menu's letter, then
  // the item's letter.
  void MenuByKeys(const std::string& menu, const std::string& item) {
    x11real::Tap(menu);
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, kPatienceMs))
        << menu << " opens its menu";
    x11real::Tap(item);
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs))
        << item << " chooses an item";
    apptest::Settle();
  }
  // What the screen shows of a widget once it has stopped changing.
  static QImage Steady(const QWidget* w) {
    QImage last = x11real::Grab(w);
    x11real::WaitFor([&] {
      const QImage now = x11real::Grab(w);
      const bool same = now == last;
      last = now;
      return same;
    }, kPatienceMs);
    return last;
  }
  // The Audio Out's left channel (its first audio in-port).
  KInPort* AudioOutLeft() {
    KSModul* out = Find(kTypeAudioOut);
    for (int32_t i = 0; out && i < out->GetInPortCount(); ++i)
      if (IsAudioKind(out->GetInPort(i)->GetKind())) return out->GetInPort(i);
    return nullptr;
  }
  IAudioInOut* Audio() { return app->GetEnsemble()->GetAudio(); }
};

// Giving a selection up, in a structure window and on a panel: every box
// and control that the model no longer holds selected looks unselected. The
// band's dotted lines are drawn at once inside the same mouse step, and the
// redraw the step asked for before them must not be lost.
TEST_F(Redraw, WhatTheUserDeselectsLooksDeselected) {
  std::vector<KSModul*> saws;
  for (int i = 0; i < 3; ++i) saws.push_back(Insert(kTypeSawtooth, TPnt(40 + 150 * i, 220)));
  ASSERT_EQ(saws.size(), 3u);
  ASSERT_TRUE(saws[0] && saws[1] && saws[2]);
  // Bands around boxes, each dragged from its bottom right corner, on the
  // empty canvas, to its top left one.
  const auto around = [&](std::initializer_list<int> which) {
    TArea a = EmptyArea;
    for (int i : which) a.Unite(Box(saws[size_t(i)])->GetBounds());
    return TArea(a.Left() - 12, a.Top() - 12, a.Right() + 12, a.Bottom() + 12);
  };
  const auto band = [&](const TArea& a) { Band(Canvas(), a.BottomRight(), a.TopLeft()); };
  struct Case {
    const char* name;
    std::function<void()> gesture;
    std::vector<bool> selected;
  };
  const TArea all = around({0, 1, 2});
  const Case cases[] = {
      {"a click on the empty canvas", [&] { ClickCanvas(TPnt(all.Right() + 40, all.Bottom() + 60)); }, {false, false, false}},
      {"a band around the first box only", [&] { band(around({0})); }, {true, false, false}},
      {"a band around the last two", [&] { band(around({1, 2})); }, {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything selected with a band around all of it, as the screen shows.
    band(all);
    ASSERT_TRUE(x11real::WaitFor([&] { return saws[0]->IsSelected() && saws[2]->IsSelected(); }, kPatienceMs));
    ASSERT_TRUE(WaitForScreen([&] { return BoxesShowTheSelection(saws); }, "three selected boxes"));
    c.gesture();
    ASSERT_TRUE(x11real::WaitFor([&] {
      for (size_t i = 0; i < saws.size(); ++i)
        if (saws[i]->IsSelected() != c.selected[i]) return false;
      return !Wnd()->IsMouseButtonDown();
    }, kPatienceMs)) << "the model follows the mouse";
    WaitForScreen([&] { return BoxesShowTheSelection(saws); }, std::string("the selection after ") + c.name);
  }
}

TEST_F(Redraw, ControlsDeselectedOnAPanelLookDeselected) {
  std::vector<KSModul*> faders;
  for (int i = 0; i < 3; ++i) faders.push_back(Insert(kTypeFader, TPnt(40, 200 + 40 * i)));
  ClickCanvas(TPnt(600, 400));
  x11real::Tap("ctrl+b");
  ASSERT_TRUE(x11real::WaitFor([&] { return Panel() && Panel()->GetDWnd() && Panel()->GetDWnd()->isVisible(); },
                               kPatienceMs))
      << "Ctrl+B opens the panel";
  Place(Panel()->GetDWnd(), QRect(300, 0, 600, 500));
  DWnd* panel = Panel()->GetDWnd();
  ASSERT_TRUE(x11real::WaitFor([&] { return panel->window()->windowHandle()->isExposed(); }, kPatienceMs));
  TArea all = EmptyArea;
  for (KSModul* f : faders) {
    auto* view = dynamic_cast<TTView*>(f->GetEnsCtrlView());
    ASSERT_NE(view, nullptr) << "the fader shows on the ensemble panel";
    ASSERT_TRUE(view->IsVisible());
    all.Unite(view->GetArea());
  }
  // A band from below and right of the controls up to the top left corner
  // selects them all; a click on the empty panel gives them up.
  Band(panel, TPnt(all.Right() + 16, all.Bottom() + 16), TPnt(2, 2));
  ASSERT_TRUE(x11real::WaitFor([&] { return faders[0]->IsSelected() && faders[2]->IsSelected(); }, kPatienceMs));
  ASSERT_TRUE(WaitForScreen([&] { return ControlsShowTheSelection(faders); }, "three selected controls"));
  x11real::Click(ScreenPoint(panel, TPnt(all.Right() + 40, all.Bottom() + 40)));
  ASSERT_TRUE(x11real::WaitFor([&] { return !faders[0]->IsSelected() && !faders[1]->IsSelected(); }, kPatienceMs));
  WaitForScreen([&] { return ControlsShowTheSelection(faders); }, "no selected control");
}

// Measure CPU Usage (Ctrl+U) puts each module's load on its box while the
// engine measures, and the label back when the key switches it off.
TEST_F(Redraw, TheBoxesShowTheLoadWhileCtrlUMeasuresIt) {
  KSModul* saw = Insert(kTypeSawtooth, TPnt(160, 24));
  ASSERT_NE(saw, nullptr);
  KInPort* left = AudioOutLeft();
  ASSERT_NE(left, nullptr);
  x11real::Drag(HandleOnScreen(saw->GetOutPort(0)->GetView()), HandleOnScreen(left->GetView()));
  ASSERT_TRUE(x11real::WaitFor([&] { return left->GetWireCount() == 1; }, kPatienceMs)) << "the drag wires the Sawtooth";
  ClickCanvas(TPnt(600, 400)); // nothing selected; the window has the keyboard
  ASSERT_TRUE(app->IsAudioRunning());
  const auto showsLoad = [&] {
    const QImage label = x11real::Grab(LabelOnScreen(saw));
    return Count(label, kModuleGround) == 0 && Count(label, kBlack) > 20;
  };
  const auto showsLabel = [&] { return Count(x11real::Grab(LabelOnScreen(saw)), kModuleGround) > 20; };
  ASSERT_TRUE(WaitForScreen(showsLabel, "the Sawtooth's label"));

  x11real::Tap("ctrl+u");
  ASSERT_TRUE(x11real::WaitFor([&] { return Audio()->IsSlotMeasuring(); }, kPatienceMs)) << "Ctrl+U measures";
  ASSERT_TRUE(x11real::WaitFor([&] { return saw->GetCpuLoad() > 0.0f; }, kPatienceMs)) << "the engine measured";
  if (WaitForScreen(showsLoad, "the Sawtooth's load")) Keep(ScreenRect(Canvas(), Box(saw)), "load on the box");

  x11real::Tap("ctrl+u");
  ASSERT_TRUE(x11real::WaitFor([&] { return !Audio()->IsSlotMeasuring(); }, kPatienceMs)) << "Ctrl+U again stops";
  EXPECT_EQ(saw->GetCpuLoad(), 0.0f);
  WaitForScreen(showsLabel, "the Sawtooth's label again");
}

// System > Clock Stop and Clock Start, chosen with the keyboard, move the
// control box's clock buttons: the pressed one is the clock's state.
TEST_F(Redraw, TheClockButtonsFollowTheSystemMenu) {
  auto* start = dapp->MainFrame()->findChild<QToolButton*>(QStringLiteral("ctl%1").arg(boxid::kClockStart));
  auto* stop = dapp->MainFrame()->findChild<QToolButton*>(QStringLiteral("ctl%1").arg(boxid::kClockStop));
  ASSERT_TRUE(start && stop);
  ASSERT_TRUE(x11real::WaitFor([&] { return Audio()->IsClockRunning() && start->isDown() && start->isVisible(); },
                               kPatienceMs))
      << "the clock runs from the start";
  ClickCanvas(TPnt(600, 400));
  const QImage startPressed = Steady(start), stopReleased = Steady(stop);
  const QRect buttons = QRect(start->mapToGlobal(QPoint(0, 0)), start->size())
                            .united(QRect(stop->mapToGlobal(QPoint(0, 0)), stop->size()));

  MenuByKeys("alt+y", "o");
  ASSERT_TRUE(x11real::WaitFor([&] { return !Audio()->IsClockRunning(); }, kPatienceMs)) << "Clock Stop stops it";
  WaitForScreen([&] { return x11real::Grab(start) != startPressed && x11real::Grab(stop) != stopReleased; },
                "Start released and Stop pressed", buttons);

  MenuByKeys("alt+y", "t");
  ASSERT_TRUE(x11real::WaitFor([&] { return Audio()->IsClockRunning(); }, kPatienceMs)) << "Clock Start starts it";
  WaitForScreen([&] { return x11real::Grab(start) == startPressed && x11real::Grab(stop) == stopReleased; },
                "Start pressed and Stop released again", buttons);
}

// The tempo field says "120 ext" while external sync is on: the whole text
// is seen, the field beside its up-down buttons.
TEST_F(Redraw, TheTempoFieldShowsTheSyncMarkWhole) {
  auto* tempo = dapp->MainFrame()->findChild<QLabel*>(QStringLiteral("ctl%1").arg(boxid::kTempo));
  auto* spin = dapp->MainFrame()->findChild<QWidget*>(QStringLiteral("ctl%1").arg(boxid::kTempoSpin));
  ASSERT_TRUE(tempo && spin);
  ClickCanvas(TPnt(600, 400));
  // The columns where the text's dark pixels lie, in the field's pixels.
  const auto ink = [](const QImage& shown) {
    int first = -1, last = -1;
    for (int x = 0; x < shown.width(); ++x)
      for (int y = 0; y < shown.height(); ++y)
        if (qGray(shown.pixel(x, y)) < 100) {
          if (first < 0) first = x;
          last = x;
          break;
        }
    return std::make_pair(first, last);
  };
  const auto showsWhole = [&](const char* text) {
    if (tempo->text() != QLatin1String(text)) return false;
    const QImage shown = x11real::Grab(tempo);
    const auto [first, last] = ink(shown);
    const int wide = tempo->fontMetrics().horizontalAdvance(tempo->text());
    const QRect field(tempo->mapToGlobal(QPoint(0, 0)), tempo->size());
    const QRect buttons(spin->mapToGlobal(QPoint(0, 0)), spin->size());
    // Inside the field with air on both sides, as wide as the text.
    return first > 0 && last < shown.width() - 1 && last - first + 1 >= wide - 3 && !field.intersects(buttons);
  };
  ASSERT_TRUE(WaitForScreen([&] { return showsWhole("120"); }, "the tempo 120"));
  const QRect around(tempo->mapToGlobal(QPoint(-20, -4)), QSize(tempo->width() + 80, tempo->height() + 8));

  struct Step {
    const char* text;
    bool sync;
  };
  for (const Step s : {Step{"120 ext", true}, Step{"120", false}}) {
    SCOPED_TRACE(s.text);
    MenuByKeys("alt+y", "x");
    ASSERT_TRUE(x11real::WaitFor([&] { return IsExternalSync() == s.sync; }, kPatienceMs));
    if (WaitForScreen([&] { return showsWhole(s.text); }, std::string("the tempo field reading ") + s.text, around))
      Keep(around, std::string("tempo reading ") + s.text);
  }
}

// A sound file of a tenth of a second: 16-bit mono at 44.1 kHz.
void WriteWav(const std::string& path) {
  constexpr uint32_t kRate = 44100, kFrames = kRate / 10;
  std::ofstream f(path, std::ios::binary);
  const auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + kFrames * 2);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(kRate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(kFrames * 2);
  for (uint32_t i = 0; i < kFrames; ++i) u16(uint16_t(int16_t(8000.0 * std::sin(i * 0.05))));
}

// Load Audio from a sampler's or a tape deck's menu: the panel's file view
// shows the name of the file just loaded.
TEST_F(Redraw, AFileViewShowsTheFileLoadedFromTheMenu) {
  const std::string wav = testkit::TempDir("x11-sounds") + "/Drum.wav";
  WriteWav(wav);
  struct Case {
    const char* name;
    TModuleType type;
    TPnt at;
  };
  const Case cases[] = {{"a sampler", kTypeSampler, TPnt(40, 40)}, {"a tape deck", kTypeTapedeck1, TPnt(40, 200)}};
  std::vector<KSModul*> modules;
  for (const Case& c : cases) modules.push_back(Insert(c.type, c.at));
  Place(Canvas(), QRect(0, 0, 300, 520));
  ClickCanvas(TPnt(200, 400));
  x11real::Tap("ctrl+b");
  ASSERT_TRUE(x11real::WaitFor([&] { return Panel() && Panel()->GetDWnd() && Panel()->GetDWnd()->isVisible(); },
                               kPatienceMs))
      << "Ctrl+B opens the panel";
  Place(Panel()->GetDWnd(), QRect(310, 0, 600, 500));
  for (size_t i = 0; i < modules.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    KSModul* m = modules[i];
    auto* view = dynamic_cast<TFileView*>(m->GetEnsCtrlView());
    ASSERT_NE(view, nullptr) << "a file view on the ensemble panel";
    ASSERT_TRUE(view->IsVisible());
    // What the view's name area shows before: nothing, or the sample map's
    // "empty".
    const QRect shownAt = ScreenRect(Panel()->GetDWnd(), view, view->GetNameArea());
    QImage before = x11real::Grab(shownAt);
    ASSERT_TRUE(x11real::WaitFor([&] {
      const QImage now = x11real::Grab(shownAt);
      return std::exchange(before, now) == now;
    }, kPatienceMs));
    const auto white = [&] { return Count(x11real::Grab(shownAt), kWhite, 60); };
    gui.QueueFileChoice(wav);
    const TBoxLayout l = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
    const QRect label = ScreenRect(Canvas(), Box(m), l.label);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(label.center(), "l"));
    ASSERT_EQ(gui.FileDialogs().size(), i + 1) << "Load Audio asks for the file";
    ASSERT_EQ(TFileView::SoundFileName(m).Std(), "Drum.wav") << "the module holds the sound";
    if (WaitForScreen([&] { return x11real::Grab(shownAt) != before && white() > 20; },
                      "the file's name in the file view", ScreenRect(Panel()->GetDWnd(), view)))
      Keep(ScreenRect(Panel()->GetDWnd(), view), std::string("file view of ") + cases[i].name);
  }
}

} // namespace
