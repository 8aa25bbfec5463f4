// No edit and no event ends the program, met on the X server as a person meets
// it. An edit whose undo snapshot cannot be written (the folder for temporary
// files full, write-protected or gone, the program's own undo folder removed)
// is made, the user is told why in the program's own box, the Undo menu names
// what undo can still do, and the ensemble is saved as always; a kept folder
// for temporary files that is gone when a session starts gives way to the
// system's, and undo works. A failure of the program in any way in from the
// event loop (a command, the mouse, a key, a timer, an idle task, a dialog,
// posted work, a paint, closing the main window) is shown the same way, and the
// program and the ensemble stay as they were.
#include "platform/fs.h"
#include "src/base/inout.h"
#include "src/engine/module_types.h"
#include "src/mod/ensfile.h"
#include "src/mod/modfile.h"
#include "src/mod/undo.h"
#include "src/volteon/prefs.h"
#include "tests/volteon/x11_screen.h"

#include "pc/sky/entry.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x11screen;

// $TMPDIR (the system's folder for temporary files) comes back as the test
// found it, whatever happens in the test.
struct TmpDirAsFound {
  std::optional<std::string> was;
  TmpDirAsFound() {
    if (const char* t = std::getenv("TMPDIR")) was = t;
  }
  ~TmpDirAsFound() {
    if (was) setenv("TMPDIR", was->c_str(), 1);
    else unsetenv("TMPDIR");
  }
};

