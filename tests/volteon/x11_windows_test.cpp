// Windows as a person meets them on the X server: each one opens where it
// can be seen and fully drawn, also while the area shows its windows
// maximized; the first structure window lies whole in the main window at
// the first start, and every control of the tool boxes is reached there
// through the "››" of a box too narrow for them; a main window stored
// larger than the screen lies whole on it; the window that has the keyboard decides which instrument
// the Instrument Control Box shows and the computer keyboard plays, also
// right after an ensemble opened; and the Window menu lists the open
// windows and brings the one chosen to the front.
#include "tests/volteon/x11_session.h"
#include "tests/volteon/x11_screen.h"
#include "tests/volteon/x11_wm.h"

#include "platform/guihost.h"
#include "src/base/system.h"
#include "src/engine/audioio.h"
#include "src/engine/module_types.h"
#include "src/mod/instr.h"
#include "src/volteon/commands.h"
#include "pc/sky/toolwnd.h"
#include "src/volteon/ctrlbox.h"

#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Sizes and rectangles as a person reads them in a failure.
void PrintTo(const QSize& s, std::ostream* out) { *out << s.width() << "x" << s.height(); }
void PrintTo(const QRect& r, std::ostream* out) {
  *out << r.width() << "x" << r.height() << " at " << r.x() << "," << r.y();
}

namespace {

class Windows : public x11session::Session {
protected:
  void SetUp() override {
    Session::SetUp();
    // Every start here is on a new ensemble, not on one a test before opened.
    DeleteSetting(TStr(setting::LastEnsPath));
  }

public:
  // A module of a type put into a structure, as the Insert menu does it.
  KSModul* Insert(KSModul* into, TModuleType type, const char* label) {
    KSModul* m = nullptr;
    {
      TUpdateBracket bracket;
      TStructureChange change(into);
      m = into->InsertModule(type, kPlaceNext);
    }
    EXPECT_NE(m, nullptr) << label;
    if (!m) return nullptr;
    m->SetLabel(TStr(label));
    if (auto* box = dynamic_cast<TTView*>(m->GetBoxView())) {
      TUpdateBracket bracket;
      box->Invalidate();
    }
    x11real::RunFor(50);
    return m;
  }
  // The voices an instrument plays, as the engine holds them.
  static int32_t Playing(KInstr* instr) {
    TLockGuard guard(EngineCriticalSection());
    return instr->GetPlayingVoiceCount();
  }
  static TWnd* StructWndOf(KSModul* m) { return m ? dynamic_cast<TWnd*>(m->GetStructWnd()) : nullptr; }
  static TWnd* PanelWndOf(KSModul* m) { return m ? dynamic_cast<TWnd*>(m->GetPanelWnd()) : nullptr; }

  // The middle of a window's title bar on the screen.
  static QPoint TitleBar(TWnd* w) {
    QMdiSubWindow* f = FrameOf(w);
    return x11real::Global(f, QPoint(f->width() / 2, f->widget()->y() / 2));
  }
  // A point of a module's box on the screen.
  static QPoint BoxPoint(KSModul* m) {
    auto* box = dynamic_cast<TTView*>(m->GetBoxView());
    TWnd* w = StructWndOf(m->GetParent());
    if (!box || !w) return {};
    const TArea a = box->GetArea();
    const TPnt scroll = w->GetDWnd()->ScrollPos();
    return x11real::Global(w->GetDWnd()->viewport(), QPoint((a.Left() + a.Right()) / 2 - scroll.X(),
                                                             (a.Top() + a.Bottom()) / 2 - scroll.Y()));
  }
  // A point of a window's empty canvas (its bottom right corner).
  static QPoint EmptyCanvas(TWnd* w) {
    QWidget* port = w->GetDWnd()->viewport();
    return x11real::Global(port, QPoint(port->width() - 6, port->height() - 6));
  }

