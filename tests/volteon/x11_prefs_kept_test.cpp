// A preference holds from the moment its OK is pressed, crash or no crash.
// On a private X server the user of a new installation (undo off) ticks
// "Undo Enabled" in System > Preferences... with the X server's own mouse,
// presses OK, inserts a module, and the program is killed (SIGKILL). The
// next start offers the restore, OK, the user inserts one more module, and
// that program is killed too. The start after it offers again, and the
// restore holds both inserts: the restored run kept undo on, and with it
// its own state.
//
// The killed programs are this test program started once more in a process
// of its own, running the one test below that only such a start runs: it
// starts the program as main does, does its stage's work on the screen,
// writes what the program holds to a report and waits to be killed.
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "src/volteon/prefs.h"
#include "tests/common/savesafety.h"
#include "tests/common/stored.h"
#include "tests/volteon/x11_killed.h"
#include "tests/volteon/x11_screen.h"

#include <QCheckBox>
#include <QDialog>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using x11screen::kPatienceMs;

// What a killed program does before the kill.
enum class Stage {
  kUndoSwitchedOnThenInsert, // Preferences: Undo Enabled, OK; one Insert
  kRestoredThenInsert,       // the start's restore taken; one Insert
};

constexpr char kStageVar[] = "QV_PREFS_KILLED_STAGE", kHomeVar[] = "QV_PREFS_KILLED_HOME",
               kReportVar[] = "QV_PREFS_KILLED_REPORT", kSettingsVar[] = "QV_PREFS_KILLED_SETTINGS";

constexpr char kRestoreQuestion[] =
    "The program did not terminate correctly last time.\nDo you want to restore the ensemble?";

// The modules of the top structure as a file keeps them: kind, label, place.
std::string Describe(KSModul* top) {
  std::ostringstream out;
  for (int32_t i = 0; i < top->GetChildCount(); ++i) {
    KSModul* m = top->GetChild(i);
    out << m->GetCategory() << ":" << m->GetTypeIndex() << " \"" << m->GetLabel().Std() << "\" at "
        << m->GetPos().X() << "," << m->GetPos().Y() << "\n";
  }
  return out.str();
}

int32_t Constants(KSModul* top) {
  int32_t n = 0;
  for (int32_t i = 0; i < top->GetChildCount(); ++i) n += top->GetChild(i)->IsType(kTypeConstant) ? 1 : 0;
  return n;
}

