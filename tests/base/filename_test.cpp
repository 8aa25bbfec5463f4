#include "src/base/file.h"
#include "tests/common/testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void Touch(const std::string& path, const std::string& content = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

struct SplitRow {
  std::string path, folder, name;
  int type;
  std::string composed; // GetPath afterwards
};

// A name set from the row's path holds the row's folder, name, type and
// composed path.
void CheckName(const TFileName& n, const SplitRow& r) {
  EXPECT_EQ(n.GetFolder().Std(), r.folder) << r.path;
  EXPECT_EQ(n.GetName(0).Std(), r.name) << r.path;
  EXPECT_EQ(n.GetType(), r.type) << r.path;
  EXPECT_EQ(n.GetPath().Std(), r.composed) << r.path;
}

void CheckSplit(const SplitRow& r) {
  TStr folder, name;
  int type = -1;
  SplitPath(TStr(r.path), &folder, &name, &type);
  EXPECT_EQ(folder.Std(), r.folder) << r.path;
  EXPECT_EQ(name.Std(), r.name) << r.path;
  EXPECT_EQ(type, r.type) << r.path;
  TFileName n;
  n.SetPath(TStr(r.path));
  EXPECT_EQ(n.GetPath().Std(), r.composed) << r.path;
}

TEST(FileName, SplitPathTable) {
  const SplitRow rows[] = {
      {"Song.ens", "", "Song", 1, "Song.ens"},
      {"Piano.WAV", "", "Piano", 4, "Piano.WAV"},
      {"/srv/loops/Drum.aiff", "/srv/loops", "Drum", 5, "/srv/loops/Drum.aiff"},
      {"/srv/loops/Drum.AIF", "/srv/loops", "Drum", 5, "/srv/loops/Drum.AIF"},
      {"/srv/set.v2/Live.ENS", "/srv/set.v2", "Live", 1, "/srv/set.v2/Live.ENS"},
      {"/srv/a.map", "/srv", "a", 6, "/srv/a.map"},
      {"/srv/tool.exe", "/srv", "tool", 7, "/srv/tool.exe"},
      {"/srv/Mod.mdl", "/srv", "Mod", 3, "/srv/Mod.mdl"},
      {"/srv/Bass.ism", "/srv", "Bass", 2, "/srv/Bass.ism"},
      {"/srv/Mix 2.0.ens", "/srv", "Mix 2.0", 1, "/srv/Mix 2.0.ens"},
      {"/srv/notes.txt", "/srv/notes.txt", "", 0, "/srv/notes.txt"}, // no known type, no file: a folder
      // A hidden file's leading dot begins no extension: ".ens" is a name
      // without one (no file: a folder, as above), ".ens.ens" has one.
      {"/srv/.ens.ens", "/srv", ".ens", 1, "/srv/.ens.ens"},
      {"/srv/.ens", "/srv/.ens", "", 0, "/srv/.ens"},
      {".wav", "", ".wav", 0, ".wav"},
      {"/srv/", "/srv", "", 0, "/srv"},
      {"/Kick.wav", "/", "Kick", 4, "/Kick.wav"},
      {"/", "/", "", 0, "/"},
      // "\" is a character of a name on this system, and no drive is known.
      {"/srv/AC\\DC live.ens", "/srv", "AC\\DC live", 1, "/srv/AC\\DC live.ens"},
      {"/srv\\mixed/kit\\Snare.wav", "/srv\\mixed", "kit\\Snare", 4, "/srv\\mixed/kit\\Snare.wav"},
      {"D:\\Data\\Piano.WAV", "", "D:\\Data\\Piano", 4, "D:\\Data\\Piano.WAV"},
      {"C:\\Kick.wav", "", "C:\\Kick", 4, "C:\\Kick.wav"},
      {"D:Drum.aif", "", "D:Drum", 5, "D:Drum.aif"},
      {"", "", "", 0, ""},
  };
  for (const SplitRow& r : rows) CheckSplit(r);
}

