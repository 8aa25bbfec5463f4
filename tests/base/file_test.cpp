#include "platform/fs.h"
#include "platform/guihost.h"
#include "src/base/file.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Content(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void Touch(const std::string& path, const std::string& content = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

EPtr<IFileName> NameOf(const std::string& path) {
  EPtr<IFileName> n(CreateFileName());
  n->SetPath(TStr(path));
  return n;
}

std::string RaisedText(const std::function<void()>& f) {
  try {
    f();
  } catch (const TError&) {
    return LastError()->Expand().Std();
  }
  return "(nothing raised)";
}

// ---------------------------------------------------------------- files

TEST(File, WritesReadsSeeksAndReportsItsPosition) {
  std::string path = testkit::TempDir("file") + "/Data.map";
  EPtr<IFileName> name = NameOf(path);
  EPtr<IFile> file(CreateFileObject());
  EXPECT_EQ(file->IsOpen(), 0);
  file->OpenWrite(name.Get());
  EXPECT_EQ(file->IsOpen(), 1);
  file->SetByteOrder(1);
  file->WriteLong(0x01020304).WriteStr(TStr("Loop"));
  EXPECT_EQ(file->Tell(), 12u);
  file->Close();
  EXPECT_EQ(file->IsOpen(), 0);
  const std::string written = Content(path);
  EXPECT_EQ(testkit::Hex(std::vector<unsigned char>(written.begin(), written.end())),
            "01 02 03 04 00 00 00 04 4C 6F 6F 70");

  file->OpenRead(name.Get());
  EXPECT_EQ(file->GetPath().Std(), path);
  file->Seek(8);
  char buffer[16] = {};
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 4u); // fewer than asked: the end
  EXPECT_EQ(std::string(buffer, 4), "Loop");
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  file->Seek(0);
  int32_t v = 0;
  TStr s;
  file->SetByteOrder(1);
  file->ReadLong(v).ReadStr(s);
  EXPECT_EQ(v, 0x01020304);
  EXPECT_EQ(s, TStr("Loop"));

  // Read-write keeps the content; write truncates it.
  file->OpenReadWrite(name.Get());
  file->Seek(4);
  file->WriteLong(0);
  file->Close();
  EXPECT_EQ(Content(path).size(), 12u);
  file->OpenWrite(name.Get());
  file->Close();
  EXPECT_EQ(Content(path).size(), 0u);

  std::string created = testkit::TempDir("file") + "/New.ens";
  EPtr<IFileName> createdName = NameOf(created);
  file->OpenReadWrite(createdName.Get());
  EXPECT_TRUE(fs::exists(created));
}

TEST(File, OpenFailuresNameTheFileAndKeepTheOldName) {
  std::string dir = testkit::TempDir("open");
  EPtr<IFileName> good = NameOf(dir + "/Good.ens");
  Touch(dir + "/Good.ens");
  EPtr<IFile> file(CreateFileObject());
  file->OpenRead(good.Get());

  struct Case {
    const char* what;
    std::string path;
    int mode; // 0 read, 1 write, 2 read-write
  };
  fs::create_directories(dir + "/Folder.wav");
  const Case cases[] = {
      {"a missing file", dir + "/Missing.ens", 0},
      {"a folder for reading", dir + "/Folder.wav", 0},
      {"a folder for writing", dir + "/Folder.wav", 1},
      {"a folder for reading and writing", dir + "/Folder.wav", 2},
      {"a file in a missing folder", dir + "/No/New.ens", 1},
  };
  for (const Case& c : cases) {
    EPtr<IFileName> name = NameOf(c.path);
    std::string text = RaisedText([&] {
      if (c.mode == 0) file->OpenRead(name.Get());
      if (c.mode == 1) file->OpenWrite(name.Get());
      if (c.mode == 2) file->OpenReadWrite(name.Get());
    });
    EXPECT_EQ(text, "Cannot open file " + c.path + ".") << c.what;
    EXPECT_EQ(file->IsOpen(), 0) << c.what;
    EXPECT_EQ(file->GetPath().Std(), dir + "/Good.ens") << c.what;
  }
}

TEST(File, FullDiskRaisesTheWriteError) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  EPtr<IFileName> name(CreateFileName());
  name->SetFolder(TStr("/dev"));
  name->SetName(TStr("full"));
  EPtr<IFile> file(CreateFileObject());
  file->OpenWrite(name.Get());
  std::vector<char> megabyte(1 << 20, 'q');
  EXPECT_EQ(RaisedText([&] { file->Write(megabyte.data(), uint32_t(megabyte.size())); }),
            "Error while writing file /dev/full.");
}

TEST(File, StringLengthBeyondTheFileRaisesTheReadError) {
  std::string path = testkit::TempDir("bounded") + "/Bad.ens";
  std::string bytes("\xff\xff\xff\x7f" "abc", 7);
  Touch(path, bytes);
  EPtr<IFileName> name = NameOf(path);
  EPtr<IFile> file(CreateFileObject());
  file->OpenRead(name.Get());
  EXPECT_EQ(file->Remaining(), 7);
  TStr s;
  EXPECT_EQ(RaisedText([&] { file->ReadStr(s); }), "Error while reading file " + path + ".");
}

TEST(File, ClosedFileRaisesOnUse) {
  EPtr<IFile> file(CreateFileObject());
  char b[4];
  file->Close(); // closing a closed file is harmless
  EXPECT_THROW(file->Read(b, 4), TError);
  EXPECT_THROW(file->Write(b, 4), TError);
  EXPECT_THROW(file->Tell(), TError);
  EXPECT_THROW(file->Seek(0), TError);
  EXPECT_EQ(CastToFile(file.Get()), file.Get());
  EPtr<IFileName> name(CreateFileName());
  EXPECT_EQ(CastToFile(name.Get()), nullptr);
  EXPECT_EQ(CastToFileName(name.Get()), name.Get());
}

// ---------------------------------------------------------------- programs

// Reads what the started program writes into a fifo; fails instead of hanging
// when nothing comes.
std::string ReadFifo(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(fd, 0);
  if (fd < 0) return std::string();
  std::string got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 60000);
    if (r <= 0) {
      ADD_FAILURE() << "the program wrote nothing";
      break;
    }
    char b[256];
    ssize_t n = ::read(fd, b, sizeof b);
    if (n > 0) {
      got.append(b, size_t(n));
    } else if (n == 0 && (p.revents & POLLHUP)) {
      break;
    } else if (n < 0 && errno != EAGAIN) {
      break;
    }
  }
  ::close(fd);
  return got;
}

