// The application shell, the main window with its MDI client and document
// frames, command routing and keys.
#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "pc/sky/qthost.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QMessageBox>

#include <ostream>
#include <stdexcept>

// Places and sizes as a person reads them in a failure.
void PrintTo(const TPnt& p, std::ostream* out) { *out << p.X() << "," << p.Y(); }
// gtest uses these overloads whenever an EXPECT_EQ on one of these types fails, so a mismatch
// prints as 30,25 or 260x170 instead of the object's raw bytes.
void PrintTo(const QPoint& p, std::ostream* out) { *out << p.x() << "," << p.y(); }
void PrintTo(const QSize& s, std::ostream* out) { *out << s.width() << "x" << s.height(); }

namespace {

using skytest::BoxView;

// One KeyChange call as the application received it. operator== lets whole vectors be compared in
// one EXPECT_EQ, and operator<< prints each entry as {class,code,down} when they differ.
struct KeyReport {
  int keyClass, code, down;
  bool operator==(const KeyReport& o) const { return keyClass == o.keyClass && code == o.code && down == o.down; }
};
std::ostream& operator<<(std::ostream& os, const KeyReport& k) {
  return os << "{" << k.keyClass << "," << k.code << "," << k.down << "}";
}

// Application double that counts each hook the shell calls. It registers command kNew with an
// enabler that reads newEnabled when asked, so a test greys the command by setting the field to 0
// and enables it again by setting it to 1.
class TestApp : public TApp {
public:
  TestApp() {
    AddCmd(kNew, [this] { ran.push_back(kNew); }, [this] { return newEnabled; });
  }
  static constexpr int32_t kNew = 1200;
  // Each start-up is counted before the hook runs, so a hook that throws is still counted. Tests
  // use onStartUp to look at the shell in the middle of a start, or to make the start fail.
  void StartUp() override {
    ++startUps;
    if (onStartUp) onStartUp();
  }
  void About() override { ++abouts; }
  void KeyChange(int keyClass, int code, int down) override { keys.push_back({keyClass, code, down}); }
  // The shell asks this before the main window closes; 0 keeps the window open, 1 lets it go.
  int MayClose() override { return mayClose; }
  void OpenCtrlBox() override { ++ctrlBoxOpened; }
  std::function<void()> onStartUp;
  int startUps = 0, abouts = 0, ctrlBoxOpened = 0, mayClose = 1, newEnabled = 1;
  std::vector<int32_t> ran;
  std::vector<KeyReport> keys;
};

// JoinArguments and RunMain take char** as main does, so string literals are passed through this
// cast.
char* Arg(const char* s) { return const_cast<char*>(s); }

// The first argument is dropped and the rest are joined with one blank each. An argument that
// already holds a blank keeps it: "a", "b c", "d" gives "a b c d", and a lone program name gives
// "".
TEST(Shell, ArgumentsAreJoinedWithSingleBlanksIntoOneFileName) {
  struct Case {
    std::vector<const char*> argv;
    const char* joined;
  };
  const Case cases[] = {{{"Quorvex"}, ""}, {{"Quorvex", "a"}, "a"}, {{"Quorvex", "a", "b c", "d"}, "a b c d"}};
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.argv) argv.push_back(Arg(a));
    EXPECT_EQ(sky::JoinArguments(int(argv.size()), argv.data()), TStr(c.joined));
  }
}

// A factory that yields null makes RunMain return kFailed, and none of the global accessors is
// left pointing at a half-built shell.
TEST(Shell, WithoutAnApplicationObjectMainReturnsMinusOneBeforeAnyWindow) {
  char* argv[] = {Arg("Quorvex")};
  EXPECT_EQ(sky::RunMain(1, argv, [] { return nullptr; }), sky::kFailed);
  EXPECT_EQ(GetMDIClient(), nullptr);
  EXPECT_EQ(GetApp(), nullptr);
  EXPECT_EQ(GetDApp(), nullptr);
}

