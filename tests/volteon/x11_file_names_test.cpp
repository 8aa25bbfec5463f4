// A file is known by the whole name the user gives it, on a private X
// server as a user meets it: copies of the program started from a
// terminal's working folder with a relative name on their command line and
// killed (SIGKILL), starts from another working folder that holds another
// file of the same name, a temporary folder typed relative in the
// Preferences, the program's real file dialogs typed into with the X
// server's own keys (a neighbour that differs only in letter case, a name
// with a version dot, a name without an extension, a "\" in a name), and
// the crash restore's note of its file naming a folder, a FIFO or a file
// renamed away.
//
// The killed programs are copies of the program as its main starts it
// (copies.h), or this test program started once more in a working folder,
// running the one test below that only such a start runs.
#include "pc/sky/qthost.h"
#include "src/audio/buffers.h"
#include "src/audio/samplemap.h"
#include "src/engine/tables.h"
#include "src/mod/ensfile.h"
#include "src/mod/undo.h"
#include "src/volteon/prefs.h"
#include "src/volteon/recent.h"
#include "src/volteon/sampdlg.h"
#include "tests/common/savesafety.h"
#include "tests/common/stored.h"
#include "tests/engine/sound_rig.h"
#include "tests/volteon/copies.h"
#include "tests/volteon/x11_killed.h"
#include "tests/volteon/x11_screen.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using copytest::TCopy;
using copytest::TStart;
using x11screen::ClickOk;
using x11screen::ClickOn;
using x11screen::kPatienceMs;
using x11screen::OnPageShown;
using x11screen::ShowTabByMouse;
using x11screen::TypeInto;
using x11screen::TypeText;

constexpr char kRestoreQuestion[] =
    "The program did not terminate correctly last time.\nDo you want to restore the ensemble?";

constexpr char kStageVar[] = "QV_NAMES_KILLED_STAGE", kHomeVar[] = "QV_NAMES_KILLED_HOME",
               kReportVar[] = "QV_NAMES_KILLED_REPORT", kSettingsVar[] = "QV_NAMES_KILLED_SETTINGS",
               kTmpVar[] = "QV_NAMES_KILLED_TMP", kDataVar[] = "QV_NAMES_KILLED_DATA",
               kTypedVar[] = "QV_NAMES_KILLED_TYPED";

std::string Bytes(const std::string& path) { return testkit::ReadAll(path); }

// The names in a folder.
std::set<std::string> Listed(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

int32_t Constants(KSModul* top) {
  int32_t n = 0;
  for (int32_t i = 0; i < top->GetChildCount(); ++i) n += top->GetChild(i)->IsType(kTypeConstant) ? 1 : 0;
  return n;
}

std::string Labels(KSModul* top) {
  std::string labels;
  for (int32_t i = 0; i < top->GetChildCount(); ++i) {
    if (i) labels += ',';
    labels += top->GetChild(i)->GetLabel().Std();
  }
  return labels;
}

class FileNames : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    started_ = here;
    if (const char* parent = std::getenv(kHomeVar)) {
      // A killed program: the user's settings, folders and temporary folder
      // are the ones of the test's own program.
      setenv("HOME", parent, 1);
      setenv("XDG_CONFIG_HOME", (std::string(parent) + "/.config").c_str(), 1);
      setenv("QUORVEX_SETTINGS_DIR", std::getenv(kSettingsVar), 1);
      setenv("TMPDIR", std::getenv(kTmpVar), 1);
      setenv("XDG_DATA_HOME", std::getenv(kDataVar), 1);
      OpenSettings(TStr(kProductKey));
      return;
    }
    // Undo on, as the user who wants a crash restore has it; no ensemble of
    // an earlier session opened again.
    WriteSettingInt(TStr(setting::UndoEnabled), 1);
    WriteSettingInt(TStr(setting::ReloadLastEns), 0);
    KSModul::SetReloadLastEns(0); // as the Ensembles page leaves it for this program
    DeleteSetting(TStr(setting::LastEnsPath));
    // A first start: no folders an earlier test's session kept (its
    // installation's libraries among them).
    for (const char* kept : {setting::InstrDir, setting::MacroDir, setting::EnsWorkDir, setting::InstrWorkDir,
                             setting::MacroWorkDir})
      DeleteSetting(TStr(kept));
    // The template a new ensemble reads: a real ensemble to put on the disk.
    templ = TrimmedFolder(ProgramFolder()->GetFolder()).Std() + "/new.ens";
  }
  void TearDown() override {
    x11killed::Kill(child_);
    platform::SetHost(&gui);
    Session::TearDown();
    if (!started_.empty()) {
      EXPECT_EQ(::chdir(started_.c_str()), 0);
    }
  }

  // A folder of the user's, made, by its full path as the system has it.
  std::string Folder(const std::string& name) {
    fs::create_directories(home + "/" + name);
    return fs::canonical(home + "/" + name).string();
  }
  // The program's working folder from now on: a start here is a start
  // from a terminal in that folder.
  static void WorkIn(const std::string& folder) { ASSERT_EQ(::chdir(folder.c_str()), 0) << folder; }

  // The box's own structure window, opened with Structure from the box's
  // menu, drawn, and placed below the main one.
  void OpenStructureOf(KSModul* box, TStructWnd** opened) {
    ASSERT_NE(box, nullptr);
    ASSERT_NE(Box(box), nullptr);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), Box(box), Box(box)->GetLabelArea()).center(), "s"));
    TStructWnd* inner = nullptr;
    ASSERT_TRUE(x11real::WaitFor([&] {
      inner = AsStructWnd(box->GetStructWnd());
      return inner && Drawn(inner);
    }, kPatienceMs)) << "Structure opens the box's window";
    Place(inner->GetDWnd(), QRect(0, 300, 760, 260));
    *opened = inner;
  }

  KUndo& Undo() { return Ens()->GetFiles()->GetUndo(); }
  std::string Title() { return x11real::TitleOnServer(MainFrame()); }
  bool TitleIs(const std::string& title) {
    return x11real::WaitFor([&] { return Title() == title; }, kPatienceMs);
  }

  // Ctrl+S from the keyboard into the main window, and the save awaited.
  // The window may lose the keyboard between the toolkit's last word that
  // it is active and the key (the server gives the focus elsewhere, and the
  // toolkit hears of it only afterwards): the key then reaches a window that
  // is not active, and its command does not run. Only then, with the window
  // seen to have lost the keyboard and nothing done, is the key pressed
  // again; a key the active window took is never pressed twice.
  void CtrlS() {
    ASSERT_TRUE(x11real::Focus(MainFrame())) << "the main window takes the keyboard";
    const size_t dialogs = gui.FileDialogs().size(), boxes = gui.Boxes().size();
    const auto done = [&] {
      return Ens()->IsClean() != 0 || gui.FileDialogs().size() > dialogs || gui.Boxes().size() > boxes;
    };
    x11real::Tap("ctrl+s");
    for (int again = 0; again < 3 && !x11real::WaitFor(done, 3000); ++again) {
      if (QApplication::activeWindow() == MainFrame()) continue;
      ASSERT_TRUE(x11real::Focus(MainFrame())) << "the main window takes the keyboard again";
      if (!done()) x11real::Tap("ctrl+s");
    }
    ASSERT_TRUE(x11real::WaitFor(done, kPatienceMs)) << "Ctrl+S saves, asks or tells";
  }

  // A start that takes the restore a killed copy left (OK to the question).
  void StartRestoring() {
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "the start offers the restore";
    ASSERT_EQ(gui.Boxes().back().text, kRestoreQuestion);
  }
  void End() {
    dapp.reset();
    app = nullptr;
    apptest::Settle();
  }

  // The labels of what a file holds, as a copy of the program opens it.
  static std::string Holds(const std::string& path) {
    TCopy reader;
    reader.Do("open " + path);
    const std::string labels = reader.Modules();
    reader.Quit();
    return labels;
  }

  // A file dialog of the program, as its main shows it: `act` opens it,
  // the name is typed over what its name field proposes (kept in
  // `proposed`, and the folder it shows in `shownIn`) with the keys, and
  // Return takes it. An empty name: Escape; kAsProposed: Return on what the
  // field proposes. A question the program asks once the dialog has taken
  // the name is answered with the key `asked` names, its text kept there.
  static constexpr char kAsProposed[] = "\n";
  struct Asked {
    const char* key;
    std::string text = std::string();
  };
  void InFileDialog(const std::function<void()>& act, const std::string& typed, std::string* proposed = nullptr,
                    std::string* shownIn = nullptr, Asked* asked = nullptr) {
    sky::QtGuiHost real;
    platform::SetHost(&real);
    bool ran = false;
    {
      skytest::ModalScript modal([&](QDialog& d) {
        auto* dialog = qobject_cast<QFileDialog*>(&d);
        auto* question = qobject_cast<QMessageBox*>(&d);
        if (question && asked && ran && asked->text.empty()) {
          asked->text = question->text().toStdString();
          ASSERT_TRUE(x11real::Focus(question)) << "the question takes the keyboard";
          Shot(question, "question-after-the-file-dialog.png");
          x11real::Tap(asked->key);
          ASSERT_TRUE(x11real::WaitFor([&] { return !question->isVisible(); }, kPatienceMs)) << "the key answers it";
          return;
        }
        if (!dialog) {
          // Anything else (a message the program shows) is told and closed.
          auto* box = qobject_cast<QMessageBox*>(&d);
          ADD_FAILURE() << "a file dialog was expected, not \"" << d.windowTitle().toStdString() << "\""
                        << (box ? ": " + box->text().toStdString() : std::string());
          d.reject();
          return;
        }
        ran = true;
        ASSERT_TRUE(x11real::Focus(dialog)) << "the file dialog takes the keyboard";
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(x11real::WaitFor([&] { return field->isVisible(); }, kPatienceMs));
        if (proposed) *proposed = field->text().toStdString();
        if (shownIn) *shownIn = dialog->directory().absolutePath().toStdString();
        // Return on an empty field would only go into the folder shown.
        const bool nothingProposed = typed == kAsProposed && field->text().isEmpty();
        if (nothingProposed) ADD_FAILURE() << "the dialog proposes no name";
        if (typed.empty() || nothingProposed) {
          x11real::Tap("Escape");
        } else {
          x11real::Click(x11real::Global(field, field->rect().center()));
          ASSERT_TRUE(x11real::WaitFor([&] { return field->hasFocus(); }, kPatienceMs)) << "the name field";
          if (typed != kAsProposed) {
            x11real::Tap("ctrl+a");
            TypeText(typed);
            ASSERT_TRUE(x11real::WaitFor([&] { return field->text().toStdString() == typed; }, kPatienceMs))
                << "typed \"" << typed << "\", the field shows \"" << field->text().toStdString() << "\"";
          }
          // A completion list the typing opened closes first: Return is the dialog's.
          if (QApplication::activePopupWidget()) x11real::Tap("Escape");
          ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs));
          // A question or warning the dialog asks itself ("not found",
          // "replace?") runs its own loop: it is told and closed, and the
          // dialog with it, so that the test goes on.
          QTimer watch;
          QObject::connect(&watch, &QTimer::timeout, [dialog] {
            auto* asked = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!asked || asked->parentWidget() != dialog) return;
            ADD_FAILURE() << "the file dialog says: " << asked->text().toStdString();
            asked->reject();
            dialog->reject();
          });
          watch.start(200);
          x11real::Tap("Return");
          x11real::WaitFor([&] { return !dialog->isVisible(); }, kPatienceMs);
        }
        ASSERT_TRUE(x11real::WaitFor([&] { return !dialog->isVisible(); }, kPatienceMs)) << "the dialog closes";
      });
      act();
      // A key's dialog opens once the program has taken the key.
      x11real::WaitFor([&] { return ran && QApplication::activeModalWidget() == nullptr; }, kPatienceMs);
    }
    platform::SetHost(&gui);
    ASSERT_TRUE(ran) << "a file dialog opened";
  }
  void SaveAsTyped(const std::string& typed) {
    InFileDialog([&] { MenuByMouse({"File", "Save Ensemble As..."}); }, typed);
    apptest::Settle();
  }
  void OpenTyped(const std::string& typed) {
    InFileDialog([&] { MenuByMouse({"File", "Open..."}); }, typed);
    apptest::Settle();
  }
  // Ctrl+E in a structure window: its structure saved as the name typed.
  void CtrlETyped(TStructWnd* w, const std::string& typed, std::string* proposed = nullptr) {
    ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(w, TPnt(520, 120)));
    InFileDialog([] { x11real::Tap("ctrl+e"); }, typed, proposed);
    apptest::Settle();
  }

  // System > Preferences... with the mouse; on the Directories page the
  // temporary folder typed with the keys over what it shows; OK.
  void TypeTemporaryFolder(const std::string& typed) {
    bool ran = false;
    skytest::ModalScript modal([&](QDialog& d) {
      ran = true;
      ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
      ASSERT_NO_FATAL_FAILURE(ShowTabByMouse(d, QStringLiteral("Directories")));
      ASSERT_NO_FATAL_FAILURE(TypeInto(qobject_cast<QLineEdit*>(OnPageShown(d, prefs::kTmpDir)), typed));
      ASSERT_NO_FATAL_FAILURE(ClickOk(d));
    });
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
    ASSERT_TRUE(ran) << "System > Preferences... opens the Preferences";
  }

  // The report of this program started once more, to the test that kills it.
  static void Report(const std::string& text) {
    const std::string report = std::getenv(kReportVar);
    std::ofstream(report + ".part") << text << std::flush;
    fs::rename(report + ".part", report);
  }
  std::string ReportPath() const { return home + "/killed-report"; }
  // This program started once more in a working folder, its stage done;
  // answers what it reported.
  std::string StartKilledIn(const std::string& folder, int stage, const std::string& typed = std::string()) {
    fs::remove(ReportPath());
    child_ = x11killed::StartSelf("FileNames.DISABLED_StartedInAFolderAndKilled",
                                  {{kStageVar, std::to_string(stage)},
                                   {kTypedVar, typed},
                                   {kHomeVar, home},
                                   {kReportVar, ReportPath()},
                                   {kSettingsVar, std::getenv("QUORVEX_SETTINGS_DIR")},
                                   {kTmpVar, std::getenv("TMPDIR")},
                                   {kDataVar, std::getenv("XDG_DATA_HOME")}},
                                  folder);
    EXPECT_TRUE(x11real::WaitFor([&] {
      int status = 0;
      if (x11killed::Ended(child_, status)) {
        ADD_FAILURE() << "the killed program ended on its own: status " << status;
      }
      return child_ < 0 || fs::exists(ReportPath());
    }, 4 * kPatienceMs)) << "the killed program does its work";
    const std::string text = testkit::ReadAll(ReportPath());
    fs::remove(ReportPath());
    return text;
  }

  std::string templ;
  std::string started_;
  pid_t child_ = -1;
};

