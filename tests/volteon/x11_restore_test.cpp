// The start after a crash, on a private X server: a copy of the program
// (a process of its own, copies.h) edits and is killed, and the program
// started as its main starts it asks whether to restore, in a real message
// box answered from the keyboard. What the window system shows of the main
// window while the question stands is read from the server.
#include "pc/sky/qthost.h"
#include "src/engine/module_types.h"
#include "src/volteon/aboutdlg.h"
#include "src/volteon/commands.h"
#include "tests/common/savesafety.h"
#include "tests/common/testkit.h"
#include "tests/volteon/copies.h"
#include "tests/volteon/x11_session.h"
#include "tests/volteon/x11_wm.h"

#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

class Restore : public x11session::Session {};

// What the screen showed while the question stood.
struct TSeen {
  bool shown = false;
  std::string mainTitle, boxTitle, boxText;
};

} // namespace

// The main window reads as the program's from the moment it shows: while
// the restore question stands over it, and with the ensemble's name once
// the question is answered; on the bare server and in the title bar a
// window manager draws.
TEST_F(Restore, TheMainWindowReadsAsTheProgramWhileTheRestoreQuestionStands) {
  WriteSettingInt(TStr(setting::UndoEnabled), 1); // the user switched undo on
  for (bool managed : {false, true}) {
    SCOPED_TRACE(managed ? "under a window manager" : "on the bare server");
    const std::unique_ptr<x11wm::WindowManager> wm = x11wm::WindowManagerIf(managed);
    ASSERT_TRUE(!wm || wm->Managing()) << "openbox runs";
    {
      copytest::TCopy killed;
      killed.Do("insert");
      killed.Kill();
    }
    // Message boxes as the program's main shows them.
    sky::QtGuiHost boxes;
    platform::GuiHost* scripted = platform::SetHost(&boxes);
    TSeen seen;
    {
      skytest::ModalScript question([&seen, managed](QDialog& box) {
        QMainWindow* main = GetDApp() ? GetDApp()->MainFrame() : nullptr;
        seen.shown = main && x11real::WaitFor([&] {
                       return x11real::ViewableOnServer(&box) && x11real::ViewableOnServer(main) &&
                              (!managed || x11real::FrameOnServer(main).size() != main->size());
                     });
        if (!seen.shown) return; // left open: answered as Cancel
        seen.mainTitle = x11real::TitleOnServer(main);
        seen.boxTitle = x11real::TitleOnServer(&box);
        if (auto* message = qobject_cast<QMessageBox*>(&box)) seen.boxText = message->text().toStdString();
        x11real::RunFor(200); // the window manager draws its frames
        std::printf("picture: %s\n", skytest::SaveShot(x11real::Grab(x11real::ScreenRect()),
                                                       managed ? "x11_restore_question_managed.png"
                                                               : "x11_restore_question.png")
                                         .c_str());
        // Cancel from the keyboard: not restored.
        if (x11real::Focus(&box)) x11real::Tap("Escape");
        x11real::WaitFor([&box] { return !box.isVisible(); });
      });
      Start();
    }
    platform::SetHost(scripted);

    ASSERT_TRUE(seen.shown) << "the restore question stands over the shown main window";
    EXPECT_EQ(seen.boxText, "The program did not terminate correctly last time.\nDo you want to restore the ensemble?");
    EXPECT_EQ(seen.boxTitle, "Volteon");
    EXPECT_EQ(seen.mainTitle, "Volteon") << "the main window's title while the question stands";
    EXPECT_EQ(Top()->GetChildCount(), 2) << "declined: a new ensemble, its Audio In and Audio Out";
    EXPECT_TRUE(x11real::WaitFor([this] { return x11real::TitleOnServer(MainFrame()) == "Volteon - Untitled.ens"; }))
        << x11real::TitleOnServer(MainFrame());
    dapp.reset(); // File > Exit's end
    app = nullptr;
    apptest::Settle();
  }
}

