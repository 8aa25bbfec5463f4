// The Preferences sheet: what each page shows, what OK stores, what Cancel
// and refused values leave alone.
#include "src/volteon/prefs.h"

#include "pc/sky/app.h"
#include "pc/sky/mdi.h"
#include "pc/sky/qthost.h"
#include "pc/sky/toolwnd.h"
#include "src/base/settings.h"
#include "src/engine/audioio.h"
#include "src/engine/module_types.h"
#include "src/engine/offline.h"
#include "src/mod/mod.h"
#include "src/volteon/commands.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/volteon.h"
#include "tests/common/stored.h"
#include "tests/common/renames.h"
#include "tests/common/testkit.h"
#include "tests/common/unwritable.h"
#include "tests/volteon/appfixture.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

using skytest::ModalScript;

void ShowTab(QDialog& d, const char* title) {
  QTabWidget* tabs = d.findChild<QTabWidget*>();
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == title) tabs->setCurrentIndex(i);
}
QLineEdit* Edit(QDialog& d, const char* tab, int32_t id) {
  QTabWidget* tabs = d.findChild<QTabWidget*>();
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == tab) return tabs->widget(i)->findChild<QLineEdit*>(QStringLiteral("ctl%1").arg(id));
  return nullptr;
}
void Press(QDialog& d, int32_t id) { d.findChild<QPushButton*>(QStringLiteral("ctl%1").arg(id))->click(); }
QCheckBox* Check(QDialog& d, int32_t id) { return d.findChild<QCheckBox*>(QStringLiteral("ctl%1").arg(id)); }

class PrefsTest : public ::testing::Test {
protected:
  void SetUp() override {
    OpenSettings("PrefsTest");
    install = testkit::TempDir("prefs-install");
    OverrideProgramPath(TStr((install + "/bin/Quorvex").c_str()));
    std::filesystem::create_directories(install + "/Library/Macros");
    std::filesystem::create_directories(install + "/Library/Instruments");
    tmp = testkit::TempDir("prefs-tmp");
    WriteSettingStr(TStr(setting::TmpDir), TStr(tmp.c_str()));
    DeleteSetting(TStr(setting::InstrDir));
    DeleteSetting(TStr(setting::MacroDir));
    std::filesystem::create_directories(install + "/bin");
    std::filesystem::copy_file(QV_BUILD_TREE "/bin/new.ens", install + "/bin/new.ens",
                               std::filesystem::copy_options::overwrite_existing);
    RegisterMainMenu();
    RegisterPreferencePages();
    dapp = apptest::StartOffline(app);
  }
  void TearDown() override { dapp.reset(); }
  KUndo& Undo() { return app->Files().GetUndo(); }
  KSModul* Top() { return app->GetEnsemble()->GetTopModule(); }
  // A main-menu item, chosen as the user chooses it.
  void Menu(int32_t id) { apptest::ChooseMenuItem(dapp->MainFrame()->menuBar(), id); }
  // The top structure window is the active window, as after a click on it.
  void Activate() {
    TStructWnd* w = AsStructWnd(Top()->GetStructWnd());
    ASSERT_NE(w, nullptr);
    auto* frame = qobject_cast<QMdiSubWindow*>(w->GetDWnd()->parentWidget());
    dapp->MainFrame()->activateWindow();
    if (frame) dapp->Client()->setActiveSubWindow(frame);
    w->GetDWnd()->setFocus();
    apptest::Settle();
  }
  // One recorded step on the undo list.
  void MakeStep() {
    app->GetEnsemble()->AddUndoStep(UndoKind::kChangeSampleRate, nullptr);
    app->GetEnsemble()->GetTopModule()->InsertModule(kTypeSawtooth, kPlaceNext, true);
  }

  testkit::ScriptedHost gui;
  std::string install, tmp;
  std::unique_ptr<DApp> dapp;
  TVolteon* app = nullptr;
};

TEST_F(PrefsTest, TheSheetHasItsFourPagesAndOkWithoutChangesKeepsTheUndoList) {
  Undo().SetUndoEnabled(1);
  MakeStep();
  ASSERT_TRUE(Undo().CanUndo());
  std::vector<std::string> tabs;
  ModalScript script([&](QDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Preferences");
    QTabWidget* t = d.findChild<QTabWidget*>();
    for (int i = 0; i < t->count(); ++i) tabs.push_back(t->tabText(i).toStdString());
    for (const char* title : {"Processor Usage", "Appearance", "Directories", "Ensembles"}) ShowTab(d, title);
    skytest::SaveShot(d.grab().toImage(), "preferences.png");
    ShowTab(d, "Directories");
    skytest::SaveShot(d.grab().toImage(), "preferences-directories.png");
    ShowTab(d, "Processor Usage");
    skytest::SaveShot(d.grab().toImage(), "preferences-usage.png");
    Press(d, kIdOk);
  });
  ShowPreferences(app);
  EXPECT_EQ(tabs, (std::vector<std::string>{"Ensembles", "Processor Usage", "Appearance", "Directories"}));
  EXPECT_TRUE(Undo().CanUndo()) << "values written back unchanged empty nothing";
  EXPECT_TRUE(gui.Boxes().empty());
}

TEST_F(PrefsTest, FewerUndosEmptyTheUndoList) {
  Undo().SetUndoEnabled(1);
  Undo().SetUndoMax(20);
  MakeStep();
  ModalScript script([&](QDialog& d) {
    Edit(d, "Ensembles", prefs::kUndoCount)->setText("10");
    Press(d, kIdOk);
  });
  ShowPreferences(app);
  EXPECT_EQ(Undo().GetUndoMax(), 10);
  EXPECT_FALSE(Undo().CanUndo());
}

// Values outside their range show the range message and keep the sheet open;
// the bounds themselves are taken.
TEST_F(PrefsTest, NumbersOutsideTheirRangeAreRefusedWithTheRangeMessage) {
  struct Case {
    const char* tab;
    int32_t id;
    const char* text;
    const char* message; // empty: accepted
  };
  const Case cases[] = {
      {"Processor Usage", prefs::kMaxUsage, "1000", ""},
      {"Processor Usage", prefs::kMaxUsage, "4", "Value of Maximum processor usage has to be between 5 and 1000."},
      {"Ensembles", prefs::kUndoCount, "0", "Value of Number of Undos has to be between 1 and 100."},
      {"Ensembles", prefs::kUndoCount, "100", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tab) + " " + c.text);
    SetMaxUsage(95);
    const size_t before = gui.Boxes().size();
    if (*c.message) gui.QueueAnswer(0);
    bool stayedOpen = false;
    ModalScript script([&](QDialog& d) {
      ShowTab(d, c.tab);
      Edit(d, c.tab, c.id)->setText(c.text);
      Press(d, kIdOk);
      stayedOpen = d.isVisible();
      if (stayedOpen) Press(d, kIdCancel);
    });
    ShowPreferences(app);
    EXPECT_EQ(stayedOpen, *c.message != 0);
    if (*c.message) {
      ASSERT_EQ(gui.Boxes().size(), before + 1);
      EXPECT_EQ(gui.Boxes().back().text, c.message);
      EXPECT_EQ(GetMaxUsage(), 95);
    } else {
      EXPECT_EQ(gui.Boxes().size(), before);
    }
  }
  EXPECT_EQ(Undo().GetUndoMax(), 100);
}

