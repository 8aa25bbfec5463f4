// Where a person leaves a window is where it comes back: a panel and a
// structure window moved and sized with the mouse keep their place and size
// through Save Ensemble As, New and Open, and through Undo and Redo, and so
// does a layout Window > Cascade or the program arranged; a layout made in
// a large main window keeps it through a small main window, where the
// program only shows the windows in view, each title bar there to click,
// and a place beyond the screen is saved as it was read; and a window
// whose size in a file is zero, negative, inverted or a pixel opens as a
// window the user can see whole and grab by its title bar.
#include "tests/volteon/x11_screen.h"

#include "src/engine/module_types.h"

#include <QDockWidget>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.width() << "x" << r.height() << " at " << r.x() << "," << r.y();
}
void PrintTo(const QSize& s, std::ostream* out) { *out << s.width() << "x" << s.height(); }

namespace {

using namespace x11screen;

class Placement : public Screen {
protected:
  void SetUp() override {
    SetUpWithUndo();
    if (HasFatalFailure()) return;
    // Room beside the structure window for a panel.
    Place(Canvas(), QRect(0, 0, 470, 340));
  }

public:
  using Screen::Bar;
  using Screen::Insert;
  using Screen::Panel;
  using Screen::Wnd;
  static QMdiSubWindow* Frame(TWnd* w) { return FrameOf(w); }

  // The ensemble panel, opened as the structure window's Goto Panel opens it.
  TWnd* OpenPanel() {
    x11real::Click(ScreenPoint(Canvas(), TPnt(300, 200)));
    EXPECT_TRUE(x11real::WaitFor([this] { return Wnd()->HasFocus(); }, kPatienceMs)) << "the structure window is active";
    x11real::Tap("ctrl+b");
    EXPECT_TRUE(x11real::WaitFor([this] { return Panel() && Drawn(Panel()); }, kPatienceMs)) << "the panel opens";
    return Panel();
  }

  // The panel of the instrument in the top structure (the model's module
  // is made anew when an ensemble is read).
  TWnd* SynthPanel() {
    KSModul* synth = Find(kTypeInstrument);
    return synth ? dynamic_cast<TWnd*>(synth->GetPanelWnd()) : nullptr;
  }
  // A double click on an instrument's box opens its panel.
  void OpenPanelOf(KSModul* instrument) {
    ASSERT_NE(instrument, nullptr);
    ASSERT_NE(Box(instrument), nullptr);
    const QPoint at = ScreenRect(Canvas(), Box(instrument), Box(instrument)->GetLabelArea()).center();
    x11real::Click(at);
    x11real::RunFor(30);
    x11real::Click(at);
    ASSERT_TRUE(x11real::WaitFor([&] { return SynthPanel() && Drawn(SynthPanel()); }, kPatienceMs))
        << "the instrument's panel opens";
  }

  // Where a hand grabs a frame's title bar on the screen: on its caption,
  // past the icon and clear of the buttons at its right end (however
  // narrow the frame is).
  static QPoint TitleBar(TWnd* w) {
    constexpr int kPastTheIcon = 40;
    QMdiSubWindow* f = Frame(w);
    return x11real::Global(f, QPoint(std::min(f->width() / 2, kPastTheIcon), f->widget()->y() / 2));
  }
  // A frame dragged by its title bar, as a hand moves a window.
  static void DragTitleBar(TWnd* w, QPoint by) {
    QMdiSubWindow* f = Frame(w);
    ASSERT_NE(f, nullptr);
    const QPoint from = TitleBar(w), before = f->pos();
    x11real::Drag(from, from + by);
    ASSERT_TRUE(x11real::WaitFor([&] { return f->pos() == before + by; }, kPatienceMs))
        << f->windowTitle().toStdString() << " follows its title bar from " << before.x() << "," << before.y()
        << " by " << by.x() << "," << by.y() << "; it stands at " << f->pos().x() << "," << f->pos().y();
  }
  // A frame sized by dragging its bottom right corner.
  static void DragCorner(TWnd* w, QPoint by) {
    QMdiSubWindow* f = Frame(w);
    ASSERT_NE(f, nullptr);
    const QPoint from = x11real::Global(f, QPoint(f->width() - 2, f->height() - 2));
    const QSize before = f->size();
    x11real::Drag(from, from + by);
    ASSERT_TRUE(x11real::WaitFor([&] { return f->size() == before + QSize(by.x(), by.y()); }, kPatienceMs))
        << f->windowTitle().toStdString() << " follows its corner; it is " << f->width() << "x" << f->height();
  }

