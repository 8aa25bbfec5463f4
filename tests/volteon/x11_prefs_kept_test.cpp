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
// write it: with a plain file where the settings folder should be, or the
// folder made immutable (chattr +i), the OK that switches undo on says so
// in a real message box; once the folder is back, the next OK puts undo on
// the disk, and a kill after an Insert is offered at the next start. A
// temporary folder chosen then leaves undo's files where the next start
// looks for them, so a kill loses nothing; File > Exit names what it could
// not keep and ends. A sound port chosen while the settings file cannot be
// read runs on the values the user kept, and its dialogs show them. An OK
// of several pages is one write of the settings file.
//
// The killed programs are this test program started once more in a process
// of its own, running the one test below that only such a start runs: it
// starts the program as main does, does its stage's work on the screen,
// writes what the program holds to a report and waits to be killed.
#include "pc/audio/aw8.h"
#include "pc/audio/mme.h"
#include "pc/sky/qthost.h"
#include "platform/carddriver.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "src/volteon/drvprp/aw8prp.h"
#include "src/volteon/drvprp/mmeprp.h"
#include "src/volteon/prefs.h"
#include "tests/common/renames.h"
#include "tests/common/savesafety.h"
#include "tests/common/stored.h"
#include "tests/common/unwritable.h"
#include "tests/volteon/x11_killed.h"
#include "tests/volteon/x11_screen.h"

#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using x11screen::ClickOk;
using x11screen::kPatienceMs;
using x11screen::OnPageShown;
using x11screen::ShowTabByMouse;
using x11screen::TypeInto;