  // A fresh machine's first start, the main window at the place and size
  // main gives it, the tool boxes and the top structure window shown.
  void StartFirstTime() {
    // A settings folder no earlier start in this process wrote to.
    setenv("QUORVEX_SETTINGS_DIR", testkit::TempDir("x11-first-settings").c_str(), 1);
    OpenSettings(TStr(kProductKey));
    WriteSettingStr(TStr(setting::TmpDir), TStr(testkit::TempDir("x11-first-tmp").c_str()));
    for (const char* placement : {setting::MainX, setting::MainY, setting::MainW, setting::MainH})
      ASSERT_EQ(ReadSettingInt(TStr(placement), 0xFFFFFFFFu), 0xFFFFFFFFu) << placement << ": the settings are fresh";
    dapp = apptest::StartAsMain(app);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(x11real::Focus(MainFrame())) << "the main window shows";
    auto boxesShown = [this] {
      const QList<QDockWidget*> boxes = MainFrame()->findChildren<QDockWidget*>();
      return !boxes.isEmpty() && std::all_of(boxes.begin(), boxes.end(), [](QDockWidget* d) { return d->isVisible(); });
    };
    ASSERT_TRUE(x11real::WaitFor([&] { return boxesShown() && Drawn(TopWnd()); }))
        << "the tool boxes and the top structure window show";
    EXPECT_EQ(MainFrame()->size(), QSize(sky::kMainDefaultW, sky::kMainDefaultH)) << "the main window's first size";
  }

  static void DoubleClick(QPoint at) {
    x11real::Click(at);
    x11real::RunFor(30);
    x11real::Click(at);
  }
  // A double click on its title bar maximizes a window.
  void Maximize(TWnd* w) {
    ASSERT_TRUE(Drawn(w));
    QMdiSubWindow* f = FrameOf(w);
    DoubleClick(TitleBar(w));
    ASSERT_TRUE(x11real::WaitFor([f] { return f->isMaximized(); })) << "the double click maximizes the window";
  }
  // A maximized window's close button sits at the right end of the menu bar.
  void CloseMaximized(TWnd* w) {
    QMdiSubWindow* f = FrameOf(w);
    ASSERT_TRUE(f && f->isMaximized());
    QWidget* buttons = MainFrame()->menuBar()->cornerWidget(Qt::TopRightCorner);
    ASSERT_NE(buttons, nullptr) << "a maximized window's buttons show in the menu bar";
    QPointer<QMdiSubWindow> frame(f);
    x11real::Click(x11real::Global(buttons, QPoint(buttons->width() - 8, buttons->height() / 2)));
    ASSERT_TRUE(x11real::WaitFor([&frame] { return !frame; })) << "the window closes";
  }

  // The screen over a canvas shows what it holds: nothing else lies over it.
  static bool ScreenShowsCanvas(DWnd* canvas) {
    const QImage& back = canvas->BackBuffer();
    if (back.isNull() || canvas->viewport()->size() != back.size() || !canvas->viewport()->isVisible()) return false;
    const QImage seen = x11real::Grab(canvas->viewport());
    if (seen.size() != back.size()) return false;
    int64_t differ = 0;
    for (int y = 0; y < seen.height(); ++y)
      for (int x = 0; x < seen.width(); ++x)
        if ((seen.pixel(x, y) & 0xFFFFFF) != (back.pixel(x, y) & 0xFFFFFF)) ++differ;
    return differ * 100 <= int64_t(seen.width()) * seen.height(); // a hint or a caret at most
  }

  // The screen over the area shows the window as the user must see it:
  // maximized, it fills the area, its canvas showing what it holds and the
  // caption naming it; else it stands in the area with its title bar.
  void ExpectShown(TWnd* w, const std::string& shot) {
    ASSERT_NE(w, nullptr);
    QMdiSubWindow* f = FrameOf(w);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Area()->activeSubWindow(), f) << "the window opened is the active one";
    QWidget* port = Area()->viewport();
    DWnd* canvas = w->GetDWnd();
    const QString title = f->windowTitle();
    // What the canvas holds is what the screen shows over it, once the
    // server has had the program's drawing.
    const bool drawn = x11real::WaitFor([canvas] { return ScreenShowsCanvas(canvas); });
    Shot(MainFrame(), shot);
    EXPECT_TRUE(drawn) << title.toStdString() << ": the screen over its canvas is not what it holds";
    if (f->isMaximized()) {
      EXPECT_EQ(f->geometry(), port->rect()) << title.toStdString() << " is maximized and fills the area";
      EXPECT_EQ(canvas->size(), port->size());
      EXPECT_EQ(MainFrame()->windowTitle(), QStringLiteral("Volteon - Untitled.ens - [%1]").arg(title));
    } else {
      const int titleBar = canvas->mapTo(f, QPoint(0, 0)).y();
      EXPECT_GT(titleBar, 0) << title.toStdString() << " shows its title bar";
      EXPECT_TRUE(port->rect().contains(QRect(f->pos(), QSize(f->width(), titleBar))))
          << title.toStdString() << ": its title bar lies in the area";
      EXPECT_EQ(MainFrame()->windowTitle(), QStringLiteral("Volteon - Untitled.ens"));
    }
  }
};