  // Where a frame stands in the area and where its canvas shows on the
  // screen, as the user left them.
  struct TSeen {
    QRect frame;  // in the area
    QRect canvas; // the canvas's visible part, on the screen
  };
  TSeen Seen(TWnd* w) {
    QMdiSubWindow* f = Frame(w);
    QWidget* port = w->GetDWnd()->viewport();
    return {f->geometry(), QRect(port->mapToGlobal(QPoint(0, 0)), port->size())};
  }

  // The window stands where the user left it: its frame at the same place
  // and size, and the screen shows its canvas, and only its canvas, over the
  // same rectangle (read back from the server, not from the window's own
  // idea of where it is).
  void ExpectWhereLeft(TWnd* w, const TSeen& left, const std::string& picture) {
    ASSERT_NE(w, nullptr);
    QMdiSubWindow* f = Frame(w);
    ASSERT_NE(f, nullptr);
    const std::string title = f->windowTitle().toStdString();
    EXPECT_EQ(f->geometry(), left.frame) << title << ": its frame";
    DWnd* canvas = w->GetDWnd();
    const bool shown = x11real::WaitFor([&] { return ScreenShows(left.canvas, canvas); }, kPatienceMs);
    EXPECT_TRUE(shown) << title << ": the screen does not show its canvas over " << left.canvas.x() << ","
                       << left.canvas.y() << " " << left.canvas.width() << "x" << left.canvas.height()
                       << " (see " << Keep({}, picture) << ")";
  }
  // The screen over a rectangle shows what the canvas holds, a hint or a
  // caret at most apart; a canvas of another size or elsewhere does not.
  static bool ScreenShows(const QRect& global, DWnd* canvas) {
    const QImage& back = canvas->BackBuffer();
    if (back.isNull() || back.size() != global.size()) return false;
    const QImage seen = x11real::Grab(global);
    if (seen.size() != back.size()) return false;
    int64_t differ = 0;
    for (int y = 0; y < seen.height(); ++y)
      for (int x = 0; x < seen.width(); ++x)
        if ((seen.pixel(x, y) & 0xFFFFFF) != (back.pixel(x, y) & 0xFFFFFF)) ++differ;
    return differ * 100 <= int64_t(seen.width()) * seen.height();
  }

  // Save Ensemble As to a file of the home folder; answers its path.
  std::string SaveAs(const std::string& name) {
    const std::string path = home + "/" + name;
    gui.QueueFileChoice(path);
    apptest::ChooseMenuItem(Bar(), cmd::kSaveEnsembleAs);
    EXPECT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";
    return path;
  }
  // File > Open of a path, after File > New; the windows stored with it open.
  void NewThenOpen(const std::string& path) {
    apptest::ChooseMenuItem(Bar(), cmd::kNewEnsemble);
    ASSERT_TRUE(x11real::WaitFor([&] { return Panel() == nullptr; }, kPatienceMs)) << "New closes the panels";
    gui.QueueFileChoice(path);
    apptest::ChooseMenuItem(Bar(), cmd::kOpen);
    ASSERT_TRUE(x11real::WaitFor([&] { return Wnd() && Drawn(Wnd()); }, kPatienceMs))
        << "the structure window opens with the ensemble";
  }
  void ExpectNoMessage() {
    for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
  }