// An exception thrown by the factory, or by StartUp once the shell exists, is caught inside
// RunMain. It is shown in exactly one modal box captioned "Exception" that carries the what()
// text, and RunMain then returns kFailed.
TEST(Shell, AnExceptionReachingMainIsShownCaptionedExceptionAndGivesMinusOne) {
  struct Case {
    const char* what;
    std::function<IApp*()> factory;
    const char* text;
  };
  const Case cases[] = {
      {"from the factory", [] () -> IApp* { throw std::runtime_error("factory broke"); }, "factory broke"},
      {"from the start-up",
       [] {
         auto* app = new TestApp;
         app->onStartUp = [] { throw std::runtime_error("start-up broke"); };
         return app;
       },
       "start-up broke"},
  };
  for (const Case& c : cases) {
    QString caption, text;
    int boxes = 0;
    // The runner records the dialog and returns 0 instead of blocking in a modal loop.
    // SetModalRunner returns the previous runner, which is put back after RunMain so later tests
    // get the normal one.
    auto previous = sky::SetModalRunner([&](QDialog& d) {
      ++boxes;
      caption = d.windowTitle();
      // For a dialog that is not a QMessageBox the cast yields null, text stays empty, and the
      // text check fails.
      if (auto* box = qobject_cast<QMessageBox*>(&d)) text = box->text();
      return 0;
    });
    char* argv[] = {Arg("Quorvex")};
    EXPECT_EQ(sky::RunMain(1, argv, c.factory), sky::kFailed) << c.what;
    sky::SetModalRunner(previous);
    EXPECT_EQ(boxes, 1) << c.what;
    EXPECT_EQ(caption, QStringLiteral("Exception")) << c.what;
    EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.what;
    EXPECT_EQ(GetApp(), nullptr) << c.what;
  }
}

// With fresh settings, RunMain places the main window at the default place and size. StartUp sees
// the arguments joined into one file name, and the placement is written to the settings when the
// shell ends.
TEST(Shell, AFirstRunPlacesTheMainWindowByDefaultStartsUpAndSavesThePlacement) {
  OpenSettings("ShellFirstRun");
  QPoint pos;
  QSize size;
  TStr file;
  char* argv[] = {Arg("Quorvex"), Arg("my"), Arg("song.ens")};
  const int result = sky::RunMain(3, argv, [&] {
    auto* app = new TestApp;
    // app is captured by value because the factory's local pointer is gone by the time the hook
    // runs. The results go out through references to locals of the test body.
    app->onStartUp = [&, app] {
      pos = GetDApp()->MainFrame()->pos();
      size = GetDApp()->MainFrame()->size();
      file = app->GetCommandLineFile()->GetPath();
      EXPECT_EQ(app->ctrlBoxOpened, 0) << "the control box opens on the loop's first pass";
      EXPECT_NE(app->GetMenu(), nullptr);
      // Quit ends the shell's loop so that RunMain can return 0; without it the test would stay
      // inside RunMain.
      app->Quit();
    };
    return app;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(pos, QPoint(sky::kMainDefaultX, sky::kMainDefaultY));
  EXPECT_EQ(size, QSize(sky::kMainDefaultW, sky::kMainDefaultH));
  // Only containment is checked, so any prefix the path carries is accepted; FindStr gives -1 when
  // the text is absent.
  EXPECT_NE(file.FindStr(TStr("my song.ens")), -1) << file.CStr();
  EXPECT_EQ(GetApp(), nullptr) << "the application object went with the shell";
  // The setting is read with a default of 0 and compared as int32_t, because the settings hold
  // unsigned values.
  EXPECT_EQ(int32_t(ReadSettingInt(setting::MainX, 0)), sky::kMainDefaultX);
  EXPECT_EQ(int32_t(ReadSettingInt(setting::MainY, 0)), sky::kMainDefaultY);
  EXPECT_EQ(int32_t(ReadSettingInt(setting::MainW, 0)), sky::kMainDefaultW);
  EXPECT_EQ(int32_t(ReadSettingInt(setting::MainH, 0)), sky::kMainDefaultH);
}

// ---------------------------------------------------------------- main window

constexpr int32_t kWindowCmd = 1600;

// Must run before DApp builds its main window, as MainWindowTest::SetUp does. New goes to TestApp,
// the Edit item goes to the active DocWnd, and the Window items are the MDI client's own commands.
void RegisterMainMenu() {
  RegisterMenuTable(sky::kMainMenuId,
                    {MenuPopup("&File", {MenuCommand("&New\tCtrl+N", TestApp::kNew), MenuSeparator(),
                                         MenuCommand("E&xit", cmd::kExit)}),
                     MenuPopup("&Edit", {MenuCommand("&Window command", kWindowCmd)}),
                     MenuPopup("&Window", {MenuCommand("&Cascade", cmd::kCascade), MenuCommand("&Tile", cmd::kTile),
                                           MenuCommand("&Arrange Icons", cmd::kArrangeIcons),
                                           MenuCommand("C&lose All", cmd::kCloseAll)}),
                     MenuPopup("&Help", {MenuCommand("&About...", cmd::kAbout)})});
}

// A document window that says when it goes.
struct DocWnd : TWnd {
  // Two overlapping views on the canvas, whose areas are left, top, right, bottom. The teal one
  // spans 20..140 by 20..90 and the yellow one spans 60..200 by 50..120, which the pixel checks of
  // the screenshot test rely on.
  explicit DocWnd(int* gone) : TWnd(NewDocumentFrame()), gone(gone) {
    new BoxView(this, TArea(20, 20, 140, 90), StdColor(TStdColor::Teal));
    new BoxView(this, TArea(60, 50, 200, 120), StdColor(TStdColor::Yellow));
    // Registered without an enabler, so Query reports this command as enabled.
    AddCmd(kWindowCmd, [this] { ++ran; });
  }
  // Counts destructions through the test's counter, which lets the tests prove that a window goes
  // exactly once, whoever closes it.
  ~DocWnd() override { ++*gone; }
  int* gone;
  int ran = 0;
};

// Builds the shell through DApp directly rather than RunMain. SetUp ends with Settle so the loop's
// first pass has run, which is when the control box opens. app is a plain pointer that the tests
// read from.
class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenSettings("ShellMainWindow");
    RegisterMainMenu();
    dapp = std::make_unique<DApp>([this] {
      app = new TestApp;
      return app;
    });
    dapp->InitMainWindow();
    frame = dapp->MainFrame();
    client = dapp->Client();
    Settle();
  }
  void TearDown() override { dapp.reset(); }
  // Posted events first, then the pending queue, then deferred deletes. processEvents alone does
  // not deliver deleteLater outside a running loop, so without the last step a closed frame would
  // still exist and the gone counts and QPointer checks would fail.
  static void Settle() {
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::unique_ptr<DApp> dapp;
  TestApp* app = nullptr;
  DMainFrame* frame = nullptr;
  DMDIClient* client = nullptr;
};

// After SetUp the application has started once and its control box is open. The platform's client
// handle is the MDI client itself, and SetMainTitle reaches the frame's title.
TEST_F(MainWindowTest, TheShellStartsTheApplicationAndOpensTheControlBoxOnTheFirstPass) {
  EXPECT_EQ(app->startUps, 1);
  EXPECT_EQ(app->ctrlBoxOpened, 1);
  EXPECT_EQ(platform::GetClientWindowHandle(), static_cast<void*>(client));
  EXPECT_EQ(GetViewTicker() != nullptr, true);
  app->SetMainTitle("Quorvex - test");
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("Quorvex - test"));
}

