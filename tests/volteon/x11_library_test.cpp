// The libraries that come with the program, met as a newcomer meets them on
// a private X server: the blank instrument and the blank macro that lie
// beside the program, inserted from the structure window's "Instruments"
// and "Macros" pop-ups, filled and wired by the user's hands (Insert menu,
// handles dragged), and heard through the real ALSA driver in the test's
// `file` device; the first instrument's structure window and the panels
// open leaving every title bar under them to be clicked.
#include "tests/volteon/capture.h"
#include "tests/volteon/x11_screen.h"

#include "src/base/file.h"
#include "src/engine/module_types.h"
#include "src/mod/instr.h"
#include "src/volteon/commands.h"
#include "src/volteon/ctrlview.h"
#include "src/volteon/ivolteon.h"
#include "src/volteon/panelwnd.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using x11screen::kPatienceMs;
namespace fs = std::filesystem;

// Z plays C2 and C plays E2; D2 lies between them; a control made on a
// pitch input starts at key 60, C3.
constexpr double kC2 = 130.81, kD2 = 146.83, kE2 = 164.81, kC3 = 261.63;

// A first start: no folders kept by an earlier test's session.
void ForgetKeptFolders() {
  for (const char* kept : {setting::InstrDir, setting::MacroDir, setting::InstrWorkDir, setting::MacroWorkDir})
    DeleteSetting(TStr(kept));
}