  // The instrument's structure window.
  TWnd* SynthStructure() {
    KSModul* synth = Find(kTypeInstrument);
    return synth ? dynamic_cast<TWnd*>(synth->GetStructWnd()) : nullptr;
  }
  // The windows of the layout, found anew after each open.
  struct TWindow {
    const char* name;
    std::function<TWnd*(Placement&)> find;
  };
  static const std::vector<TWindow>& Windows() {
    static const std::vector<TWindow> all = {
        {"the structure window", [](Placement& t) -> TWnd* { return t.Wnd(); }},
        {"the ensemble panel", [](Placement& t) { return t.Panel(); }},
        {"the instrument's panel", [](Placement& t) { return t.SynthPanel(); }},
        {"the instrument's structure window", [](Placement& t) { return t.SynthStructure(); }},
    };
    return all;
  }
  bool AllDrawn() {
    for (const TWindow& w : Windows())
      if (!w.find(*this) || !Drawn(w.find(*this))) return false;
    return true;
  }
  // File > Open of a path; every window of the layout opens with it.
  void OpenLayout(const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(NewThenOpen(path));
    ASSERT_TRUE(x11real::WaitFor([this] { return AllDrawn(); }, kPatienceMs)) << "the windows open with the ensemble";
    x11real::MoveTo(QPoint(4000, 4000)); // no hint over any
  }
  // The windows of the layout opened as a person opens them, where the
  // program puts them: the Blank Instrument from the "Instruments" pop-up,
  // its panel by a double click on its box, its structure window by Goto
  // Structure (Ctrl+B) there, then Goto Parent (Ctrl+P) and, in the
  // structure window, Goto Panel (Ctrl+B).
  void OpenTheWindows() {
    KSModul* instrument = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(200, 100));
    ASSERT_NE(instrument, nullptr);
    ASSERT_NO_FATAL_FAILURE(OpenPanelOf(instrument));
    const struct {
      const char* key;
      std::function<TWnd*(Placement&)> comes;
    } steps[] = {
        {"ctrl+b", [](Placement& t) { return t.SynthStructure(); }},
        {"ctrl+p", [](Placement& t) -> TWnd* { return t.Wnd(); }},
        {"ctrl+b", [](Placement& t) { return t.Panel(); }},
    };
    for (const auto& step : steps) {
      x11real::Tap(step.key);
      ASSERT_TRUE(x11real::WaitFor([&] {
        TWnd* w = step.comes(*this);
        return w && Drawn(w) && Area()->activeSubWindow() == Frame(w) && w->HasFocus();
      }, kPatienceMs)) << step.key << " brings a window to the front with the keyboard";
    }
    ASSERT_TRUE(AllDrawn());
    x11real::MoveTo(QPoint(4000, 4000));
  }
  // Window > Cascade, chosen with the keys.
  void Cascade() {
    ASSERT_NE(OpenMenu({"alt+w"}), nullptr);
    x11real::Tap("c");
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs));
    CloseMenus(Bar());
    apptest::Settle();
  }
};

