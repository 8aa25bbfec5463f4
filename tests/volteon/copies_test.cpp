// Several copies of the program at once, as one user runs them: each its
// own process started as the program's main starts it (copy_driver.cpp),
// all with one settings store and one temporary folder. Each keeps its
// undo steps to itself; a copy that ends, normally or killed, never
// touches another's; the next start offers what the killed copy was
// working on, and never what a running copy has.
#include "src/base/settings.h"
#include "src/engine/module_types.h"
#include "src/mod/ensemble.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"
#include "src/mod/tempnote.h"
#include "src/volteon/commands.h"
#include "src/volteon/volteon.h"
#include "src/volteon/prefs.h"
#include "src/volteon/recent.h"
#include "tests/common/savesafety.h"
#include "src/audio/samplemap.h"
#include "tests/common/stored.h"
#include "tests/common/testkit.h"
#include "tests/engine/sound_rig.h"
#include "tests/volteon/appfixture.h"
#include "tests/volteon/copies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using copytest::Boxes;
using copytest::kRestoreBox;
using copytest::TCopy;

class Copies : public ::testing::Test {
protected:
  void SetUp() override {
    // The copies start with what a user who switched undo on has.
    OpenSettings(TStr(kProductKey));
    WriteSettingInt(TStr(setting::UndoEnabled), 1);
    WriteSettingInt(TStr(setting::ReloadLastEns), 0); // every start makes a new ensemble
    DeleteSetting(TStr(setting::TmpDir)); // the temporary folder every copy is given
    work = testkit::TempDir("copies");
    // A sound device that takes every block and plays nothing: the file
    // plugin writing to /dev/null (ALSA's null device itself is told at
    // every start as playing nowhere).
    std::ofstream(work + "/asoundrc")
        << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"/dev/null\"\n  format \"raw\"\n}\n";
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + work + "/asoundrc").c_str(), 1);
    first = Save("first.ens", {"A1", "A2"});
    second = Save("second.ens", {"B1", "B2", "B3"});
  }

  // A new ensemble (its Audio In and Audio Out) and labelled Sawtooths,
  // saved as the user's file.
  std::string Save(const std::string& file, const std::vector<const char*>& labels) {
    TVolteon* app = nullptr;
    std::unique_ptr<DApp> dapp = apptest::StartOffline(app);
    KSModul* top = app->GetEnsemble()->GetTopModule();
    for (const char* label : labels) {
      TStructureChange change(top);
      KSModul* m = top->InsertModule(kTypeSawtooth, kPlaceNext);
      EXPECT_NE(m, nullptr);
      if (m) m->SetLabel(TStr(label));
    }
    const std::string path = work + "/" + file;
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(path.c_str()));
    EXPECT_TRUE(app->SaveTo(name.Get()));
    dapp.reset();
    apptest::Settle();
    return path;
  }
  // The labels of what a file holds, as a copy of the program opens it
  // when a file manager starts it with the file.
  std::string Holds(const std::string& path) {
    TCopy reader({}, {std::string(), {path}});
    const std::string labels = reader.Modules();
    reader.Quit();
    return labels;
  }
  // The undo folders in the temporary folder.
  static std::vector<std::string> UndoFolders() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      if (e.path().filename().string().rfind("Quorvex-undo-", 0) == 0) found.push_back(e.path().string());
    return found;
  }

  std::string work, first, second;
};

} // namespace

// Two copies undo at the same time: each gets back its own ensemble, and a
// save after the undo writes the user's own ensemble into the user's file.
// A copy that ends normally leaves the other's undo steps whole.
TEST_F(Copies, EachCopyUndoesItsOwnWorkAndAnEndingCopyLeavesTheOthers) {
  TCopy one, two;
  EXPECT_TRUE(Boxes(one.StartUp()).empty());
  EXPECT_TRUE(Boxes(two.StartUp()).empty()) << "a running copy's work is never offered";
  one.Do("open " + first);
  two.Do("open " + second);
  ASSERT_EQ(one.Modules(), "Audio In,Audio Out,A1,A2");
  ASSERT_EQ(two.Modules(), "Audio In,Audio Out,B1,B2,B3");
  // Each inserts two modules, in turns: a step before each.
  for (int i = 0; i < 2; ++i) {
    one.Do("insert");
    two.Do("insert");
  }
  EXPECT_EQ(one.Modules(), "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth");
  EXPECT_NE(one.Folder(), two.Folder());
  EXPECT_TRUE(Boxes(one.Do("undo")).empty());
  EXPECT_EQ(one.Modules(), "Audio In,Audio Out,A1,A2,Sawtooth") << "the first copy's own ensemble comes back";
  one.Do("save"); // Ctrl+S: one step is left, so the ensemble is modified
  EXPECT_TRUE(Boxes(two.Do("undo")).empty());
  EXPECT_EQ(two.Modules(), "Audio In,Audio Out,B1,B2,B3,Sawtooth");
  // Another step in the first copy, a redo in the second; the first ends
  // normally.
  one.Do("insert");
  two.Do("redo");
  EXPECT_EQ(two.Modules(), "Audio In,Audio Out,B1,B2,B3,Sawtooth,Sawtooth");
  one.Quit();
  EXPECT_TRUE(Boxes(two.Do("undo")).empty()) << "the second copy's snapshots are still there";
  EXPECT_EQ(two.Modules(), "Audio In,Audio Out,B1,B2,B3,Sawtooth");
  EXPECT_TRUE(Boxes(two.Do("undo")).empty());
  EXPECT_EQ(two.Modules(), "Audio In,Audio Out,B1,B2,B3");
  two.Quit();
  EXPECT_EQ(Holds(first), "Audio In,Audio Out,A1,A2,Sawtooth") << "the user's file holds the user's ensemble";
  EXPECT_EQ(Holds(second), "Audio In,Audio Out,B1,B2,B3");
  EXPECT_TRUE(UndoFolders().empty()) << "normal ends leave no undo folder";
}

// What the settings store puts at the top of a file it writes.
constexpr char kSettingsHeader[] =
    "# Quorvex settings: one value a line, \"int NAME=NUMBER\" or \"str NAME=TEXT\".\n";

// A message box as a copy tells it: its line breaks as "\n".
std::string AsTold(const std::string& text) {
  std::string told;
  for (char c : text) told += c == '\n' ? std::string("\\n") : std::string(1, c);
  return told;
}

// An action on the Preferences as a copy takes it: the page, the control,
// the value.
std::string Preference(const char* tab, int32_t id, const std::string& value) {
  return std::string("prefs ") + tab + "|" + std::to_string(id) + "|" + value;
}