// ---------------------------------------------------------------------------
// Windows open visible

// A window opened while the area shows a maximized one: by Goto Panel after
// the maximized panel was closed, by a maximized panel's Parent, by a
// double click on a macro in a maximized structure window, and one already
// open that Goto Panel brings up.
TEST_F(Windows, AWindowOpenedWhileTheAreaIsMaximizedIsShownMaximizedAndDrawn) {
  struct Case {
    const char* name;
    // Gets the area to show a maximized window.
    std::function<void(Windows&)> maximize;
    // Opens a window as the user does; answers the window that must show.
    std::function<TWnd*(Windows&)> open;
    // Its canvas as a window of its own: the size a new one gets.
    QSize normal;
  };
  const QSize panel(480, 240), structure(450, 300);
  auto gotoPanel = [](Windows& t) {
    x11real::Tap("ctrl+b");
    return x11real::WaitFor([&t] { return PanelWndOf(t.Top()) != nullptr; }) ? PanelWndOf(t.Top()) : nullptr;
  };
  const Case cases[] = {
      {"a maximized panel closed, Goto Panel",
       [gotoPanel](Windows& t) {
         ASSERT_NE(gotoPanel(t), nullptr);
         ASSERT_NO_FATAL_FAILURE(t.Maximize(PanelWndOf(t.Top())));
         ASSERT_NO_FATAL_FAILURE(t.CloseMaximized(PanelWndOf(t.Top())));
         ASSERT_EQ(PanelWndOf(t.Top()), nullptr);
       },
       gotoPanel, panel},
      {"Parent of a maximized instrument panel",
       [](Windows& t) {
         KSModul* synth = t.Insert(t.Top(), kTypeInstrument, "Synth");
         ASSERT_NE(synth, nullptr);
         DoubleClick(BoxPoint(synth)); // an instrument's box opens its panel
         ASSERT_TRUE(x11real::WaitFor([synth] { return Drawn(PanelWndOf(synth)); })) << "the Synth panel opens";
         ASSERT_NO_FATAL_FAILURE(t.Maximize(PanelWndOf(synth)));
       },
       [](Windows& t) -> TWnd* {
         x11real::Tap("ctrl+p");
         return x11real::WaitFor([&t] { return PanelWndOf(t.Top()) != nullptr; }) ? PanelWndOf(t.Top()) : nullptr;
       },
       panel},
      {"a macro opened from a maximized structure window",
       [](Windows& t) {
         ASSERT_NE(t.Insert(t.Top(), kTypeMacro, "Filters"), nullptr);
         ASSERT_NO_FATAL_FAILURE(t.Maximize(t.TopWnd()));
       },
       [](Windows& t) -> TWnd* {
         KSModul* macro = t.Top()->GetChild(t.Top()->GetChildCount() - 1);
         DoubleClick(BoxPoint(macro)); // a macro's box opens its structure
         return x11real::WaitFor([macro] { return StructWndOf(macro) != nullptr; }) ? StructWndOf(macro) : nullptr;
       },
       structure},
      {"an open panel brought up from a maximized structure window",
       [gotoPanel](Windows& t) {
         ASSERT_NE(gotoPanel(t), nullptr);
         x11real::Click(EmptyCanvas(t.TopWnd())); // below the panel
         ASSERT_TRUE(x11real::WaitFor([&t] { return t.Area()->activeSubWindow() == FrameOf(t.TopWnd()); }));
         ASSERT_NO_FATAL_FAILURE(t.Maximize(t.TopWnd()));
       },
       gotoPanel, panel},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(c.maximize(*this));
    TWnd* opened = c.open(*this);
    ASSERT_NE(opened, nullptr) << "the window opens";
    ExpectShown(opened, "windows_open_maximized_" + std::to_string(++n) + ".png");
    // Restored, it has the size it has as a window of its own.
    QMdiSubWindow* f = FrameOf(opened);
    if (f->isMaximized()) {
      f->showNormal();
      ASSERT_TRUE(x11real::WaitFor([f] { return !f->isMaximized(); }));
      ExpectShown(opened, "windows_open_restored_" + std::to_string(n) + ".png");
    }
    EXPECT_EQ(opened->GetDWnd()->size(), c.normal) << "as a window of its own";
    dapp.reset();
    app = nullptr;
    apptest::Settle();
  }
}

