// The two tool boxes: gadgets split between the boxes, commands to the view,
// placement kept across hide and show and across runs.
#include "pc/sky/ctrl.h"
#include "pc/sky/toolwnd.h"
#include "src/base/settings.h"
#include "tests/common/stored.h"
#include "tests/common/testkit.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QTextEdit>
#include <QToolBar>
#include <QMouseEvent>
#include <QToolButton>

namespace {

using namespace toolbox;

// Every placement setting of both boxes. Deleting them all in SetUp lets each test start as a
// first start.
const char* const kAllSettings[] = {
  setting::EnsembleBoxLoc, setting::EnsembleBoxX, setting::EnsembleBoxY, setting::EnsembleBoxW,
  setting::EnsembleBoxH, setting::InstrumentBoxLoc, setting::InstrumentBoxX, setting::InstrumentBoxY,
  setting::InstrumentBoxW, setting::InstrumentBoxH};

// A control box as the application builds one.
class TTestBox : public TToolWnd {
public:
  explicit TTestBox(QMainWindow* frame) : TToolWnd(frame) {
    CreateCtrlerTextGadget(this, 3500, 30, {})->SetText("Ens");
    CreateCtrlerSeparator(this, 4);
    // The handler reads port when it runs, after this statement has assigned it, and records the
    // selection.
    port = CreateCtrlerMenuGadget(this, 3740, TPnt(100, 200), [this] { picks.push_back(port->GetSelection()); });
    CreateCtrlerSeparator(this, -1);
    // The label starts at 120, and one click on its up button gives 121 and runs the handler once.
    bpm = CreateCtrlerValue(this, 3501, 3850, 30, 120, "BPM", 20, 500, 0, 1, [this] { ++steps; });
  }
  // Each hook appends its name. A user closing a dock calls one, while HideEnsembleBox and
  // ShowEnsembleBox call none.
  void EnsembleBoxHidden() override { events.push_back("ensemble hidden"); }
  void InstrumentBoxHidden() override { events.push_back("instrument hidden"); }
  void EnsembleBoxShown() override { events.push_back("ensemble shown"); }
  void InstrumentBoxShown() override { events.push_back("instrument shown"); }
  QDockWidget* Dock(int box) { return GetDToolWnd()->Dock(box); }