// A placement set before Create is kept as given and used for the frame's position and the canvas
// size. Three get/set rounds then prove no drift: if Get gave the frame size while Set took the
// client size, every round would add the border and the window would grow.
TEST_F(MainWindowTest, PlacementSetBeforeCreateIsUsedAndRoundTripsWithoutShrinking) {
  int gone = 0;
  auto* doc = new DocWnd(&gone);
  doc->SetPlacement(0, TPnt(30, 25), TArea(0, 0, 260, 170));
  int state = -1;
  TPnt pos;
  TArea view;
  doc->GetPlacement(&state, &pos, &view);
  EXPECT_EQ(pos, TPnt(30, 25)) << "stored while there is no frame window";
  EXPECT_EQ(view, TArea(0, 0, 260, 170));
  doc->Create();
  Settle();
  // The canvas's parent is the decorated MDI frame; its position is the window's place.
  auto* dec = dynamic_cast<DDecWnd*>(doc->GetDWnd()->parentWidget());
  ASSERT_NE(dec, nullptr);
  EXPECT_TRUE(dec->IsCreated());
  EXPECT_EQ(dec->pos(), QPoint(30, 25));
  EXPECT_EQ(doc->GetDWnd()->size(), QSize(260, 170));
  for (int cycle = 0; cycle < 3; ++cycle) {
    doc->GetPlacement(&state, &pos, &view);
    doc->SetPlacement(state, pos, view);
    Settle();
  }
  doc->GetPlacement(&state, &pos, &view);
  EXPECT_EQ(pos, TPnt(30, 25));
  EXPECT_EQ(view.Width(), 260) << "the stored size is the client size, both ways";
  EXPECT_EQ(view.Height(), 170);
  delete doc;
  EXPECT_EQ(gone, 1);
}