// A damaged or hand-edited store, the program started as its main starts
// it: the numbers the Preferences edit are read within the sheet's bounds,
// so the sheet opens on values its OK accepts and the exit looks after no
// more snapshot numbers than the sheet allows; the main window and a floating
// tool box take no more room than the screens have and open where the user
// can take hold of them (a sound place as it was stored), and the exit
// writes back the places they took.
TEST_F(PrefsTest, StoredNumbersAreReadWithinWhatTheSheetAllows) {
  struct Place {
    uint32_t x, y, w, h;
  };
  struct Case {
    uint32_t undoMax, maxUsage, undoEnabled;
    const char* undoText;
    const char* usageText;
    int32_t enabled;
    Place main;
    Place box; // a floating Ensemble Control Box: left, top, right, bottom
    bool placesKept;
  };
  constexpr uint32_t kHuge = 2147483647u, kBeyond = 2147483648u;
  const Case cases[] = {
      {100000, 1, 7, "100", "5", 1, {40, 40, kHuge, kHuge}, {0, 0, kHuge, kHuge}, false},
      {1000000, 70000, 0, "100", "1000", 0, {kBeyond, 40, 600, 440}, {kBeyond, 0, 100, 50}, false},
      {0, 4, 1, "1", "5", 1, {40, kBeyond, 600, 440}, {10, kBeyond, 300, 60}, false},
      {uint32_t(-5), uint32_t(-1), uint32_t(-1), "1", "5", 1, {uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1)},
       {uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1)}, false},
      {37, 250, 1, "37", "250", 1, {50, 40, 700, 500}, {120, 200, 500, 260}, true},
  };
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect seen = screen->geometry();
  // On the screen, no larger than it, its top edge where it can be taken.
  auto onScreen = [&](const QRect& r) {
    return r.width() <= seen.width() && r.height() <= seen.height() && r.top() >= seen.top() &&
           r.top() + 16 <= seen.bottom() && r.intersected(seen).width() >= 40;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.undoMax);
    dapp.reset();
    OpenSettings(TStr(kProductKey)); // where the program's main keeps them
    WriteSettingInt(TStr(setting::UndoMax), c.undoMax);
    WriteSettingInt(TStr(setting::MaxUsage), c.maxUsage);
    WriteSettingInt(TStr(setting::UndoEnabled), c.undoEnabled);
    WriteSettingInt(TStr(setting::MainX), c.main.x);
    WriteSettingInt(TStr(setting::MainY), c.main.y);
    WriteSettingInt(TStr(setting::MainW), c.main.w);
    WriteSettingInt(TStr(setting::MainH), c.main.h);
    WriteSettingInt(TStr(setting::EnsembleBoxLoc), uint32_t(toolbox::kFloating));
    WriteSettingInt(TStr(setting::EnsembleBoxX), c.box.x);
    WriteSettingInt(TStr(setting::EnsembleBoxY), c.box.y);
    WriteSettingInt(TStr(setting::EnsembleBoxW), c.box.w);
    WriteSettingInt(TStr(setting::EnsembleBoxH), c.box.h);
    dapp = apptest::StartAsMain(app);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Undo().GetUndoEnabled(), c.enabled);
    QMainWindow* frame = dapp->MainFrame();
    const QRect main(frame->pos(), frame->size());
    EXPECT_TRUE(onScreen(main)) << "main window at " << main.x() << "," << main.y() << " size " << main.width()
                                << "x" << main.height();
    auto* box = frame->findChild<QDockWidget*>(QStringLiteral("EnsembleBox"));
    ASSERT_NE(box, nullptr);
    if (box->isFloating()) {
      EXPECT_TRUE(onScreen(box->geometry())) << "floating box at " << box->x() << "," << box->y() << " size "
                                             << box->width() << "x" << box->height();
    }
    if (c.placesKept) {
      EXPECT_EQ(main, QRect(int(c.main.x), int(c.main.y), int(c.main.w), int(c.main.h)));
      EXPECT_TRUE(box->isFloating());
      EXPECT_EQ(box->geometry().topLeft(), QPoint(int(c.box.x), int(c.box.y)));
    }
    const size_t before = gui.Boxes().size();
    bool stayedOpen = true;
    std::string undoText, usageText;
    ModalScript script([&](QDialog& d) {
      undoText = Edit(d, "Ensembles", prefs::kUndoCount)->text().toStdString();
      ShowTab(d, "Processor Usage"); // a page fills its controls when first shown
      usageText = Edit(d, "Processor Usage", prefs::kMaxUsage)->text().toStdString();
      Press(d, kIdOk);
      stayedOpen = d.isVisible();
      if (stayedOpen) Press(d, kIdCancel);
    });
    ShowPreferences(app);
    EXPECT_EQ(undoText, c.undoText);
    EXPECT_EQ(usageText, c.usageText);
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(gui.Boxes().size(), before);
    dapp.reset(); // the exit writes back what it read
    EXPECT_EQ(ReadSettingInt(TStr(setting::UndoMax), 0), uint32_t(std::stoi(c.undoText)));
    EXPECT_EQ(ReadSettingInt(TStr(setting::MaxUsage), 0), uint32_t(std::stoi(c.usageText)));
    EXPECT_EQ(QRect(int(ReadSettingInt(TStr(setting::MainX), 0)), int(ReadSettingInt(TStr(setting::MainY), 0)),
                    int(ReadSettingInt(TStr(setting::MainW), 0)), int(ReadSettingInt(TStr(setting::MainH), 0))),
              main)
        << "the place the window took";
  }
  OpenSettings("PrefsTest");
}