// Paths read from stored files, which the other platform may have written:
// "\" and drive letters become "/" paths; a full path of this system stays.
// The stored text is given back, byte for byte, to be written again while
// the name names what it was taken as, and no longer once it names another.
TEST(FileName, StoredPathTable) {
  const SplitRow rows[] = {
      {"D:\\Data\\Piano.WAV", "/Data", "Piano", 4, "/Data/Piano.WAV"},
      // A stored path names a file, found or not.
      {"D:\\Data\\notes.txt", "/Data", "notes.txt", 0, "/Data/notes.txt"},
      {"D:\\Data\\", "/Data", "", 0, "/Data"},
      {"D:\\my.dir\\Song", "/my.dir", "Song", 0, "/my.dir/Song"},
      {"/tapes/kick v1.2", "/tapes", "kick v1.2", 0, "/tapes/kick v1.2"},
      {"C:\\x\\y.WAV", "/x", "y", 4, "/x/y.WAV"},
      {"C:\\Kick.wav", "/", "Kick", 4, "/Kick.wav"},
      {"C:\\", "/", "", 0, "/"},
      {"\\Samples\\Loop.aif", "/Samples", "Loop", 5, "/Samples/Loop.aif"},
      {"Samples\\Loop.aif", "Samples", "Loop", 5, "Samples/Loop.aif"},
      {"Song.ens", "", "Song", 1, "Song.ens"},
      // A colon not followed by a separator is part of a name.
      {"D:Drum.aif", "", "D:Drum", 5, "D:Drum.aif"},
      // Written here: a name with "\" in it keeps it.
      {"/srv/AC\\DC.wav", "/srv", "AC\\DC", 4, "/srv/AC\\DC.wav"},
      {"", "", "", 0, ""},
  };
  for (const SplitRow& r : rows) {
    TFileName n;
    n.SetStoredPath(TStr(r.path));
    CheckName(n, r);
    EXPECT_EQ(n.GetStoredPath().Std(), r.path);
    TFileName copy;
    copy.Assign(n);
    EXPECT_EQ(copy.GetStoredPath().Std(), r.path) << "a copy names the same file";
    copy.SetFolder(TStr("/elsewhere"));
    EXPECT_EQ(copy.GetStoredPath().Std(), copy.GetPath().Std()) << r.path;
  }
  EXPECT_EQ(FromStoredPath(TStr("D:\\Data\\Piano.WAV")).Std(), "/Data/Piano.WAV");

  // A path of this system that names a file keeps its name whether the
  // file is there or not, and converts nothing.
  const SplitRow files[] = {
      {"/songs/song", "/songs", "song", 0, "/songs/song"},
      {"/songs/Mix 2.0", "/songs", "Mix 2.0", 0, "/songs/Mix 2.0"},
      {"/songs/AC\\DC.ens", "/songs", "AC\\DC", 1, "/songs/AC\\DC.ens"},
      {"/songs/.ens", "/songs", ".ens", 0, "/songs/.ens"},
      {"/songs/.ens.ens", "/songs", ".ens", 1, "/songs/.ens.ens"},
      {"D:\\songs\\a.ens", "", "D:\\songs\\a", 1, "D:\\songs\\a.ens"},
      {"/songs/", "/songs", "", 0, "/songs"},
      {"/", "/", "", 0, "/"},
      {"", "", "", 0, ""},
  };
  for (const SplitRow& r : files) {
    TFileName n;
    n.SetFilePath(TStr(r.path));
    CheckName(n, r);
    // The ensemble type set after a save changes nothing of the name.
    n.SetType(filetype::Ensemble);
    EXPECT_EQ(n.GetPath().Std(), r.composed) << r.path;
  }
  EXPECT_EQ(FromStoredPath(TStr("/srv/AC\\DC.wav")).Std(), "/srv/AC\\DC.wav");
}

// A name a user types becomes a full path at once, taken from the working
// folder and resolved by its text.
TEST(FileName, FullPathTable) {
  const std::string dir = testkit::TempDir("full");
  fs::create_directories(dir + "/run/sub");
  const fs::path before = fs::current_path();
  fs::current_path(dir + "/run");
  struct Row {
    std::string typed, full;
  };
  const Row rows[] = {
      {"a.ens", dir + "/run/a.ens"},
      {"./a.ens", dir + "/run/a.ens"},
      {"sub/../up.ens", dir + "/run/up.ens"},
      {"sub//x/./y.wav", dir + "/run/sub/x/y.wav"},
      {"../other/b.ens", dir + "/other/b.ens"},
      {"scratch", dir + "/run/scratch"},
      {"scratch/", dir + "/run/scratch/"},
      {".", dir + "/run/"},
      {"AC\\DC.ens", dir + "/run/AC\\DC.ens"},
      {"/x/../../../y", "/y"},
      {"/..", "/"},
      {"//srv///a.ens", "/srv/a.ens"},
      {"/srv/a/", "/srv/a/"},
      {"", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FullPath(TStr(r.typed)).Std(), r.full) << r.typed;
    EXPECT_EQ(IsFullPath(FullPath(TStr(r.typed))), !r.typed.empty()) << r.typed;
  }
  EXPECT_FALSE(IsFullPath(TStr("a.ens")));
  // A working folder that was removed names nothing.
  fs::current_path(dir + "/run/sub");
  fs::remove(dir + "/run/sub");
  EXPECT_EQ(FullPath(TStr("a.ens")).Std(), "");
  EXPECT_EQ(FullPath(TStr("/abs/a.ens")).Std(), "/abs/a.ens");
  fs::current_path(before);
}