// ---------------------------------------------------------------------------
// The current instrument follows the active window

// A nested instrument's windows make it the current instrument, however
// they became active: the Instrument Control Box names it and the computer
// keyboard plays it; the top structure window makes the ensemble current.
TEST_F(Windows, TheCurrentInstrumentFollowsTheActiveWindow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  KInstr* ensemble = Top()->GetOwnInstr();
  KSModul* synth = Insert(Top(), kTypeInstrument, "Synth");
  ASSERT_NE(synth, nullptr);
  KInstr* nested = synth->GetOwnInstr();
  ASSERT_NE(nested, nullptr);
  {
    TUpdateBracket bracket;
    nested->SetMidiChannel(2); // so that the notes show which instrument got them
  }
  auto* list = MainFrame()->findChild<QComboBox*>(QStringLiteral("ctl%1").arg(boxid::kInstrList));
  ASSERT_NE(list, nullptr);

  struct Step {
    const char* name;
    std::function<void()> act;
    KInstr* current;
    const char* shown;
  };
  const Step steps[] = {
      {"its panel, opened by a double click on its box",
       [&] {
         DoubleClick(BoxPoint(synth));
         ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(PanelWndOf(synth)); }));
       },
       nested, "Synth"},
      {"its structure, opened by Goto Structure from its panel",
       [&] {
         x11real::Tap("ctrl+b");
         ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(StructWndOf(synth)); }));
       },
       nested, "Synth"},
      {"Window > Tile", [&] { apptest::ChooseMenuItem(MainFrame()->menuBar(), cmd::kTile); }, nested, "Synth"},
      {"the top structure window, clicked",
       [&] { x11real::Click(EmptyCanvas(TopWnd())); }, ensemble, "Ensemble"},
      {"its structure window, clicked on its empty canvas",
       [&] { x11real::Click(EmptyCanvas(StructWndOf(synth))); }, nested, "Synth"},
      {"the top structure window, its title bar clicked",
       [&] { x11real::Click(TitleBar(TopWnd())); }, ensemble, "Ensemble"},
      {"its structure window, its title bar clicked",
       [&] { x11real::Click(TitleBar(StructWndOf(synth))); }, nested, "Synth"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_NO_FATAL_FAILURE(s.act());
    EXPECT_TRUE(x11real::WaitFor([&] { return app->GetCurrentInstr() == s.current; }))
        << "the current instrument is " << (app->GetCurrentInstr() == ensemble ? "the ensemble" : "another");
    EXPECT_TRUE(x11real::WaitFor([&] { return list->currentText() == QLatin1String(s.shown); }))
        << "the Instrument Control Box shows " << list->currentText().toStdString();
    // Z plays the current instrument, and only it.
    KInstr* other = s.current == nested ? ensemble : nested;
    x11real::KeyDown("z");
    EXPECT_TRUE(x11real::WaitFor([&] { return Playing(s.current) > 0; })) << "Z plays it";
    EXPECT_EQ(Playing(other), 0) << "and not the other instrument";
    x11real::KeyUp("z");
    EXPECT_TRUE(x11real::WaitFor([&] { return app->HeldNote(0x2C) < 0; }));
  }
}

// ---------------------------------------------------------------------------
// The first start

// A fresh machine's first start, the main window at the place and size main
// gives it: once the tool boxes have taken their room, the top structure
// window lies whole in the MDI area, and the screen shows all of it (its
// lower edge is not cut off by the main window's).
TEST_F(Windows, TheFirstStructureWindowLiesWholeInTheMainWindowAtTheFirstStart) {
  ASSERT_NO_FATAL_FAILURE(StartFirstTime());
  QMdiSubWindow* frame = FrameOf(TopWnd());
  QWidget* port = Area()->viewport();
  const QRect area(port->mapToGlobal(QPoint(0, 0)), port->size());
  const QRect window(frame->mapToGlobal(QPoint(0, 0)), frame->size());
  Shot(MainFrame(), "x11_first_start.png");
  EXPECT_TRUE(area.contains(window)) << "the structure window (" << ::testing::PrintToString(window)
                                     << ") lies in the area (" << ::testing::PrintToString(area) << ")";
  // The screen over the window shows the window, down to its lower edge.
  const QImage drawn = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QImage seen;
  const bool whole = x11real::WaitFor([&] {
    seen = x11real::Grab(window).convertToFormat(QImage::Format_RGB32);
    if (seen.size() != drawn.size()) return false;
    for (int y = seen.height() - 4; y < seen.height(); ++y) {
      int differ = 0;
      for (int x = 0; x < seen.width(); ++x)
        if ((seen.pixel(x, y) & 0xFFFFFF) != (drawn.pixel(x, y) & 0xFFFFFF)) ++differ;
      if (differ * 20 > seen.width()) return false;
    }
    return true;
  });
  skytest::SaveShot(seen, "x11_first_start_window_seen.png");
  EXPECT_TRUE(whole) << "the screen does not show the structure window's lower edge";
}