class Edits : public Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    UndoSwitchedOn();
    tmp = ReadSettingStr(TStr(setting::TmpDir), TStr()).Std();
    ASSERT_FALSE(tmp.empty());
    Begin();
  }
  void TearDown() override {
    platform::SetRefusingFolder("", 0);
    sky::SetEntryProbe({});
    Session::TearDown();
  }

  // What a save of the ensemble writes now.
  std::vector<uint8_t> EnsembleBytes() {
    TMemInOut s;
    KModulFile::WriteEnsemble(s, *Ens()->GetFiles());
    return s.Data();
  }
  static std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  KUndo& Undo() { return Ens()->GetFiles()->GetUndo(); }
  std::string MenuText(int32_t id) {
    QAction* a = skytest::ActionOf(Bar(), id);
    return a ? a->text().toStdString() : std::string("(no item)");
  }
  // The middle of a module's label on the screen: a click there selects it.
  QPoint LabelPoint(KSModul* m) {
    const TBoxLayout l = BoxLayout(m->GetCategory(), m->GetTypeIndex(), m->GetInPortCount(), m->GetOutPortCount());
    return ScreenRect(Canvas(), Box(m), l.label).center();
  }
  // Goto Panel: the panel window opens, or comes up, with the keyboard.
  void GotoPanel() {
    x11real::Tap("ctrl+b");
    ASSERT_TRUE(x11real::WaitFor([this] { return Panel() && Panel()->HasFocus(); }, kPatienceMs))
        << "Goto Panel brings up the panel with the keyboard";
  }
  void Select(KSModul* m) {
    x11real::Click(LabelPoint(m));
    ASSERT_TRUE(x11real::WaitFor([&] { return m->IsSelected() && !Wnd()->IsMouseButtonDown(); }, kPatienceMs))
        << "a click on its label selects " << m->GetLabel().CStr();
  }
  KInPort* AudioOutLeft() {
    KSModul* out = Find(kTypeAudioOut);
    for (int32_t i = 0; out && i < out->GetInPortCount(); ++i)
      if (IsAudioKind(out->GetInPort(i)->GetKind())) return out->GetInPort(i);
    return nullptr;
  }
  // How the user leaves the Preferences: with Cancel, or with a click on
  // OK, the folder for temporary files as shown or another typed over it.
  struct Leave {
    bool ok;
    std::string typed; // empty: the folder shown stays untouched
  };
  // System > Preferences... with the mouse and a click on the tab of its
  // Directories page: the folder for temporary files the page shows. The
  // sheet is left as `leave` says.
  std::string PreferencesTemporaryFolder(const std::string& picture, const Leave& leave = {}) {
    std::string shown = "(the Preferences did not show)";
    skytest::ModalScript script([&](QDialog& d) {
      ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences show";
      auto* tabs = d.findChild<QTabWidget*>();
      ASSERT_NE(tabs, nullptr);
      int page = -1;
      for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == QStringLiteral("Directories")) page = i;
      ASSERT_GE(page, 0) << "a Directories page";
      x11real::Click(x11real::Global(tabs->tabBar(), tabs->tabBar()->tabRect(page).center()));
      auto* edit = tabs->widget(page)->findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(prefs::kTmpDir));
      ASSERT_NE(edit, nullptr);
      ASSERT_TRUE(x11real::WaitFor([edit] { return edit->isVisible(); }, kPatienceMs)) << "the page shows";
      x11real::RunFor(50);
      Keep(QRect(d.mapToGlobal(QPoint(0, 0)), d.size()), "preferences, " + picture);
      shown = edit->text().toStdString();
      if (!leave.typed.empty()) edit->setText(QString::fromStdString(leave.typed));
      if (leave.ok) {
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("ctl%1").arg(kIdOk));
        ASSERT_NE(ok, nullptr);
        x11real::Click(x11real::Global(ok, ok->rect().center()));
        ASSERT_TRUE(x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs)) << "OK closes the Preferences";
      }
    });
    MenuByMouse({"System", "Preferences..."});
    return shown;
  }
  // Insert > Oscillator > Sawtooth with the mouse, at a place clicked first.
  void InsertSawtoothByMouse(const TPnt& at) {
    ClickCanvas(at);
    MenuByMouse({"Insert", "Oscillator", "Sawtooth"});
  }
  // File > Exit with the mouse, `answer` queued for the question whether
  // to save a modified ensemble; the program's event loop runs as its main
  // runs it until the exit ends it, and the program then ends as main ends
  // it: the application goes and writes its settings.
  void ExitByMouse(int answer) {
    QAction* file = nullptr;
    for (QAction* a : Bar()->actions())
      if (a->text().remove(QLatin1Char('&')) == QStringLiteral("File")) file = a;
    ASSERT_TRUE(file && file->menu()) << "File in the menu bar";
    x11real::Click(x11real::Global(Bar(), Bar()->actionGeometry(file).center()));
    QMenu* menu = file->menu();
    ASSERT_TRUE(x11real::WaitFor([&] { return menu->isVisible() && QApplication::activePopupWidget() == menu; },
                                 kPatienceMs))
        << "the File menu opens";
    QAction* exit = skytest::ActionOf(menu, cmd::kExit);
    ASSERT_NE(exit, nullptr) << "Exit in the File menu";
    gui.QueueAnswer(answer);
    // A loop that the exit does not end fails the test rather than waiting on.
    QTimer patience;
    patience.setSingleShot(true);
    QObject::connect(&patience, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    patience.start(kPatienceMs);
    x11real::Click(x11real::Global(menu, menu->actionGeometry(exit).center()));
    EXPECT_EQ(QApplication::exec(), 0) << "File > Exit ends the program's loop";
    TearDown();
  }
  // File > Save Ensemble As... into the user's home: the file holds the
  // ensemble as the program holds it.
  void SaveAs(const std::string& name) {
    const std::string path = home + "/" + name + ".ens";
    gui.QueueFileChoice(path);
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Save Ensemble As..."}));
    ASSERT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";
    EXPECT_EQ(FileBytes(path), EnsembleBytes()) << "the file holds the ensemble";
  }
  // File > New: a new ensemble in a new structure window.
  void NewEnsemble() {
    ASSERT_NO_FATAL_FAILURE(apptest::ChooseMenuItem(Bar(), cmd::kNewEnsemble));
    ASSERT_TRUE(x11real::WaitFor([this] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs));
    Place(Canvas(), QRect(0, 0, 760, 520));
    ASSERT_TRUE(x11real::Focus(MainFrame()));
  }
  // The boxes the program showed since `from`, as "[caption] text".
  std::vector<std::string> BoxesSince(size_t from) const {
    std::vector<std::string> shown;
    for (size_t i = from; i < gui.Boxes().size(); ++i)
      shown.push_back("[" + gui.Boxes()[i].caption + "] " + gui.Boxes()[i].text);
    return shown;
  }

  // Where two writes of the ensemble part, for a failure's message.
  static std::string Difference(const std::vector<uint8_t>& now, const std::vector<uint8_t>& was) {
    size_t i = 0;
    while (i < now.size() && i < was.size() && now[i] == was[i]) ++i;
    if (i == now.size() && i == was.size()) return "the same";
    auto show = [i](const std::vector<uint8_t>& b) {
      std::string text;
      for (size_t j = i >= 24 ? i - 24 : 0; j < std::min(b.size(), i + 24); ++j)
        text += FormatStr("%02x ", unsigned(b[j])).Std();
      return text;
    };
    return "from byte " + std::to_string(i) + " of " + std::to_string(was.size()) + ": \"" + show(was) +
           "\" became \"" + show(now) + "\"";
  }

  std::string tmp;
  // A point of the structure window's canvas where nothing lies.
  const TPnt kEmpty{600, 400};
};