// A path typed into a field of the program is taken as a shell takes it:
// the blanks around it go (a paste often brings them), those within stay;
// "~" alone or before "/" is the home folder; any other "~" is a name's, in
// the working folder like any relative name. Typed as a folder, the
// separators that end it ("/" or "\", as the other platform types it) go
// first, and none ends the folder: "scr\" is the folder scr. Blanks alone
// name nothing, as an empty text does. A folder in a home that is not there
// (a drive not mounted yet) is one for which nothing may be made.
TEST(FileName, ATypedTildeIsTheHomeFolder) {
  const std::string dir = testkit::TempDir("typed");
  fs::create_directories(dir + "/run");
  const fs::path before = fs::current_path();
  fs::current_path(dir + "/run");
  const char* kept = std::getenv("HOME");
  const std::string keptHome = kept ? kept : "";
  const std::string home = dir + "/home/me";
  struct Row {
    std::string typed, full;
    std::string folder; // TypedFolder's
  };
  const Row rows[] = {
      {"~", home, home},
      {"~/", home + "/", home},
      {"~/scratch", home + "/scratch", home + "/scratch"},
      {"~//Instruments/./a/..", home + "/Instruments/", home + "/Instruments"},
      {"~/../you", dir + "/home/you", dir + "/home/you"},
      {"~user/x", dir + "/run/~user/x", dir + "/run/~user/x"},
      {"~~", dir + "/run/~~", dir + "/run/~~"},
      {"a/~", dir + "/run/a/~", dir + "/run/a/~"},
      {"./~/x", dir + "/run/~/x", dir + "/run/~/x"},
      {" ~/x", home + "/x", home + "/x"},
      {"  ~/mymac/  ", home + "/mymac/", home + "/mymac"},
      {"\t~/mymac\r\n", home + "/mymac", home + "/mymac"},
      {" ~\\ ", dir + "/run/~\\", home},
      {"  scr\\ ", dir + "/run/scr\\", dir + "/run/scr"},
      {" my macros/ ", dir + "/run/my macros/", dir + "/run/my macros"},
      {"./ a /", dir + "/run/ a /", dir + "/run/ a "}, // blanks within stay
      {"   ", "", ""},
      {" \t\n", "", ""},
      {"scratch", dir + "/run/scratch", dir + "/run/scratch"},
      {"/srv/~/x", "/srv/~/x", "/srv/~/x"},
      {"", "", ""},
      {"scr\\", dir + "/run/scr\\", dir + "/run/scr"},
      {"scr\\\\/", dir + "/run/scr\\\\/", dir + "/run/scr"},
      {"~\\", dir + "/run/~\\", home},
      {"~/Instr\\", home + "/Instr\\", home + "/Instr"},
      {"a\\..\\b", dir + "/run/a\\..\\b", dir + "/run/a\\..\\b"}, // "\" within is a name's
      {"a/..", dir + "/run/", dir + "/run"},
      {"/", "/", "/"},
  };
  setenv("HOME", (home + "/").c_str(), 1); // a trailing "/" changes nothing
  for (const Row& r : rows) {
    EXPECT_EQ(TypedFullPath(TStr(r.typed)).Std(), r.full) << r.typed;
    EXPECT_EQ(TypedFolder(TStr(r.typed)).Std(), r.folder) << r.typed;
    EXPECT_EQ(TrimmedFolder(TStr(r.folder)).Std(), r.folder) << "kept as it is: " << r.folder;
  }
  // The home, as $HOME names it, there or not; a folder in it or elsewhere.
  struct Away {
    std::string home, folder;
    bool refused;
  };
  const std::string gone = dir + "/usb/home";
  fs::create_directories(dir + "/usb");
  fs::create_directory_symlink(dir + "/unmounted/me", dir + "/linked");
  const Away aways[] = {
      {gone, gone + "/x", true},
      {gone, gone, true},
      {gone + "/", gone + "/mymac", true},
      {gone, gone + "x", false}, // a neighbour of the home
      {gone, dir + "/run/x", false},
      {dir + "/linked", dir + "/linked/x", true}, // a link to a drive not mounted
      {home, home + "/x", false},
      {"/", "/x", false},
  };
  fs::create_directories(home);
  for (const Away& a : aways) {
    setenv("HOME", a.home.c_str(), 1);
    std::string named = a.home;
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    EXPECT_EQ(HomeNotThere(TStr(a.folder)).Std(),
              a.refused ? "The folder " + named +
                              " is not there (a drive not mounted yet?), and Volteon makes nothing in its place."
                        : "")
        << a.home << " " << a.folder;
  }
  setenv("HOME", gone.c_str(), 1);
  EXPECT_EQ(TypedFolder(TStr(" ~/x ")).Std(), gone + "/x") << "named all the same";
  EXPECT_FALSE(fs::exists(gone)) << "nothing made";
  setenv("HOME", "/", 1);
  EXPECT_EQ(TypedFullPath(TStr("~/x")).Std(), "/x");
  // Without a full path in $HOME, the user's own entry, as a shell has it.
  const struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  for (const char* value : {"", "relative/home"}) {
    setenv("HOME", value, 1);
    EXPECT_EQ(TypedFullPath(TStr("~/x")).Std(), FullPath(TStr(std::string(entry->pw_dir) + "/x")).Std()) << value;
  }
  unsetenv("HOME");
  EXPECT_EQ(TypedFullPath(TStr("~")).Std(), FullPath(TStr(entry->pw_dir)).Std());
  if (kept) setenv("HOME", keptHome.c_str(), 1);
  fs::current_path(before);
}

