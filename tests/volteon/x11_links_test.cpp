// Files reached through symbolic links, met on the X server as a user who
// keeps links meets them. The settings file is a link into a dotfiles
// folder: the Preferences' OK writes the file it names, and the link stays.
// An ensemble opened through a link (songs/current.ens naming
// projects/x.ens) and saved with Ctrl+S goes into the file the link names,
// its backup beside that file, and the link stays a link. Save As onto a
// link to a FIFO, a device or round in a loop writes nothing there and says
// why in the program's box; the work stays unsaved.
#include "src/base/inout.h"
#include "src/engine/module_types.h"
#include "src/mod/ensfile.h"
#include "src/mod/modfile.h"
#include "src/volteon/commands.h"
#include "src/volteon/prefs.h"
#include "tests/volteon/x11_screen.h"

#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace x11screen;

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The regular files below the folder that others than their owner may write.
std::vector<std::string> OpenToOthers(const std::string& folder) {
  std::vector<std::string> open;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022) != 0)
      open.push_back(e.path().string());
  }
  return open;
}

class Links : public Screen {
protected:
  // A new installation (the settings folder is the test program's, shared
  // by its tests): no ensemble of an earlier test to open again.
  void SetUp() override {
    oldMask_ = ::umask(022);
    Session::SetUp();
    if (HasFatalFailure()) return;
    DeleteSetting(TStr(setting::LastEnsPath));
    Begin();
  }
  void TearDown() override {
    Screen::TearDown();
    // The settings file back in its place for the next test, with what the
    // program's end wrote through the link.
    if (!keptAway_.empty()) fs::rename(keptAway_, SettingsFilePath().Std());
    ::umask(oldMask_);
  }

  // The settings file kept in a dotfiles folder, linked from its place.
  void SettingsInto(const std::string& dotfile) {
    const std::string settings = SettingsFilePath().Std();
    fs::rename(settings, dotfile);
    fs::create_symlink(dotfile, settings);
    keptAway_ = dotfile;
  }

  // What a save of the ensemble writes now.
  std::string EnsembleBytes() {
    TMemInOut s;
    KModulFile::WriteEnsemble(s, *Ens()->GetFiles());
    return std::string(s.Data().begin(), s.Data().end());
  }

  // System > Preferences... with the mouse; on the Ensembles page a click
  // on "Create backup file before saving" (unless it is ticked already),
  // then on OK: the OK writes the settings.
  void SwitchBackupsOn() {
    bool ran = false;
    skytest::ModalScript modal([&](QDialog& d) {
      ran = true;
      ASSERT_TRUE(x11real::Focus(&d)) << "the Preferences take the keyboard";
      auto* box = qobject_cast<QCheckBox*>(FindDlgControl(&d, prefs::kBackups));
      ASSERT_NE(box, nullptr);
      ASSERT_TRUE(x11real::WaitFor([&] { return box->isVisible(); }, kPatienceMs));
      ASSERT_EQ(box->isChecked(), KSModul::GetCreateBackups() != 0) << "the sheet shows what is in effect";
      if (!box->isChecked()) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect tick = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        x11real::Click(x11real::Global(box, tick.center()));
        ASSERT_TRUE(x11real::WaitFor([&] { return box->isChecked(); }, kPatienceMs)) << "the click ticks it";
      }
      ASSERT_NO_FATAL_FAILURE(ClickOk(d));
    });
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"System", "Preferences..."}));
    ASSERT_TRUE(ran) << "System > Preferences... opens the Preferences";
  }

  // File > Save Ensemble As... with the path chosen in its dialog.
  void SaveAs(const std::string& path) {
    const size_t asked = gui.FileDialogs().size();
    gui.QueueFileChoice(path);
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Save Ensemble As..."}));
    ASSERT_TRUE(x11real::WaitFor([&] { return gui.FileDialogs().size() > asked; }, kPatienceMs))
        << "Save As asks for the file";
  }

private:
  mode_t oldMask_ = 022;
  std::string keptAway_;
};

