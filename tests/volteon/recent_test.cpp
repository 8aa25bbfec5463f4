// The recent-files list: loading, adding, removing, the menu items and what
// is stored.
#include "src/volteon/recent.h"

#include "pc/sky/mdi.h"
#include "pc/sky/menu.h"
#include "src/base/settings.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <memory>
#include <string>
#include <vector>

namespace {

// Id under which SetUp registers the test's own menu table and from which it builds the DMenu for
// each test.
constexpr int32_t kMenuId = 9901;

class RecentTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenSettings("RecentTest");
    // Clears File1 to File9, one name more than the eight the list holds, so values left by an
    // earlier run can't load into the list.
    for (int n = 1; n <= 9; ++n) DeleteSetting(FormatStr("File%d", n));
    // Only Open, a separator and Exit: the list's entries go between that separator and Exit, with
    // a separator of their own added before Exit.
    RegisterMenuTable(kMenuId, {MenuPopup("&File", {MenuCommand("&Open...", 1001), MenuSeparator(),
                                                    MenuCommand("E&xit", cmd::kExit)})});
    menu = std::make_unique<DMenu>(kMenuId);
  }
  // The File menu's items as text; "-" for a separator.
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    // Separators become "-" so the expected vectors show where the list adds or takes away its own
    // separator.
    for (QAction* a : menu->Popup()->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
  }
  static EPtr<IFileName> Name(const std::string& path) {
    EPtr<IFileName> n(CreateFileName());
    n->SetPath(TStr(path.c_str()));
    return n;
  }
  // A missing value reads back as the empty TStr default, so a removed entry compares equal to "".
  static std::string Stored(int n) { return ReadSettingStr(FormatStr("File%d", n), TStr()).CStr(); }
  std::unique_ptr<DMenu> menu;
};

// File3 is missing, so loading stops after two entries and File4 is never read. The inner block
// ends the list's life, and the checks after it show that only the two listed paths were written
// then.
TEST_F(RecentTest, LoadingStopsAtTheFirstMissingValueAndSavingWritesWhatIsListed) {
  WriteSettingStr(TStr("File1"), TStr("/music/a.ens"));
  WriteSettingStr(TStr("File2"), TStr("/music/b.ens"));
  WriteSettingStr(TStr("File4"), TStr("/music/d.ens"));
  {
    TFileMenu list;
    EXPECT_EQ(list.GetCount(), 2);
    // Get past the last entry gives nullptr, not the unread File4.
    EXPECT_EQ(list.Get(2), nullptr);
  }
  EXPECT_EQ(Stored(1), "/music/a.ens");
  EXPECT_EQ(Stored(2), "/music/b.ens");
  EXPECT_EQ(Stored(4), "") << "values past the list are removed";
}

// Nine adds into eight places: f9 ends at 0 and f2 at 7, so f1 is dropped. Re-adding f5 only moves
// it to the top. Paths are compared with letter case, so /M/F5.ENS is a ninth entry and pushes f2
// out.
TEST_F(RecentTest, AddingMovesToTheTopWithoutDuplicatesAndDropsTheOldest) {
  TFileMenu list;
  list.SetMenu(menu.get());
  EXPECT_EQ(Items(), (std::vector<std::string>{"&Open...", "-", "E&xit"})) << "no separator for an empty list";
  for (int i = 1; i <= 9; ++i) list.Add(Name("/m/f" + std::to_string(i) + ".ens").Get());
  ASSERT_EQ(list.GetCount(), 8);
  EXPECT_EQ(std::string(list.Get(0)->GetPath().CStr()), "/m/f9.ens");
  EXPECT_EQ(std::string(list.Get(7)->GetPath().CStr()), "/m/f2.ens") << "f1 fell out";
  list.Add(Name("/m/f5.ens").Get()); // the same file again
  EXPECT_EQ(list.GetCount(), 8);
  EXPECT_EQ(std::string(list.Get(0)->GetPath().CStr()), "/m/f5.ens");
  EXPECT_EQ(std::string(list.Get(1)->GetPath().CStr()), "/m/f9.ens");
  EXPECT_EQ(std::string(list.Get(7)->GetPath().CStr()), "/m/f2.ens") << "nothing fell out";
  list.Add(Name("/M/F5.ENS").Get()); // another file: its name differs in letter case
  EXPECT_EQ(list.GetCount(), 8);
  EXPECT_EQ(std::string(list.Get(0)->GetPath().CStr()), "/M/F5.ENS");
  EXPECT_EQ(std::string(list.Get(1)->GetPath().CStr()), "/m/f5.ens");
  EXPECT_EQ(std::string(list.Get(7)->GetPath().CStr()), "/m/f3.ens") << "f2 fell out";
  const std::vector<std::string> items = Items();
  // Three menu items, eight entries and the list's separator: entries at 2 to 9, the separator at
  // 10, Exit at 11.
  ASSERT_EQ(items.size(), 3u + 8u + 1u);
  EXPECT_EQ(items[2], "/M/F5.ENS") << "newest first";
  EXPECT_EQ(items[3], "/m/f5.ens");
  EXPECT_EQ(items[10], "-");
  EXPECT_EQ(items[11], "E&xit");
}