// What a program started once more does before it is killed.
constexpr int kStageTemporaryFolderTyped = 1;

} // namespace

// Runs only in the processes the tests below start: the program started as
// main starts it in the working folder the test chose, its stage's work
// done on the screen, and the kill waited for.
TEST_F(FileNames, DISABLED_StartedInAFolderAndKilled) {
  const char* stage = std::getenv(kStageVar);
  if (!stage) GTEST_SKIP() << "started by the test that kills it";
  ASSERT_EQ(std::atoi(stage), kStageTemporaryFolderTyped);
  ASSERT_NO_FATAL_FAILURE(Begin());
  // The temporary folder typed as a terminal user names a folder (of the
  // folder they are in, or of their home), then an Insert: work to restore.
  ASSERT_NO_FATAL_FAILURE(TypeTemporaryFolder(std::getenv(kTypedVar)));
  ASSERT_NE(Insert(kTypeConstant, TPnt(240, 40)), nullptr);
  ASSERT_TRUE(x11real::WaitFor([&] { return !Undo().IsStatePending(); }, kPatienceMs)) << "the state is written";
  Report(TempFolder()->GetFolder().Std() + "\n" + Undo().RunFolder().Std() + "\n");
  for (;;) x11real::RunFor(1000);
}

// "Quorvex a.ens" in the file's folder: the copy names its file by the full
// path, so the start after its kill, from another folder that holds another
// a.ens, restores the work as a.ens, and Ctrl+S writes it into the file the
// copy was started with; the other a.ens keeps its bytes.
TEST_F(FileNames, ARelativeNameFromTheCommandLineIsRestoredAndSavedIntoItsFileAfterAKill) {
  const std::string songs = Folder("songs"), elsewhere = Folder("elsewhere");
  fs::copy_file(templ, songs + "/a.ens");
  std::ofstream(elsewhere + "/a.ens") << "another a.ens, another work\n";
  const std::string other = Bytes(elsewhere + "/a.ens");
  std::string held;
  {
    TCopy killed({}, TStart{songs, {"a.ens"}});
    EXPECT_EQ(killed.Title(), "Volteon - a.ens");
    EXPECT_EQ(killed.EnsemblePath(), songs + "/a.ens") << "the name on the command line is a full path at once";
    killed.Do("insert");
    killed.Do("settle");
    held = killed.Modules();
    killed.Kill();
  }
  EXPECT_EQ(stored::Value(setting::LastEnsPath).value_or("(none)"), songs + "/a.ens");

  ASSERT_NO_FATAL_FAILURE(WorkIn(elsewhere));
  ASSERT_NO_FATAL_FAILURE(StartRestoring());
  EXPECT_EQ(Labels(Top()), held) << "the killed copy's work";
  EXPECT_TRUE(TitleIs("Volteon - a.ens")) << Title();
  EXPECT_EQ(app->GetEnsemblePath().Std(), songs + "/a.ens");
  ASSERT_NO_FATAL_FAILURE(CtrlS());
  EXPECT_TRUE(gui.FileDialogs().empty()) << "Ctrl+S writes the file, without asking for a name";
  EXPECT_TRUE(TitleIs("Volteon - a.ens")) << Title();
  End();
  EXPECT_EQ(Bytes(elsewhere + "/a.ens"), other) << "the a.ens of the folder the start ran in is untouched";
  EXPECT_EQ(Holds(songs + "/a.ens"), held) << "the work is in the file the copy was started with";
}

// "Reload last ensemble at startup" and the recent files, from another
// working folder that holds another file of the same name: a copy started
// with "sub/../a.ens" in the file's folder kept its full path, ".."
// resolved, and that file opens, though sub is gone since. A relative name
// an earlier run kept names no file: nothing opens, and the other a.ens is
// never read.
TEST_F(FileNames, ReloadAndTheRecentFilesFromAnotherFolderOpenOnlyTheFileTheyNamed) {
  const std::string songs = Folder("songs"), elsewhere = Folder("elsewhere");
  fs::create_directory(songs + "/sub");
  fs::copy_file(templ, songs + "/a.ens");
  fs::copy_file(templ, elsewhere + "/a.ens");
  std::ofstream(elsewhere + "/a.ens", std::ios::app) << "another work";
  const std::string other = Bytes(elsewhere + "/a.ens");
  // "Reload last ensemble at startup" checked, as the Ensembles page keeps it.
  WriteSettingInt(TStr(setting::ReloadLastEns), 1);
  KSModul::SetReloadLastEns(1);
  {
    TCopy copy({}, TStart{songs, {"sub/../a.ens"}});
    EXPECT_EQ(copy.EnsemblePath(), songs + "/a.ens");
    copy.Do("insert");
    copy.Do("save");
    copy.Quit();
  }
  fs::remove(songs + "/sub");
  const std::string saved = Holds(songs + "/a.ens");
  ASSERT_EQ(stored::Value(setting::LastEnsPath).value_or("(none)"), songs + "/a.ens");
  ASSERT_EQ(stored::Value("File1").value_or("(none)"), songs + "/a.ens");

  ASSERT_NO_FATAL_FAILURE(WorkIn(elsewhere));
  ASSERT_NO_FATAL_FAILURE(Begin());
  EXPECT_EQ(app->GetEnsemblePath().Std(), songs + "/a.ens") << "the last ensemble reloaded";
  EXPECT_TRUE(TitleIs("Volteon - a.ens")) << Title();
  EXPECT_EQ(Labels(Top()), saved);
  // New, then the recent file from the File menu with the mouse.
  apptest::ChooseMenuItem(Bar(), cmd::kNewEnsemble);
  QAction* entry = skytest::ActionOf(Bar(), recent::kFirstEntryId);
  ASSERT_NE(entry, nullptr) << "the recent file in the File menu";
  const QString shown = entry->text();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("songs/a.ens"))) << shown.toStdString();
  ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", shown}));
  EXPECT_EQ(app->GetEnsemblePath().Std(), songs + "/a.ens") << "the recent file opened";
  EXPECT_EQ(Labels(Top()), saved);
  EXPECT_TRUE(gui.Boxes().empty());
  End();

  // As a run before full names kept them: "a.ens" alone.
  WriteSettingStr(TStr(setting::LastEnsPath), TStr("a.ens"));
  DeleteSetting(TStr("File2"));
  WriteSettingStr(TStr("File1"), TStr("a.ens"));
  ASSERT_NO_FATAL_FAILURE(Begin());
  EXPECT_EQ(app->GetEnsemblePath().Std(), "Untitled.ens") << "a relative last ensemble opens nothing";
  EXPECT_TRUE(TitleIs("Volteon - Untitled.ens")) << Title();
  EXPECT_TRUE(gui.Boxes().empty()) << "and says nothing, as for a file that is gone";
  entry = skytest::ActionOf(Bar(), recent::kFirstEntryId);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text().toStdString(), "a.ens");
  gui.QueueAnswer(0);
  ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "a.ens"}));
  ASSERT_EQ(gui.Boxes().size(), 1u) << "choosing it says the file cannot be opened";
  EXPECT_EQ(gui.Boxes()[0].caption, "Error while reading ensemble file a.ens:");
  EXPECT_EQ(gui.Boxes()[0].text, "Cannot open file a.ens.");
  EXPECT_EQ(app->GetEnsemblePath().Std(), "Untitled.ens") << "nothing else opened";
  EXPECT_EQ(skytest::ActionOf(Bar(), recent::kFirstEntryId), nullptr) << "the entry leaves the list";
  End();
  EXPECT_EQ(Bytes(elsewhere + "/a.ens"), other);
}

