#include "src/base/settings.h"
#include "tests/common/savesafety.h"
#include "tests/common/testkit.h"
#include "tests/common/unwritable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Content(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each test opens a key of its own in the test program's settings folder.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenSettings(TStr(std::string("Test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    path_ = SettingsFilePath().Std();
  }
  // No store on the disk, and none read by this process: as at a first
  // start (what the process held is written first, then removed with it).
  void StartAfresh() {
    SetUp();
    fs::remove(path_);
    SetUp();
  }
  std::string path_;
};

TEST_F(SettingsTest, MissingValuesGiveTheDefaultAndCreateNothing) {
  EXPECT_EQ(ReadSettingInt(TStr("MainX"), 40), 40u);
  EXPECT_EQ(ReadSettingStr(TStr("LastEnsPath"), TStr("none")), TStr("none"));
  EXPECT_EQ(ReadSettingPnt(TStr("Pos"), TPnt(3, 4)), TPnt(3, 4));
  EXPECT_EQ(ReadSettingArea(TStr("Box"), TArea(1, 2, 3, 4)), TArea(1, 2, 3, 4));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsTest, ValuesKeepTheirKindAndNamesIgnoreCase) {
  WriteSettingInt(TStr("MainX"), 40);
  EXPECT_EQ(ReadSettingInt(TStr("MainX"), 0), 40u);
  EXPECT_EQ(ReadSettingInt(TStr("mainx"), 0), 40u);
  EXPECT_EQ(ReadSettingInt(TStr("MAINX"), 0), 40u);

  // A text replaced by an integer of the same name (in another case) is an
  // integer from then on, and the store holds it once.
  WriteSettingStr(TStr("AudioPort"), TStr("Null"));
  WriteSettingInt(TStr("audioport"), 7);
  EXPECT_EQ(ReadSettingInt(TStr("AudioPort"), 0), 7u);
  std::string stored = Content(path_);
  EXPECT_NE(stored.find("int audioport=7\n"), std::string::npos) << stored;
  EXPECT_EQ(stored.find("Null"), std::string::npos) << stored;

  // Kinds are not checked on reading: an integer read as text gives its
  // bytes up to the first zero, a text read as integer its first four bytes.
  WriteSettingInt(TStr("Num"), 0x00434241);
  EXPECT_EQ(ReadSettingStr(TStr("Num"), TStr("d")), TStr("ABC"));
  struct Case {
    const char* text;
    uint32_t value;
  };
  const Case cases[] = {{"a", 0x61}, {"ab", 0x6261}, {"abc", 0x636261}, {"abcd", 0x64636261}, {"abcdef", 0x64636261}};
  for (const Case& c : cases) {
    WriteSettingStr(TStr("Short"), TStr(c.text));
    EXPECT_EQ(ReadSettingInt(TStr("Short"), 99), c.value) << c.text;
  }
}

TEST_F(SettingsTest, TextsKeepEveryByte) {
  const std::string texts[] = {
      "/home/me/My Ensembles/Live.ens",
      "  leading and trailing  ",
      "a=b\\c\\\\d",
      std::string("line\nbreak\r\ttab\x7f"),
      "\xc3\xa9t\xe9 8-bit",
      "int X=1",
  };
  for (const std::string& t : texts) {
    WriteSettingStr(TStr("Text"), TStr(t));
    EXPECT_EQ(ReadSettingStr(TStr("Text"), TStr()).Std(), t);
  }
  // Names too.
  WriteSettingInt(TStr("odd=name\n"), 5);
  EXPECT_EQ(ReadSettingInt(TStr("ODD=NAME\n"), 0), 5u);
  // An empty text is stored, but reads as missing.
  WriteSettingStr(TStr("Empty"), TStr(""));
  EXPECT_EQ(ReadSettingStr(TStr("Empty"), TStr("default")), TStr("default"));
  EXPECT_EQ(ReadSettingInt(TStr("Empty"), 12), 12u);
}

TEST_F(SettingsTest, PointsAndAreas) {
  WriteSettingInt(TStr("PosX"), uint32_t(-5));
  EXPECT_EQ(ReadSettingPnt(TStr("Pos"), TPnt(1, 2)), TPnt(-5, 2)); // y from the default
  WriteSettingPnt(TStr("Main"), TPnt(-40, 1080));
  EXPECT_EQ(ReadSettingPnt(TStr("Main"), TPnt()), TPnt(-40, 1080));
  EXPECT_EQ(ReadSettingInt(TStr("MainY"), 0), 1080u);
  WriteSettingArea(TStr("EnsembleBox"), TArea(-10, -20, 300, 400));
  EXPECT_EQ(ReadSettingArea(TStr("EnsembleBox"), TArea()), TArea(-10, -20, 300, 400));
  EXPECT_EQ(ReadSettingInt(TStr("EnsembleBoxX1"), 0), 300u);
}

TEST_F(SettingsTest, DeleteRemovesTheValueInAnyCase) {
  WriteSettingInt(TStr("UndoMax"), 20);
  WriteSettingInt(TStr("UndoNo"), 3);
  DeleteSetting(TStr("UNDOMAX"));
  EXPECT_EQ(ReadSettingInt(TStr("UndoMax"), 9), 9u);
  EXPECT_EQ(ReadSettingInt(TStr("UndoNo"), 9), 3u);
  DeleteSetting(TStr("NotThere"));
  EXPECT_EQ(ReadSettingInt(TStr("UndoNo"), 9), 3u);
}

TEST_F(SettingsTest, GarbledLinesAreSkippedAndKept) {
  std::ofstream(path_, std::ios::binary) << "int A=1\n"
                                            "garbage without kind\n"
                                            "int B=notanumber\n"
                                            "int Big=4294967296\n"
                                            "str C=bad escape \\q\n"
                                            "str =no name\n"
                                            "int D=2\r\n"
                                            "str E=ok";
  EXPECT_EQ(ReadSettingInt(TStr("A"), 0), 1u);
  EXPECT_EQ(ReadSettingInt(TStr("B"), 7), 7u);
  EXPECT_EQ(ReadSettingInt(TStr("Big"), 7), 7u);
  EXPECT_EQ(ReadSettingStr(TStr("C"), TStr("dflt")), TStr("dflt"));
  EXPECT_EQ(ReadSettingInt(TStr("D"), 0), 2u);
  EXPECT_EQ(ReadSettingStr(TStr("E"), TStr()), TStr("ok"));
  WriteSettingInt(TStr("F"), 3);
  EXPECT_EQ(ReadSettingInt(TStr("A"), 0), 1u);
  EXPECT_EQ(ReadSettingInt(TStr("F"), 0), 3u);
  EXPECT_NE(Content(path_).find("garbage without kind\n"), std::string::npos);
}

TEST_F(SettingsTest, WritesGoThroughATemporaryFile) {
  // A temporary file that an interrupted run left behind changes nothing.
  WriteSettingStr(TStr("LastEnsPath"), TStr("/a/b.ens"));
  std::string leftover = path_ + ".tmp-AbC123";
  std::ofstream(leftover, std::ios::binary) << "int LastEnsPath=garbage\nstr Other=half writ";
  EXPECT_EQ(ReadSettingStr(TStr("LastEnsPath"), TStr()), TStr("/a/b.ens"));
  EXPECT_EQ(ReadSettingStr(TStr("Other"), TStr("none")), TStr("none"));
  for (int i = 0; i < 20; ++i) WriteSettingInt(TStr("UndoNo"), uint32_t(i));
  EXPECT_EQ(ReadSettingInt(TStr("UndoNo"), 99), 19u);
  EXPECT_EQ(ReadSettingStr(TStr("LastEnsPath"), TStr()), TStr("/a/b.ens"));
  // Only the store, its lock and the leftover are there: each write cleaned up after itself.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path()))
    if (e.path().string().rfind(path_, 0) == 0) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{path_, path_ + ".lock", leftover}));
}