// An instrument's panel and the structure window moved and sized with the
// mouse stand where they were left after Save Ensemble As, New and Open;
// after an Insert and Ctrl+Z; and after Ctrl+Y. Before each step the panel
// may be moved on.
TEST_F(Placement, MovedWindowsKeepTheirPlaceThroughSaveAndUndo) {
  // The structure window is moved too: it keeps its place as well.
  ASSERT_NO_FATAL_FAILURE(DragTitleBar(Wnd(), QPoint(12, 20)));
  // The Blank Instrument from the context menu's Instruments pop-up; a
  // double click on its box opens its panel.
  KSModul* instrument = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(200, 100));
  ASSERT_NE(instrument, nullptr);
  ASSERT_NO_FATAL_FAILURE(OpenPanelOf(instrument));
  struct Case {
    const char* name;
    // The drags the user gives the panel first: by its title bar, by its
    // corner (none: it stays where it is).
    QPoint move, size;
    std::function<void(Placement&)> step;
  };
  const Case cases[] = {
      {"Save Ensemble As, New, Open", QPoint(432, -36), QPoint(-72, 48),
       [](Placement& t) { ASSERT_NO_FATAL_FAILURE(t.NewThenOpen(t.SaveAs("placed.ens"))); }},
      {"an Insert, then Ctrl+Z", QPoint(40, 200), QPoint(56, -64),
       [](Placement& t) {
         ASSERT_NE(t.Insert(kTypeSawtooth, TPnt(40, 220)), nullptr);
         const int32_t with = t.Top()->GetChildCount();
         ASSERT_TRUE(x11real::Focus(t.MainFrame()));
         x11real::Tap("ctrl+z");
         ASSERT_TRUE(x11real::WaitFor([&] { return t.Top()->GetChildCount() == with - 1; }, kPatienceMs))
             << "Ctrl+Z takes the Sawtooth out";
       }},
      {"then Ctrl+Y", QPoint(), QPoint(),
       [](Placement& t) {
         const int32_t without = t.Top()->GetChildCount();
         ASSERT_TRUE(x11real::Focus(t.MainFrame()));
         x11real::Tap("ctrl+y");
         ASSERT_TRUE(x11real::WaitFor([&] { return t.Top()->GetChildCount() == without + 1; }, kPatienceMs))
             << "Ctrl+Y puts the Sawtooth back";
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    if (!c.move.isNull()) {
      ASSERT_NO_FATAL_FAILURE(DragTitleBar(SynthPanel(), c.move));
    }
    if (!c.size.isNull()) {
      ASSERT_NO_FATAL_FAILURE(DragCorner(SynthPanel(), c.size));
    }
    const TSeen panelLeft = Seen(SynthPanel()), structLeft = Seen(Wnd());
    ASSERT_FALSE(panelLeft.frame.intersects(structLeft.frame)) << "the two windows lie side by side";
    Keep({}, "placement_left_" + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(c.step(*this));
    ASSERT_TRUE(x11real::WaitFor([&] { return Wnd() && Drawn(Wnd()) && SynthPanel() && Drawn(SynthPanel()); },
                                 kPatienceMs))
        << "both windows show";
    x11real::MoveTo(QPoint(4000, 4000)); // no hint over either
    ExpectWhereLeft(SynthPanel(), panelLeft, "placement_panel_" + std::to_string(n));
    ExpectWhereLeft(Wnd(), structLeft, "placement_structure_" + std::to_string(n));
  }
  ExpectNoMessage();
}

// A layout the user arranged stands as it was seen after Save Ensemble As,
// New and Open: one that Window > Cascade made (each window a little below
// and right of the one before it), and one the program made, opening each
// window where it hides no title bar, after the user moved away a window
// the program had made room for.
TEST_F(Placement, AnArrangedLayoutOpensAgainAsItWasSeen) {
  struct Case {
    const char* name;
    std::function<void(Placement&)> arrange;
  };
  const Case cases[] = {
      {"Window > Cascade", [](Placement& t) { ASSERT_NO_FATAL_FAILURE(t.Cascade()); }},
      {"as the program opened them, the instrument's structure window moved away",
       [](Placement& t) {
         // Brought to the front from the Window menu, then dragged.
         const auto listed = t.Area()->ListedWindows();
         const auto at = std::find(listed.begin(), listed.end(), Frame(t.SynthStructure()));
         ASSERT_NE(at, listed.end()) << "the Window menu lists the instrument's structure window";
         ASSERT_NE(OpenMenu({"alt+w"}), nullptr);
         x11real::Tap(std::to_string(at - listed.begin() + 1));
         CloseMenus(t.Bar());
         ASSERT_TRUE(x11real::WaitFor([&] { return t.Area()->activeSubWindow() == Frame(t.SynthStructure()); },
                                      kPatienceMs))
             << "it comes to the front";
         ASSERT_NO_FATAL_FAILURE(DragTitleBar(t.SynthStructure(), QPoint(400, 150)));
       }},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!first) {
      // A new start on a new ensemble, not on the one saved before.
      TearDown();
      UndoSwitchedOn();
      ASSERT_NO_FATAL_FAILURE(Begin());
      Place(Canvas(), QRect(0, 0, 470, 340));
    }
    first = false;
    ASSERT_NO_FATAL_FAILURE(OpenTheWindows());
    ASSERT_NO_FATAL_FAILURE(c.arrange(*this));
    x11real::MoveTo(QPoint(4000, 4000));
    std::vector<TSeen> seen;
    for (const TWindow& w : Windows()) seen.push_back(Seen(w.find(*this)));
    Keep({}, std::string("arranged ") + c.name);
    ASSERT_NO_FATAL_FAILURE(OpenLayout(SaveAs("arranged.ens")));
    // Each frame where it was; the window in front shows its canvas where
    // it showed it (the others lie partly under it).
    const std::string picture = Keep({}, std::string("arranged opened again ") + c.name);
    for (size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(Windows()[i].name);
      TWnd* w = Windows()[i].find(*this);
      if (Area()->activeSubWindow() == Frame(w)) {
        ExpectWhereLeft(w, seen[i], picture);
      } else {
        EXPECT_EQ(Frame(w)->geometry(), seen[i].frame) << "its frame (see " << picture << ")";
      }
    }
  }
  ExpectNoMessage();
}

// ---------------------------------------------------------------------------
// A layout made in a large main window

class LargeAndSmall : public Placement {
public:
  // The size of a main window that fills the screen, where the layout is
  // made.
  static constexpr QSize kLarge{1276, 990};

  // The program quits and starts again: at a main window size the last
  // session left in the settings, or (none) at the size of a first start;
  // on a new ensemble, or on the one the last session saved last.
  enum class TOn { kNew, kLastSaved };
  void StartAgain(std::optional<QSize> main, TOn on = TOn::kNew) {
    TearDown();
    for (const char* placement : {setting::MainX, setting::MainY, setting::MainW, setting::MainH})
      DeleteSetting(TStr(placement));
    if (main) {
      const std::pair<const char*, int> stored[] = {
          {setting::MainX, 0}, {setting::MainY, 0}, {setting::MainW, main->width()}, {setting::MainH, main->height()}};
      for (const auto& [name, value] : stored) WriteSettingInt(TStr(name), uint32_t(value));
    }
    if (on == TOn::kNew) UndoSwitchedOn();
    dapp = apptest::StartAsMain(app);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(x11real::Focus(MainFrame())) << "the main window takes the keyboard";
    ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; }, kPatienceMs)) << "the start picture goes";
    ASSERT_TRUE(x11real::WaitFor([this] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs))
        << "the top structure window shows";
    ASSERT_EQ(MainFrame()->size(), main.value_or(QSize(sky::kMainDefaultW, sky::kMainDefaultH)))
        << "the main window's size at the start";
  }

  // A window dragged by its title bar to a place of the area.
  void DragTo(TWnd* w, QPoint to) {
    ASSERT_NE(Frame(w), nullptr);
    ASSERT_NO_FATAL_FAILURE(DragTitleBar(w, to - Frame(w)->pos()));
  }
  // Each window shows its title bar inside the area, to be grabbed by.
  void ExpectTitleBarsInView(const std::string& picture) {
    QWidget* room = Area()->viewport();
    for (const TWindow& w : Windows()) {
      QMdiSubWindow* f = Frame(w.find(*this));
      ASSERT_NE(f, nullptr) << w.name;
      ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(w.find(*this)); }, kPatienceMs)) << w.name << " shows";
      const int titleBar = f->widget()->y();
      EXPECT_TRUE(room->rect().contains(QRect(f->pos(), QSize(f->width(), titleBar))))
          << w.name << ": its title bar (" << ::testing::PrintToString(QRect(f->pos(), QSize(f->width(), titleBar)))
          << ") lies outside the area of " << ::testing::PrintToString(room->size()) << " (see "
          << Keep({}, picture) << ")";
    }
    Keep({}, picture);
  }
};

