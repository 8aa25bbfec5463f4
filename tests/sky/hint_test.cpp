// The hint window: when it shows, follows, hides, and how it is laid out.
#include "pc/sky/hint.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>

namespace {

using skytest::BoxView;

// A view that always has a hint to give: the current value of text, over the box's whole area, so
// the cursor anywhere inside the box counts as over it. Tests change text between ticks to see a
// shown hint pick up the new value.
struct HintBox : BoxView {
  using BoxView::BoxView;
  TStr text = "Hello";
  // Both out parameters are filled on every call and 1 is returned, so this view never declines to
  // hint.
  int GetHint(TStr& t, TArea& area) override {
    t = text;
    area = GetArea();
    return 1;
  }
};

class HintTest : public ::testing::Test {
protected:
  // Hints are switched on first because a test can leave them off. The cursor source is installed
  // before any tick, and the cursor starts at client point (20, 20), which lies inside the box's
  // area.
  void SetUp() override {
    SetHintsEnabled(1);
    wnd = new TWnd;
    box = new HintBox(wnd, TArea(10, 10, 110, 60));
    dw = wnd->GetDWnd();
    dw->resize(300, 200);
    wnd->Create();
    QApplication::processEvents();
    hint = dw->Hint();
    // Capturing this makes each tick read the fixture's cursor as it is at that moment, so a test
    // moves the pretended mouse just by assigning cursor.
    DHint::SetCursorSource([this] { return cursor; });
    cursor = Over(QPoint(20, 20));
  }
  void TearDown() override {
    // The cursor source captures this, so it is cleared before the fixture goes away; hints are
    // switched back on for the next test.
    DHint::SetCursorSource({});
    SetHintsEnabled(1);
    delete wnd;
  }
  // Turns a point in the viewport's client coordinates into the global screen point that the
  // cursor source is expected to give.
  QPoint Over(QPoint client) const { return dw->viewport()->mapToGlobal(client); }