// ---------------------------------------------------------------------------
// Undo snapshots that cannot be written

// Each way the undo files can fail, crossed with the edits a user makes
// first: Insert from the menu, a click and Delete, Create Control, a wire
// dragged from port to port, and Paste. Each edit is made after a first
// recorded step (the Sawtooth inserted), while the temporary folder fails.
// The edit is made and the user told why, once, in the program's box; the
// Undo menu names what undo can do (the step before, none when its files
// went, the edit itself when undo could start over); an Undo that cannot
// keep the state to redo is refused, says why and changes nothing; Save
// writes the ensemble while the folder still fails.
TEST_F(Edits, AnEditWhoseUndoSnapshotCannotBeWrittenIsMadeAndTold) {
  struct Failure {
    const char* name;
    std::function<void()> on, off;
    // The message begins so; empty: none.
    std::function<std::string()> told;
    // The older step stands: its snapshot is still there.
    bool keepsStep;
    // The edit has a step of its own: undo starts over in a new folder.
    bool ownStep;
    // The clipboard went with the folder: there is nothing to paste.
    bool clipboardGone;
  };
  const std::string cannotUndo = "\nThe change is made, but it cannot be undone";
  const Failure failures[] = {
      {"the folder for temporary files full", [this] { platform::SetRefusingFolder(tmp, ENOSPC); },
       [] { platform::SetRefusingFolder("", 0); },
       [this] { return "Not enough space to write file\n" + tmp + "/Quorvex-undo-"; }, true, false, false},
      {"the folder for temporary files write-protected",
       [this] { platform::SetRefusingFolder(tmp, EROFS); }, [] { platform::SetRefusingFolder("", 0); },
       [this] { return "Cannot write file " + tmp + "/Quorvex-undo-"; }, true, false, false},
      {"the folder for temporary files gone", [this] { fs::rename(tmp, tmp + ".gone"); },
       [this] { fs::rename(tmp + ".gone", tmp); },
       [this, cannotUndo] { return "Cannot make a folder for the undo files in " + tmp + "." + cannotUndo; },
       false, false, true},
      {"the program's undo folder removed",
       [this] { fs::remove_all(Undo().RunFolder().Std()); }, [] {},
       [this] { return "The undo files in " + tmp + " were removed while the program ran"; }, false, true,
       false},
  };
  struct Edit {
    const char* name;
    const char* kind; // the step it records
    // Readies what the edit needs before the folder fails.
    std::function<void()> ready;
    // What the edit changes, and by how much.
    std::function<int32_t()> measure;
    int32_t change;
    std::function<void()> make;
    bool paste;
  };
  const Edit edits[] = {
      {"Insert from the menu", "Insert Module", [] {},
       [this] { return Top()->GetChildCount(); }, 1,
       [this] { InsertSawtoothByMouse(TPnt(380, 40)); }, false},
      {"a click and Delete", "Delete Module(s)", [] {},
       [this] { return Top()->GetChildCount(); }, -1,
       [this] {
         ASSERT_NO_FATAL_FAILURE(Select(Find(kTypeSawtooth)));
         x11real::Tap("Delete");
       },
       false},
      {"Create Control", "Insert Control", [] {},
       [this] { return Find(kTypeSawtooth)->GetInPort(0)->GetWireCount(); }, 1,
       [this] { ContextMenuItem(HandleOnScreen(Find(kTypeSawtooth)->GetInPort(0)->GetView()), "c"); },
       false},
      {"a wire dragged", "Create Wire", [] {}, [this] { return AudioOutLeft()->GetWireCount(); }, 1,
       [this] {
         x11real::Drag(HandleOnScreen(Find(kTypeSawtooth)->GetOutPort(0)->GetView()),
                       HandleOnScreen(AudioOutLeft()->GetView()));
       },
       false},
      {"Paste", "Paste Module(s)",
       [this] {
         ASSERT_NO_FATAL_FAILURE(Select(Find(kTypeSawtooth)));
         // What an earlier edit copied goes first: the copy is seen made.
         fs::remove(dirs::Clipboard()->GetPath().Std());
         x11real::Tap("ctrl+c");
         ASSERT_TRUE(x11real::WaitFor([] { return dirs::Clipboard()->Exists() != 0; }, kPatienceMs))
             << "Copy keeps the Sawtooth";
       },
       [this] { return Top()->GetChildCount(); }, 1, [] { x11real::Tap("ctrl+v"); }, true},
  };
  int saved = 0;
  for (const Failure& f : failures)
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(e.name) + ", " + f.name);
      if (saved > 0) {
        ASSERT_NO_FATAL_FAILURE(NewEnsemble());
      }
      KSModul* saw = Insert(kTypeSawtooth, TPnt(160, 40));
      ASSERT_NE(saw, nullptr);
      ASSERT_EQ(Undo().GetStepCount(), 1);
      ASSERT_EQ(MenuText(cmd::kUndo), "&Undo Insert Module\tCtrl+Z");
      ASSERT_NO_FATAL_FAILURE(e.ready());
      const int32_t before = e.measure();
      // The work so far is kept before the folder fails, as it is when the
      // user pauses: a write of it that came due once the folder failed
      // would be told first, by a message of its own. The hand rests on an
      // empty place meanwhile, where no box's hint covers what it does next.
      x11real::MoveTo(ScreenPoint(Wnd()->GetDWnd(), TPnt(600, 400)));
      ASSERT_TRUE(x11real::WaitFor([this] { return !Undo().IsStatePending(); }, kPatienceMs))
          << "the work is kept";
      const size_t boxes = gui.Boxes().size();
      const bool nothingToDo = e.paste && f.clipboardGone;
      f.on();
      if (!nothingToDo) gui.QueueAnswer(0);
      ASSERT_NO_FATAL_FAILURE(e.make());
      if (nothingToDo) {
        x11real::RunFor(300);
        QAction* paste = skytest::ActionOf(Bar(), cmd::kPaste);
        for (QObject* holder : paste->associatedObjects())
          if (auto* menu = qobject_cast<QMenu*>(holder)) emit menu->aboutToShow();
        EXPECT_FALSE(paste->isEnabled()) << "Paste is greyed: nothing is kept to paste";
        EXPECT_EQ(e.measure(), before);
      } else {
        EXPECT_TRUE(x11real::WaitFor([&] { return e.measure() == before + e.change; }, kPatienceMs))
            << "the edit is made";
      }
      // Told why, once, in the program's own box.
      const std::vector<std::string> shown = BoxesSince(boxes);
      if (nothingToDo) {
        EXPECT_TRUE(shown.empty()) << shown.front();
      } else {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].rfind("[Volteon] " + f.told(), 0), 0u) << shown[0];
        if (!f.ownStep) {
          EXPECT_NE(shown[0].find(cannotUndo), std::string::npos) << shown[0];
        }
      }
      // The Undo menu names what undo can do now.
      std::string undoText = "&Undo\tCtrl+Z";
      if (f.ownStep) undoText = std::string("&Undo ") + e.kind + "\tCtrl+Z";
      else if (f.keepsStep || nothingToDo) undoText = "&Undo Insert Module\tCtrl+Z";
      EXPECT_EQ(MenuText(cmd::kUndo), undoText);
      EXPECT_EQ(Undo().GetStepCount(), undoText == "&Undo\tCtrl+Z" ? 0 : 1);
      if (f.ownStep) {
        // The step is whole: undo takes the edit back, redo makes it again.
        x11real::Tap("ctrl+z");
        EXPECT_TRUE(x11real::WaitFor([&] { return e.measure() == before; }, kPatienceMs)) << "Undo";
        x11real::Tap("ctrl+y");
        EXPECT_TRUE(x11real::WaitFor([&] { return e.measure() == before + e.change; }, kPatienceMs)) << "Redo";
      }
      size_t told = shown.size();
      if (f.keepsStep) {
        // Undo first keeps the state to redo: while the folder fails it is
        // refused, says why, and changes nothing.
        const std::vector<uint8_t> ensemble = EnsembleBytes();
        gui.QueueAnswer(0);
        x11real::Tap("ctrl+z");
        EXPECT_TRUE(x11real::WaitFor([&] { return gui.Boxes().size() > boxes + told; }, kPatienceMs))
            << "Undo is refused and told";
        x11real::RunFor(100);
        const std::vector<std::string> refused = BoxesSince(boxes + told);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].rfind("[Volteon] " + f.told(), 0), 0u) << refused[0];
        EXPECT_TRUE(EnsembleBytes() == ensemble) << "Undo changes nothing";
        EXPECT_EQ(MenuText(cmd::kUndo), undoText);
        ++told;
      }
      // The program goes on, and Save writes the ensemble.
      EXPECT_TRUE(MainFrame()->isVisible());
      ASSERT_NO_FATAL_FAILURE(SaveAs("edit" + std::to_string(++saved)));
      EXPECT_EQ(BoxesSince(boxes).size(), told) << "saving tells of nothing";
      f.off();
    }
  Keep({}, "edits without undo");
}

