// A preference holds from the moment its OK is pressed, crash or no crash.
// On a private X server the user of a new installation (undo off) ticks
// "Undo Enabled" in System > Preferences... with the X server's own mouse,
// presses OK, inserts a module, and the program is killed (SIGKILL). The
// next start offers the restore, OK, the user inserts one more module, and
// that program is killed too. The start after it offers again, and the
// restore holds both inserts: the restored run kept undo on, and with it
// its own state.
//
// A setting that cannot be kept is told, and kept by the next OK that can
// write it: with a plain file where the settings folder should be, the OK
// that switches undo on says so in a real message box; once the folder is
// back, the next OK puts undo on the disk, and a kill after an Insert is
// offered at the next start.
//
// The killed programs are this test program started once more in a process
// of its own, running the one test below that only such a start runs: it
// starts the program as main does, does its stage's work on the screen,
// writes what the program holds to a report and waits to be killed.
#include "pc/sky/qthost.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "src/volteon/prefs.h"
#include "tests/common/savesafety.h"
#include "tests/common/stored.h"
#include "tests/volteon/x11_killed.h"
#include "tests/volteon/x11_screen.h"

#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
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
  // The settings folder unwritable: Undo Enabled ticked, OK, the message
  // read; once the folder is back (the test says so), OK again, one Insert.
  kUndoSwitchedOnWhileUnwritable,
};

constexpr char kStageVar[] = "QV_PREFS_KILLED_STAGE", kHomeVar[] = "QV_PREFS_KILLED_HOME",
               kReportVar[] = "QV_PREFS_KILLED_REPORT", kSettingsVar[] = "QV_PREFS_KILLED_SETTINGS",
               kGoVar[] = "QV_PREFS_KILLED_GO", kTmpVar[] = "QV_PREFS_KILLED_TMP";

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
      // The system's folder for temporary files is the user's, as the test's
      // own program has it: where a start without settings keeps its work.
      setenv("TMPDIR", std::getenv(kTmpVar), 1);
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
  // "Undo Enabled" (unless it is ticked already), then on OK. A message the
  // OK shows is read from its box (`told`), kept as a picture and closed
  // with Return.
  void SwitchUndoOn(std::string* told = nullptr) {
    bool ran = false;
    skytest::ModalScript modal([&](QDialog& d) {
      if (auto* message = qobject_cast<QMessageBox*>(&d)) {
        ASSERT_NE(told, nullptr) << "a message after OK: " << message->text().toStdString();
        *told = message->text().toStdString();
        ASSERT_TRUE(x11real::Focus(message)) << "the message takes the keyboard";
        Keep(QRect(message->mapToGlobal(QPoint(0, 0)), message->size()), "prefs_not_kept_message");
        x11real::Tap("Return");
        ASSERT_TRUE(x11real::WaitFor([message] { return !message->isVisible(); }, kPatienceMs)) << "Return closes it";
        return;
      }
      ran = true;
      ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
      auto* tabs = d.findChild<QTabWidget*>();
      ASSERT_NE(tabs, nullptr);
      ASSERT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Ensembles")) << "the sheet opens on Ensembles";
      auto* box = qobject_cast<QCheckBox*>(FindDlgControl(&d, prefs::kUndoEnabled));
      ASSERT_NE(box, nullptr);
      ASSERT_TRUE(x11real::WaitFor([&] { return box->isVisible(); }, kPatienceMs));
      if (Undo().GetUndoEnabled()) {
        ASSERT_TRUE(box->isChecked()) << "the sheet shows undo on, as it is in effect";
      } else {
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
      }
      QWidget* ok = FindDlgControl(&d, kIdOk);
      ASSERT_NE(ok, nullptr);
      x11real::Click(x11real::Global(ok, ok->rect().center()));
      ASSERT_TRUE(x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs)) << "OK closes the Preferences";
    });
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
    ASSERT_TRUE(ran) << "System > Preferences... opens the Preferences";
    ASSERT_EQ(Undo().GetUndoEnabled(), 1) << "OK switches undo on";
  }

  // The report to the test that kills this program.
  static void Report(const std::string& text) {
    const std::string report = std::getenv(kReportVar);
    std::ofstream(report + ".part") << text << std::flush;
    fs::rename(report + ".part", report);
  }

  // The settings folder unwritable at the start: the Preferences' OK tells
  // it in the program's own message box, and undo is on all the same. Once
  // the test has put the folder back, OK without a change keeps it, and an
  // Insert makes work to restore.
  void DoUnwritableStage() {
    ASSERT_NO_FATAL_FAILURE(Begin());
    sky::QtGuiHost real; // message boxes as the program's main shows them
    platform::GuiHost* scripted = platform::SetHost(&real);
    std::string told;
    SwitchUndoOn(&told);
    const bool undoOn = Undo().GetUndoEnabled() != 0;
    Report("told " + told + "\nundo " + (undoOn ? "1" : "0") + "\n");
    const std::string go = std::getenv(kGoVar);
    const bool back = x11real::WaitFor([&] { return fs::exists(go); }, 4 * kPatienceMs);
    std::string toldAgain;
    if (back) SwitchUndoOn(&toldAgain);
    platform::SetHost(scripted);
    ASSERT_TRUE(back) << "the test puts the settings folder back";
    ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40)), nullptr);
    ASSERT_TRUE(x11real::WaitFor([&] { return !Undo().IsStatePending(); }, kPatienceMs)) << "the state is written";
    Report("told " + toldAgain + "\n" + Describe(Top()));
  }

  // A killed program's stage, done on the screen; what it holds goes to
  // the report, with whether its start asked to restore.
  void DoStage(Stage stage) {
    if (stage == Stage::kUndoSwitchedOnWhileUnwritable) return DoUnwritableStage();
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
    Report(std::string("asked ") + (asked ? "1" : "0") + "\n" + Describe(Top()));
  }

  std::string ReportPath() const { return home + "/killed-report"; }
  std::string GoPath() const { return home + "/killed-go"; }

  // Starts a killed program on a stage and waits until it has done it;
  // answers what it reported.
  std::string StartKilled(Stage stage) {
    fs::remove(ReportPath());
    fs::remove(GoPath());
    child_ = x11killed::StartSelf("PrefsKept.DISABLED_TheProgramWorkedAndKilled",
                                  {{kStageVar, std::to_string(int(stage))},
                                   {kHomeVar, home},
                                   {kReportVar, ReportPath()},
                                   {kSettingsVar, std::getenv("QUORVEX_SETTINGS_DIR")},
                                   {kGoVar, GoPath()},
                                   {kTmpVar, std::getenv("TMPDIR")}});
    return AwaitReport();
  }
  // Waits for the killed program's next report; answers it.
  std::string AwaitReport() {
    const std::string report = ReportPath();
    EXPECT_TRUE(x11real::WaitFor([&] {
      int status = 0;
      if (x11killed::Ended(child_, status)) {
        ADD_FAILURE() << "the killed program ended on its own: status " << status;
      }
      return child_ < 0 || fs::exists(report);
    }, 4 * kPatienceMs)) << "the killed program does its work";
    const std::string text = testkit::ReadAll(report);
    fs::remove(report);
    return text;
  }
  void KillChild() { x11killed::Kill(child_); }

  // The start after a kill: the question, OK; the restore holds what the
  // killed program held, and undo is still on.
  void RestoreAtTheNextStart(const std::string& held) {
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "the start after the kill offers the restore";
    EXPECT_EQ(gui.Boxes().back().text, kRestoreQuestion);
    EXPECT_EQ(Describe(Top()), held) << "the restore holds what the killed program held";
    EXPECT_EQ(Undo().GetUndoEnabled(), 1) << "undo is still on";
  }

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
  ASSERT_NO_FATAL_FAILURE(RestoreAtTheNextStart(held));
  EXPECT_EQ(Constants(Top()), 2) << "the insert before each kill";
  if (HasFailure()) Keep(x11real::ScreenRect(), "x11_prefs_kept.png");
}