// Two recent files of one name in two folders read as two files in the
// File menu: each item shows its own folder, and the menu lies within the
// screen.
TEST_F(FileNames, TheRecentFilesTellTwoFilesOfOneNameApart) {
  const std::string band = Folder("Music/Volteon/Library/Ensembles/Band Projects 2024");
  std::vector<std::string> paths;
  for (const char* project : {"projA", "projB"}) {
    fs::create_directory(band + "/" + project);
    paths.push_back(band + "/" + project + "/song.ens");
    fs::copy_file(templ, paths.back());
  }
  WriteSettingStr(TStr("File1"), TStr(paths[1].c_str()));
  WriteSettingStr(TStr("File2"), TStr(paths[0].c_str()));
  DeleteSetting(TStr("File3"));
  ASSERT_NO_FATAL_FAILURE(Begin());
  QMenu* file = nullptr;
  for (QAction* a : Bar()->actions())
    if (a->menu() && a->text().remove(QLatin1Char('&')) == QStringLiteral("File")) file = a->menu();
  ASSERT_NE(file, nullptr);
  x11real::Click(x11real::Global(Bar(), Bar()->actionGeometry(file->menuAction()).center()));
  ASSERT_TRUE(x11real::WaitFor([&] { return file->isVisible() && file->windowHandle() && file->windowHandle()->isExposed(); },
                               kPatienceMs))
      << "the File menu opens";
  x11real::RunFor(100);
  const QRect shown(file->mapToGlobal(QPoint(0, 0)), file->size());
  Keep(shown, "recent files of one name");
  EXPECT_TRUE(x11real::ScreenRect().contains(shown)) << "the menu lies within the screen";
  QAction* newest = skytest::ActionOf(file, recent::kFirstEntryId);
  QAction* older = skytest::ActionOf(file, recent::kFirstEntryId + 1);
  ASSERT_TRUE(newest && older);
  EXPECT_TRUE(newest->text().endsWith(QStringLiteral("/projB/song.ens"))) << newest->text().toStdString();
  EXPECT_TRUE(older->text().endsWith(QStringLiteral("/projA/song.ens"))) << older->text().toStdString();
  EXPECT_LE(newest->text().size(), 60) << "shortened in the middle";
  x11screen::CloseMenus(Bar());
  // The older one, chosen, opens that file.
  ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", older->text()}));
  EXPECT_EQ(app->GetEnsemblePath().Std(), paths[0]);
  EXPECT_TRUE(gui.Boxes().empty());
}

// A temporary folder typed in System > Preferences > Directories as a
// terminal user names it, relative ("scratch", a folder of the folder the
// program was started in) or from the home folder ("~/scratch", made as it
// is missing), is kept as that folder's full path: the work of a program
// killed after an Insert is offered by the next start from another working
// folder, and nothing lands in a folder of the same name elsewhere (nor in
// a folder named "~"). "scr\" ends in the separator of the other platform:
// it is the folder scr, which OK makes, keeps and hands undo alike. A folder
// where a file stands is told in the program's own message box at OK, as the
// temporary folder and as the instruments' library, and the sheet stays
// open on what was typed; Cancel leaves the folder in use.
TEST_F(FileNames, ATemporaryFolderTypedInThePreferencesKeepsTheWorkForAStartElsewhere) {
  const std::string work = Folder("work"), elsewhere = Folder("elsewhere");
  fs::create_directory(work + "/scratch");
  fs::create_directory(elsewhere + "/scratch");
  struct Row {
    const char* typed;
    std::string folder; // the full path kept
    std::string decoy;  // a folder the name could be taken for
  };
  const Row rows[] = {
      {"scratch", work + "/scratch", elsewhere + "/scratch"},
      {"~/scratch", home + "/scratch", work + "/~/scratch"},
      {"scr\\", work + "/scr", work + "/scr\\"}, // as typed on the other platform: the folder scr
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    const std::string report = StartKilledIn(work, kStageTemporaryFolderTyped, row.typed);
    ASSERT_FALSE(report.empty()) << "the killed program reported what it held";
    x11killed::Kill(child_);
    const std::string tmp = report.substr(0, report.find('\n'));
    EXPECT_EQ(tmp, row.folder) << "the folder in use";
    EXPECT_EQ(stored::Value(setting::TmpDir).value_or("(none)"), row.folder) << "the folder kept";
    const std::string run = report.substr(report.find('\n') + 1, report.rfind('\n') - report.find('\n') - 1);
    EXPECT_EQ(run.rfind(row.folder + "/", 0), 0u) << "the work lies there: " << run;

    ASSERT_NO_FATAL_FAILURE(WorkIn(elsewhere));
    const size_t boxes = gui.Boxes().size();
    ASSERT_NO_FATAL_FAILURE(StartRestoring());
    EXPECT_EQ(Constants(Top()), 1) << "the insert before the kill";
    EXPECT_EQ(TempFolder()->GetFolder().Std(), row.folder);
    EXPECT_TRUE(!fs::exists(row.decoy) || Listed(row.decoy).empty()) << "nothing lands in " << row.decoy;
    EXPECT_EQ(gui.Boxes().size(), boxes + 1) << "the restore's question alone: " << gui.Boxes().back().text;
    ASSERT_NO_FATAL_FAILURE(WorkIn(work));
    End();
  }

  // A file where the folder should be: told at OK, in the program's box,
  // for the temporary folder and for a library's; so is a field of blanks,
  // a field left empty, and "~/..." while the home is not there (a drive
  // not mounted yet), which makes nothing in its place. The blanks around
  // a folder pasted go.
  std::ofstream(home + "/notes") << "a file\n";
  ASSERT_NO_FATAL_FAILURE(Begin());
  const std::string inUse = TempFolder()->GetFolder().Std(), instruments = dirs::InstrLibrary()->GetFolder().Std();
  const std::string fileInTheWay = "\nA file stands where the folder, or a folder on its way, should be.\n";
  struct Field {
    int32_t id;
    const char* setting;
    const char* typed;
    std::string told; // empty: taken
    std::string kept = std::string(); // taken: the folder kept and used
    std::string homeAt = std::string(); // $HOME for the row; empty: the home there
  };
  const std::string gone = home + "/usb/me";
  const Field fields[] = {
      {prefs::kTmpDir, setting::TmpDir, "~/notes",
       "This folder cannot be used for temporary files:\n" + home + "/notes" + fileInTheWay +
           "Undo and the restore after a crash keep their files there. Please enter a folder in which files can be "
           "made."},
      {prefs::kInstrDir, setting::InstrDir, "~/notes",
       "This folder cannot be used for the instrument library:\n" + home + "/notes" + fileInTheWay +
           "Please enter a folder that can be read."},
      {prefs::kInstrDir, setting::InstrDir, "   ", "Please enter a directory for instruments."},
      {prefs::kMacroDir, setting::MacroDir, "~/x",
       "This folder cannot be used for the macro library:\n" + gone + "/x\nThe folder " + gone +
           " is not there (a drive not mounted yet?), and Volteon makes nothing in its place.\nPlease enter a folder "
           "that can be read.",
       "", gone},
      {prefs::kMacroDir, setting::MacroDir, "  ~/mymac/  ", "", home + "/mymac"},
  };
  sky::QtGuiHost real;
  platform::SetHost(&real);
  for (const Field& f : fields) {
    SCOPED_TRACE(std::string(f.setting) + " \"" + f.typed + "\"");
    const std::string kept = stored::Value(f.setting).value_or("(none)");
    std::string told, shown;
    bool openAfter = false;
    struct HomeBack {
      std::string home;
      ~HomeBack() { setenv("HOME", home.c_str(), 1); }
    } homeBack{std::getenv("HOME") ? std::getenv("HOME") : ""};
    if (!f.homeAt.empty()) setenv("HOME", f.homeAt.c_str(), 1);
    if (f.told.empty()) {
      // Taken: the sheet closes on OK, with no word.
      skytest::ModalScript modal([&](QDialog& d) {
        if (auto* message = qobject_cast<QMessageBox*>(&d)) {
          told = message->text().toStdString();
          message->reject();
          return;
        }
        ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
        ASSERT_NO_FATAL_FAILURE(ShowTabByMouse(d, QStringLiteral("Directories")));
        ASSERT_NO_FATAL_FAILURE(TypeInto(qobject_cast<QLineEdit*>(OnPageShown(d, f.id)), f.typed));
        ASSERT_NO_FATAL_FAILURE(ClickOk(d));
      });
      ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
      EXPECT_EQ(told, "");
      EXPECT_EQ(stored::Value(f.setting).value_or("(none)"), f.kept) << "the folder kept";
      EXPECT_EQ(dirs::MacroLibrary()->GetFolder().Std(), f.kept) << "and used";
      EXPECT_TRUE(fs::is_directory(f.kept)) << "made";
      EXPECT_FALSE(fs::exists(work + "/  ~")) << "no folder named with the blanks in the working folder";
      continue;
    }
    {
      skytest::ModalScript modal([&](QDialog& d) {
        if (auto* message = qobject_cast<QMessageBox*>(&d)) {
          told = message->text().toStdString();
          ASSERT_TRUE(x11real::Focus(message)) << "the message takes the keyboard";
          Keep(QRect(message->mapToGlobal(QPoint(0, 0)), message->size()),
               f.id == prefs::kTmpDir          ? "prefs_unusable_temporary_folder"
               : f.told.rfind("Please", 0) == 0 ? "prefs_empty_library_folder"
               : !f.homeAt.empty()              ? "prefs_library_folder_in_a_home_not_there"
                                                : "prefs_unusable_library_folder");
          x11real::Tap("Return");
          ASSERT_TRUE(x11real::WaitFor([message] { return !message->isVisible(); }, kPatienceMs));
          return;
        }
        ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
        ASSERT_NO_FATAL_FAILURE(ShowTabByMouse(d, QStringLiteral("Directories")));
        auto* field = qobject_cast<QLineEdit*>(OnPageShown(d, f.id));
        ASSERT_NO_FATAL_FAILURE(TypeInto(field, f.typed));
        ASSERT_NO_FATAL_FAILURE(x11screen::ClickOn(FindDlgControl(&d, kIdOk)));
        ASSERT_TRUE(x11real::WaitFor([&] { return !told.empty(); }, kPatienceMs)) << "OK tells";
        openAfter = x11real::WaitFor([&] { return d.isVisible() && field->isVisible(); }, kPatienceMs);
        shown = field->text().toStdString();
        ASSERT_NO_FATAL_FAILURE(x11screen::ClickOn(FindDlgControl(&d, kIdCancel)));
        ASSERT_TRUE(x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs)) << "Cancel closes the sheet";
      });
      ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
    }
    EXPECT_EQ(told, f.told);
    EXPECT_TRUE(openAfter) << "the sheet stays open";
    EXPECT_EQ(shown, f.typed) << "on what was typed";
    EXPECT_EQ(TempFolder()->GetFolder().Std(), inUse) << "Cancel leaves the folder in use";
    EXPECT_EQ(dirs::InstrLibrary()->GetFolder().Std(), instruments);
    EXPECT_EQ(stored::Value(f.setting).value_or("(none)"), kept) << "nothing kept";
    if (!f.homeAt.empty()) {
      EXPECT_FALSE(fs::exists(f.homeAt)) << "nothing made in place of the home";
    }
  }
  platform::SetHost(&gui);
  EXPECT_EQ(stored::Value(setting::TmpDir).value_or("(none)"), inUse);
}