// What a killed program does before the kill.
enum class Stage {
  kUndoSwitchedOnThenInsert, // Preferences: Undo Enabled, OK; one Insert
  kRestoredThenInsert,       // the start's restore taken; one Insert
  // The settings folder unwritable: Undo Enabled ticked, OK, the message
  // read; once the folder is back (the test says so), OK again, one Insert.
  kUndoSwitchedOnWhileUnwritable,
  // Undo on; the settings folder made unwritable once the program stands
  // (the test says when): another folder for temporary files typed in the
  // Preferences, OK, the message read; one Insert.
  kTemporaryFolderWhileUnwritable,
  // The program as main runs it; the settings folder made unwritable once it
  // stands: Undo Enabled ticked, OK, the message read; then File > Exit,
  // its message read, and the program ends.
  kExitWhileUnwritable,
  // As kTemporaryFolderWhileUnwritable; then, once the test has put the
  // settings folder back, File > Save Ensemble As... (a write of the
  // settings, which keeps the held choice too) and one more Insert.
  kTemporaryFolderKeptByALaterWrite,
  // Undo on, an Insert kept; another folder for temporary files typed in
  // the Preferences, OK; the program dies as soon as undo works there.
  kKilledRightAfterANewTemporaryFolder,
  // The program as main runs it, started while a plain file stands where
  // the settings folder should be: the start's message read; once the test
  // has put the folder back, File > Exit.
  kExitAfterAnUnreadStart,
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

// The ways a test on the X server makes the real settings folder
// unwritable for another process as well: a plain file in its place, and
// the folder made immutable where the test may (root, a file system that
// keeps the attribute).
std::vector<const unwritable::Way*> RealWays() {
  std::vector<const unwritable::Way*> ways;
  for (const unwritable::Way* way : unwritable::Ways())
    if (way->how == unwritable::How::kFileForFolder || way->how == unwritable::How::kImmutable) ways.push_back(way);
  return ways;
}

// The message of an OK whose settings could not be kept, whole.
std::string NotKept(const std::string& what, const unwritable::Way& way) {
  return unwritable::Told(what, way) +
         "\nThe new values are in effect until Volteon ends. They are written to the file as soon as a later write "
         "of the settings succeeds (another OK, or the end of Volteon).";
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
      ASSERT_NO_FATAL_FAILURE(ClickOk(d));
    });
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
    ASSERT_TRUE(ran) << "System > Preferences... opens the Preferences";
    ASSERT_EQ(Undo().GetUndoEnabled(), 1) << "OK switches undo on";
  }

  // A message box read, kept as a picture and closed with Return; its text.
  std::string ReadAndClose(QMessageBox* message, const std::string& picture) {
    const std::string text = message->text().toStdString();
    EXPECT_TRUE(x11real::Focus(message)) << "the message takes the keyboard";
    Keep(QRect(message->mapToGlobal(QPoint(0, 0)), message->size()), picture);
    x11real::Tap("Return");
    EXPECT_TRUE(x11real::WaitFor([message] { return !message->isVisible(); }, kPatienceMs)) << "Return closes it";
    return text;
  }
  // System > Preferences...; on the Directories page another folder for
  // temporary files is typed, then OK. The message the OK shows is read.
  void ChooseTemporaryFolder(const std::string& folder, std::string& told) {
    bool ran = false;
    skytest::ModalScript modal([&](QDialog& d) {
      if (auto* message = qobject_cast<QMessageBox*>(&d)) {
        told = ReadAndClose(message, "prefs_temporary_folder_not_kept");
        return;
      }
      ran = true;
      ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
      ASSERT_NO_FATAL_FAILURE(ShowTabByMouse(d, QStringLiteral("Directories")));
      ASSERT_NO_FATAL_FAILURE(TypeInto(qobject_cast<QLineEdit*>(OnPageShown(d, prefs::kTmpDir)), folder));
      ASSERT_NO_FATAL_FAILURE(ClickOk(d));
    });
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
    ASSERT_TRUE(ran) << "System > Preferences... opens the Preferences";
  }
  // Tells the test that started this program that it stands (and what it
  // says of itself), and waits until the test says go on (by the go file
  // with the suffix).
  bool StandsAndAwaitsGo(const std::string& what, const std::string& suffix = std::string()) {
    Report("ready " + what + "\n");
    const std::string go = std::getenv(kGoVar) + suffix;
    return x11real::WaitFor([&] { return fs::exists(go); }, 4 * kPatienceMs);
  }

  // Undo on: once the test has made the settings folder unwritable, another
  // temporary folder is chosen and told of; an Insert makes work to keep.
  // Kept by a later write: once the test has put the settings folder back,
  // File > Save Ensemble As... and another Insert.
  void DoTemporaryFolderStage(bool keptLater) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(Undo().GetUndoEnabled(), 1) << "the user keeps undo on";
    ASSERT_TRUE(StandsAndAwaitsGo(Undo().GetFolder().Std())) << "the test makes the settings folder unwritable";
    sky::QtGuiHost real;
    platform::GuiHost* scripted = platform::SetHost(&real);
    std::string told;
    ChooseTemporaryFolder(std::string(std::getenv(kHomeVar)) + "/chosen-tmp", told);
    platform::SetHost(scripted);
    ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40)), nullptr);
    ASSERT_TRUE(x11real::WaitFor([&] { return !Undo().IsStatePending(); }, kPatienceMs)) << "the state is written";
    const std::string report = "told " + told + "\nundo " + Undo().GetFolder().Std() + "\n";
    if (!keptLater) return Report(report + Describe(Top()));
    ASSERT_TRUE(StandsAndAwaitsGo(report, ".back")) << "the test puts the settings folder back";
    gui.QueueFileChoice(std::string(std::getenv(kHomeVar)) + "/kept.ens");
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Save Ensemble As..."}));
    ASSERT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";
    ASSERT_NE(Insert(kTypeConstant, TPnt(240, 120)), nullptr);
    ASSERT_TRUE(x11real::WaitFor([&] { return !Undo().IsStatePending(); }, kPatienceMs)) << "the state is written";
    Report(Describe(Top()));
  }

  // Undo on and an Insert kept; another folder for temporary files chosen
  // in the Preferences; killed as soon as undo works there, before any
  // other change or write could keep the work again.
  void DoKilledRightAfterANewTemporaryFolder() {
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(Undo().GetUndoEnabled(), 1) << "the user keeps undo on";
    ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40)), nullptr);
    ASSERT_TRUE(x11real::WaitFor([&] { return !Undo().IsStatePending(); }, kPatienceMs)) << "the state is written";
    ASSERT_TRUE(StandsAndAwaitsGo(Describe(Top()))) << "the test says go on";
    const std::string chosen = std::string(std::getenv(kHomeVar)) + "/chosen-tmp";
    skytest::ModalScript modal([&](QDialog& d) {
      ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
      ASSERT_NO_FATAL_FAILURE(ShowTabByMouse(d, QStringLiteral("Directories")));
      ASSERT_NO_FATAL_FAILURE(TypeInto(qobject_cast<QLineEdit*>(OnPageShown(d, prefs::kTmpDir)), chosen));
      ASSERT_NO_FATAL_FAILURE(ClickOk(d));
    });
    const std::string before = Undo().GetFolder().Std();
    // The program dies at the first look after undo moved (the OK keeps the
    // choice, and undo follows it once it is kept).
    QTimer crash;
    QObject::connect(&crash, &QTimer::timeout, [&] {
      if (Undo().GetFolder().Std() != before) ::kill(::getpid(), SIGKILL);
    });
    crash.start(0);
    MenuByMouse({"System", "Preferences..."});
    x11real::WaitFor([] { return false; }, kPatienceMs);
    ADD_FAILURE() << "undo never moved to " << chosen;
  }

  // The program as main runs it, to its end: once the test has made the
  // settings folder unwritable, Undo Enabled is ticked and OK told of;
  // File > Exit ends the program, which says what it could not keep.
  void DoExitStage() {
    std::string told, end;
    // Any message box after the Preferences' OK: the end's.
    skytest::ModalScript atTheEnd([&](QDialog& d) {
      if (auto* message = qobject_cast<QMessageBox*>(&d)) end = ReadAndClose(message, "prefs_lost_at_the_end");
    });
    const int ended = RunAsMainWithHands([] { return true; }, [&] {
      SwitchUndoOn(&told);
      // File > Exit with the mouse: the program's loop ends after it.
      MenuByMouse({"File", "Exit"});
    });
    Report("told " + told + "\nend " + end + "\nended " + std::to_string(ended) + "\n");
  }

  // The program as main runs it. The user's hands, once the program's own
  // loop runs (not a loop of its start-up), the start picture has gone and
  // `ready` holds: the test is told that the program stands, and once it
  // says go on, the hands do their `work`, which ends with File > Exit.
  // Answers the program's exit status.
  int RunAsMainWithHands(const std::function<bool()>& ready, const std::function<void()>& work) {
    bool stood = false;
    QTimer hands;
    QObject::connect(&hands, &QTimer::timeout, [&] {
      app = dynamic_cast<TVolteon*>(GetApp());
      QMainWindow* main = GetDApp() ? GetDApp()->MainFrame() : nullptr;
      if (!app || !main || !main->isVisible() || GetStartDlg() || !ready() ||
          QThread::currentThread()->loopLevel() != 1)
        return;
      hands.stop();
      stood = x11real::Focus(main) && StandsAndAwaitsGo(std::string());
      if (stood) work();
      if (HasFailure() || !stood) QCoreApplication::exit(1);
    });
    hands.start(100);
    std::string arg0 = "Quorvex";
    char* argv[] = {arg0.data()};
    const int ended = sky::RunMain(1, argv, [] { return CreateApplication(); });
    app = nullptr;
    EXPECT_TRUE(stood) << "the program stood and the test went on";
    return ended;
  }

  // The program as main runs it, its settings unreadable as it starts: the
  // message the start shows is read from its box, with whether the start
  // picture had gone and the main window stood; once the test has put the
  // folder back, File > Exit ends the program.
  void DoUnreadStartStage() {
    std::string told;
    bool pictureGone = false, mainShown = false;
    skytest::ModalScript boxes([&](QDialog& d) {
      if (auto* message = qobject_cast<QMessageBox*>(&d)) {
        pictureGone = GetStartDlg() == nullptr;
        mainShown = GetDApp() && GetDApp()->MainFrame() && GetDApp()->MainFrame()->isVisible();
        told += ReadAndClose(message, "prefs_unread_at_start");
      }
    });
    // The message comes as the picture goes; a start that says nothing is
    // reported once it has had time enough.
    QElapsedTimer sincePicture;
    const int ended = RunAsMainWithHands(
        [&] {
          if (!sincePicture.isValid()) sincePicture.start();
          return !told.empty() || sincePicture.elapsed() > kPatienceMs;
        },
        [this] { MenuByMouse({"File", "Exit"}); });
    Report("told " + told + "\npicture " + (pictureGone ? "gone" : "standing") + "\nmain window " +
           (mainShown ? "shown" : "not shown") + "\nended " + std::to_string(ended) + "\n");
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
    // A plain file where the folder should be cannot be read either: the
    // start says so once its picture has gone.
    const bool unread = SettingsUnreadAtStart();
    const size_t boxes = gui.Boxes().size();
    if (unread) gui.QueueAnswer(0);
    ASSERT_NO_FATAL_FAILURE(Begin());
    if (unread) {
      ASSERT_TRUE(x11real::WaitFor([&] { return gui.Boxes().size() > boxes; }, kPatienceMs)) << "the start tells";
      EXPECT_EQ(gui.Boxes()[boxes].text.rfind("Volteon could not read its settings file\n", 0), 0u);
    }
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
    if (stage == Stage::kTemporaryFolderWhileUnwritable) return DoTemporaryFolderStage(false);
    if (stage == Stage::kTemporaryFolderKeptByALaterWrite) return DoTemporaryFolderStage(true);
    if (stage == Stage::kKilledRightAfterANewTemporaryFolder) return DoKilledRightAfterANewTemporaryFolder();
    if (stage == Stage::kExitWhileUnwritable) return DoExitStage();
    if (stage == Stage::kExitAfterAnUnreadStart) return DoUnreadStartStage();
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
    fs::remove(GoPath() + ".back");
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
  // Waits until the program the test started ends on its own; answers its
  // last report and its wait status (-1 when it did not end in time).
  std::string AwaitEnd(int& status) {
    status = -1;
    EXPECT_TRUE(x11real::WaitFor([&] { return x11killed::Ended(child_, status); }, 4 * kPatienceMs))
        << "the program ends";
    const std::string text = testkit::ReadAll(ReportPath());
    fs::remove(ReportPath());
    return text;
  }
  void KillChild() { x11killed::Kill(child_); }
  // The program of this process ends normally, as after File > Exit.
  void EndProgram() {
    dapp.reset();
    app = nullptr;
    apptest::Settle();
  }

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
  const Stage doing = Stage(std::atoi(stage));
  ASSERT_NO_FATAL_FAILURE(DoStage(doing));
  if (doing == Stage::kExitWhileUnwritable || doing == Stage::kExitAfterAnUnreadStart)
    return; // it ended as File > Exit ends it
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
// for anyone but root), or a folder made immutable: the OK that switches
// undo on says in a message box what could not be kept, where and why;
// undo is on all the same, and the disk is as it was. With the folder back,
// the next OK keeps undo on: an Insert and a kill later, the next start
// offers the work, undo still on.
TEST_F(PrefsKept, ASettingThatCannotBeKeptIsToldAndTheNextOkKeepsIt) {
  const std::string folder = std::getenv("QUORVEX_SETTINGS_DIR");
  const std::string file = SettingsFilePath().Std();
  ASSERT_EQ(file.rfind(folder + "/", 0), 0u) << file;
  for (const unwritable::Way* way : RealWays()) {
    SCOPED_TRACE(way->name);
    DeleteSetting(TStr(setting::UndoEnabled)); // a new installation again
    std::optional<unwritable::Spoiled> spoiled;
    spoiled.emplace(way->how);
    const std::string first = StartKilled(Stage::kUndoSwitchedOnWhileUnwritable);
    ASSERT_FALSE(first.empty()) << "the program reported what it was told";
    EXPECT_EQ(first, "told " + NotKept("the preferences", *way) + "\nundo 1\n");
    // The folder back as it was: nothing of that OK reached it.
    spoiled.reset();
    EXPECT_EQ(stored::Shown(setting::UndoEnabled), "(none)") << "the disk as it was";
    std::ofstream(GoPath()) << "back\n";
    const std::string second = AwaitReport();
    ASSERT_FALSE(second.empty()) << "the program reported what it held";
    KillChild();
    ASSERT_EQ(second.rfind("told \n", 0), 0u) << "the OK with the folder back says nothing: " << second;
    EXPECT_EQ(stored::Shown(setting::UndoEnabled), "1") << "that OK kept undo on, on the disk";
    ASSERT_NO_FATAL_FAILURE(RestoreAtTheNextStart(second.substr(second.find('\n') + 1)));
    if (HasFailure()) Keep(x11real::ScreenRect(), "x11_prefs_not_kept.png");
    EndProgram(); // the normal end: nothing left to restore
  }
}

// Undo on, the settings folder made unwritable while the program runs, and
// another folder for temporary files typed in the Preferences: the OK says
// that it could not be kept, and that undo keeps its files where they were,
// where the next start looks. An Insert and a kill later, with the folder
// back, the next start (which reads the old folder from the file) offers
// the work.
TEST_F(PrefsKept, ATemporaryFolderChosenWhileTheSettingsCannotBeKeptIsWhereTheNextStartLooks) {
  WriteSettingInt(TStr(setting::UndoEnabled), 1); // the user keeps undo on
  const std::string chosen = home + "/chosen-tmp";
  fs::create_directories(chosen);
  for (const unwritable::Way* way : RealWays()) {
    SCOPED_TRACE(way->name);
    const std::string ready = StartKilled(Stage::kTemporaryFolderWhileUnwritable);
    ASSERT_EQ(ready.rfind("ready /", 0), 0u) << ready;
    const std::string before = ready.substr(6, ready.size() - 7);
    EXPECT_EQ(stored::Shown(setting::TmpDir), before) << "the file names the folder undo works in";
    std::optional<unwritable::Spoiled> spoiled;
    spoiled.emplace(way->how);
    std::ofstream(GoPath()) << "go\n";
    const std::string report = AwaitReport();
    KillChild();
    spoiled.reset();
    // What the program said; where undo worked; what it held.
    const size_t undoLine = report.find("\nundo ");
    ASSERT_NE(undoLine, std::string::npos) << report;
    const size_t heldFrom = report.find('\n', undoLine + 1) + 1;
    EXPECT_EQ(report.substr(0, undoLine), "told " + NotKept("the preferences", *way) +
                                              "\n\nUntil then, undo keeps its files in the folder it used so far,\n" +
                                              before + "\nwhere the next start looks for them should Volteon not "
                                                       "end normally.");
    EXPECT_EQ(report.substr(undoLine + 6, heldFrom - undoLine - 7), before) << "undo works where it did";
    EXPECT_EQ(stored::Shown(setting::TmpDir), before) << "the file as it was";
    ASSERT_NO_FATAL_FAILURE(RestoreAtTheNextStart(report.substr(heldFrom)));
    if (HasFailure()) Keep(x11real::ScreenRect(), "x11_prefs_temporary_folder.png");
    EndProgram();
  }
}

// The settings folder unwritable while the program runs, another folder
// for temporary files chosen: undo stays where the next start looks. Once
// the settings folder is back, a later write that is no OK of the
// Preferences (File > Save Ensemble As...) keeps the choice, and undo
// follows it there: a kill after the next Insert is offered at the next
// start, which looks in the folder the settings file now names.
TEST_F(PrefsKept, ATemporaryFolderKeptByALaterWriteTakesTheUndoFilesWithIt) {
  WriteSettingInt(TStr(setting::UndoEnabled), 1); // the user keeps undo on
  const std::string chosen = home + "/chosen-tmp";
  fs::create_directories(chosen);
  const std::string ready = StartKilled(Stage::kTemporaryFolderKeptByALaterWrite);
  ASSERT_EQ(ready.rfind("ready /", 0), 0u) << ready;
  std::optional<unwritable::Spoiled> spoiled;
  spoiled.emplace(RealWays().front()->how);
  std::ofstream(GoPath()) << "go\n";
  const std::string told = AwaitReport();
  spoiled.reset();
  EXPECT_NE(told.find("Until then, undo keeps its files in the folder it used so far"), std::string::npos) << told;
  EXPECT_NE(stored::Shown(setting::TmpDir), chosen) << "the OK could not keep the choice";
  std::ofstream(GoPath() + ".back") << "back\n";
  const std::string held = AwaitReport();
  KillChild();
  ASSERT_FALSE(held.empty()) << "the program reported what it held";
  EXPECT_EQ(stored::Shown(setting::TmpDir), chosen) << "the later write kept the choice";
  ASSERT_NO_FATAL_FAILURE(RestoreAtTheNextStart(held));
  EXPECT_EQ(Constants(Top()), 2) << "both inserts";
  if (HasFailure()) Keep(x11real::ScreenRect(), "x11_prefs_temporary_folder_kept_later.png");
  EndProgram();
}

// With unsaved work, another folder for temporary files chosen in the
// Preferences: the work is kept in the new folder before the old one goes.
// The program killed at the first moment undo works in the new folder, with
// no change since: the next start offers the work.
TEST_F(PrefsKept, WorkIsKeptInANewTemporaryFolderBeforeTheOldOneGoes) {
  WriteSettingInt(TStr(setting::UndoEnabled), 1); // the user keeps undo on
  const std::string chosen = home + "/chosen-tmp";
  fs::create_directories(chosen);
  const std::string ready = StartKilled(Stage::kKilledRightAfterANewTemporaryFolder);
  ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
  const std::string held = ready.substr(6, ready.size() - 7);
  std::ofstream(GoPath()) << "go\n";
  int status = 0;
  AwaitEnd(status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed: status " << status;
  EXPECT_EQ(stored::Shown(setting::TmpDir), chosen) << "the OK kept the choice";
  ASSERT_NO_FATAL_FAILURE(RestoreAtTheNextStart(held));
  EXPECT_EQ(Constants(Top()), 1);
  EndProgram();
}

// File > Exit with the Preferences' values still held (the settings folder
// made unwritable while the program runs): the program says once
// which values it could not keep (only Undo Enabled changed: the
// preferences), the file and why, and ends normally. The
// next start finds the file as it was: the values are lost, as it said.
TEST_F(PrefsKept, AnExitWithSettingsStillHeldSaysWhatIsLostAndEnds) {
  for (const unwritable::Way* way : RealWays()) {
    SCOPED_TRACE(way->name);
    DeleteSetting(TStr(setting::UndoEnabled));
    const std::string ready = StartKilled(Stage::kExitWhileUnwritable);
    ASSERT_EQ(ready, "ready \n");
    std::optional<unwritable::Spoiled> spoiled;
    spoiled.emplace(way->how);
    std::ofstream(GoPath()) << "go\n";
    int status = 0;
    const std::string report = AwaitEnd(status);
    spoiled.reset();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program ends normally: status " << status;
    const std::string told = "told " + NotKept("the preferences", *way) + "\nend ";
    ASSERT_EQ(report.substr(0, told.size()), told) << report;
    // Only Undo Enabled changed: the values the end writes as the run read
    // them are no loss, and the message names the preferences alone.
    EXPECT_EQ(report.substr(told.size()), "Volteon could not keep the preferences in its settings file\n" +
                                              SettingsFilePath().Std() + "\n" + way->reason +
                                              "\n\nThese changes are lost as Volteon ends: its next start uses "
                                              "what the file holds.\nended 0\n");
    EXPECT_EQ(stored::Shown(setting::UndoEnabled), "(none)") << "lost, as the program said";
  }
}

// A plain file stands where the settings folder should be when the program
// starts (a drive mounted late). Once the start picture has gone, over the
// main window, a message box says that the settings could not be read,
// naming the file and why. With the folder back, File > Exit leaves the
// user's file byte for byte (a comment and a key of the user's own among
// it): the defaults the run went on are not the user's values.
TEST_F(PrefsKept, AStartThatCannotReadTheSettingsSaysSoAndTheExitLeavesThem) {
  const std::string file = SettingsFilePath().Std();
  const std::string users =
      "# mine\nint UndoEnabled=1\nint UndoMax=25\nint MaxUsage=90\nint AWBufSize=512\nstr Own=kept by hand\n";
  std::ofstream(file, std::ios::binary) << users;
  std::optional<unwritable::Spoiled> spoiled;
  spoiled.emplace(unwritable::How::kFileForFolder);
  const std::string ready = StartKilled(Stage::kExitAfterAnUnreadStart);
  EXPECT_EQ(ready, "ready \n");
  spoiled.reset(); // the drive is mounted
  std::ofstream(GoPath()) << "go\n";
  int status = 0;
  const std::string report = AwaitEnd(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program ends normally: status " << status;
  EXPECT_EQ(report, "told Volteon could not read its settings file\n" + file +
                        "\nA file stands where its folder should be.\n\nIt starts with its default settings and "
                        "leaves the values in the file as they are: only what changes in this run is written to "
                        "it.\npicture gone\nmain window shown\nended 0\n");
  EXPECT_EQ(testkit::ReadAll(file), users) << "the user's values, byte for byte";
}

// One OK of several pages (Undo Enabled ticked, the processor usage and the
// sample editor typed) is one write of the settings file: a kill keeps all
// of it or none of it.
TEST_F(PrefsKept, AnOkOfSeveralPagesIsOneWriteOfTheSettingsFile) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  renames::SettingsWrites writes;
  bool ran = false;
  skytest::ModalScript modal([&](QDialog& d) {
    ran = true;
    ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
    auto* box = qobject_cast<QCheckBox*>(FindDlgControl(&d, prefs::kUndoEnabled));
    ASSERT_TRUE(box && x11real::WaitFor([box] { return box->isVisible(); }, kPatienceMs));
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    x11real::Click(x11real::Global(box, box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).center()));
    ASSERT_TRUE(x11real::WaitFor([box] { return box->isChecked(); }, kPatienceMs)) << "the click ticks Undo Enabled";
    ASSERT_NO_FATAL_FAILURE(ShowTabByMouse(d, QStringLiteral("Processor Usage")));
    ASSERT_NO_FATAL_FAILURE(TypeInto(qobject_cast<QLineEdit*>(OnPageShown(d, prefs::kMaxUsage)), "250"));
    ASSERT_NO_FATAL_FAILURE(ShowTabByMouse(d, QStringLiteral("Directories")));
    ASSERT_NO_FATAL_FAILURE(TypeInto(qobject_cast<QLineEdit*>(OnPageShown(d, prefs::kEditor)), "/usr/bin/editor"));
    ASSERT_NO_FATAL_FAILURE(ClickOk(d));
  });
  ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
  ASSERT_TRUE(ran);
  EXPECT_EQ(writes.Taken(), 1) << "the OK is one write of the settings file";
  EXPECT_EQ(stored::Shown(setting::UndoEnabled), "1");
  EXPECT_EQ(stored::Shown(setting::MaxUsage), "250");
  EXPECT_EQ(stored::Shown(setting::EditorPath), "/usr/bin/editor");
}

// On a machine with the card: the settings file cannot be read (a plain
// file where its folder should be, or the folder removed) while the program
// runs. The card and the sound card chosen in the System menu then run on
// the values the user kept, and their dialogs (Settings > Audio
// Settings...) show them: 11.6 ms, Play Ahead 50 ms, Record Ahead 100 ms,
// not the defaults. With the folder back (or made again), what is on the
// disk is still what the user kept.
class PrefsKeptOnCard : public PrefsKept {
protected:
  void SetUp() override {
    platform::SimulatedCard::SwitchOn().RunInRealTime();
    PrefsKept::SetUp();
  }
  void TearDown() override {
    PrefsKept::TearDown();
    platform::SimulatedCard::SwitchOff();
  }
};

TEST_F(PrefsKeptOnCard, APortChosenWhileTheSettingsCannotBeReadRunsOnTheKeptValues) {
  const std::string folder = std::getenv("QUORVEX_SETTINGS_DIR");
  for (bool plainFile : {true, false}) {
    SCOPED_TRACE(plainFile ? "a plain file where the settings folder should be" : "the settings folder removed");
    // What the user kept in the dialogs of both ports, none of it the default.
    WriteSettingStr(TStr(setting::AudioPort), TStr("MultiMedia"));
    WriteSettingInt(TStr(setting::AWBufSize), 512);
    WriteSettingInt(TStr(setting::MmeInDelay), 100);
    WriteSettingInt(TStr(setting::MmeOutDelay), 50);
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_NE(dynamic_cast<TMultiMedia*>(Ens()->GetAudio()), nullptr) << "the sound card plays";
    fs::rename(folder, folder + ".aside");
    if (plainFile) std::ofstream(folder) << "not a folder\n";
    sky::QtGuiHost real;
    platform::GuiHost* scripted = platform::SetHost(&real);
    std::vector<std::string> told;
    std::string latency, playAhead, recordAhead;
    skytest::ModalScript modal([&](QDialog& d) {
      if (auto* message = qobject_cast<QMessageBox*>(&d)) {
        told.push_back(ReadAndClose(message, "prefs_port_not_kept"));
        return;
      }
      ASSERT_TRUE(x11real::Focus(&d)) << d.windowTitle().toStdString() << " takes the keyboard";
      if (d.windowTitle() == QStringLiteral("AudioWerk 8 Properties")) {
        auto* text = qobject_cast<QLabel*>(FindDlgControl(&d, aw8prp::kLatencyText));
        ASSERT_NE(text, nullptr);
        latency = text->text().toStdString();
      } else {
        ASSERT_EQ(d.windowTitle(), QStringLiteral("Soundcard Properties"));
        playAhead = qobject_cast<QLineEdit*>(FindDlgControl(&d, mmeprp::kOutDelayText))->text().toStdString();
        recordAhead = qobject_cast<QLineEdit*>(FindDlgControl(&d, mmeprp::kInDelayText))->text().toStdString();
      }
      Keep(QRect(d.mapToGlobal(QPoint(0, 0)), d.size()),
           latency.empty() || !playAhead.empty() ? "prefs_kept_values_soundcard" : "prefs_kept_values_card");
      ASSERT_NO_FATAL_FAILURE(ClickOk(d));
    });
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Audiowerk8"}));
    ASSERT_NE(dynamic_cast<TAudioWerk*>(Ens()->GetAudio()), nullptr) << "the card plays";
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"Settings", "Audio Settings..."}));
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Soundcard"}));
    ASSERT_NE(dynamic_cast<TMultiMedia*>(Ens()->GetAudio()), nullptr) << "the sound card plays";
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"Settings", "Audio Settings..."}));
    EXPECT_EQ(latency, "11.6 ms") << "the card's buffer as the user kept it";
    EXPECT_EQ(playAhead, "50 ms");
    EXPECT_EQ(recordAhead, "100 ms");
    if (plainFile) {
      const unwritable::Way& way = unwritable::kWays[0];
      EXPECT_EQ(told, (std::vector<std::string>{NotKept("the chosen sound port", way), NotKept("the card's settings", way),
                                                NotKept("the chosen sound port", way), NotKept("the sound settings", way)}));
      fs::remove(folder);
      fs::rename(folder + ".aside", folder);
    } else {
      EXPECT_TRUE(told.empty()) << "the folder is made again at the first write: " << told.front();
      fs::remove_all(folder + ".aside");
    }
    {
      renames::SettingsWrites writes;
      ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Audiowerk8"}));
      EXPECT_EQ(writes.Taken(), 1) << "the port chosen is one write of the settings file";
    }
    platform::SetHost(scripted);
    EXPECT_EQ(stored::Shown(setting::AudioPort), AudioPortName(kAudioWerk).Std());
    EXPECT_EQ(stored::Shown(setting::AWBufSize), "512");
    EXPECT_EQ(stored::Shown(setting::MmeInDelay), "100");
    EXPECT_EQ(stored::Shown(setting::MmeOutDelay), "50");
    EndProgram();
  }
}