// A window opened beyond a small area is shown inside it, and shrunk to it
// by the area's fit, yet answers the place and size it was given, as a
// file stores them; once the area grows it stands there again, and a
// smaller area leaves it there; a drag of its title bar makes the place it
// is dropped at its own.
TEST_F(MainWindowTest, AWindowKeptInViewKeepsThePlaceItWasGivenUntilTheUserMovesIt) {
  // At the default main window size the viewport is the small area; small holds its size.
  frame->resize(sky::kMainDefaultW, sky::kMainDefaultH);
  Settle();
  const QSize small = client->viewport()->size();
  int gone = 0;
  auto* doc = new DocWnd(&gone);
  // Below the area, and wider than it.
  const TPnt given(100, small.height() + 60);
  const TArea view(0, 0, small.width() + 40, 170);
  doc->SetPlacement(0, given, view);
  doc->Create();
  Settle();
  auto* dec = dynamic_cast<DDecWnd*>(doc->GetDWnd()->parentWidget());
  ASSERT_NE(dec, nullptr);
  TPnt expected = given;
  QSize expectedSize(view.Width(), view.Height());
  const auto expectStored = [&](const char* after) {
    int state = -1;
    TPnt pos;
    TArea stored;
    doc->GetPlacement(&state, &pos, &stored);
    EXPECT_EQ(pos, expected) << after;
    EXPECT_EQ(QSize(stored.Width(), stored.Height()), expectedSize) << after;
  };
  // It opens at the left edge with its bottom on the area's bottom. For an area 500 tall and a
  // frame 200 tall, that is at 0,300.
  EXPECT_EQ(dec->pos(), QPoint(0, small.height() - dec->height())) << "it opens inside the area";
  expectStored("opened inside the area");
  // The fit shrinks and moves the frame until the whole of it is inside the area, yet the stored
  // placement stays as given.
  client->FitWindowsInView();
  Settle();
  EXPECT_TRUE(QRect(QPoint(0, 0), small).contains(dec->geometry())) << "it lies whole in the area";
  expectStored("fitted to the area");

  // An area large enough to hold the given place and size whole.
  const QSize large(1276, 990);
  frame->resize(large);
  Settle();
  EXPECT_EQ(dec->pos(), QPoint(given.X(), given.Y())) << "the area grown, it stands where it was placed";
  EXPECT_EQ(doc->GetDWnd()->size(), expectedSize) << "at its size";
  expectStored("the area grown");
  frame->resize(sky::kMainDefaultW, sky::kMainDefaultH);
  Settle();
  EXPECT_EQ(dec->pos(), QPoint(given.X(), given.Y())) << "a smaller area leaves it where it stands";

  // Fitted into the small area again, then dragged by its title bar: the
  // pointer rests on it, the button goes down, the pointer moves and the
  // button comes up. Where it is dropped, at the size it shows, is its own.
  client->FitWindowsInView();
  Settle();
  // The grab point is centred across the frame and halfway down the band above the canvas, which
  // is the title bar. by moves the frame 20 to the right and 10 down.
  const QPoint fitted = dec->pos(), grab(dec->width() / 2, dec->widget()->y() / 2), by(20, 10);
  const QPoint from = dec->mapToGlobal(grab);
  // Each event is sent straight to the frame. Its local position is derived from the global one,
  // so both stay consistent as the pointer moves.
  const auto mouse = [&](QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(dec->mapFromGlobal(global)), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(dec, &e);
  };
  // A move before the press puts the pointer over the frame first, as a real mouse would.
  mouse(QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, from + by, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
  Settle();
  ASSERT_EQ(dec->pos(), fitted + by) << "the frame follows its title bar";
  // After a drag, the stored placement is the dropped place and the size the frame shows after the
  // fit, no longer the given one.
  expected = TPnt(fitted.x() + by.x(), fitted.y() + by.y());
  expectedSize = doc->GetDWnd()->size();
  expectStored("dragged by the user");
  // Unlike a place it was only given, a place the user chose is not changed by a larger area.
  frame->resize(large);
  Settle();
  EXPECT_EQ(dec->pos(), fitted + by) << "a larger area leaves it where the user put it";
  expectStored("dragged by the user, the area grown");
  delete doc;
}

// Whether the program deletes the window, the user closes its frame, or both, the DocWnd is
// destroyed exactly once, the frame goes, and the client has no subwindows left.
TEST_F(MainWindowTest, AFrameClosedByTheUserTakesItsWindowAlongExactlyOnce) {
  struct Case {
    const char* what;
    bool closeFirst, deleteBeforeTheFrameGoes;
  };
  const Case cases[] = {
      {"the program deletes the window", false, true},
      {"the user closes the frame", true, false},
      {"the user closes, the program deletes before the frame goes", true, true},
  };
  for (const Case& c : cases) {
    int gone = 0;
    auto* doc = new DocWnd(&gone);
    doc->Create();
    Settle();
    ASSERT_EQ(client->subWindowList().size(), 1) << c.what;
    // QPointer turns null when the frame is deleted, so the check after Settle reads no dangling
    // pointer.
    QPointer<QWidget> dec = doc->GetDWnd()->parentWidget();
    if (c.closeFirst) dec->close();
    if (c.deleteBeforeTheFrameGoes) delete doc;
    Settle();
    EXPECT_EQ(gone, 1) << c.what;
    EXPECT_TRUE(dec.isNull()) << c.what;
    EXPECT_TRUE(client->subWindowList().isEmpty()) << c.what;
  }
}

// A window command runs at once in the active canvas. An application command sent through the
// client waits until the current event ends, and Query answers the enabled state each command has
// at that moment.
TEST_F(MainWindowTest, MenuCommandsReachTheWindowAndTheApplicationAndGreyedOnesNeverRun) {
  int gone = 0;
  auto* doc = new DocWnd(&gone);
  doc->Create();
  Settle();
  // Routing follows ActiveCanvas, so the doc's frame must be active before the commands are sent.
  client->setActiveSubWindow(client->subWindowList().first());
  ASSERT_EQ(client->ActiveCanvas(), doc->GetDWnd());
  client->Command(kWindowCmd);
  EXPECT_EQ(doc->ran, 1);
  client->Command(TestApp::kNew);
  EXPECT_TRUE(app->ran.empty()) << "an application command from a window runs after the current event";
  Settle();
  EXPECT_EQ(app->ran, std::vector<int32_t>{TestApp::kNew});
  client->Command(cmd::kAbout);
  Settle();
  EXPECT_EQ(app->abouts, 1);
  // Enabling as the menus ask it.
  struct Case {
    int32_t id;
    int enabled;
  };
  // With kNew greyed, it must report 0. The window's own command reports 1, and kArrangeIcons
  // reports 0 while nothing is minimised.
  app->newEnabled = 0;
  const Case cases[] = {{TestApp::kNew, 0}, {kWindowCmd, 1}, {cmd::kAbout, 1}, {cmd::kTile, 1},
                        {cmd::kArrangeIcons, 0}, {1777, 0}, {9000, 1}};
  for (const Case& c : cases) {
    int enabled = -1, hasCheck = 0, checked = 0;
    // Query writes its answers through references. enabled starts at -1 so that an answer never
    // written fails the check.
    client->Query(c.id, enabled, hasCheck, checked);
    EXPECT_EQ(enabled, c.enabled) << c.id;
  }
  // The main menu's item asks before it runs.
  QAction* item = nullptr;
  // Menu actions carry their command id in data(), which is how the New item is found in the menu
  // bar.
  for (QAction* top : frame->menuBar()->actions())
    for (QAction* a : top->menu()->actions())
      if (a->data().toInt() == TestApp::kNew) item = a;
  ASSERT_NE(item, nullptr);
  // Triggering the item asks the enabler again, so while newEnabled is 0 the command does not run
  // even though the action fires.
  item->trigger();
  Settle();
  EXPECT_EQ(app->ran.size(), 1u) << "greyed: it never ran";
  app->newEnabled = 1;
  item->trigger();
  Settle();
  EXPECT_EQ(app->ran.size(), 2u);
  // CloseAll closes the document frame; its DocWnd goes once the deferred delete is delivered.
  client->Command(cmd::kCloseAll);
  Settle();
  EXPECT_EQ(gone, 1);
}

// Exit asks MayClose first. With 0 the frame stays; with 1 it is hidden at once, which is why no
// Settle is needed before the check.
TEST_F(MainWindowTest, TheMainWindowClosesOnlyWhenTheApplicationAgrees) {
  app->mayClose = 0;
  client->Command(cmd::kExit);
  EXPECT_TRUE(frame->isVisible());
  app->mayClose = 1;
  client->Command(cmd::kExit);
  EXPECT_FALSE(frame->isVisible());
}

// Saves a screenshot of the whole main window. The pixels are read in canvas coordinates: at 30,30
// only the teal box, at 150,100 the yellow box, and at 250,160 neither box, so the white
// background.
TEST_F(MainWindowTest, TheMainWindowWithAMenuAndADocumentLooksRight) {
  int gone = 0;
  auto* doc = new DocWnd(&gone);
  doc->SetTitle("Ensemble - Structure");
  doc->SetPlacement(0, TPnt(20, 15), TArea(0, 0, 280, 180));
  doc->Create();
  Settle();
  const QImage shot = frame->grab().toImage();
  const std::string path = skytest::SaveShot(shot, "main_window.png");
  EXPECT_EQ(shot.size(), frame->size());
  EXPECT_FALSE(frame->menuBar()->actions().isEmpty());
  // The canvas shows its views where they are.
  const QImage canvas = skytest::Screen(doc->GetDWnd());
  EXPECT_EQ(QColor(canvas.pixel(30, 30)), QColor(0, 128, 128));
  EXPECT_EQ(QColor(canvas.pixel(150, 100)), QColor(255, 255, 0));
  EXPECT_EQ(QColor(canvas.pixel(250, 160)), QColor(255, 255, 255));
  delete doc;
}

// Tile leaves the two frames side by side without overlap, and Cascade overlaps them at offset
// places. Arrange Icons is enabled only once a frame is minimised.
TEST_F(MainWindowTest, TheWindowCommandsArrangeTheFrames) {
  int gone = 0;
  auto* a = new DocWnd(&gone);
  auto* b = new DocWnd(&gone);
  a->Create();
  b->Create();
  Settle();
  const QList<QMdiSubWindow*> frames = client->subWindowList();
  ASSERT_EQ(frames.size(), 2);
  client->Command(cmd::kTile);
  Settle();
  EXPECT_FALSE(frames[0]->geometry().intersects(frames[1]->geometry())) << "tiled frames lie side by side";
  client->Command(cmd::kCascade);
  Settle();
  EXPECT_TRUE(frames[0]->geometry().intersects(frames[1]->geometry()));
  EXPECT_NE(frames[0]->pos(), frames[1]->pos()) << "cascaded frames are offset";
  int enabled = 0, hasCheck = 0, checked = 0;
  client->Query(cmd::kArrangeIcons, enabled, hasCheck, checked);
  EXPECT_EQ(enabled, 0) << "nothing minimised";
  for (QMdiSubWindow* f : frames) f->showMinimized();
  Settle();
  client->Query(cmd::kArrangeIcons, enabled, hasCheck, checked);
  EXPECT_EQ(enabled, 1);
  client->Command(cmd::kArrangeIcons);
  // QRect::bottom is y plus height minus 1, so a frame resting on the edge has viewport height
  // minus 1. The check runs without Settle, so the arrangement happens during Command.
  EXPECT_EQ(frames[0]->geometry().bottom(), client->viewport()->height() - 1) << "along the bottom edge";
  EXPECT_EQ(frames[0]->y(), frames[1]->y());
  EXPECT_LT(frames[0]->x(), frames[1]->x());
  client->Command(cmd::kCloseAll);
  Settle();
  EXPECT_EQ(gone, 2);
  EXPECT_TRUE(client->subWindowList().isEmpty());
}

// A view with a context menu of two commands, one of them greyed.
struct MenuBox : BoxView {
  static constexpr int32_t kCut = 4001, kPaste = 4002;
  // The box keeps a pointer to its own member menu, so the menu lives exactly as long as the box.
  MenuBox(TTView* parent) : BoxView(parent, TArea(220, 20, 300, 80), StdColor(TStdColor::Purple)), menu(menu::kEmptyPopup) {
    menu.InsertItem(menu::kAppend, kCut, "Cu&t", menu::kByCommand);
    menu.InsertItem(menu::kAppend, kPaste, "&Paste", menu::kByCommand);
    SetContextMenu(&menu);
    AddCmd(kCut, [this] { ran.push_back(kCut); }, [] { return 1; }, [] { return 1; });
    AddCmd(kPaste, [this] { ran.push_back(kPaste); }, [] { return 0; });
  }
  DMenu menu;
  std::vector<int32_t> ran;
};

TEST_F(MainWindowTest, AContextMenuShowsItsViewsCommandStatesAndRunsThemThere) {
  int gone = 0;
  auto* doc = new DocWnd(&gone);
  auto* box = new MenuBox(doc);
  doc->SetPlacement(0, TPnt(0, 0), TArea(0, 0, 320, 200));
  doc->Create();
  Settle();
  DWnd* canvas = doc->GetDWnd();
  // A right press and release at 230,30 fall inside the box's area, which opens its context menu.
  skytest::Press(canvas, QPoint(230, 30), Qt::RightButton);
  skytest::Release(canvas, QPoint(230, 30), Qt::RightButton);
  Settle();
  ASSERT_EQ(QApplication::activePopupWidget(), box->menu.Popup());
  QAction* cut = box->menu.Popup()->actions()[0];
  QAction* paste = box->menu.Popup()->actions()[1];
  EXPECT_TRUE(cut->isEnabled());
  EXPECT_TRUE(cut->isChecked());
  EXPECT_FALSE(paste->isEnabled());
  skytest::SaveShot(box->menu.Popup()->grab().toImage(), "context_menu.png");
  // Cut runs. After the pop-up closes, Paste is asked again when triggered and is still greyed, so
  // only kCut is recorded.
  cut->trigger();
  box->menu.Popup()->close();
  paste->trigger(); // its shortcut, say: asked again, still greyed
  Settle();
  EXPECT_EQ(box->ran, std::vector<int32_t>{MenuBox::kCut});
  delete doc;
}

// ---------------------------------------------------------------- keys

QKeyEvent KeyEvent(QEvent::Type type, int key, bool autoRepeat) {
  // The native scan code, virtual key and modifiers are all 0, so any code the shell reports comes
  // from the Qt key value alone.
  return QKeyEvent(type, key, Qt::NoModifier, 0, 0, 0, QString(), autoRepeat);
}

// Each test gets one created document whose canvas holds the focus. TearDown deletes it before the
// shell goes.
class KeyTest : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    doc = new DocWnd(&gone);
    doc->Create();
    Settle();
    frame->activateWindow();
    doc->GetDWnd()->setFocus();
    Settle();
  }
  void TearDown() override {
    delete doc;
    MainWindowTest::TearDown();
  }
  // sendEvent delivers synchronously through QApplication::notify, so application-wide event
  // filters see the event before the widget does.
  void Send(QWidget* to, QEvent::Type type, int key, bool autoRepeat = false) {
    QKeyEvent e = KeyEvent(type, key, autoRepeat);
    QApplication::sendEvent(to, &e);
  }
  int gone = 0;
  DocWnd* doc = nullptr;
};