// Save As "Song" and Ctrl+E "Lead.ism" in a folder that holds song.ens and
// lead.ism, other work whose names differ only in letter case: the names
// typed are the files written, and the neighbours keep their bytes.
TEST_F(FileNames, SaveAsAndCtrlEBesideACaseVariantWriteTheNameTypedAndLeaveTheNeighbour) {
  const std::string music = Folder("music");
  std::ofstream(music + "/song.ens") << "another song\n";
  std::ofstream(music + "/lead.ism") << "another lead\n";
  WriteSettingStr(TStr(setting::EnsWorkDir), TStr(music.c_str()));
  WriteSettingStr(TStr(setting::InstrWorkDir), TStr(music.c_str()));
  const std::string song = Bytes(music + "/song.ens"), lead = Bytes(music + "/lead.ism");
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
  ASSERT_NO_FATAL_FAILURE(SaveAsTyped("Song"));
  EXPECT_TRUE(fs::is_regular_file(music + "/Song.ens")) << "Save As writes Song.ens";
  EXPECT_EQ(Bytes(music + "/song.ens"), song) << "song.ens keeps its bytes";
  EXPECT_TRUE(TitleIs("Volteon - Song.ens")) << Title();
  EXPECT_EQ(app->GetEnsemblePath().Std(), music + "/Song.ens");

  ASSERT_NO_FATAL_FAILURE(CtrlETyped(Wnd(), "Lead.ism"));
  EXPECT_TRUE(fs::is_regular_file(music + "/Lead.ism")) << "Ctrl+E writes Lead.ism";
  EXPECT_EQ(Bytes(music + "/lead.ism"), lead) << "lead.ism keeps its bytes";
  EXPECT_EQ(Listed(music), (std::set<std::string>{"Lead.ism", "Song.ens", "lead.ism", "song.ens"}));
  EXPECT_TRUE(gui.Boxes().empty());
}

// What the title names is the one file Save writes. "Mix 2.0" (a version
// dot) saved as is, then again with Ctrl+S: one file, Mix 2.0.ens, which
// the title names. "song", an ensemble without an extension, opened and
// saved: the file "song", and the title says "song". Ctrl+E "Lead v1.2"
// writes Lead v1.2.ism, and the next Ctrl+E offers that name.
TEST_F(FileNames, WhatTheTitleNamesIsTheOneFileThatSaveWrites) {
  const std::string music = Folder("music");
  fs::copy_file(templ, music + "/song");
  WriteSettingStr(TStr(setting::EnsWorkDir), TStr(music.c_str()));
  WriteSettingStr(TStr(setting::InstrWorkDir), TStr(music.c_str()));
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
  ASSERT_NO_FATAL_FAILURE(SaveAsTyped("Mix 2.0"));
  EXPECT_TRUE(TitleIs("Volteon - Mix 2.0.ens")) << Title();
  EXPECT_EQ(Listed(music), (std::set<std::string>{"Mix 2.0.ens", "song"}));
  const std::string first = Bytes(music + "/Mix 2.0.ens");
  ASSERT_NE(Insert(kTypeConstant, TPnt(240, 120)), nullptr);
  ASSERT_NO_FATAL_FAILURE(CtrlS());
  EXPECT_TRUE(gui.FileDialogs().empty());
  EXPECT_TRUE(TitleIs("Volteon - Mix 2.0.ens")) << Title();
  EXPECT_EQ(Listed(music), (std::set<std::string>{"Mix 2.0.ens", "song"})) << "saved twice, one file";
  EXPECT_NE(Bytes(music + "/Mix 2.0.ens"), first) << "the second save went into it";

  ASSERT_NO_FATAL_FAILURE(OpenTyped("song"));
  EXPECT_TRUE(TitleIs("Volteon - song")) << Title();
  Place(Canvas(), QRect(0, 0, 760, 520)); // the window where the file kept it, moved as before
  ASSERT_NE(Insert(kTypeConstant, TPnt(240, 200)), nullptr);
  const std::string before = Bytes(music + "/song");
  ASSERT_NO_FATAL_FAILURE(CtrlS());
  EXPECT_TRUE(gui.FileDialogs().empty());
  EXPECT_TRUE(TitleIs("Volteon - song")) << "the title names the file written: " << Title();
  EXPECT_NE(Bytes(music + "/song"), before) << "Ctrl+S writes \"song\"";
  EXPECT_EQ(Listed(music), (std::set<std::string>{"Mix 2.0.ens", "song"})) << "and no song.ens";

  // An instrument's own structure window: its Ctrl+E keeps the name.
  KSModul* instr = FromLibrary(QStringLiteral("Instruments"), QStringLiteral("Blank Instrument"), kTypeInstrument,
                               TPnt(560, 40));
  TStructWnd* inner = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenStructureOf(instr, &inner));
  ASSERT_NO_FATAL_FAILURE(CtrlETyped(inner, "Lead v1.2"));
  EXPECT_TRUE(fs::is_regular_file(music + "/Lead v1.2.ism")) << "Ctrl+E adds the extension to a version dot";
  EXPECT_FALSE(fs::exists(music + "/Lead v1.2"));
  std::string proposed;
  ASSERT_NO_FATAL_FAILURE(CtrlETyped(inner, "", &proposed));
  EXPECT_EQ(proposed, "Lead v1.2.ism") << "the next Ctrl+E offers the name written";
  EXPECT_TRUE(gui.Boxes().empty());
}

// ".ens" alone typed in Save As is, on Linux, a hidden file's name without
// an extension: the save writes ".ens.ens" in the folder the dialog shows,
// which the title names and Ctrl+S writes again. A hidden ".ens" that
// holds an ensemble, opened, keeps its name: the title says ".ens", and
// Ctrl+S writes into it and into nothing else.
TEST_F(FileNames, OnlyTheExtensionTypedIsAHiddenFilesNameAndGetsTheExtension) {
  const std::string music = Folder("music");
  WriteSettingStr(TStr(setting::EnsWorkDir), TStr(music.c_str()));
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
  ASSERT_NO_FATAL_FAILURE(SaveAsTyped(".ens"));
  EXPECT_TRUE(fs::is_regular_file(music + "/.ens.ens")) << "Save As writes .ens.ens";
  EXPECT_TRUE(TitleIs("Volteon - .ens.ens")) << Title();
  EXPECT_EQ(app->GetEnsemblePath().Std(), music + "/.ens.ens");
  const std::string first = Bytes(music + "/.ens.ens");
  ASSERT_NE(Insert(kTypeConstant, TPnt(240, 120)), nullptr);
  ASSERT_NO_FATAL_FAILURE(CtrlS());
  EXPECT_TRUE(gui.FileDialogs().empty());
  EXPECT_TRUE(Bytes(music + "/.ens.ens") != first) << "Ctrl+S writes it again";
  EXPECT_EQ(Listed(music), (std::set<std::string>{".ens.ens"}));

  fs::copy_file(templ, music + "/.ens", fs::copy_options::overwrite_existing);
  const std::string saved = Bytes(music + "/.ens.ens"), hidden = Bytes(music + "/.ens");
  ASSERT_NO_FATAL_FAILURE(OpenTyped(".ens"));
  EXPECT_TRUE(TitleIs("Volteon - .ens")) << Title();
  EXPECT_EQ(app->GetEnsemblePath().Std(), music + "/.ens");
  ASSERT_NE(Insert(kTypeConstant, TPnt(240, 200)), nullptr);
  ASSERT_NO_FATAL_FAILURE(CtrlS());
  EXPECT_TRUE(gui.FileDialogs().empty());
  EXPECT_TRUE(TitleIs("Volteon - .ens")) << Title();
  EXPECT_TRUE(Bytes(music + "/.ens") != hidden) << "Ctrl+S writes .ens";
  EXPECT_TRUE(Bytes(music + "/.ens.ens") == saved) << "and leaves .ens.ens as it was";
  EXPECT_EQ(Listed(music), (std::set<std::string>{".ens", ".ens.ens"}));
  EXPECT_TRUE(gui.Boxes().empty()) << gui.Boxes().back().text;
}