  skytest::ManualTicker ticker; // made first: the hint registers its tick with it
  TWnd* wnd = nullptr;
  HintBox* box = nullptr;
  DWnd* dw = nullptr;
  DHint* hint = nullptr;
  QPoint cursor;
};

// Rest is counted in ticks: two ticks with the cursor still show the hint, and any move before the
// second tick starts the count again.
TEST_F(HintTest, AHintShowsAfterTwoTicksOfRestAndFollowsTheView) {
  ASSERT_NE(hint, nullptr);
  ticker.Tick();
  EXPECT_FALSE(hint->IsShown()) << "one tick of rest is not enough";
  // (21, 20) is still inside the box, yet the move alone resets the rest.
  skytest::Move(dw, QPoint(21, 20));
  ticker.Tick();
  EXPECT_FALSE(hint->IsShown()) << "a move starts the rest again";
  ticker.Tick();
  ASSERT_TRUE(hint->IsShown());
  EXPECT_TRUE(hint->isVisible());
  EXPECT_EQ(hint->Text(), TStr("Hello"));
  box->text = "Changed";
  ticker.Tick();
  EXPECT_EQ(hint->Text(), TStr("Changed")) << "a shown hint follows its view's text";
  // (200, 150) is over the window but outside the box, so one tick is enough to hide the hint.
  cursor = Over(QPoint(200, 150)); // off the view, over the window
  ticker.Tick();
  EXPECT_FALSE(hint->IsShown());
  EXPECT_FALSE(hint->isVisible());
}

TEST_F(HintTest, AButtonHidesTheHintAndAHeldButtonKeepsItAway) {
  ticker.Tick();
  ticker.Tick();
  ASSERT_TRUE(hint->IsShown());
  // The press hides the hint at once, with no tick in between.
  skytest::Press(dw, QPoint(20, 20));
  EXPECT_FALSE(hint->IsShown());
  for (int i = 0; i < 4; ++i) ticker.Tick();
  EXPECT_FALSE(hint->IsShown()) << "no hint while the left button is down";
  skytest::Release(dw, QPoint(20, 20));
  // After the release the usual two ticks of rest are needed again.
  ticker.Tick();
  ticker.Tick();
  EXPECT_TRUE(hint->IsShown());
}

TEST_F(HintTest, SwitchingHintsOffHidesAShownHint) {
  ticker.Tick();
  ticker.Tick();
  ASSERT_TRUE(hint->IsShown());
  // Switching hints off takes effect at the next tick, not at once.
  SetHintsEnabled(0);
  ticker.Tick();
  EXPECT_FALSE(hint->IsShown());
  EXPECT_FALSE(hint->isVisible());
  ticker.Tick();
  ticker.Tick();
  EXPECT_FALSE(hint->IsShown()) << "and none comes while they are off";
}

TEST_F(HintTest, TheRootItselfGivesNoHint) {
  // (250, 150) is over the root window alone; three ticks are more than the two a hint needs, so
  // no hint here means the root gives none.
  cursor = Over(QPoint(250, 150));
  for (int i = 0; i < 3; ++i) ticker.Tick();
  EXPECT_FALSE(hint->IsShown());
}

TEST(HintLines, TextIsCutAtNewlinesAndAtTheLastBlankWithinSixtyCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // Worked cases: 50 a, a blank, 20 b make 71 characters; the last blank within 60 is at index 50,
  // so the cut falls there and the blank is dropped. 60 a plus "bbb" has no blank and is cut at
  // exactly 60. An empty text gives no lines at all.
  const std::string sixty(60, 'a');
  const Case cases[] = {
      {"one\ntwo", {"one", "two"}},
      {std::string(50, 'a') + " " + std::string(20, 'b'), {std::string(50, 'a'), std::string(20, 'b')}},
      {sixty + "bbb", {sixty, "bbb"}}, // no blank: cut at 60
      // A character of two bytes across byte 60 goes whole to the next line.
      {std::string(59, 'a') + "\xC3\xA9t\xC3\xA9", {std::string(59, 'a'), "\xC3\xA9t\xC3\xA9"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const TStr& l : DHint::Lines(TStr(c.text))) got.push_back(l.Std());
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

// The expected size comes from the hint's own font: the width of the widest line plus kPadWidth,
// and two line heights plus kPadHeight.
TEST_F(HintTest, LayoutSizesToTheLinesAndStaysOnTheScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect avail = screen->availableGeometry();
  box->text = "short\na much longer second line";
  ticker.Tick();
  ticker.Tick();
  ASSERT_TRUE(hint->IsShown());
  const QFontMetrics fm(hint->font());
  const int lineH = fm.size(Qt::TextSingleLine, QStringLiteral("short")).height();
  const int w = fm.size(Qt::TextSingleLine, QStringLiteral("a much longer second line")).width() + DHint::kPadWidth;
  const int h = 2 * lineH + DHint::kPadHeight;
  EXPECT_EQ(hint->LineHeight(), lineH);
  struct Case {
    const char* where;
    QPoint cursor;
    QPoint expected;
  };
  // By default the hint's top-left is the cursor moved down by kCursorHeight. Near the right edge
  // it is shifted so that its last pixel column is avail.right(): as QRect's right() is left +
  // width - 1, the left becomes right() + 1 - w. Ten pixels above the bottom there is no room
  // below, so the top becomes the cursor's y minus kGapAbove minus h.
  const Case cases[] = {
      {"below the cursor", avail.topLeft() + QPoint(100, 100), avail.topLeft() + QPoint(100, 100 + DHint::kCursorHeight)},
      {"pushed left at the right edge", QPoint(avail.right() - 5, avail.top() + 100),
       QPoint(avail.right() + 1 - w, avail.top() + 100 + DHint::kCursorHeight)},
      {"above the cursor at the bottom", QPoint(avail.left() + 100, avail.bottom() - 10),
       QPoint(avail.left() + 100, avail.bottom() - 10 - DHint::kGapAbove - h)},
  };
  for (const Case& c : cases) {
    // Layout is called with each cursor point directly, bypassing the ticker and the cursor
    // source.
    hint->Layout(c.cursor);
    EXPECT_EQ(hint->geometry(), QRect(c.expected, QSize(w, h))) << c.where;
  }
  skytest::SaveShot(hint->grab().toImage(), "hint.png");
}

} // namespace