// Five pairs marked auto-repeat, a second press that is not marked, and a release while the key is
// already up all leave exactly one down and one up for each key.
TEST_F(KeyTest, AHeldKeyWithAutoRepeatGivesOneDownAndOneUp) {
  QWidget* canvas = doc->GetDWnd();
  ASSERT_EQ(QApplication::focusWidget(), canvas);
  struct Case {
    int key, keyClass, code;
  };
  const Case cases[] = {{Qt::Key_Control, keyclass::kCtrl, 0x1D}, {Qt::Key_Shift, keyclass::kShift, 0x2A},
                        {Qt::Key_Q, keyclass::kOther, 0x10}, {Qt::Key_Comma, keyclass::kOther, 0x33}};
  for (const Case& c : cases) {
    app->keys.clear();
    Send(canvas, QEvent::KeyPress, c.key);
    for (int i = 0; i < 5; ++i) {
      Send(canvas, QEvent::KeyRelease, c.key, true);
      Send(canvas, QEvent::KeyPress, c.key, true);
    }
    Send(canvas, QEvent::KeyPress, c.key); // a repeat the system did not mark
    Send(canvas, QEvent::KeyRelease, c.key);
    Send(canvas, QEvent::KeyRelease, c.key); // a stray release
    const std::vector<KeyReport> expected{{c.keyClass, c.code, 1}, {c.keyClass, c.code, 0}};
    EXPECT_EQ(app->keys, expected) << c.key;
  }
}