// "\" is a character of a name on this system: Save As "AC\DC live.ens"
// writes that file in the folder the dialog shows, and songs/AC/DC live.ens,
// another work, keeps its bytes; an existing "AC\DC.ens" opens from the
// File > Open dialog and from the command line.
TEST_F(FileNames, ABackslashIsACharacterOfAName) {
  const std::string music = Folder("music");
  fs::create_directory(music + "/AC");
  std::ofstream(music + "/AC/DC live.ens") << "another work\n";
  const std::string inside = Bytes(music + "/AC/DC live.ens");
  fs::copy_file(templ, music + "/AC\\DC.ens");
  WriteSettingStr(TStr(setting::EnsWorkDir), TStr(music.c_str()));
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
  ASSERT_NO_FATAL_FAILURE(SaveAsTyped("AC\\DC live.ens"));
  EXPECT_TRUE(fs::is_regular_file(music + "/AC\\DC live.ens")) << "the name with its \"\\\"";
  EXPECT_EQ(Bytes(music + "/AC/DC live.ens"), inside) << "the file in the folder AC keeps its bytes";
  EXPECT_TRUE(TitleIs("Volteon - AC\\DC live.ens")) << Title();

  ASSERT_NO_FATAL_FAILURE(OpenTyped("AC\\DC.ens"));
  EXPECT_TRUE(TitleIs("Volteon - AC\\DC.ens")) << Title();
  EXPECT_EQ(app->GetEnsemblePath().Std(), music + "/AC\\DC.ens");
  EXPECT_TRUE(gui.Boxes().empty());
  End();

  TCopy copy({}, TStart{music, {"AC\\DC.ens"}});
  EXPECT_EQ(copy.Title(), "Volteon - AC\\DC.ens") << "from the command line";
  EXPECT_EQ(copy.EnsemblePath(), music + "/AC\\DC.ens");
  EXPECT_TRUE(copytest::Boxes(copy.StartUp()).empty());
  copy.Quit();
}

// The first save of new work while the ensembles' work folder is gone:
// removed while the program runs, or never made because the home was not
// there at the start (a drive mounted since). Ctrl+S offers the work's own
// name in the work folder, made again, and Return writes it there; nothing
// is written under the folder's name in the folder above. While the home is
// still not there, nothing is made in its place: the dialog offers the name
// in the nearest folder that is there, where the drive, once mounted, may
// hide what is saved now. Return there asks first, naming the home and the
// folder; No (Escape) writes nothing, and the work stays unsaved.
TEST_F(FileNames, TheFirstSaveOfNewWorkWithItsWorkFolderGoneOffersTheWorksNameInThatFolder) {
  const std::string data = std::getenv("XDG_DATA_HOME");
  // The user's data folder as the row leaves it, given back however the row ends.
  struct DataHome {
    std::string was;
    ~DataHome() { setenv("XDG_DATA_HOME", was.c_str(), 1); }
  } given{data};
  enum class Home { kThere, kMountedAfterTheStart, kNotThere };
  struct Row {
    const char* what;
    std::string share; // the user's data folder ($XDG_DATA_HOME), in the home
    Home home;
  };
  const Row rows[] = {
      {"the work folder removed while the program runs", data, Home::kThere},
      {"a home mounted after the start", home + "/mounted/share", Home::kMountedAfterTheStart},
      {"a home not there", home + "/unmounted/share", Home::kNotThere},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string ensembles = row.share + "/Quorvex/Library/Ensembles";
    const std::string mount = row.share.substr(0, row.share.rfind('/'));
    setenv("XDG_DATA_HOME", row.share.c_str(), 1);
    // A first start: no work folders kept.
    for (const char* kept : {setting::EnsWorkDir, setting::InstrWorkDir, setting::MacroWorkDir,
                             setting::AudioWorkDir})
      DeleteSetting(TStr(kept));
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(dirs::EnsWork()->GetFolder().Std(), ensembles);
    if (row.home == Home::kThere) {
      ASSERT_TRUE(fs::is_directory(ensembles)) << "the start makes the work folder";
      fs::remove_all(ensembles);
    } else {
      ASSERT_FALSE(fs::exists(mount)) << "nothing is made in place of a home that is not there";
      if (row.home == Home::kMountedAfterTheStart) fs::create_directories(mount);
    }
    ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
    const bool written = row.home != Home::kNotThere;
    std::string proposed, shownIn;
    Asked asked{"Escape"};
    ASSERT_NO_FATAL_FAILURE(InFileDialog([&] {
      ASSERT_TRUE(x11real::Focus(MainFrame()));
      x11real::Tap("ctrl+s");
    }, kAsProposed, &proposed, &shownIn, &asked));
    apptest::Settle();
    EXPECT_EQ(proposed, "Untitled.ens") << "the work's own name";
    if (written) {
      EXPECT_EQ(asked.text, "") << "nothing asked";
      EXPECT_EQ(shownIn, ensembles) << "in the work folder";
      EXPECT_TRUE(fs::is_regular_file(ensembles + "/Untitled.ens")) << "Return writes it there";
      EXPECT_EQ(app->GetEnsemblePath().Std(), ensembles + "/Untitled.ens");
      EXPECT_FALSE(fs::exists(ensembles + ".ens")) << "nothing under the folder's name";
    } else {
      EXPECT_EQ(shownIn, home) << "in the nearest folder that is there";
      EXPECT_EQ(asked.text, "The folder " + mount + " is not there (a drive not mounted yet?).\nUntitled.ens would be "
                            "saved in " + home + ", where the drive may hide it once it is mounted.\nDo you want to "
                            "save it there?") << "Return asks first";
      EXPECT_FALSE(fs::exists(home + "/Untitled.ens")) << "No writes nothing";
      EXPECT_FALSE(fs::exists(mount)) << "nothing is made in place of the home";
    }
    EXPECT_EQ(Ens()->IsClean(), written ? 1 : 0);
    End();
  }
  EXPECT_TRUE(gui.Boxes().empty());
}

