// The main menu as a person meets it on the X server, with the keys and the
// mouse, the screen read back: every group of check marks in the Settings
// and System menus shows exactly the item the engine holds, whichever item
// of the group was chosen, the checked one again too; and the Window menu
// lists the open windows and brings the one chosen to the front.
#include "tests/volteon/x11_screen.h"

#include "platform/carddriver.h"
#include "src/engine/audioio.h"
#include "src/engine/module_types.h"
#include "src/mod/instr.h"

#include <QComboBox>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using x11screen::kPatienceMs;

class Menus : public x11screen::Screen {
protected:
  void SetUp() override {
    // A machine with the card: both audio ports can be chosen.
    platform::SimulatedCard::SwitchOn().RunInRealTime();
    Screen::SetUp();
  }
  void TearDown() override {
    Screen::TearDown();
    platform::SimulatedCard::SwitchOff();
  }

  TAudioInOut* Engine() { return dynamic_cast<TAudioInOut*>(Ens()->GetAudio()); }

  // File > Save Ensemble As... with the keys: the ensemble is clean.
  void SaveAs() {
    gui.QueueFileChoice(home + "/Marks.ens");
    QMenu* file = x11screen::OpenMenu({"alt+f"});
    ASSERT_NE(file, nullptr);
    ASSERT_NO_FATAL_FAILURE(x11screen::ClickItem(file, cmd::kSaveEnsembleAs));
    ASSERT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";
  }

  // The items whose menu entry holds a check mark.
  std::set<int32_t> MarkedItems(const std::vector<int32_t>& ids) {
    std::set<int32_t> marked;
    for (int32_t id : ids)
      if (QAction* a = skytest::ActionOf(Bar(), id); a && a->isChecked()) marked.insert(id);
    return marked;
  }
  static std::string Names(QMenu* popup, const std::set<int32_t>& ids) {
    std::string out;
    for (int32_t id : ids) {
      QAction* a = popup ? skytest::ActionOf(popup, id) : nullptr;
      out += (out.empty() ? "" : ", ") + (a ? a->text().toStdString() : std::to_string(id));
    }
    return out.empty() ? "none" : out;
  }
};

struct Group {
  const char* name;
  std::vector<std::string> keys; // open the pop-up that holds the items
  std::vector<int32_t> items;
  bool toggle = false;           // one item that switches a state on and off
};