// A modifier's release that went elsewhere (to a window a dialog blocked)
// is reported before the next note key, whose own event says the modifier
// is up; a modifier the note key's event has down is reported down first.
TEST_F(KeyTest, ANoteKeyBringsTheModifiersInStepWithItsEvent) {
  // Trace for Ctrl: the press gives {Ctrl,1}. The plain Q press carries no modifier, so {Ctrl,0}
  // comes before {Q,1}, then Q goes up. The Q press with ControlModifier first gives {Ctrl,1}, and
  // the final release gives {Ctrl,0}.
  QWidget* canvas = doc->GetDWnd();
  ASSERT_EQ(QApplication::focusWidget(), canvas);
  struct Case {
    int key, keyClass, code;
    Qt::KeyboardModifier modifier;
  };
  const Case cases[] = {{Qt::Key_Control, keyclass::kCtrl, 0x1D, Qt::ControlModifier},
                        {Qt::Key_Shift, keyclass::kShift, 0x2A, Qt::ShiftModifier}};
  for (const Case& c : cases) {
    app->keys.clear();
    Send(canvas, QEvent::KeyPress, c.key);
    Send(canvas, QEvent::KeyPress, Qt::Key_Q); // the modifier's release never came
    Send(canvas, QEvent::KeyRelease, Qt::Key_Q);
    QKeyEvent withModifier(QEvent::KeyPress, Qt::Key_Q, c.modifier);
    QApplication::sendEvent(canvas, &withModifier); // pressed where the filter did not see it
    Send(canvas, QEvent::KeyRelease, Qt::Key_Q);
    Send(canvas, QEvent::KeyRelease, c.key);
    const std::vector<KeyReport> expected{{c.keyClass, c.code, 1}, {c.keyClass, c.code, 0}, {keyclass::kOther, 0x10, 1},
                                          {keyclass::kOther, 0x10, 0}, {c.keyClass, c.code, 1}, {keyclass::kOther, 0x10, 1},
                                          {keyclass::kOther, 0x10, 0}, {c.keyClass, c.code, 0}};
    EXPECT_EQ(app->keys, expected) << c.key;
  }
}