TEST(FileName, ProgramWithoutExtensionIsAFile) {
  // The running test program has no extension, like every program here.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  fs::path p(self);
  CheckSplit({self, p.parent_path().string(), p.filename().string(), 0, self});
  // The same text for a missing path names a folder.
  CheckSplit({self + "-missing", self + "-missing", "", 0, self + "-missing"});
}

TEST(FileName, ParseFileTypeKeepsUnknownSuffixes) {
  struct Row {
    const char* text;
    const char* rest;
    int type;
  };
  const Row rows[] = {{"Loop.wav", "Loop", 4}, {"Loop.Wav", "Loop", 4}, {"Loop.aiff", "Loop", 5},
                      {"Loop.txt", "Loop.txt", 0}, {"Loop", "Loop", 0}, {"a.b.map", "a.b", 6},
                      {"Loop.", "Loop.", 0},
                      // The dot that begins a (hidden) name begins no extension.
                      {".ens", ".ens", 0}, {".ens.ens", ".ens", 1}, {"/songs/.WAV", "/songs/.WAV", 0},
                      {"..wav", ".", 4}};
  for (const Row& r : rows) {
    TStr rest;
    int type = -1;
    ParseFileType(TStr(r.text), &rest, &type);
    EXPECT_EQ(rest.Std(), r.rest) << r.text;
    EXPECT_EQ(type, r.type) << r.text;
  }
}

TEST(FileName, FolderAndNameParts) {
  TFileName n;
  n.SetFolder(TStr("/Data//")); // two trailing separators: only one goes
  EXPECT_EQ(n.GetFolder().Std(), "/Data/");
  n.SetName(TStr("Bass"));
  EXPECT_EQ(n.GetPath().Std(), "/Data/Bass");
  n.SetFolder(TStr(""));
  EXPECT_EQ(n.GetFolder().Std(), "");
  n.SetFolder(TStr("/"));
  EXPECT_EQ(n.GetFolder().Std(), "/"); // the root stays the root
  EXPECT_EQ(n.GetPath().Std(), "/Bass");
  n.SetFolder(TStr("/AC\\DC\\")); // "\" is a character of the folder's name
  EXPECT_EQ(n.GetFolder().Std(), "/AC\\DC\\");
  EXPECT_EQ(n.GetPath().Std(), "/AC\\DC\\/Bass");

  TFileName plain;
  plain.SetName(TStr("Kick"));
  EXPECT_EQ(plain.GetName(1).Std(), "Kick"); // type 0: no extension
  plain.SetType(4);
  EXPECT_EQ(plain.GetName(1).Std(), "Kick.wav");
  EXPECT_EQ(plain.GetName(0).Std(), "Kick");
  EXPECT_EQ(plain.GetPath().Std(), "Kick.wav"); // no folder: the bare name
  plain.SetType(9);
  EXPECT_EQ(plain.GetName(1).Std(), "Kick");
  plain.SetName(TStr(""));
  plain.SetType(4);
  EXPECT_EQ(plain.GetName(1).Std(), "");

  // A type set later replaces the spelling that came with the old one.
  TFileName spelled;
  spelled.SetPath(TStr("/a/Drum.AIFF"));
  EXPECT_EQ(spelled.GetName(1).Std(), "Drum.AIFF");
  spelled.SetType(4);
  EXPECT_EQ(spelled.GetName(1).Std(), "Drum.wav");

  TFileName other;
  other.SetPath(TStr("/x/y/z.ism"));
  spelled.CopyFolder(&other);
  EXPECT_EQ(spelled.GetPath().Std(), "/x/y/Drum.wav");
}