TEST_F(SettingsTest, AKilledOrFailedWriteKeepsTheOldStore) {
  const std::string store = path_;
  // One value written, and several written in one batch (as at the program's
  // exit); what the process reads after the save, whether or not it reached
  // the disk.
  struct Save {
    std::function<void()> save;
    int32_t counter;
    const char* other;
    int32_t fillerLength;
  };
  const Save saves[] = {
      {[] { WriteSettingInt(TStr("Counter"), 2); }, 2, "-", 3000},
      {[] {
         TSettingsBatch batch;
         WriteSettingInt(TStr("Counter"), 2);
         WriteSettingStr(TStr("Other"), TStr("new"));
         DeleteSetting(TStr("Filler"));
       },
       2, "new", 0},
  };
  for (const Save& save : saves) {
    testkit::SaveUnderTest s;
    s.target = store;
    // A store of several write pieces.
    s.putOld = [&] {
      fs::remove(store);
      WriteSettingStr(TStr("Filler"), TStr(std::string(3000, 'f')));
      WriteSettingInt(TStr("Counter"), 1);
    };
    TSettingsWrites writes;
    s.save = [&] {
      writes = TSettingsWrites();
      save.save();
    };
    testkit::CheckKilledSaves(s);
    // A full disk leaves the file as it was (the check looks at it) and says
    // nothing itself; the process goes on with the values it wrote, and
    // learns that they are not on the disk, and why.
    testkit::ScriptedHost host;
    testkit::CheckFullDiskSaves(s, [&](bool threw) {
      return !threw && writes.Failed() && writes.Reason() == TStr("There is not enough space on the disk.") &&
             ReadSettingInt(TStr("Counter"), 0) == uint32_t(save.counter) &&
             ReadSettingStr(TStr("Other"), TStr("-")) == TStr(save.other) &&
             ReadSettingStr(TStr("Filler"), TStr()).Length() == save.fillerLength;
    });
  }
}

// The settings folder becomes unwritable while the program runs: a write
// fails, and says why; the process reads the values it wrote all the same
// (they are in effect), and every other value as the file held it, even one
// it never asked for (a plain file where the folder should be cannot be
// read); the file keeps what it held, and the next write that can succeed,
// even of a value the file holds already, puts the failed ones on the disk
// with its own, never a default over a value the file kept. A folder that
// is gone is made again, with everything the file held.
TEST_F(SettingsTest, AFailedWriteIsHeldUntilAWriteSucceeds) {
  const std::string header = "# Quorvex settings: one value a line, \"int NAME=NUMBER\" or \"str NAME=TEXT\".\n";
  for (const unwritable::Way* row : unwritable::Ways()) {
    const unwritable::Way& way = *row;
    SCOPED_TRACE(way.name);
    StartAfresh();
    WriteSettingInt(TStr("A"), 1);
    WriteSettingInt(TStr("B"), 1);
    // A value another copy kept, which this process never asks for until
    // the store cannot be read.
    std::ofstream(path_, std::ios::app) << "int Unasked=7\n";
    EXPECT_EQ(ReadSettingInt(TStr("A"), 0), 1u);
    const std::string before = Content(path_);
    testkit::ScriptedHost host; // the store itself shows nothing
    {
      unwritable::Spoiled spoiled(way.how);
      EXPECT_EQ(ReadSettingInt(TStr("Unasked"), 0), 7u) << "as the file held it";
      EXPECT_EQ(ReadSettingInt(TStr("Never"), 9), 9u) << "a default: no read held it";
      TSettingsWrites one;
      EXPECT_FALSE(WriteSettingInt(TStr("A"), 2));
      EXPECT_TRUE(one.Failed());
      EXPECT_EQ(one.Reason(), TStr(way.reason));
      EXPECT_EQ(ReadSettingInt(TStr("A"), 0), 2u) << "in effect for this run";
      EXPECT_EQ(ReadSettingInt(TStr("Unasked"), 0), 7u);
      EXPECT_TRUE(SettingWaits(TStr("a")));
      EXPECT_FALSE(SettingWaits(TStr("Unasked")));
      // A write of what the file holds already tries again, and fails again.
      TSettingsWrites same;
      EXPECT_FALSE(WriteSettingInt(TStr("B"), 1));
      EXPECT_TRUE(same.Failed());
      // A batch's one write fails at its end; the caller learns it there.
      TSettingsWrites batched;
      {
        TSettingsBatch batch;
        EXPECT_TRUE(WriteSettingStr(TStr("C"), TStr("held")));
        DeleteSetting(TStr("B"));
        EXPECT_FALSE(batched.Failed()) << "nothing written yet";
      }
      EXPECT_TRUE(batched.Failed());
      EXPECT_EQ(ReadSettingStr(TStr("C"), TStr()), TStr("held"));
      EXPECT_EQ(ReadSettingInt(TStr("B"), 9), 9u);
      spoiled.Mend();
      EXPECT_EQ(Content(path_), before) << "the file as it was";
    }
    // The folder is back: the next write puts everything the process holds.
    TSettingsWrites mended;
    EXPECT_TRUE(WriteSettingInt(TStr("A"), 2));
    EXPECT_FALSE(mended.Failed());
    EXPECT_FALSE(SettingWaits(TStr("A")));
    EXPECT_EQ(Content(path_), header + "int A=2\nint Unasked=7\nstr C=held\n");
    EXPECT_TRUE(host.Boxes().empty());
  }
  // A folder, or the file alone, removed while the program runs: the values
  // read as the file held them, and the next write puts them back with its
  // own, the folder made again.
  const std::string folder = fs::path(path_).parent_path().string();
  const std::string kept = Content(path_);
  for (bool wholeFolder : {true, false}) {
    SCOPED_TRACE(wholeFolder ? "the folder removed" : "the file removed");
    if (wholeFolder) fs::rename(folder, folder + ".gone");
    else fs::remove(path_);
    EXPECT_EQ(ReadSettingInt(TStr("Unasked"), 0), 7u);
    EXPECT_EQ(ReadSettingStr(TStr("C"), TStr()), TStr("held"));
    TSettingsWrites made;
    EXPECT_TRUE(WriteSettingInt(TStr("A"), 2)) << "what the file held";
    EXPECT_FALSE(made.Failed());
    EXPECT_EQ(Content(path_), kept);
    if (wholeFolder) {
      fs::remove_all(folder + ".gone");
    }
  }
}