// W is pressed in the canvas, E in the field stays in the field, and Shift is reported wherever it
// is pressed. W's release in the field is still reported, because W was down.
TEST_F(KeyTest, NoteKeysInATextFieldStayThereButTheirReleaseIsNeverLost) {
  auto* field = new QLineEdit(frame);
  frame->statusBar(); // somewhere outside the MDI area
  field->show();
  QWidget* canvas = doc->GetDWnd();
  Send(canvas, QEvent::KeyPress, Qt::Key_W);
  field->setFocus();
  Settle();
  ASSERT_EQ(QApplication::focusWidget(), field);
  Send(field, QEvent::KeyPress, Qt::Key_E);
  Send(field, QEvent::KeyRelease, Qt::Key_E);
  Send(field, QEvent::KeyPress, Qt::Key_Shift);
  Send(field, QEvent::KeyRelease, Qt::Key_Shift);
  Send(field, QEvent::KeyRelease, Qt::Key_W); // pressed in the window, released in the field
  const std::vector<KeyReport> expected{{keyclass::kOther, 0x11, 1},
                                        {keyclass::kShift, 0x2A, 1},
                                        {keyclass::kShift, 0x2A, 0},
                                        {keyclass::kOther, 0x11, 0}};
  EXPECT_EQ(app->keys, expected);
  delete field;
}

// With a pop-up open, S goes to the menu and is never reported. A, already down before the menu
// opened, still has its release reported.
TEST_F(KeyTest, AnOpenMenuTakesNoteKeysButAHeldNoteIsStillReleased) {
  QWidget* canvas = doc->GetDWnd();
  Send(canvas, QEvent::KeyPress, Qt::Key_A);
  QMenu popup;
  popup.addAction(QStringLiteral("Item"));
  popup.popup(frame->mapToGlobal(QPoint(50, 50)));
  Settle();
  ASSERT_EQ(QApplication::activePopupWidget(), &popup);
  Send(&popup, QEvent::KeyPress, Qt::Key_S);
  Send(&popup, QEvent::KeyRelease, Qt::Key_S);
  Send(&popup, QEvent::KeyRelease, Qt::Key_A);
  popup.close();
  const std::vector<KeyReport> expected{{keyclass::kOther, 0x1E, 1}, {keyclass::kOther, 0x1E, 0}};
  EXPECT_EQ(app->keys, expected);
}

} // namespace