// At the first start's size both tool boxes are narrower than their
// controls and end in "››". A click on it shows, on the screen, every
// control the box hides; the up arrow beside the Number of Voices raises
// the current instrument's voices to 2, the one beside the tempo the BPM to
// 121, each field showing it; Esc closes the pop-up, and the box holds its
// controls again, the same ones hidden.
TEST_F(Windows, AtTheFirstStartEveryControlOfTheBoxesIsReachedThroughTheirMoreButton) {
  ASSERT_NO_FATAL_FAILURE(StartFirstTime());
  ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; })) << "the start picture goes";
  TToolWnd* tools = AsCtrlBox(app->GetCtrlBox());
  ASSERT_NE(tools, nullptr);
  KInstr* instr = app->GetCurrentInstr();
  ASSERT_NE(instr, nullptr) << "the ensemble's instrument is the current one";
  auto* audio = dynamic_cast<TAudioInOut*>(Ens()->GetAudio());
  ASSERT_NE(audio, nullptr);
  struct Row {
    const char* box;
    int which;
    int32_t field, spin;
    std::function<float()> value;
    float raised;
  };
  const Row rows[] = {
      {"the Instrument Control Box", toolbox::kInstrument, boxid::kVoices, boxid::kVoicesSpin,
       [&] { return float(instr->GetVoices()); }, 2.0f},
      {"the Ensemble Control Box", toolbox::kEnsemble, boxid::kTempo, boxid::kTempoSpin,
       [&] { return audio->GetTempo(); }, 121.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box);
    QDockWidget* dock = tools->GetDToolWnd()->Dock(row.which);
    QToolButton* more = tools->GetDToolWnd()->MoreButton(row.which);
    ASSERT_TRUE(dock && more);
    auto* bar = qobject_cast<QToolBar*>(dock->widget());
    auto* shows = dock->findChild<QLabel*>(QStringLiteral("ctl%1").arg(row.field));
    QWidget* arrows = dock->findChild<QWidget*>(QStringLiteral("ctl%1").arg(row.spin));
    ASSERT_TRUE(bar && shows && arrows);
    auto* up = arrows->findChild<QToolButton*>(QStringLiteral("up"));
    ASSERT_NE(up, nullptr);
    // The controls the box has no room for.
    auto hiddenInBar = [bar] {
      std::vector<QWidget*> hidden;
      for (QAction* a : bar->actions())
        if (QWidget* w = bar->widgetForAction(a); w && w->isHidden()) hidden.push_back(w);
      return hidden;
    };
    ASSERT_TRUE(x11real::WaitFor([&] { return more->isVisible() && arrows->isHidden(); }))
        << "at the first start the box ends in \"››\" and hides the field";
    const std::vector<QWidget*> hidden = hiddenInBar();
    const float before = row.value();

    x11real::Click(x11real::Global(more, more->rect().center()));
    QWidget* popup = nullptr;
    const QRect screen = x11real::ScreenRect();
    const bool shown = x11real::WaitFor([&] {
      popup = QApplication::activePopupWidget();
      return popup && popup->windowHandle() && popup->windowHandle()->isExposed() &&
             std::all_of(hidden.begin(), hidden.end(), [&](QWidget* w) {
               return w->isVisible() && w->window() == popup &&
                      screen.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
             });
    });
    // The box and its pop-up as the screen shows them.
    const QRect seen = popup ? QRect(dock->mapToGlobal(QPoint(0, 0)), dock->size())
                                   .united(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()))
                             : QRect(dock->mapToGlobal(QPoint(0, 0)), dock->size());
    std::printf("picture: %s\n",
                skytest::SaveShot(x11real::Grab(seen), std::string("x11_more_") + dock->objectName().toStdString() + ".png")
                    .c_str());
    ASSERT_TRUE(shown) << "\"››\" shows every control the box hides, on the screen";

    x11real::Click(x11real::Global(up, up->rect().center()));
    const QString raised = QString::number(double(row.raised));
    EXPECT_TRUE(x11real::WaitFor([&] {
      return row.value() == row.raised && shows->text() == raised &&
             x11screen::Strokes(x11real::Grab(shows)) == x11screen::Strokes(shows->grab().toImage());
    })) << "the up arrow raises the value from " << before << " to " << row.raised << ", and the field shows "
        << shows->text().toStdString();

    x11real::Tap("Escape");
    EXPECT_TRUE(x11real::WaitFor([&] {
      return QApplication::activePopupWidget() == nullptr && shows->parentWidget() == bar && more->isVisible();
    })) << "Esc closes the pop-up and the controls go back into the box";
    EXPECT_EQ(hiddenInBar(), hidden) << "the box hides the same controls as before";
  }
}