// A failed write of an action is told once, in the program's words: what
// could not be kept, the settings file, the reason; a write that succeeds
// tells nothing.
TEST_F(SettingsTest, AFailedWriteIsToldOnceWithTheFileAndTheReason) {
  testkit::ScriptedHost host;
  {
    TSettingsWrites writes;
    WriteSettingInt(TStr("A"), 1);
    EXPECT_FALSE(writes.TellIfFailed("the preferences"));
  }
  EXPECT_TRUE(host.Boxes().empty());
  {
    unwritable::Spoiled spoiled(unwritable::How::kFullDisk);
    TSettingsWrites writes;
    WriteSettingInt(TStr("A"), 2);
    WriteSettingInt(TStr("B"), 3);
    host.QueueAnswer(0);
    EXPECT_TRUE(writes.TellIfFailed("the preferences"));
  }
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].text, "Volteon could not keep the preferences in its settings file\n" + path_ +
                                      "\nThere is not enough space on the disk.\n\nThe new values are in effect "
                                      "until Volteon ends. They are written to the file as soon as a later write of "
                                      "the settings succeeds (another OK, or the end of Volteon).");
  EXPECT_EQ(host.Boxes()[0].caption, "Volteon");
  EXPECT_EQ(host.Boxes()[0].kind, 0) << "OK alone";
  // An earlier failure is not this action's to tell once its values reached the disk.
  TSettingsWrites later;
  WriteSettingInt(TStr("C"), 4);
  EXPECT_FALSE(later.TellIfFailed("the preferences"));
  // Nor is a failure of this action that a later write of it mended.
  TSettingsWrites mended;
  {
    unwritable::Spoiled spoiled(unwritable::How::kFullDisk);
    WriteSettingInt(TStr("D"), 5);
  }
  WriteSettingInt(TStr("E"), 6);
  EXPECT_FALSE(mended.TellIfFailed("the preferences"));
  EXPECT_EQ(host.Boxes().size(), 1u);

  // At the program's end, changes that no write could put on the disk are
  // told once, by what they belong to, with the file and why; nothing is
  // told when the file holds what is held, or once a write has put it there.
  EXPECT_FALSE(TellSettingsLostAtEnd()) << "everything is on the disk";
  {
    unwritable::Spoiled spoiled(unwritable::How::kFileForFolder);
    EXPECT_FALSE(WriteSettingInt(TStr("E"), 6));
    EXPECT_FALSE(TellSettingsLostAtEnd()) << "the value the file holds is not lost";
    WriteSettingInt(TStr(setting::MainX), 40);
    WriteSettingStr(MidiInSettingName(1), TStr("14:0"));
    WriteSettingInt(TStr(setting::MmeOutDelay), 50);
    WriteSettingInt(TStr(setting::UndoEnabled), 1);
    host.QueueAnswer(0);
    EXPECT_TRUE(TellSettingsLostAtEnd());
  }
  ASSERT_EQ(host.Boxes().size(), 2u);
  EXPECT_EQ(host.Boxes()[1].text, "Volteon could not keep the preferences, the sound settings, the MIDI ports and the "
                                  "places of the windows and tool boxes in its settings file\n" +
                                      path_ +
                                      "\nA file stands where its folder should be.\n\nThese changes are lost as "
                                      "Volteon ends: its next start uses what the file holds.");
  EXPECT_EQ(host.Boxes()[1].kind, 0) << "OK alone";
  WriteSettingInt(TStr("F"), 7);
  EXPECT_FALSE(TellSettingsLostAtEnd()) << "written since";
  EXPECT_EQ(host.Boxes().size(), 2u);
}

// The settings file as a symbolic link, as users keep it: in a dotfiles
// folder, or sent to the null device to keep nothing. A write goes where
// the link leads and the link stays; a null device keeps nothing and says
// nothing; what is no regular file (a FIFO) or no way (a loop) is refused
// and told, with the values in effect all the same.
TEST_F(SettingsTest, AStoreThatIsALinkIsKeptWhereTheLinkLeads) {
  const std::string header = "# Quorvex settings: one value a line, \"int NAME=NUMBER\" or \"str NAME=TEXT\".\n";
  const mode_t oldMask = ::umask(022);
  enum class Then { kKept, kKeptNothing, kRefused };
  int noDevice = 0; // why no device node could be made
  struct Case {
    const char* what;
    // Makes what the link names in the dotfiles folder; answers its path,
    // or nothing when it cannot be made here.
    std::function<std::string(const std::string& dotfiles)> make;
    Then then;
    uint32_t mode;      // of the kept file afterwards
    const char* reason; // told when refused
  };
  const Case cases[] = {
      {"a file in a dotfiles folder",
       [&](const std::string& d) {
         std::ofstream(d + "/quorvex.conf") << header << "# mine\nint MainX=10\nstr Other=kept\n";
         ::chmod((d + "/quorvex.conf").c_str(), 0640);
         return d + "/quorvex.conf";
       },
       Then::kKept, 0640, nullptr},
      {"a dotfile not made yet", [](const std::string& d) { return d + "/quorvex.conf"; }, Then::kKept, 0600, nullptr},
      {"a null device",
       [&](const std::string& d) {
         const std::string null = d + "/null";
         if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 && ::chmod(null.c_str(), 0666) == 0)
           return null;
         noDevice = errno;
         return std::string();
       },
       Then::kKeptNothing, 0, nullptr},
      {"a FIFO",
       [](const std::string& d) {
         EXPECT_EQ(::mkfifo((d + "/pipe").c_str(), 0666), 0);
         return d + "/pipe";
       },
       Then::kRefused, 0, "It is not a regular file but a device, a pipe or a socket."},
      {"a link that leads back to it",
       [this](const std::string&) { return path_; }, Then::kRefused, 0,
       "The links that lead to it go round in a loop."},
  };
  const std::string key = std::string("Test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dotfiles = testkit::TempDir("dotfiles");
    const std::string target = c.make(dotfiles);
    if (target.empty()) {
      // Without CAP_MKNOD no device node of the test's own can be made; the
      // machine's own null device is never written at.
      std::printf("skipped: %s: no device node can be made here (%s)\n", c.what, std::strerror(noDevice));
      continue;
    }
    fs::remove(path_);
    fs::create_symlink(target, path_);
    OpenSettings(TStr(key));
    const std::string was = c.then == Then::kKept && fs::exists(target) ? Content(target) : std::string();
    struct stat before {};
    ::lstat(target.c_str(), &before);
    testkit::ScriptedHost host; // the store itself shows nothing
    TSettingsWrites writes;
    EXPECT_EQ(WriteSettingInt(TStr("MainX"), 40), c.then != Then::kRefused);
    {
      TSettingsBatch batch;
      WriteSettingStr(TStr("EditorPath"), TStr("/usr/bin/editor"));
      WriteSettingInt(TStr("MainY"), 50);
    }
    EXPECT_EQ(writes.Failed(), c.then == Then::kRefused);
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_TRUE(fs::is_symlink(path_)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(path_).string(), target);
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    switch (c.then) {
    case Then::kKept:
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      EXPECT_EQ(Content(target), (was.empty() ? header : was.substr(0, was.find("int MainX"))) +
                                     "int MainX=40\n" + (was.empty() ? "" : "str Other=kept\n") +
                                     "str EditorPath=/usr/bin/editor\nint MainY=50\n");
      EXPECT_EQ(ReadSettingInt(TStr("MainX"), 0), 40u);
      break;
    case Then::kKeptNothing:
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device stays";
      EXPECT_EQ(st.st_rdev, before.st_rdev);
      EXPECT_EQ(st.st_mode & 07777, 0666u);
      // Kept nowhere, but what this run set holds until it ends.
      EXPECT_EQ(ReadSettingInt(TStr("MainX"), 7), 40u) << "in effect for this run";
      EXPECT_EQ(ReadSettingStr(TStr("EditorPath"), TStr("none")), TStr("/usr/bin/editor"));
      break;
    case Then::kRefused:
      EXPECT_EQ(writes.Reason(), TStr(c.reason));
      EXPECT_EQ(st.st_mode, before.st_mode) << "it stays what it was";
      EXPECT_EQ(ReadSettingInt(TStr("MainX"), 0), 40u) << "in effect for this run";
      break;
    }
    // Nothing made that others may write, nothing made in the dotfiles
    // folder but the file itself.
    for (const std::string& folder : {dotfiles, fs::path(path_).parent_path().string()})
      for (const auto& e : fs::directory_iterator(folder)) {
        if (folder != dotfiles && e.path().string().rfind(path_, 0) != 0) continue; // another test's
        struct stat any;
        ASSERT_EQ(::lstat(e.path().c_str(), &any), 0);
        if (S_ISREG(any.st_mode)) {
          EXPECT_EQ(any.st_mode & 022, 0u) << e.path();
        }
        if (folder == dotfiles) {
          EXPECT_EQ(e.path().string(), target);
        }
      }
    // The changes a refused write holds go with the key.
    OpenSettings(TStr(key + " after"));
    fs::remove(path_);
    OpenSettings(TStr(key));
  }
  ::umask(oldMask);
}