// A name written without a known extension is the file of that name,
// whatever type it is given: the title and every save name "song", never a
// "song.ens" that does not exist.
TEST(FileName, ANameWrittenWithoutExtensionKeepsItsSpelling) {
  std::string dir = testkit::TempDir("bare");
  Touch(dir + "/song");
  Touch(dir + "/Lead v1.2");
  Touch(dir + "/.ens");
  struct Row {
    std::string path;
    int type;         // set afterwards
    std::string name; // GetName(1)
  };
  const Row rows[] = {
      {dir + "/song", 1, "song"},
      {dir + "/Lead v1.2", 2, "Lead v1.2"},
      {dir + "/.ens", 1, ".ens"}, // a hidden file's name, without an extension
      {dir + "/Song.ens", 1, "Song.ens"},
      {dir + "/Song.ENS", 1, "Song.ENS"},
      {dir + "/Take.AIFF", 4, "Take.wav"}, // a new type replaces a written extension
  };
  for (const Row& r : rows) {
    TFileName n;
    n.SetPath(TStr(r.path));
    n.SetType(r.type);
    EXPECT_EQ(n.GetName(1).Std(), r.name) << r.path;
    EXPECT_EQ(n.GetPath().Std(), dir + "/" + r.name) << r.path;
    EXPECT_EQ(n.GetType(), r.type) << r.path;
    // A sibling keeps the spelling: the backup of "song" is "Backup of song".
    TFileName sibling;
    sibling.Assign(n);
    sibling.SetName(TStr("Backup of ") + n.GetName(0));
    EXPECT_EQ(sibling.GetName(1).Std(), "Backup of " + r.name) << r.path;
  }
  // A folder alone has no spelling: a name given later takes the type's.
  TFileName fromFolder;
  fromFolder.SetPath(TStr(dir + "/"));
  fromFolder.SetName(TStr("new"));
  fromFolder.SetType(1);
  EXPECT_EQ(fromFolder.GetPath().Std(), dir + "/new.ens");
}

TEST(FileName, EqualityIsTheSameFileCaseAndAll) {
  auto made = [](const char* p) {
    auto n = std::make_unique<TFileName>();
    n->SetPath(TStr(p));
    return n;
  };
  EXPECT_TRUE(*made("/d/Bass.wav") == *made("/d/Bass.wav"));
  // Two files on this system.
  EXPECT_FALSE(*made("/d/Song.ens") == *made("/d/song.ens"));
  EXPECT_FALSE(*made("/DATA/Bass.wav") == *made("/data/Bass.wav"));
  EXPECT_FALSE(*made("/d/Bass.wav") == *made("/d/Bass.WAV"));
  EXPECT_FALSE(*made("/d/Bass.wav") == *made("/d/Bass.aif"));
  EXPECT_FALSE(*made("/d/Bass.wav") == *made("/e/Bass.wav"));
  EXPECT_FALSE(*made("/d/Drum.aif") == *made("/d/Drum.aiff"));

  TFileName copy;
  copy.Assign(*made("/d/Drum.aiff"));
  EXPECT_EQ(copy.GetPath().Std(), "/d/Drum.aiff");
  EXPECT_EQ(copy.GetType(), 5);
  EXPECT_TRUE(copy == *made("/d/Drum.aiff"));
}