// A session whose folder for temporary files is there but cannot be
// written from its start (write-protected, full): the first edit (Insert
// from the menu) is made and the user told why; Create Control after it is
// made without a word more; Undo has nothing to take back and changes
// nothing; Save writes the ensemble. (A kept folder that is gone is the
// next test's.)
TEST_F(Edits, ASessionWithoutAWritableTemporaryFolderEditsFromItsFirstStep) {
  struct Case {
    const char* name;
    int error; // what the folder's disk answers a write
  };
  const Case cases[] = {
      {"write-protected", EROFS},
      {"full", ENOSPC},
  };
  int saved = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The program starts afresh on a new ensemble, its folder for temporary
    // files as the Preferences of an earlier session left it.
    TearDown();
    DeleteSetting(TStr(setting::LastEnsPath));
    WriteSettingStr(TStr(setting::TmpDir), TStr(tmp.c_str()));
    platform::SetRefusingFolder(tmp, c.error);
    ASSERT_NO_FATAL_FAILURE(Begin());
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    ASSERT_NO_FATAL_FAILURE(InsertSawtoothByMouse(TPnt(160, 40)));
    ASSERT_TRUE(x11real::WaitFor([this] { return Find(kTypeSawtooth) != nullptr; }, kPatienceMs))
        << "the Sawtooth is inserted";
    std::vector<std::string> shown = BoxesSince(boxes);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "[Volteon] Cannot make a folder for the undo files in " + tmp +
                            ".\nThe change is made, but it cannot be undone, nor can later changes until the "
                            "undo files can be written again. The folder for temporary files is set in the "
                            "Preferences.");
    KInPort* in = Find(kTypeSawtooth)->GetInPort(0);
    ContextMenuItem(HandleOnScreen(in->GetView()), "c");
    EXPECT_TRUE(x11real::WaitFor([in] { return in->GetWireCount() == 1; }, kPatienceMs)) << "Create Control";
    EXPECT_EQ(BoxesSince(boxes).size(), 1u) << "told once";
    EXPECT_EQ(MenuText(cmd::kUndo), "&Undo\tCtrl+Z");
    EXPECT_EQ(Undo().GetStepCount(), 0);
    const std::vector<uint8_t> ensemble = EnsembleBytes();
    x11real::Tap("ctrl+z");
    x11real::RunFor(300);
    EXPECT_TRUE(EnsembleBytes() == ensemble) << "Undo changes nothing";
    EXPECT_TRUE(MainFrame()->isVisible());
    ASSERT_NO_FATAL_FAILURE(SaveAs("first" + std::to_string(++saved)));
    EXPECT_EQ(BoxesSince(boxes).size(), 1u) << "saving tells of nothing";
    Keep({}, std::string("first edits, the folder for temporary files ") + c.name);
    platform::SetRefusingFolder("", 0);
  }
}