// Each page changed as the user changes it, and all four in one OK: after
// OK the settings file on the disk holds every value changed at once, in
// one write of the file (a kill keeps all of that OK or none of it), while
// the program runs on, so a crash from now on keeps them; Cancel leaves the
// file as it was. With the settings folder unwritable (a plain file where
// it should be, a full or a read-only disk, a folder made immutable) the OK
// says so once, however many pages it changed, naming the file and why;
// the values are in effect all the same (the sheet opened again shows
// them), and the next OK once the folder is back puts them on the disk.
// Cancel says nothing. A temporary folder typed then is taken by undo only
// once it is on the disk: until then undo keeps its files where the next
// start looks for them, and the message says where.
TEST_F(PrefsTest, OkPutsEachPagesValuesOnTheDiskAndCancelNothing) {
  const std::string instruments = install + "/OtherInstruments", macros = install + "/OtherMacros";
  std::filesystem::create_directories(instruments);
  std::filesystem::create_directories(macros);
  // Two folders to choose from in turn, so that every OK of the page
  // chooses another one than the one in use.
  const std::string chosenTmps[2] = {testkit::TempDir("prefs-chosen-tmp"), testkit::TempDir("prefs-chosen-tmp2")};
  std::string typedTmp; // the folder the row typed, if any
  // Not installed yet: kept as typed all the same.
  const std::string editor = install + "/bin/Sample Editor";
  EPtr<IColor> red(CreateColor(200, 30, 30));
  using Values = std::vector<std::pair<std::string, std::string>>;
  auto flag = [](QCheckBox* box) { return std::string(box->isChecked() ? "1" : "0"); };
  auto text = [](QDialog& d, const char* tab, int32_t id) { return Edit(d, tab, id)->text().toStdString(); };
  struct Page {
    const char* tab;                        // none: every page at once
    std::vector<const char*> names;         // what the page keeps in the settings
    std::function<Values(QDialog&)> change; // the user's changes; the values they stand for
    std::function<Values(QDialog&)> shown;  // the values as the user meets them again
  };
  const Page pages[] = {
      {"Ensembles",
       {setting::CreateBackups, setting::ReloadLastEns, setting::UndoEnabled, setting::UndoMax},
       [&](QDialog& d) {
         Values v;
         for (auto [id, name] : {std::pair{prefs::kBackups, setting::CreateBackups},
                                 std::pair{prefs::kReload, setting::ReloadLastEns},
                                 std::pair{prefs::kUndoEnabled, setting::UndoEnabled}}) {
           QCheckBox* box = Check(d, id);
           box->click();
           v.push_back({name, flag(box)});
         }
         Edit(d, "Ensembles", prefs::kUndoCount)->setText("37");
         v.push_back({setting::UndoMax, "37"});
         return v;
       },
       [&](QDialog& d) {
         return Values{{setting::CreateBackups, flag(Check(d, prefs::kBackups))},
                       {setting::ReloadLastEns, flag(Check(d, prefs::kReload))},
                       {setting::UndoEnabled, flag(Check(d, prefs::kUndoEnabled))},
                       {setting::UndoMax, text(d, "Ensembles", prefs::kUndoCount)}};
       }},
      {"Processor Usage",
       {setting::MaxUsage},
       [&](QDialog& d) {
         Edit(d, "Processor Usage", prefs::kMaxUsage)->setText("250");
         return Values{{setting::MaxUsage, "250"}};
       },
       [&](QDialog& d) { return Values{{setting::MaxUsage, text(d, "Processor Usage", prefs::kMaxUsage)}}; }},
      {"Appearance",
       {setting::StructBG},
       [&](QDialog& d) {
         Press(d, prefs::kReset);
         return Values{{setting::StructBG, std::to_string(TStructWnd::GetDefaultStructColor()->GetColor())}};
       },
       // The colour the structure windows are painted in.
       [&](QDialog&) { return Values{{setting::StructBG, std::to_string(TStructWnd::GetStructColor()->GetColor())}}; }},
      {"Directories",
       {setting::InstrDir, setting::MacroDir, setting::TmpDir, setting::EditorPath},
       [&](QDialog& d) {
         typedTmp = text(d, "Directories", prefs::kTmpDir) == chosenTmps[0] ? chosenTmps[1] : chosenTmps[0];
         Edit(d, "Directories", prefs::kInstrDir)->setText(QString::fromStdString(instruments));
         Edit(d, "Directories", prefs::kMacroDir)->setText(QString::fromStdString(macros + "/"));
         Edit(d, "Directories", prefs::kTmpDir)->setText(QString::fromStdString(typedTmp));
         Edit(d, "Directories", prefs::kEditor)->setText(QString::fromStdString(editor));
         return Values{{setting::InstrDir, instruments},
                       {setting::MacroDir, macros},
                       {setting::TmpDir, typedTmp},
                       {setting::EditorPath, editor}};
       },
       [&](QDialog& d) {
         return Values{{setting::InstrDir, text(d, "Directories", prefs::kInstrDir)},
                       {setting::MacroDir, text(d, "Directories", prefs::kMacroDir)},
                       {setting::TmpDir, text(d, "Directories", prefs::kTmpDir)},
                       {setting::EditorPath, text(d, "Directories", prefs::kEditor)}};
       }},
  };
  std::vector<Page> rows(std::begin(pages), std::end(pages));
  Page all{nullptr, {}, {}, {}};
  for (const Page& page : pages) all.names.insert(all.names.end(), page.names.begin(), page.names.end());
  // Each page in turn, as the user goes through the tabs.
  auto eachPage = [&pages](QDialog& d, std::function<Values(QDialog&)> Page::*what) {
    Values v;
    for (const Page& page : pages) {
      ShowTab(d, page.tab);
      const Values one = (page.*what)(d);
      v.insert(v.end(), one.begin(), one.end());
    }
    return v;
  };
  all.change = [eachPage](QDialog& d) { return eachPage(d, &Page::change); };
  all.shown = [eachPage](QDialog& d) { return eachPage(d, &Page::shown); };
  rows.push_back(all);
  const std::string file = std::filesystem::path(SettingsFilePath().Std()).filename().string();
  // The disk as it takes the writes (none: as it should), or unwritable.
  std::vector<const unwritable::Way*> disks{nullptr};
  for (const unwritable::Way* way : unwritable::Ways()) disks.push_back(way);
  for (const unwritable::Way* disk : disks) {
    for (const Page& page : rows) {
      for (bool ok : {false, true}) {
        SCOPED_TRACE(std::string(page.tab ? page.tab : "All pages at once") + (ok ? " OK" : " Cancel") + ", " +
                     (disk ? disk->name : "a sound disk"));
        // The colour an earlier OK kept: Reset changes it.
        TStructWnd::SetStructColor(red.Get());
        TStructWnd::StoreStructColor();
        // None of the page's values on the disk before: what is there after
        // OK was written by it.
        if (ok)
          for (const char* name : page.names) DeleteSetting(TStr(name));
        const std::string before = stored::File();
        const std::string undoBefore = Undo().GetFolder().Std();
        renames::Count writes(unwritable::SettingsFolder(), file);
        std::optional<unwritable::Spoiled> spoiled;
        if (disk) spoiled.emplace(disk->how);
        const size_t boxes = gui.Boxes().size();
        if (disk && ok) gui.QueueAnswer(0);
        Values chosen;
        typedTmp.clear();
        ModalScript script([&](QDialog& d) {
          if (page.tab) ShowTab(d, page.tab);
          chosen = page.change(d);
          Press(d, ok ? kIdOk : kIdCancel);
        });
        ShowPreferences(app);
        if (!ok) {
          EXPECT_EQ(gui.Boxes().size(), boxes) << "Cancel says nothing";
          if (spoiled) spoiled->Mend();
          EXPECT_EQ(stored::File(), before) << "Cancel writes nothing";
          EXPECT_EQ(writes.Taken(), 0);
          EXPECT_EQ(Undo().GetFolder().Std(), undoBefore) << "Cancel keeps undo where it was";
          continue;
        }
        ASSERT_EQ(chosen.size(), page.names.size());
        if (disk) {
          // Checked on every way, however many pages the OK changed.
          EXPECT_EQ(gui.Boxes().size(), boxes + 1) << "one message for the whole OK";
          if (gui.Boxes().size() == boxes) continue; // nothing told: nothing more to look at
          const std::string told = gui.Boxes()[boxes].text;
          EXPECT_TRUE(unwritable::Tells(told, "the preferences", *disk)) << told;
          // A temporary folder typed is not taken yet: the file names the
          // one a start looks in.
          const std::string staysBehind = "\n\nUntil then, undo keeps its files in the folder it used so far,\n" +
                                          undoBefore + "\nwhere the next start looks for them should Volteon "
                                                       "not end normally.";
          EXPECT_EQ(told.size() >= staysBehind.size() &&
                        told.compare(told.size() - staysBehind.size(), staysBehind.size(), staysBehind) == 0,
                    !typedTmp.empty())
              << told;
          EXPECT_EQ(Undo().GetFolder().Std(), undoBefore) << "undo stays where the next start looks";
          apptest::Settle(); // the timer's ticks move nothing either
          EXPECT_EQ(Undo().GetFolder().Std(), undoBefore);
          Values shown;
          ModalScript again([&](QDialog& d) {
            if (page.tab) ShowTab(d, page.tab);
            shown = page.shown(d);
            Press(d, kIdCancel);
          });
          ShowPreferences(app);
          EXPECT_EQ(shown, chosen) << "in effect all the same";
          spoiled->Mend();
          EXPECT_EQ(stored::File(), before) << "the file as it was";
          EXPECT_EQ(writes.Taken(), 0) << "nothing reached the disk";
          // The next OK, of the first page alone, once the folder is back.
          ModalScript next([&](QDialog& d) { Press(d, kIdOk); });
          ShowPreferences(app);
        }
        EXPECT_EQ(gui.Boxes().size(), boxes + (disk ? 1 : 0));
        EXPECT_EQ(writes.Taken(), 1) << "the OK is one write of the settings file";
        for (const auto& [name, value] : chosen) EXPECT_EQ(stored::Shown(name), value) << name;
        if (!typedTmp.empty()) {
          EXPECT_EQ(Undo().GetFolder().Std(), typedTmp) << "kept, the folder takes undo";
        }
      }
    }
  }
}

