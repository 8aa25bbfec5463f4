// A crash costs nothing: the program, on a private X server, is worked by
// the user's hands (XTest) and killed with SIGKILL; the next start offers
// its work, OK restores it and Save As keeps it. The saved file holds what a
// Save As just before the kill would have held: every module, wire, label,
// control value and sampler's sound, whether the change was an undo step or
// not; of a drag killed while its steps still come, what it held no more
// than about a second before.
//
// The killed program is this test program started once more in a process of
// its own, running the one test below that only such a start runs: it
// starts the program as main does, does the row's work on the screen,
// writes what the program holds to a report and waits to be killed.
#include "platform/fs.h"
#include "src/audio/samplemap.h"
#include "src/audio/soundpool.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "src/volteon/commands.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/propdlg.h"
#include "src/volteon/sampdlg.h"
#include "tests/common/savesafety.h"
#include "tests/engine/sound_rig.h"
#include "tests/volteon/x11_killed.h"
#include "tests/volteon/x11_screen.h"

#include <QDialog>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QLineEdit>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using x11screen::kPatienceMs;

// What the killed program did before the kill.
enum class Work {
  kThreeInserts,          // a new ensemble, three Insert > Constant
  kEditAfterOpen,         // a saved ensemble opened, one Insert
  kEditThenProperty,      // an Insert kept, then the module's label typed into its Properties, OK
  kKilledWhileWriting,    // inserts; a box moved; the program dies in the middle of writing its state
  // A saved ensemble opened, then one thing dragged slowly by many steps
  // (no undo step): let go and killed a second and a half later, or held
  // still and killed with the button down.
  kFaderDraggedReleased,
  kFaderDraggedHeld,
  kKnobDraggedReleased,
  kKnobDraggedHeld,
  kBoxDraggedReleased,
  kBoxDraggedHeld,
  // An Insert kept, then the structure window dragged by its title bar, or
  // sized by its corner (no change to ask about, but one a Save writes),
  // killed 1.5 s later.
  kWindowMovedAfterEdit,
  kWindowSizedAfterEdit,
  // A saved ensemble opened, a box dragged on and on, killed in the middle
  // of the drag while its steps still come.
  kBoxKilledMidDrag,
  // A saved ensemble opened, its panel opened and saved, then a fader
  // stepped with the arrow and page keys.
  kFaderSteppedByKeys,
  // A Sampler inserted and kept, then two sounds added to its map in one
  // open dialog, each kept before the next; killed with the dialog open.
  kTwoSoundsAddedInOneDialog,
};

// The control style Insert > Knob gives a fader.
constexpr int32_t kKnobStyle = 2;

// A hand's slow drag: twenty steps 150 ms apart, three seconds in all.
constexpr int kDragSteps = 20, kDragStepMs = 150;

// A drag that goes on past the kill: a move of a grid step (4 pixels) to
// the right every 50 ms, 120 moves, which the screen has room for; the
// killed program reports after 80 moves, four seconds into the drag, and
// is killed at once.
constexpr int kSweepMoveMs = 50, kSweepMovePx = 4, kSweepMoves = 120, kSweepReportAt = 80;
// How many of the drag's steps the restore may lie behind what the screen
// showed at the kill. While the steps go on, a state is written about once
// a second: some twenty steps, and another for the step that starts the
// next second and for a tick of the timer; the rest is a margin for a slow
// machine, where the steps come no faster. A restore with no state written
// while the steps go on lies the whole drag behind (80 steps and more).
constexpr int kSweepStepsBehind = 30;

constexpr char kRowVar[] = "QV_KILLED_ROW", kHomeVar[] = "QV_KILLED_HOME", kReportVar[] = "QV_KILLED_REPORT",
               kOpenVar[] = "QV_KILLED_OPEN", kSettingsVar[] = "QV_KILLED_SETTINGS";