std::string KeyOfThisTest() {
  return std::string("Test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The n-th value that copy p writes, and its name.
TStr CopyValueName(int p, int n) { return FormatStr("P%dV%d", p, n); }
uint32_t CopyValue(int p, int n) { return uint32_t(p * 100000 + n); }

// Two copies of the program on this test's key at once, each a process that
// opens the key afresh and writes its values; then every value of both is
// in the store.
void CheckTwoCopiesLoseNothing(int values, const std::function<void(int p)>& writeValues) {
  const std::string key = KeyOfThisTest();
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      OpenSettings(TStr(key));
      writeValues(p);
      std::_Exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int missing = 0;
  for (int p = 0; p < 2; ++p)
    for (int n = 0; n < values; ++n) missing += ReadSettingInt(CopyValueName(p, n), 0xFFFFFFFFu) != CopyValue(p, n);
  EXPECT_EQ(missing, 0);
}

TEST_F(SettingsTest, TwoProcessesWritingOneKeyLoseNothing) {
  constexpr int kValues = 1000;
  CheckTwoCopiesLoseNothing(kValues, [](int p) {
    for (int n = 0; n < kValues; ++n) WriteSettingInt(CopyValueName(p, n), CopyValue(p, n));
  });
}

TEST_F(SettingsTest, ValuesSurviveANewProcess) {
  WriteSettingInt(TStr("MainX"), 40);
  WriteSettingStr(TStr("InstrDir"), TStr("/lib/Instr"));
  const std::string key = std::string("Test ") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // The child opens the key afresh, checks what the parent wrote and adds a value.
  EXPECT_EXIT(
      {
        OpenSettings(TStr(key));
        bool ok = ReadSettingInt(TStr("mainx"), 0) == 40 && ReadSettingStr(TStr("INSTRDIR"), TStr()) == TStr("/lib/Instr");
        WriteSettingInt(TStr("FromChild"), 77);
        std::_Exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadSettingInt(TStr("FromChild"), 0), 77u);
}

// Another running copy of the program on the same key: a process of its own,
// made before this one holds anything of the store, that opens the key and
// does its work when told to.
class TOtherCopy {
public:
  TOtherCopy(const std::string& key, const std::function<void()>& work) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char go = 0;
      if (::read(fds[0], &go, 1) != 1) std::_Exit(4);
      OpenSettings(TStr(key));
      work();
      std::_Exit(0);
    }
    ::close(fds[0]);
    go_ = fds[1];
  }
  ~TOtherCopy() {
    if (go_ >= 0) Run();
  }
  // Lets it work; true when it ended well.
  bool Run() {
    EXPECT_EQ(::write(go_, "g", 1), 1);
    ::close(go_);
    go_ = -1;
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

private:
  pid_t pid_ = -1;
  int go_ = -1;
};

// This process has read the store (and keeps what it read); then the store
// changes behind its back. Each way of changing it is seen at the next read,
// and the next write keeps what the change brought.
TEST_F(SettingsTest, AStoreChangedBehindOurBackIsReadAgain) {
  const std::string key = KeyOfThisTest();
  // Another copy is started before this process holds a change it could not
  // write: the change is this process's alone.
  auto byAnotherCopy = [&](std::function<void()> work) {
    return [key, work] {
      auto copy = std::make_shared<TOtherCopy>(key, work);
      return std::function<void()>([copy] { EXPECT_TRUE(copy->Run()); });
    };
  };
  auto byHand = [](std::function<void()> edit) { return [edit] { return edit; }; };
  struct Case {
    const char* how;
    // Makes ready the change that turns A=1 into A=2 and adds B=5.
    std::function<std::function<void()>()> prepare;
  };
  const Case cases[] = {
      {"another copy writes", byAnotherCopy([] {
         WriteSettingInt(TStr("a"), 2);
         WriteSettingInt(TStr("B"), 5);
       })},
      {"another copy writes in a batch", byAnotherCopy([] {
         TSettingsBatch batch;
         WriteSettingInt(TStr("A"), 2);
         WriteSettingInt(TStr("B"), 5);
       })},
      // Replaced by a file of the same size and the same modification time:
      // only which file the name leads to tells the change.
      {"replaced by a file of the same size and time", byHand([&] {
         const std::string old = Content(path_);
         std::string changed = old;
         changed.replace(changed.find("int A=1"), 7, "int A=2");
         changed.replace(changed.find("int B=0"), 7, "int B=5");
         const std::string temp = path_ + ".edit";
         std::ofstream(temp, std::ios::binary) << changed;
         fs::last_write_time(temp, fs::last_write_time(path_));
         fs::rename(temp, path_);
       })},
      {"edited in place", byHand([&] {
         std::string changed = Content(path_);
         changed.replace(changed.find("int A=1"), 7, "int A=2");
         changed.replace(changed.find("int B=0"), 7, "int B=5\nstr Added=by hand");
         std::ofstream(path_, std::ios::binary | std::ios::trunc) << changed;
       })},
  };
  for (const Case& c : cases) {
    // The next access is a write, or a read; this process holds a change
    // whose write failed (a full disk, now mended), or none.
    for (bool writeFirst : {true, false}) {
      for (bool held : {false, true}) {
        SCOPED_TRACE(std::string(c.how) + (writeFirst ? ", then a write" : ", then a read") +
                     (held ? ", a failed change held" : ""));
        StartAfresh();
        WriteSettingInt(TStr("A"), 1);
        WriteSettingInt(TStr("B"), 0);
        const std::function<void()> change = c.prepare();
        if (held) {
          unwritable::Spoiled full(unwritable::How::kFullDisk);
          ASSERT_FALSE(WriteSettingInt(TStr("H"), 7));
        }
        ASSERT_EQ(ReadSettingInt(TStr("A"), 0), 1u);
        change();
        if (writeFirst) {
          // It goes on top of the changed store, with what this process holds.
          WriteSettingInt(TStr("C"), 3);
          const std::string stored = Content(path_);
          EXPECT_NE(stored.find("=2\n"), std::string::npos) << stored;
          EXPECT_NE(stored.find("int B=5\n"), std::string::npos) << stored;
          EXPECT_NE(stored.find("int C=3\n"), std::string::npos) << stored;
          EXPECT_EQ(stored.find("int H=7\n") != std::string::npos, held) << stored;
        } else {
          EXPECT_EQ(ReadSettingInt(TStr("A"), 0), 2u);
          EXPECT_EQ(ReadSettingInt(TStr("B"), 0), 5u);
          EXPECT_EQ(ReadSettingInt(TStr("H"), 0), held ? 7u : 0u);
        }
      }
    }
  }
  // A store removed behind our back reads as it was last read: the next
  // write puts it back with its own change, never a default in place of a
  // value it held.
  DeleteSetting(TStr("H"));
  const std::string last = Content(path_);
  fs::remove(path_);
  EXPECT_EQ(ReadSettingInt(TStr("A"), 9), 2u);
  WriteSettingInt(TStr("D"), 4);
  EXPECT_EQ(ReadSettingInt(TStr("B"), 9), 5u);
  EXPECT_EQ(ReadSettingInt(TStr("D"), 0), 4u);
  EXPECT_EQ(Content(path_), last + "int D=4\n");
}

TEST_F(SettingsTest, ABatchWritesOnceWhenItEnds) {
  const std::string key = KeyOfThisTest();
  WriteSettingInt(TStr("Kept"), 1);
  WriteSettingInt(TStr("Gone"), 2);
  const std::string before = Content(path_);
  // It writes while this process holds a batch; it sees none of the held
  // values, and its own stay.
  TOtherCopy other(key, [] {
    if (ReadSettingInt(TStr("MainX"), 0) != 0 || ReadSettingInt(TStr("Gone"), 0) != 2) std::_Exit(3);
    WriteSettingInt(TStr("FromOther"), 7);
    WriteSettingInt(TStr("Kept"), 5);
  });
  {
    TSettingsBatch outer;
    {
      TSettingsBatch inner;
      WriteSettingInt(TStr("MainX"), 40);
      WriteSettingStr(TStr("LastEnsPath"), TStr("/a/b.ens"));
    }
    DeleteSetting(TStr("GONE"));
    WriteSettingInt(TStr("mainx"), 41);
    // This process reads what the batch holds at once; the store has not changed yet.
    EXPECT_EQ(ReadSettingInt(TStr("MainX"), 0), 41u);
    EXPECT_EQ(ReadSettingInt(TStr("Gone"), 9), 9u);
    EXPECT_EQ(Content(path_), before);
    EXPECT_TRUE(other.Run());
  }
  const std::string header = "# Quorvex settings: one value a line, \"int NAME=NUMBER\" or \"str NAME=TEXT\".\n";
  EXPECT_EQ(Content(path_), header + "int Kept=5\nint FromOther=7\nint mainx=41\nstr LastEnsPath=/a/b.ens\n");
  // Writing what the store holds, or deleting what it does not hold, leaves
  // the file alone, in a batch or not.
  const auto inode = [&] {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    return st.st_ino;
  };
  const auto unchanged = inode();
  {
    TSettingsBatch batch;
    DeleteSetting(TStr("NotThere"));
    WriteSettingInt(TStr("Kept"), 5);
  }
  WriteSettingStr(TStr("LastEnsPath"), TStr("/a/b.ens"));
  DeleteSetting(TStr("Gone"));
  EXPECT_EQ(inode(), unchanged);
  WriteSettingStr(TStr("LastEnsPath"), TStr("/a/c.ens"));
  EXPECT_NE(inode(), unchanged);
}

TEST_F(SettingsTest, AHandEditedStoreKeepsItsOrder) {
  const std::string header = "# Quorvex settings: one value a line, \"int NAME=NUMBER\" or \"str NAME=TEXT\".\n";
  std::ofstream(path_, std::ios::binary) << "int A=1\nint Dup=1\nstr X=x\nint a=2\nnonsense\nint dup=2\nint  A=3\nint A=4\r\n";
  // The last value of a name counts; a write puts one value in the place of the first.
  EXPECT_EQ(ReadSettingInt(TStr("A"), 0), 4u);
  WriteSettingInt(TStr("a"), 5);
  EXPECT_EQ(Content(path_), header + "int a=5\nint Dup=1\nstr X=x\nnonsense\nint dup=2\nint  A=3\n");
  // Values deleted and written again go to the end, in the order written.
  for (int i = 0; i < 6; ++i) WriteSettingInt(TStr(FormatStr("V%d", i)), uint32_t(i));
  for (int i = 0; i < 6; ++i) DeleteSetting(TStr(FormatStr("v%d", i)));
  DeleteSetting(TStr("X"));
  WriteSettingInt(TStr("V1"), 11);
  WriteSettingStr(TStr("X"), TStr("y"));
  EXPECT_EQ(Content(path_), header + "int a=5\nint Dup=1\nnonsense\nint dup=2\nint  A=3\nint V1=11\nstr X=y\n");
  EXPECT_EQ(ReadSettingInt(TStr("V0"), 99), 99u);
  EXPECT_EQ(ReadSettingInt(TStr("V1"), 99), 11u);
  EXPECT_EQ(ReadSettingStr(TStr("x"), TStr()), TStr("y"));
  // A name held twice all along is still read from its last line and written in place of its first.
  EXPECT_EQ(ReadSettingInt(TStr("DUP"), 0), 2u);
  WriteSettingInt(TStr("Dup"), 3);
  EXPECT_EQ(Content(path_), header + "int a=5\nint Dup=3\nnonsense\nint  A=3\nint V1=11\nstr X=y\n");
  // A value without a name never reads back; its line stays as one that does not parse.
  WriteSettingInt(TStr(""), 6);
  EXPECT_EQ(ReadSettingInt(TStr(""), 99), 99u);
  EXPECT_EQ(ReadSettingInt(TStr("A"), 0), 5u);
}

// Two copies that write in batches (as each does at its exit) while the
// other writes: no value of either is lost.
TEST_F(SettingsTest, TwoProcessesWritingInBatchesLoseNothing) {
  constexpr int kBatches = 30, kPerBatch = 10;
  CheckTwoCopiesLoseNothing(kBatches * kPerBatch, [](int p) {
    for (int b = 0; b < kBatches; ++b) {
      TSettingsBatch batch;
      for (int n = b * kPerBatch; n < (b + 1) * kPerBatch; ++n) {
        WriteSettingInt(CopyValueName(p, n), CopyValue(p, n));
        if (ReadSettingInt(CopyValueName(p, n), 0) != CopyValue(p, n)) std::_Exit(3);
      }
    }
  });
}

// Points the store at another folder for the life of the object.
class SettingsFolder {
public:
  explicit SettingsFolder(const std::string& folder) : old_(std::getenv("QUORVEX_SETTINGS_DIR")) {
    setenv("QUORVEX_SETTINGS_DIR", folder.c_str(), 1);
  }
  ~SettingsFolder() {
    setenv("QUORVEX_SETTINGS_DIR", old_.c_str(), 1);
    OpenSettings(TStr("Restored"));
  }
private:
  std::string old_;
};

// A folder that cannot be made at the start: reads give their defaults, and
// what the process writes is held (it reads it back) without a message
// from the store; the writer learns why it is not on the disk.
TEST(SettingsStore, AFolderThatCannotBeMadeHoldsTheWritesWithoutAMessage) {
  testkit::ScriptedHost host; // any message box would fail the test
  std::string blocker = testkit::TempDir("blocked") + "/file";
  std::ofstream(blocker) << "not a folder";
  SettingsFolder folder(blocker + "/Orvanta");
  OpenSettings(TStr("Quorvex"));
  EXPECT_EQ(ReadSettingInt(TStr("MainY"), 12), 12u);
  TSettingsWrites writes;
  EXPECT_FALSE(WriteSettingInt(TStr("MainX"), 40));
  EXPECT_FALSE(WriteSettingStr(TStr("TmpDir"), TStr("/tmp")));
  EXPECT_TRUE(writes.Failed());
  EXPECT_EQ(writes.Reason(), TStr("A file stands where its folder should be."));
  EXPECT_EQ(ReadSettingInt(TStr("MainX"), 12), 40u);
  EXPECT_EQ(ReadSettingStr(TStr("TmpDir"), TStr("d")), TStr("/tmp"));
  DeleteSetting(TStr("MainX"));
  EXPECT_EQ(ReadSettingInt(TStr("MainX"), 12), 12u);
  EXPECT_FALSE(fs::exists(blocker + "/Orvanta"));
}

TEST(SettingsStore, FolderIsCreatedAndTheKeyNamesItsFile) {
  std::string base = testkit::TempDir("made") + "/a/b";
  SettingsFolder folder(base);
  OpenSettings(TStr("Quorvex\\1.0/../x"));
  EXPECT_TRUE(fs::is_directory(base));
  WriteSettingInt(TStr("MainW"), 600);
  // The key cannot lead out of the folder.
  EXPECT_EQ(fs::path(SettingsFilePath().Std()).parent_path().string(), base);
  EXPECT_TRUE(fs::exists(SettingsFilePath().Std()));
}

// A run writes only what it changed. The user's file (a comment, a key of
// their own) is opened afresh, as a start opens it; the run reads, writes,
// and the file shows what reached it.
const char kHeader[] = "# Quorvex settings: one value a line, \"int NAME=NUMBER\" or \"str NAME=TEXT\".\n";
const char kUsersFile[] = "# kept by hand\nint UndoEnabled=1\nint UndoMax=25\nstr AudioPort=AudioWerk\nstr Own=mine\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A window's place as the program writes it: its four numbers, one value.
void WritePlace(int32_t x, int32_t y, int32_t w, int32_t h) {
  TSettingsGroup place;
  WriteSettingInt(TStr(setting::MainX), uint32_t(x));
  WriteSettingInt(TStr(setting::MainY), uint32_t(y));
  WriteSettingInt(TStr(setting::MainW), uint32_t(w));
  WriteSettingInt(TStr(setting::MainH), uint32_t(h));
}
// Read as the start reads it, with the defaults 20, 20, 400, 300.
void ReadPlace() {
  ReadSettingInt(TStr(setting::MainX), 20);
  ReadSettingInt(TStr(setting::MainY), 20);
  ReadSettingInt(TStr(setting::MainW), 400);
  ReadSettingInt(TStr(setting::MainH), 300);
}
// The recent files as the program reads them (up to the first empty one)
// and writes them: the whole list, its old lines past its end deleted.
void ReadList() {
  for (int n = 1; n <= 8 && !ReadSettingStr(FormatStr("File%d", n), TStr()).IsEmpty(); ++n) {
  }
}
void WriteList(const std::vector<const char*>& paths) {
  TSettingsGroup list;
  for (int n = 1; n <= 8; ++n) DeleteSetting(FormatStr("File%d", n));
  for (size_t i = 0; i < paths.size(); ++i) WriteSettingStr(FormatStr("File%d", int(i) + 1), TStr(paths[i]));
}

class RunWrites : public SettingsTest {
protected:
  // The user's file, and a new run on it.
  void StartOnUsersFile() {
    StartAfresh();
    std::ofstream(path_, std::ios::binary) << kUsersFile;
    SetUp();
  }

public:
  // No file, and none read by this run: a first start.
  void StartAfresh() { SettingsTest::StartAfresh(); }
  // Another copy of the program, or the user with an editor, changes a line.
  void ChangedMeanwhile(const std::string& from, const std::string& to) {
    std::ofstream(path_ + ".edit", std::ios::binary) << Replaced(Content(path_), from, to);
    fs::rename(path_ + ".edit", path_);
  }
};

TEST_F(RunWrites, AValueWrittenBackAsTheRunReadItLeavesTheFileAlone) {
  const std::string users = kUsersFile;
  struct Case {
    const char* what;
    std::function<void(RunWrites&)> run;
    std::string after; // the file afterwards
  };
  const Case cases[] = {
      {"a value read and written back",
       [](RunWrites&) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::UndoEnabled), 0), 1u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoEnabled), 1));
       },
       users},
      {"a default given for a missing value, written back: kept where the file holds none",
       [](RunWrites&) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::MaxUsage), 95), 95u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::MaxUsage), 95));
         ASSERT_EQ(ReadSettingStr(TStr(setting::TmpDir), TStr("/tmp")), TStr("/tmp"));
         EXPECT_TRUE(WriteSettingStr(TStr(setting::TmpDir), TStr("/tmp")));
       },
       kHeader + users + "int MaxUsage=95\nstr TmpDir=/tmp\n"},
      {"a default given for a missing value, written back after another copy kept one: the other copy's stays",
       [](RunWrites& t) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::MaxUsage), 95), 95u);
         t.ChangedMeanwhile("str Own=mine\n", "str Own=mine\nint MaxUsage=250\n");
         EXPECT_TRUE(WriteSettingInt(TStr(setting::MaxUsage), 95));
       },
       users + "int MaxUsage=250\n"},
      {"a default the run wrote where the file held none, then deleted by the run: gone again",
       [](RunWrites&) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::MaxUsage), 95), 95u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::MaxUsage), 95));
         DeleteSetting(TStr(setting::MaxUsage));
       },
       kHeader + users},
      {"a value the run emptied reads as none: the default it then writes back fills it",
       [](RunWrites&) {
         EXPECT_TRUE(WriteSettingStr(TStr(setting::AudioPort), TStr()));
         ASSERT_EQ(ReadSettingStr(TStr(setting::AudioPort), TStr("MultiMedia")), TStr("MultiMedia"));
         EXPECT_TRUE(WriteSettingStr(TStr(setting::AudioPort), TStr("MultiMedia")));
       },
       kHeader + Replaced(users, "str AudioPort=AudioWerk", "str AudioPort=MultiMedia")},
      {"a missing value read and deleted",
       [](RunWrites&) {
         ReadSettingStr(TStr("File1"), TStr());
         DeleteSetting(TStr("File1"));
       },
       users},
      {"a list written anew in a batch, as it was read: each value deleted, then written",
       [](RunWrites&) {
         ASSERT_EQ(ReadSettingStr(TStr(setting::AudioPort), TStr()), TStr("AudioWerk"));
         TSettingsBatch batch;
         DeleteSetting(TStr(setting::AudioPort));
         WriteSettingStr(TStr(setting::AudioPort), TStr("AudioWerk"));
       },
       users},
      {"a value read, changed by another copy, written back: the other copy's stays",
       [](RunWrites& t) {
         ASSERT_EQ(ReadSettingFlag(TStr(setting::UndoEnabled), 0), 1);
         t.ChangedMeanwhile("int UndoEnabled=1", "int UndoEnabled=0");
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoEnabled), 1));
       },
       Replaced(users, "int UndoEnabled=1", "int UndoEnabled=0")},
      {"a value changed",
       [](RunWrites&) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::UndoMax), 20), 25u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 30));
       },
       kHeader + Replaced(users, "int UndoMax=25", "int UndoMax=30")},
      {"a value changed, then set back to the old one after another copy changed it",
       [](RunWrites& t) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::UndoMax), 20), 25u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 30));
         t.ChangedMeanwhile("int UndoMax=30", "int UndoMax=40");
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 25));
       },
       kHeader + users},
      {"a value out of the dialog's bounds, written back as read within them: mended",
       [](RunWrites&) {
         ASSERT_EQ(ReadSettingIntWithin(TStr(setting::UndoMax), 20, 1, 10), 10);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 10));
       },
       kHeader + Replaced(users, "int UndoMax=25", "int UndoMax=10")},
      {"a value never read, written",
       [](RunWrites&) { EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 30)); },
       kHeader + Replaced(users, "int UndoMax=25", "int UndoMax=30")},
      {"a value read and deleted",
       [](RunWrites&) {
         ReadSettingStr(TStr("Own"), TStr());
         DeleteSetting(TStr("Own"));
       },
       kHeader + Replaced(users, "str Own=mine\n", "")},
      {"a default given, then another value written",
       [](RunWrites&) {
         ReadSettingInt(TStr(setting::MaxUsage), 95);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::MaxUsage), 90));
       },
       kHeader + users + "int MaxUsage=90\n"},
      {"no file yet (a first start): nothing unreadable, and the default it ran on is kept",
       [](RunWrites& t) {
         t.StartAfresh();
         EXPECT_FALSE(SettingsUnreadAtStart());
         EXPECT_FALSE(TellSettingsUnreadAtStart()) << "a first start says nothing";
         ASSERT_EQ(ReadSettingInt(TStr(setting::MaxUsage), 95), 95u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::MaxUsage), 95));
       },
       kHeader + std::string("int MaxUsage=95\n")},
      {"a value changed, then written again (the end) after another copy changed it: the other copy's stays",
       [](RunWrites& t) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::UndoMax), 20), 25u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 30));
         t.ChangedMeanwhile("int UndoMax=30", "int UndoMax=40");
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 30));
       },
       kHeader + Replaced(users, "int UndoMax=25", "int UndoMax=40")},
      {"a value changed, read again after another copy changed it, then set to what the run wrote: written",
       [](RunWrites& t) {
         ASSERT_EQ(ReadSettingInt(TStr(setting::UndoMax), 20), 25u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 30));
         t.ChangedMeanwhile("int UndoMax=30", "int UndoMax=40");
         ASSERT_EQ(ReadSettingInt(TStr(setting::UndoMax), 20), 40u);
         EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoMax), 30));
       },
       kHeader + Replaced(users, "int UndoMax=25", "int UndoMax=30")},
      {"a window's place, one number changed, after another copy kept its own: written whole",
       [](RunWrites& t) {
         ReadPlace();
         t.ChangedMeanwhile("str Own=mine\n", "str Own=mine\nint MainX=20\nint MainY=20\nint MainW=700\nint MainH=300\n");
         WritePlace(650, 20, 400, 300);
       },
       kHeader + users + "int MainX=650\nint MainY=20\nint MainW=400\nint MainH=300\n"},
      {"a window's place as read, after another copy kept its own: nothing of it",
       [](RunWrites& t) {
         ReadPlace();
         t.ChangedMeanwhile("str Own=mine\n", "str Own=mine\nint MainX=20\nint MainY=20\nint MainW=700\nint MainH=300\n");
         WritePlace(20, 20, 400, 300);
       },
       users + "int MainX=20\nint MainY=20\nint MainW=700\nint MainH=300\n"},
      {"a window's place the run wrote, written again (the end) after another copy kept its own: the other's stays",
       [](RunWrites& t) {
         ReadPlace();
         WritePlace(650, 20, 400, 300);
         t.ChangedMeanwhile("int MainX=650\nint MainY=20\nint MainW=400",
                            "int MainX=20\nint MainY=20\nint MainW=700");
         WritePlace(650, 20, 400, 300);
       },
       kHeader + users + "int MainX=20\nint MainY=20\nint MainW=700\nint MainH=300\n"},
      {"a list, its first line changed, after another copy kept a longer one: whole, the other's lines past it go",
       [](RunWrites& t) {
         t.ChangedMeanwhile("str Own=mine\n", "str Own=mine\nstr File1=/p1.ens\nstr File2=/p2.ens\n");
         ReadList();
         t.ChangedMeanwhile("str File1=/p1.ens\nstr File2=/p2.ens\n",
                            "str File1=/y.ens\nstr File2=/p1.ens\nstr File3=/p2.ens\n");
         WriteList({"/p2.ens", "/p1.ens"});
       },
       kHeader + users + "str File1=/p2.ens\nstr File2=/p1.ens\n"},
      {"a list as read, after another copy kept a longer one: nothing of it",
       [](RunWrites& t) {
         t.ChangedMeanwhile("str Own=mine\n", "str Own=mine\nstr File1=/p1.ens\nstr File2=/p2.ens\n");
         ReadList();
         t.ChangedMeanwhile("str File1=/p1.ens\nstr File2=/p2.ens\n",
                            "str File1=/y.ens\nstr File2=/p1.ens\nstr File3=/p2.ens\n");
         WriteList({"/p1.ens", "/p2.ens"});
       },
       users + "str File1=/y.ens\nstr File2=/p1.ens\nstr File3=/p2.ens\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartOnUsersFile();
    c.run(*this);
    EXPECT_EQ(Content(path_), c.after);
  }
}