// The program ends (as after File > Exit) while an OK's values are still
// held, the settings folder unwritable: one message names what could not be
// kept (the preferences alone: nothing else changed), the file and why, and
// the program ends all the same. The file is as it was, which the next
// start runs on: the values are lost with the run, as the message said.
TEST_F(PrefsTest, AnEndWithPreferencesStillHeldSaysWhatIsLost) {
  for (const unwritable::Way* way : unwritable::Ways()) {
    SCOPED_TRACE(way->name);
    dapp.reset();
    DeleteSetting(TStr(setting::UndoEnabled));
    dapp = apptest::StartOffline(app);
    const std::string before = stored::File();
    std::optional<unwritable::Spoiled> spoiled;
    spoiled.emplace(way->how);
    const size_t boxes = gui.Boxes().size();
    gui.QueueAnswer(0);
    ModalScript script([&](QDialog& d) {
      Check(d, prefs::kUndoEnabled)->click();
      Press(d, kIdOk);
    });
    ShowPreferences(app);
    ASSERT_EQ(gui.Boxes().size(), boxes + 1);
    EXPECT_TRUE(unwritable::Tells(gui.Boxes().back().text, "the preferences", *way)) << gui.Boxes().back().text;
    gui.QueueAnswer(0);
    dapp.reset(); // the end
    app = nullptr;
    ASSERT_EQ(gui.Boxes().size(), boxes + 2) << "one message at the end";
    EXPECT_EQ(gui.Boxes().back().text, "Volteon could not keep the preferences in its settings file\n" +
                                           SettingsFilePath().Std() + "\n" + way->reason +
                                           "\n\nThese changes are lost as Volteon ends: its next start uses what "
                                           "the file holds.");
    EXPECT_EQ(gui.Boxes().back().kind, 0) << "OK alone";
    spoiled.reset();
    EXPECT_EQ(stored::File(), before) << "nothing of it on the disk: the next start runs without it";
    EXPECT_EQ(stored::Shown(setting::UndoEnabled), "(none)");
  }
  // A sound disk: the end says nothing.
  dapp = apptest::StartOffline(app);
  const size_t boxes = gui.Boxes().size();
  dapp.reset();
  app = nullptr;
  EXPECT_EQ(gui.Boxes().size(), boxes);
  dapp = apptest::StartOffline(app);
}

// The sample editor's path is kept as typed, whether or not the program is
// there yet (it may be installed later), and the exit keeps it so; a start
// shows the kept path as it stands.
TEST_F(PrefsTest, TheEditorPathIsKeptAsTypedWhetherOrNotTheProgramIsThere) {
  const std::string there = install + "/bin/editor-there";
  std::ofstream(there) << "#!/bin/sh\n";
  const std::string cases[] = {there, install + "/bin/Not Yet/editor", install + "/bin/Sample Editor", ""};
  for (const std::string& typed : cases) {
    SCOPED_TRACE("typed \"" + typed + "\"");
    ModalScript type([&](QDialog& d) {
      ShowTab(d, "Directories");
      Edit(d, "Directories", prefs::kEditor)->setText(QString::fromStdString(typed));
      Press(d, kIdOk);
    });
    ShowPreferences(app);
    EXPECT_EQ(stored::Shown(setting::EditorPath), typed) << "at OK";
    dapp.reset();
    EXPECT_EQ(stored::Shown(setting::EditorPath), typed) << "at the exit";
    dapp = apptest::StartOffline(app);
  }
  // Each start after a session that kept another path than the one this
  // program holds (the cases follow the empty path the loop above ended on).
  for (const std::string& kept : cases) {
    SCOPED_TRACE("kept \"" + kept + "\"");
    dapp.reset();
    WriteSettingStr(TStr(setting::EditorPath), TStr(kept.c_str()));
    dapp = apptest::StartOffline(app);
    std::string shown;
    ModalScript look([&](QDialog& d) {
      ShowTab(d, "Directories");
      shown = Edit(d, "Directories", prefs::kEditor)->text().toStdString();
      Press(d, kIdCancel);
    });
    ShowPreferences(app);
    EXPECT_EQ(shown, kept) << "the start";
  }
  EXPECT_TRUE(gui.Boxes().empty());
}