class Library : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    ForgetKeptFolders();
    ASSERT_NO_FATAL_FAILURE(Begin());
    // The top structure window above, room for another below it.
    Place(Canvas(), QRect(0, 0, 760, 300));
  }

  // The box's menu in the top structure window: an item by its key.
  void BoxMenuItem(KSModul* m, const std::string& key) {
    TModView* box = Box(m);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), key));
  }
  // Structure from the box's menu: the module's structure window, shown
  // below the top one (null, and the test fails, when it does not open).
  TStructWnd* OpenStructure(KSModul* m) {
    BoxMenuItem(m, "s");
    TStructWnd* inner = nullptr;
    const bool shown = x11real::WaitFor([&] {
      inner = AsStructWnd(m->GetStructWnd());
      return inner && Drawn(inner);
    }, kPatienceMs);
    EXPECT_TRUE(shown) << "Structure opens the structure window of " << m->GetLabel().Std();
    if (!shown) return nullptr;
    Place(inner->GetDWnd(), QRect(0, 300, 760, 260));
    return inner;
  }
  static KSModul* ChildOf(KSModul* structure, TModuleType type) {
    for (int32_t i = 0; i < structure->GetChildCount(); ++i)
      if (structure->GetChild(i)->IsType(type)) return structure->GetChild(i);
    return nullptr;
  }
  static std::vector<std::string> OutLabels(KSModul* m) {
    std::vector<std::string> labels;
    for (int32_t i = 0; i < m->GetOutPortCount(); ++i) labels.push_back(m->GetOutPort(i)->GetLabel().Std());
    return labels;
  }
  // What both channels play while the keys (none: no key) are held, for a
  // span from a moment after the sound comes, when every key has sounded.
  std::vector<std::vector<float>> Heard(const std::vector<std::string>& keys, double seconds = 0.25) {
    capture::Capture heard(files->output);
    size_t from = heard.Frames();
    for (const std::string& key : keys) x11real::KeyDown(key);
    std::vector<std::vector<float>> channels;
    channels.push_back(heard.WaitForSound(from, capture::Frames(0.1), capture::Frames(seconds), capture::kLeft));
    channels.push_back(heard.Read(from, capture::Frames(seconds), capture::kRight));
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) x11real::KeyUp(*key);
    return channels;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void ExpectNoMessage() {
    for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
  }

  // The first instrument walked up to its first key: the Blank Instrument
  // from the "Instruments" pop-up, its structure opened from its box's
  // menu, a Sawtooth inserted there and wired from the keys (the Note Pitch
  // and the Gate) to the L and R terminals, the instrument's L and R to the
  // Audio Out's.
  struct Walked {
    KSModul* instr = nullptr;
    TStructWnd* inner = nullptr;
    KSModul* saw = nullptr;
    KSModul* left = nullptr;
    KSModul* right = nullptr;
  };
  void WalkToASawtoothInTheBlankInstrument(Walked& w) {
    w.instr = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(160, 16));
    ASSERT_NE(w.instr, nullptr);
    EXPECT_EQ(OutLabels(w.instr), (std::vector<std::string>{"L", "R"})) << "its handles are the two channels";
    EXPECT_EQ(w.instr->GetInPortCount(), 0);

    w.inner = OpenStructure(w.instr);
    ASSERT_NE(w.inner, nullptr);
    KSModul* pitch = ChildOf(w.instr, kTypeNotePitch);
    KSModul* gate = ChildOf(w.instr, kTypeGate);
    w.left = w.instr->FindOutTerminal(0);
    w.right = w.instr->FindOutTerminal(1);
    ASSERT_TRUE(pitch && gate && w.left && w.right) << "the keys and the out terminals are in it";

    w.saw = InsertInto(w.inner, kTypeSawtooth, TPnt(152, 40));
    ASSERT_NE(w.saw, nullptr);
    ASSERT_NO_FATAL_FAILURE(WireIn(w.inner, pitch->GetOutPort(0), w.saw->GetInPort(0)));
    ASSERT_NO_FATAL_FAILURE(WireIn(w.inner, gate->GetOutPort(0), w.saw->GetInPort(1)));
    ASSERT_NO_FATAL_FAILURE(WireIn(w.inner, w.saw->GetOutPort(0), w.left->GetInPort(0)));
    ASSERT_NO_FATAL_FAILURE(WireIn(w.inner, w.saw->GetOutPort(0), w.right->GetInPort(0)));
    ASSERT_NO_FATAL_FAILURE(WireIn(TopWnd(), w.instr->GetOutPort(0), AudioOut(0)));
    ASSERT_NO_FATAL_FAILURE(WireIn(TopWnd(), w.instr->GetOutPort(1), AudioOut(1)));
  }
  // A wire dragged to an in-port that holds one wire (an audio input, a
  // terminal): it takes the place of the one there was.
  void RewireIn(TStructWnd* w, KOutPort* from, KInPort* to) {
    ASSERT_TRUE(from && to);
    x11real::Drag(DotOf(w, from->GetView(), false), DotOf(w, to->GetView(), true));
    const std::string what = std::string("a wire from ") + from->GetOwner()->GetLabel().CStr() + " to " +
                             to->GetOwner()->GetLabel().CStr() + " in place of the one it had";
    ASSERT_TRUE(WaitForScreen([&] { return to->GetWireCount() == 1 && to->GetSource(0) == from; }, what));
  }
  // The instrument's structure window clicked: it has the keyboard, and the
  // Instrument Control Box shows the instrument, which the keys play.
  void PlayFrom(const Walked& w) {
    ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(w.inner, TPnt(600, 200)));
    ASSERT_TRUE(x11real::WaitFor([&] { return app->GetCurrentInstr() == w.instr->GetOwnInstr(); }, kPatienceMs))
        << "the instrument's structure window makes it the one the keys play";
  }
  // The up arrow beside the voices of the Instrument Control Box clicked
  // until the box shows so many.
  void RaiseVoicesTo(int voices) {
    auto control = [this](int32_t id) {
      return dapp->MainFrame()->findChild<QWidget*>(QStringLiteral("ctl%1").arg(id));
    };
    auto* shows = qobject_cast<QLabel*>(control(boxid::kVoices));
    QWidget* arrows = control(boxid::kVoicesSpin);
    ASSERT_TRUE(shows && arrows);
    EXPECT_TRUE(arrows->toolTip().contains("Number of Voices")) << arrows->toolTip().toStdString();
    auto* up = arrows->findChild<QToolButton*>(QStringLiteral("up"));
    ASSERT_NE(up, nullptr);
    for (int clicks = 0; clicks < 64 && shows->text() != QString::number(voices); ++clicks) {
      const QString before = shows->text();
      x11real::Click(x11real::Global(up, up->rect().center()));
      ASSERT_TRUE(WaitForScreen([&] { return shows->text() != before; },
                                "the voices going up from " + before.toStdString()));
    }
    ASSERT_EQ(shows->text(), QString::number(voices));
  }
};