// Four windows laid out with the mouse in a main window as large as the
// screen and saved; opened in the main window of a first start, they show
// their title bars there, and Save Ensemble As, an Insert and its Ctrl+Z,
// and Save Ensemble As after the main window grew again each write the
// layout as it was made: opened in a large main window, every window
// stands where it was left, at its size.
TEST_F(LargeAndSmall, ALayoutMadeInALargeMainWindowSurvivesASmallOne) {
  ASSERT_NO_FATAL_FAILURE(StartAgain(kLarge));
  Place(Canvas(), QRect(0, 0, 470, 340));
  const QSize room = Area()->viewport()->size();
  // A quarter of the area for each window.
  const QPoint quarter(room.width() / 2, room.height() / 2), margin(16, 16);
  ASSERT_GE(quarter.y(), 380) << "room for two windows above each other in an area of "
                              << ::testing::PrintToString(room);

  ASSERT_NE(OpenPanel(), nullptr);
  ASSERT_NO_FATAL_FAILURE(DragTo(Panel(), QPoint(0, quarter.y()) + margin));
  KSModul* instrument = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(200, 100));
  ASSERT_NE(instrument, nullptr);
  ASSERT_NO_FATAL_FAILURE(OpenPanelOf(instrument));
  ASSERT_NO_FATAL_FAILURE(DragTo(SynthPanel(), QPoint(quarter.x(), 0) + margin));
  ASSERT_NO_FATAL_FAILURE(DragCorner(SynthPanel(), QPoint(40, 30)));
  x11real::Tap("ctrl+b");
  ASSERT_TRUE(x11real::WaitFor([this] { return SynthStructure() && Drawn(SynthStructure()); }, kPatienceMs))
      << "Goto Structure opens the instrument's structure window";
  ASSERT_NO_FATAL_FAILURE(DragTo(SynthStructure(), quarter + margin));
  ASSERT_NO_FATAL_FAILURE(DragTo(Wnd(), margin));
  ASSERT_NO_FATAL_FAILURE(DragCorner(Wnd(), QPoint(50, 24)));

  x11real::MoveTo(QPoint(4000, 4000));
  std::vector<TSeen> left;
  for (const TWindow& w : Windows()) {
    left.push_back(Seen(w.find(*this)));
    EXPECT_TRUE(QRect(QPoint(0, 0), room).contains(left.back().frame)) << w.name << " lies whole in the area";
    for (size_t i = 0; i + 1 < left.size(); ++i)
      ASSERT_FALSE(left[i].frame.intersects(left.back().frame)) << w.name << " lies beside the others";
  }
  Keep({}, "layout_made");
  const std::string made = SaveAs("made.ens");

  // The main window of a first start; the ensemble opened in it.
  ASSERT_NO_FATAL_FAILURE(StartAgain(std::nullopt));
  ASSERT_NO_FATAL_FAILURE(OpenLayout(made));
  ExpectTitleBarsInView("layout_small");
  for (size_t i = 0; i < left.size(); ++i)
    EXPECT_NE(Frame(Windows()[i].find(*this))->geometry(), left[i].frame)
        << Windows()[i].name << " is moved into the small area";
  const std::string small = SaveAs("small.ens");

  // An Insert into the structure window, brought to the front from the
  // Window menu, and its Ctrl+Z.
  const auto listed = Area()->ListedWindows();
  const auto at = std::find(listed.begin(), listed.end(), Frame(Wnd()));
  ASSERT_NE(at, listed.end()) << "the Window menu lists the structure window";
  ASSERT_NE(OpenMenu({"alt+w"}), nullptr);
  x11real::Tap(std::to_string(at - listed.begin() + 1));
  CloseMenus(Bar());
  ASSERT_TRUE(x11real::WaitFor([this] { return Area()->currentSubWindow() == Frame(Wnd()); }, kPatienceMs))
      << "the structure window comes to the front";
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(40, 40)), nullptr);
  const int32_t with = Top()->GetChildCount();
  ASSERT_TRUE(x11real::Focus(MainFrame()));
  x11real::Tap("ctrl+z");
  ASSERT_TRUE(x11real::WaitFor([&] { return Top()->GetChildCount() == with - 1 && AllDrawn(); }, kPatienceMs))
      << "Ctrl+Z takes the Sawtooth out, and the windows show";
  x11real::MoveTo(QPoint(4000, 4000));
  ExpectTitleBarsInView("layout_small_undone");
  const std::string undone = SaveAs("undone.ens");

  // The main window moved to the screen's corner and made as large as the
  // layout's again: the windows the program moved into view go back where
  // they were left.
  x11real::PlaceOnServer(MainFrame(), QRect(QPoint(0, 0), kLarge));
  ASSERT_TRUE(x11real::WaitFor([this] { return MainFrame()->geometry() == QRect(QPoint(0, 0), kLarge); }, kPatienceMs))
      << "the main window grows to fill the screen";
  for (size_t i = 0; i < left.size(); ++i) {
    SCOPED_TRACE(Windows()[i].name);
    ExpectWhereLeft(Windows()[i].find(*this), left[i], "layout_grown_" + std::to_string(i));
  }
  const std::string grown = SaveAs("grown.ens");

  // In the large main window of the next start, each file shows the layout
  // as it was made.
  ASSERT_NO_FATAL_FAILURE(StartAgain(kLarge));
  for (const auto& [saved, name] : {std::pair{small, "saved in the small main window"},
                                    std::pair{undone, "after Ctrl+Z in the small main window"},
                                    std::pair{grown, "saved after the main window grew"}}) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(OpenLayout(saved));
    for (size_t i = 0; i < left.size(); ++i) {
      SCOPED_TRACE(Windows()[i].name);
      ExpectWhereLeft(Windows()[i].find(*this), left[i], std::string("layout_reopened_") + name + std::to_string(i));
    }
  }
  ExpectNoMessage();
}