// A kept temporary folder that is missing at the start stands aside for
// the system's for the session; OK on the Directories page keeps the
// user's choice on the disk, not its stand-in.
TEST_F(PrefsTest, OkKeepsTheChosenTemporaryFolderNotItsStandIn) {
  const std::string missing = tmp + "/unmounted";
  dapp.reset();
  WriteSettingStr(TStr(setting::TmpDir), TStr(missing.c_str()));
  dapp = apptest::StartOffline(app);
  ASSERT_NE(std::string(TempFolder()->GetFolder().CStr()).rfind(missing, 0), 0u) << "the session works elsewhere";
  DeleteSetting(TStr(setting::TmpDir));
  ModalScript script([&](QDialog& d) {
    ShowTab(d, "Directories");
    Edit(d, "Directories", prefs::kEditor)->setText("/usr/bin/editor");
    Press(d, kIdOk);
  });
  ShowPreferences(app);
  EXPECT_EQ(stored::Shown(setting::TmpDir), missing);
  EXPECT_EQ(stored::Shown(setting::EditorPath), "/usr/bin/editor");
}

TEST_F(PrefsTest, FoldersAreStoredWithoutATrailingSeparator) {
  const std::string macros = install + "/OtherMacros";
  std::filesystem::create_directories(macros);
  const TStr instrBefore = dirs::InstrLibrary()->GetFolder();
  ModalScript script([&](QDialog& d) {
    ShowTab(d, "Directories");
    Edit(d, "Directories", prefs::kMacroDir)->setText(QString::fromStdString(macros + "/"));
    Edit(d, "Directories", prefs::kTmpDir)->setText(QString::fromStdString(tmp + "/"));
    Edit(d, "Directories", prefs::kEditor)->setText("/usr/bin/editor");
    Press(d, kIdOk);
  });
  ShowPreferences(app);
  EXPECT_EQ(std::string(dirs::MacroLibrary()->GetFolder().CStr()), macros);
  EXPECT_EQ(dirs::InstrLibrary()->GetFolder(), instrBefore);
  EXPECT_EQ(std::string(TempFolder()->GetFolder().CStr()), tmp);
  EXPECT_EQ(std::string(dirs::Clipboard()->GetFolder().CStr()), tmp);
  EXPECT_EQ(std::string(dirs::Editor()->GetPath().CStr()), "/usr/bin/editor");
  EXPECT_TRUE(gui.Boxes().empty());
}

// A folder or program typed relative on the Directories page names what
// lies in the folder the program was started in, as in a terminal there:
// it is kept and used as that full path, ".." resolved, and a start from
// another folder finds the same folders.
TEST_F(PrefsTest, TypedFoldersAreFullPathsOfTheFolderTheProgramRunsIn) {
  const std::string work = std::filesystem::canonical(testkit::TempDir("prefs-work")).string();
  for (const char* folder : {"Instruments", "Macros", "scratch", "sub", "bin"})
    std::filesystem::create_directories(work + "/" + folder);
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  struct Back {
    const char* to;
    ~Back() { EXPECT_EQ(::chdir(to), 0); }
  } back{here};
  struct Row {
    int32_t id;
    const char* typed;
    const char* setting;
    std::string kept;
  };
  const Row rows[] = {
      {prefs::kInstrDir, "sub/../Instruments", setting::InstrDir, work + "/Instruments"},
      {prefs::kMacroDir, "Macros/", setting::MacroDir, work + "/Macros"},
      {prefs::kTmpDir, "scratch", setting::TmpDir, work + "/scratch"},
      {prefs::kEditor, "bin/editor", setting::EditorPath, work + "/bin/editor"},
  };
  ModalScript script([&](QDialog& d) {
    ShowTab(d, "Directories");
    for (const Row& row : rows) Edit(d, "Directories", row.id)->setText(QString::fromUtf8(row.typed));
    Press(d, kIdOk);
  });
  ShowPreferences(app);
  for (const Row& row : rows) EXPECT_EQ(stored::Shown(row.setting), row.kept) << row.typed;
  EXPECT_EQ(TempFolder()->GetFolder().Std(), work + "/scratch") << "the folder in use";
  EXPECT_EQ(dirs::Clipboard()->GetFolder().Std(), work + "/scratch");
  EXPECT_EQ(dirs::InstrLibrary()->GetFolder().Std(), work + "/Instruments");
  EXPECT_EQ(dirs::MacroLibrary()->GetFolder().Std(), work + "/Macros");
  EXPECT_EQ(dirs::Editor()->GetPath().Std(), work + "/bin/editor");
  Undo().SetUndoEnabled(1);
  MakeStep();
  EXPECT_EQ(Undo().RunFolder().Std().rfind(work + "/scratch/", 0), 0u) << Undo().RunFolder().Std();
  // The folders as the next start reads them, from another working folder.
  ASSERT_EQ(::chdir(here), 0);
  dapp.reset();
  dapp = apptest::StartOffline(app);
  EXPECT_EQ(TempFolder()->GetFolder().Std(), work + "/scratch");
  EXPECT_EQ(dirs::InstrLibrary()->GetFolder().Std(), work + "/Instruments");
  EXPECT_EQ(dirs::MacroLibrary()->GetFolder().Std(), work + "/Macros");
  EXPECT_TRUE(gui.Boxes().empty());
}