// A save over a file that someone else wrote since this copy read it or
// last wrote it asks first, naming the file that Yes writes: another copy of
// the program opened it too, inserted, saved and ended; the work came back
// from a crash under the file's name and another copy saved the file since,
// or the file was gone then and another program made it since; another
// program wrote into it in place (its size grown; or its size kept and its
// modification time put back, as touch -r does), changed its permissions,
// moved another file of its size and modification time into its place, or
// put a link to another file there (the question names that file and the
// link). No keeps the file byte for byte and the work unsaved; asked after
// Yes to "Save changes to a.ens ?" of File > New Ensemble, File > Open... or
// File > Exit, No keeps the work in front of the user too. Yes writes the
// work; the next Ctrl+S of the file as this copy wrote it asks nothing.
TEST_F(FileNames, ASaveOverAFileSomeoneElseSavedSinceAsksFirst) {
  const std::string music = Folder("music"), song = music + "/a.ens", linked = music + "/other.ens";
  const std::string changed = " was changed by another program or another copy of Volteon after this work was "
                              "opened or last saved.\nDo you want to replace it?";
  enum class Since { kCopySaved, kWrittenInPlace, kTimePutBack, kPermissions, kMovedInto, kLinked, kMade };
  // What the save comes from: Ctrl+S, or Yes to the question whether to save
  // the changes before the work goes.
  enum class From { kCtrlS, kNew, kOpen, kExit };
  struct Row {
    const char* what;
    bool restored; // the work came back from a crash; else opened with File > Open
    Since since;
    From from = From::kCtrlS;
  };
  const Row rows[] = {
      {"opened, then saved by another copy", false, Since::kCopySaved},
      {"restored after a crash under its name, then saved by another copy", true, Since::kCopySaved},
      {"restored under its name while it was gone, then made by another program", true, Since::kMade},
      {"opened, then written in place by another program", false, Since::kWrittenInPlace},
      {"opened, then written in place, its size kept and its time put back", false, Since::kTimePutBack},
      {"opened, then its permissions changed", false, Since::kPermissions},
      {"opened, then another file of its size and time moved into its place", false, Since::kMovedInto},
      {"opened, then replaced by a link to another file", false, Since::kLinked},
      {"asked from the question before File > New Ensemble", false, Since::kWrittenInPlace, From::kNew},
      {"asked from the question before File > Open...", false, Since::kWrittenInPlace, From::kOpen},
      {"asked from the question before File > Exit", false, Since::kWrittenInPlace, From::kExit},
  };
  // Other bytes of the same length, and the times of the file they stand in
  // for: what touch -r leaves.
  auto sameSizeAndTime = [](const std::string& path, const std::string& into) {
    struct stat was {};
    ASSERT_EQ(::stat(path.c_str(), &was), 0);
    std::string bytes = Bytes(path);
    std::reverse(bytes.begin(), bytes.end());
    const int fd = ::open(into.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::close(fd);
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, into.c_str(), times, 0), 0);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(song);
    fs::copy_file(templ, song);
    if (row.restored) {
      TCopy killed;
      killed.Do("open " + song);
      killed.Do("insert");
      killed.Do("settle");
      killed.Kill();
      if (row.since == Since::kMade) fs::remove(song);
      ASSERT_NO_FATAL_FAILURE(StartRestoring());
    } else {
      ASSERT_NO_FATAL_FAILURE(Begin());
      gui.QueueFileChoice(song);
      ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Open..."}));
    }
    ASSERT_TRUE(TitleIs("Volteon - a.ens")) << Title();
    std::string written = song, question = song + changed;
    struct stat was {};
    ASSERT_EQ(::stat(song.c_str(), &was), row.since == Since::kMade ? -1 : 0);
    switch (row.since) {
    case Since::kCopySaved: {
      TCopy other;
      EXPECT_TRUE(copytest::Boxes(other.StartUp()).empty());
      other.Do("open " + song);
      other.Do("insert");
      EXPECT_TRUE(copytest::Boxes(other.Do("save")).empty()) << "the other copy saves the file it opened";
      other.Quit();
      break;
    }
    case Since::kMade: std::ofstream(song) << "made by another program"; break;
    case Since::kWrittenInPlace: std::ofstream(song, std::ios::app) << "written in place"; break;
    case Since::kTimePutBack: ASSERT_NO_FATAL_FAILURE(sameSizeAndTime(song, song)); break;
    case Since::kPermissions: ASSERT_EQ(::chmod(song.c_str(), 0640), 0); break;
    case Since::kMovedInto:
      ASSERT_NO_FATAL_FAILURE(sameSizeAndTime(song, music + "/a.ens.new"));
      fs::rename(music + "/a.ens.new", song);
      break;
    case Since::kLinked:
      fs::remove(linked);
      fs::copy_file(templ, linked);
      std::ofstream(linked, std::ios::app) << "another ensemble";
      fs::remove(song);
      fs::create_symlink("other.ens", song);
      written = linked;
      question = linked + ", reached through " + song + "," + changed;
      break;
    }
    if (row.since == Since::kTimePutBack || row.since == Since::kMovedInto) {
      struct stat now {};
      ASSERT_EQ(::stat(song.c_str(), &now), 0);
      ASSERT_EQ(now.st_size, was.st_size);
      ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
      ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec) << "the modification time as it was";
    }
    const std::string theirs = Bytes(written);
    ASSERT_NE(Insert(kTypeConstant, TPnt(240, 120)), nullptr);
    const std::string work = Labels(Top());
    const size_t boxes = gui.Boxes().size();
    if (row.from == From::kCtrlS) {
      gui.QueueAnswer(3); // No
      ASSERT_NO_FATAL_FAILURE(CtrlS());
      ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "Ctrl+S asks first";
    } else {
      const std::string elsewhere = music + "/b.ens";
      fs::copy_file(templ, elsewhere, fs::copy_options::overwrite_existing);
      gui.QueueAnswer(2); // Yes: the changes are to be saved
      gui.QueueAnswer(3); // No: not over that file
      if (row.from == From::kNew) {
        ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "New Ensemble"}));
      } else if (row.from == From::kOpen) {
        gui.QueueFileChoice(elsewhere);
        ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Open..."}));
      } else {
        ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Exit"}));
      }
      ASSERT_TRUE(x11real::WaitFor([&] { return gui.Boxes().size() >= boxes + 2; }, kPatienceMs))
          << "the question whether to save, and then whether to replace the file";
      apptest::Settle();
      ASSERT_EQ(gui.Boxes().size(), boxes + 2);
      EXPECT_EQ(gui.Boxes()[boxes].text, "Save changes to a.ens ?");
      EXPECT_TRUE(MainFrame()->isVisible()) << "the program goes on";
      EXPECT_EQ(Labels(Top()), work) << "the work stays in front of the user";
    }
    const size_t dialogs = gui.FileDialogs().size();
    EXPECT_EQ(gui.Boxes().back().text, question);
    EXPECT_EQ(gui.Boxes().back().kind, 2) << "Yes or No";
    EXPECT_EQ(Bytes(written), theirs) << "No keeps the file byte for byte";
    EXPECT_EQ(Ens()->IsClean(), 0) << "and the work unsaved";
    EXPECT_TRUE(TitleIs("Volteon - a.ens")) << Title();
    gui.QueueAnswer(2); // Yes
    ASSERT_NO_FATAL_FAILURE(CtrlS());
    ASSERT_EQ(gui.Boxes().size(), boxes + (row.from == From::kCtrlS ? 2 : 3)) << "asked again";
    EXPECT_EQ(gui.Boxes().back().text, question);
    EXPECT_EQ(Ens()->IsClean(), 1) << "Yes writes the work";
    const std::string saved = Bytes(written);
    EXPECT_NE(saved, theirs);
    if (row.since == Since::kLinked) {
      EXPECT_TRUE(fs::is_symlink(song)) << "the link stays a link";
      EXPECT_EQ(fs::read_symlink(song), "other.ens");
    }
    ASSERT_NE(Insert(kTypeConstant, TPnt(240, 200)), nullptr);
    const size_t asked = gui.Boxes().size();
    ASSERT_NO_FATAL_FAILURE(CtrlS());
    EXPECT_EQ(gui.Boxes().size(), asked) << "the file as this copy wrote it is saved without a question";
    EXPECT_EQ(Ens()->IsClean(), 1);
    EXPECT_NE(Bytes(written), saved) << "Ctrl+S wrote it";
    EXPECT_EQ(gui.FileDialogs().size(), dialogs) << "Ctrl+S asks for no name";
    End();
    fs::remove(linked);
  }
}