// The settings folder is a plain file (as a folder made read-only would be
// for anyone but root): the OK that switches undo on says in a message box
// what could not be kept, where and why; undo is on all the same, and the
// disk is as it was. With the folder back, the next OK keeps undo on: an
// Insert and a kill later, the next start offers the work, undo still on.
TEST_F(PrefsKept, ASettingThatCannotBeKeptIsToldAndTheNextOkKeepsIt) {
  const std::string folder = std::getenv("QUORVEX_SETTINGS_DIR");
  const std::string file = SettingsFilePath().Std();
  ASSERT_EQ(file.rfind(folder + "/", 0), 0u) << file;
  fs::rename(folder, folder + ".aside");
  std::ofstream(folder) << "not a folder\n";
  const std::string first = StartKilled(Stage::kUndoSwitchedOnWhileUnwritable);
  ASSERT_FALSE(first.empty()) << "the program reported what it was told";
  EXPECT_EQ(first, "told Volteon could not keep the preferences in its settings file\n" + file +
                       "\nA file stands where its folder should be.\n\nThe new values are in effect until Volteon "
                       "ends. They are written to the file as soon as a later write of the settings succeeds "
                       "(another OK, or the end of Volteon).\nundo 1\n");
  // The folder back as it was: nothing of that OK reached it.
  fs::remove(folder);
  fs::rename(folder + ".aside", folder);
  EXPECT_EQ(stored::Shown(setting::UndoEnabled), "(none)") << "the disk as it was";
  std::ofstream(GoPath()) << "back\n";
  const std::string second = AwaitReport();
  ASSERT_FALSE(second.empty()) << "the program reported what it held";
  KillChild();
  ASSERT_EQ(second.rfind("told \n", 0), 0u) << "the OK with the folder back says nothing: " << second;
  EXPECT_EQ(stored::Shown(setting::UndoEnabled), "1") << "that OK kept undo on, on the disk";
  ASSERT_NO_FATAL_FAILURE(RestoreAtTheNextStart(second.substr(second.find('\n') + 1)));
  if (HasFailure()) Keep(x11real::ScreenRect(), "x11_prefs_not_kept.png");
}