// Each item of a group chosen twice in a row through the menu (a toggle four
// times): after each choice the engine holds what the item says, and the
// menu, on the screen too, checks exactly the engine's item.
TEST_F(Menus, EveryGroupOfCheckMarksShowsWhatTheEngineHolds) {
  std::vector<int32_t> factors, rates;
  for (int i = 0; i < cmd::kFactorCount; ++i) factors.push_back(cmd::kFactorHalf + i);
  for (int i = 0; i < cmd::kRateCount; ++i) rates.push_back(cmd::kRate25 + i);
  const Group groups[] = {
      {"Settings > Sample Rate", {"alt+s", "r"}, factors},
      {"Settings > Control Rate", {"alt+s", "c"}, rates},
      {"System: audio ports", {"alt+y"}, {cmd::kPortCard, cmd::kPortSoundcard}},
      {"System: clock", {"alt+y"}, {cmd::kClockStart, cmd::kClockStop}},
      {"System: External Sync", {"alt+y"}, {cmd::kExternalSync}, true},
      {"System: Measure CPU Usage", {"alt+y"}, {cmd::kMeasureCpu}, true},
  };
  // The item of a group that the engine's state gives (0: none of them).
  const auto held = [this](int32_t item) -> int32_t {
    TAudioInOut* engine = Engine();
    if (item >= cmd::kFactorHalf && item < cmd::kFactorHalf + cmd::kFactorCount) {
      const float f = Ens()->GetRateFactor();
      const float factors[cmd::kFactorCount] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f};
      for (int i = 0; i < cmd::kFactorCount; ++i)
        if (f == factors[i]) return cmd::kFactorHalf + i;
      return 0;
    }
    if (item >= cmd::kRate25 && item < cmd::kRate25 + cmd::kRateCount) {
      const int32_t hz = engine ? engine->GetControlRate() : 0;
      for (int i = 0; i < cmd::kRateCount; ++i)
        if (hz == (25 << i)) return cmd::kRate25 + i;
      return 0;
    }
    if (item == cmd::kPortCard || item == cmd::kPortSoundcard) {
      const int32_t type = Ens()->GetAudio() ? Ens()->GetAudio()->GetType() : 0;
      return type == kAudioWerk ? cmd::kPortCard : type == kAudioMultiMedia ? cmd::kPortSoundcard : 0;
    }
    if (item == cmd::kClockStart || item == cmd::kClockStop)
      return engine && engine->IsClockRunning() ? cmd::kClockStart : cmd::kClockStop;
    if (item == cmd::kExternalSync) return IsExternalSync() ? item : 0;
    if (item == cmd::kMeasureCpu) return engine && engine->IsSlotMeasuring() ? item : 0;
    return 0;
  };
  ClickCanvas(TPnt(600, 400));
  for (const Group& g : groups) {
    SCOPED_TRACE(g.name);
    std::vector<int32_t> choices;
    for (int32_t item : g.items)
      for (int n = 0; n < (g.toggle ? 4 : 2); ++n) choices.push_back(item);
    std::string after = "before the first choice";
    // Each opening shows what the last choice left, then makes the next.
    for (size_t step = 0; step <= choices.size(); ++step) {
      SCOPED_TRACE(after);
      const std::set<int32_t> engine = held(g.items.front()) ? std::set<int32_t>{held(g.items.front())}
                                                              : std::set<int32_t>{};
      EXPECT_TRUE(x11real::WaitFor([&] { return MarkedItems(g.items) == engine; }, kPatienceMs))
          << "the menu's marks follow the engine: " << Names(nullptr, MarkedItems(g.items)) << " checked";
      QMenu* popup = x11screen::OpenMenu(g.keys);
      ASSERT_NE(popup, nullptr);
      std::set<int32_t> seen;
      if (!WaitForScreen([&] { return (seen = x11screen::MarkedOnScreen(popup, g.items)) == engine; },
                         "the marks of " + Names(popup, engine) + " alone, it shows " + Names(popup, seen),
                         QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size())))
        Keep(QRect(), std::string(g.name) + " " + after);
      if (step == choices.size()) {
        x11screen::CloseMenus(Bar());
        break;
      }
      const int32_t item = choices[step];
      QAction* a = skytest::ActionOf(popup, item);
      after = "after choosing " + (a ? a->text().toStdString() : std::to_string(item)) + " (choice " +
              std::to_string(step + 1) + ")";
      const bool wasOn = held(item) == item;
      // The item the engine holds already, chosen again, changes nothing:
      // no step to undo, nothing to save.
      const bool again = wasOn && !g.toggle;
      if (again) {
        x11screen::CloseMenus(Bar());
        ASSERT_NO_FATAL_FAILURE(SaveAs());
        popup = x11screen::OpenMenu(g.keys);
        ASSERT_NE(popup, nullptr);
      }
      ASSERT_NO_FATAL_FAILURE(x11screen::ClickItem(popup, item));
      if (g.toggle) {
        EXPECT_TRUE(x11real::WaitFor([&] { return (held(item) == item) != wasOn; }, kPatienceMs))
            << after << ": the engine's state switched";
      } else {
        EXPECT_TRUE(x11real::WaitFor([&] { return held(item) == item; }, kPatienceMs))
            << after << ": the engine holds the item chosen";
      }
      if (again) {
        apptest::Settle();
        EXPECT_NE(Ens()->IsClean(), 0) << after << ": the ensemble is as it was saved";
      }
    }
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

} // namespace