TEST(File, ExecutePassesThePathAsOneArgumentWithoutAShell) {
  std::string dir = testkit::TempDir("exec") + "/odd dir; $HOME";
  fs::create_directories(dir);
  std::string program = dir + "/show args";
  Touch(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/out\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_EQ(::mkfifo((dir + "/out").c_str(), 0600), 0);

  const std::string argument = dir + "/take 1; touch \"" + dir + "/injected\" $PATH `id`.wav";
  EPtr<IFileName> editor = NameOf(program);
  EXPECT_EQ(editor->GetPath().Std(), program);
  EXPECT_EQ(editor->Execute(TStr(argument)), 1);
  EXPECT_EQ(ReadFifo(dir + "/out"), "1\n" + argument + "\n");
  EXPECT_FALSE(fs::exists(dir + "/injected"));
  // Nothing is left for us to reap.
  int status;
  errno = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  EPtr<IFileName> missing = NameOf(dir + "/no such program");
  EXPECT_EQ(missing->Execute(TStr("x")), 0);
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

TEST(FileSystem, MoveAcrossFileSystemsCopies) {
  std::string here = testkit::TempDir("move");
  struct stat a, b;
  if (::stat("/dev/shm", &b) != 0 || ::stat(here.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at hand";
  std::string from = "/dev/shm/qv-move-" + std::to_string(::getpid());
  Touch(from, "moved bytes");
  EXPECT_EQ(platform::MoveFile(from, here + "/Moved.wav"), platform::MoveResult::Moved);
  EXPECT_EQ(Content(here + "/Moved.wav"), "moved bytes");
  EXPECT_FALSE(fs::exists(from));
  Touch(from, "second");
  EXPECT_EQ(platform::MoveFile(from, here + "/Moved.wav"), platform::MoveResult::TargetExists);
  EXPECT_EQ(Content(here + "/Moved.wav"), "moved bytes");
  fs::remove(from);
}

// ---------------------------------------------------------------- searches

// Walks a whole search, one line per answer: "D name" for a folder entry,
// "F path" (relative to root) for a file entry, "0" for an end.
std::vector<std::string> Walk(const std::string& root, int type, int limit = 1000) {
  EPtr<IFileName> pattern(CreateFileName());
  pattern->SetFolder(TStr(root));
  pattern->SetType(type);
  EPtr<IFileSearch> search(CreateFileSearch(pattern.Get()));
  std::vector<std::string> answers;
  EPtr<IFileName> out(CreateFileName());
  int depth = 0;
  while (int(answers.size()) < limit) {
    if (!search->Next(out.Get())) {
      answers.push_back("0");
      if (depth-- == 0) break;
      continue;
    }
    if (out->GetFolder().IsEmpty()) {
      EXPECT_EQ(out->GetType(), 0);
      answers.push_back("D " + out->GetName(0).Std());
      ++depth;
    } else {
      std::string path = out->GetPath().Std();
      answers.push_back("F " + path.substr(root.size() + 1) + " " + std::to_string(out->GetType()));
    }
  }
  // After the final answer it keeps answering 0.
  EXPECT_EQ(search->Next(out.Get()), 0);
  EXPECT_EQ(search->Next(out.Get()), 0);
  return answers;
}

class SearchTest : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = testkit::TempDir("search");
    Touch(root_ + "/a.wav");
    Touch(root_ + "/B.WAV");
    Touch(root_ + "/c.txt");
    Touch(root_ + "/README");
    Touch(root_ + "/.wav"); // a hidden file's name, without an extension: no WAV file
    Touch(root_ + "/Loops.wav/x.wav");
    Touch(root_ + "/sub/d.wav");
    Touch(root_ + "/sub/deep/e.aiff");
    Touch(root_ + "/sub/deep/f.AIF");
    fs::create_directory_symlink(root_, root_ + "/zloop");      // a link back to the top
    fs::create_directory_symlink("..", root_ + "/sub/up");      // and one to the parent
  }
  std::string root_;
};

TEST_F(SearchTest, WalksSubfoldersFirstThenMatchingEntries) {
  const std::vector<std::string> expected = {
      "D Loops.wav", "F Loops.wav/x.wav 4", "0",
      "D sub",       "D deep",              "0", "F sub/d.wav 4", "0",
      "F a.wav 4",   "F B.WAV 4",           "F Loops.wav 4",    "0",
  };
  EXPECT_EQ(Walk(root_, 4), expected);
}

TEST_F(SearchTest, AiffMatchesBothSpellingsAndTypeZeroMatchesNamesWithoutDot) {
  EXPECT_EQ(Walk(root_ + "/sub/deep", 5), (std::vector<std::string>{"F e.aiff 5", "F f.AIF 5", "0"}));
  // Names without a dot: the file README and the folders and links themselves.
  EXPECT_EQ(Walk(root_ + "/sub", 0),
            (std::vector<std::string>{"D deep", "0", "F deep 0", "F up 0", "0"}));
}

TEST_F(SearchTest, NoFolderMissingFolderAndDepthLimit) {
  EXPECT_EQ(Walk("", 4), (std::vector<std::string>{"0"}));
  EXPECT_EQ(Walk(root_ + "/missing", 4), (std::vector<std::string>{"0"}));

  std::string deep = root_ + "/chain";
  for (int i = 0; i < 105; ++i) deep += "/n";
  fs::create_directories(deep);
  std::vector<std::string> answers = Walk(root_ + "/chain", 4);
  int folders = 0;
  for (const std::string& a : answers) folders += a == "D n";
  EXPECT_EQ(folders, 99); // 100 levels with the starting folder
  EXPECT_EQ(answers.size(), 99u + 100u);
}

// ---------------------------------------------------------------- dialogs

using Filters = std::vector<std::pair<std::string, std::string>>;

Filters FiltersOf(const platform::FileDialogRequest& r) {
  Filters f;
  for (const auto& x : r.filters) f.emplace_back(x.description, x.pattern);
  return f;
}

TEST(FileDialog, FilterListsByKind) {
  const std::pair<std::string, std::string> all{"All Files (*.*)", "*.*"};
  const Filters expected[] = {
      {},
      {{"Ensembles (*.ens)", "*.ens"}, all},
      {{"Instruments (*.ism)", "*.ism"}, all},
      {{"Macros (*.mdl)", "*.mdl"}, all},
      {{"WAV Files (*.wav)", "*.wav"}, all},
      {{"AIFF Files (*.aif)", "*.aif;*.aiff"}, all},
      {{"Map Files (*.map)", "*.map"}, all},
      {{"Program Files", "*"}, all},
      {{"Ensembles (*.ens)", "*.ens"},
       {"Structure Files (*.ens)(*.ism)(*.mdl)", "*.ens;*.ism;*.mdl"},
       {"Instruments (*.ism)", "*.ism"},
       {"Macros (*.mdl)", "*.mdl"},
       all},
      {{"Audiofiles (*.wav)(*.aif)", "*.wav;*.aif;*.aiff"},
       {"WAV Files (*.wav)", "*.wav"},
       {"AIFF Files (*.aif)", "*.aif;*.aiff"},
       all},
      {{"Samplefiles (*.map)(*.wav)(*.aif)", "*.map;*.wav;*.aif;*.aiff"},
       {"Map Files (*.map)", "*.map"},
       {"WAV Files (*.wav)", "*.wav"},
       {"AIFF Files (*.aif)", "*.aif;*.aiff"},
       all},
  };
  const char* extensions[] = {"", "ens", "ism", "mdl", "wav", "aif", "map", "", "", "", ""};
  testkit::ScriptedHost host;
  for (int kind = 0; kind <= 10; ++kind) {
    host.QueueFileCancel();
    host.QueueFileCancel();
    TFileName n;
    EXPECT_EQ(n.OpenDialog(TStr("Open"), nullptr, kind), 0);
    EXPECT_EQ(n.SaveDialog(TStr("Save"), nullptr, kind), 0);
    const auto& open = host.FileDialogs()[host.FileDialogs().size() - 2];
    const auto& save = host.FileDialogs().back();
    EXPECT_EQ(FiltersOf(open), expected[kind]) << kind;
    EXPECT_EQ(FiltersOf(save), expected[kind]) << kind;
    EXPECT_FALSE(open.save);
    EXPECT_TRUE(save.save);
    EXPECT_EQ(open.defaultExtension, "") << kind;
    EXPECT_EQ(save.defaultExtension, extensions[kind]) << kind;
  }
}

TEST(FileDialog, OpenStartsInTheRememberedFolderAndRemembersTheChoice) {
  testkit::ScriptedHost host;
  int owner = 0;
  platform::SetClientWindowHandle(&owner);
  TFileName memory;
  memory.SetFolder(TStr("/work/audio"));
  memory.SetType(4);
  TFileName n;
  n.SetFolder(TStr("/own"));
  n.SetName(TStr("Take"));
  host.QueueFileChoice("/chosen/dir/Piano.WAV");
  EXPECT_EQ(n.OpenDialog(TStr("Load sound"), &memory, 4), 1);
  const auto& r = host.FileDialogs().back();
  EXPECT_EQ(r.title, "Load sound");
  EXPECT_EQ(r.initialFolder, "/work/audio");
  EXPECT_EQ(r.fileName, "Take.wav"); // proposed with the memory's type
  EXPECT_EQ(r.owner, &owner);
  EXPECT_EQ(n.GetPath().Std(), "/chosen/dir/Piano.WAV");
  EXPECT_EQ(n.GetType(), 4);
  EXPECT_EQ(memory.GetFolder().Std(), "/chosen/dir");

  // Cancelled: nothing changes, not even the type used for the proposal.
  TFileName untyped;
  untyped.SetFolder(TStr("/u"));
  untyped.SetName(TStr("Name"));
  host.QueueFileCancel();
  EXPECT_EQ(untyped.OpenDialog(TStr("Load"), &memory, 4), 0);
  EXPECT_EQ(untyped.GetPath().Std(), "/u/Name");
  EXPECT_EQ(untyped.GetType(), 0);
  EXPECT_EQ(memory.GetFolder().Std(), "/chosen/dir");

  // Without a memory the own folder is the start.
  host.QueueFileCancel();
  untyped.OpenDialog(TStr("Load"), nullptr, 1);
  EXPECT_EQ(host.FileDialogs().back().initialFolder, "/u");

  // The memory is the user's work folder: a file of the library beside the
  // program (read from, never saved into) leaves it as it was, open and
  // save alike; a folder that only begins like the library's is the user's.
  OverrideProgramPath(TStr("/inst/bin/Quorvex"));
  struct Row {
    const char* chosen;
    const char* remembered;
  };
  const Row rows[] = {
      {"/inst/Library/Macros/Blank Macro.mdl", "/own/Macros"},
      {"/inst/Library/Macros/Chains/Echo.mdl", "/own/Macros"},
      {"/inst/Library/Drums.mdl", "/own/Macros"},
      {"/inst/Library.mdl", "/inst"},
      {"/inst/Library Two/Echo.mdl", "/inst/Library Two"},
      {"/own/Songs/Echo.mdl", "/own/Songs"},
  };
  for (bool save : {false, true}) {
    for (const Row& r : rows) {
      memory.SetFolder(TStr("/own/Macros"));
      TFileName n2;
      n2.SetName(TStr("Echo"));
      host.QueueFileChoice(r.chosen);
      ASSERT_EQ(save ? n2.SaveDialog(TStr("Save As"), &memory, 3) : n2.OpenDialog(TStr("Open"), &memory, 3), 1);
      EXPECT_EQ(n2.GetPath().Std(), r.chosen) << "the file chosen is the one taken";
      EXPECT_EQ(memory.GetFolder().Std(), r.remembered) << r.chosen << (save ? ", saved" : ", opened");
    }
  }
  OverrideProgramPath(TStr());
  platform::SetClientWindowHandle(nullptr);
}

TEST(FileDialog, SaveUsesTheMemoryOnlyForANameWithoutFolderAndAddsTheExtension) {
  testkit::ScriptedHost host;
  TFileName memory;
  memory.SetFolder(TStr("/work/ens"));
  TFileName withFolder;
  withFolder.SetPath(TStr("/mine/Song.ens"));
  host.QueueFileChoice("/saved/Live");
  EXPECT_EQ(withFolder.SaveDialog(TStr("Save ensemble"), &memory, 1), 1);
  EXPECT_EQ(host.FileDialogs().back().initialFolder, "/mine");
  EXPECT_EQ(host.FileDialogs().back().fileName, "Song.ens");
  EXPECT_EQ(withFolder.GetPath().Std(), "/saved/Live.ens");
  EXPECT_EQ(withFolder.GetType(), 1);
  EXPECT_EQ(memory.GetFolder().Std(), "/saved");

  TFileName noFolder;
  noFolder.SetName(TStr("Untitled"));
  noFolder.SetType(1);
  host.QueueFileChoice("/saved/Name.v2.ens");
  EXPECT_EQ(noFolder.SaveDialog(TStr("Save ensemble"), &memory, 1), 1);
  EXPECT_EQ(host.FileDialogs().back().initialFolder, "/saved");
  EXPECT_EQ(noFolder.GetPath().Std(), "/saved/Name.v2.ens");
}

// Save As and Ctrl+E add the kind's extension to what was typed unless it
// ends in it already, so the name chosen shows and writes one file, the same
// every time.
TEST(FileDialog, SaveAddsTheKindsExtensionUnlessTheNameEndsInIt) {
  struct Row {
    int kind;
    std::string typed, written;
  };
  const Row rows[] = {
      {1, "/s/Song", "/s/Song.ens"},
      {1, "/s/Mix 2.0", "/s/Mix 2.0.ens"},
      {1, "/s/Song.ens", "/s/Song.ens"},
      {1, "/s/Song.ENS", "/s/Song.ENS"},
      {1, "/s/AC\\DC live", "/s/AC\\DC live.ens"},
      {1, "/s/Song.ism", "/s/Song.ism.ens"},
      {1, "/s.v2/Song", "/s.v2/Song.ens"},
      {2, "/i/Lead v1.2", "/i/Lead v1.2.ism"},
      {2, "/i/Lead.ism", "/i/Lead.ism"},
      {3, "/m/Filter", "/m/Filter.mdl"},
      {4, "/a/kick", "/a/kick.wav"},
      {5, "/a/Drum.aiff", "/a/Drum.aiff"},
      {5, "/a/Drum.AIF", "/a/Drum.AIF"},
      {5, "/a/Drum", "/a/Drum.aif"},
      {6, "/a/Drums.map", "/a/Drums.map"},
      {6, "/a/Drums", "/a/Drums.map"},
      // A hidden file's name: its leading dot begins no extension.
      {1, "/s/.ens", "/s/.ens.ens"},
      {1, "/s/.ENS", "/s/.ENS.ens"},
      {1, "/s/.ens.ens", "/s/.ens.ens"},
      {5, "/a/.aiff", "/a/.aiff.aif"},
  };
  testkit::ScriptedHost host;
  for (const Row& r : rows) {
    TFileName n;
    host.QueueFileChoice(r.typed);
    ASSERT_EQ(n.SaveDialog(TStr("Save"), nullptr, r.kind), 1) << r.typed;
    EXPECT_EQ(n.GetPath().Std(), r.written) << r.typed;
    EXPECT_EQ(n.GetType(), r.kind) << r.typed;
    EXPECT_EQ(platform::WithDefaultExtension(r.typed, FileTypeExtension(r.kind).Std()), r.written) << r.typed;
    // The name chosen is proposed and written as it is the next time.
    host.QueueFileChoice(r.written);
    ASSERT_EQ(n.SaveDialog(TStr("Save"), nullptr, r.kind), 1) << r.typed;
    EXPECT_EQ(host.FileDialogs().back().fileName, r.written.substr(r.written.rfind('/') + 1)) << r.typed;
    EXPECT_EQ(n.GetPath().Std(), r.written) << r.typed;
  }
  // An open dialog, or a kind without extension, takes the name as it is.
  TFileName opened;
  host.QueueFileChoice("/a/kick");
  ASSERT_EQ(opened.OpenDialog(TStr("Open"), nullptr, 4), 1);
  EXPECT_EQ(opened.GetPath().Std(), "/a/kick");
  EXPECT_EQ(platform::WithDefaultExtension("/a/tool", ""), "/a/tool");
  EXPECT_EQ(platform::WithDefaultExtension("/a/", "ens"), "/a/");
}

// A home that is not there (the user's, or the one that holds the data
// folder: a drive not mounted yet) leaves the save dialog in the nearest
// folder that is. A file chosen there, or in a folder in it, would lie under
// the drive once it is mounted: the save asks first, naming the home and
// where the file would go. Yes takes the file; No takes nothing, as Cancel.
// Elsewhere, with every home there, or with nothing but the root above a
// home, nothing is asked.
TEST(FileDialog, ASaveWhereADriveNotMountedYetWouldHideTheFileAsksFirst) {
  const std::string t = fs::canonical(testkit::TempDir("mount-hides")).string();
  for (const char* folder : {"usb", "usb/made", "elsewhere", "home", "home/data", "links"})
    fs::create_directories(t + "/" + folder);
  fs::create_symlink(t + "/media/disk/me", t + "/links/me"); // a link to a drive not mounted
  fs::create_directory_symlink(t + "/usb", t + "/to-usb");      // the mount point by another path
  struct Kept {
    const char* name;
    std::string was;
    bool set;
    explicit Kept(const char* n) : name(n), was(std::getenv(n) ? std::getenv(n) : ""), set(std::getenv(n)) {}
    ~Kept() {
      if (set) setenv(name, was.c_str(), 1);
      else unsetenv(name);
    }
  } keptHome("HOME"), keptData("XDG_DATA_HOME");
  struct Row {
    const char* what;
    std::string home, data; // $HOME and $XDG_DATA_HOME
    std::string chosen;
    std::string notThere; // the home the question names; empty: nothing asked
  };
  const std::string usbHome = t + "/usb/me", share = t + "/home/data/share";
  const Row rows[] = {
      {"in the mount point", usbHome, share, t + "/usb/Untitled.ens", usbHome},
      {"in a folder made in the mount point", usbHome, share, t + "/usb/made/Song.ens", usbHome},
      {"two folders missing: the nearest one there", t + "/disk/home/me", share, t + "/Song.ens", t + "/disk/home/me"},
      {"a link to a drive not mounted", t + "/links/me", share, t + "/links/Song.ens", t + "/links/me"},
      {"in the mount point, reached through a link to it", usbHome, share, t + "/to-usb/Song.ens", usbHome},
      {"in a folder made in the mount point, through a link", usbHome, share, t + "/to-usb/made/Song.ens", usbHome},
      {"the data folder's home not there", t + "/home", t + "/usb/data/share", t + "/usb/Song.ens", t + "/usb/data"},
      {"beside the mount point", usbHome, share, t + "/elsewhere/Song.ens", ""},
      {"in a home that is there", t + "/home", share, t + "/home/Song.ens", ""},
      {"only the root above the home", "/no such home", share, t + "/Song.ens", ""},
  };
  testkit::ScriptedHost host;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    setenv("HOME", r.home.c_str(), 1);
    setenv("XDG_DATA_HOME", r.data.c_str(), 1);
    const std::string folder = r.chosen.substr(0, r.chosen.rfind('/'));
    const std::string question = "The folder " + r.notThere + " is not there (a drive not mounted yet?).\n" +
                                 r.chosen.substr(folder.size() + 1) + " would be saved in " + folder +
                                 ", where the drive may hide it once it is mounted.\nDo you want to save it there?";
    for (const int answer : {3, 2}) { // No, then Yes
      TFileName memory;
      memory.SetFolder(TStr((t + "/work").c_str()));
      TFileName n;
      n.SetName(TStr("Untitled"));
      const std::string before = n.GetPath().Std();
      const size_t boxes = host.Boxes().size();
      host.QueueFileChoice(r.chosen);
      if (!r.notThere.empty()) host.QueueAnswer(answer);
      const int taken = n.SaveDialog(TStr("Save Ensemble As"), &memory, 1);
      if (r.notThere.empty()) {
        EXPECT_EQ(host.Boxes().size(), boxes) << "nothing asked";
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(n.GetPath().Std(), r.chosen);
        break;
      }
      ASSERT_EQ(host.Boxes().size(), boxes + 1) << "asked first";
      EXPECT_EQ(host.Boxes().back().text, question);
      EXPECT_EQ(host.Boxes().back().kind, 2) << "Yes or No";
      EXPECT_EQ(taken, answer == 2 ? 1 : 0);
      EXPECT_EQ(n.GetPath().Std(), answer == 2 ? r.chosen : before) << "No takes nothing";
      EXPECT_EQ(memory.GetFolder().Std(), answer == 2 ? folder : t + "/work");
    }
    // A file opened from there is only read: nothing is asked.
    TFileName opened;
    host.QueueFileChoice(r.chosen);
    const size_t boxes = host.Boxes().size();
    EXPECT_EQ(opened.OpenDialog(TStr("Open"), nullptr, 1), 1);
    EXPECT_EQ(host.Boxes().size(), boxes);
  }
  EXPECT_FALSE(fs::exists(t + "/usb/me"));
  EXPECT_FALSE(fs::exists(t + "/usb/data"));
}

TEST(FileDialog, WithoutAGuiTheDialogIsCancelled) {
  TFileName n;
  n.SetPath(TStr("/a/b.wav"));
  EXPECT_EQ(n.OpenDialog(TStr("Open"), nullptr, 4), 0);
  EXPECT_EQ(n.GetPath().Std(), "/a/b.wav");
}

} // namespace