// While no folder is chosen in the Preferences, a session takes its folder
// for temporary files from $TMPDIR and keeps it at its exit. The first
// session's folder is removed before the next starts with $TMPDIR naming
// another: the kept folder that is gone gives way to the system's. In each
// session the Preferences show the folder in use, the first edit (Insert
// from the menu) makes its undo step without a word, and Undo takes the
// edit back.
TEST_F(Edits, AKeptTemporaryFolderThatIsGoneGivesWayToTheSystemsAtTheNextStart) {
  TmpDirAsFound asFound;
  const std::string first = testkit::TempDir("tmpdir-first");
  const std::string next = testkit::TempDir("tmpdir-next");
  struct Run {
    const char* name;
    std::string tmpdir;
    std::function<void()> before;
  };
  const Run runs[] = {
      {"the first session", first, [] {}},
      {"the next session, the first one's folder removed", next, [&] { fs::remove_all(first); }},
  };
  // A user who never chose a folder.
  TearDown();
  DeleteSetting(TStr(setting::TmpDir));
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    r.before();
    setenv("TMPDIR", r.tmpdir.c_str(), 1);
    DeleteSetting(TStr(setting::LastEnsPath));
    ASSERT_NO_FATAL_FAILURE(Begin());
    EXPECT_EQ(PreferencesTemporaryFolder(r.name), r.tmpdir) << "the Preferences show the folder in use";
    const size_t boxes = gui.Boxes().size();
    ASSERT_NO_FATAL_FAILURE(InsertSawtoothByMouse(TPnt(160, 40)));
    ASSERT_TRUE(x11real::WaitFor([this] { return Find(kTypeSawtooth) != nullptr; }, kPatienceMs))
        << "the Sawtooth is inserted";
    x11real::RunFor(100);
    const std::vector<std::string> shown = BoxesSince(boxes);
    EXPECT_TRUE(shown.empty()) << shown.front();
    EXPECT_EQ(MenuText(cmd::kUndo), "&Undo Insert Module\tCtrl+Z");
    EXPECT_EQ(Undo().RunFolder().Std().rfind(r.tmpdir + "/Quorvex-undo-", 0), 0u)
        << "the undo files go to the folder in use: " << Undo().RunFolder().CStr();
    Keep({}, std::string("an insert with undo, ") + r.name);
    x11real::Tap("ctrl+z");
    EXPECT_TRUE(x11real::WaitFor([this] { return Find(kTypeSawtooth) == nullptr; }, kPatienceMs))
        << "Undo takes the Sawtooth back";
    EXPECT_EQ(BoxesSince(boxes).size(), 0u);
    // The program ends; the setting keeps the folder the session started
    // with: the first session's, also after the next one stood in for it.
    TearDown();
    EXPECT_EQ(ReadSettingStr(TStr(setting::TmpDir), TStr()).Std(), first);
  }
}