TEST_F(Links, AnEnsembleOpenedThroughALinkIsSavedIntoTheFileItNames) {
  // The settings file kept in a dotfiles folder, linked from its place.
  const std::string settings = SettingsFilePath().Std();
  const std::string dotfiles = home + "/dotfiles";
  fs::create_directories(dotfiles);
  SettingsInto(dotfiles + "/quorvex.conf");

  // projects/x.ens, as the program saves it, readable by the group only.
  const std::string projects = home + "/projects", songs = home + "/songs";
  fs::create_directories(projects);
  fs::create_directories(songs);
  const std::string file = projects + "/x.ens", link = songs + "/current.ens";
  ASSERT_NO_FATAL_FAILURE(SaveAs(file));
  ASSERT_TRUE(x11real::WaitFor([&] { return fs::exists(file); }, kPatienceMs)) << "Save As writes x.ens";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string first = Content(file);

  // Backups on, through the Preferences: the OK writes the dotfile.
  ASSERT_EQ(KSModul::GetCreateBackups(), 0) << "no backups in a new installation";
  ASSERT_EQ(Content(dotfiles + "/quorvex.conf").find("CreateBackups"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(SwitchBackupsOn());
  EXPECT_TRUE(fs::is_symlink(settings)) << "the settings file stays a link";
  EXPECT_NE(Content(dotfiles + "/quorvex.conf").find("\nint CreateBackups=1\n"), std::string::npos)
      << Content(dotfiles + "/quorvex.conf");
  EXPECT_EQ(Names(dotfiles), std::vector<std::string>{"quorvex.conf"});

  // File > Open of songs/current.ens, a link to ../projects/x.ens.
  fs::create_symlink("../projects/x.ens", link);
  const size_t asked = gui.FileDialogs().size();
  gui.QueueFileChoice(link);
  ASSERT_TRUE(x11real::Focus(MainFrame()));
  x11real::Tap("ctrl+o");
  ASSERT_TRUE(x11real::WaitFor([&] { return gui.FileDialogs().size() > asked; }, kPatienceMs))
      << "Ctrl+O asks for the file";
  ASSERT_TRUE(x11real::WaitFor([&] { return TopWnd() && Drawn(TopWnd()); }, kPatienceMs));
  Place(Canvas(), QRect(0, 0, 760, 520));
  ASSERT_TRUE(x11real::Focus(MainFrame()));

  // Work on it, and Ctrl+S.
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
  ASSERT_EQ(Ens()->IsClean(), 0);
  ASSERT_TRUE(x11real::Focus(MainFrame()));
  x11real::Tap("ctrl+s");
  ASSERT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "Ctrl+S saves";

  // The work is in x.ens, the old x.ens in its backup beside it.
  EXPECT_EQ(Content(file), EnsembleBytes());
  EXPECT_EQ(Content(projects + "/Backup of x.ens"), first);
  EXPECT_EQ(Names(projects), (std::vector<std::string>{"Backup of x.ens", "x.ens"}));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
      << "x.ens keeps its permissions";
  // The link is the link it was, alone in its folder.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), "../projects/x.ens");
  EXPECT_EQ(Names(songs), std::vector<std::string>{"current.ens"});
  // The program names the file as it was opened, and opens it so again.
  EXPECT_NE(x11real::TitleOnServer(MainFrame()).find("current.ens"), std::string::npos)
      << x11real::TitleOnServer(MainFrame());
  EXPECT_NE(Content(dotfiles + "/quorvex.conf").find("\nstr LastEnsPath=" + link + "\n"), std::string::npos)
      << Content(dotfiles + "/quorvex.conf");
  EXPECT_TRUE(fs::is_symlink(settings)) << "the settings file stays a link";
  EXPECT_EQ(OpenToOthers(home), std::vector<std::string>());
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

// Save As onto a link that leads to no regular file: nothing is written
// there and nothing takes its place; the program's box says why, naming
// the file, and the work stays unsaved.
TEST_F(Links, SaveAsOntoALinkToAPipeADeviceOrALoopSaysWhyAndWritesNothing) {
  const std::string dir = home + "/songs";
  fs::create_directories(dir);
  ASSERT_NE(Insert(kTypeSawtooth, TPnt(240, 40)), nullptr);
  ASSERT_EQ(Ens()->IsClean(), 0);
  const std::string notRegular = ".\nIt is not a regular file but a device, a pipe or a socket.";
  struct Case {
    const char* what;
    const char* link;   // below the folder
    std::string (*make)(const std::string& dir); // what the link names, or nothing when it cannot be made
    const char* named;  // the file the message names, below the folder
    std::string reason;
  };
  const Case cases[] = {
      {"a link to a FIFO", "piped.ens",
       [](const std::string& d) { return ::mkfifo((d + "/pipe").c_str(), 0666) == 0 ? d + "/pipe" : std::string(); },
       "pipe", notRegular},
      {"a link to a null device of the test's own", "nowhere.ens",
       [](const std::string& d) {
         const std::string null = d + "/null";
         return ::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 ? null : std::string();
       },
       "null", notRegular},
      {"a link that names itself", "loop.ens", [](const std::string& d) { return d + "/loop.ens"; }, "loop.ens",
       ".\nThe links that lead to it go round in a loop."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = c.make(dir);
    if (target.empty()) {
      std::printf("skipped: %s: it cannot be made here (%s)\n", c.what, std::strerror(errno));
      continue;
    }
    const std::string link = dir + "/" + c.link;
    fs::create_symlink(target, link);
    struct stat before {};
    ::lstat(target.c_str(), &before);
    const std::vector<std::string> names = Names(dir);
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0); // OK, the box's one button
    ASSERT_NO_FATAL_FAILURE(SaveAs(link));
    ASSERT_TRUE(x11real::WaitFor([&] { return gui.Boxes().size() > boxes; }, kPatienceMs)) << "the save says why";
    EXPECT_EQ(gui.Boxes().back().text, "Cannot write file " + dir + "/" + c.named + c.reason);
    EXPECT_EQ(gui.Boxes().size(), boxes + 1);
    EXPECT_EQ(Ens()->IsClean(), 0) << "the work stays unsaved";
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays";
    struct stat after {};
    ::lstat(target.c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode) << "what the link names stays what it was";
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    EXPECT_EQ(Names(dir), names) << "nothing made";
  }
  EXPECT_EQ(OpenToOthers(home), std::vector<std::string>());
}

} // namespace