// ---------------------------------------------------------------------------
// A main window stored larger than the screen

// Stored 16777215 pixels wide and high at its first place: it opens cut to
// the screen and lying whole on it, with the frame a window manager puts
// around it.
TEST_F(Windows, AMainWindowStoredLargerThanTheScreenLiesWholeOnIt) {
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "on the bare server");
    const std::unique_ptr<x11wm::WindowManager> wm = x11wm::WindowManagerIf(managed);
    ASSERT_TRUE(!wm || wm->Managing()) << "openbox runs";
    constexpr uint32_t kHuge = 16777215;
    const std::pair<const char*, uint32_t> stored[] = {
        {setting::MainX, 40}, {setting::MainY, 40}, {setting::MainW, kHuge}, {setting::MainH, kHuge}};
    for (const auto& [name, value] : stored) WriteSettingInt(TStr(name), value);
    dapp = apptest::StartAsMain(app);
    ASSERT_NE(app, nullptr);
    QMainWindow* frame = MainFrame();
    const QRect screen = x11real::ScreenRect();
    QRect shown;
    // The window manager frames the window a little after it shows.
    const bool whole = x11real::WaitFor([&] {
      shown = x11real::FrameOnServer(frame);
      return frame->windowHandle() && frame->windowHandle()->isExposed() && screen.contains(shown) &&
             (!managed || shown.size() != frame->size());
    });
    // The whole screen, with the frame a window manager drew around the window.
    x11real::WaitFor([] { return GetStartDlg() == nullptr; });
    skytest::SaveShot(x11real::Grab(screen), managed ? "x11_main_huge_managed.png" : "x11_main_huge.png");
    EXPECT_TRUE(whole) << "the window's frame (" << ::testing::PrintToString(shown) << ") lies on the screen ("
                       << ::testing::PrintToString(screen) << ")";
    EXPECT_GE(shown.width() * 2, screen.width()) << "cut to the screen, not shrunk to a small window";
    dapp.reset();
    app = nullptr;
    apptest::Settle();
  }
}

// ---------------------------------------------------------------------------
// After an open