// The user keeps the settings by hand as well as through the program: a
// comment, a key of their own. When the program starts, a plain file stands
// where the settings folder should be (a drive mounted late), or the home
// folder is not there at all (its drive not mounted yet); the folder is
// back while the program runs. The start says once that it could not read
// the settings, naming the file and why, once its picture has gone, and
// makes nothing where the home should be (no settings folder, no work
// folders); File > Exit leaves every value of the user's as it was, byte
// for byte, and so does an OK of the Preferences in between, but for the
// one value it changed. The next start reads the user's values: it opens
// the last ensemble again.
// While the home is not there, a file dialog or the colour dialog opened
// and closed with Escape makes nothing in its place either (the toolkit
// would keep what they remember there), so an OK of the Preferences
// meanwhile says what it could not keep, and why. The drive mounted before
// File > Exit gets the value the OK set; an end while it is still not
// there says the value is lost and makes nothing, and the OK of the next
// start, with the drive there, keeps it.
TEST_F(Copies, AStartThatCouldNotReadTheSettingsKeepsTheUsersValues) {
  const std::string testsOwn = std::getenv("QUORVEX_SETTINGS_DIR");
  // The variables that lead into the home, as the test program has them.
  const char* const homeVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::vector<std::optional<std::string>> testsHome;
  for (const char* name : homeVariables)
    testsHome.push_back(std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
  const std::string folder = testkit::TempDir("users-config") + "/Orvanta";
  setenv("QUORVEX_SETTINGS_DIR", folder.c_str(), 1);
  OpenSettings(TStr(kProductKey));
  const std::string file = SettingsFilePath().Std();
  // A home on a drive that is mounted while the program runs: the drive
  // holds the same settings.
  const std::string home = work + "/usb/home", homeFile = home + "/.config/Orvanta/" + fs::path(file).filename().string();
  fs::create_directories(work + "/usb"); // the mount point
  const std::string drive = work + "/drive"; // the home, while its drive is not mounted
  const std::string users = "# Volteon as I keep it\nint UndoEnabled=1\nstr AudioPort=MultiMedia\nint MmeOutDelay=50\n"
                            "int MmeInDelay=100\nint AWBufSize=512\nint MaxUsage=90\nint UndoMax=25\n"
                            "int ReloadLastEns=1\nstr LastEnsPath=" + first + "\nstr MyOwnKey=kept by hand\n";
  std::string changed = users;
  changed.replace(changed.find("int UndoMax=25"), 14, "int UndoMax=30");
  // When the drive that holds the home is mounted.
  enum class Mounted { kAfterTheStart, kBeforeTheEnd, kForTheNextStart };
  struct Row {
    const char* what;
    bool noHome;    // else a file where the settings folder should be
    std::string ok; // what the user does in the Preferences meanwhile
    std::string after;
    std::string dialog = std::string(); // a dialog opened and closed with Escape before the OK
    Mounted mounted = Mounted::kAfterTheStart;
  };
  const std::string undos = Preference("Ensembles", prefs::kUndoCount, "30");
  const std::string openClosed = "escape " + std::to_string(cmd::kOpen); // File > Open..., Escape
  // The structures' colour in the Preferences: Change, Escape, then OK.
  const std::string colourClosed = Preference("Appearance", prefs::kColor, "escape");
  const Row rows[] = {
      {"File > Exit alone", false, "", users},
      {"the number of undos typed in the Preferences, OK", false, undos, kSettingsHeader + changed},
      {"the home not there: File > Exit alone", true, "", users},
      {"the home not there: a file dialog closed, the number of undos OK'd, the drive mounted, File > Exit", true,
       undos, kSettingsHeader + changed, openClosed, Mounted::kBeforeTheEnd},
      {"the home not there to the end: a file dialog closed, the number of undos OK'd, File > Exit", true, undos,
       kSettingsHeader + changed, openClosed, Mounted::kForTheNextStart},
      {"the home not there: the colour dialog closed, the number of undos OK'd, the drive mounted, File > Exit",
       true, undos, kSettingsHeader + changed, colourClosed, Mounted::kBeforeTheEnd},
  };
  // The drive mounted on its mount point: whatever was made there meanwhile
  // is hidden under it (here put aside), as a mount hides it.
  int hidden = 0;
  auto mount = [&] {
    if (fs::exists(home)) fs::rename(home, work + "/hidden by the mount " + std::to_string(++hidden));
    fs::rename(drive, home);
  };
  const std::string lostAtTheEnd = "These changes are lost as Volteon ends: its next start uses what the file holds.";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string at = row.noHome ? homeFile : file;
    fs::create_directories(fs::path(at).parent_path());
    std::ofstream(at, std::ios::binary) << users;
    std::string why = "A file stands where its folder should be.";
    // The test's own variables again, however the row ends.
    struct TestsOwn {
      const std::function<void()> back;
      ~TestsOwn() { back(); }
    } testsOwnAgain{[&] {
      setenv("QUORVEX_SETTINGS_DIR", folder.c_str(), 1);
      for (size_t i = 0; i < std::size(homeVariables); ++i) {
        if (testsHome[i]) setenv(homeVariables[i], testsHome[i]->c_str(), 1);
        else unsetenv(homeVariables[i]);
      }
    }};
    // What the toolkit's file dialog keeps for the user in the home (a
    // place of the side bar), shared with every program of that toolkit.
    const std::string toolkits = home + "/.config/QtProject.conf", place = "file://" + work + "/takes";
    fs::create_directories(work + "/takes");
    if (row.noHome) {
      std::ofstream(toolkits, std::ios::binary)
          << "[FileDialog]\nshortcuts=file:, " << place << "\nsidebarWidth=90\nviewMode=Detail\n";
      fs::rename(home, drive);
      // The user's settings and work folders in the home, as without the variables.
      setenv("HOME", home.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      unsetenv("XDG_DATA_HOME");
      unsetenv("QUORVEX_SETTINGS_DIR");
      why = "The folder " + home + " is not there (a drive not mounted yet?), and Volteon makes nothing in its place.";
    } else {
      fs::rename(folder, folder + ".later");
      std::ofstream(folder) << "a drive not mounted yet\n";
    }
    TCopy copy;
    EXPECT_TRUE(Boxes(copy.StartUp()).empty()) << "nothing while the start picture stands";
    EXPECT_EQ(Boxes(copy.Do("started")),
              std::vector<std::string>{"Volteon|" + AsTold("Volteon could not read its settings file\n" + at + "\n" +
                                                           why +
                                                           "\n\nIt starts with its default settings and leaves the "
                                                           "values in the file as they are: only what changes in "
                                                           "this run is written to it.")});
    bool notThere = row.noHome;
    if (row.noHome) {
      EXPECT_TRUE(fs::is_empty(work + "/usb")) << "nothing made in place of the home";
      if (!row.dialog.empty()) {
        const std::vector<std::string> told = copy.Do(row.dialog);
        EXPECT_TRUE(Boxes(told).empty());
        for (const std::string& line : told) EXPECT_NE(line.rfind("no ", 0), 0u) << "the dialog shows: " << line;
        EXPECT_TRUE(fs::is_empty(work + "/usb")) << "a dialog closed makes nothing in place of the home";
      }
      if (row.mounted == Mounted::kAfterTheStart) {
        mount();
        notThere = false;
      }
    } else {
      fs::remove(folder);
      fs::rename(folder + ".later", folder);
    }
    if (!row.ok.empty()) {
      const std::vector<std::string> told = Boxes(copy.Do(row.ok));
      if (notThere) {
        EXPECT_EQ(told, std::vector<std::string>{"Volteon|" +
                                                 AsTold("Volteon could not keep the preferences in its settings "
                                                        "file\n" + at + "\n" + why +
                                                        "\n\nThe new values are in effect until Volteon ends. They "
                                                        "are written to the file as soon as a later write of the "
                                                        "settings succeeds (another OK, or the end of Volteon).")})
            << "the OK says what it could not keep";
        EXPECT_TRUE(fs::is_empty(work + "/usb")) << "the OK makes nothing in place of the home";
      } else {
        EXPECT_TRUE(told.empty());
        EXPECT_EQ(testkit::ReadAll(at), row.after) << "the OK writes the one value it changed";
      }
    }
    if (row.mounted == Mounted::kBeforeTheEnd) {
      mount();
      notThere = false;
      // With the home there, the toolkit keeps a file dialog's history in it again.
      EXPECT_TRUE(Boxes(copy.Do(openClosed)).empty());
      EXPECT_NE(testkit::ReadAll(toolkits).find(place), std::string::npos)
          << "the toolkit's own file, in the home, keeps the user's place: " << testkit::ReadAll(toolkits);
    }
    if (!notThere) {
      EXPECT_TRUE(Boxes(copy.Exit()).empty()) << "the end keeps what it changed";
      EXPECT_EQ(testkit::ReadAll(at), row.after);
      continue;
    }
    EXPECT_EQ(Boxes(copy.Exit()),
              std::vector<std::string>{"Volteon|" + AsTold("Volteon could not keep the preferences in its settings "
                                                           "file\n" + at + "\n" + why + "\n\n" + lostAtTheEnd)})
        << "the end says what is lost";
    EXPECT_TRUE(fs::is_empty(work + "/usb")) << "the end makes nothing in place of the home";
    mount();
    EXPECT_EQ(testkit::ReadAll(at), users) << "the drive's file as the user left it";
    // The next start, with the drive there: its OK keeps the value, in the
    // user's lines as they were (a start that reads the file puts the
    // defaults it ran on where the file holds no value, after them).
    TCopy next;
    EXPECT_TRUE(Boxes(next.Do("started")).empty()) << "a start that reads the settings says nothing of them";
    EXPECT_TRUE(Boxes(next.Do(row.ok)).empty());
    EXPECT_EQ(testkit::ReadAll(at).rfind(row.after, 0), 0u) << "the OK of the next start keeps the value";
    EXPECT_TRUE(Boxes(next.Exit()).empty());
    EXPECT_EQ(testkit::ReadAll(at).rfind(row.after, 0), 0u) << testkit::ReadAll(at);
  }
  TCopy reading;
  EXPECT_TRUE(Boxes(reading.Do("started")).empty()) << "a start that reads the settings says nothing of them";
  EXPECT_EQ(reading.Modules(), "Audio In,Audio Out,A1,A2") << "the last ensemble, opened again";
  reading.Quit();
  setenv("QUORVEX_SETTINGS_DIR", testsOwn.c_str(), 1);
  OpenSettings(TStr(kProductKey));
}

// Two copies at once, each the user's: what each keeps with OK, and what
// each writes as it ends.
// - One ticks Undo Enabled in the Preferences and presses OK; the other
//   never changed it, and ends normally, or presses OK after changing
//   another value (its sheet shows undo off, as it runs). The value the
//   first copy kept stays: each copy writes what it changed, never what it
//   merely holds.
// - Each opens a file, moves or widens its main window, and OKs the
//   processor usage; the copy that pressed OK last ends first. The next
//   start lists the recent files of the copy that ended last, whole (never
//   a line of the other's longer list under it), opens the main window
//   where that copy had it (never its left edge with the other's width),
//   and runs at the usage OK'd last: an end never writes again what its
//   OK kept.
TEST_F(Copies, ACopyWritesOnlyWhatItChangedNeverWhatAnotherCopyKept) {
  // A copy's action, or its end ("exit"); then what the file holds.
  struct Step {
    char copy; // 'A' or 'B'
    std::string action;
    std::function<void()> holds;
  };
  auto shows = [](const char* name, const std::string& value, const char* why) {
    return [=] { EXPECT_EQ(stored::Shown(name), value) << name << ": " << why; };
  };
  auto undo = [&](const char* why) { return shows(setting::UndoEnabled, "1", why); };
  const std::string y = work + "/y.ens";
  fs::copy_file(first, y, fs::copy_options::overwrite_existing);
  auto usage = [](int percent) { return Preference("Processor Usage", prefs::kMaxUsage, std::to_string(percent)); };
  struct Row {
    const char* what;
    std::function<void()> before; // the settings as the user has them
    std::vector<Step> steps;
    std::function<void()> next; // what the next start shows, when it matters
  };
  const Row rows[] = {
      {"undo off in the file",
       [] { WriteSettingInt(TStr(setting::UndoEnabled), 0); },
       {{'A', Preference("Ensembles", prefs::kUndoEnabled, "1"), undo("kept the moment OK is pressed")},
        {'B', "exit", undo("the other copy's end leaves it")},
        {'A', "exit", undo("its own end")}},
       nullptr},
      {"a new installation",
       [] { DeleteSetting(TStr(setting::UndoEnabled)); },
       {{'A', Preference("Ensembles", prefs::kUndoEnabled, "1"), undo("kept the moment OK is pressed")},
        {'B', "exit", undo("the other copy's end leaves it")},
        {'A', "exit", undo("its own end")}},
       nullptr},
      {"undo off; the other copy's number of undos typed, OK",
       [] { WriteSettingInt(TStr(setting::UndoEnabled), 0); },
       {{'A', Preference("Ensembles", prefs::kUndoEnabled, "1"), undo("kept the moment OK is pressed")},
        {'B', Preference("Ensembles", prefs::kUndoCount, "30"),
         [&] {
           shows(setting::UndoMax, "30", "the other copy's own change")();
           undo("its OK leaves what it did not change")();
         }},
        {'B', "exit", undo("the other copy's end leaves it")},
        {'A', "exit", undo("its own end")}},
       nullptr},
      {"each copy opens a file, places its window and OKs the usage; the later OK's copy ends first",
       [&] {
         WriteSettingStr(TStr("File1"), TStr(first.c_str()));
         WriteSettingStr(TStr("File2"), TStr(second.c_str()));
         for (int n = 3; n <= 8; ++n) DeleteSetting(FormatStr("File%d", n));
         WriteSettingInt(TStr(setting::MainX), 100);
         WriteSettingInt(TStr(setting::MainY), 80);
         WriteSettingInt(TStr(setting::MainW), 500);
         WriteSettingInt(TStr(setting::MainH), 400);
       },
       {{'A', "open " + second, nullptr},
        {'B', "open " + y, nullptr},
        {'A', "place 250 80 500 400", nullptr}, // moved
        {'B', "place 100 80 650 400", nullptr}, // widened
        {'A', usage(80), shows(setting::MaxUsage, "80", "kept the moment OK is pressed")},
        {'B', usage(70), shows(setting::MaxUsage, "70", "the later OK")},
        {'B', "exit",
         [&] {
           shows("File3", second, "its longer list")();
           shows(setting::MainW, "650", "its width")();
         }},
        {'A', "exit",
         [&] {
           shows("File1", second, "the list of the copy that ended last")();
           shows("File2", first, "")();
           shows("File3", "(none)", "its list is two long: whole, never under the other's")();
           shows(setting::MainX, "250", "its place, whole")();
           shows(setting::MainW, "500", "its place, whole")();
           shows(setting::MaxUsage, "70", "what was OK'd last: the end never writes its OK again")();
         }}},
       [&] {
         TCopy next;
         EXPECT_TRUE(Boxes(next.StartUp()).empty());
         const std::vector<TStr> list = TFileMenu::MenuTexts({TStr(second.c_str()), TStr(first.c_str())});
         EXPECT_EQ(next.Do("recent"),
                   std::vector<std::string>{"recent " + list[0].Std() + "|" + list[1].Std()});
         EXPECT_EQ(next.Do("geometry"), std::vector<std::string>{"geometry 250 80 500 400"});
         next.Quit();
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DeleteSetting(TStr(setting::UndoMax));
    row.before();
    TCopy a, b;
    for (const Step& step : row.steps) {
      SCOPED_TRACE(std::string(1, step.copy) + ": " + step.action);
      TCopy& copy = step.copy == 'A' ? a : b;
      EXPECT_TRUE(Boxes(step.action == "exit" ? copy.Exit() : copy.Do(step.action)).empty());
      if (step.holds) step.holds();
    }
    if (row.next) row.next();
  }
}

// A copy killed while another runs: a copy started beside the running one
// is offered nothing of it; the next start offers the killed copy's newest
// snapshot, also when its folder's name carries the process id of a program
// that runs (ids are used again), and keeps it from every other start; the
// running copy goes on undoing its own steps.
TEST_F(Copies, TheNextStartOffersTheKilledCopysWorkAndNeverARunningCopys) {
  TCopy running;
  running.Do("open " + second);
  running.Do("insert");
  auto killed = std::make_unique<TCopy>();
  killed->Do("open " + first);
  killed->Do("insert");
  killed->Do("insert");
  EXPECT_TRUE(Boxes(killed->Do("settle")).empty());
  EXPECT_EQ(killed->Modules(), "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth");
  {
    TCopy beside;
    EXPECT_TRUE(Boxes(beside.StartUp()).empty()) << "both copies run: nothing to restore";
    beside.Quit();
  }
  const std::string folder = killed->Folder();
  ASSERT_TRUE(fs::is_directory(folder));
  killed->Kill();
  killed.reset();
  ASSERT_TRUE(fs::is_directory(folder)) << "a killed copy leaves its undo folder";
  // Its process id is taken by a program that runs: the running copy's.
  const std::string name = fs::path(folder).filename().string();
  const std::string reused = (fs::path(folder).parent_path() /
                              ("Quorvex-undo-" + std::to_string(long(running.Pid())) + name.substr(name.rfind('-'))))
                                 .string();
  fs::rename(folder, reused);

  TCopy restoring({"0"}); // OK: restore
  EXPECT_EQ(Boxes(restoring.StartUp()), std::vector<std::string>{kRestoreBox});
  EXPECT_EQ(restoring.Modules(), "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth") << "the killed copy's work, whole";
  {
    TCopy another;
    EXPECT_TRUE(Boxes(another.StartUp()).empty()) << "the restoring copy has it now";
    another.Quit();
  }
  EXPECT_TRUE(Boxes(running.Do("undo")).empty());
  EXPECT_EQ(running.Modules(), "Audio In,Audio Out,B1,B2,B3");
  restoring.Quit();
  EXPECT_FALSE(fs::exists(reused)) << "the restoring copy's normal end removes what it took over";
  running.Quit();
  EXPECT_TRUE(UndoFolders().empty());
}

// A copy whose chosen folder for temporary files is missing at its start (a
// disk not mounted) works in the system's. A copy started while it runs, with
// the disk mounted again, is offered nothing of it; killed after its edits, it
// is offered at the next start, which works in the chosen folder: once, and
// the restore holds its work, every change it had settled.
TEST_F(Copies, AKilledCopyWhoseChosenFolderWasMissingIsOfferedWhenTheFolderIsBack) {
  const std::string system = fs::temp_directory_path().string();
  const std::string chosen = work + "/usb-disk/Temp";
  WriteSettingStr(TStr(setting::TmpDir), TStr(chosen.c_str()));
  auto killed = std::make_unique<TCopy>();
  EXPECT_TRUE(Boxes(killed->StartUp()).empty()) << "the missing folder is not told of";
  killed->Do("open " + first);
  killed->Do("insert");
  killed->Do("insert");
  EXPECT_TRUE(Boxes(killed->Do("settle")).empty());
  EXPECT_EQ(killed->Modules(), "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth");
  const std::string folder = killed->Folder();
  EXPECT_EQ(folder.rfind(system + "/Quorvex-undo-", 0), 0u) << "the undo files go to the system's folder: " << folder;
  fs::create_directories(chosen); // the disk is mounted again
  {
    TCopy beside;
    EXPECT_TRUE(Boxes(beside.StartUp()).empty()) << "a running copy's work is never offered";
    beside.Do("insert");
    EXPECT_EQ(beside.Folder().rfind(chosen + "/Quorvex-undo-", 0), 0u) << "the chosen folder is back in use";
    beside.Quit();
  }
  killed->Kill();
  killed.reset();
  ASSERT_TRUE(fs::is_directory(folder)) << "a killed copy leaves its undo folder";

  TCopy restoring({"0"}); // OK: restore
  EXPECT_EQ(Boxes(restoring.StartUp()), std::vector<std::string>{kRestoreBox});
  EXPECT_EQ(restoring.Modules(), "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth") << "both inserts are restored";
  restoring.Do("insert");
  EXPECT_EQ(restoring.Folder().rfind(chosen + "/Quorvex-undo-", 0), 0u) << "the restoring copy works in the chosen one";
  restoring.Quit();
  EXPECT_FALSE(fs::exists(folder)) << "the restoring copy's normal end removes what it took over";
  {
    TCopy after;
    EXPECT_TRUE(Boxes(after.StartUp()).empty()) << "the restore is offered once";
    after.Quit();
  }
  EXPECT_TRUE(UndoFolders().empty());
  EXPECT_TRUE(fs::is_empty(chosen)) << "nor is an undo folder left in the chosen one";
  EXPECT_EQ(std::string(ReadSettingStr(TStr(setting::TmpDir), TStr()).CStr()), chosen) << "the choice stays";
}

// A crash is offered once. Copies edit and are killed, one after the other,
// each start after a kill declining the offer; the start after the last
// kill restores or declines and ends by File > Exit: the next start offers
// neither that copy's work nor older work on its file. Older work on
// another file, which a start that was killed had been offered, is offered
// once more, by the start after it; in the end no undo folder is left.
// Declined work whose file a later copy saved (then killed, with nothing
// unsaved) is older than that file: it comes back untitled, the user is
// told why, Ctrl+S asks for a name, and the file keeps the newer work. The
// restore of a copy whose every kept file is damaged never falls back into
// an older crash's work on the same file, from before that copy's save. A
// copy that undid two of its three inserts, whose state and note of the
// steps are damaged, comes back as it stood, with the one insert left,
// never with an insert the user took back.
TEST_F(Copies, AfterAnOfferAndANormalEndNoStartOffersThatCrashOrOlderWorkOnItsFile) {
  // Every file kept damaged; or the state cut short and the note of the
  // steps cut to its first number, which alone would say no step was undone.
  enum class Damage { kNone, kEvery, kStateAndStepsNoteCut };
  struct Case {
    const char* what;
    std::vector<std::string> files; // what each killed copy opens, in the order of the kills
    const char* answer; // of the start after the last kill: "0" OK, "1" Cancel
    const char* restored; // what OK brings back: the last killed copy's work
    const char* again; // the older work the next start offers, when it is on another file
    // What the last killed copy does after its two inserts, before its kill.
    std::vector<std::string> lastDoes;
    Damage lastDamaged; // what of the files it kept is damaged on the disk after its kill
    std::string told; // what the start after the last kill says after its question
    const char* saved; // what the user's file holds in the end; null: not looked at
  };
  const std::string wave("RIFF\x04\x00\x00\x00WAVEfmt ", 16); // a sound file's first bytes: a damaged file
  const char* const one = "Audio In,Audio Out,A1,A2,Sawtooth";
  const char* const two = "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth";
  const char* const three = "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth,Sawtooth";
  const Case cases[] = {
      {"a kill, a declined offer", {first}, "1", nullptr, nullptr, {}, Damage::kNone, "", nullptr},
      {"a kill, a restore", {first}, "0", two, nullptr, {}, Damage::kNone, "", nullptr},
      {"two kills on two files, a declined offer", {first, second}, "1", nullptr, two, {}, Damage::kNone, "",
       nullptr},
      {"two kills on two files, a restore", {first, second}, "0", "Audio In,Audio Out,B1,B2,B3,Sawtooth,Sawtooth",
       two, {}, Damage::kNone, "", nullptr},
      {"two kills on one file, a declined offer", {first, first}, "1", nullptr, nullptr, {}, Damage::kNone, "",
       nullptr},
      {"two kills on one file, a restore", {first, first}, "0", two, nullptr, {}, Damage::kNone, "", nullptr},
      {"declined work, its file saved since by a copy killed after the save", {first, first}, "0", two, nullptr,
       {"insert", "save"}, Damage::kNone,
       "Volteon|The file " + first + " was saved after the unsaved work on it was last kept. The work is restored "
                                     "untitled, and the file stays as it was saved: Save asks for a name.",
       three},
      {"declined work, its file saved since by a copy whose every kept file is damaged", {first, first}, "0", nullptr,
       nullptr, {"insert", "save", "insert"}, Damage::kEvery,
       "Volteon|The unsaved work on " + first + " cannot be restored: what was kept of it cannot be read.", three},
      {"three inserts, two undone, the state cut short and the note of the steps cut", {first}, "0", one, nullptr,
       {"insert", "undo", "undo"}, Damage::kStateAndStepsNoteCut,
       "Volteon|The latest state kept of the unsaved work on " + first +
           " cannot be read. The work is restored as it was kept before: the latest changes may be missing.",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t k = 0; k < c.files.size(); ++k) {
      TCopy killed({"1"}); // Cancel: the older crash is not restored
      EXPECT_EQ(Boxes(killed.StartUp()), k == 0 ? std::vector<std::string>{}
                                                  : std::vector<std::string>{kRestoreBox});
      killed.Do("open " + c.files[k]);
      killed.Do("insert");
      killed.Do("insert");
      const bool last = k + 1 == c.files.size();
      if (last) {
        for (const std::string& action : c.lastDoes) EXPECT_TRUE(Boxes(killed.Do(action)).empty()) << action;
      }
      killed.Do("settle");
      const std::string folder = killed.Folder();
      killed.Kill();
      if (last && c.lastDamaged == Damage::kStateAndStepsNoteCut) {
        fs::resize_file(folder + "/state", fs::file_size(folder + "/state") / 2);
        ASSERT_EQ(testkit::ReadAll(folder + "/UndoNo"), "2 3\n") << "two of three steps undone";
        std::ofstream(folder + "/UndoNo", std::ios::binary | std::ios::trunc) << "2";
      }
      if (last && c.lastDamaged == Damage::kEvery) {
        for (const auto& e : fs::directory_iterator(folder)) {
          const std::string name = e.path().filename().string();
          if (name == "state" || name.rfind("undo", 0) == 0)
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << wave;
        }
      }
    }
    {
      TCopy offered({c.answer});
      std::vector<std::string> told{kRestoreBox};
      if (!c.told.empty()) told.push_back(c.told);
      EXPECT_EQ(Boxes(offered.StartUp()), told);
      if (c.restored) EXPECT_EQ(offered.Modules(), c.restored);
      else EXPECT_EQ(offered.Modules(), "Audio In,Audio Out") << "declined, or nothing read: a new ensemble";
      if (c.restored && c.saved) {
        EXPECT_EQ(offered.Title(), "Volteon - Untitled.ens") << "older than its file: untitled";
        EXPECT_EQ(offered.Do("save"), std::vector<std::string>{"file dialog save"}) << "Ctrl+S asks for a name";
        offered.Do("answer 3"); // File > Exit asks to save: No
      }
      offered.Quit();
    }
    if (c.again) {
      TCopy again({"0"}); // OK: restore
      EXPECT_EQ(Boxes(again.StartUp()), std::vector<std::string>{kRestoreBox})
          << "the older work on another file: the start it was offered to was killed";
      EXPECT_EQ(again.Modules(), c.again);
      again.Quit();
    }
    TCopy next;
    EXPECT_TRUE(Boxes(next.StartUp()).empty()) << "the crash was offered once";
    if (c.saved) {
      next.Do("open " + first);
      EXPECT_EQ(next.Modules(), c.saved) << "the file keeps what was saved last";
    }
    next.Quit();
    EXPECT_TRUE(UndoFolders().empty());
    if (c.saved) first = Save("first.ens", {"A1", "A2"}); // the next row starts from the file as it was
  }
}

// Two copies on two files killed at once (a power cut), while a third runs
// on. The next start offers the one that wrote last; a copy started while
// that start runs is offered the other one, declines, and is killed itself
// after its own edits: a newer crash. The start after the first one's
// normal end offers that newer crash, the start after it the other copy's
// work again (the start it was offered to never ended normally), and the
// start after that nothing. The copy that ran all along is never offered
// and undoes its own steps at the end.
TEST_F(Copies, ANewerCrashIsOfferedAfterAnOfferedOneAndARunningCopyNever) {
  TCopy running;
  running.Do("open " + second);
  running.Do("insert");
  {
    TCopy earlier, later;
    earlier.Do("open " + first);
    earlier.Do("insert");
    later.Do("open " + second);
    later.Do("insert");
    later.Do("insert");
    later.Do("settle");
    earlier.Do("insert");
    earlier.Do("settle"); // the newest of all
    later.Kill();
    earlier.Kill();
  }
  {
    TCopy restoring({"0"}); // OK: restore
    EXPECT_EQ(Boxes(restoring.StartUp()), std::vector<std::string>{kRestoreBox});
    EXPECT_EQ(restoring.Modules(), "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth") << "the copy that wrote last";
    TCopy newer({"1"}); // Cancel
    EXPECT_EQ(Boxes(newer.StartUp()), std::vector<std::string>{kRestoreBox})
        << "the other killed copy's work, on another file, is not the restoring copy's";
    EXPECT_EQ(newer.Modules(), "Audio In,Audio Out") << "declined: a new ensemble";
    newer.Do("open " + first);
    newer.Do("insert");
    newer.Do("insert");
    newer.Do("insert");
    newer.Do("settle");
    newer.Kill();
    restoring.Quit();
  }
  {
    TCopy offered({"0"});
    EXPECT_EQ(Boxes(offered.StartUp()), std::vector<std::string>{kRestoreBox}) << "the newer crash is offered";
    EXPECT_EQ(offered.Modules(), "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth,Sawtooth");
    offered.Quit();
  }
  {
    TCopy again({"0"});
    EXPECT_EQ(Boxes(again.StartUp()), std::vector<std::string>{kRestoreBox}) << "the other copy's work, once more";
    EXPECT_EQ(again.Modules(), "Audio In,Audio Out,B1,B2,B3,Sawtooth,Sawtooth");
    again.Quit();
  }
  {
    TCopy after;
    EXPECT_TRUE(Boxes(after.StartUp()).empty()) << "no crash again";
    after.Quit();
  }
  EXPECT_TRUE(Boxes(running.Do("undo")).empty());
  EXPECT_EQ(running.Modules(), "Audio In,Audio Out,B1,B2,B3") << "the running copy's undo steps are whole";
  running.Quit();
  EXPECT_TRUE(UndoFolders().empty());
}

// Copies killed at once (a power cut, a kill), each with unsaved work. The
// starts that follow offer each copy's work, one start after another, the
// work written last first; a start offers again only once the one before
// ended normally. Older work on the file of the work offered is taken with
// it and never offered; two untitled copies are two pieces of work. OK
// brings the work back under the name of the file it came from: Ctrl+S
// writes it there. After the last offer no start offers anything.
TEST_F(Copies, EachKilledCopysWorkIsOfferedOneStartAfterAnotherTheNewestFirst) {
  struct Copy {
    const char* file; // "first", "second", or "" for an untitled ensemble
    int inserts;
  };
  struct Offer {
    const char* modules; // what OK brings back
    const char* file;    // where Ctrl+S then writes it, "" for an untitled one (not saved)
  };
  struct Case {
    const char* what;
    std::vector<Copy> copies;  // in the order they keep their state
    std::vector<Offer> offers; // one a start
  };
  const Case cases[] = {
      {"two files",
       {{"first", 1}, {"second", 1}},
       {{"Audio In,Audio Out,B1,B2,B3,Sawtooth", "second"}, {"Audio In,Audio Out,A1,A2,Sawtooth", "first"}}},
      {"one file", {{"first", 1}, {"first", 2}}, {{"Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth", "first"}}},
      {"older work on the newest's file, and another file between",
       {{"first", 1}, {"second", 1}, {"first", 2}},
       {{"Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth", "first"}, {"Audio In,Audio Out,B1,B2,B3,Sawtooth", "second"}}},
      {"two untitled",
       {{"", 1}, {"", 2}},
       {{"Audio In,Audio Out,Sawtooth,Sawtooth", ""}, {"Audio In,Audio Out,Sawtooth", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The user's files as they were saved, for each case.
    first = Save("first.ens", {"A1", "A2"});
    second = Save("second.ens", {"B1", "B2", "B3"});
    auto path = [&](const std::string& file) { return file == "first" ? first : second; };
    {
      std::vector<std::unique_ptr<TCopy>> copies;
      for (const Copy& copy : c.copies) {
        copies.push_back(std::make_unique<TCopy>());
        EXPECT_TRUE(Boxes(copies.back()->StartUp()).empty()) << "every copy runs: nothing to restore";
        if (*copy.file) copies.back()->Do("open " + path(copy.file));
      }
      for (size_t i = 0; i < c.copies.size(); ++i) {
        for (int k = 0; k < c.copies[i].inserts; ++k) copies[i]->Do("insert");
        EXPECT_TRUE(Boxes(copies[i]->Do("settle")).empty());
      }
      for (auto& copy : copies) copy->Kill();
    }
    for (size_t n = 0; n < c.offers.size(); ++n) {
      SCOPED_TRACE("start " + std::to_string(n + 1));
      const Offer& offer = c.offers[n];
      TCopy restoring({"0"}); // OK: restore
      EXPECT_EQ(Boxes(restoring.StartUp()), std::vector<std::string>{kRestoreBox});
      EXPECT_EQ(restoring.Modules(), offer.modules);
      if (*offer.file) {
        EXPECT_TRUE(Boxes(restoring.Do("save")).empty()) << "Ctrl+S, no question: the file's name";
      }
      restoring.Quit();
    }
    {
      TCopy after;
      EXPECT_TRUE(Boxes(after.StartUp()).empty()) << "every killed copy's work was offered once";
      after.Quit();
    }
    EXPECT_TRUE(UndoFolders().empty());
    for (const Offer& offer : c.offers) {
      if (*offer.file) {
        EXPECT_EQ(Holds(path(offer.file)), offer.modules) << "the work in its own file";
      }
    }
  }
}

// The restore keeps the name of the file the killed copy had open, though
// another copy opened another file after it, and though the file was
// renamed away since and a file whose name differs only in letter case
// stands beside: Ctrl+S after the restore writes the killed copy's work
// into its own file and leaves the others as they were. When the note of
// that name is gone or damaged on the disk, the work comes back untitled,
// and the user is told: Ctrl+S asks for a name, and the file another copy opened last keeps its
// bytes.
TEST_F(Copies, ARestoredEnsembleIsSavedIntoTheFileTheKilledCopyHadOpen) {
  struct Row {
    const char* what;
    const char* note; // what the killed copy's note becomes; null: left as it wrote it
    size_t noteSize;
    bool renamedAway; // first.ens renamed away, First.ens (another work) beside
  };
  const Row rows[] = {
      {"the note as the copy wrote it", nullptr, 0, false},
      {"the note removed", "", 0, false},
      {"the note binary", "\x89\x01/\xfe\x1b\x7f\x00\xff/x.ens", 11, false},
      {"its file renamed away beside a name that differs in case", nullptr, 0, true},
  };
  const std::string variant = work + "/First.ens", away = work + "/first (old).ens";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string killedFolder;
    {
      TCopy killed, other;
      killed.Do("open " + first);
      other.Do("open " + second);
      killed.Do("insert");
      killed.Do("insert");
      killedFolder = killed.Folder();
      killed.Kill();
      other.Quit();
    }
    const std::string note = killedFolder + "/Ensemble";
    ASSERT_TRUE(fs::is_regular_file(note)) << "the copy notes the file it has open";
    if (row.note && row.noteSize == 0) fs::remove(note);
    else if (row.note) std::ofstream(note, std::ios::binary).write(row.note, std::streamsize(row.noteSize));
    if (row.renamedAway) {
      fs::rename(first, away);
      fs::copy_file(second, variant);
    }
    const std::string variantBytes = row.renamedAway ? testkit::ReadAll(variant) : std::string();
    const std::string firstBytes = row.renamedAway ? std::string() : testkit::ReadAll(first),
                      secondBytes = testkit::ReadAll(second);
    {
      TCopy restoring({"0"}); // OK: restore
      std::vector<std::string> told{kRestoreBox};
      if (row.note) {
        told.push_back("Volteon|The name of the file the unsaved work was on cannot be read. The work is restored "
                       "untitled: Save asks for a name.");
      }
      EXPECT_EQ(Boxes(restoring.StartUp()), told);
      EXPECT_EQ(restoring.Modules(), "Audio In,Audio Out,A1,A2,Sawtooth") << "the killed copy's work";
      const std::vector<std::string> title = restoring.Do("title");
      const std::vector<std::string> saved = restoring.Do("save");
      if (!row.note) {
        EXPECT_EQ(title, std::vector<std::string>{"title Volteon - first.ens"});
        EXPECT_EQ(saved, std::vector<std::string>{}) << "Ctrl+S writes the file the work belongs to";
      } else {
        EXPECT_EQ(title, std::vector<std::string>{"title Volteon - Untitled.ens"});
        EXPECT_EQ(saved, std::vector<std::string>{"file dialog save"}) << "Ctrl+S asks for a name";
        restoring.Do("answer 3"); // File > Exit asks to save: No
      }
      restoring.Quit();
    }
    if (!row.note) {
      EXPECT_EQ(Holds(first), "Audio In,Audio Out,A1,A2,Sawtooth") << "the killed copy's work in its own file";
    } else {
      EXPECT_TRUE(testkit::ReadAll(first) == firstBytes) << "the killed copy's own file as it was saved";
    }
    if (row.renamedAway) {
      EXPECT_TRUE(testkit::ReadAll(variant) == variantBytes) << "First.ens, another work, keeps its bytes";
      fs::remove(variant);
      fs::remove(away);
    }
    EXPECT_TRUE(testkit::ReadAll(second) == secondBytes) << "the other copy's file is untouched";
    EXPECT_EQ(Holds(second), "Audio In,Audio Out,B1,B2,B3");
    // The next row starts from the saved files as they were.
    first = Save("first.ens", {"A1", "A2"});
  }
}

// A killed copy's work whose Sampler names its sound relative to the
// ensemble, as an ensemble made on the other platform holds it
// ("Samples\KICK.WAV" in proj/a.ens, the sound in proj/samples/kick.wav),
// started from a folder that holds a Samples/KICK.WAV of its own: the
// restore reads the sound beside the ensemble, as opening the file does,
// and saved into that file the reference stays as it was.
TEST_F(Copies, ARestoredWorkFindsItsSoundBesideTheEnsembleItBelongsTo) {
  const std::string proj = work + "/proj";
  fs::create_directories(proj + "/samples");
  const std::string kick = soundrig::WriteWav(proj + "/samples/kick.wav", 44100, {std::vector<float>(300, 0.25f)});
  const std::string decoy = work + "/decoy";
  fs::create_directories(decoy + "/Samples");
  soundrig::WriteWav(decoy + "/Samples/KICK.WAV", 44100, {std::vector<float>(900, -0.75f)});
  const std::string path = proj + "/a.ens";
  {
    TVolteon* app = nullptr;
    std::unique_ptr<DApp> dapp = apptest::StartOffline(app);
    KSModul* top = app->GetEnsemble()->GetTopModule();
    {
      TStructureChange change(top);
      KSModul* sampler = top->InsertModule(kTypeSampler, kPlaceNext);
      ASSERT_NE(sampler, nullptr);
      EPtr<IFileName> sound = soundrig::NameOf(kick);
      sampler->GetSampleMap()->Add(sound.Get());
    }
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(path.c_str()));
    ASSERT_TRUE(app->SaveTo(name.Get()));
    dapp.reset();
    apptest::Settle();
  }
  // The reference as the other platform's writer spelled it.
  std::string bytes = testkit::ReadAll(path);
  auto respell = [&bytes](const std::string& from, const std::string& to) {
    auto counted = [](const std::string& t) {
      std::string c;
      for (int i = 0; i < 4; ++i) c.push_back(char(uint8_t(t.size() >> (8 * i))));
      return c + t;
    };
    const size_t at = bytes.find(counted(from));
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, counted(from).size(), counted(to));
  };
  ASSERT_NO_FATAL_FAILURE(respell("kick.wav", "KICK.WAV"));
  ASSERT_NO_FATAL_FAILURE(respell(proj + "/samples", "Samples"));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  const std::vector<std::string> read{"sound 300 " + kick};
  {
    TCopy killed({}, {decoy, {}});
    EXPECT_TRUE(Boxes(killed.Do("open " + path)).empty()) << "nothing is missing";
    EXPECT_EQ(killed.Do("sounds"), read);
    killed.Do("insert");
    EXPECT_TRUE(Boxes(killed.Do("settle")).empty());
    killed.Kill();
  }
  {
    TCopy restoring({"0"}, {decoy, {}}); // OK: restore
    EXPECT_EQ(Boxes(restoring.StartUp()), std::vector<std::string>{kRestoreBox});
    EXPECT_EQ(restoring.Do("sounds"), read) << "the sound beside the ensemble, never the working folder's";
    EXPECT_TRUE(restoring.Do("save").empty()) << "Ctrl+S writes the file the work belongs to";
    restoring.Quit();
  }
  const std::string saved = testkit::ReadAll(path);
  EXPECT_NE(saved.find("KICK.WAV"), std::string::npos) << "the reference as it was";
  EXPECT_EQ(saved.find(proj + "/samples"), std::string::npos) << "still relative to the ensemble";
}

// Work restored, then crashed again before it was saved: the next start
// offers the newer work, and once that start has ended normally no start
// offers either crash again, for untitled work as for work on a file.
// Restored and killed before the start kept the work itself, it is
// offered again: nothing of it is lost.
TEST_F(Copies, RestoredWorkIsNeverOfferedAgainOnceKeptAnew) {
  struct Case {
    const char* what;
    const char* file;  // what the first killed copy opens; "" for an untitled ensemble
    bool keptAnew;     // the restoring copy keeps the work (its changes settle) before its kill
    const char* first; // what the first killed copy held
  };
  const Case cases[] = {
      {"untitled work", "", true, "Audio In,Audio Out,Sawtooth"},
      {"work on a file", "first", true, "Audio In,Audio Out,A1,A2,Sawtooth"},
      {"untitled work, the restoring copy killed at once", "", false, "Audio In,Audio Out,Sawtooth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TCopy killed;
      if (*c.file) killed.Do("open " + first);
      killed.Do("insert");
      ASSERT_EQ(killed.Modules(), c.first);
      killed.Do("settle");
      killed.Kill();
    }
    std::string again = c.first; // what the start after the second kill offers
    {
      TCopy restoring({"0"}); // OK: restore
      EXPECT_EQ(Boxes(restoring.StartUp()), std::vector<std::string>{kRestoreBox});
      EXPECT_EQ(restoring.Modules(), c.first) << "the first copy's work";
      if (c.keptAnew) {
        restoring.Do("insert");
        restoring.Do("settle");
        again += ",Sawtooth";
      }
      restoring.Kill();
    }
    {
      TCopy offered({"0"});
      EXPECT_EQ(Boxes(offered.StartUp()), std::vector<std::string>{kRestoreBox});
      EXPECT_EQ(offered.Modules(), again) << "the newest work";
      offered.Quit();
    }
    TCopy next;
    EXPECT_TRUE(Boxes(next.StartUp()).empty()) << "no crash is offered again";
    next.Quit();
    EXPECT_TRUE(UndoFolders().empty());
  }
}

// The restore keeps the name of the file the killed copy had open whatever
// bytes the system allows in it: a line break (in the name or a folder's),
// trailing blanks, "\", bytes that are no UTF-8. Ctrl+S after the restore
// writes the work into that file without a question. A note that the
// previous build wrote (the bare path) is read as it was.
TEST_F(Copies, ARestoredEnsembleKeepsAnyNameTheSystemAllows) {
  struct Row {
    const char* what;
    std::string file; // in the user's folder
    bool previousBuild; // the note rewritten as the previous build wrote it
  };
  const Row rows[] = {
      {"a line break in the name", "live\nset.ens", false},
      {"a line break in a folder's name", "new\nsongs/live.ens", false},
      {"trailing blanks", "live set.ens  ", false},
      {"a backslash", "live\\set.ens", false},
      {"bytes that are no UTF-8", "caf\xe9 \xff\xfe.ens", false},
      {"a note of the previous build", "live set.ens", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::create_directories(fs::path(work + "/" + row.file).parent_path());
    const std::string path = Save(row.file, {"A1"});
    {
      TCopy killed({}, {std::string(), {path}}); // as a file manager starts it
      ASSERT_EQ(killed.Modules(), "Audio In,Audio Out,A1") << "the file opens";
      killed.Do("insert");
      killed.Do("settle");
      const std::string folder = killed.Folder();
      killed.Kill();
      if (row.previousBuild) std::ofstream(folder + "/Ensemble", std::ios::binary | std::ios::trunc) << path;
    }
    {
      TCopy restoring({"0"}); // OK: restore
      EXPECT_EQ(Boxes(restoring.StartUp()), std::vector<std::string>{kRestoreBox});
      EXPECT_EQ(restoring.Modules(), "Audio In,Audio Out,A1,Sawtooth") << "the killed copy's work";
      std::string shown = path; // as the copy tells it: a line break as "\n"
      for (size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at + 2))
        shown.replace(at, 1, "\\n");
      EXPECT_EQ(restoring.EnsemblePath(), shown) << "the work belongs to its file";
      EXPECT_EQ(restoring.Do("save"), std::vector<std::string>{}) << "Ctrl+S writes it there, no question";
      restoring.Quit();
    }
    EXPECT_EQ(Holds(path), "Audio In,Audio Out,A1,Sawtooth") << "the work in its own file";
  }
}

// Every way modules or values come into the ensemble leaves it to be kept
// for a crash restore once the changes settle, as any edit does: after each
// way in, an Insert, a kill and the next start's OK bring the ensemble back
// with that last Insert. Each row opens a.ens (its own way in) in the copy
// that restored the row before, then takes its way in; the row "the
// restore itself" goes on in the restored work as it came back. The last
// row chooses a new temporary folder in the Preferences after a Paste: the
// work is kept in the new folder before the old one goes, and the next
// start, which looks where the settings name, restores it.
TEST_F(Copies, AfterEveryWayIntoTheEnsembleTheLastInsertIsRestored) {
  // a.ens: a Sawtooth, a Sampler, a Fader on the top instrument's panel and
  // a macro; the top instrument holds two snapshots. A sample map beside.
  const std::string ens = work + "/a.ens", map = work + "/kick.map";
  {
    const std::string kick = soundrig::WriteWav(work + "/kick.wav", 44100, {std::vector<float>(300, 0.25f)});
    TVolteon* app = nullptr;
    std::unique_ptr<DApp> dapp = apptest::StartOffline(app);
    KSModul* top = app->GetEnsemble()->GetTopModule();
    KSModul* made[4] = {};
    {
      TStructureChange change(top);
      const std::pair<TModuleType, const char*> kinds[] = {
          {kTypeSawtooth, "A1"}, {kTypeSampler, "Sampler"}, {kTypeFader, "Fader"}, {kTypeMacro, "M1"}};
      for (size_t i = 0; i < std::size(kinds); ++i) {
        made[i] = top->InsertModule(kinds[i].first, kPlaceNext);
        ASSERT_NE(made[i], nullptr) << kinds[i].second;
        made[i]->SetLabel(TStr(kinds[i].second));
      }
    }
    EPtr<IFileName> sound = soundrig::NameOf(kick), mapName = soundrig::NameOf(map);
    made[1]->GetSampleMap()->Add(sound.Get());
    made[1]->GetSampleMap()->Save(mapName.Get());
    made[1]->GetSampleMap()->Clear(); // the Sampler of a.ens holds no sound
    KInstr* instr = top->GetOwnInstr();
    ASSERT_NE(instr, nullptr);
    made[2]->SetControlStep(10);
    instr->StoreSnap(0, TStr("Soft"));
    made[2]->SetControlStep(100);
    instr->StoreSnap(1, TStr("Loud"));
    EPtr<IFileName> name(CreateFileName());
    name->SetPath(TStr(ens.c_str()));
    ASSERT_TRUE(app->SaveTo(name.Get()));
    dapp.reset();
    apptest::Settle();
  }
  // The shipped library, the user's MIDI keyboard (a stand-in port).
  const std::string library = QV_BUILD_TREE "/Library";
  const std::string blankInstr = library + "/Instruments/Blank Instrument.ism",
                    blankMacro = library + "/Macros/Blank Macro.mdl";
  ASSERT_TRUE(fs::is_regular_file(blankInstr) && fs::is_regular_file(blankMacro));
  WriteSettingStr(TStr(setting::InstrDir), TStr((library + "/Instruments").c_str()));
  WriteSettingStr(TStr(setting::MacroDir), TStr((library + "/Macros").c_str()));
  constexpr char kKeys[] = "Keys:A";
  setenv("QV_COPY_MIDI_IN", kKeys, 1);
  WriteSettingStr(TStr("Midi1"), TStr(kKeys));
  const std::string newTemp = work + "/new-temp";
  fs::create_directories(newTemp);

  auto menu = [](int32_t id) { return "menu " + std::to_string(id); };
  const std::vector<std::string> paste{"structure", "click A1", menu(cmd::kCopy), menu(cmd::kPaste)};
  auto with = [](std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  const std::string kept = work + "/kept.mdl"; // Ctrl+E's file
  // An instrument file cut short after its signature.
  const std::string cut = work + "/cut.ism";
  std::ofstream(cut, std::ios::binary) << testkit::ReadAll(blankInstr).substr(0, 5);
  struct Row {
    const char* what;
    std::vector<std::string> actions; // after File > Open of a.ens
    std::vector<std::string> tells = {}; // what the actions tell, file dialogs aside
    bool opens = true;                   // else the row goes on in the restored work
  };
  const Row rows[] = {
      {"File > Open", {}},
      {"Paste after a Copy", paste},
      {"the structure pop-up's Instruments > Blank Instrument", {"structure", "popup Instruments|Blank Instrument"}},
      {"the structure pop-up's Macros > Blank Macro", {"structure", "popup Macros|Blank Macro"}},
      {"Insert > Instrument...", {"structure", "file " + blankInstr, menu(cmd::kInsertInstrumentFile)}},
      {"Insert > Macro...", {"structure", "file " + blankMacro, menu(cmd::kInsertMacroFile)}},
      {"Insert > Instrument... of a file cut short: refused",
       {"structure", "file " + cut, menu(cmd::kInsertInstrumentFile)},
       {"box Error while reading file " + cut + ":|Error while reading file " + cut + "."}},
      {"Ctrl+E in a macro's structure window, then Insert > Macro... of that file",
       {"structure M1", "file " + kept, menu(cmd::kSaveWindowAs), "structure", "file " + kept,
        menu(cmd::kInsertMacroFile)}},
      {"a sample map loaded into a Sampler",
       {"structure", "click Sampler", "file " + map, menu(cmd::kLoadAudio), "sounds"},
       {"sound 300 " + work + "/kick.wav"}},
      {"a snapshot recalled in the control box", {"structure", "snapshot 1", "step Fader"}, {"step 10"}},
      {"MIDI learn: Learn, a click on the Fader, its controller moved twice",
       {"panel", menu(cmd::kLearn), "click Fader", "midi B0 07 10", "midi B0 07 20", "midi B0 07 00", "step Fader"},
       {"step 0"}},
      {"Undo", {"insert", "undo"}},
      {"Redo", {"insert", "undo", "redo"}},
      {"the restore itself", {}, {}, false},
      {"Paste, then a new temporary folder chosen in the Preferences",
       with(paste, {Preference("Directories", prefs::kTmpDir, newTemp)})},
  };
  auto copy = std::make_unique<TCopy>();
  bool restored = false; // the copy runs on restored work, which Open asks to save
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.opens) {
      if (restored) copy->Do("answer 3"); // "Save changes?" No
      copy->Do("open " + ens);
      EXPECT_EQ(copy->Modules(), "Audio In,Audio Out,A1,Sampler,Fader,M1");
    }
    std::vector<std::string> told;
    for (const std::string& action : row.actions)
      for (const std::string& line : copy->Do(action))
        if (line.rfind("file dialog ", 0) != 0) told.push_back(line);
    EXPECT_EQ(told, row.tells) << "each action is taken as a person takes it";
    const std::string before = copy->Modules();
    copy->Do("insert");
    const std::string after = copy->Modules();
    EXPECT_EQ(after, before + ",Sawtooth");
    EXPECT_EQ(copy->Do("settle"), std::vector<std::string>{}) << "kept once the changes settle";
    copy->Kill();
    copy = std::make_unique<TCopy>(std::vector<std::string>{"0"}); // OK: restore
    restored = Boxes(copy->StartUp()) == std::vector<std::string>{kRestoreBox};
    EXPECT_TRUE(restored) << "the restore is offered";
    EXPECT_EQ(copy->Modules(), after) << "the restore brings back the last Insert";
  }
  copy->Do("insert");
  EXPECT_EQ(copy->Folder().rfind(newTemp + "/Quorvex-undo-", 0), 0u) << "the restoring copy works in the new folder";
  copy->Quit();
  EXPECT_TRUE(UndoFolders().empty());
  EXPECT_TRUE(fs::is_empty(newTemp)) << "no undo folder is left in the new one";
  unsetenv("QV_COPY_MIDI_IN");
  for (const char* key : {"Midi1", setting::InstrDir, setting::MacroDir, setting::TmpDir}) DeleteSetting(TStr(key));
}

// A Cut outlives a new temporary folder chosen in the Preferences: after
// the OK, Edit > Paste brings the cut box back, Edit > Undo takes back the
// Paste and then the Cut, and Paste brings the box in again; killed then,
// the next start's restore has that work, read from the new folder. There
// the same again, into a third folder. Then a fourth folder is chosen, and
// the copy is killed in the middle of moving its undo files there: the
// next start, whose settings name the fourth folder, restores that work
// whole from the third. Ctrl+S keeps what Paste and Undo made, which a copy
// that opens the file reads whole, and after File > Exit no folder holds a
// clipboard file or undo files, nor what the move cut short left.
TEST_F(Copies, ACutOutlivesANewTemporaryFolder) {
  const std::string folders[] = {work + "/old-temp", work + "/new-temp", work + "/last-temp", work + "/cut-short-temp"};
  for (const std::string& f : folders) fs::create_directories(f);
  WriteSettingStr(TStr(setting::TmpDir), TStr(folders[0].c_str()));
  auto menu = [](int32_t id) { return "menu " + std::to_string(id); };
  struct Step {
    std::string action;
    std::string modules; // after the action; empty: not looked at
  };
  // What the user does in each copy after it opened or restored first.ens.
  auto steps = [&](const char* cut, const std::string& folder, const std::string& leftAfterCut,
                   const std::string& whole) {
    return std::vector<Step>{
        {"structure", ""},
        {"click " + std::string(cut), ""},
        {menu(cmd::kCut), leftAfterCut},
        {Preference("Directories", prefs::kTmpDir, folder), leftAfterCut},
        {menu(cmd::kPaste), whole},
        {"undo", leftAfterCut},
        {"undo", ""},
        {menu(cmd::kPaste), ""},
    };
  };
  auto run = [](TCopy& copy, const std::vector<Step>& todo) {
    for (const Step& step : todo) {
      SCOPED_TRACE(step.action);
      std::vector<std::string> told;
      for (const std::string& line : copy.Do(step.action))
        if (line.rfind("file dialog ", 0) != 0) told.push_back(line);
      EXPECT_EQ(told, std::vector<std::string>{}) << "nothing greyed, nothing told";
      if (!step.modules.empty()) {
        EXPECT_EQ(copy.Modules(), step.modules);
      }
    }
  };
  std::string restored;
  {
    TCopy copy;
    copy.Do("open " + first);
    ASSERT_EQ(copy.Modules(), "Audio In,Audio Out,A1,A2");
    run(copy, steps("A1", folders[1], "Audio In,Audio Out,A2", "Audio In,Audio Out,A2,A1"));
    EXPECT_EQ(copy.Modules(), "Audio In,Audio Out,A1,A2,A1") << "the Cut undone, and the box pasted again";
    restored = copy.Modules();
    EXPECT_EQ(copy.Folder().rfind(folders[1] + "/Quorvex-undo-", 0), 0u) << "undo works in the new folder";
    EXPECT_EQ(copy.Do("settle"), std::vector<std::string>{});
    copy.Kill();
  }
  std::string saved;
  {
    TCopy copy(std::vector<std::string>{"0"}); // OK: restore
    EXPECT_EQ(Boxes(copy.StartUp()), std::vector<std::string>{kRestoreBox});
    EXPECT_EQ(copy.Modules(), restored) << "the restore has the work done after the change";
    run(copy, steps("A2", folders[2], "Audio In,Audio Out,A1,A1", "Audio In,Audio Out,A1,A1,A2"));
    saved = copy.Modules();
    EXPECT_EQ(saved, "Audio In,Audio Out,A1,A2,A1,A2");
    EXPECT_EQ(copy.Do("settle"), std::vector<std::string>{});
    // The clipboard file goes first, then undo's: the note of where they
    // come from, then a file of them, and the next one is never put there.
    copy.Do("kill-at 3 " + folders[3]);
    EXPECT_TRUE(copy.KilledDuring(Preference("Directories", prefs::kTmpDir, folders[3])));
  }
  ASSERT_EQ(stored::Shown(setting::TmpDir), folders[3]) << "the settings name the folder of the move cut short";
  // The entries of a folder, sorted: a file by its name, a folder by the
  // start of its name and "/", a hidden folder no restore takes as ".".
  auto entries = [](const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (e.is_directory()) found.push_back(name.rfind(".Quorvex-undo-", 0) == 0 ? "." : name.substr(0, 13) + "/");
      else found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(entries(folders[3]), (std::vector<std::string>{".", "paste.mdl"})) << "the move was cut short";
  EXPECT_EQ(entries(folders[2]), std::vector<std::string>{"Quorvex-undo-/"}) << "the folder it moved from";
  TCopy copy(std::vector<std::string>{"0"}); // OK: restore
  EXPECT_EQ(Boxes(copy.StartUp()), std::vector<std::string>{kRestoreBox});
  EXPECT_EQ(copy.Modules(), saved) << "the work as it stood before the move, whole";
  EXPECT_EQ(copy.Do("settle"), std::vector<std::string>{});
  EXPECT_EQ(copy.Do("save"), std::vector<std::string>{}) << "Ctrl+S writes the restored work into its file";
  EXPECT_EQ(copy.Exit(), std::vector<std::string>{});
  // Left by the copy that ended, before any other start could tidy up.
  for (const std::string& f : folders) {
    EXPECT_FALSE(fs::exists(f + "/paste.mdl")) << f;
    for (const auto& e : fs::directory_iterator(f)) ADD_FAILURE() << "left behind: " << e.path();
  }
  EXPECT_EQ(Holds(first), saved) << "every box kept across save and open";
  DeleteSetting(TStr(setting::TmpDir));
}

// Copies A and B run with a chosen temporary folder; A chooses another in
// the Preferences, and B, which goes on in the first one, edits and is
// killed. The next start offers B's work whatever folder the settings name
// by then (A's choice, with A running or ended; the system's, chosen by A
// since), and OK brings it back; its normal end removes B's folder, and no
// folder is noted that holds no work. When B cannot note its folder (a file
// stands where the settings folder should be as it keeps its work), B says
// so, naming where its work stays: the next start, in A's folder, offers
// nothing, and a start in B's folder does.
TEST_F(Copies, AKilledCopyIsOfferedFromItsFolderAfterAnotherCopyChoseAnother) {
  const std::string system = fs::temp_directory_path().string();
  const std::string settings = fs::path(SettingsFilePath().Std()).parent_path().string();
  struct Row {
    const char* what;
    std::function<void(TCopy& a, const std::string& t2)> since; // what A does after B's kill
    bool unnoted; // a file stands where the settings folder should be while B keeps its work
  };
  const Row rows[] = {
      {"A runs on in its new folder", [](TCopy&, const std::string&) {}, false},
      {"A ends normally", [](TCopy& a, const std::string&) { EXPECT_TRUE(Boxes(a.Exit()).empty()); }, false},
      {"A chooses the system's folder",
       [&](TCopy& a, const std::string&) {
         EXPECT_TRUE(Boxes(a.Do(Preference("Directories", prefs::kTmpDir, system))).empty());
       },
       false},
      {"B cannot note its folder", [](TCopy&, const std::string&) {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string t1 = testkit::TempDir("copies-t1"), t2 = testkit::TempDir("copies-t2");
    WriteSettingStr(TStr(setting::TmpDir), TStr(t1.c_str()));
    auto a = std::make_unique<TCopy>();
    auto b = std::make_unique<TCopy>();
    EXPECT_TRUE(Boxes(a->StartUp()).empty());
    EXPECT_TRUE(Boxes(b->StartUp()).empty());
    EXPECT_TRUE(Boxes(a->Do(Preference("Directories", prefs::kTmpDir, t2))).empty());
    ASSERT_EQ(std::string(ReadSettingStr(TStr(setting::TmpDir), TStr()).CStr()), t2) << "kept at A's OK";
    b->Do("open " + first);
    if (row.unnoted) {
      fs::rename(settings, settings + ".later");
      std::ofstream(settings) << "a drive not mounted yet\n";
    }
    std::vector<std::string> told = Boxes(b->Do("insert"));
    for (const std::string& box : Boxes(b->Do("insert"))) told.push_back(box);
    for (const std::string& box : Boxes(b->Do("settle"))) told.push_back(box);
    const std::string work = b->Modules(), folder = b->Folder();
    EXPECT_EQ(work, "Audio In,Audio Out,A1,A2,Sawtooth,Sawtooth");
    EXPECT_EQ(fs::path(folder).parent_path().string(), t1) << "B works on in the folder it started with";
    b->Kill();
    b.reset();
    if (row.unnoted) {
      fs::remove(settings);
      fs::rename(settings + ".later", settings);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].rfind("Volteon|Volteon keeps its undo files in " + t1 +
                                  ", but could not note that folder for the start after a crash:\\n",
                              0),
                0u)
          << told[0];
      EXPECT_NE(told[0].find("\\nShould Volteon not end normally, a later start finds the unsaved work only while "
                             "that folder is the folder for temporary files in the Preferences. The work stays "
                             "in\\n" + folder),
                std::string::npos)
          << told[0];
    } else {
      EXPECT_TRUE(told.empty());
    }
    row.since(*a, t2);
    if (row.unnoted) {
      TCopy inA;
      EXPECT_TRUE(Boxes(inA.StartUp()).empty()) << "the start in A's folder does not find it";
      inA.Quit();
      ASSERT_TRUE(fs::is_directory(folder)) << "the work stays where B said";
      EXPECT_TRUE(Boxes(a->Do(Preference("Directories", prefs::kTmpDir, t1))).empty()) << "B's folder chosen again";
    }
    TCopy next({"0"}); // OK: restore
    EXPECT_EQ(Boxes(next.StartUp()), std::vector<std::string>{kRestoreBox});
    EXPECT_EQ(next.Modules(), work) << "B's work, whole";
    next.Quit();
    if (a->Pid() > 0) a->Quit();
    EXPECT_FALSE(fs::exists(folder)) << "the restoring copy's normal end removes what it took over";
    EXPECT_TRUE(tempnote::Folders().empty()) << "no folder noted that holds no work";
  }
  DeleteSetting(TStr(setting::TmpDir));
}

// A trial run on the simulated card (QUORVEX_SIMULATED_CARD=1, as the README
// invites) by a user who never chose a sound port keeps none: the next
// ordinary start plays through the sound card's output it used before, and
// says nothing of a card that was never there.
TEST_F(Copies, ATrialOnTheSimulatedCardKeepsNoPortForTheNextStart) {
  DeleteSetting(TStr(setting::AudioPort));
  WriteSettingStr(TStr(setting::MmeOutPort), TStr("MME: default")); // as an earlier run kept it
  setenv("QUORVEX_SIMULATED_CARD", "1", 1);
  {
    TCopy trial;
    unsetenv("QUORVEX_SIMULATED_CARD");
    EXPECT_TRUE(Boxes(trial.StartUp()).empty());
    EXPECT_TRUE(Boxes(trial.Do("started")).empty());
    EXPECT_EQ(trial.Port(), "AudioWerk") << "the trial plays on the card";
    EXPECT_TRUE(Boxes(trial.Exit()).empty());
  }
  EXPECT_EQ(stored::Value(setting::AudioPort), std::nullopt) << "no port written";
  EXPECT_EQ(stored::Value(setting::MmeOutPort), "MME: default");
  TCopy next;
  ASSERT_TRUE(Boxes(next.StartUp()).empty()) << "no card notice";
  EXPECT_TRUE(Boxes(next.Do("started")).empty());
  EXPECT_EQ(next.Port(), "MultiMedia MME: default") << "the device it used before";
  EXPECT_TRUE(Boxes(next.Exit()).empty());
}