// "Blank Instrument" from the "Instruments" pop-up: its structure opened
// from its box's menu holds the keys (a Note Pitch and a Gate) and the out
// terminals L and R; a Sawtooth inserted there and wired to them, the
// instrument's L and R to the Audio Out's: Z, played in the instrument's
// structure window, sounds C2 on both channels. Save As on its box keeps it
// in the user's own folder, from where Insert > Instrument... brings it back.
TEST_F(Library, TheBlankInstrumentPlaysAKeyOnceASawtoothIsWiredInIt) {
  Walked w;
  ASSERT_NO_FATAL_FAILURE(WalkToASawtoothInTheBlankInstrument(w));
  KSModul* instr = w.instr;

  // The instrument's structure window has the keyboard: the instrument plays.
  ASSERT_NO_FATAL_FAILURE(PlayFrom(w));
  Keep({}, "a blank instrument wired");
  const std::vector<std::vector<float>> z = Heard({"z"});
  EXPECT_NEAR(capture::RisingCrossingHz(z[capture::kLeft]), kC2, kC2 * 0.01) << "Z plays C2 on the left";
  EXPECT_NEAR(capture::RisingCrossingHz(z[capture::kRight]), kC2, kC2 * 0.01) << "and on the right";

  // Kept: Save As from its box offers it by its name in the user's own
  // folder, and the library beside the program stays as it was; Insert >
  // Instrument... opens that folder and brings it back as it was saved.
  const std::string shipped = TrimmedFolder(InstrumentLibraryFolder()->GetFolder()).Std() + "/Blank Instrument.ism";
  const std::string shippedBytes = Bytes(shipped);
  const std::string own = TrimmedFolder(dirs::InstrWork()->GetFolder()).Std();
  ASSERT_NE(own + "/Blank Instrument.ism", shipped);
  gui.QueueFileChoice(own + "/Blank Instrument.ism");
  ASSERT_NO_FATAL_FAILURE(BoxMenuItem(instr, "e"));
  ASSERT_EQ(gui.FileDialogs().size(), 1u) << "Save As asks for a file";
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, own) << "in the user's own folder";
  EXPECT_EQ(gui.FileDialogs().back().fileName, "Blank Instrument.ism");
  EXPECT_EQ(Bytes(shipped), shippedBytes) << "the library beside the program is only read";
  gui.QueueFileChoice(own + "/Blank Instrument.ism");
  ASSERT_NO_FATAL_FAILURE(ClickCanvas(TPnt(480, 200)));
  apptest::ChooseMenuItem(Bar(), cmd::kInsertInstrumentFile);
  ASSERT_EQ(gui.FileDialogs().size(), 2u) << "Insert > Instrument... asks for a file";
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, own);
  KSModul* again = Top()->GetChild(Top()->GetChildCount() - 1);
  ASSERT_TRUE(again != instr && again->IsType(kTypeInstrument)) << "the saved instrument is inserted";
  EXPECT_NE(ChildOf(again, kTypeSawtooth), nullptr) << "with the Sawtooth it was saved with";
  ExpectNoMessage();
}