// A folder for temporary files chosen on a disk that is not mounted for one
// session: the session works in the system's ($TMPDIR), which the
// Preferences show; OK on them with that folder untouched changes nothing,
// while another folder typed there becomes the choice. The first edit
// (Insert from the menu) makes its undo step without a word. After File >
// Exit the settings keep the choice, and the next session, with the disk
// mounted again, works in the chosen folder.
TEST_F(Edits, AChosenTemporaryFolderMissingForASessionStaysChosen) {
  TmpDirAsFound asFound;
  const std::string system = testkit::TempDir("system-tmp");
  const std::string chosen = testkit::TempDir("usb-disk") + "/Temp";
  const std::string other = testkit::TempDir("other-tmp");
  // How the session with the folder missing leaves the Preferences. Apart
  // from the table: GCC 12 at -O2 thinks the strings of a table that holds
  // them may be destroyed uninitialised.
  const Leave untouched{true, ""}, typedOther{true, other};
  struct Case {
    const char* name;
    const Leave& leave;
    std::string kept;
  };
  const Case cases[] = {
      {"OK on the Preferences, the folder untouched", untouched, chosen},
      {"another folder typed in the Preferences", typedOther, other},
  };
  setenv("TMPDIR", system.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    WriteSettingStr(TStr(setting::TmpDir), TStr(chosen.c_str()));
    fs::remove_all(chosen); // the disk is not mounted
    DeleteSetting(TStr(setting::LastEnsPath));
    ASSERT_NO_FATAL_FAILURE(Begin());
    const size_t boxes = gui.Boxes().size();
    EXPECT_EQ(PreferencesTemporaryFolder(std::string(c.name) + ", the folder missing", c.leave), system)
        << "the Preferences show the folder in use";
    const std::string inUse = c.leave.typed.empty() ? system : c.leave.typed;
    ASSERT_NO_FATAL_FAILURE(InsertSawtoothByMouse(TPnt(160, 40)));
    ASSERT_TRUE(x11real::WaitFor([this] { return Find(kTypeSawtooth) != nullptr; }, kPatienceMs))
        << "the Sawtooth is inserted";
    x11real::RunFor(100);
    EXPECT_EQ(BoxesSince(boxes), std::vector<std::string>{});
    EXPECT_EQ(MenuText(cmd::kUndo), "&Undo Insert Module\tCtrl+Z");
    EXPECT_EQ(Undo().RunFolder().Std().rfind(inUse + "/Quorvex-undo-", 0), 0u) << Undo().RunFolder().CStr();
    ASSERT_NO_FATAL_FAILURE(ExitByMouse(3)); // No: the ensemble is not saved
    EXPECT_EQ(BoxesSince(boxes), std::vector<std::string>{"[Volteon] Save changes to Untitled.ens ?"});
    EXPECT_EQ(ReadSettingStr(TStr(setting::TmpDir), TStr()).Std(), c.kept) << "the settings keep the choice";

    // The next session, the disk mounted again.
    fs::create_directories(chosen);
    DeleteSetting(TStr(setting::LastEnsPath));
    ASSERT_NO_FATAL_FAILURE(Begin());
    const size_t next = gui.Boxes().size();
    EXPECT_EQ(PreferencesTemporaryFolder(std::string(c.name) + ", the next session"), c.kept)
        << "the Preferences show the folder in use";
    ASSERT_NO_FATAL_FAILURE(InsertSawtoothByMouse(TPnt(160, 40)));
    ASSERT_TRUE(x11real::WaitFor([this] { return Find(kTypeSawtooth) != nullptr; }, kPatienceMs))
        << "the Sawtooth is inserted";
    x11real::RunFor(100);
    EXPECT_EQ(BoxesSince(next), std::vector<std::string>{});
    EXPECT_EQ(Undo().RunFolder().Std().rfind(c.kept + "/Quorvex-undo-", 0), 0u) << Undo().RunFolder().CStr();
    Keep({}, std::string("the next session, ") + c.name);
    ASSERT_NO_FATAL_FAILURE(ExitByMouse(3));
    EXPECT_EQ(ReadSettingStr(TStr(setting::TmpDir), TStr()).Std(), c.kept);
  }
}