// A layout made with Window > Cascade in a main window as large as the
// screen, saved, and opened again by the next start in a main window of
// 600x330, too low for the windows: once the tool boxes have taken their
// room, the program has moved each window into the area, its title bar
// there, and a click on each title bar brings that window to the front,
// from the one under the front window down.
TEST_F(LargeAndSmall, ACascadeOpenedAtAStartInASmallMainWindowShowsEveryTitleBarToClick) {
  ASSERT_NO_FATAL_FAILURE(StartAgain(kLarge));
  Place(Canvas(), QRect(0, 0, 470, 340));
  ASSERT_NO_FATAL_FAILURE(OpenTheWindows());
  ASSERT_NO_FATAL_FAILURE(Cascade());
  Keep({}, "cascade_made");
  std::vector<int> heights;
  for (const TWindow& w : Windows()) heights.push_back(Frame(w.find(*this))->height());
  const int lowest = *std::min_element(heights.begin(), heights.end());
  SaveAs("cascade.ens");

  ASSERT_NO_FATAL_FAILURE(StartAgain(QSize(600, 330), TOn::kLastSaved));
  ASSERT_TRUE(x11real::WaitFor([this] {
    const QList<QDockWidget*> boxes = MainFrame()->findChildren<QDockWidget*>();
    return AllDrawn() && !boxes.isEmpty() &&
           std::all_of(boxes.begin(), boxes.end(), [](QDockWidget* d) { return d->isVisible(); });
  }, kPatienceMs)) << "the windows open with the ensemble, and the tool boxes show";
  apptest::Settle();
  ASSERT_LT(Area()->viewport()->height(), lowest) << "the area is lower than the windows";
  x11real::MoveTo(QPoint(4000, 4000));
  ExpectTitleBarsInView("cascade_small");
  const QList<QMdiSubWindow*> stack = Area()->subWindowList(QMdiArea::StackingOrder);
  ASSERT_EQ(stack.size(), qsizetype(Windows().size()));
  const std::string picture = Keep({}, "cascade_small");
  for (qsizetype i = stack.size() - 2; i >= 0; --i) {
    QMdiSubWindow* f = stack[i];
    TWnd* w = nullptr;
    for (const TWindow& each : Windows())
      if (Frame(each.find(*this)) == f) w = each.find(*this);
    ASSERT_NE(w, nullptr);
    x11real::Click(TitleBar(w));
    EXPECT_TRUE(x11real::WaitFor([&] { return Area()->activeSubWindow() == f; }, kPatienceMs))
        << "a click on the title bar of " << f->windowTitle().toStdString() << " at "
        << ::testing::PrintToString(f->geometry()) << " brings it to the front (see " << picture << ")";
  }
  ExpectNoMessage();
}