// The first instrument's chords, as its last step walks them: the voices
// raised to 2 with the Instrument Control Box's up arrow, an Audio Voice
// Combiner between the Sawtooth and the terminals, and Z and C held
// together sound C2 and E2, loud enough that the two voices clip. An Amp
// between the Sawtooth and the combiner, its Level fader (Create Control
// on its Lvl) dragged down on the instrument's panel until it reads -12,
// leaves the chord clearly below full scale.
TEST_F(Library, TheBlankInstrumentsChordsKeepBelowFullScaleThroughAnAmp) {
  Walked w;
  ASSERT_NO_FATAL_FAILURE(WalkToASawtoothInTheBlankInstrument(w));
  ASSERT_NO_FATAL_FAILURE(PlayFrom(w));
  ASSERT_NO_FATAL_FAILURE(RaiseVoicesTo(2));
  EXPECT_EQ(w.instr->GetOwnInstr()->GetVoices(), 2);

  KSModul* combiner = InsertInto(w.inner, kTypeAudioVoiceCombiner, TPnt(440, 120));
  ASSERT_NE(combiner, nullptr);
  ASSERT_NO_FATAL_FAILURE(WireIn(w.inner, w.saw->GetOutPort(0), combiner->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(RewireIn(w.inner, combiner->GetOutPort(0), w.left->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(RewireIn(w.inner, combiner->GetOutPort(0), w.right->GetInPort(0)));

  // What Z and C held together play for a second: both notes, and how loud.
  struct Chord {
    double peak = 0.0;
    size_t atFullScale = 0;
  };
  auto chord = [&](const char* when) {
    SCOPED_TRACE(when);
    Chord heard;
    const std::vector<std::vector<float>> both = Heard({"z", "c"}, 1.0);
    for (const std::vector<float>& channel : both) {
      EXPECT_GT(capture::LevelAt(channel, kC2), 0.02) << "C2 sounds";
      EXPECT_GT(capture::LevelAt(channel, kE2), 0.02) << "E2 sounds";
      EXPECT_GT(capture::LevelAt(channel, kC2), 10 * capture::LevelAt(channel, kD2)) << "and no note between";
      EXPECT_GT(capture::LevelAt(channel, kE2), 10 * capture::LevelAt(channel, kD2)) << "and no note between";
      heard.peak = std::max(heard.peak, capture::Peak(channel));
      heard.atFullScale += capture::AtFullScale(channel);
    }
    std::printf("heard %s: peak %.4f of full scale, %zu of %zu samples at full scale\n", when, heard.peak,
                heard.atFullScale, both[0].size() + both[1].size());
    return heard;
  };
  ASSERT_NO_FATAL_FAILURE(PlayFrom(w));
  const Chord clipped = chord("through the combiner alone");
  EXPECT_GT(clipped.atFullScale, 0u) << "two voices at the Gate's level clip";

  // The level step: an Amp between the Sawtooth and the combiner, where
  // it plays in every voice as the Sawtooth does.
  KSModul* amp = InsertInto(w.inner, kTypeAmp, TPnt(240, 120));
  ASSERT_NE(amp, nullptr);
  ASSERT_NO_FATAL_FAILURE(WireIn(w.inner, w.saw->GetOutPort(0), amp->GetInPort(1)));
  ASSERT_NO_FATAL_FAILURE(RewireIn(w.inner, amp->GetOutPort(0), combiner->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(CreateControl(w.inner, amp->GetInPort(0)));
  KSModul* fader = amp->GetInPort(0)->GetSource(0)->GetOwner();
  ASSERT_TRUE(fader->IsType(kTypeFader));
  EXPECT_EQ(fader->GetLabel().Std(), "Level");
  EXPECT_EQ(fader->GetControlValue(), 0.0f) << "a new Level stands at 0 dB, the Amp passing the chord as it is";

  // Ctrl+B in the instrument's structure window shows its panel; the fader
  // dragged down one step a pixel, until it reads -12.
  ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(w.inner, TPnt(600, 200)));
  x11real::Tap("ctrl+b");
  TPanelWnd* panel = nullptr;
  ASSERT_TRUE(x11real::WaitFor([&] {
    panel = dynamic_cast<TPanelWnd*>(w.instr->GetPanelWnd());
    return panel && Drawn(panel);
  }, kPatienceMs)) << "Ctrl+B shows the instrument's panel";
  Place(panel->GetDWnd(), QRect(400, 0, 360, 300));
  auto* view = dynamic_cast<TFaderView*>(fader->GetInstrCtrlView());
  ASSERT_NE(view, nullptr) << "the panel shows the Level fader";
  constexpr float kReads = -12.0f;
  int32_t target = fader->GetControlStep();
  while (target > fader->GetMidiLower() && fader->GetTableValue(target) > kReads) --target;
  ASSERT_EQ(fader->GetTableValue(target), kReads) << "the fader has a step that reads -12";
  {
    QWidget* port = panel->GetDWnd()->viewport();
    const TArea op = view->GetOperatingArea();
    const QPoint grip(view->GetOrigin().X() + op.Left() + 10, view->GetOrigin().Y() + op.Top() + op.Height() / 2);
    const QPoint down(0, fader->GetControlStep() - target);
    x11real::Drag(x11real::Global(port, grip), x11real::Global(port, grip + down));
  }
  ASSERT_TRUE(WaitForScreen([&] { return fader->GetControlValue() == kReads; }, "the Level fader reading -12"));
  Keep({}, "a blank instrument's chord through an Amp");
  // The instrument's panel has the keyboard, and the keys play the instrument.
  EXPECT_TRUE(panel->HasFocus());
  EXPECT_EQ(app->GetCurrentInstr(), w.instr->GetOwnInstr());

  const Chord kept = chord("through the Amp at -12");
  EXPECT_EQ(kept.atFullScale, 0u) << "no sample at full scale";
  EXPECT_LT(kept.peak, 0.5) << "at least 6 dB below full scale";
  ExpectNoMessage();
}

// "Blank Macro" from the "Macros" pop-up, an In and an Out: a Sawtooth with
// controls on its P and A wired into its In, its Out to the Audio Out's L:
// the Sawtooth's C3 comes through. Ctrl+E in its structure window keeps it
// in the user's own folder.
TEST_F(Library, TheBlankMacroPassesASignalFromItsInToItsOut) {
  KSModul* macro = FromLibrary("Macros", "Blank Macro", kTypeMacro, TPnt(200, 184));
  ASSERT_NE(macro, nullptr);
  ASSERT_EQ(macro->GetInPortCount(), 1);
  ASSERT_EQ(macro->GetOutPortCount(), 1);

  KSModul* saw = Insert(kTypeSawtooth, TPnt(40, 184));
  ASSERT_NE(saw, nullptr);
  ASSERT_NO_FATAL_FAILURE(CreateControl(Wnd(), saw->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(CreateControl(Wnd(), saw->GetInPort(1)));
  ASSERT_NO_FATAL_FAILURE(WireIn(Wnd(), saw->GetOutPort(0), macro->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(WireIn(Wnd(), macro->GetOutPort(0), AudioOut(0)));
  Keep({}, "a blank macro wired");
  const std::vector<std::vector<float>> heard = Heard({});
  EXPECT_NEAR(capture::RisingCrossingHz(heard[capture::kLeft]), kC3, kC3 * 0.01) << "the Sawtooth through the macro";

  // Its structure, opened from its box's menu, saved with Ctrl+E: offered
  // by its name in the user's own folder.
  TStructWnd* inner = OpenStructure(macro);
  ASSERT_NE(inner, nullptr);
  Keep({}, "inside a blank macro");
  const std::string own = TrimmedFolder(dirs::MacroWork()->GetFolder()).Std();
  gui.QueueFileChoice(own + "/Blank Macro.mdl");
  ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(inner, TPnt(400, 200)));
  x11real::Tap("ctrl+e");
  ASSERT_TRUE(x11real::WaitFor([&] { return fs::exists(own + "/Blank Macro.mdl"); }, kPatienceMs))
      << "Ctrl+E saves the macro";
  ASSERT_EQ(gui.FileDialogs().size(), 1u);
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, own) << "in the user's own folder";
  EXPECT_EQ(gui.FileDialogs().back().fileName, "Blank Macro.mdl");
  ExpectNoMessage();
}

// The first instrument as a newcomer meets it: the windows where the
// program first puts them, none moved by hand.
class FirstInstrument : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    ForgetKeptFolders();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; }, kPatienceMs)) << "the start picture goes";
  }
  // The middle of a document window's title bar on the screen.
  static QPoint TitleBar(TWnd* w) {
    QMdiSubWindow* f = FrameOf(w);
    return x11real::Global(f, QPoint(f->width() / 2, f->widget()->y() / 2));
  }
};

// The walk's windows, none moved by hand: the blank instrument inserted
// from the "Instruments" pop-up, its structure opened from its box's menu
// (step 2), then its panel by Goto Panel there and the ensemble's panel by
// Goto Parent in that, each over the windows opened before. Each opens in
// front with its title bar in the area, hiding no title bar of the windows
// under it: a click on each of those, from the one opened last down, brings
// it to the front (step 4 clicks the title bar of "Ensemble - Structure").
// Each stands at the place it is saved with.
TEST_F(FirstInstrument, EveryTitleBarIsThereToClickAsTheWalksWindowsOpen) {
  KSModul* instr = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(160, 16));
  ASSERT_NE(instr, nullptr);
  TModView* box = Box(instr);
  ASSERT_NE(box, nullptr);
  struct Step {
    const char* name; // of the window that opens
    std::function<void()> open;
    std::function<TWnd*()> window;
  };
  const Step steps[] = {
      {"Instrument - Structure",
       [&] { ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "s"); },
       [&] { return dynamic_cast<TWnd*>(instr->GetStructWnd()); }},
      {"Instrument - Panel, by Goto Panel", [] { x11real::Tap("ctrl+b"); },
       [&] { return dynamic_cast<TWnd*>(instr->GetPanelWnd()); }},
      {"Ensemble - Panel, by Goto Parent", [] { x11real::Tap("ctrl+p"); },
       [&] { return dynamic_cast<TWnd*>(Top()->GetPanelWnd()); }},
  };
  std::vector<TWnd*> opened{TopWnd()};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_NO_FATAL_FAILURE(step.open());
    TWnd* w = nullptr;
    ASSERT_TRUE(x11real::WaitFor([&] {
      w = step.window();
      return w && Drawn(w) && Area()->activeSubWindow() == FrameOf(w) && w->HasFocus();
    }, kPatienceMs)) << "it opens in front, with the keyboard";
    opened.push_back(w);
    x11real::MoveTo(QPoint(4000, 4000));
    const std::string picture = Keep({}, std::string("opened ") + step.name);
    QMdiSubWindow* f = FrameOf(w);
    const auto titleBarOf = [](TWnd* of) {
      QMdiSubWindow* frame = FrameOf(of);
      return QRect(frame->pos(), QSize(frame->width(), of->GetDWnd()->mapTo(frame, QPoint(0, 0)).y()));
    };
    EXPECT_TRUE(Area()->viewport()->rect().contains(titleBarOf(w))) << "its title bar lies in the area";
    for (size_t i = 0; i + 1 < opened.size(); ++i)
      EXPECT_FALSE(f->geometry().intersects(titleBarOf(opened[i])))
          << "it hides the title bar of " << FrameOf(opened[i])->windowTitle().toStdString() << " (see " << picture
          << ")";
    for (size_t i = opened.size() - 1; i-- > 0;) {
      x11real::Click(TitleBar(opened[i]));
      EXPECT_TRUE(x11real::WaitFor([&] { return Area()->activeSubWindow() == FrameOf(opened[i]); }, kPatienceMs))
          << "a click on the title bar of " << FrameOf(opened[i])->windowTitle().toStdString()
          << " brings it to the front (see " << picture << ")";
    }
    TPnt place;
    w->GetPlacement(nullptr, &place, nullptr);
    EXPECT_TRUE(place.X() == f->x() && place.Y() == f->y())
        << "it stands at " << f->x() << "," << f->y() << " and is saved at " << place.X() << "," << place.Y();
    // The windows stacked again in the order they opened, from the Window
    // menu: the one opened last is in front, with the keyboard.
    for (size_t i = 0; i < opened.size(); ++i) {
      ASSERT_NE(x11screen::OpenMenu({"alt+w"}), nullptr);
      x11real::Tap(std::to_string(i + 1));
      x11screen::CloseMenus(Bar());
      ASSERT_TRUE(x11real::WaitFor([&] { return Area()->activeSubWindow() == FrameOf(opened[i]); }, kPatienceMs))
          << "Window > " << i + 1 << " brings " << FrameOf(opened[i])->windowTitle().toStdString() << " up";
    }
    ASSERT_TRUE(x11real::WaitFor([&] { return w->HasFocus(); }, kPatienceMs));
  }
}