// ---------------------------------------------------------------------------
// Every way in from the event loop

QV_MESSAGE(InjectedFailure, "The test's failure at a way in.")

// One failure of the program in each way in from the event loop, made where
// the user's action enters the program: the program's box tells it, the
// ensemble stays as it was, and the program goes on (the last row's File >
// Exit leaves the main window open, and a save afterwards works).
TEST_F(Edits, EveryWayInShowsTheProgramsErrorAndTheProgramGoesOn) {
  KSModul* saw = Insert(kTypeSawtooth, TPnt(160, 40));
  ASSERT_NE(saw, nullptr);
  ClickCanvas(kEmpty); // nothing selected, the window has the keyboard
  // The entry kind the next failure is made in; one failure each.
  std::optional<sky::EntryKind> armed;
  sky::SetEntryProbe([&armed](sky::EntryKind kind) {
    if (armed != kind) return;
    armed.reset();
    ThrowError(&InjectedFailure());
  });
  static int (*const kOneIdlePass)(void*) = [](void*) { return 0; };
  struct Way {
    const char* name;
    sky::EntryKind kind;
    // What the user does before, and then what meets the failure.
    std::function<void()> before, act;
  };
  const Way ways[] = {
      {"a menu key (Select All)", sky::EntryKind::kCommand, [] {}, [] { x11real::Tap("ctrl+a"); }},
      {"a menu item chosen with the mouse (Edit > Select All)", sky::EntryKind::kCommand, [] {},
       [this] { ASSERT_NO_FATAL_FAILURE(MenuByMouse({"Edit", "Select All"})); }},
      {"a click on the canvas", sky::EntryKind::kMouse, [] {},
       [this] { x11real::Click(ScreenPoint(Canvas(), kEmpty)); }},
      {"a wire dragged from a port", sky::EntryKind::kDrag,
       [this] {
         // The button is down on the port; the drag meets the failure.
         x11real::MoveTo(HandleOnScreen(Find(kTypeSawtooth)->GetOutPort(0)->GetView()));
         x11real::RunFor(50);
         x11real::ButtonDown();
         ASSERT_TRUE(x11real::WaitFor([this] { return Wnd()->IsMouseButtonDown(); }, kPatienceMs));
       },
       [this] {
         const QPoint from = HandleOnScreen(Find(kTypeSawtooth)->GetOutPort(0)->GetView());
         const QPoint to = HandleOnScreen(AudioOutLeft()->GetView());
         for (int step = 1; step <= 6; ++step) {
           x11real::MoveTo(from + (to - from) * step / 6);
           x11real::RunFor(20);
         }
         x11real::ButtonUp();
       }},
      {"an arrow key in the structure window", sky::EntryKind::kKey, [] {},
       [] { x11real::Tap("Down"); }},
      {"the structure window taking the keyboard from the panel", sky::EntryKind::kActivate,
       [this] {
         // Both windows have had the keyboard, the panel last.
         ASSERT_NO_FATAL_FAILURE(GotoPanel());
         ClickCanvas(kEmpty);
         ASSERT_NO_FATAL_FAILURE(GotoPanel());
       },
       [this] { x11real::Click(ScreenPoint(Canvas(), kEmpty)); }},
      {"the views' timer", sky::EntryKind::kTimer, [] {}, [] {}},
      {"an idle task", sky::EntryKind::kIdle, [] {},
       [] { GetApp()->AddIdleTask(kOneIdlePass, nullptr); }},
      {"a property dialog's OK", sky::EntryKind::kDialog, [] {},
       [this] {
         skytest::ModalScript script([&](QDialog& d) {
           ASSERT_TRUE(x11real::WaitFor([&] { return d.windowHandle() && d.windowHandle()->isExposed(); },
                                        kPatienceMs));
           auto* ok = qobject_cast<QPushButton*>(FindDlgControl(&d, kIdOk));
           ASSERT_NE(ok, nullptr);
           const size_t boxes = gui.Boxes().size();
           x11real::Click(x11real::Global(ok, ok->rect().center()));
           EXPECT_TRUE(x11real::WaitFor([&] { return gui.Boxes().size() > boxes; }, kPatienceMs));
           EXPECT_TRUE(d.isVisible()) << "the dialog stays open on the failure";
           d.reject();
         });
         ContextMenuItem(LabelPoint(Find(kTypeSawtooth)), "o");
       }},
      {"posted work (Undo from the structure window)", sky::EntryKind::kPosted,
       [this] {
         ASSERT_TRUE(x11real::Focus(MainFrame()));
         ClickCanvas(kEmpty);
       },
       [] { x11real::Tap("ctrl+z"); }},
      {"a paint (the boxes showing the load)", sky::EntryKind::kPaint, [] {},
       [] { x11real::Tap("ctrl+u"); }},
      {"File > Exit", sky::EntryKind::kClose, [] {}, [this] {
         ASSERT_NO_FATAL_FAILURE(apptest::ChooseMenuItem(Bar(), cmd::kExit));
       }},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    ASSERT_NO_FATAL_FAILURE(w.before());
    x11real::RunFor(100);
    const std::vector<uint8_t> ensemble = EnsembleBytes();
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    armed = w.kind;
    ASSERT_NO_FATAL_FAILURE(w.act());
    EXPECT_TRUE(x11real::WaitFor([&] { return !armed && gui.Boxes().size() > boxes; }, kPatienceMs))
        << "the failure is met and told";
    armed.reset();
    x11real::RunFor(100);
    const std::vector<std::string> shown = BoxesSince(boxes);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "[Volteon] The test's failure at a way in.");
    const std::vector<uint8_t> after = EnsembleBytes();
    EXPECT_TRUE(after == ensemble) << "the ensemble is as it was; it differs " << Difference(after, ensemble);
    EXPECT_TRUE(MainFrame()->isVisible()) << "the program goes on";
  }
  x11real::Tap("ctrl+u"); // the boxes stop showing the load
  sky::SetEntryProbe({});
  // The program still answers the user: a module is inserted and saved.
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(380, 40)), nullptr);
  ASSERT_NO_FATAL_FAILURE(SaveAs("after"));
}

} // namespace