// "~" and "~/..." typed in any field of the Directories page name the home
// folder, as in a terminal; any other "~" is a name's, in the folder the
// program was started in; the blanks around a field's text (a paste brings
// them) and the separators that end a folder ("/" or "\") go, and a field
// of blanks is an empty one. A folder typed that is missing is made, but
// never in place of a home that is not there (a drive not mounted yet). A temporary folder in which undo
// cannot make its files is refused at OK with why and what needs it; a
// library folder (instruments, macros) that cannot be read is refused so
// too, while one that may not be written is as good as the one shipped
// beside the program. A refused folder leaves the sheet open on what was
// typed, and nothing changes: neither the folders in use nor the settings
// file, nor the disk: a folder another field of the same OK would have made
// is not made. The folder checked is the one kept and the one used: a temporary
// folder taken holds undo's files from the next edit on, and a library
// folder kept fills its pop-up. A start that cannot read a library folder
// kept names it, and why.
TEST_F(PrefsTest, TheDirectoriesTakeTildeAsTheHomeFolderAndRefuseATemporaryFolderWithoutRoom) {
  const std::string work = std::filesystem::canonical(testkit::TempDir("prefs-tilde-work")).string();
  const std::string home = std::filesystem::canonical(testkit::TempDir("prefs-tilde-home")).string();
  for (const char* folder : {"Instruments", "Macros", "scratch", "bin", "sealed", "full"})
    std::filesystem::create_directories(home + "/" + folder);
  std::ofstream(home + "/notes") << "a file\n";
  std::ofstream(home + "/Instruments/Pad.ism") << "an instrument\n";
  std::filesystem::create_symlink("loop", home + "/loop");
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(::chdir(work.c_str()), 0);
  const std::string keptHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", home.c_str(), 1);
  struct Back {
    const char* to;
    std::string home;
    ~Back() {
      platform::SetRefusingFolder("", 0);
      EXPECT_EQ(::chdir(to), 0);
      setenv("HOME", home.c_str(), 1);
    }
  } back{here, keptHome};
  struct Row {
    int32_t id;
    const char* typed;
    std::string kept;    // the full path kept; empty: refused
    const char* why;     // the reason a refusal gives
    std::string refusing; // a folder whose disk refuses every new entry
    int error;           // with this error
    std::string homeAt = std::string(); // $HOME for the row; empty: the home there
    int32_t alsoId = 0;  // another field typed in the same OK
    const char* also = "";
    std::string notMade = std::string(); // what that field would make: not made
  };
  const std::string fileInTheWay = "A file stands where the folder, or a folder on its way, should be.";
  const char* loop = "The links that lead to it go round in a loop.";
  const char* cannotMake = "It does not exist, and it cannot be made: the folder it would go in is write-protected.";
  const std::string gone = work + "/usb/me"; // a home on a drive not mounted
  const std::string notThere =
      "The folder " + gone + " is not there (a drive not mounted yet?), and Volteon makes nothing in its place.";
  const Row rows[] = {
      {prefs::kInstrDir, "~/Instr", home + "/Instr", "", "", 0}, // missing: made
      // The blanks around a folder go; blanks alone are a field left empty.
      {prefs::kInstrDir, "  ~/myinstr/  ", home + "/myinstr", "", "", 0},
      {prefs::kInstrDir, "   ", "", "Please enter a directory for instruments.", "", 0},
      {prefs::kMacroDir, "  ~/mymac/  ", home + "/mymac", "", "", 0},
      {prefs::kMacroDir, " \t ", "", "Please enter a directory for macros.", "", 0},
      {prefs::kTmpDir, "  ~/mytmp/  ", home + "/mytmp", "", "", 0},
      {prefs::kTmpDir, "    ", "", "Please enter a directory for temporary files.", "", 0},
      {prefs::kEditor, "  ~/bin/editor  ", home + "/bin/editor", "", "", 0},
      // "~" while the home is not there: nothing is made in its place.
      {prefs::kInstrDir, "~/x", "", notThere.c_str(), "", 0, gone},
      {prefs::kMacroDir, "~/x", "", notThere.c_str(), "", 0, gone},
      {prefs::kTmpDir, " ~/x ", "", notThere.c_str(), "", 0, gone},
      // One field refused, at any step: another field's folder is not made.
      {prefs::kMacroDir, "~/notes/Macros", "", fileInTheWay.c_str(), "", 0, "", prefs::kTmpDir, "~/fresh/tmp",
       home + "/fresh"},
      {prefs::kMacroDir, "~/notes/Macros", "", fileInTheWay.c_str(), "", 0, "", prefs::kInstrDir, "~/fresh/Instr",
       home + "/fresh"},
      {prefs::kMacroDir, "  ", "", "Please enter a directory for macros.", "", 0, "", prefs::kTmpDir, "~/fresh/tmp",
       home + "/fresh"},
      {prefs::kInstrDir, "~/x", "", notThere.c_str(), "", 0, gone, prefs::kTmpDir, "made", work + "/made"},
      {prefs::kInstrDir, "~/sealed", home + "/sealed", "", home + "/sealed", EROFS}, // read, never written
      {prefs::kInstrDir, "~/notes", "", fileInTheWay.c_str(), "", 0},
      {prefs::kInstrDir, "~/loop", "", loop, "", 0},
      {prefs::kInstrDir, "~/sealed/Instr", "", cannotMake, home + "/sealed", EROFS},
      {prefs::kInstrDir, "", "", "Please enter a directory for instruments.", "", 0},
      {prefs::kInstrDir, "~/Instruments", home + "/Instruments", "", "", 0},
      {prefs::kMacroDir, "~/made/Macros\\", home + "/made/Macros", "", "", 0},
      {prefs::kMacroDir, "~/notes/Macros", "", fileInTheWay.c_str(), "", 0},
      {prefs::kMacroDir, "", "", "Please enter a directory for macros.", "", 0},
      {prefs::kMacroDir, "~/Macros/", home + "/Macros", "", "", 0},
      {prefs::kEditor, "~/bin/editor", home + "/bin/editor", "", "", 0},
      {prefs::kEditor, "a/~", work + "/a/~", "", "", 0},
      {prefs::kTmpDir, "~/scratch", home + "/scratch", "", "", 0},
      {prefs::kTmpDir, "~", home, "", "", 0},
      {prefs::kTmpDir, "~/made/for/undo", home + "/made/for/undo", "", "", 0}, // missing: made
      {prefs::kTmpDir, "~/scr\\", home + "/scr", "", "", 0},                     // made, and undo's
      {prefs::kTmpDir, "~user/tmp", work + "/~user/tmp", "", "", 0},
      {prefs::kTmpDir, "~/notes", "", fileInTheWay.c_str(), "", 0},
      {prefs::kTmpDir, "~/notes/tmp", "", fileInTheWay.c_str(), "", 0},
      {prefs::kTmpDir, "~/loop", "", loop, "", 0},
      {prefs::kTmpDir, "~/sealed", "", "The folder is write-protected.", home + "/sealed", EROFS},
      {prefs::kTmpDir, "~/sealed/tmp", "", cannotMake, home + "/sealed", EROFS},
      {prefs::kTmpDir, "~/full", "", "There is not enough space on the disk.", home + "/full", ENOSPC},
  };
  const char* settingOf[] = {setting::InstrDir, setting::MacroDir, setting::TmpDir, setting::EditorPath};
  // What a refusal says: the folder, why, and what the folder is for.
  auto told = [&](const Row& row) {
    const std::string typed = row.typed;
    if (typed.find_first_not_of(" \t") == std::string::npos) return std::string(row.why);
    const std::string full = TypedFolder(TStr(typed.c_str())).Std();
    if (row.id == prefs::kTmpDir)
      return "This folder cannot be used for temporary files:\n" + full + "\n" + row.why +
             "\nUndo and the restore after a crash keep their files there. Please enter a folder in which files can "
             "be made.";
    return std::string("This folder cannot be used for the ") +
           (row.id == prefs::kInstrDir ? "instrument" : "macro") + " library:\n" + full + "\n" + row.why +
           "\nPlease enter a folder that can be read.";
  };
  // The entries of the structure windows' library pop-up of a folder field.
  auto popup = [](int32_t id) {
    std::vector<std::string> items;
    for (int32_t c = id == prefs::kInstrDir ? cmd::kInstrLibraryFirst : cmd::kMacroLibraryFirst;
         IFileName* f = TStructWnd::LibraryFile(c); ++c)
      items.push_back(f->GetPath().Std());
    return items;
  };
  Undo().SetUndoEnabled(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed);
    const char* name = settingOf[row.id - prefs::kInstrDir];
    const std::string storedBefore = stored::Shown(name), tmpBefore = TempFolder()->GetFolder().Std();
    const std::string fileBefore = stored::File();
    const std::string instrBefore = dirs::InstrLibrary()->GetFolder().Std();
    const std::string macroBefore = dirs::MacroLibrary()->GetFolder().Std();
    const size_t boxes = gui.Boxes().size();
    if (!row.refusing.empty()) platform::SetRefusingFolder(row.refusing, row.error);
    if (!row.homeAt.empty()) setenv("HOME", row.homeAt.c_str(), 1);
    if (row.kept.empty()) gui.QueueAnswer(0);
    const std::string refusal = row.kept.empty() ? told(row) : std::string(); // the row's home in $HOME
    bool stayedOpen = false;
    std::string shown;
    ModalScript script([&](QDialog& d) {
      ShowTab(d, "Directories");
      Edit(d, "Directories", row.id)->setText(QString::fromUtf8(row.typed));
      if (row.alsoId) Edit(d, "Directories", row.alsoId)->setText(QString::fromUtf8(row.also));
      Press(d, kIdOk);
      stayedOpen = d.isVisible();
      shown = Edit(d, "Directories", row.id)->text().toStdString();
      if (stayedOpen) Press(d, kIdCancel);
    });
    ShowPreferences(app);
    platform::SetRefusingFolder("", 0);
    setenv("HOME", home.c_str(), 1);
    if (!row.notMade.empty()) {
      EXPECT_FALSE(std::filesystem::exists(row.notMade)) << "made for " << row.also;
    }
    if (!row.homeAt.empty()) {
      EXPECT_FALSE(std::filesystem::exists(row.homeAt)) << "nothing in place of the home";
    }
    if (row.kept.empty()) {
      EXPECT_TRUE(stayedOpen) << "refused: the sheet stays open";
      EXPECT_EQ(shown, row.typed) << "on what was typed";
      ASSERT_EQ(gui.Boxes().size(), boxes + 1);
      EXPECT_EQ(gui.Boxes().back().text, refusal);
      EXPECT_EQ(stored::Shown(name), storedBefore) << "nothing kept";
      EXPECT_EQ(stored::File(), fileBefore) << "the settings file as it was, after Cancel too";
      EXPECT_EQ(TempFolder()->GetFolder().Std(), tmpBefore) << "nothing changed";
      EXPECT_EQ(dirs::InstrLibrary()->GetFolder().Std(), instrBefore) << "nothing changed";
      EXPECT_EQ(dirs::MacroLibrary()->GetFolder().Std(), macroBefore) << "nothing changed";
      continue;
    }
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(stored::Shown(name), row.kept);
    if (row.id == prefs::kTmpDir) {
      EXPECT_EQ(TempFolder()->GetFolder().Std(), row.kept) << "the folder in use";
      EXPECT_EQ(dirs::Clipboard()->GetFolder().Std(), row.kept);
      // The next edit keeps its undo files there, and says nothing.
      MakeStep();
      EXPECT_EQ(Undo().GetFolder().Std(), row.kept) << "undo's folder";
      EXPECT_EQ(Undo().RunFolder().Std().rfind(row.kept + "/", 0), 0u) << Undo().RunFolder().Std();
    }
    if (row.id == prefs::kInstrDir || row.id == prefs::kMacroDir) {
      EXPECT_EQ((row.id == prefs::kInstrDir ? dirs::InstrLibrary() : dirs::MacroLibrary())->GetFolder().Std(),
                row.kept)
          << "the folder in use";
      EXPECT_TRUE(std::filesystem::is_directory(row.kept)) << "there, made when missing";
    }
    EXPECT_EQ(gui.Boxes().size(), boxes) << (gui.Boxes().empty() ? "" : gui.Boxes().back().text);
  }
  EXPECT_EQ(dirs::InstrLibrary()->GetFolder().Std(), home + "/Instruments");
  EXPECT_EQ(dirs::MacroLibrary()->GetFolder().Std(), home + "/Macros");
  EXPECT_EQ(popup(prefs::kInstrDir), std::vector<std::string>{home + "/Instruments/Pad.ism"}) << "its pop-up";

  // A start after the folders kept have gone names each, and why.
  std::filesystem::remove_all(home + "/Instruments");
  std::filesystem::remove_all(home + "/Macros");
  std::ofstream(home + "/Macros") << "a file in the folder's place\n";
  dapp.reset();
  const size_t boxes = gui.Boxes().size();
  gui.QueueAnswer(0);
  dapp = apptest::StartOffline(app);
  ASSERT_EQ(gui.Boxes().size(), boxes + 1) << "the start tells";
  EXPECT_EQ(gui.Boxes().back().text, "Invalid paths for the macro library and the\ninstrument library:\n" + home +
                                         "/Macros\n" + fileInTheWay + "\n" + home +
                                         "/Instruments\nIt does not exist.\nPlease enter valid paths in\nSystem - "
                                         "Preferences - Directories.");
}