// The settings folder is a plain file when the run starts (a drive mounted
// late): the start says so once, naming the file and why; the run goes on
// with the defaults. With the folder back, the defaults written back leave
// the user's values alone, and a change the run could not write at first
// goes onto the file as it stands then.
TEST_F(RunWrites, AStartThatCannotReadTheFileWritesOnlyItsChanges) {
  testkit::ScriptedHost host;
  StartOnUsersFile();
  EXPECT_FALSE(SettingsUnreadAtStart());
  EXPECT_FALSE(TellSettingsUnreadAtStart()) << "the file was read";
  std::optional<unwritable::Spoiled> spoiled;
  spoiled.emplace(unwritable::How::kFileForFolder);
  SetUp(); // the start
  EXPECT_TRUE(SettingsUnreadAtStart());
  EXPECT_EQ(ReadSettingFlag(TStr(setting::UndoEnabled), 0), 0);
  EXPECT_EQ(ReadSettingIntWithin(TStr(setting::UndoMax), 20, 1, 100), 20);
  EXPECT_EQ(ReadSettingStr(TStr(setting::AudioPort), TStr()), TStr());
  // Without a port read, the program takes the one it finds.
  NoteSettingTakenForDefault(TStr(setting::AudioPort), TStr("MultiMedia"));
  host.QueueAnswer(0);
  EXPECT_TRUE(TellSettingsUnreadAtStart());
  EXPECT_FALSE(TellSettingsUnreadAtStart()) << "once";
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].text, "Volteon could not read its settings file\n" + path_ +
                                      "\nA file stands where its folder should be.\n\nIt starts with its default "
                                      "settings and leaves the values in the file as they are: only what changes in "
                                      "this run is written to it.");
  EXPECT_EQ(host.Boxes()[0].kind, 0) << "OK alone";
  TSettingsWrites first;
  EXPECT_FALSE(WriteSettingInt(TStr(setting::MaxUsage), 90)) << "no folder to write in";
  spoiled.reset(); // the folder is back
  {
    // The end: what the run holds, as it was served, and the change.
    TSettingsBatch end;
    WriteSettingInt(TStr(setting::UndoEnabled), 0);
    WriteSettingInt(TStr(setting::UndoMax), 20);
    WriteSettingStr(TStr(setting::AudioPort), TStr("MultiMedia"));
  }
  EXPECT_FALSE(SettingWaits(TStr(setting::MaxUsage)));
  EXPECT_EQ(Content(path_), kHeader + std::string(kUsersFile) + "int MaxUsage=90\n");
  EXPECT_EQ(host.Boxes().size(), 1u);
}