TEST(FileName, RecordReadAndWrite) {
  struct Row {
    const char* folder;
    const char* text;
    uint32_t stored;
    const char* name;
    int type;
  };
  const Row rows[] = {
      {"D:\\Songs", "Live.ens", 4, "Live", 1}, // the parsed type wins
      {"/s", "Drum", 5, "Drum", 5},            // no extension: the stored type
      {"/s", "Drum", 9, "Drum", 0},            // an unknown stored type is ignored
      {"/s", "Drum.txt", 2, "Drum.txt", 2},
  };
  for (const Row& r : rows) {
    TMemInOut s;
    s.WriteStr(TStr(r.folder)).WriteStr(TStr(r.text)).WriteULong(r.stored);
    s.Seek(0);
    TFileName n;
    n.Read(&s);
    EXPECT_EQ(n.GetName(0).Std(), r.name) << r.text;
    EXPECT_EQ(n.GetType(), r.type) << r.text;
  }

  TFileName n;
  n.SetPath(TStr("/songs/Take.WAV"));
  TMemInOut out;
  n.Write(&out);
  TMemInOut expected;
  expected.WriteStr(TStr("/songs")).WriteStr(TStr("Take.WAV")).WriteULong(4);
  EXPECT_EQ(out.Data(), expected.Data());
  out.Seek(0);
  TFileName back;
  back.Read(&out);
  EXPECT_EQ(back.GetPath().Std(), "/songs/Take.WAV");
  EXPECT_EQ(back.GetType(), 4);

  // A stored folder of the other platform becomes a "/" path; the name text
  // is one component, "\" and all. Written again, the record is the one
  // read, byte for byte, until the name has another folder.
  for (const char* folder : {"D:\\Loops\\", "Samples\\Drums", "..\\proj\\Samples"}) {
    TMemInOut in;
    in.WriteStr(TStr(folder)).WriteStr(TStr("AC\\DC.wav")).WriteULong(4);
    in.Seek(0);
    TFileName n;
    n.Read(&in);
    EXPECT_EQ(n.GetName(1).Std(), "AC\\DC.wav");
    if (folder[0] == 'D') {
      EXPECT_EQ(n.GetPath().Std(), "/Loops/AC\\DC.wav");
    }
    TMemInOut again;
    n.Write(&again);
    EXPECT_EQ(again.Data(), in.Data()) << folder;
    n.SetFolder(TStr("/elsewhere"));
    TMemInOut moved, expected;
    n.Write(&moved);
    expected.WriteStr(TStr("/elsewhere")).WriteStr(TStr("AC\\DC.wav")).WriteULong(4);
    EXPECT_EQ(moved.Data(), expected.Data()) << folder;
  }

  // A damaged record raises the stream's read error instead of allocating.
  TMemInOut bad(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x7F, 'a'});
  EXPECT_THROW(back.Read(&bad), TError);
}

int contentTests = 0;
int PretendWav(const IFileName&) {
  ++contentTests;
  return 4;
}

TEST(FileName, ContentTestFindsTheTypeOfExistingFilesOnly) {
  SetContentTypeTest(&PretendWav);
  std::string dir = testkit::TempDir("content");
  contentTests = 0;
  TFileName missing;
  missing.SetFolder(TStr(dir));
  missing.SetName(TStr("Nothing"));
  EXPECT_EQ(missing.GetType(), 0);
  EXPECT_EQ(contentTests, 0);

  Touch(dir + "/Sample");
  TFileName found;
  found.SetPath(TStr(dir + "/Sample"));
  EXPECT_EQ(found.GetType(), 4);
  EXPECT_EQ(contentTests, 1);
  // The file keeps its name: the type found adds no extension.
  EXPECT_EQ(found.GetPath().Std(), dir + "/Sample");
  EXPECT_EQ(found.Exists(), 1);
  EXPECT_EQ(found.GetType(), 4);
  EXPECT_EQ(contentTests, 1);
  SetContentTypeTest(nullptr);
}

// A sound whose file has no .wav or .aif ending is saved as a reference and
// read back as the same name, so the next opening finds it.
TEST(FileName, ANameSurvivesItsOwnRecord) {
  SetContentTypeTest(&PretendWav);
  std::string dir = testkit::TempDir("record");
  for (const char* file : {"kick", "kick v1.2", "kick.wave", "Loop.WAV", "AC\\DC"}) {
    Touch(dir + "/" + file);
    TFileName n;
    n.SetPath(TStr(dir + "/" + file));
    ASSERT_EQ(n.GetType(), 4) << file;
    TMemInOut out;
    n.Write(&out);
    out.Seek(0);
    TFileName back;
    back.Read(&out);
    EXPECT_EQ(back.GetName(1).Std(), file);
    EXPECT_EQ(back.GetPath().Std(), dir + "/" + file);
    EXPECT_EQ(back.GetType(), 4) << file;
    EXPECT_EQ(back.Exists(), 1) << file;
    EXPECT_EQ(back.LocatePath().Std(), dir + "/" + file);
    EXPECT_TRUE(back == n) << file;
  }
  SetContentTypeTest(nullptr);
}