  ICtrlerMenu* port;
  ICtrlerValue* bpm;
  std::vector<int> picks;
  int steps = 0;
  std::vector<std::string> events;
};

// A real main window with a central widget, shown, so that the docks get actual geometry.
struct ToolWndTest : ::testing::Test {
  void SetUp() override {
    OpenSettings("ToolWndTest");
    for (const char* s : kAllSettings) DeleteSetting(s);
    frame.setCentralWidget(new QTextEdit);
    frame.resize(700, 400);
    frame.show();
  }
  // Activating the layout first puts the docks at their final places before their y values are
  // compared.
  void Settle() {
    frame.layout()->activate();
    QApplication::processEvents();
  }
  QMainWindow frame;
};

// With no stored places, both boxes dock at the top, shown, with the ensemble box above the
// instrument box.
TEST_F(ToolWndTest, FirstStartDocksBothAtTheTopEnsembleFirst) {
  TTestBox box(&frame);
  box.Open();
  Settle();
  for (int b : {kEnsemble, kInstrument}) {
    SCOPED_TRACE(b);
    EXPECT_EQ(frame.dockWidgetArea(box.Dock(b)), Qt::TopDockWidgetArea);
    EXPECT_FALSE(box.Dock(b)->isFloating());
    EXPECT_TRUE(box.Dock(b)->isVisible());
    EXPECT_EQ(box.GetDToolWnd()->IsShown(b), 1);
  }
  EXPECT_EQ(box.Dock(kEnsemble)->windowTitle(), "Ensemble Control Box");
  EXPECT_EQ(box.Dock(kInstrument)->windowTitle(), "Instrument Control Box");
  EXPECT_LT(box.Dock(kEnsemble)->y(), box.Dock(kInstrument)->y());
  // The gadgets before the split go to the ensemble box, the rest to the other.
  EXPECT_NE(box.Dock(kEnsemble)->findChild<QComboBox*>(QStringLiteral("ctl3740")), nullptr);
  EXPECT_EQ(box.Dock(kInstrument)->findChild<QComboBox*>(), nullptr);
  auto* bpmText = box.Dock(kInstrument)->findChild<QLabel*>(QStringLiteral("ctl3501"));
  ASSERT_NE(bpmText, nullptr);
  EXPECT_EQ(bpmText->text(), "120") << "the set-up walk shows the cached value";
  EXPECT_EQ(box.Dock(kEnsemble)->findChild<QLabel*>(QStringLiteral("ctl3500"))->text(), "Ens");
  skytest::SaveShot(frame.grab().toImage(), "toolboxes.png");
}

TEST_F(ToolWndTest, CommandsOfTheBoxesGoToTheToolWindowsView) {
  TTestBox box(&frame);
  box.port->AddItem("None");
  box.port->AddItem("Port 1");
  box.Open();
  // Each gadget's widget is named "ctl" followed by its id, which is how the tests find it.
  auto* combo = box.Dock(kEnsemble)->findChild<QComboBox*>(QStringLiteral("ctl3740"));
  EXPECT_EQ(combo->currentIndex(), -1);
  combo->setCurrentIndex(1);
  // The handler answers only activated, as a user's choice emits it. setCurrentIndex alone, like
  // SetSelection, runs nothing.
  emit combo->activated(1);
  EXPECT_EQ(box.picks, std::vector<int>{1});
  box.port->SetSelection(0);
  EXPECT_EQ(box.picks.size(), 1u) << "a selection by the program runs no handler";
  box.Dock(kInstrument)->findChild<QToolButton*>(QStringLiteral("up"))->click();
  EXPECT_EQ(box.steps, 1);
  EXPECT_EQ(box.bpm->GetValue(), 121);
}

// W and H hold the right and bottom edges, so a stored right of 520 with X at 100 gives the width
// of 420 that is checked.
TEST_F(ToolWndTest, FloatingBoxKeepsItsRectangleAcrossHideAndShow) {
  WriteSettingInt(setting::EnsembleBoxLoc, uint32_t(kFloating));
  WriteSettingInt(setting::EnsembleBoxX, 100);
  WriteSettingInt(setting::EnsembleBoxY, 120);
  WriteSettingInt(setting::EnsembleBoxW, 520);
  WriteSettingInt(setting::EnsembleBoxH, 170);
  QRect moved;
  {
    TTestBox box(&frame);
    box.Open();
    QDockWidget* dock = box.Dock(kEnsemble);
    EXPECT_TRUE(dock->isFloating());
    const QRect placed = dock->geometry(); // the height is what the gadgets allow
    EXPECT_EQ(placed.topLeft(), QPoint(100, 120));
    EXPECT_EQ(placed.width(), 420);
    box.HideEnsembleBox();
    EXPECT_FALSE(dock->isVisible());
    EXPECT_EQ(box.GetDToolWnd()->IsShown(kEnsemble), 0);
    box.ShowEnsembleBox();
    EXPECT_TRUE(dock->isFloating());
    EXPECT_EQ(dock->geometry(), placed);
    dock->move(dock->pos() + QPoint(0, 40)); // the user drags it down
    moved = dock->geometry();
    EXPECT_TRUE(box.events.empty()) << "Show and Hide report nothing back";
    // Another copy of the program kept its box further right meanwhile.
    stored::WrittenByAnotherCopy({"int EnsembleBoxX=300", "int EnsembleBoxW=720"});
  }
  // Right and bottom are stored in W and H. The place is written whole:
  // never this box's top with the other copy's left edge.
  EXPECT_EQ(ReadSettingInt(setting::EnsembleBoxLoc, 99), uint32_t(kFloating));
  EXPECT_EQ(moved.topLeft(), QPoint(100, 160));
  EXPECT_EQ(ReadSettingInt(setting::EnsembleBoxX, 0), uint32_t(moved.x()));
  EXPECT_EQ(ReadSettingInt(setting::EnsembleBoxY, 0), uint32_t(moved.y()));
  EXPECT_EQ(ReadSettingInt(setting::EnsembleBoxW, 0), uint32_t(moved.x() + moved.width()));
  EXPECT_EQ(ReadSettingInt(setting::EnsembleBoxH, 0), uint32_t(moved.y() + moved.height()));
  EXPECT_EQ(ReadSettingInt(setting::InstrumentBoxLoc, 99), uint32_t(kTop));
}

// The user's drag to the left edge is stored as kLeft when the box goes, and a new box built on
// the same frame docks there again, still holding its gadgets.
TEST_F(ToolWndTest, BoxDraggedToTheLeftIsThereAtTheNextStart) {
  {
    TTestBox box(&frame);
    box.Open();
    frame.addDockWidget(Qt::LeftDockWidgetArea, box.Dock(kEnsemble)); // the user's drag
  }
  EXPECT_EQ(ReadSettingInt(setting::EnsembleBoxLoc, 99), uint32_t(kLeft));
  TTestBox again(&frame);
  again.Open();
  EXPECT_EQ(frame.dockWidgetArea(again.Dock(kEnsemble)), Qt::LeftDockWidgetArea);
  EXPECT_EQ(again.Dock(kEnsemble)->widget()->findChild<QComboBox*>() != nullptr, true);
}

// Hiding and showing again puts the ensemble box back above the instrument box. A second show
// leaves its state as it was.
TEST_F(ToolWndTest, ShownEnsembleBoxGoesBeforeTheInstrumentBoxAtTheTop) {
  TTestBox box(&frame);
  box.Open();
  box.HideEnsembleBox();
  box.ShowEnsembleBox();
  Settle();
  EXPECT_LT(box.Dock(kEnsemble)->y(), box.Dock(kInstrument)->y());
  box.ShowEnsembleBox(); // already shown: nothing happens
  EXPECT_EQ(box.GetDToolWnd()->IsShown(kEnsemble), 1);
}

// Each stored place falls back to docked at the top: a location code that is unknown or negative,
// an all-zero rectangle, a rectangle far off the screens, and one whose right and bottom lie
// before its left and top.
TEST_F(ToolWndTest, PlacesThatCannotBeShownComeBackDockedAtTheTop) {
  struct Case {
    const char* what;
    int32_t loc, x, y, r, b;
  } cases[] = {
    {"unknown location", 9, 0, 0, 0, 0},
    {"negative location", -1, 0, 0, 0, 0},
    {"empty floating rectangle", kFloating, 0, 0, 0, 0},
    {"floating off every screen", kFloating, -5000, -5000, -4600, -4950},
    {"inverted rectangle", kFloating, 300, 300, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettingInt(setting::EnsembleBoxLoc, uint32_t(c.loc));
    WriteSettingInt(setting::EnsembleBoxX, uint32_t(c.x));
    WriteSettingInt(setting::EnsembleBoxY, uint32_t(c.y));
    WriteSettingInt(setting::EnsembleBoxW, uint32_t(c.r));
    WriteSettingInt(setting::EnsembleBoxH, uint32_t(c.b));
    TTestBox box(&frame);
    box.Open();
    EXPECT_FALSE(box.Dock(kEnsemble)->isFloating());
    EXPECT_EQ(frame.dockWidgetArea(box.Dock(kEnsemble)), Qt::TopDockWidgetArea);
  }
}

// Only the user's close of a dock calls a hidden hook. Closing the main window leaves the ensemble
// box counted as shown, and its place is stored as kTop.
TEST_F(ToolWndTest, ClosingTheMainWindowDoesNotHideTheBoxes) {
  {
    TTestBox box(&frame);
    box.Open();
    box.Dock(kInstrument)->close(); // the user closes one box
    EXPECT_EQ(box.events, std::vector<std::string>{"instrument hidden"});
    EXPECT_EQ(box.GetDToolWnd()->IsShown(kInstrument), 0);
    frame.close();
    EXPECT_EQ(box.events.size(), 1u);
    EXPECT_EQ(box.GetDToolWnd()->IsShown(kEnsemble), 1);
  }
  EXPECT_EQ(ReadSettingInt(setting::EnsembleBoxLoc, 99), uint32_t(kTop));
}

// A box with less room than its controls ends in "››": a press on it shows
// the controls the box hides in a pop-up, in the box's order, across for a
// box at the top and down for one at the left edge; a choice in a list there
// runs its command and closes the pop-up, and every control is back in the
// box in its order, the same ones hidden.
TEST_F(ToolWndTest, ControlsABoxHasNoRoomForAreReachedFromItsMoreButton) {
  // One text gadget for each id in the range, then the list, which together are more than either
  // room below can hold.
  struct TWideBox : TToolWnd {
    explicit TWideBox(QMainWindow* frame) : TToolWnd(frame) {
      for (int32_t id = ctlid::kTextFirst; id <= ctlid::kTextLast; ++id)
        CreateCtrlerTextGadget(this, id, 40, {})->SetText(std::to_string(id).c_str());
      port = CreateCtrlerMenuGadget(this, 3740, TPnt(100, 200), [this] { picks.push_back(port->GetSelection()); });
      port->AddItem("None");
      port->AddItem("Port 1");
    }
    ICtrlerMenu* port;
    std::vector<int> picks;
  };
  struct Row {
    const char* what;
    int32_t loc;
    QSize room;
  };
  // At the top the width is cut to 150; at the left edge the height is cut to 150.
  const Row rows[] = {{"at the top", kTop, QSize(150, 400)}, {"at the left edge", kLeft, QSize(400, 150)}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WriteSettingInt(setting::EnsembleBoxLoc, uint32_t(row.loc)); // where the box was left
    TWideBox box(&frame);
    box.Open();
    QDockWidget* dock = box.GetDToolWnd()->Dock(kEnsemble);
    frame.resize(row.room);
    Settle();
    auto* bar = qobject_cast<QToolBar*>(dock->widget());
    QToolButton* more = box.GetDToolWnd()->MoreButton(kEnsemble);
    ASSERT_TRUE(bar && more);
    const QList<QAction*> order = bar->actions();
    // Collects, in the bar's action order, the widgets the bar hides for lack of room.
    auto hiddenInBar = [bar] {
      std::vector<QWidget*> hidden;
      for (QAction* a : bar->actions())
        if (QWidget* w = bar->widgetForAction(a); w && w->isHidden()) hidden.push_back(w);
      return hidden;
    };
    const std::vector<QWidget*> hidden = hiddenInBar();
    auto* list = dock->findChild<QComboBox*>(QStringLiteral("ctl3740"));
    ASSERT_TRUE(more->isVisible() && hidden.size() >= 2 && list && list->isHidden())
        << "the box ends in \"››\" and hides its list (the box " << dock->width() << "x" << dock->height() << ")";

    // A click on it, as the mouse gives it.
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      const QPointF at = QPointF(more->rect().center());
      QMouseEvent click(t, at, more->mapToGlobal(at), Qt::LeftButton,
                        t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(more, &click);
    }
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << "\"››\" opens a pop-up";
    popup->layout()->activate();
    for (QWidget* w : hidden) {
      EXPECT_TRUE(w->isVisible());
      EXPECT_EQ(w->window(), popup);
    }
    // Across for a box at the top, so each next x is larger; down for one at the left, so each
    // next y is larger.
    for (size_t i = 1; i < hidden.size(); ++i) {
      const QPoint a = hidden[i - 1]->mapTo(popup, QPoint(0, 0)), b = hidden[i]->mapTo(popup, QPoint(0, 0));
      EXPECT_LT(row.loc == kTop ? a.x() : a.y(), row.loc == kTop ? b.x() : b.y())
          << "in the box's order and orientation";
    }
    skytest::SaveShot(popup->grab().toImage(),
                      std::string("toolbox_more_") + (row.loc == kTop ? "top" : "left") + ".png");

    list->setCurrentIndex(1);
    emit list->activated(1);
    EXPECT_EQ(box.picks, std::vector<int>{1}) << "the choice runs its command";
    Settle();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "and closes the pop-up";
    EXPECT_EQ(bar->actions(), order) << "every control is back in its place";
    EXPECT_EQ(list->parentWidget(), bar);
    EXPECT_EQ(hiddenInBar(), hidden);
  }
}

// PostNotify does not call Refresh at once; the call arrives once events are processed. The 0x1FF
// that was posted arrives as 0xFF.
TEST_F(ToolWndTest, NotificationsPostedToTheBoxReachTheViewLater) {
  struct TRefreshing : TTView {
    using TTView::TTView;
    void Refresh(int flag) override { flags.push_back(flag); }
    std::vector<int> flags;
  };
  TTestBox box(&frame);
  auto* view = new TRefreshing(&box, 0);
  view->PostNotify(0x1FF);
  EXPECT_TRUE(view->flags.empty());
  QApplication::processEvents();
  EXPECT_EQ(view->flags, std::vector<int>{0xFF});
}

} // namespace