// The machine's monotonic clock, which the killed program and the test
// read alike.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Everything of a tree that a file keeps and a user sees: each module's
// kind, label, place and control value, where each of its inputs is wired
// from, and the sounds of a sampler's map.
void Describe(KSModul* m, std::ostringstream& out, int depth = 0) {
  out << std::string(size_t(depth) * 2, ' ') << m->GetCategory() << ":" << m->GetTypeIndex() << " \""
      << m->GetLabel().Std() << "\" at " << m->GetPos().X() << "," << m->GetPos().Y() << " step "
      << m->GetControlStep();
  for (int32_t i = 0; i < m->GetInPortCount(); ++i) {
    KInPort* in = m->GetInPort(i);
    for (int32_t w = 0; w < in->GetWireCount(); ++w)
      out << " in" << i << "<" << in->GetSourceChild(w) << "." << in->GetSourcePort(w);
  }
  // A sampler's map: each sound's left split and file.
  if (IAudioFileMap* map = m->GetSampleMap())
    for (int32_t i = 0; i < map->GetCount(); ++i) {
      IAudioFileMapEntry* e = map->GetAt(i);
      IAudioFileBuf* sound = e->GetSoundFile();
      out << " sound " << e->GetLeftSplit() << ":"
          << (sound && sound->GetFileName() ? sound->GetFileName()->GetName(1).Std() : std::string("(none)"));
    }
  out << "\n";
  for (int32_t i = 0; i < m->GetChildCount(); ++i) Describe(m->GetChild(i), out, depth + 1);
}
std::string Describe(KSModul* top) {
  std::ostringstream out;
  Describe(top, out);
  return out.str();
}