// Every file a killed copy kept of its work is tried, the newest first:
// the state, then the snapshot of each undo step back from the newest. A
// file that cannot be read (another file's bytes in it) or that is no plain
// file (a link to a folder, a FIFO, which is never waited on) is passed
// over, and a message, by the ensemble's name, says the latest changes may
// be missing; with nothing readable it says the work cannot be restored,
// and the start goes on as after Cancel, to the ensemble the user opened
// last (in another copy, after the killed one opened its own). With the
// note of the file's name damaged too, the work comes back untitled, and
// the message says that name cannot be read either. No message names a
// file the user never saw. After the start's normal end no start
// offers that work again. The questions are real message boxes, answered
// from the keyboard.
TEST_F(Restore, EveryKeptFileIsTriedTheNewestFirstAndEachPassedOverIsTold) {
  WriteSettingInt(TStr(setting::UndoEnabled), 1); // the user switched undo on
  // "Reload last ensemble at startup", as the user left it: the copies read
  // the setting at their start, this program holds it as the page sets it.
  WriteSettingInt(TStr(setting::ReloadLastEns), 1);
  KSModul::SetReloadLastEns(1);
  // The user's two ensembles, saved by the program: a Sawtooth in the one
  // the killed copy works on, a Constant in the one another copy opens.
  const std::string a = home + "/a.ens", b = home + "/b.ens";
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const auto& [path, type] : {std::pair{a, kTypeSawtooth}, std::pair{b, kTypeConstant}}) {
    apptest::ChooseMenuItem(MainFrame()->menuBar(), cmd::kNewEnsemble);
    apptest::ChooseMenuItem(MainFrame()->menuBar(), apptest::InsertItemOf(type));
    gui.QueueFileChoice(path);
    apptest::ChooseMenuItem(MainFrame()->menuBar(), cmd::kSaveEnsembleAs);
    ASSERT_TRUE(std::filesystem::exists(path));
  }
  TearDown();
  const std::string missing = "The latest state kept of the unsaved work on " + a +
                              " cannot be read. The work is restored as it was kept before: the latest changes "
                              "may be missing.";
  const std::string lost = "The unsaved work on " + a + " cannot be restored: what was kept of it cannot be read.";
  const std::string nameLost =
      "The latest state kept of the unsaved work cannot be read, nor the name of the file it was on. The work is "
      "restored untitled, as it was kept before: the latest changes may be missing, and Save asks for a name.";
  const std::string saws = "Audio In,Audio Out,Sawtooth"; // a.ens
  // What a kept file becomes on the disk after the kill.
  enum class Left { kDamaged, kLinkToFolder, kFifo };
  struct Row {
    const char* what;
    std::vector<std::pair<std::string, Left>> left; // by name in the copy's folder; "newest": the noted snapshot
    std::string told;     // what the start says after the question; empty: nothing
    std::string modules;  // what the start holds
    const char* title;
  };
  const Row rows[] = {
      {"the state damaged", {{"state", Left::kDamaged}}, missing, saws + ",Sawtooth,Sawtooth", "Volteon - a.ens"},
      {"the state and the newest snapshot damaged",
       {{"state", Left::kDamaged}, {"newest", Left::kDamaged}},
       missing,
       saws + ",Sawtooth",
       "Volteon - a.ens"},
      {"the state and every snapshot damaged",
       {{"state", Left::kDamaged}, {"undo3", Left::kDamaged}, {"undo2", Left::kDamaged}, {"undo1", Left::kDamaged}},
       lost,
       "Audio In,Audio Out,1", // b.ens: its Constant is labelled with its value
       "Volteon - b.ens"},
      {"the state a link to a folder", {{"state", Left::kLinkToFolder}}, missing, saws + ",Sawtooth,Sawtooth",
       "Volteon - a.ens"},
      {"the state a FIFO", {{"state", Left::kFifo}}, missing, saws + ",Sawtooth,Sawtooth", "Volteon - a.ens"},
      {"the state and the note of the file's name damaged",
       {{"state", Left::kDamaged}, {"Ensemble", Left::kDamaged}},
       nameLost,
       saws + ",Sawtooth,Sawtooth",
       "Volteon - Untitled.ens"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string folder;
    {
      // The killed copy opens a.ens and inserts three Sawtooths: a snapshot
      // before each, the state after the last. Another copy opens b.ens
      // after it and ends normally: the last ensemble the user opened.
      copytest::TCopy killed;
      killed.Do("open " + a);
      for (int i = 0; i < 3; ++i) killed.Do("insert");
      ASSERT_EQ(killed.Modules(), saws + ",Sawtooth,Sawtooth,Sawtooth");
      killed.Do("settle");
      folder = killed.Folder();
      copytest::TCopy beside;
      beside.Do("open " + b);
      beside.Quit();
      killed.Kill();
    }
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(testkit::ReadAll(folder + "/UndoNo"), "3\n") << "a snapshot before each insert";
    for (const auto& [name, how] : row.left) {
      const std::string file = folder + "/" + (name == "newest" ? "undo3" : name);
      ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
      std::filesystem::remove(file);
      if (how == Left::kDamaged) {
        const std::string wave("RIFF\x04\x00\x00\x00WAVEfmt ", 16); // a sound file's first bytes
        std::ofstream(file, std::ios::binary) << wave;
      } else if (how == Left::kLinkToFolder) {
        std::filesystem::create_directory_symlink(home, file);
      } else {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
      }
    }
    sky::QtGuiHost real;
    platform::GuiHost* scripted = platform::SetHost(&real);
    std::vector<std::string> boxes;
    {
      skytest::ModalScript question([&boxes](QDialog& box) {
        auto* message = qobject_cast<QMessageBox*>(&box);
        boxes.push_back(message ? message->text().toStdString() : box.windowTitle().toStdString());
        if (x11real::Focus(&box)) x11real::Tap("Return"); // OK
        x11real::WaitFor([&box] { return !box.isVisible(); });
      });
      ASSERT_NO_FATAL_FAILURE(Start());
    }
    platform::SetHost(scripted);
    std::vector<std::string> expected{copytest::kRestoreQuestion};
    if (!row.told.empty()) expected.push_back(row.told);
    EXPECT_EQ(boxes, expected) << "the question, then what became of the work";
    for (const std::string& text : boxes) EXPECT_EQ(text.find(folder), std::string::npos) << text;
    std::string held;
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i) {
      if (i) held += ',';
      held += Top()->GetChild(i)->GetLabel().Std();
    }
    EXPECT_EQ(held, row.modules);
    EXPECT_TRUE(x11real::WaitFor([&] { return x11real::TitleOnServer(MainFrame()) == row.title; }))
        << x11real::TitleOnServer(MainFrame());
    dapp.reset(); // File > Exit's end
    app = nullptr;
    apptest::Settle();
    copytest::TCopy next;
    EXPECT_TRUE(copytest::Boxes(next.StartUp()).empty()) << "the work was offered once";
    next.Quit();
    EXPECT_FALSE(std::filesystem::exists(folder)) << "nothing is left of the killed copy";
  }
}