class PrefsKept : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    if (const char* parent = std::getenv(kHomeVar)) {
      // A killed program: the user's settings and temporary folder are the
      // ones of the test's own program.
      setenv("HOME", parent, 1);
      setenv("XDG_CONFIG_HOME", (std::string(parent) + "/.config").c_str(), 1);
      setenv("QUORVEX_SETTINGS_DIR", std::getenv(kSettingsVar), 1);
      OpenSettings(TStr(kProductKey));
      return;
    }
    // A new installation: undo off, no ensemble to open again.
    DeleteSetting(TStr(setting::UndoEnabled));
    DeleteSetting(TStr(setting::LastEnsPath));
  }
  void TearDown() override {
    KillChild();
    Session::TearDown();
  }

  KUndo& Undo() { return Ens()->GetFiles()->GetUndo(); }

  // System > Preferences... with the mouse; on the Ensembles page a click on
  // "Undo Enabled", then on OK.
  void SwitchUndoOn() {
    bool ran = false;
    skytest::ModalScript modal([&](QDialog& d) {
      ran = true;
      ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
      auto* tabs = d.findChild<QTabWidget*>();
      ASSERT_NE(tabs, nullptr);
      ASSERT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Ensembles")) << "the sheet opens on Ensembles";
      auto* box = qobject_cast<QCheckBox*>(FindDlgControl(&d, prefs::kUndoEnabled));
      ASSERT_NE(box, nullptr);
      ASSERT_TRUE(x11real::WaitFor([&] { return box->isVisible(); }, kPatienceMs));
      ASSERT_FALSE(box->isChecked()) << "undo is off in a new installation";
      // On the box itself: the check box's row reaches far past its text.
      QStyleOptionButton option;
      option.initFrom(box);
      option.text = box->text();
      const QRect tick = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
      x11real::Click(x11real::Global(box, tick.center()));
      const bool ticked = x11real::WaitFor([&] { return box->isChecked(); }, kPatienceMs);
      if (!ticked) Keep(x11real::ScreenRect(), "prefs_kept_tick");
      ASSERT_TRUE(ticked) << "the click ticks Undo Enabled";
      QWidget* ok = FindDlgControl(&d, kIdOk);
      ASSERT_NE(ok, nullptr);
      x11real::Click(x11real::Global(ok, ok->rect().center()));
      ASSERT_TRUE(x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs)) << "OK closes the Preferences";
    });
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
    ASSERT_TRUE(ran) << "System > Preferences... opens the Preferences";
    ASSERT_EQ(Undo().GetUndoEnabled(), 1) << "OK switches undo on";
  }

  // A killed program's stage, done on the screen; what it holds goes to
  // the report, with whether its start asked to restore.
  void DoStage(Stage stage) {
    const size_t boxes = gui.Boxes().size();
    if (stage == Stage::kRestoredThenInsert) gui.QueueAnswer(0);
    ASSERT_NO_FATAL_FAILURE(Begin());
    const bool asked = gui.Boxes().size() == boxes + 1 && gui.Boxes().back().text == kRestoreQuestion;
    if (stage == Stage::kUndoSwitchedOnThenInsert) {
      ASSERT_NO_FATAL_FAILURE(SwitchUndoOn());
    }
    const int32_t y = stage == Stage::kUndoSwitchedOnThenInsert ? 40 : 120;
    ASSERT_NE(Insert(kTypeConstant, TPnt(240, y)), nullptr);
    // Kept for a restore once the change settles (at once with undo off:
    // nothing is kept then).
    ASSERT_TRUE(x11real::WaitFor([&] { return !Undo().IsStatePending(); }, kPatienceMs)) << "the state is written";
    const std::string report = std::getenv(kReportVar);
    std::ofstream(report + ".part") << "asked " << (asked ? 1 : 0) << "\n" << Describe(Top()) << std::flush;
    fs::rename(report + ".part", report);
  }

  // Starts a killed program on a stage and waits until it has done it;
  // answers what it reported.
  std::string StartKilled(Stage stage) {
    const std::string report = home + "/killed-report";
    fs::remove(report);
    child_ = x11killed::StartSelf("PrefsKept.DISABLED_TheProgramWorkedAndKilled",
                                  {{kStageVar, std::to_string(int(stage))},
                                   {kHomeVar, home},
                                   {kReportVar, report},
                                   {kSettingsVar, std::getenv("QUORVEX_SETTINGS_DIR")}});
    EXPECT_TRUE(x11real::WaitFor([&] {
      int status = 0;
      if (x11killed::Ended(child_, status)) {
        ADD_FAILURE() << "the killed program ended on its own: status " << status;
      }
      return child_ < 0 || fs::exists(report);
    }, 4 * kPatienceMs)) << "the killed program does its work";
    return testkit::ReadAll(report);
  }
  void KillChild() { x11killed::Kill(child_); }

  pid_t child_ = -1;
};

} // namespace

// Runs only in the processes that PrefsKept.UndoSwitchedOnInThePreferencesOutlivesTwoKills
// starts: the program, its stage's work, and the kill it waits for.
TEST_F(PrefsKept, DISABLED_TheProgramWorkedAndKilled) {
  const char* stage = std::getenv(kStageVar);
  if (!stage) GTEST_SKIP() << "started by the test that kills it";
  ASSERT_NO_FATAL_FAILURE(DoStage(Stage(std::atoi(stage))));
  for (;;) x11real::RunFor(1000);
}

TEST_F(PrefsKept, UndoSwitchedOnInThePreferencesOutlivesTwoKills) {
  const std::string first = StartKilled(Stage::kUndoSwitchedOnThenInsert);
  ASSERT_FALSE(first.empty()) << "the first program reported what it held";
  KillChild();
  EXPECT_EQ(first.rfind("asked 0\n", 0), 0u) << "a new installation has nothing to restore";
  EXPECT_EQ(stored::Shown(setting::UndoEnabled), "1") << "the Preferences' OK kept undo on, on the disk";

  const std::string second = StartKilled(Stage::kRestoredThenInsert);
  ASSERT_FALSE(second.empty()) << "the second program reported what it held";
  KillChild();
  ASSERT_EQ(second.rfind("asked 1\n", 0), 0u) << "the start after the first kill offers the restore";
  const std::string held = second.substr(second.find('\n') + 1);

  // The next start: the question, OK; both inserts are back.
  const size_t boxes = gui.Boxes().size();
  gui.QueueAnswer(0);
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "the start after the second kill offers the restore";
  EXPECT_EQ(gui.Boxes().back().text, kRestoreQuestion);
  EXPECT_EQ(Describe(Top()), held) << "the restore holds what the second program held";
  EXPECT_EQ(Constants(Top()), 2) << "the insert before each kill";
  EXPECT_EQ(Undo().GetUndoEnabled(), 1) << "undo is still on";
  if (HasFailure()) Keep(x11real::ScreenRect(), "x11_prefs_kept.png");
}