// At the end, with the file unwritable, the message names what this run
// changed and could not keep, not the values it writes back as it read them.
TEST_F(RunWrites, TheEndNamesOnlyTheChangesItCouldNotKeep) {
  testkit::ScriptedHost host;
  StartOnUsersFile();
  // Defaults for values the file does not hold, one it holds, and undo.
  ReadSettingInt(TStr(setting::MainX), 30);
  ReadSettingInt(TStr(setting::MmeOutDelay), 50);
  ReadSettingStr(TStr(setting::EnsWorkDir), TStr("/home/user/Ensembles"));
  ReadSettingStr(TStr(setting::AudioPort), TStr());
  ReadSettingFlag(TStr(setting::UndoEnabled), 0);
  unwritable::Spoiled spoiled(unwritable::How::kFullDisk);
  {
    TSettingsBatch end;
    WriteSettingInt(TStr(setting::MainX), 30);
    WriteSettingInt(TStr(setting::MmeOutDelay), 50);
    WriteSettingStr(TStr(setting::EnsWorkDir), TStr("/home/user/Ensembles"));
    WriteSettingStr(TStr(setting::AudioPort), TStr("AudioWerk"));
    WriteSettingInt(TStr(setting::UndoEnabled), 0);
  }
  host.QueueAnswer(0);
  EXPECT_TRUE(TellSettingsLostAtEnd());
  ASSERT_EQ(host.Boxes().size(), 1u);
  EXPECT_EQ(host.Boxes()[0].text.rfind("Volteon could not keep the preferences in its settings file\n", 0), 0u)
      << host.Boxes()[0].text;
}