// A declined restore goes on with the start as if nothing had crashed: the
// file named on the command line (as a file manager starts the program),
// else the last ensemble when the program reloads it, else a new one, opens
// and names the main window. The program runs as its main runs it, with real message
// boxes, the question declined from the keyboard.
TEST_F(Restore, ADeclinedRestoreOpensWhatTheStartWasAskedFor) {
  WriteSettingInt(TStr(setting::UndoEnabled), 1); // the user switched undo on
  // The user's two ensembles, a Sawtooth in each, saved by the program.
  const std::string a = home + "/a.ens", b = home + "/b.ens";
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const std::string& path : {a, b}) {
    apptest::ChooseMenuItem(MainFrame()->menuBar(), cmd::kNewEnsemble);
    apptest::ChooseMenuItem(MainFrame()->menuBar(), apptest::InsertItemOf(kTypeSawtooth));
    gui.QueueFileChoice(path);
    apptest::ChooseMenuItem(MainFrame()->menuBar(), cmd::kSaveEnsembleAs);
    ASSERT_TRUE(std::filesystem::exists(path));
  }
  TearDown();
  struct Row {
    const char* what;
    const char* commandLine; // the argument main is given, or none
    std::string last;        // "LastEnsPath" as the killed copy leaves it
    int32_t reload;          // "Reload last ensemble at startup"
    const char* killed;      // what the killed copy held
    std::string title;
    int32_t modules;         // what the start holds: the restore would hold one more
  };
  const Row rows[] = {
      {"the file on the command line", "b.ens", a, 1, "Audio In,Audio Out,Sawtooth,Sawtooth", "Volteon - b.ens", 3},
      {"the last ensemble, reloaded", nullptr, b, 1, "Audio In,Audio Out,Sawtooth,Sawtooth", "Volteon - b.ens", 3},
      {"no file, the last ensemble not reloaded", nullptr, b, 0, "Audio In,Audio Out,Sawtooth",
       "Volteon - Untitled.ens", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // As the user left the Preferences: the copy reads the setting at its
    // start, this program holds it as its Ensembles page sets it.
    WriteSettingInt(TStr(setting::ReloadLastEns), uint32_t(row.reload));
    KSModul::SetReloadLastEns(row.reload);
    // A copy starts as the program does (opening the last ensemble when it
    // reloads it), edits, keeps its work for a restore, and is killed: a
    // restore would differ from what the start opens.
    WriteSettingStr(TStr(setting::LastEnsPath), TStr(row.last.c_str()));
    {
      copytest::TCopy killed;
      killed.Do("insert");
      ASSERT_EQ(killed.Modules(), row.killed) << "the copy's start with " << row.last;
      killed.Do("settle");
      killed.Kill();
    }
    // What the start showed: the message boxes it asked, and once the main
    // window stood, its title and what the ensemble held.
    std::vector<std::string> boxes;
    std::string title, held;
    int32_t modules = -1;
    {
      skytest::ModalScript question([&boxes](QDialog& box) {
        auto* message = qobject_cast<QMessageBox*>(&box);
        boxes.push_back(message ? message->text().toStdString() : box.windowTitle().toStdString());
        if (x11real::Focus(&box)) x11real::Tap("Escape"); // Cancel
        x11real::WaitFor([&box] { return !box.isVisible(); });
      });
      // The program as its main runs it. Once it stands, the title is read
      // from the server and the ensemble's modules are listed; then the
      // program's loop ends, as it ends after File > Exit, without the
      // question a restored, modified ensemble would ask there.
      std::string arg0 = "Quorvex", arg1 = row.commandLine ? home + "/" + row.commandLine : std::string();
      char* argv[] = {arg0.data(), arg1.data()};
      QTimer look;
      QObject::connect(&look, &QTimer::timeout, [&] {
        auto* volteon = dynamic_cast<TVolteon*>(GetApp());
        QMainWindow* main = GetDApp() ? GetDApp()->MainFrame() : nullptr;
        if (!volteon || !main || QApplication::activeModalWidget() || GetStartDlg()) return;
        title = x11real::TitleOnServer(main);
        if (title.rfind("Volteon - ", 0) != 0) return;
        look.stop();
        KSModul* top = volteon->GetEnsemble()->GetTopModule();
        modules = top->GetChildCount();
        for (int32_t i = 0; i < modules; ++i) {
          if (i) held += ',';
          held += top->GetChild(i)->GetLabel().Std();
        }
        volteon->GetCommandLineFile()->SetPath(TStr()); // the next start is given none
        QCoreApplication::exit(0);
      });
      look.start(100);
      QTimer patience;
      patience.setSingleShot(true);
      QObject::connect(&patience, &QTimer::timeout, [] { QCoreApplication::exit(1); });
      patience.start(4 * copytest::kPatienceMs);
      platform::GuiHost* scripted = platform::SetHost(&gui);
      const int ended = sky::RunMain(row.commandLine ? 2 : 1, argv, [] { return CreateApplication(); });
      platform::SetHost(scripted);
      EXPECT_EQ(ended, 0) << "the main window never stood with an ensemble's name: it showed \"" << title << "\"";
    }
    std::string asked;
    for (const std::string& text : boxes) asked += "\n  \"" + text + "\"";
    ASSERT_EQ(boxes.size(), 1u) << "the start asks once, whether to restore; it asked:" << asked;
    EXPECT_EQ(boxes.front(), "The program did not terminate correctly last time.\nDo you want to restore the ensemble?");
    EXPECT_EQ(title, row.title);
    EXPECT_EQ(modules, row.modules) << "the start holds " << modules << " modules (" << held << ")"
                                    << (held == row.killed
                                            ? ": the killed copy's work, restored though Cancel was pressed"
                                            : ", not what the start was asked to open");
    apptest::Settle();
  }
}