class CrashRestore : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    if (const char* parent = std::getenv(kHomeVar)) {
      // The killed program: the user's settings and temporary folder are
      // the ones the test's own program uses.
      setenv("HOME", parent, 1);
      setenv("XDG_CONFIG_HOME", (std::string(parent) + "/.config").c_str(), 1);
      setenv("QUORVEX_SETTINGS_DIR", std::getenv(kSettingsVar), 1);
      OpenSettings(TStr(kProductKey));
      return;
    }
    UndoSwitchedOn();
  }
  void TearDown() override {
    x11killed::Kill(child_);
    Session::TearDown();
  }

  // The folder of temporary files the settings name.
  static std::string TempFolder() { return ReadSettingStr(TStr(setting::TmpDir), TStr()).Std(); }

  // File > New Ensemble, then File > Open... with the path.
  void OpenAfterNew(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "New Ensemble"}));
    gui.QueueFileChoice(path);
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Open..."}));
    ASSERT_TRUE(x11real::WaitFor([this] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs));
    Place(Canvas(), QRect(0, 0, 760, 520));
  }

  // A Sawtooth with a fader on its pitch and its amplitude, played at the
  // Audio Out, and a knob beside: the ensemble the rows that open a file
  // open.
  void MakeOpenedFile(const std::string& path) {
    Begin();
    KSModul* saw = Insert(kTypeSawtooth, TPnt(240, 40));
    ASSERT_NE(saw, nullptr);
    ASSERT_NO_FATAL_FAILURE(CreateControl(Wnd(), saw->GetInPort(0)));
    ASSERT_NO_FATAL_FAILURE(CreateControl(Wnd(), saw->GetInPort(1)));
    ASSERT_NO_FATAL_FAILURE(ClickCanvas(TPnt(240, 300)));
    const int32_t before = Top()->GetChildCount();
    apptest::ChooseMenuItem(Bar(), cmd::kInsertKnob);
    ASSERT_EQ(Top()->GetChildCount(), before + 1) << "Insert > Knob";
    ASSERT_NO_FATAL_FAILURE(WireIn(Wnd(), saw->GetOutPort(0), AudioOut(0)));
    ASSERT_NO_FATAL_FAILURE(SaveAs(path));
    TearDown();
  }

  // The fader on the Sawtooth's pitch in the opened file.
  KSModul* PitchFader() {
    KSModul* saw = Find(kTypeSawtooth);
    return saw && saw->GetInPort(0)->GetWireCount() == 1 ? saw->GetInPort(0)->GetSource(0)->GetOwner() : nullptr;
  }
  // Goto Panel from the structure window, as its key does it.
  void GotoPanel() {
    ASSERT_NO_FATAL_FAILURE(ClickCanvas(TPnt(600, 400)));
    x11real::Tap("ctrl+b");
    ASSERT_TRUE(x11real::WaitFor([&] { return Panel() && Drawn(Panel()); }, kPatienceMs)) << "Goto Panel";
  }
  // Where a control's handle lies on the panel.
  QPoint Grip(TFaderView* view) { return ScreenRect(Panel()->GetDWnd(), view, view->GetOperatingArea()).center(); }

  // The killed program's work, done on the screen.
  void DoWork(Work work) {
    KUndo& undo = Ens()->GetFiles()->GetUndo();
    auto settled = [&] {
      ASSERT_TRUE(x11real::WaitFor([&] { return !undo.IsStatePending(); }, kPatienceMs)) << "the state is written";
    };
    switch (work) {
    case Work::kThreeInserts:
      for (int i = 0; i < 3; ++i) ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40 + 60 * i)), nullptr);
      break;
    case Work::kEditAfterOpen:
      ASSERT_NO_FATAL_FAILURE(OpenAfterNew(std::getenv(kOpenVar)));
      ASSERT_NE(Insert(kTypeConstant, TPnt(520, 300)), nullptr);
      break;
    case Work::kEditThenProperty: {
      KSModul* c = Insert(kTypeSawtooth, TPnt(240, 40));
      ASSERT_NE(c, nullptr);
      // The insert is kept before the dialog opens: what is kept after OK
      // can only come from the property set.
      ASSERT_NO_FATAL_FAILURE(settled());
      bool ran = false;
      {
        skytest::ModalScript modal([&](QDialog& d) {
          ran = true;
          ASSERT_TRUE(x11real::Focus(&d)) << "the dialog takes the keyboard";
          auto* label = qobject_cast<QLineEdit*>(FindDlgControl(&d, prpid::kLabel));
          ASSERT_NE(label, nullptr);
          x11real::Click(x11real::Global(label, label->rect().center()));
          x11real::Tap("ctrl+a");
          for (const char* k : {"l", "e", "v", "e", "l"}) x11real::Tap(k);
          ASSERT_TRUE(x11real::WaitFor([&] { return label->text() == QStringLiteral("level"); }, kPatienceMs));
          QWidget* ok = FindDlgControl(&d, kIdOk);
          ASSERT_NE(ok, nullptr);
          x11real::Click(x11real::Global(ok, ok->rect().center()));
          x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs);
        });
        TModView* box = Box(c);
        ASSERT_NE(box, nullptr);
        ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "o"));
      }
      ASSERT_TRUE(ran) << "Properties opens the dialog";
      ASSERT_EQ(c->GetLabel().Std(), "level") << "OK sets the label";
      break;
    }
    case Work::kKilledWhileWriting: {
      for (int i = 0; i < 3; ++i) ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40 + 60 * i)), nullptr);
      ASSERT_NO_FATAL_FAILURE(settled());
      // An insert whose state is still to be written (one written as the
      // insert ended holds off the next for a second): the steps on the
      // disk that writing the state takes are counted.
      int y = 40;
      auto insertPending = [&] {
        for (int tries = 0; tries < 5; ++tries) {
          ASSERT_NE(Insert(kTypeConstant, TPnt(520, y)), nullptr);
          y += 60; // the next one below it
          if (undo.IsStatePending()) return;
          ASSERT_NO_FATAL_FAILURE(Report()); // written at once: what is offered now
        }
        FAIL() << "every insert's state was written before the next step";
      };
      ASSERT_NO_FATAL_FAILURE(insertPending());
      platform::SetFaultPlan({});
      ASSERT_NO_FATAL_FAILURE(settled());
      const int64_t steps = platform::FaultStepsTaken();
      ASSERT_GT(steps, 8) << "the state is written in pieces";
      platform::ClearFaultPlan();
      // The state to offer: what the program holds now.
      ASSERT_NO_FATAL_FAILURE(Report());
      // The last change is no undo step (a box moved), so that the start
      // can only offer the state; the program dies three quarters through
      // writing it, as a kill or a power cut ends it.
      KSModul* box = Top()->GetChild(Top()->GetChildCount() - 1);
      for (int tries = 0;; ++tries) {
        ASSERT_LT(tries, 5) << "every move's state was written before the next step";
        const QRect r = ScreenRect(Canvas(), Box(box), Box(box)->GetLabelArea());
        const TPnt was = box->GetPos();
        x11real::Drag(r.center(), r.center() + QPoint(8, 8));
        ASSERT_TRUE(x11real::WaitFor([&] { return box->GetPos() != was; }, kPatienceMs)) << "the box moves";
        if (undo.IsStatePending()) break;
        ASSERT_NO_FATAL_FAILURE(Report()); // written at once: what is offered now
      }
      platform::FaultPlan kill;
      kill.killAt = steps * 3 / 4;
      platform::SetFaultPlan(kill);
      x11real::RunFor(kPatienceMs);
      FAIL() << "the program was not stopped while it wrote";
    }
    case Work::kWindowMovedAfterEdit: {
      ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40)), nullptr);
      ASSERT_NO_FATAL_FAILURE(settled());
      QMdiSubWindow* frame = FrameOf(Wnd());
      ASSERT_NE(frame, nullptr);
      const QPoint grip = x11real::Global(frame, QPoint(40, frame->widget()->y() / 2)), before = frame->pos();
      x11real::Drag(grip, grip + QPoint(48, 36), 12);
      ASSERT_TRUE(x11real::WaitFor([&] { return frame->pos() == before + QPoint(48, 36); }, kPatienceMs))
          << "the window follows its title bar";
      x11real::RunFor(1500);
      ASSERT_NO_FATAL_FAILURE(Report());
      return;
    }
    case Work::kWindowSizedAfterEdit: {
      ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40)), nullptr);
      ASSERT_NO_FATAL_FAILURE(settled());
      QMdiSubWindow* frame = FrameOf(Wnd());
      ASSERT_NE(frame, nullptr);
      // The lower right corner, a pixel inside the frame.
      const QPoint corner = x11real::Global(frame, QPoint(frame->width() - 2, frame->height() - 2));
      const QPoint place = frame->pos();
      const QSize before = frame->size();
      x11real::Drag(corner, corner + QPoint(64, 40), 12);
      ASSERT_TRUE(x11real::WaitFor([&] { return frame->size() == before + QSize(64, 40); }, kPatienceMs))
          << "the window follows its corner: " << frame->width() << "x" << frame->height();
      ASSERT_EQ(frame->pos(), place) << "sizing by the corner leaves the window where it stands";
      x11real::RunFor(1500);
      ASSERT_NO_FATAL_FAILURE(Report());
      return;
    }
    case Work::kBoxKilledMidDrag: {
      ASSERT_NO_FATAL_FAILURE(OpenAfterNew(std::getenv(kOpenVar)));
      KSModul* out = Find(kTypeAudioOut);
      ASSERT_NE(out, nullptr);
      const QPoint grip = ScreenRect(Canvas(), Box(out), Box(out)->GetLabelArea()).center();
      // Where the box stands each time it moves, with the time; the first
      // is where it stood before the drag, and beside it all that the
      // program held then.
      const std::string report = std::getenv(kReportVar);
      std::ofstream(report + ".before") << Describe(Top()) << std::flush;
      std::ofstream sweep(report + ".sweep");
      TPnt last(INT32_MIN, INT32_MIN);
      auto look = [&] {
        if (out->GetPos() == last) return;
        last = out->GetPos();
        sweep << NowNs() << " " << last.X() << " " << last.Y() << std::endl;
      };
      look();
      x11real::MoveTo(grip);
      x11real::RunFor(100);
      x11real::ButtonDown();
      // A move every 50 ms at the soonest, without a pause, for as long as
      // the program lives; the box is looked at meanwhile.
      int64_t moved = NowNs();
      for (int i = 1; i <= kSweepMoves; ++i) {
        x11real::WaitFor([&] {
          look();
          return NowNs() >= moved + int64_t(kSweepMoveMs) * 1'000'000;
        }, 2 * kSweepMoveMs);
        x11real::MoveTo(grip + QPoint(kSweepMovePx * i, 0));
        moved = NowNs();
        if (i == kSweepReportAt) {
          ASSERT_GT(out->GetPos().X(), kSweepMovePx * kSweepReportAt / 2) << "the box follows the drag";
          ASSERT_NO_FATAL_FAILURE(Report()); // the test kills it now
        }
      }
      x11real::RunFor(kSweepMoveMs);
      look();
      // Not killed by now: the test learns that the steps had ended.
      sweep << "end" << std::endl;
      return;
    }
    case Work::kFaderSteppedByKeys: {
      ASSERT_NO_FATAL_FAILURE(OpenAfterNew(std::getenv(kOpenVar)));
      KSModul* control = PitchFader();
      ASSERT_NE(control, nullptr);
      ASSERT_NO_FATAL_FAILURE(GotoPanel());
      // The ensemble with its panel open, saved: what follows starts clean.
      ASSERT_NO_FATAL_FAILURE(SaveAs(std::string(std::getenv(kHomeVar)) + "/stepped.ens"));
      auto* view = dynamic_cast<TFaderView*>(control->GetEnsCtrlView());
      ASSERT_NE(view, nullptr);
      // A click on the fader, the pointer still: it is selected, and the
      // panel has the keyboard.
      const int32_t was = control->GetControlStep();
      x11real::Click(Grip(view));
      ASSERT_TRUE(x11real::WaitFor([&] { return control->IsSelected() && Panel()->HasFocus(); }, kPatienceMs))
          << "the click selects the fader";
      ASSERT_EQ(control->GetControlStep(), was) << "a click without a move leaves the fader where it is";
      ASSERT_NE(Ens()->IsClean(), 0) << "selecting a control changes nothing";
      // Up and down a step, up and down ten, away from the end it is near.
      const int sign = was > 64 ? -1 : 1;
      const std::pair<const char*, int32_t> up[] = {
          {"Up", 1}, {"Page_Up", 10}, {"Page_Up", 10}, {"Down", -1}, {"Page_Down", -10}, {"Up", 1}};
      const std::pair<const char*, int32_t> down[] = {
          {"Down", -1}, {"Page_Down", -10}, {"Page_Down", -10}, {"Up", 1}, {"Page_Up", 10}, {"Down", -1}};
      int32_t expect = was;
      for (const auto& [key, delta] : sign > 0 ? up : down) {
        x11real::Tap(key);
        expect += delta;
        ASSERT_TRUE(x11real::WaitFor([&] { return view->GetShownStep() == expect; }, kPatienceMs))
            << key << " steps the fader to " << expect << "; the screen shows " << view->GetShownStep();
      }
      ASSERT_EQ(Ens()->IsClean(), 0) << "the keys mark the ensemble modified";
      // File > Exit asks; Cancel, and the program goes on.
      const size_t boxes = gui.Boxes().size();
      gui.QueueAnswer(1);
      ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Exit"}));
      ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "File > Exit asks";
      EXPECT_EQ(gui.Boxes().back().text, "Save changes to stepped.ens ?");
      ASSERT_TRUE(x11real::WaitFor([&] { return MainFrame()->isVisible() && Drawn(Panel()); }, kPatienceMs))
          << "Cancel: the program goes on";
      ASSERT_EQ(control->GetControlStep(), expect);
      break;
    }
    case Work::kTwoSoundsAddedInOneDialog: {
      KSModul* sampler = Insert(kTypeSampler, TPnt(240, 40));
      ASSERT_NE(sampler, nullptr);
      IAudioFileMap* map = sampler->GetSampleMap();
      ASSERT_NE(map, nullptr);
      // The insert is kept before the dialog opens.
      ASSERT_NO_FATAL_FAILURE(settled());
      const std::string folder = std::getenv(kHomeVar);
      for (const char* name : {"/low.wav", "/high.wav"}) {
        gui.QueueFileChoice(soundrig::WriteWav(folder + name, 44100, {std::vector<float>(400, 0.25f)}));
      }
      bool ran = false;
      skytest::ModalScript modal([&](QDialog& d) {
        ran = true;
        ASSERT_TRUE(x11real::Focus(&d)) << "the dialog takes the keyboard";
        QWidget* add = FindDlgControl(&d, sampid::kAdd);
        auto* list = qobject_cast<QListWidget*>(FindDlgControl(&d, sampid::kList));
        ASSERT_TRUE(add && list);
        // Add, twice: each commits the dialog's undo step, the first adds
        // it. Each sound is kept before the next action, so that what is
        // kept of the second can only come from its own commit.
        for (int32_t n = 1; n <= 2; ++n) {
          x11real::Click(x11real::Global(add, add->rect().center()));
          ASSERT_TRUE(x11real::WaitFor([&] { return map->GetCount() == n && list->count() == n; }, kPatienceMs))
              << "Add puts sound " << n << " into the map";
          ASSERT_NO_FATAL_FAILURE(settled());
        }
        // Killed with the dialog open: nothing after the second Add can
        // have noted it.
        ASSERT_NO_FATAL_FAILURE(Report());
        for (;;) x11real::RunFor(1000);
      });
      TModView* box = Box(sampler);
      ASSERT_NE(box, nullptr);
      ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "o"));
      FAIL() << (ran ? "the dialog closed before the kill" : "Properties opens no dialog");
    }
    case Work::kFaderDraggedReleased:
    case Work::kFaderDraggedHeld:
    case Work::kKnobDraggedReleased:
    case Work::kKnobDraggedHeld:
    case Work::kBoxDraggedReleased:
    case Work::kBoxDraggedHeld: {
      ASSERT_NO_FATAL_FAILURE(OpenAfterNew(std::getenv(kOpenVar)));
      const bool released = work == Work::kFaderDraggedReleased || work == Work::kKnobDraggedReleased ||
                            work == Work::kBoxDraggedReleased;
      QPoint grip, step;
      std::function<std::string()> shown; // what the drag changes, as the screen shows it
      if (work == Work::kBoxDraggedReleased || work == Work::kBoxDraggedHeld) {
        KSModul* out = Find(kTypeAudioOut);
        ASSERT_NE(out, nullptr);
        grip = ScreenRect(Canvas(), Box(out), Box(out)->GetLabelArea()).center();
        // Nine pixels a step, towards the middle of the window.
        step = QPoint(out->GetPos().X() > 300 ? -9 : 9, out->GetPos().Y() > 200 ? -3 : 3);
        shown = [out] { return std::to_string(out->GetPos().X()) + "," + std::to_string(out->GetPos().Y()); };
      } else {
        KSModul* control = nullptr;
        if (work == Work::kFaderDraggedReleased || work == Work::kFaderDraggedHeld) {
          control = PitchFader();
        } else {
          for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
            if (Top()->GetChild(i)->GetCtrlStyle() == kKnobStyle) control = Top()->GetChild(i);
        }
        ASSERT_NE(control, nullptr);
        ASSERT_NO_FATAL_FAILURE(GotoPanel());
        auto* view = dynamic_cast<TFaderView*>(control->GetEnsCtrlView());
        ASSERT_NE(view, nullptr);
        grip = Grip(view);
        // A step per pixel, two pixels a move, away from the end it is near.
        step = QPoint(0, control->GetControlStep() > 64 ? 2 : -2);
        shown = [control] { return std::to_string(control->GetControlStep()); };
      }
      const std::string before = shown();
      x11real::MoveTo(grip);
      x11real::RunFor(100);
      x11real::ButtonDown();
      for (int i = 1; i <= kDragSteps; ++i) {
        x11real::RunFor(kDragStepMs);
        x11real::MoveTo(grip + step * i);
      }
      ASSERT_TRUE(x11real::WaitFor([&] { return shown() != before; }, kPatienceMs)) << "the drag moves it";
      ASSERT_EQ(undo.GetStepCount(), 0) << "a drag is no undo step";
      ASSERT_EQ(Ens()->IsClean(), 0) << "File > Exit would ask to save";
      if (released) {
        x11real::ButtonUp();
        x11real::RunFor(1500);
      } else {
        x11real::RunFor(2500); // held still, the button down
      }
      // Killed now, as it stands on the screen: nothing waits for a write.
      ASSERT_NO_FATAL_FAILURE(Report());
      return;
    }
    }
    ASSERT_NO_FATAL_FAILURE(settled());
    ASSERT_NO_FATAL_FAILURE(Report());
  }
  // What the program holds, for the test that kills it; beside it, where
  // the top structure window stands.
  void Report() {
    const std::string report = std::getenv(kReportVar);
    std::ofstream(report + ".window") << ShownPlace() << std::flush;
    std::ofstream(report + ".part") << Describe(Top()) << std::flush;
    fs::rename(report + ".part", report);
  }
  // Where the top structure window stands, as a file keeps it.
  std::string ShownPlace() {
    int state = 0;
    TPnt pos;
    TArea area;
    Wnd()->GetPlacement(&state, &pos, &area);
    return std::to_string(state) + " at " + std::to_string(pos.X()) + "," + std::to_string(pos.Y()) + " size " +
           std::to_string(area.Width()) + "x" + std::to_string(area.Height());
  }

  // Starts the killed program on a row's work and waits until it has done
  // it; answers what it reported.
  std::string StartKilled(Work work, const std::string& opened) {
    const std::string report = home + "/killed-report";
    fs::remove(report);
    child_ = x11killed::StartSelf("CrashRestore.DISABLED_TheProgramWorkedAndKilled",
                                  {{kRowVar, std::to_string(int(work))},
                                   {kHomeVar, home},
                                   {kReportVar, report},
                                   {kOpenVar, opened},
                                   {kSettingsVar, std::getenv("QUORVEX_SETTINGS_DIR")}});
    bool ended = false;
    EXPECT_TRUE(x11real::WaitFor([&] {
      int status = 0;
      if (x11killed::Ended(child_, status)) {
        ended = true;
        EXPECT_TRUE(work == Work::kKilledWhileWriting && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the killed program ended on its own: status " << status;
      }
      return ended || fs::exists(report);
    }, 4 * kPatienceMs)) << "the killed program does its work";
    if (work == Work::kKilledWhileWriting) {
      EXPECT_TRUE(x11real::WaitFor([&] {
        int status = 0;
        if (x11killed::Ended(child_, status)) {
          EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        return child_ < 0;
      }, 4 * kPatienceMs)) << "the program dies while it writes its state";
    }
    return testkit::ReadAll(report);
  }
  void KillChild() { x11killed::Kill(child_); }

  // The drag that went on until the kill, as the killed program saw it
  // (kBoxKilledMidDrag): the restore holds the box where the drag took it,
  // no more than kSweepStepsBehind of its steps before where the screen
  // showed it at the kill. Answers what the restore should hold besides:
  // all that the program held before the drag, the box where the restore
  // has it.
  std::string CheckSweep(int64_t killedAt) {
    const std::string report = home + "/killed-report";
    struct TSeen {
      int64_t ns;
      int32_t x, y;
    };
    std::vector<TSeen> seen;
    bool ended = false;
    std::istringstream log(testkit::ReadAll(report + ".sweep"));
    for (std::string line; std::getline(log, line);) {
      TSeen s{};
      if (line == "end") ended = true;
      else if (std::istringstream(line) >> s.ns >> s.x >> s.y) seen.push_back(s);
    }
    EXPECT_FALSE(ended) << "killed while the drag's steps still came";
    KSModul* out = Find(kTypeAudioOut);
    if (seen.size() < 2 || !out) {
      ADD_FAILURE() << "the killed program saw the box move: " << seen.size() << " places";
      return {};
    }
    const TPnt restored = out->GetPos();
    std::ostringstream places; // where the screen showed it, and how long before the kill
    for (const TSeen& s : seen) places << " " << s.x << "," << s.y << " (" << (killedAt - s.ns) / 1'000'000 << " ms)";
    const std::string told = "the drag showed the box at" + places.str() + "; the restore has it at " +
                             std::to_string(restored.X()) + "," + std::to_string(restored.Y());
    EXPECT_NE(restored.X(), seen.front().x) << "the restore holds the box where it stood before the drag; " << told;
    // The first place past the restored one: the restore lies behind the
    // kill by the steps from there on.
    size_t past = 0;
    while (past < seen.size() && seen[past].x <= restored.X()) ++past;
    const int behind = int(seen.size() - past);
    EXPECT_TRUE(past > 0 && seen[past - 1].x == restored.X() && seen[past - 1].y == restored.Y())
        << "a place the drag showed; " << told;
    EXPECT_LE(behind, kSweepStepsBehind)
        << "the restore lies " << behind << " steps of the drag behind where the screen showed the box at the kill ("
        << seen.back().x << "," << seen.back().y << "), where it stood until "
        << (past < seen.size() ? (killedAt - seen[past].ns) / 1'000'000 : 0) << " ms before the kill; " << told;
    std::printf("the restore lies %d of the drag's %d steps behind the kill\n", behind, int(seen.size()) - 1);
    // The program as it stood before the drag, with the box's line (the one
    // line the drag changed by the report) at the restored place.
    std::istringstream was(testkit::ReadAll(report + ".before")), then(testkit::ReadAll(report));
    std::string expected;
    int changed = 0;
    for (std::string a, b; std::getline(was, a) && std::getline(then, b);) {
      if (a != b) {
        ++changed;
        const std::string token = " at " + std::to_string(seen.front().x) + "," + std::to_string(seen.front().y) + " ";
        const size_t at = a.find(token);
        if (at != std::string::npos)
          a.replace(at, token.size(), " at " + std::to_string(restored.X()) + "," + std::to_string(restored.Y()) + " ");
      }
      expected += a + "\n";
    }
    EXPECT_EQ(changed, 1) << "the drag moved one box";
    return expected;
  }

  pid_t child_ = -1;
};

} // namespace