// What is written is the name as given, never another spelling found on
// disk: Save As "Song.ens" beside song.ens makes Song.ens. Only a file a
// stored reference names is looked for in other spellings.
TEST(FileName, GetPathIsExactLocatePathFindsTheFileAReferenceNames) {
  std::string dir = testkit::TempDir("case");
  Touch(dir + "/song.ens");
  Touch(dir + "/Samples/Piano.WAV");
  Touch(dir + "/Samples/Drum.aiff");
  Touch(dir + "/Samples/Snare.aif");
  Touch(dir + "/Samples/Hat.AIF");
  Touch(dir + "/Samples/Clap");
  struct Row {
    const char* folder;
    const char* text; // the name as a record holds it
    uint32_t stored;  // the record's type
    bool exists;      // Exists, exactly as spelled
    const char* located;
  };
  const Row rows[] = {
      {"", "Song.ens", 0, false, "/song.ens"},
      {"", "song.ens", 0, true, "/song.ens"},
      {"/samples", "piano.wav", 4, false, "/Samples/Piano.WAV"},
      {"/Samples", "Piano.WAV", 4, true, "/Samples/Piano.WAV"},
      {"/SAMPLES", "drum.aif", 5, false, "/Samples/Drum.aiff"},
      {"/Samples", "Drum.aif", 5, false, "/Samples/Drum.aiff"},
      {"/Samples", "Snare.aiff", 5, false, "/Samples/Snare.aif"},
      // Stored without extension as AIFF by an older writer.
      {"/Samples", "Snare", 5, false, "/Samples/Snare.aif"},
      {"/Samples", "hat", 5, false, "/Samples/Hat.AIF"},
      {"/Samples", "Clap", 4, true, "/Samples/Clap"},
      {"/Samples", "clap", 4, false, "/Samples/Clap"},
      {"/Samples", "Organ.wav", 4, false, "/Samples/Organ.wav"},
      {"/samples", "Organ", 4, false, "/samples/Organ"},
  };
  for (const Row& r : rows) {
    TMemInOut rec;
    rec.WriteStr(TStr(dir + r.folder)).WriteStr(TStr(r.text)).WriteULong(r.stored);
    rec.Seek(0);
    TFileName n;
    n.Read(&rec);
    const std::string exact = dir + r.folder + "/" + r.text;
    EXPECT_EQ(n.GetPath().Std(), exact);
    EXPECT_EQ(n.Exists(), r.exists ? 1 : 0) << exact;
    EXPECT_EQ(n.LocatePath().Std(), dir + r.located) << exact;
    EPtr<IFileName> located(CreateLocatedName(n));
    EXPECT_EQ(located->GetPath().Std(), dir + r.located) << exact;
    EXPECT_EQ(located->GetType(), n.GetType()) << exact;
    if (r.stored) {
      EXPECT_EQ(n.GetType(), int(r.stored)) << exact;
    }
  }
  // SetPath of a name given on this system: the same.
  TFileName typed;
  typed.SetPath(TStr(dir + "/Song.ens"));
  EXPECT_EQ(typed.GetPath().Std(), dir + "/Song.ens");
  EXPECT_EQ(typed.Exists(), 0);
  EXPECT_EQ(typed.LocatePath().Std(), dir + "/song.ens");
  EXPECT_FALSE(fs::exists(dir + "/Song.ens"));
}

// A folder a stored reference holds names its files from the folder of the
// file that holds it, never from the working folder; a file opened for
// reading tells its own folder to what it reads, unless told another.
TEST(FileName, AStoredFolderIsTakenFromTheFolderOfTheFileThatHoldsIt) {
  struct Row {
    const char* base;
    const char* stored; // as SetStoredPath leaves it: "\" already "/"
    const char* named;
  };
  const Row rows[] = {
      {"/proj", "Samples", "/proj/Samples"},
      {"/proj", "", "/proj"},
      {"/proj/", "Samples/", "/proj/Samples"},
      {"/proj/instr", "../Samples", "/proj/Samples"},
      {"/proj", "./a/./b/..", "/proj/a"},
      {"/proj", "../../..", "/"},
      {"/proj", "/srv/snd", "/srv/snd"},
      {"/proj", "/srv/x/../snd/", "/srv/snd"},
      {"", "/srv/snd", "/srv/snd"},
      {"/", "Samples", "/Samples"},
      // No folder to take a relative one from: it names no file at all.
      {"", "Samples", ""},
      {"", "", ""},
      {"proj", "Samples", ""},
  };
  for (const Row& r : rows)
    EXPECT_EQ(ReferencedFolder(TStr(r.base), TStr(r.stored)).Std(), r.named) << r.base << " + " << r.stored;

  const std::string dir = testkit::TempDir("reffolder");
  Touch(dir + "/proj/a.ens");
  fs::create_directories(dir + "/proj/sub");
  TFileName name;
  name.SetPath(TStr(dir + "/proj/sub/../a.ens"));
  TFile file;
  EXPECT_EQ(file.GetReferenceFolder().Std(), "") << "a file not yet opened lies nowhere";
  file.OpenRead(&name);
  EXPECT_EQ(file.GetReferenceFolder().Std(), dir + "/proj");
  file.SetReferenceFolder(TStr("/elsewhere"));
  EXPECT_EQ(file.GetReferenceFolder().Std(), "/elsewhere");
  file.SetReferenceFolder(TStr());
  EXPECT_EQ(file.GetReferenceFolder().Std(), "") << "a copy of an untitled work belongs to no folder";
  TMemInOut memory;
  EXPECT_EQ(memory.GetReferenceFolder().Std(), "");
}