// A replaced file keeps its permissions; a new one is readable like any new
// file of the user, unless the caller keeps it private (the settings store).
TEST(ReplaceFileContent, Permissions) {
  std::string dir = testkit::TempDir("perm");
  mode_t old = ::umask(022);
  auto modeOf = [](const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
  };
  ASSERT_TRUE(platform::ReplaceFileContent(dir + "/new.wav", "x"));
  EXPECT_EQ(modeOf(dir + "/new.wav"), 0644u);
  ASSERT_TRUE(platform::ReplaceFileContent(dir + "/private.conf", "x", true));
  EXPECT_EQ(modeOf(dir + "/private.conf"), 0600u);
  ASSERT_EQ(::chmod((dir + "/new.wav").c_str(), 0640), 0);
  ASSERT_TRUE(platform::ReplaceFileContent(dir + "/new.wav", "yy"));
  EXPECT_EQ(modeOf(dir + "/new.wav"), 0640u);
  // A set-id bit is never written: the file keeps its permission bits only.
  ASSERT_EQ(::chmod((dir + "/new.wav").c_str(), 06755), 0);
  ASSERT_TRUE(platform::ReplaceFileContent(dir + "/new.wav", "zz"));
  struct stat st;
  ASSERT_EQ(::stat((dir + "/new.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // A file of another user, written by root, stays that user's.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir + "/new.wav").c_str(), 4321, 4321), 0);
    ASSERT_TRUE(platform::ReplaceFileContent(dir + "/new.wav", "zzz"));
    ASSERT_EQ(::stat((dir + "/new.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  ::umask(old);
}

// A folder is read as a library is: it must be there (or be made), be
// listed and let what it holds be opened, as its permissions allow this
// user; write permission is not asked. What stops it is told in a sentence.
// Run as a user other than root (root reads everything), whoever runs the
// tests.
TEST(FileSystem, AFolderToReadIsOneItsPermissionsLetTheUserRead) {
  // Beside the test's own temporary folder, which only its user may enter.
  char made[] = "/tmp/quorvex-read-XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string dir = made;
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  for (const char* folder : {"open", "sealed", "closed", "listed", "below", "below/inner", "free"})
    ASSERT_TRUE(std::filesystem::create_directory(dir + "/" + folder));
  std::ofstream(dir + "/file") << "a file\n";
  const std::string denied = "Its permissions, or those of a folder on its way, do not let you read it.";
  // The folders as their owner left them.
  const std::pair<const char*, mode_t> modes[] = {{"open", 0755}, {"sealed", 0555}, {"closed", 0},
                                                   {"listed", 0444}, {"below", 0},    {"free", 0777}};
  for (auto [folder, mode] : modes) ASSERT_EQ(::chmod((dir + "/" + folder).c_str(), mode), 0) << folder;
  struct Row {
    std::string folder;
    bool make;
    std::string why; // empty: it can be read
  };
  const Row rows[] = {
      {dir + "/open", false, ""},
      {dir + "/sealed", false, ""},       // read, never written
      {dir + "/closed", false, denied},   // not even listed
      {dir + "/listed", false, denied},   // listed, but nothing in it opens
      {dir + "/below/inner", false, denied}, // a folder on its way is closed
      {dir + "/below/new", true, denied},
      {dir + "/missing", false, "It does not exist."},
      {dir + "/free/new/er", true, ""}, // made
      {dir + "/file", false, "A file stands where the folder, or a folder on its way, should be."},
      {dir + "/file/x", true, "A file stands where the folder, or a folder on its way, should be."},
      {"", false, "No folder is named."},
  };
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        int wrong = 0;
        for (const Row& r : rows) {
          const std::string why = FolderToRead(TStr(r.folder.c_str()), r.make).Std();
          if (why != r.why) {
            std::fprintf(stderr, "%s: \"%s\", not \"%s\"\n", r.folder.c_str(), why.c_str(), r.why.c_str());
            ++wrong;
          }
        }
        struct stat st;
        if (::stat((dir + "/free/new/er").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ++wrong;
        std::_Exit(wrong ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  for (const char* folder : {"closed", "listed", "below"}) ::chmod((dir + "/" + folder).c_str(), 0755);
  std::filesystem::remove_all(dir);
}

namespace {

// A temporary is stale when no writer holds its lock, whatever the process
// id in its name: after a restart another process may well run under it.
TEST(FileSystem, ASaveRemovesTheTemporariesOfEndedWritesOnly) {
  const std::string dir = testkit::TempDir("stale");
  // The id of a process that has ended.
  pid_t ended = ::fork();
  if (ended == 0) std::_Exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string marker = platform::kSaveTempMarker;
  struct Leftover {
    std::string name;
    bool locked; // its writer still holds it
    bool stays;
  };
  const Leftover leftovers[] = {
      {".song.ens" + marker + std::to_string(ended) + "-Ab12Cd", false, false},  // a killed save
      {".other.map" + marker + std::to_string(ended) + "-Zz99Yy", false, false}, // of another file in the folder
      // A save of before a restart whose process id runs again now.
      {".song.ens" + marker + std::to_string(::getppid()) + "-Qq77Rr", false, false},
      {".song.ens" + marker + "1-Ww11Xx", false, false},
      {".song.ens" + marker + std::to_string(::getppid()) + "-Ab12Cd", true, true}, // a save still running
      {".song.ens" + marker + std::to_string(ended) + "-Pp00Oo", true, true}, // its writer runs under another id
      {"song.ens" + marker + std::to_string(ended) + "-Ab12Cd", false, true}, // not a name the program makes
      {".song.ens" + marker + "x-Ab12Cd", false, true},
      {"notes.txt", false, true},
  };
  std::vector<int> held;
  for (const Leftover& l : leftovers) {
    Touch(dir + "/" + l.name, "half");
    if (!l.locked) continue;
    const int fd = ::open((dir + "/" + l.name).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  ReplaceFileBytes(TStr((dir + "/song.ens").c_str()), {1, 2, 3});
  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(dir + "/" + l.name), l.stays) << l.name;
  EXPECT_EQ(Content(dir + "/song.ens"), std::string("\1\2\3"));
  for (int fd : held) ::close(fd);
  // Once its writer lets go, the last temporary goes with the next save.
  ReplaceFileBytes(TStr((dir + "/song.ens").c_str()), {4});
  for (const Leftover& l : leftovers)
    EXPECT_EQ(fs::exists(dir + "/" + l.name), l.stays && !l.locked) << l.name;
}

// Runs body in a child process; answers its exit code, or -1 when it did
// not exit (a kill).
int ExitOfChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder of one running program: while its owner runs, neither another
// process nor another claim in the owner's own process takes it over; once
// the owner has ended, however it ended, exactly one claimer takes it,
// whatever process id its name carries, and removes it.
TEST(FileSystem, AnOwnedFolderIsTakenOverOnlyOnceItsOwnerHasEnded) {
  const std::string dir = testkit::TempDir("owned");
  auto names = [&] {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
  };
  std::unique_ptr<platform::OwnedFolder> mine = platform::OwnedFolder::Make(dir, "Run-");
  ASSERT_TRUE(mine);
  const std::string own = fs::path(mine->Path()).filename().string();
  EXPECT_EQ(own.rfind("Run-" + std::to_string(long(::getpid())) + "-", 0), 0u) << own;
  EXPECT_EQ(names(), std::vector<std::string>{own}) << "made under a hidden name, nothing of it left";
  struct stat st;
  ASSERT_EQ(::stat(mine->Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "private to the user";
  EXPECT_FALSE(platform::OwnedFolder::Claim(mine->Path())) << "its owner runs (this process)";
  EXPECT_EQ(ExitOfChild([&] { return platform::OwnedFolder::Claim(mine->Path()) ? 1 : 0; }), 0)
      << "its owner runs (another process)";

  // Owners that end as a kill ends them, with a file in their folder; the
  // second's folder is renamed to carry the id of a process that runs.
  const std::string report = dir + "/../owned-report";
  auto ended = [&] {
    EXPECT_EQ(ExitOfChild([&] {
                auto made = platform::OwnedFolder::Make(dir, "Run-");
                if (!made) return 1;
                std::ofstream(made->Path() + "/undo0") << "snapshot";
                std::ofstream(report) << made->Path() << std::flush;
                ::kill(::getpid(), SIGKILL);
                return 2;
              }),
              -1);
    return Content(report);
  };
  const std::string killed = ended();
  const std::string reused = dir + "/Run-" + std::to_string(long(::getppid())) + "-reuse";
  fs::rename(ended(), reused);
  for (const std::string& path : {killed, reused}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(fs::is_directory(path));
    std::unique_ptr<platform::OwnedFolder> taken = platform::OwnedFolder::Claim(path);
    ASSERT_TRUE(taken) << "its owner has ended";
    EXPECT_EQ(taken->Path(), path);
    EXPECT_EQ(Content(path + "/undo0"), "snapshot");
    EXPECT_FALSE(platform::OwnedFolder::Claim(path)) << "taken over already";
    EXPECT_EQ(ExitOfChild([&] { return platform::OwnedFolder::Claim(path) ? 1 : 0; }), 0);
    taken->Remove();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(platform::OwnedFolder::Claim(path));
  }
  // Let go without removing, a folder is the next claimer's.
  const std::string kept = mine->Path();
  mine.reset();
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_TRUE(platform::OwnedFolder::Claim(kept));

  // What is no owned folder is never taken.
  fs::create_directories(dir + "/Run-1-nolock");
  Touch(dir + "/Run-2-file", "x");
  fs::create_directory_symlink(kept, dir + "/Run-3-link");
  for (const char* name : {"Run-1-nolock", "Run-2-file", "Run-3-link", "Run-4-missing"})
    EXPECT_FALSE(platform::OwnedFolder::Claim(dir + "/" + name)) << name;

  // Nor is a folder of another user, whose owner ended too, nor one that
  // holds a lock another user put there (a shared temporary folder holds
  // both).
  // Only the superuser can give a folder away.
  if (::geteuid() != 0) return;
  const uid_t other = 65534;
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "the folder another user's" : "its lock another user's");
    const std::string theirs = ended();
    const std::string given = folder ? theirs : theirs + "/" + platform::kOwnedFolderLock;
    ASSERT_EQ(::chown(given.c_str(), other, other), 0);
    EXPECT_FALSE(platform::OwnedFolder::Claim(theirs));
    EXPECT_EQ(Content(theirs + "/undo0"), "snapshot") << "left as it is";
  }
}

TEST(FileSystem, ABackupKeepsTheOldContentAndTheTargetNeverGoes) {
  const std::string dir = testkit::TempDir("backup");
  const std::string target = dir + "/song.ens", backup = dir + "/Backup of song.ens";
  const TStr prefix("Backup of ");
  ReplaceFileBytes(TStr(target.c_str()), {'o', 'l', 'd'}, prefix);
  EXPECT_FALSE(fs::exists(backup)) << "nothing to keep yet";
  Touch(backup, "older");
  ReplaceFileBytes(TStr(target.c_str()), {'n', 'e', 'w'}, prefix);
  EXPECT_EQ(Content(target), "new");
  EXPECT_EQ(Content(backup), "old");
  // Each name is its own file: writing one never changes the other.
  ReplaceFileBytes(TStr(target.c_str()), {'3'}, prefix);
  EXPECT_EQ(Content(backup), "new");
  EXPECT_EQ(Content(target), "3");
  EXPECT_EQ(BackupPathFor(TStr(target.c_str()), prefix).Std(), backup);
}

// ---------------------------------------------------------------- links

// Whether the text is whole UTF-8: no character cut.
bool WholeUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The regular files below the folder that others than their owner may
// write (the umask of the tests is 022).
std::vector<std::string> OpenToOthers(const std::string& dir) {
  std::vector<std::string> open;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 022) != 0)
      open.push_back(e.path().string());
  }
  return open;
}

// The names in a folder that hold a save's temporary.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().find(platform::kSaveTempMarker) != std::string::npos)
      found.push_back(e.path().string());
  return found;
}

// A character device that takes what is written and keeps nothing, made
// by the test in its own folder (the machine's own null device is never
// touched). False when the system lets the test make no device node.
// Why the last device node could not be made.
std::string whyNoDevice;
// The device node of the given minor number of the memory devices (3: null,
// 5: zero), readable and writable by all as the system's own are.
bool MakeMemoryDevice(const std::string& path, unsigned minor) {
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, minor)) == 0 && ::chmod(path.c_str(), 0666) == 0)
    return true;
  whyNoDevice = std::strerror(errno);
  return false;
}
bool MakeNullDevice(const std::string& path) { return MakeMemoryDevice(path, 3); }

std::string LinkText(const std::string& link) {
  std::error_code e;
  return fs::read_symlink(link, e).string();
}

// A file that is reached through a symbolic link is replaced where the
// link leads, in that file's own folder; the link stays the link it was.
// What is not a regular file (a FIFO, a device) is never replaced nor
// written, and a link that cannot be followed is told as such. Nothing the
// write makes is more open than the umask allows.
TEST(FileSystem, AFileReachedThroughALinkIsReplacedWhereTheLinkLeads) {
  const mode_t oldMask = ::umask(022);
  struct Case {
    const char* what;
    // Makes the case in the folder; answers the path to write.
    std::function<std::string(const std::string& dir)> make;
    platform::WriteError error;
    const char* written;  // the file (below the folder) that gets the bytes
    uint32_t mode;        // its permission bits afterwards
    const char* message;  // after "Cannot write file " + the named file (below the folder)
    const char* named;
    bool device = false;  // needs a device node of the test's own
  };
  using E = platform::WriteError;
  const Case cases[] = {
      {"a link to a file in another folder",
       [](const std::string& d) {
         Touch(d + "/projects/x.ens", "old");
         ::chmod((d + "/projects/x.ens").c_str(), 0640);
         fs::create_directories(d + "/songs");
         fs::create_symlink("../projects/x.ens", d + "/songs/current.ens");
         return d + "/songs/current.ens";
       },
       E::None, "projects/x.ens", 0640, "", ""},
      {"a chain of links, relative and absolute",
       [](const std::string& d) {
         Touch(d + "/c/real.ens", "old");
         ::chmod((d + "/c/real.ens").c_str(), 0600);
         fs::create_directories(d + "/a");
         fs::create_directories(d + "/b");
         fs::create_symlink(d + "/c/real.ens", d + "/b/second.ens");
         fs::create_symlink("../b/second.ens", d + "/a/first.ens");
         return d + "/a/first.ens";
       },
       E::None, "c/real.ens", 0600, "", ""},
      {"a link whose file is missing, its folder there",
       [](const std::string& d) {
         fs::create_directories(d + "/projects");
         fs::create_directories(d + "/songs");
         fs::create_symlink("../projects/new.ens", d + "/songs/current.ens");
         return d + "/songs/current.ens";
       },
       E::None, "projects/new.ens", 0644, "", ""},
      {"a link to a FIFO",
       [](const std::string& d) {
         EXPECT_EQ(::mkfifo((d + "/pipe").c_str(), 0666), 0);
         fs::create_symlink("pipe", d + "/song.ens");
         return d + "/song.ens";
       },
       E::NotRegular, nullptr, 0, ".\nIt is not a regular file but a device, a pipe or a socket.", "pipe"},
      {"a FIFO itself",
       [](const std::string& d) {
         EXPECT_EQ(::mkfifo((d + "/song.ens").c_str(), 0666), 0);
         return d + "/song.ens";
       },
       E::NotRegular, nullptr, 0, ".\nIt is not a regular file but a device, a pipe or a socket.", "song.ens"},
      {"a link to a null device",
       [](const std::string& d) {
         if (!MakeNullDevice(d + "/null")) return std::string();
         fs::create_symlink(d + "/null", d + "/song.ens");
         return d + "/song.ens";
       },
       E::NotRegular, nullptr, 0, ".\nIt is not a regular file but a device, a pipe or a socket.", "null", true},
      {"a null device itself",
       [](const std::string& d) { return MakeNullDevice(d + "/song.ens") ? d + "/song.ens" : std::string(); },
       E::NotRegular, nullptr, 0, ".\nIt is not a regular file but a device, a pipe or a socket.", "song.ens",
       true},
      {"a link to a folder",
       [](const std::string& d) {
         fs::create_directories(d + "/folder");
         fs::create_symlink("folder", d + "/song.ens");
         return d + "/song.ens";
       },
       E::IsFolder, nullptr, 0, ".\nA folder of that name is in the way.", "folder"},
      {"two links that name each other",
       [](const std::string& d) {
         fs::create_symlink("b.ens", d + "/a.ens");
         fs::create_symlink("a.ens", d + "/b.ens");
         return d + "/a.ens";
       },
       E::LinkLoop, nullptr, 0, ".\nThe links that lead to it go round in a loop.", "a.ens"},
      {"more links in a row than the system follows",
       [](const std::string& d) {
         Touch(d + "/end.ens", "old");
         std::string next = "end.ens";
         for (int i = 0; i <= platform::kMostLinksFollowed; ++i) {
           // Appended, not concatenated: GCC 12 at -O2 takes "x" + to_string()
           // for an overlapping copy (-Wrestrict).
           std::string name = "l";
           name += std::to_string(i);
           name += ".ens";
           fs::create_symlink(next, d + "/" + name);
           next = name;
         }
         return d + "/" + next;
       },
       E::LinkLoop, nullptr, 0, ".\nThe links that lead to it go round in a loop.",
       "l40.ens"},
      {"a loop where the folder should be",
       [](const std::string& d) {
         fs::create_symlink("Orvanta", d + "/Orvanta");
         return d + "/Orvanta/Quorvex.conf";
       },
       E::LinkLoop, nullptr, 0, ".\nThe links that lead to it go round in a loop.", "Orvanta/Quorvex.conf"},
      {"a link whose folder is missing",
       [](const std::string& d) {
         fs::create_symlink("gone/x.ens", d + "/song.ens");
         return d + "/song.ens";
       },
       E::BrokenLink, nullptr, 0, ".\nA link on its way leads to a folder that does not exist.", "song.ens"},
      {"a link that takes a file for a folder",
       [](const std::string& d) {
         Touch(d + "/notes.txt", "notes");
         fs::create_symlink("notes.txt/x.ens", d + "/song.ens");
         return d + "/song.ens";
       },
       E::BrokenLink, nullptr, 0, ".\nA link on its way leads to a folder that does not exist.", "song.ens"},
      {"a folder that is a link to nothing",
       [](const std::string& d) {
         fs::create_symlink("gone", d + "/songs");
         return d + "/songs/song.ens";
       },
       E::BrokenLink, nullptr, 0, ".\nA link on its way leads to a folder that does not exist.",
       "songs/song.ens"},
      {"a plain folder that is missing (no link)", [](const std::string& d) { return d + "/gone/song.ens"; },
       E::Missing, nullptr, 0, ".\nThe folder does not exist.", "gone/song.ens"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = testkit::TempDir("links");
    const std::string path = c.make(dir);
    if (path.empty()) {
      ASSERT_TRUE(c.device);
      // Without CAP_MKNOD (a container that drops it, a user without root)
      // no device node of the test's own can be made; the machine's own is
      // never written at.
      std::printf("skipped: %s: no device node can be made here (%s)\n", c.what, whyNoDevice.c_str());
      continue;
    }
    // What every entry of the folder is before the write, links by their text.
    auto picture = [&] {
      std::vector<std::string> p;
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        std::string line = e.path().string() + " " + std::to_string(st.st_mode) + " " + LinkText(e.path().string());
        if (S_ISREG(st.st_mode)) line += " " + Content(e.path().string());
        p.push_back(line);
      }
      std::sort(p.begin(), p.end());
      return p;
    };
    const std::vector<std::string> before = picture();
    platform::ReplaceReport report;
    EXPECT_EQ(platform::ReplaceFile(path, "new", platform::ReplaceOptions(), &report), c.error);
    if (c.written) {
      const std::string written = dir + "/" + c.written;
      EXPECT_EQ(Content(written), "new");
      EXPECT_EQ(fs::canonical(report.file), fs::canonical(written));
      struct stat st;
      ASSERT_EQ(::stat(written.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
      // Every link is still the link it was; only the written file changed.
      std::vector<std::string> after = picture(), expected = before;
      for (std::vector<std::string>* p : {&after, &expected})
        p->erase(std::remove_if(p->begin(), p->end(),
                                [&](const std::string& l) { return l.rfind(written + " ", 0) == 0; }),
                 p->end());
      EXPECT_EQ(after, expected);
    } else {
      EXPECT_EQ(picture(), before) << "nothing changed, nothing made";
      EXPECT_EQ(RaisedText([&] { ReplaceFileBytes(TStr(path.c_str()), {'n'}); }),
                "Cannot write file " + dir + "/" + c.named + c.message);
      EXPECT_EQ(picture(), before);
    }
    EXPECT_EQ(OpenToOthers(dir), std::vector<std::string>());
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>());
  }
  ::umask(oldMask);
}

// A file is known as it stood by its whole stamp: each field alone that
// differs tells another standing, for the changes no program makes alone
// (another inode with the same times, another size with the same change
// time) as for what other programs do to a file: bytes written in place with
// the size kept and the modification time put back (touch -r), the
// permissions changed, another file of the same size and time moved into
// the place. Reading the file again changes nothing.
TEST(FileSystem, AStampTellsAFileAsItStoodFromEveryOtherStanding) {
  const std::string dir = testkit::TempDir("stamps");
  const std::string file = dir + "/a.ens";
  // Other bytes of the same length, and the times of the file they stand in
  // for: what touch -r leaves.
  auto sameSizeAndTime = [&file](const std::string& into) {
    struct stat was {};
    ASSERT_EQ(::stat(file.c_str(), &was), 0);
    const int fd = ::open(into.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "AN ENSEMBLE", 11, 0), 11);
    ::close(fd);
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, into.c_str(), times, 0), 0);
  };
  using Stamp = platform::FileStamp;
  struct Row {
    const char* what;
    // Changes the stamp as taken, or the file.
    std::function<void(Stamp&)> stamp = {};
    std::function<void()> file = {};
    bool same = false;
  };
  const Row rows[] = {
      {"read again", {}, [&file] { EXPECT_EQ(Content(file), "an ensemble"); }, true},
      {"nothing there", [](Stamp& s) { s = Stamp(); }},
      {"another device", [](Stamp& s) { ++s.device; }},
      {"another inode", [](Stamp& s) { ++s.inode; }},
      {"another size", [](Stamp& s) { ++s.size; }},
      {"another modification time", [](Stamp& s) { ++s.modifiedNs; }},
      {"another change time", [](Stamp& s) { ++s.changedNs; }},
      {"written in place, its size and modification time kept", {}, [&] { sameSizeAndTime(file); }},
      {"its permissions changed", {}, [&file] { ASSERT_EQ(::chmod(file.c_str(), 0600), 0); }},
      {"another file of its size and time moved into its place", {},
       [&] {
         sameSizeAndTime(dir + "/new.ens");
         fs::rename(dir + "/new.ens", file);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(file);
    Touch(file, "an ensemble");
    Stamp then = platform::StampOf(file);
    ASSERT_TRUE(then.exists);
    // A file's times move by the clock's grain: the changes below come
    // after it has moved on.
    while (platform::StampOf(dir + "/clock").changedNs <= then.changedNs) Touch(dir + "/clock");
    if (row.file) {
      ASSERT_NO_FATAL_FAILURE(row.file());
    }
    Stamp now = platform::StampOf(file);
    if (row.stamp) row.stamp(now);
    EXPECT_EQ(now == then, row.same);
    EXPECT_EQ(then == now, row.same);
  }
}

// The file that a save through a path writes, named as the user can find
// it: where its links lead, by a path without "." or ".."; a path that is
// no link (or whose links lead nowhere a file can be) is named as it is.
TEST(FileSystem, TheFileReachedByAPathIsWhereItsLinksLead) {
  const std::string dir = fs::canonical(testkit::TempDir("reached")).string();
  Touch(dir + "/projects/x.ens");
  Touch(dir + "/songs/plain.ens");
  fs::create_symlink("../projects/x.ens", dir + "/songs/up.ens");
  fs::create_symlink("plain.ens", dir + "/songs/beside.ens");
  fs::create_symlink(dir + "/songs/up.ens", dir + "/songs/chain.ens");
  fs::create_symlink("../projects/new.ens", dir + "/songs/missing.ens");
  fs::create_symlink("gone/x.ens", dir + "/songs/broken.ens");
  fs::create_symlink("loop.ens", dir + "/songs/loop.ens");
  fs::create_symlink("projects", dir + "/linked");
  struct Row {
    const char* what;
    std::string path, reached;
  };
  const Row rows[] = {
      {"a file", dir + "/songs/plain.ens", dir + "/songs/plain.ens"},
      {"a link beside its file", dir + "/songs/beside.ens", dir + "/songs/plain.ens"},
      {"a link out of its folder", dir + "/songs/up.ens", dir + "/projects/x.ens"},
      {"a chain of links", dir + "/songs/chain.ens", dir + "/projects/x.ens"},
      {"a link whose file is missing, its folder there", dir + "/songs/missing.ens", dir + "/projects/new.ens"},
      {"a link whose folder is missing", dir + "/songs/broken.ens", dir + "/songs/broken.ens"},
      {"a link to itself", dir + "/songs/loop.ens", dir + "/songs/loop.ens"},
      {"a file in a linked folder", dir + "/linked/x.ens", dir + "/linked/x.ens"},
      {"nothing there", dir + "/songs/none.ens", dir + "/songs/none.ens"},
  };
  for (const Row& row : rows) EXPECT_EQ(platform::FileReachedBy(row.path), row.reached) << row.what;
}

// Where the user chose it (the settings store asks for it), the null device
// keeps nothing: the write counts as done, and neither the link nor the
// device is touched. Any other device (here the zero device) is refused as
// it is without the choice.
TEST(FileSystem, ANullDeviceKeepsNothingWhereTheCallerAsks) {
  struct Row {
    const char* what;
    unsigned minor;
    bool keepsNothing;
    platform::WriteError expected;
  };
  const Row rows[] = {
      {"the null device, asked", 3, true, platform::WriteError::None},
      {"the null device, not asked", 3, false, platform::WriteError::NotRegular},
      {"the zero device, asked", 5, true, platform::WriteError::NotRegular},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string dir = testkit::TempDir("nulldev");
    if (!MakeMemoryDevice(dir + "/device", r.minor)) GTEST_SKIP() << "no device node can be made here: " << whyNoDevice;
    fs::create_symlink(dir + "/device", dir + "/Quorvex.conf");
    platform::ReplaceOptions options;
    options.privateIfNew = true;
    options.nullDeviceKeepsNothing = r.keepsNothing;
    EXPECT_EQ(platform::ReplaceFile(dir + "/Quorvex.conf", "str EditorPath=/bin/sh\n", options), r.expected);
    struct stat st;
    ASSERT_EQ(::lstat((dir + "/Quorvex.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((dir + "/Quorvex.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, r.minor));
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(fs::read_symlink(dir + "/Quorvex.conf").string(), dir + "/device");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Quorvex.conf", "device"}));
  }
}

// The backup of a file reached through a link lies beside that file; a name
// too long for "Backup of " in front keeps its extension and whole
// characters, and two long names never share one backup.
TEST(FileSystem, ABackupLiesBesideTheFileAndItsNameFitsTheFolder) {
  const std::string dir = testkit::TempDir("backuplink");
  const TStr prefix("Backup of ");
  // 2 + 82 * 3 bytes of stem: "Backup of " in front cuts into a character.
  std::string stem = "ab";
  for (int i = 0; i < 82; ++i) stem += "\xE2\x82\xAC"; // the euro sign
  const std::string longName = stem + ".ens", twin = stem.substr(0, stem.size() - 3) + "xyz.ens";
  ASSERT_LE(longName.size(), platform::kLongestName);
  ASSERT_GT(std::string("Backup of " + longName).size(), platform::kLongestName);
  struct Case {
    const char* what;
    std::string written, link; // below the folder; no link: the file itself is written
  };
  const Case cases[] = {
      {"through a link", "projects/x.ens", "songs/current.ens"},
      {"a long name", longName, ""},
      {"a long name of the same beginning", twin, ""},
      {"a long name through a link", "projects/" + longName, "live/short.ens"},
  };
  std::vector<std::string> backups;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir + "/" + c.written;
    Touch(file, "old " + c.written);
    std::string path = file;
    if (!c.link.empty()) {
      path = dir + "/" + c.link;
      fs::create_directories(fs::path(path).parent_path());
      fs::create_symlink(file, path);
    }
    ReplaceFileBytes(TStr(path.c_str()), {'n', 'e', 'w'}, prefix);
    EXPECT_EQ(Content(file), "new");
    const std::string backup = BackupPathFor(TStr(path.c_str()), prefix).Std();
    EXPECT_EQ(fs::path(backup).parent_path(), fs::path(file).parent_path()) << "beside the file it keeps";
    EXPECT_EQ(Content(backup), "old " + c.written);
    const std::string name = fs::path(backup).filename().string();
    EXPECT_LE(name.size(), platform::kLongestName) << name;
    EXPECT_EQ(name.rfind("Backup of ", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".ens") << name;
    EXPECT_TRUE(WholeUtf8(name)) << name;
    if (!c.link.empty()) {
      EXPECT_TRUE(fs::is_symlink(path)) << "the link stays";
      for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(e.path(), fs::path(path)) << "nothing made beside the link";
    }
    backups.push_back(backup);
  }
  std::sort(backups.begin(), backups.end());
  EXPECT_EQ(std::unique(backups.begin(), backups.end()), backups.end()) << "each file its own backup";
}

} // namespace