// Runs only in the process that CrashRestore.AKilledProgramsWorkIsRestoredWhole
// starts, which names it: the program, its work, and the kill it waits for.
TEST_F(CrashRestore, DISABLED_TheProgramWorkedAndKilled) {
  const char* row = std::getenv(kRowVar);
  if (!row) GTEST_SKIP() << "started by the test that kills it";
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_NO_FATAL_FAILURE(DoWork(Work(std::atoi(row))));
  // The program runs on until it is killed.
  for (;;) x11real::RunFor(1000);
}

// The user's work in a program that is killed, for each kind of change:
// the next start asks, OK restores, Save As keeps it. The file holds every
// module, wire, label and control value the killed program held.
TEST_F(CrashRestore, AKilledProgramsWorkIsRestoredWhole) {
  const std::string opened = home + "/opened.ens";
  ASSERT_NO_FATAL_FAILURE(MakeOpenedFile(opened));
  struct Row {
    const char* what;
    Work work;
  };
  const Row rows[] = {
      {"three inserts", Work::kThreeInserts},
      {"one edit after an open", Work::kEditAfterOpen},
      {"an edit kept, then a property set in a dialog", Work::kEditThenProperty},
      {"killed while it writes its state", Work::kKilledWhileWriting},
      {"a fader dragged slowly, let go, killed 1.5 s later", Work::kFaderDraggedReleased},
      {"a fader dragged slowly, held still 2.5 s, killed", Work::kFaderDraggedHeld},
      {"a knob dragged slowly, let go, killed 1.5 s later", Work::kKnobDraggedReleased},
      {"a knob dragged slowly, held still 2.5 s, killed", Work::kKnobDraggedHeld},
      {"a box dragged slowly, let go, killed 1.5 s later", Work::kBoxDraggedReleased},
      {"a box dragged slowly, held still 2.5 s, killed", Work::kBoxDraggedHeld},
      {"an edit kept, then the window moved, killed 1.5 s later", Work::kWindowMovedAfterEdit},
      {"an edit kept, then the window sized by its corner, killed 1.5 s later", Work::kWindowSizedAfterEdit},
      {"a box dragged on and on, killed while its steps still come", Work::kBoxKilledMidDrag},
      {"a fader stepped with the arrow and page keys", Work::kFaderSteppedByKeys},
      {"a sampler's map editor, two sounds added, each kept", Work::kTwoSoundsAddedInOneDialog},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    UndoSwitchedOn();
    std::string held = StartKilled(row.work, opened);
    ASSERT_FALSE(held.empty()) << "the killed program reported what it held";
    const int64_t killedAt = NowNs();
    KillChild();
    // The hand that held the button down lets go once the program is gone.
    if (row.work == Work::kFaderDraggedHeld || row.work == Work::kKnobDraggedHeld ||
        row.work == Work::kBoxDraggedHeld || row.work == Work::kBoxKilledMidDrag)
      x11real::ButtonUp();
    if (row.work == Work::kKilledWhileWriting) {
      // The write stopped part of the way: its temporary file is left.
      bool partial = false;
      for (const auto& run : fs::directory_iterator(TempFolder()))
        if (run.path().filename().string().rfind("Quorvex-undo-", 0) == 0)
          for (const auto& f : fs::directory_iterator(run.path()))
            partial = partial || f.path().filename().string().rfind(".state", 0) == 0;
      EXPECT_TRUE(partial) << "the kill came in the middle of the write";
    }

    // The next start: the question, OK.
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    ASSERT_NO_FATAL_FAILURE(Start());
    // Where the restore shows the top structure window, before the test
    // moves it where its clicks expect it.
    const std::string window = ShownPlace();
    ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; }, kPatienceMs)) << "the start picture goes";
    Place(Canvas(), QRect(0, 0, 760, 520));
    ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "the start asks: the killed program's work was kept";
    EXPECT_EQ(gui.Boxes().back().text,
              "The program did not terminate correctly last time.\nDo you want to restore the ensemble?");
    if (row.work == Work::kKilledWhileWriting) {
      // The last change was no undo step: nothing but the state holds it.
      const std::string offered = Ens()->CrashSnapshotPath().Std();
      EXPECT_EQ(offered.substr(offered.rfind('/') + 1), KUndo::kStateFile) << offered;
    }
    if (row.work == Work::kBoxKilledMidDrag) held = CheckSweep(killedAt);
    EXPECT_EQ(Describe(Top()), held) << "the restore holds what the killed program held";
    if (row.work == Work::kWindowMovedAfterEdit || row.work == Work::kWindowSizedAfterEdit) {
      EXPECT_EQ(window, testkit::ReadAll(home + "/killed-report.window"))
          << "the restore puts the window where the user left it, at the size the user left it";
    }
    const std::string saved = home + "/restored" + std::to_string(n++) + ".ens";
    ASSERT_NO_FATAL_FAILURE(SaveAs(saved));
    ASSERT_NO_FATAL_FAILURE(OpenAfterNew(saved));
    EXPECT_EQ(Describe(Top()), held) << "the saved file holds it";
    if (HasFailure()) Keep(x11real::ScreenRect(), "crash_restore_" + std::to_string(n));
    TearDown(); // File > Exit's end: nothing is offered again
  }
}