// An ensemble stored with the panel of its instrument Synth in front opens
// with that panel in front and Synth current: the Instrument Control Box
// names it on the screen before the user clicks anywhere, and the computer
// keyboard plays it; by File > Open and from the command line, on the bare
// server and under a window manager (which hands the keyboard to windows in
// its own way).
TEST_F(Windows, AnOpenedEnsembleShowsTheInstrumentOfTheWindowInFront) {
  const std::string folder = testkit::TempDir("x11-open-front");
  auto listOf = [](QMainWindow* frame) {
    return frame->findChild<QComboBox*>(QStringLiteral("ctl%1").arg(boxid::kInstrList));
  };
  auto synthOf = [](KSModul* top) -> KSModul* {
    for (int32_t i = 0; i < top->GetChildCount(); ++i)
      if (top->GetChild(i)->GetLabel() == TStr("Synth")) return top->GetChild(i);
    return nullptr;
  };
  // The strokes the screen shows of a control (its text), once they have
  // stopped changing.
  auto shown = [](const QWidget* w) { return x11screen::Strokes(x11real::Grab(w)); };
  auto steady = [&](const QWidget* w) {
    QImage last = shown(w);
    x11real::WaitFor([&] {
      const QImage now = shown(w);
      return std::exchange(last, now) == now;
    });
    return last;
  };
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "on the bare server");
    const std::unique_ptr<x11wm::WindowManager> wm = x11wm::WindowManagerIf(managed);
    ASSERT_TRUE(!wm || wm->Managing()) << "openbox runs";
    // This round starts on a new ensemble, not on the one the last round opened.
    DeleteSetting(TStr(setting::LastEnsPath));
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; })) << "the start picture goes";
    QComboBox* list = listOf(MainFrame());
    ASSERT_NE(list, nullptr);
    KSModul* synth = Insert(Top(), kTypeInstrument, "Synth");
    ASSERT_NE(synth, nullptr);
    // The top structure in front: the ensemble is current, as the screen shows.
    x11real::Click(EmptyCanvas(TopWnd()));
    ASSERT_TRUE(x11real::WaitFor([&] { return list->currentText() == QLatin1String("Ensemble"); }));
    const QImage ensembleShown = steady(list);
    // Synth's panel opened by a double click on its box, then clicked into.
    DoubleClick(BoxPoint(synth));
    ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(PanelWndOf(synth)); })) << "the Synth panel opens";
    x11real::Click(EmptyCanvas(PanelWndOf(synth)));
    ASSERT_TRUE(x11real::WaitFor([&] { return list->currentText() == QLatin1String("Synth"); }));
    const QImage synthShown = steady(list);
    ASSERT_NE(synthShown, ensembleShown);
    const std::string path = folder + (managed ? "/managed.ens" : "/bare.ens");
    gui.QueueFileChoice(path);
    apptest::ChooseMenuItem(MainFrame()->menuBar(), cmd::kSaveEnsembleAs);
    ASSERT_TRUE(std::filesystem::exists(path));

    // What a person sees after an open: Synth's panel in front, Synth named.
    auto expectSynthInFront = [&](TVolteon* running, QMainWindow* frame) {
      KSModul* opened = synthOf(running->GetEnsemble()->GetTopModule());
      ASSERT_NE(opened, nullptr);
      ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(PanelWndOf(opened)); })) << "the Synth panel reopens";
      ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; })) << "the start picture goes";
      DMDIClient* area = dynamic_cast<DMainFrame*>(frame)->Client();
      QMdiSubWindow* front = area->currentSubWindow();
      EXPECT_EQ(front, FrameOf(PanelWndOf(opened)))
          << "the Synth panel is in front, not " << (front ? front->windowTitle().toStdString() : "none");
      KInstr* current = running->GetCurrentInstr();
      EXPECT_EQ(current, opened->GetOwnInstr())
          << "Synth is the current instrument, not "
          << (current && current->GetOwner() ? current->GetOwner()->GetLabel().Std() : "none");
      QComboBox* names = listOf(frame);
      ASSERT_NE(names, nullptr);
      EXPECT_TRUE(x11real::WaitFor([&] { return shown(names) == synthShown; }))
          << "the Instrument Control Box shows Synth on the screen; it holds "
          << names->currentText().toStdString();
      Shot(frame, std::string("x11_opened_") + (running == app ? "by_file_open" : "from_the_command_line") +
                      (managed ? "_managed.png" : ".png"));
    };

    // File > Open, from the top structure in front.
    x11real::Click(EmptyCanvas(TopWnd()));
    ASSERT_TRUE(x11real::WaitFor([&] { return shown(list) == ensembleShown; }));
    gui.QueueFileChoice(path);
    const size_t asked = gui.FileDialogs().size();
    x11real::Tap("ctrl+o");
    // The file opens as the dialog's answer comes, within the command.
    ASSERT_TRUE(x11real::WaitFor([&] { return gui.FileDialogs().size() > asked; })) << "Ctrl+O asks for the file";
    {
      SCOPED_TRACE("File > Open");
      expectSynthInFront(app, MainFrame());
    }
    dapp.reset();
    app = nullptr;
    apptest::Settle();

    // The file named on the command line, the program started by its main.
    std::vector<char> program{'Q', 'u', 'o', 'r', 'v', 'e', 'x', '\0'}, file(path.begin(), path.end());
    file.push_back('\0');
    char* argv[] = {program.data(), file.data()};
    const int result = sky::RunMain(2, argv, [&]() -> IApp* {
      // The program's main shows real boxes and file dialogs; this run's
      // are the test's.
      platform::SetHost(&gui);
      IApp* made = CreateApplication();
      auto* running = dynamic_cast<TVolteon*>(made);
      QTimer::singleShot(0, [&, running] {
        SCOPED_TRACE("the command line");
        expectSynthInFront(running, GetDApp()->MainFrame());
        // The later starts in this process name no file.
        running->GetCommandLineFile()->SetPath(TStr());
        running->Quit();
      });
      return made;
    });
    EXPECT_EQ(result, 0);
    platform::SetHost(&gui);
    apptest::Settle();
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// ---------------------------------------------------------------------------
// The Window menu