// Undo and the clipboard keep their files in the folder for temporary
// files. A Cut, then a folder chosen anew and OK: Edit > Paste brings the
// cut box back, and Edit > Undo takes back the Paste and then the Cut, as
// before the change; the old folder keeps neither the undo files nor the
// clipboard file. The same folder typed again, or reached through a link to
// it or to the folder above it, with undo off or on, leaves them where they
// are, and becomes the folder in use as typed. A clipboard file the new
// folder cannot take (a folder stands where it goes) stays where it is and
// is pasted from there, and the user is told so; the end removes it. Undo
// files that a new folder takes only in part (its disk fills up in the
// middle of the move) stay in use where they are, and the user is told so;
// nothing of them is left in the new folder.
TEST_F(PrefsTest, AnotherTemporaryFolderTakesTheUndoStepsAndTheClipboard) {
  const std::string other = testkit::TempDir("prefs-other-tmp"), blocked = testkit::TempDir("prefs-blocked-tmp");
  const std::string filling = testkit::TempDir("prefs-filling-tmp"), links = testkit::TempDir("prefs-tmp-links");
  std::filesystem::create_directory(blocked + "/paste.mdl");
  std::filesystem::create_directory_symlink(tmp, links + "/to-it");
  std::filesystem::create_directory_symlink(std::filesystem::path(tmp).parent_path(), links + "/to-above");
  const std::string viaAbove = links + "/to-above/" + std::filesystem::path(tmp).filename().string();
  enum class Files { kUndoOff, kStay, kMove }; // undo's, after the OK
  struct Case {
    const char* typed;
    std::string folder;
    std::string clipboardIn; // where Paste reads from after the OK
    Files undo;
    // The new folder's disk takes so many files put in place, then is
    // full; -1: it takes every file. The clipboard file goes first, then
    // undo's: a note of where they come from, and each file.
    int64_t takes = -1;
  };
  const Case cases[] = {{"a link to the folder in use, undo off", links + "/to-it", links + "/to-it", Files::kUndoOff},
                        {"a link to the folder above the one in use, and down", viaAbove, viaAbove, Files::kStay},
                        {"the same folder", tmp + "/", tmp, Files::kStay},
                        {"another folder", other, other, Files::kMove},
                        {"a folder whose disk fills up in the middle of undo's move", filling, filling, Files::kStay, 3},
                        {"a folder with a folder where the clipboard file goes", blocked, filling, Files::kMove}};
  std::string from = tmp; // the clipboard's folder before the OK
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Undo().SetUndoEnabled(c.undo == Files::kUndoOff ? 0 : 1);
    const size_t told = gui.Boxes().size();
    const std::string typed = TrimmedFolder(TStr(c.folder.c_str())).Std();
    const bool blocks = c.clipboardIn != typed, fills = c.takes >= 0;
    Activate();
    Menu(apptest::InsertItemOf(kTypeSawtooth));
    const int32_t count = Top()->GetChildCount();
    TStructWnd::DeselectEverything(Top());
    Top()->GetChild(count - 1)->Select();
    Menu(cmd::kCut);
    ASSERT_EQ(Top()->GetChildCount(), count - 1);
    const int32_t steps = Undo().GetStepCount();
    const std::string runFolder = Undo().RunFolder().Std();
    if (blocks || fills) gui.QueueAnswer(0);
    if (fills) platform::SetRefusingFolder(c.folder, ENOSPC, c.takes);
    ModalScript script([&](QDialog& d) {
      ShowTab(d, "Directories");
      Edit(d, "Directories", prefs::kTmpDir)->setText(QString::fromStdString(c.folder));
      Press(d, kIdOk);
    });
    ShowPreferences(app);
    platform::SetRefusingFolder("", 0);
    EXPECT_EQ(TempFolder()->GetFolder().Std(), typed) << "the folder in use, as typed";
    EXPECT_EQ(Undo().GetFolder().Std(), typed);
    EXPECT_EQ(Undo().GetStepCount(), steps) << "the steps are kept";
    if (c.undo == Files::kMove) {
      EXPECT_EQ(Undo().RunFolder().Std().rfind(typed + "/", 0), 0u) << Undo().RunFolder().Std();
      EXPECT_FALSE(std::filesystem::exists(runFolder));
    } else if (c.undo == Files::kStay) {
      EXPECT_EQ(Undo().RunFolder().Std(), runFolder) << "the files stay in use where they are";
      EXPECT_TRUE(std::filesystem::is_directory(runFolder));
    }
    EXPECT_EQ(dirs::Clipboard()->GetFolder().Std(), c.clipboardIn);
    EXPECT_TRUE(std::filesystem::is_regular_file(c.clipboardIn + "/paste.mdl"));
    if (!std::filesystem::equivalent(c.clipboardIn, from)) {
      EXPECT_FALSE(std::filesystem::exists(from + "/paste.mdl")) << "the old folder keeps no clipboard file";
    }
    ASSERT_EQ(gui.Boxes().size(), told + (blocks || fills ? 1 : 0));
    if (blocks) {
      const std::string& text = gui.Boxes().back().text;
      EXPECT_EQ(text.rfind("What was cut or copied could not be moved to the new folder for temporary files:\n", 0),
                0u)
          << text;
      EXPECT_NE(text.find("\nIt stays in\n" + from + "/paste.mdl\nwhere Cut, Copy and Paste go on using it"),
                std::string::npos)
          << text;
    }
    if (fills) {
      const std::string& text = gui.Boxes().back().text;
      EXPECT_EQ(text.rfind("The undo files could not be moved to the new folder for temporary files:\n"
                           "Not enough space to write file\n" + typed + "/",
                           0),
                0u)
          << text;
      EXPECT_NE(text.find("\n" + runFolder + "\n"), std::string::npos) << "naming where they are: " << text;
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(typed)) left.push_back(e.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"paste.mdl"}) << "nothing of undo's files is left there";
    }
    Activate();
    Menu(cmd::kPaste);
    EXPECT_EQ(Top()->GetChildCount(), count) << "the cut box pasted back";
    if (c.undo != Files::kUndoOff) {
      Menu(cmd::kUndo);
      EXPECT_EQ(Top()->GetChildCount(), count - 1) << "the Paste undone";
      Menu(cmd::kUndo);
      EXPECT_EQ(Top()->GetChildCount(), count) << "the Cut undone";
    }
    from = c.clipboardIn;
  }
  dapp.reset();
  for (const std::string& folder : {tmp, other, blocked, filling})
    EXPECT_FALSE(std::filesystem::is_regular_file(folder + "/paste.mdl")) << "the end removes the clipboard file";
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/paste.mdl")) << "and nothing of the user's";
  for (const std::string& folder : {tmp, other, filling})
    for (const auto& e : std::filesystem::directory_iterator(folder)) ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(PrefsTest, AnEmptyTemporaryFolderIsRefusedAndNothingChanges) {
  const TStr before = TempFolder()->GetFolder();
  gui.QueueAnswer(0);
  bool stayedOpen = false;
  ModalScript script([&](QDialog& d) {
    ShowTab(d, "Directories");
    Edit(d, "Directories", prefs::kTmpDir)->setText("");
    Edit(d, "Directories", prefs::kEditor)->setText("/usr/bin/other");
    Press(d, kIdOk);
    stayedOpen = d.isVisible();
    Press(d, kIdCancel);
  });
  ShowPreferences(app);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(gui.Boxes().size(), 1u);
  EXPECT_EQ(gui.Boxes()[0].text, "Please enter a directory for temporary files.");
  EXPECT_EQ(TempFolder()->GetFolder(), before);
  EXPECT_NE(std::string(dirs::Editor()->GetPath().CStr()), "/usr/bin/other");
}

TEST_F(PrefsTest, ResetPutsTheDefaultColourWhichOnlyOkStores) {
  EPtr<IColor> red(CreateColor(200, 30, 30));
  TStructWnd::SetStructColor(red.Get());
  for (int ok : {0, 1}) {
    ModalScript script([&](QDialog& d) {
      ShowTab(d, "Appearance");
      Press(d, prefs::kReset);
      Press(d, ok ? kIdOk : kIdCancel);
    });
    ShowPreferences(app);
    const uint32_t expected = ok ? TStructWnd::GetDefaultStructColor()->GetColor() : red->GetColor();
    EXPECT_EQ(TStructWnd::GetStructColor()->GetColor(), expected) << (ok ? "OK" : "Cancel");
  }
}

} // namespace