// ---------------------------------------------------------------------------
// Damaged sizes

// The bytes of 32-bit words as the ensemble file holds them.
std::string Words(const std::vector<int32_t>& words) {
  std::string bytes;
  for (int32_t w : words) {
    const auto u = static_cast<uint32_t>(w);
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((u >> (8 * b)) & 0xFF);
  }
  return bytes;
}
std::vector<int32_t> Words(const TPnt& p, const TArea& a) {
  return {p.X(), p.Y(), a.Left(), a.Top(), a.Right(), a.Bottom()};
}

// An ensemble whose panel was left beyond the right and lower edges of
// this screen, at a size wider than it, as on a larger screen: File > Open
// shows the panel with its title bar in the area, and Save Ensemble As
// writes its place and size as they were read.
TEST_F(Placement, APlaceBeyondTheScreenIsShownInViewAndSavedAsRead) {
  ASSERT_NE(OpenPanel(), nullptr);
  const auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string bytes = bytesOf(SaveAs("here.ens"));
  const std::string stored = Words(Words(Top()->GetPanelWndPos(), Top()->GetPanelWndArea()));
  const size_t at = bytes.find(stored);
  ASSERT_NE(at, std::string::npos) << "the panel's place as written";
  ASSERT_EQ(bytes.find(stored, at + 1), std::string::npos) << "one place like it";
  const QRect screen = x11real::ScreenRect();
  const std::string beyond =
      Words(Words(TPnt(screen.width() + 700, screen.height() + 300), TArea(0, 0, screen.width() + 200, 300)));
  std::string changed = bytes;
  changed.replace(at, stored.size(), beyond);
  const std::string path = home + "/beyond.ens";
  std::ofstream(path, std::ios::binary) << changed;

  ASSERT_NO_FATAL_FAILURE(NewThenOpen(path));
  ASSERT_TRUE(x11real::WaitFor([&] { return Panel() && Drawn(Panel()); }, kPatienceMs)) << "the panel opens with it";
  x11real::MoveTo(QPoint(4000, 4000));
  QMdiSubWindow* f = Frame(Panel());
  const QRect titleBar(f->pos(), QSize(std::min(f->width(), Area()->viewport()->width()), f->widget()->y()));
  const std::string picture = Keep({}, "beyond_opened");
  EXPECT_TRUE(Area()->viewport()->rect().contains(titleBar)) << "its title bar lies in the area (see " << picture << ")";
  const std::string again = bytesOf(SaveAs("beyond-again.ens"));
  EXPECT_NE(again.find(beyond), std::string::npos) << "the panel's place and size as they were read";
  ExpectNoMessage();
}