// Below its own items the Window menu lists the open windows in the order
// they opened, numbered, the one in front checked; the one chosen, by its
// number or by a click, comes to the front with the keyboard.
TEST_F(Windows, TheWindowMenuListsTheOpenWindowsAndBringsTheChosenOneToTheFront) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; })) << "the start picture goes";
  KSModul* synth = Insert(Top(), kTypeInstrument, "Synth");
  ASSERT_NE(synth, nullptr);
  DoubleClick(BoxPoint(synth));
  ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(PanelWndOf(synth)); })) << "the Synth panel opens";
  x11real::Tap("ctrl+b");
  ASSERT_TRUE(x11real::WaitFor([&] { return Drawn(StructWndOf(synth)); })) << "Goto Structure opens its structure";
  // Window > Cascade: the windows lie over each other.
  ASSERT_NE(x11screen::OpenMenu({"alt+w"}), nullptr);
  x11real::Tap("c");
  ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
  x11screen::CloseMenus(MainFrame()->menuBar());
  const std::vector<TWnd*> opened = {TopWnd(), PanelWndOf(synth), StructWndOf(synth)};

  struct Choice {
    const char* name;
    size_t window;
    bool byKey;
  };
  const Choice choices[] = {
      {"the first by its number", 0, true},
      {"the second by a click", 1, false},
      {"the third by its number", 2, true},
      {"the one in front again, by a click", 2, false},
      {"the first by a click", 0, false},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.name);
    QMenu* popup = x11screen::OpenMenu({"alt+w"});
    ASSERT_NE(popup, nullptr);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < opened.size(); ++i) {
      const int32_t id = cmd::kWindowListFirst + int32_t(i);
      ids.push_back(id);
      QAction* a = skytest::ActionOf(popup, id);
      ASSERT_NE(a, nullptr) << "the menu lists window " << i + 1;
      const QString caption = FrameOf(opened[i])->windowTitle();
      EXPECT_EQ(a->text(), QStringLiteral("&%1 %2").arg(i + 1).arg(caption));
      EXPECT_EQ(a->isChecked(), Area()->currentSubWindow() == FrameOf(opened[i])) << caption.toStdString();
    }
    EXPECT_EQ(skytest::ActionOf(popup, cmd::kWindowListFirst + int32_t(opened.size())), nullptr)
        << "the menu lists the open windows alone";
    size_t front = opened.size();
    for (size_t i = 0; i < opened.size(); ++i)
      if (Area()->currentSubWindow() == FrameOf(opened[i])) front = i;
    ASSERT_LT(front, opened.size()) << "one of the windows is in front";
    std::set<int32_t> seen;
    EXPECT_TRUE(x11real::WaitFor([&] {
      return (seen = x11screen::MarkedOnScreen(popup, ids)) == std::set<int32_t>{ids[front]};
    })) << "the screen marks the window in front alone; marked: " << seen.size();
    if (&c == choices) Shot(popup, "x11_window_menu_open.png");
    if (c.byKey) {
      x11real::Tap(std::to_string(c.window + 1));
      ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    } else {
      ASSERT_NO_FATAL_FAILURE(x11screen::ClickItem(popup, ids[c.window]));
    }
    x11screen::CloseMenus(MainFrame()->menuBar());
    TWnd* chosen = opened[c.window];
    EXPECT_TRUE(x11real::WaitFor([&] {
      return Area()->currentSubWindow() == FrameOf(chosen) && chosen->GetDWnd()->hasFocus();
    })) << "the window chosen is in front with the keyboard";
    const bool whole = x11real::WaitFor([&] { return ScreenShowsCanvas(chosen->GetDWnd()); });
    Shot(MainFrame(), std::string("x11_window_menu_") + std::to_string(&c - choices) + ".png");
    EXPECT_TRUE(whole) << "the screen shows the chosen window whole, over the others";
  }
}

} // namespace