TEST_F(RecentTest, RemovingTakesTheEntryAndTheLastRemovalTheSeparator) {
  TFileMenu list;
  list.SetMenu(menu.get());
  list.Add(Name("/m/a.ens").Get());
  list.Add(Name("/m/b.ens").Get());
  // Removing a path not in the list leaves the count at 2.
  list.Remove(Name("/m/zzz.ens").Get());
  EXPECT_EQ(list.GetCount(), 2);
  list.Remove(Name("/m/b.ens").Get());
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(Items(), (std::vector<std::string>{"&Open...", "-", "/m/a.ens", "-", "E&xit"}));
  list.Remove(Name("/m/a.ens").Get());
  // With the last entry gone, the list's separator goes too, back to the bare menu.
  EXPECT_EQ(Items(), (std::vector<std::string>{"&Open...", "-", "E&xit"}));
}

// What the File menu shows of each recent file: a path of up to 60
// characters whole; a longer one loses its middle, but always shows the
// folder that tells it from another entry, so projA/song.ens and
// projB/song.ens read as two files. Paths that differ near their start,
// where the middle holds that folder, stay whole.
TEST(RecentPaths, LongPathsAreShortenedInTheMiddleAndStillTellTheirFilesApart) {
  // 42 characters. With "/Live Sets/2024/live.ens" it makes 66, past 60, so the second row is
  // shortened. Its expected text is "/home/..." (9 characters) plus 50 more, which makes 59.
  const std::string music = "/home/anna/Music/Volteon/Library/Ensembles";
  // a and b differ only in projA/projB, and each is 122 characters long. Even after the middle is
  // cut, no whole folder run fits, so two "..." remain around the telling folder.
  const std::string a = "/data/projA/" + std::string(50, 'x') + "/" + std::string(50, 'y') + "/song.ens";
  const std::string b = "/data/projB/" + std::string(50, 'x') + "/" + std::string(50, 'y') + "/song.ens";
  struct Row {
    const char* what;
    std::vector<std::string> paths, shown;
  };
  // The disk rows are 73 characters, past 60, yet they stay whole because the folder that tells
  // them apart is near the start.
  const Row rows[] = {
      {"short paths whole", {"/m/a.ens", "live.ens", "/live.ens"}, {"/m/a.ens", "live.ens", "/live.ens"}},
      {"a long path: its start and as much of its end as there is room for",
       {music + "/Live Sets/2024/live.ens"},
       {"/home/.../Volteon/Library/Ensembles/Live Sets/2024/live.ens"}},
      {"two files of one name in two folders",
       {music + "/Band Projects 2024/projA/song.ens", music + "/Band Projects 2024/projB/song.ens"},
       {"/home/.../Ensembles/Band Projects 2024/projA/song.ens",
        "/home/.../Ensembles/Band Projects 2024/projB/song.ens"}},
      {"paths that differ near their start: whole",
       {"/mnt/diskA/Music/Volteon/Library/Ensembles/Live Sets/Summer Tour/song.ens",
        "/mnt/diskB/Music/Volteon/Library/Ensembles/Live Sets/Summer Tour/song.ens"},
       {"/mnt/diskA/Music/Volteon/Library/Ensembles/Live Sets/Summer Tour/song.ens",
        "/mnt/diskB/Music/Volteon/Library/Ensembles/Live Sets/Summer Tour/song.ens"}},
      {"past what an item shows: the telling folder and the name",
       {a, b},
       {"/data/.../projA/.../song.ens", "/data/.../projB/.../song.ens"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<TStr> paths;
    for (const std::string& p : row.paths) paths.push_back(TStr(p.c_str()));
    std::vector<std::string> shown;
    // MenuTexts takes all the paths at once, because how one path is shortened depends on the
    // others it must be told apart from.
    for (const TStr& t : TFileMenu::MenuTexts(paths)) shown.push_back(t.Std());
    EXPECT_EQ(shown, row.shown);
  }
}

} // namespace