// The restore's note of its file names what the disk holds now: a folder
// or a FIFO (no ensemble file was ever one) restores untitled, and Ctrl+S
// asks for a name, leaving them as they are; a file renamed away since,
// beside a file whose name differs in letter case, keeps its name: Ctrl+S
// writes it anew, and the neighbour keeps its bytes; a file whose folder is
// gone keeps its name too, and Ctrl+S says why it cannot write it.
TEST_F(FileNames, TheRestoresNoteNamesAFileOrTheWorkComesBackUntitled) {
  const std::string music = Folder("music");
  fs::create_directory(music + "/Set.ens");
  ASSERT_EQ(::mkfifo((music + "/pipe.ens").c_str(), 0600), 0);
  fs::copy_file(templ, music + "/Song.ens");
  fs::create_directory(music + "/gone");
  fs::copy_file(templ, music + "/gone/Old.ens");
  struct Row {
    const char* what;
    std::string opened;   // what the killed copy had open; empty: untitled work
    std::string note;     // what its note names then; empty: as the copy wrote it
    const char* title;
  };
  const Row rows[] = {
      {"a folder", "", music + "/Set.ens", "Volteon - Untitled.ens"},
      {"a FIFO", "", music + "/pipe.ens", "Volteon - Untitled.ens"},
      {"its file renamed away beside a case variant", music + "/Song.ens", "", "Volteon - Song.ens"},
      {"its file's folder removed", music + "/gone/Old.ens", "", "Volteon - Old.ens"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string held, folder;
    {
      TCopy killed;
      if (!row.opened.empty()) killed.Do("open " + row.opened);
      killed.Do("insert");
      killed.Do("settle");
      held = killed.Modules();
      folder = killed.Folder();
      killed.Kill();
    }
    if (!row.note.empty()) std::ofstream(folder + "/Ensemble", std::ios::trunc) << row.note;
    const bool folderGone = row.opened == music + "/gone/Old.ens";
    if (folderGone) {
      fs::remove_all(music + "/gone");
    } else if (!row.opened.empty()) {
      fs::rename(row.opened, music + "/Song (old).ens");
      std::ofstream(music + "/song.ens") << "another song\n";
    }
    const std::string neighbour = row.opened.empty() || folderGone ? std::string() : Bytes(music + "/song.ens");
    ASSERT_NO_FATAL_FAILURE(StartRestoring());
    EXPECT_EQ(Labels(Top()), held) << "the killed copy's work";
    EXPECT_TRUE(TitleIs(row.title)) << Title();
    const size_t dialogs = gui.FileDialogs().size(), boxes = gui.Boxes().size();
    if (row.opened.empty()) gui.QueueFileCancel();
    if (folderGone) gui.QueueAnswer(0);
    ASSERT_NO_FATAL_FAILURE(CtrlS());
    if (row.opened.empty()) {
      EXPECT_EQ(gui.FileDialogs().size(), dialogs + 1) << "Ctrl+S asks for a name";
    } else if (folderGone) {
      EXPECT_EQ(gui.FileDialogs().size(), dialogs) << "Ctrl+S asks for no other name";
      ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "Ctrl+S says why it cannot write the file";
      EXPECT_EQ(gui.Boxes().back().text, "Cannot write file " + row.opened + ".\nThe folder does not exist.");
      EXPECT_EQ(Ens()->IsClean(), 0) << "the work is still unsaved";
    } else {
      EXPECT_EQ(gui.FileDialogs().size(), dialogs) << "Ctrl+S writes the file the work belongs to";
      EXPECT_EQ(Bytes(music + "/song.ens"), neighbour) << "song.ens keeps its bytes";
    }
    End();
    struct stat st {};
    ASSERT_EQ(::stat((music + "/pipe.ens").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is still one";
    EXPECT_TRUE(fs::is_directory(music + "/Set.ens")) << "the folder is still one";
    if (!row.opened.empty() && !folderGone) {
      EXPECT_EQ(Holds(row.opened), held) << "the work is in Song.ens again";
    }
  }
}

namespace {

// The program's save dialogs are Qt's own, on the screen; whatever else it
// asks (an open dialog, a message) the session's script answers.
class TRealSaveDialogs : public platform::GuiHost {
public:
  explicit TRealSaveDialogs(platform::GuiHost& scripted) : scripted_(scripted) {}
  int MessageBox(const std::string& text, const std::string& caption, int kind) override {
    return scripted_.MessageBox(text, caption, kind);
  }
  void Beep() override { scripted_.Beep(); }
  bool FileDialog(const platform::FileDialogRequest& request, std::string& chosen) override {
    return request.save ? real_.FileDialog(request, chosen) : scripted_.FileDialog(request, chosen);
  }

private:
  platform::GuiHost& scripted_;
  sky::QtGuiHost real_;
};

class SaveQuestions : public FileNames {
protected:
  // What a save dialog asked while a name was typed into it.
  struct Asked {
    std::vector<std::string> questions;
    bool openAfterNo = false; // the dialog stayed open after the No
    std::string keptAfterNo;  // what the existing file held then
  };

  // One Return in a save dialog's name field, the text typed first with the
  // keys, over what the field held (Ctrl+A) unless `select` is false: then
  // typed into the field as the dialog left it. A question the dialog asks
  // about replacing a file is kept and answered with `answer`'s key ("n" No,
  // "y" Yes). Returns when the answer was given and the question has gone,
  // the dialog has closed, or `done` holds.
  static void Enter(QFileDialog* dialog, const std::string& typed, const std::string& answer,
                    std::vector<std::string>& questions, const std::function<bool()>& done = {},
                    bool select = true) {
    ASSERT_NO_FATAL_FAILURE(TypeName(dialog, typed, select));
    ASSERT_NO_FATAL_FAILURE(PressReturn(dialog, answer, questions, done));
  }
  // The text typed with the keys into the name field, over what it held
  // (Ctrl+A) unless `select` is false.
  static void TypeName(QFileDialog* dialog, const std::string& typed, bool select = true) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(x11real::Focus(dialog)) << "the file dialog takes the keyboard";
    ASSERT_TRUE(x11real::WaitFor([&] { return field->isVisible() && field->hasFocus(); }, kPatienceMs))
        << "the name field has the keyboard";
    if (select) x11real::Tap("ctrl+a");
    TypeText(typed);
    ASSERT_TRUE(x11real::WaitFor([&] { return field->text().toStdString() == typed; }, kPatienceMs))
        << "typed \"" << typed << "\", the field shows \"" << field->text().toStdString() << "\"";
    // The list of longer names the field offers opens once the folder the
    // name lies in has been read, on a busy machine well after the last
    // key: opened after Return, it takes the keyboard from the question
    // Return brought up. A person sees the list come before pressing on;
    // so does the test, whenever the folder holds such a name.
    if (OffersLongerNames(dialog, typed)) {
      QCompleter* completer = field->completer();
      ASSERT_TRUE(completer && x11real::WaitFor([&] { return completer->popup()->isVisible(); }, kPatienceMs))
          << "the field offers the names that begin with \"" << typed << "\"";
    }
  }
  // Whether the folder a typed name lies in holds a name, not hidden, that
  // begins with the typed one and goes on.
  static bool OffersLongerNames(QFileDialog* dialog, const std::string& typed) {
    const std::string path = dialog->directory().absoluteFilePath(QString::fromStdString(typed)).toStdString();
    const std::string::size_type slash = typed.empty() || typed.back() == '/' ? std::string::npos : path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string base = path.substr(slash + 1);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path.substr(0, slash + 1), error)) {
      const std::string name = entry.path().filename().string();
      if (name[0] != '.' && name.size() > base.size() && name.compare(0, base.size(), base) == 0) return true;
    }
    return false;
  }
  // Return in the name field, answered as Enter says.
  static void PressReturn(QFileDialog* dialog, const std::string& answer, std::vector<std::string>& questions,
                          const std::function<bool()>& done = {}) {
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    if (!field->hasFocus()) {
      x11real::Click(x11real::Global(field, field->rect().center()));
      ASSERT_TRUE(x11real::WaitFor([&] { return field->hasFocus(); }, kPatienceMs)) << "the name field";
    }
    // The question runs a loop of its own inside the dialog's check: a
    // timer of that loop sees it on the screen and presses the answer.
    const auto question = [dialog]() -> QMessageBox* {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box && box->parentWidget() == dialog && box->isVisible() && box->windowHandle() &&
                     box->windowHandle()->isExposed()
                 ? box
                 : nullptr;
    };
    bool answered = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QMessageBox* box = question();
      if (answered || !box) return;
      answered = true;
      questions.push_back(box->text().toStdString());
      if (!x11real::Focus(box)) {
        // Closed, so that the test ends with its failure instead of waiting
        // in the question's loop for keys that go elsewhere.
        ADD_FAILURE() << "the question takes the keyboard";
        box->reject();
        return;
      }
      x11real::Tap(answer);
    });
    watch.start(50);
    x11real::Tap("Return");
    ASSERT_TRUE(x11real::WaitFor([&] {
      return (answered && !question()) || !dialog->isVisible() || (done && done());
    }, kPatienceMs)) << "Return is answered";
  }

  // A save dialog the program opened: `into` (when not empty) typed and
  // Return, a folder to go into, which leaves the name field empty; then
  // `typed` (after a folder, straight into the field, as a user goes on
  // typing) and Return, answered No while `existing` keeps its bytes, and
  // once more, answered Yes.
  static void TypeAndAnswer(QFileDialog* dialog, const std::string& into, const std::string& typed,
                            const std::string& existing, Asked& asked, const std::string& picked = {}) {
    if (!picked.empty()) {
      // The name typed first, then a folder chosen in the list with the
      // mouse and the dialog's button: the dialog goes into the folder, and
      // the name stays in the field, to be saved there.
      ASSERT_NO_FATAL_FAILURE(TypeName(dialog, typed));
      ASSERT_NO_FATAL_FAILURE(ChooseFolderInList(dialog, picked));
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_EQ(field->text().toStdString(), typed) << "the name typed stays in the field in " << picked;
      ASSERT_NO_FATAL_FAILURE(PressReturn(dialog, "n", asked.questions));
      asked.openAfterNo = dialog->isVisible();
      asked.keptAfterNo = Bytes(existing);
      if (!asked.openAfterNo) return;
      ASSERT_NO_FATAL_FAILURE(Enter(dialog, typed, "y", asked.questions));
      ASSERT_TRUE(x11real::WaitFor([&] { return !dialog->isVisible(); }, kPatienceMs)) << "Yes takes the name";
      return;
    }
    if (!into.empty()) {
      const QString folder = dialog->directory().absoluteFilePath(QString::fromStdString(into));
      const auto inside = [&] { return dialog->directory().absolutePath() == folder; };
      ASSERT_NO_FATAL_FAILURE(Enter(dialog, into, "n", asked.questions, inside));
      ASSERT_TRUE(inside() && dialog->isVisible())
          << "Return on \"" << into << "\" goes into the folder; the dialog shows "
          << dialog->directory().absolutePath().toStdString();
      auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_TRUE(field && field->text().isEmpty())
          << "the folder's name is not left in the name field: \"" << (field ? field->text().toStdString() : "") << "\"";
      // Nor do its completions stay open under the empty field, over the type box.
      x11real::RunFor(300);
      QWidget* completions = field->completer() ? field->completer()->popup() : nullptr;
      ASSERT_FALSE(completions && x11real::ViewableOnServer(completions->window()))
          << "the completions of \"" << into << "\" stay open in the folder";
    }
    ASSERT_NO_FATAL_FAILURE(Enter(dialog, typed, "n", asked.questions, {}, into.empty()));
    asked.openAfterNo = dialog->isVisible();
    asked.keptAfterNo = Bytes(existing);
    if (!asked.openAfterNo) return;
    ASSERT_NO_FATAL_FAILURE(Enter(dialog, typed, "y", asked.questions));
    ASSERT_TRUE(x11real::WaitFor([&] { return !dialog->isVisible(); }, kPatienceMs)) << "Yes takes the name";
  }

  // A folder of the list clicked, then the dialog's accept button clicked
  // (it reads "Open" while a folder is chosen): the dialog shows the folder.
  static void ChooseFolderInList(QFileDialog* dialog, const std::string& folder) {
    // A completion list the typing opened closes first: the click is the list's.
    if (QApplication::activePopupWidget()) x11real::Tap("Escape");
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs));
    // The view the dialog shows: its list, or its detailed list.
    QAbstractItemView* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (!list || !list->isVisible()) list = dialog->findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(list && list->isVisible() && list->model() && list->selectionModel());
    const QString name = QString::fromStdString(folder);
    // The entry where the list shows it; the list fills and sorts itself as
    // the folder is read.
    const auto shown = [&]() -> QRect {
      for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r) {
        const QModelIndex i = list->model()->index(r, 0, list->rootIndex());
        if (i.data().toString() != name) continue;
        const QRect at = list->visualRect(i);
        return list->viewport()->rect().contains(at.center()) ? at : QRect();
      }
      return QRect();
    };
    ASSERT_TRUE(x11real::WaitFor([&] { return shown().isValid(); }, kPatienceMs)) << "the list shows " << folder;
    x11real::RunFor(200); // settled
    x11real::Click(x11real::Global(list->viewport(), shown().center()));
    const auto chosen = [&] {
      const QModelIndexList rows = list->selectionModel()->selectedRows();
      return rows.size() == 1 && rows.first().data().toString() == name;
    };
    ASSERT_TRUE(x11real::WaitFor(chosen, kPatienceMs)) << "the click chooses " << folder;
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
    ASSERT_TRUE(accept && accept->isEnabled()) << "the dialog's button takes the folder";
    const QString into = dialog->directory().absoluteFilePath(name);
    x11real::Click(x11real::Global(accept, accept->rect().center()));
    ASSERT_TRUE(x11real::WaitFor([&] { return dialog->directory().absolutePath() == into; }, kPatienceMs))
        << "the dialog goes into " << folder << "; it shows " << dialog->directory().absolutePath().toStdString();
    ASSERT_TRUE(dialog->isVisible());
  }

  // What the user saves and how the save dialog comes up.
  enum class Way { kSaveAs, kFirstSave, kCtrlE, kMapSave, kTapeExport, kMacroSaveAs, kMacroCtrlE };

  // A click on a module's label, which selects it for the Edit menu.
  void SelectByClick(KSModul* m) {
    TModView* box = Box(m);
    ASSERT_NE(box, nullptr);
    x11real::Click(ScreenRect(Canvas(), box, box->GetLabelArea()).center());
    ASSERT_TRUE(x11real::WaitFor([&] { return m->IsSelected() && !Wnd()->IsMouseButtonDown(); }, kPatienceMs))
        << "a click on its label selects " << m->GetLabel().Std();
  }
  // The macro the rows save: "Blank Macro" from the structure window's
  // "Macros" pop-up, inserted by the first of them.
  KSModul* Macro() {
    KSModul* macro = Find(kTypeMacro);
    return macro ? macro : FromLibrary(QStringLiteral("Macros"), QStringLiteral("Blank Macro"), kTypeMacro, TPnt(440, 40));
  }

  // The sound a tape deck's row loads (a file of the folder the rows save in).
  std::string tapeSound;

  // The save of `way` from the screen, its dialog run by TypeAndAnswer.
  void SaveBy(Way way, const std::string& into, const std::string& typed, const std::string& existing,
              Asked& asked, const std::string& picked = {}) {
    TRealSaveDialogs host(gui);
    platform::SetHost(&host);
    bool typedIn = false, mapDone = false;
    {
      skytest::ModalScript modal([&](QDialog& d) {
        if (auto* dialog = qobject_cast<QFileDialog*>(&d)) {
          EXPECT_FALSE(typedIn) << "one save dialog";
          typedIn = true;
          TypeAndAnswer(dialog, into, typed, existing, asked, picked);
          return;
        }
        if (way == Way::kMapSave && !mapDone) {
          // The sampler's Properties: a sound added, the map saved, OK.
          mapDone = true;
          ASSERT_TRUE(x11real::Focus(&d)) << "the Properties take the keyboard";
          IAudioFileMap* map = Find(kTypeSampler)->GetSampleMap();
          ASSERT_NE(map, nullptr);
          ASSERT_NO_FATAL_FAILURE(ClickOn(FindDlgControl(&d, sampid::kAdd)));
          ASSERT_TRUE(x11real::WaitFor([&] { return map->GetCount() == 1; }, kPatienceMs)) << "Add adds the sound";
          ASSERT_NO_FATAL_FAILURE(ClickOn(FindDlgControl(&d, sampid::kSave)));
          ASSERT_TRUE(x11real::WaitFor([&] { return typedIn && !QApplication::activeModalWidget(); }, kPatienceMs))
              << "Save opens its dialog and comes back";
          ASSERT_NO_FATAL_FAILURE(ClickOk(d));
          return;
        }
        auto* box = qobject_cast<QMessageBox*>(&d);
        ADD_FAILURE() << "a save dialog was expected, not \"" << d.windowTitle().toStdString() << "\""
                      << (box ? ": " + box->text().toStdString() : std::string());
        d.reject();
      });
      switch (way) {
      case Way::kSaveAs: MenuByMouse({"File", "Save Ensemble As..."}); break;
      case Way::kFirstSave:
        // New work: Ctrl+N, an insert, Ctrl+S.
        ASSERT_TRUE(x11real::Focus(MainFrame()));
        x11real::Tap("ctrl+n");
        ASSERT_TRUE(TitleIs("Volteon - Untitled.ens")) << Title();
        Place(Canvas(), QRect(0, 0, 760, 520));
        ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
        ASSERT_TRUE(x11real::Focus(MainFrame()));
        x11real::Tap("ctrl+s");
        break;
      case Way::kCtrlE:
        // A place of the canvas clear of the panel the first save of new work shows.
        ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(Wnd(), TPnt(640, 400)));
        x11real::Tap("ctrl+e");
        break;
      case Way::kTapeExport: {
        // A Tape Deck inserted as the Insert menu does, a sound read into
        // it with Edit > Load Audio..., then Edit > Export Audio...
        KSModul* deck = Insert(kTypeTapedeck1, TPnt(40, 320));
        ASSERT_NE(deck, nullptr);
        ASSERT_NO_FATAL_FAILURE(SelectByClick(deck));
        gui.QueueFileChoice(tapeSound);
        ASSERT_NO_FATAL_FAILURE(MenuByMouse({"Edit", "Load Audio..."}));
        ASSERT_TRUE(deck->GetRecordBuffer()->HasData()) << "Load Audio reads the sound into the tape";
        ASSERT_NO_FATAL_FAILURE(SelectByClick(deck));
        ASSERT_NO_FATAL_FAILURE(MenuByMouse({"Edit", "Export Audio..."}));
        break;
      }
      case Way::kMacroSaveAs: {
        KSModul* macro = Macro();
        ASSERT_NE(macro, nullptr);
        ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), Box(macro), Box(macro)->GetLabelArea()).center(), "e"));
        break;
      }
      case Way::kMacroCtrlE: {
        // The macro's own structure window, opened from its box's menu.
        TStructWnd* inner = nullptr;
        ASSERT_NO_FATAL_FAILURE(OpenStructureOf(Macro(), &inner));
        ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(inner, TPnt(520, 120)));
        x11real::Tap("ctrl+e");
        break;
      }
      case Way::kMapSave: {
        KSModul* sampler = Find(kTypeSampler);
        if (!sampler) sampler = Insert(kTypeSampler, TPnt(240, 200));
        ASSERT_NE(sampler, nullptr);
        TModView* box = Box(sampler);
        ASSERT_NE(box, nullptr);
        ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), "o"));
        break;
      }
      }
      // A key's dialog opens once the program has taken the key.
      x11real::WaitFor([&] { return typedIn && QApplication::activeModalWidget() == nullptr; }, kPatienceMs);
    }
    platform::SetHost(&gui);
    apptest::Settle();
    ASSERT_TRUE(typedIn) << "a save dialog opened";
  }
};

} // namespace