// The libraries beside the program, each holding beside its blank a
// folder named as its files are, with a file in it, and the Instruments a
// link to that folder and one to the blank instrument.
class LibraryFolders : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    ForgetKeptFolders();
    const std::string instruments = TrimmedFolder(InstrumentLibraryFolder()->GetFolder()).Std();
    const std::string macros = TrimmedFolder(MacroLibraryFolder()->GetFolder()).Std();
    fs::create_directory(instruments + "/Pads.ism");
    fs::copy_file(instruments + "/Blank Instrument.ism", instruments + "/Pads.ism/Warm.ism");
    fs::create_directory_symlink("Pads.ism", instruments + "/Linked.ism");
    fs::create_symlink("Blank Instrument.ism", instruments + "/Alias.ism");
    fs::create_directory(macros + "/Chains.mdl");
    fs::copy_file(macros + "/Blank Macro.mdl", macros + "/Chains.mdl/Echo.mdl");
    ASSERT_NO_FATAL_FAILURE(Begin());
  }

  // A right click on the top structure window's empty canvas, then a click
  // on each pop-up of the path: the pop-up that opened last, as shown.
  QMenu* OpenPopups(const std::vector<QString>& path) {
    x11real::Click(ScreenPoint(Canvas(), TPnt(600, 300)), 3);
    QMenu* menu = nullptr;
    const auto shown = [&menu] {
      return menu && menu->isVisible() && QApplication::activePopupWidget() == menu && menu->windowHandle() &&
             menu->windowHandle()->isExposed();
    };
    EXPECT_TRUE(x11real::WaitFor([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return shown();
    }, kPatienceMs)) << "a context menu opens";
    for (const QString& text : path) {
      QAction* item = menu ? ActionNamed(menu->actions(), text) : nullptr;
      EXPECT_TRUE(item && item->menu()) << text.toStdString() << " is a pop-up of the menu";
      if (!item || !item->menu()) return nullptr;
      x11real::Click(x11real::Global(menu, menu->actionGeometry(item).center()));
      menu = item->menu();
      if (!x11real::WaitFor(shown, kPatienceMs)) {
        ADD_FAILURE() << text.toStdString() << " opens";
        return nullptr;
      }
    }
    return menu;
  }
  // A pop-up's items as read: a sub-menu's text with "/" after it.
  static std::vector<std::string> Items(const QMenu* menu) {
    std::vector<std::string> items;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      std::string text = a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0).toStdString();
      items.push_back(a->menu() ? text + "/" : text);
    }
    return items;
  }
};

// A folder named as the library's files are is listed once, as the folder
// it is, and holds what lies in it; a link to a folder is no entry, a link
// to an instrument is one, as the instrument is.
TEST_F(LibraryFolders, AFolderNamedAsAFileIsListedOnceAsAFolder) {
  struct Case {
    QString popup, folder;
    std::vector<std::string> listed, inFolder;
  };
  const Case cases[] = {
      {"Instruments", "Pads.ism/", {"Pads.ism/", "Alias", "Blank Instrument", "Open..."}, {"Warm"}},
      {"Macros", "Chains.mdl/", {"Chains.mdl/", "Blank Macro", "Open..."}, {"Echo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup.toStdString());
    QMenu* popup = OpenPopups({c.popup});
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(Items(popup), c.listed);
    Keep(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()), "the " + c.popup.toStdString() + " pop-up");
    x11screen::CloseMenus(Bar());
    QString folder = c.folder;
    folder.chop(1);
    QMenu* inner = OpenPopups({c.popup, folder});
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Items(inner), c.inFolder) << "the folder's pop-up holds what lies in it";
    x11screen::CloseMenus(Bar());
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

} // namespace