// An ensemble saved with its panel and structure window open, then the
// sizes of both in its window block changed to a size no window can have:
// File > Open opens each at a size it can be used at, its title bar in the
// area, and a drag on the title bar moves it.
TEST_F(Placement, AStoredSizeOfNothingOpensAWindowTheUserCanGrab) {
  ASSERT_NE(OpenPanel(), nullptr);
  const std::string saved = SaveAs("sized.ens");
  std::ifstream in(saved, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // What the writer stored of the two windows, as the window block holds it.
  std::vector<int32_t> block = Words(Top()->GetPanelWndPos(), Top()->GetPanelWndArea());
  for (int32_t w : Words(Top()->GetStructWndPos(), Top()->GetStructWndArea())) block.push_back(w);
  const std::string stored = Words(block);
  const size_t at = bytes.find(stored);
  ASSERT_NE(at, std::string::npos) << "the window block as written";
  ASSERT_EQ(bytes.find(stored, at + 1), std::string::npos) << "one window block like it";

  struct Case {
    const char* name;
    TArea area; // what both windows' views become in the file
    // A size of nothing opens at the window's first size; a size of
    // something, however small, at least as large as the user could make
    // the window with the mouse.
    bool first;
  };
  const Case cases[] = {
      {"zero", TArea(0, 0, 0, 0), true},
      {"negative", TArea(0, 0, -480, -240), true},
      {"inverted", TArea(500, 400, 20, 10), true},
      {"one pixel", TArea(0, 0, 1, 1), false},
  };
  // The sizes a panel and a structure window first open with.
  const QSize firstPanel(480, 240), firstStructure(450, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each window's view: the four words after its position.
    std::vector<int32_t> damaged = block;
    for (size_t view : {size_t(2), size_t(8)}) {
      damaged[view] = c.area.Left();
      damaged[view + 1] = c.area.Top();
      damaged[view + 2] = c.area.Right();
      damaged[view + 3] = c.area.Bottom();
    }
    std::string changed = bytes;
    changed.replace(at, stored.size(), Words(damaged));
    std::string file = c.name;
    std::replace(file.begin(), file.end(), ' ', '-');
    const std::string path = home + "/sized-" + file + ".ens";
    std::ofstream(path, std::ios::binary) << changed;
    ASSERT_NO_FATAL_FAILURE(NewThenOpen(path));
    ASSERT_TRUE(x11real::WaitFor([&] { return Panel() && Drawn(Panel()); }, kPatienceMs)) << "the panel opens with it";
    x11real::MoveTo(QPoint(4000, 4000));
    QWidget* room = Area()->viewport();
    for (TWnd* w : {Panel(), static_cast<TWnd*>(Wnd())}) {
      QMdiSubWindow* f = Frame(w);
      const std::string title = f->windowTitle().toStdString();
      SCOPED_TRACE(title);
      if (c.first) {
        EXPECT_EQ(w->GetDWnd()->size(), w == Panel() ? firstPanel : firstStructure) << "it opens at its first size";
      } else {
        const QSize least = f->minimumSizeHint();
        EXPECT_TRUE(f->width() >= least.width() && f->height() >= least.height())
            << "its frame of " << f->width() << "x" << f->height() << " is no smaller than the mouse can make it ("
            << least.width() << "x" << least.height() << ")";
      }
      const int titleBar = w->GetDWnd()->mapTo(f, QPoint(0, 0)).y();
      EXPECT_GT(titleBar, 10) << "it shows its title bar";
      EXPECT_TRUE(room->rect().contains(QRect(f->pos(), QSize(f->width(), titleBar)))) << "its title bar lies in the area";
      // The user grabs it by its title bar and moves it; in front, it
      // shows its canvas whole.
      const QPoint by(f->x() > 60 ? -40 : 40, f->y() > 60 ? -30 : 30);
      ASSERT_NO_FATAL_FAILURE(DragTitleBar(w, by));
      ASSERT_TRUE(x11real::WaitFor([&] { return Area()->activeSubWindow() == f; }, kPatienceMs)) << "it comes up";
      x11real::MoveTo(QPoint(4000, 4000));
      const TSeen seen = Seen(w);
      EXPECT_TRUE(x11real::WaitFor([&] { return ScreenShows(seen.canvas, w->GetDWnd()); }, kPatienceMs))
          << "the screen shows its canvas (see " << Keep({}, "sized_" + file) << ")";
    }
    Keep({}, "sized_moved_" + file);
  }
  ExpectNoMessage();
}

} // namespace