TEST(FileName, ExistsFolderExistsAndRemove) {
  std::string dir = testkit::TempDir("exists");
  Touch(dir + "/Song.ens");
  fs::create_directories(dir + "/Folder");
  struct Row {
    std::string path;
    int exists, folderExists;
  };
  const Row rows[] = {
      {dir + "/Song.ens", 1, 1},
      {dir + "/song.ENS", 0, 1}, // another file on this system
      {dir + "/AC\\DC.wav", 0, 1},
      {dir + "/Other.ens", 0, 1},
      {dir + "/Folder/", 1, 1},
      {dir + "/folder/x.wav", 0, 0},
      {dir + "/Missing/x.wav", 0, 0},
      {dir + "/Song.ens/x.wav", 0, 0}, // a file is not a folder
  };
  for (const Row& r : rows) {
    TFileName n;
    n.SetPath(TStr(r.path));
    EXPECT_EQ(n.Exists(), r.exists) << r.path;
    EXPECT_EQ(n.FolderExists(), r.folderExists) << r.path;
  }
  TFileName empty;
  EXPECT_EQ(empty.Exists(), 0);
  EXPECT_EQ(empty.FolderExists(), 0);

  TFileName song;
  song.SetPath(TStr(dir + "/Song.ens"));
  EXPECT_EQ(song.Remove(), 1);
  EXPECT_FALSE(fs::exists(dir + "/Song.ens"));
  EXPECT_EQ(song.Remove(), 0);
  TFileName folder;
  folder.SetPath(TStr(dir + "/Folder/"));
  EXPECT_EQ(folder.Remove(), 0); // folders are not removed
  EXPECT_TRUE(fs::is_directory(dir + "/Folder"));
}

std::string Content(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(FileName, RenameNeverReplacesAnExistingFile) {
  std::string dir = testkit::TempDir("rename");
  Touch(dir + "/Old.wav", "old");
  Touch(dir + "/Taken.wav", "taken");
  TFileName old;
  old.SetPath(TStr(dir + "/Old.wav"));
  TFileName taken;
  taken.SetPath(TStr("/elsewhere/Taken.wav")); // only its name counts
  EXPECT_EQ(old.Rename(&taken), 0);
  EXPECT_EQ(Content(dir + "/Old.wav"), "old");
  EXPECT_EQ(Content(dir + "/Taken.wav"), "taken");
  EXPECT_EQ(old.GetPath().Std(), dir + "/Old.wav"); // still names its own file

  TFileName fresh;
  fresh.SetPath(TStr("New.aiff"));
  EXPECT_EQ(old.Rename(&fresh), 1);
  EXPECT_EQ(old.GetPath().Std(), dir + "/New.aiff");
  EXPECT_EQ(old.GetType(), 5);
  EXPECT_EQ(Content(dir + "/New.aiff"), "old");
  EXPECT_FALSE(fs::exists(dir + "/Old.wav"));

  TFileName gone;
  gone.SetPath(TStr(dir + "/Gone.wav"));
  EXPECT_EQ(gone.Rename(&fresh), 0);
  EXPECT_EQ(gone.GetPath().Std(), dir + "/Gone.wav");
}

TEST(FileName, InstallFoldersFollowTheProgram) {
  OverrideProgramPath(TStr("/opt/quorvex/bin/Quorvex"));
  EXPECT_EQ(ProgramFolder()->GetFolder().Std(), "/opt/quorvex/bin");
  EXPECT_EQ(EnsembleLibraryFolder()->GetFolder().Std(), "/opt/quorvex/Library/Ensembles");
  EXPECT_EQ(InstrumentLibraryFolder()->GetFolder().Std(), "/opt/quorvex/Library/Instruments");
  EXPECT_EQ(MacroLibraryFolder()->GetFolder().Std(), "/opt/quorvex/Library/Macros");
  EXPECT_EQ(LibraryFolder()->GetFolder().Std(), "/opt/quorvex/Library");
  EXPECT_EQ(ProgramFolder(), ProgramFolder()); // one object per process

  OverrideProgramPath(TStr());
  fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(ProgramFolder()->GetFolder().Std(), self.parent_path().string());
  EXPECT_EQ(LibraryFolder()->GetFolder().Std(), self.parent_path().parent_path().string() + "/Library");
  EXPECT_EQ(ProgramFolder()->GetName(1).Std(), "");

  EXPECT_FALSE(TempFolder()->GetFolder().IsEmpty());
  EXPECT_EQ(TempFolder()->FolderExists(), 1);
}

} // namespace