// A save never writes over another file without a Yes: the name typed into
// the save dialog's name field and Return (no mouse, no Escape for the
// completion list), in a folder that holds another work of that name with
// the kind's extension. The dialog asks whether to replace it, naming it;
// No keeps its bytes and the dialog open for another name, Yes writes it.
// The same for Save As, the first save of new work, Ctrl+E and the sample
// map's Save, for a name with a version dot, a full path and a folder
// typed before the name, or typed before a folder is chosen in the list
// (the name stays, to be saved in that folder); and for a tape deck's
// Export Audio (a sound) and a macro's Save As, from its box's menu and
// with Ctrl+E in its structure window.
TEST_F(SaveQuestions, ASaveAsksBeforeItReplacesAnotherFileTypedWithoutItsExtension) {
  const std::string music = Folder("music"), elsewhere = Folder("elsewhere");
  fs::create_directory(music + "/songs");
  fs::create_directory(elsewhere + "/takes");
  WriteSettingStr(TStr(setting::EnsWorkDir), TStr(music.c_str()));
  WriteSettingStr(TStr(setting::InstrWorkDir), TStr(music.c_str()));
  WriteSettingStr(TStr(setting::MacroWorkDir), TStr(music.c_str()));
  // The sound the map holds lies beside the maps: the map's dialog starts there.
  gui.QueueFileChoice(soundrig::WriteWav(music + "/kick.wav", 44100, {std::vector<float>(400, 0.25f)}));
  gui.QueueAnswer(3); // the map keeps no copy of its sounds
  struct Row {
    const char* what;
    Way way;
    std::string existing; // another work, in the folder the name leads to
    std::string into;     // a folder typed first; empty for none
    std::string typed;
    std::string picked;   // a folder chosen in the list after the name is typed; empty for none
  };
  // The rows run in one session: each dialog starts in the folder the save
  // before it left.
  const Row rows[] = {
      {"Save As", Way::kSaveAs, music + "/other.ens", "", "other", ""},
      {"the first save of new work", Way::kFirstSave, music + "/first.ens", "", "first", ""},
      {"Save As, a version dot", Way::kSaveAs, music + "/Mix 2.0.ens", "", "Mix 2.0", ""},
      {"Save As, a folder typed first", Way::kSaveAs, music + "/songs/take.ens", "songs", "take", ""},
      {"Save As, a full path", Way::kSaveAs, elsewhere + "/other.ens", "", elsewhere + "/other", ""},
      // The dialog starts where the full path left it.
      {"Save As, the name typed, then a folder chosen in the list", Way::kSaveAs, elsewhere + "/takes/picked.ens", "",
       "picked", "takes"},
      {"Ctrl+E", Way::kCtrlE, music + "/lead.ism", "", "lead", ""},
      {"Ctrl+E, a full path", Way::kCtrlE, elsewhere + "/pad.ism", "", elsewhere + "/pad", ""},
      {"the map's Save", Way::kMapSave, music + "/drums.map", "", "drums", ""},
      // Each kind's own save: a tape deck's export (a sound), a macro's Save
      // As from its box's menu and from its structure window.
      {"the tape deck's Export Audio", Way::kTapeExport, music + "/take.wav", "", "take", ""},
      {"a macro's Save As", Way::kMacroSaveAs, music + "/m.mdl", "", "m", ""},
      {"Ctrl+E in a macro's structure window", Way::kMacroCtrlE, music + "/fx.mdl", "", "fx", ""},
  };
  for (const Row& row : rows) std::ofstream(row.existing) << "another work, kept in " << row.existing << "\n";
  ASSERT_NO_FATAL_FAILURE(Begin());
  // At the rate the program processes: the tape plays it as it is.
  tapeSound = soundrig::WriteWav(music + "/tape.wav", int32_t(EngineConstants.processingRate),
                                 {std::vector<float>(300, 0.25f)});
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string folder = row.existing.substr(0, row.existing.rfind('/'));
    const std::string name = row.existing.substr(folder.size() + 1);
    const std::string before = Bytes(row.existing);
    const std::set<std::string> names = Listed(folder);
    Asked asked;
    ASSERT_NO_FATAL_FAILURE(SaveBy(row.way, row.into, row.typed, row.existing, asked, row.picked));
    const std::string question = name + " already exists.\nDo you want to replace it?";
    // A dialog that took the name without asking may leave its completion
    // list standing over the program: the rows after it would only time out.
    ASSERT_EQ(asked.questions, (std::vector<std::string>{question, question}))
        << "the dialog asks before each Return, naming the file";
    EXPECT_TRUE(asked.openAfterNo) << "No leaves the dialog open";
    EXPECT_EQ(asked.keptAfterNo, before) << "No keeps the file's bytes";
    EXPECT_NE(Bytes(row.existing), before) << "Yes writes the work into it";
    EXPECT_EQ(Listed(folder), names) << "no other file is written";
    if (row.way == Way::kSaveAs || row.way == Way::kFirstSave) {
      EXPECT_TRUE(TitleIs("Volteon - " + name)) << Title();
      EXPECT_EQ(app->GetEnsemblePath().Std(), row.existing) << "the work belongs to the file written";
    }
    if (row.way == Way::kTapeExport) {
      const std::string wav = Bytes(row.existing);
      EXPECT_TRUE(wav.size() > 44 && wav.compare(0, 4, "RIFF") == 0 && wav.compare(8, 4, "WAVE") == 0)
          << "Yes writes a waveform-audio file";
      EXPECT_EQ(Find(kTypeTapedeck1)->GetRecordBuffer()->GetFileName()->GetPath().Std(), row.existing)
          << "the tape is the file written from then on";
    }
    if (row.way == Way::kMacroSaveAs || row.way == Way::kMacroCtrlE) {
      EXPECT_EQ(Find(kTypeMacro)->GetFileName().GetPath().Std(), row.existing) << "the macro is the file written";
    }
  }
  EXPECT_TRUE(gui.Boxes().size() == 1 && gui.Boxes()[0].kind == 2) << "the map's question alone came as a message";
}