// A settings file that is there but may not be read (made by another user,
// or by a run as root) is never written over: the start says why it could
// not read it, and a change is held as a write that failed.
TEST(SettingsStore, AFileThatMayNotBeReadIsNeverWrittenOver) {
  char made[] = "/tmp/quorvex-denied-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string folder = made, file = folder + "/Quorvex.conf";
  ::chmod(folder.c_str(), 0777); // the user may make and rename files in it
  std::ofstream(file, std::ios::binary) << kUsersFile;
  const bool root = ::geteuid() == 0;
  ::chmod(file.c_str(), root ? 0600 : 0); // root's own, or no one's
  SettingsFolder settings(folder);
  EXPECT_EXIT(
      {
        // A user other than root, whose file root made.
        if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        testkit::ScriptedHost host;
        OpenSettings(TStr("Quorvex"));
        if (!SettingsUnreadAtStart() || ReadSettingInt(TStr(setting::UndoMax), 20) != 20) std::_Exit(3);
        TSettingsWrites writes;
        if (WriteSettingInt(TStr(setting::UndoMax), 30) || !writes.Failed()) std::_Exit(4);
        const TStr why("Its permissions, or those of a folder on its way, do not let you read it.");
        if (writes.Reason() != why) std::_Exit(5);
        host.QueueAnswer(0);
        if (!TellSettingsUnreadAtStart() || host.Boxes().size() != 1 ||
            host.Boxes()[0].text.find("\n" + file + "\n" + why.Std() + "\n\n") == std::string::npos)
          std::_Exit(6);
        if (ReadSettingInt(TStr(setting::UndoMax), 20) != 30) std::_Exit(7); // in effect all the same
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(file.c_str(), 0600);
  EXPECT_EQ(Content(file), kUsersFile);
  fs::remove_all(folder);
}

// The variables that name the settings folder, as the row sets them, for
// the life of the object; then the test program's own again.
class SettingsPlaces {
public:
  SettingsPlaces() {
    for (size_t i = 0; i < std::size(kNames); ++i)
      if (const char* v = std::getenv(kNames[i])) kept_[i] = v;
  }
  ~SettingsPlaces() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (kept_[i]) setenv(kNames[i], kept_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
    OpenSettings(TStr("Restored"));
  }
  // Sets one, or unsets it with an empty value.
  static void Set(const char* name, const std::string& value) {
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
  }

private:
  static constexpr const char* kNames[] = {"QUORVEX_SETTINGS_DIR", "XDG_CONFIG_HOME", "HOME"};
  std::optional<std::string> kept_[std::size(kNames)];
};

// Where a start finds its settings. A first start (no file yet, no
// settings folder yet in the home) says nothing, runs on the defaults and
// keeps them as the file's. A home that is not there (its drive not
// mounted yet) is told at the start, naming it; nothing is made in its
// place, and the run's changes are held (in effect, the writer told why)
// until the home is there: the next write makes the folder and puts them
// in.
TEST(SettingsStore, AFirstStartSaysNothingAndAHomeNotThereGetsNothingMade) {
  struct Row {
    const char* what;
    const char* own;    // QUORVEX_SETTINGS_DIR, below the row's folder ("" unset)
    const char* config; // XDG_CONFIG_HOME, below it ("" unset)
    const char* home;   // HOME, below it
    const char* away;   // the folder that is not there ("" none)
    const char* file;   // the settings file, below it
  };
  const Row rows[] = {
      {"no file yet in the settings folder", "settings", "", "home", "", "settings/Quorvex.conf"},
      {"no settings folder yet in the home", "", "", "home", "", "home/.config/Orvanta/Quorvex.conf"},
      {"no folder yet at $XDG_CONFIG_HOME", "", "home/.config", "elsewhere", "", "home/.config/Orvanta/Quorvex.conf"},
      {"the home not there (a drive not mounted yet)", "", "", "usb/home", "usb/home",
       "usb/home/.config/Orvanta/Quorvex.conf"},
      {"$XDG_CONFIG_HOME in a home not there", "", "usb/home/.config", "elsewhere", "usb/home",
       "usb/home/.config/Orvanta/Quorvex.conf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string t = testkit::TempDir("start");
    for (const char* there : {"settings", "home", "elsewhere", "usb"}) fs::create_directories(t + "/" + there);
    const std::string file = t + "/" + row.file, away = *row.away ? t + "/" + row.away : std::string();
    SettingsPlaces places;
    SettingsPlaces::Set("QUORVEX_SETTINGS_DIR", *row.own ? t + "/" + row.own : std::string());
    SettingsPlaces::Set("XDG_CONFIG_HOME", *row.config ? t + "/" + row.config : std::string());
    SettingsPlaces::Set("HOME", t + "/" + row.home);
    testkit::ScriptedHost host; // a message box not asked for fails the test
    OpenSettings(TStr("Quorvex"));
    ASSERT_EQ(SettingsFilePath().Std(), file);
    const bool unread = !away.empty();
    EXPECT_EQ(SettingsUnreadAtStart(), unread);
    if (unread) host.QueueAnswer(0);
    EXPECT_EQ(TellSettingsUnreadAtStart(), unread);
    EXPECT_EQ(ReadSettingInt(TStr(setting::MaxUsage), 95), 95u);
    EXPECT_TRUE(WriteSettingInt(TStr(setting::MaxUsage), 95)) << "the default it ran on";
    TSettingsWrites writes;
    EXPECT_EQ(WriteSettingInt(TStr(setting::UndoMax), 30), !unread);
    if (!unread) {
      EXPECT_TRUE(host.Boxes().empty()) << "a first start says nothing";
      EXPECT_EQ(Content(file), kHeader + std::string("int MaxUsage=95\nint UndoMax=30\n"));
      continue;
    }
    const std::string why =
        "The folder " + away + " is not there (a drive not mounted yet?), and Volteon makes nothing in its place.";
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, "Volteon could not read its settings file\n" + file + "\n" + why +
                                        "\n\nIt starts with its default settings and leaves the values in the file "
                                        "as they are: only what changes in this run is written to it.");
    EXPECT_TRUE(writes.Failed());
    EXPECT_EQ(writes.Reason().Std(), why);
    EXPECT_EQ(ReadSettingInt(TStr(setting::UndoMax), 20), 30u) << "in effect for this run";
    EXPECT_FALSE(fs::exists(away)) << "nothing made in its place";
    fs::create_directory(away); // the drive is mounted
    TSettingsWrites mounted;
    EXPECT_TRUE(WriteSettingInt(TStr(setting::UndoEnabled), 1));
    EXPECT_FALSE(mounted.Failed());
    EXPECT_EQ(Content(file), kHeader + std::string("int UndoMax=30\nint UndoEnabled=1\n"));
  }
}

TEST(SettingsStore, MidiValueNames) {
  EXPECT_EQ(MidiInSettingName(0), TStr("Midi0"));
  EXPECT_EQ(MidiOutSettingName(12), TStr("MidiOut12"));
  EXPECT_EQ(TStr(setting::MainX), TStr("MainX"));
}

} // namespace
