// The libraries that come with the program, met as a newcomer meets them on
// a private X server: the blank instrument and the blank macro that lie
// beside the program, inserted from the structure window's "Instruments"
// and "Macros" pop-ups, filled and wired by the user's hands (Insert menu,
// handles dragged), and heard through the real ALSA driver in the test's
// `file` device.
#include "tests/volteon/capture.h"
#include "tests/volteon/x11_screen.h"

#include "src/base/file.h"
#include "src/engine/module_types.h"
#include "src/mod/instr.h"
#include "src/volteon/ivolteon.h"

#include <QMenu>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using x11screen::kPatienceMs;
namespace fs = std::filesystem;

// Z plays C2; a control made on a pitch input starts at key 60, C3.
constexpr double kC2 = 130.81, kC3 = 261.63;

class Library : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    // A first start: no folders kept by an earlier test's session.
    for (const char* kept : {setting::InstrDir, setting::MacroDir, setting::InstrWorkDir, setting::MacroWorkDir})
      DeleteSetting(TStr(kept));
    ASSERT_NO_FATAL_FAILURE(Begin());
    // The top structure window above, room for another below it.
    Place(Canvas(), QRect(0, 0, 760, 300));
  }

  // The box's menu in the top structure window: an item by its key.
  void BoxMenuItem(KSModul* m, const std::string& key) {
    TModView* box = Box(m);
    ASSERT_NE(box, nullptr);
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenRect(Canvas(), box, box->GetLabelArea()).center(), key));
  }
  // Structure from the box's menu: the module's structure window, shown
  // below the top one (null, and the test fails, when it does not open).
  TStructWnd* OpenStructure(KSModul* m) {
    BoxMenuItem(m, "s");
    TStructWnd* inner = nullptr;
    const bool shown = x11real::WaitFor([&] {
      inner = AsStructWnd(m->GetStructWnd());
      return inner && Drawn(inner);
    }, kPatienceMs);
    EXPECT_TRUE(shown) << "Structure opens the structure window of " << m->GetLabel().Std();
    if (!shown) return nullptr;
    Place(inner->GetDWnd(), QRect(0, 300, 760, 260));
    return inner;
  }
  static KSModul* ChildOf(KSModul* structure, TModuleType type) {
    for (int32_t i = 0; i < structure->GetChildCount(); ++i)
      if (structure->GetChild(i)->IsType(type)) return structure->GetChild(i);
    return nullptr;
  }
  static std::vector<std::string> OutLabels(KSModul* m) {
    std::vector<std::string> labels;
    for (int32_t i = 0; i < m->GetOutPortCount(); ++i) labels.push_back(m->GetOutPort(i)->GetLabel().Std());
    return labels;
  }
  // What both channels play from the moment sound comes, for a quarter of a
  // second, while the key (none: no key) is held.
  std::vector<std::vector<float>> Heard(const char* key) {
    capture::Capture heard(files->output);
    size_t from = heard.Frames();
    if (key) x11real::KeyDown(key);
    std::vector<std::vector<float>> channels;
    channels.push_back(heard.WaitForSound(from, capture::Frames(0.05), capture::Frames(0.25), capture::kLeft));
    channels.push_back(heard.Read(from, capture::Frames(0.25), capture::kRight));
    if (key) x11real::KeyUp(key);
    return channels;
  }
  static std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void ExpectNoMessage() {
    for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
  }
};

// "Blank Instrument" from the "Instruments" pop-up: its structure opened
// from its box's menu holds the keys (a Note Pitch and a Gate) and the out
// terminals L and R; a Sawtooth inserted there and wired to them, the
// instrument's L and R to the Audio Out's: Z, played in the instrument's
// structure window, sounds C2 on both channels. Save As on its box keeps it
// in the user's own folder, from where Insert > Instrument... brings it back.
TEST_F(Library, TheBlankInstrumentPlaysAKeyOnceASawtoothIsWiredInIt) {
  KSModul* instr = FromLibrary("Instruments", "Blank Instrument", kTypeInstrument, TPnt(160, 16));
  ASSERT_NE(instr, nullptr);
  EXPECT_EQ(OutLabels(instr), (std::vector<std::string>{"L", "R"})) << "its handles are the two channels";
  EXPECT_EQ(instr->GetInPortCount(), 0);

  TStructWnd* inner = OpenStructure(instr);
  ASSERT_NE(inner, nullptr);
  KSModul* pitch = ChildOf(instr, kTypeNotePitch);
  KSModul* gate = ChildOf(instr, kTypeGate);
  KSModul* left = instr->FindOutTerminal(0);
  KSModul* right = instr->FindOutTerminal(1);
  ASSERT_TRUE(pitch && gate && left && right) << "the keys and the out terminals are in it";

  KSModul* saw = InsertInto(inner, kTypeSawtooth, TPnt(152, 40));
  ASSERT_NE(saw, nullptr);
  ASSERT_NO_FATAL_FAILURE(WireIn(inner, pitch->GetOutPort(0), saw->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(WireIn(inner, gate->GetOutPort(0), saw->GetInPort(1)));
  ASSERT_NO_FATAL_FAILURE(WireIn(inner, saw->GetOutPort(0), left->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(WireIn(inner, saw->GetOutPort(0), right->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(WireIn(TopWnd(), instr->GetOutPort(0), AudioOut(0)));
  ASSERT_NO_FATAL_FAILURE(WireIn(TopWnd(), instr->GetOutPort(1), AudioOut(1)));

  // The instrument's structure window has the keyboard: the instrument plays.
  ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(inner, TPnt(600, 200)));
  ASSERT_TRUE(x11real::WaitFor([&] { return app->GetCurrentInstr() == instr->GetOwnInstr(); }, kPatienceMs))
      << "the instrument's structure window makes it the one the keys play";
  Keep({}, "a blank instrument wired");
  const std::vector<std::vector<float>> z = Heard("z");
  EXPECT_NEAR(capture::RisingCrossingHz(z[capture::kLeft]), kC2, kC2 * 0.01) << "Z plays C2 on the left";
  EXPECT_NEAR(capture::RisingCrossingHz(z[capture::kRight]), kC2, kC2 * 0.01) << "and on the right";

  // Kept: Save As from its box offers it by its name in the user's own
  // folder, and the library beside the program stays as it was; Insert >
  // Instrument... opens that folder and brings it back as it was saved.
  const std::string shipped = dirs::Trimmed(InstrumentLibraryFolder()->GetFolder()).Std() + "/Blank Instrument.ism";
  const std::string shippedBytes = Bytes(shipped);
  const std::string own = dirs::Trimmed(dirs::InstrWork()->GetFolder()).Std();
  ASSERT_NE(own + "/Blank Instrument.ism", shipped);
  gui.QueueFileChoice(own + "/Blank Instrument.ism");
  ASSERT_NO_FATAL_FAILURE(BoxMenuItem(instr, "e"));
  ASSERT_EQ(gui.FileDialogs().size(), 1u) << "Save As asks for a file";
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, own) << "in the user's own folder";
  EXPECT_EQ(gui.FileDialogs().back().fileName, "Blank Instrument.ism");
  EXPECT_EQ(Bytes(shipped), shippedBytes) << "the library beside the program is only read";
  gui.QueueFileChoice(own + "/Blank Instrument.ism");
  ASSERT_NO_FATAL_FAILURE(ClickCanvas(TPnt(480, 200)));
  apptest::ChooseMenuItem(Bar(), cmd::kInsertInstrumentFile);
  ASSERT_EQ(gui.FileDialogs().size(), 2u) << "Insert > Instrument... asks for a file";
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, own);
  KSModul* again = Top()->GetChild(Top()->GetChildCount() - 1);
  ASSERT_TRUE(again != instr && again->IsType(kTypeInstrument)) << "the saved instrument is inserted";
  EXPECT_NE(ChildOf(again, kTypeSawtooth), nullptr) << "with the Sawtooth it was saved with";
  ExpectNoMessage();
}

// "Blank Macro" from the "Macros" pop-up, an In and an Out: a Sawtooth with
// controls on its P and A wired into its In, its Out to the Audio Out's L:
// the Sawtooth's C3 comes through. Ctrl+E in its structure window keeps it
// in the user's own folder.
TEST_F(Library, TheBlankMacroPassesASignalFromItsInToItsOut) {
  KSModul* macro = FromLibrary("Macros", "Blank Macro", kTypeMacro, TPnt(200, 184));
  ASSERT_NE(macro, nullptr);
  ASSERT_EQ(macro->GetInPortCount(), 1);
  ASSERT_EQ(macro->GetOutPortCount(), 1);

  KSModul* saw = Insert(kTypeSawtooth, TPnt(40, 184));
  ASSERT_NE(saw, nullptr);
  ASSERT_NO_FATAL_FAILURE(CreateControl(Wnd(), saw->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(CreateControl(Wnd(), saw->GetInPort(1)));
  ASSERT_NO_FATAL_FAILURE(WireIn(Wnd(), saw->GetOutPort(0), macro->GetInPort(0)));
  ASSERT_NO_FATAL_FAILURE(WireIn(Wnd(), macro->GetOutPort(0), AudioOut(0)));
  Keep({}, "a blank macro wired");
  const std::vector<std::vector<float>> heard = Heard(nullptr);
  EXPECT_NEAR(capture::RisingCrossingHz(heard[capture::kLeft]), kC3, kC3 * 0.01) << "the Sawtooth through the macro";

  // Its structure, opened from its box's menu, saved with Ctrl+E: offered
  // by its name in the user's own folder.
  TStructWnd* inner = OpenStructure(macro);
  ASSERT_NE(inner, nullptr);
  Keep({}, "inside a blank macro");
  const std::string own = dirs::Trimmed(dirs::MacroWork()->GetFolder()).Std();
  gui.QueueFileChoice(own + "/Blank Macro.mdl");
  ASSERT_NO_FATAL_FAILURE(ClickCanvasOf(inner, TPnt(400, 200)));
  x11real::Tap("ctrl+e");
  ASSERT_TRUE(x11real::WaitFor([&] { return fs::exists(own + "/Blank Macro.mdl"); }, kPatienceMs))
      << "Ctrl+E saves the macro";
  ASSERT_EQ(gui.FileDialogs().size(), 1u);
  EXPECT_EQ(gui.FileDialogs().back().initialFolder, own) << "in the user's own folder";
  EXPECT_EQ(gui.FileDialogs().back().fileName, "Blank Macro.mdl");
  ExpectNoMessage();
}

// The libraries beside the program, each holding beside its blank a
// folder named as its files are, with a file in it, and the Instruments a
// link to that folder and one to the blank instrument.
class LibraryFolders : public x11screen::Screen {
protected:
  void SetUp() override {
    Session::SetUp();
    if (HasFatalFailure()) return;
    for (const char* kept : {setting::InstrDir, setting::MacroDir, setting::InstrWorkDir, setting::MacroWorkDir})
      DeleteSetting(TStr(kept));
    const std::string instruments = dirs::Trimmed(InstrumentLibraryFolder()->GetFolder()).Std();
    const std::string macros = dirs::Trimmed(MacroLibraryFolder()->GetFolder()).Std();
    fs::create_directory(instruments + "/Pads.ism");
    fs::copy_file(instruments + "/Blank Instrument.ism", instruments + "/Pads.ism/Warm.ism");
    fs::create_directory_symlink("Pads.ism", instruments + "/Linked.ism");
    fs::create_symlink("Blank Instrument.ism", instruments + "/Alias.ism");
    fs::create_directory(macros + "/Chains.mdl");
    fs::copy_file(macros + "/Blank Macro.mdl", macros + "/Chains.mdl/Echo.mdl");
    ASSERT_NO_FATAL_FAILURE(Begin());
  }

  // A right click on the top structure window's empty canvas, then a click
  // on each pop-up of the path: the pop-up that opened last, as shown.
  QMenu* OpenPopups(const std::vector<QString>& path) {
    x11real::Click(ScreenPoint(Canvas(), TPnt(600, 300)), 3);
    QMenu* menu = nullptr;
    const auto shown = [&menu] {
      return menu && menu->isVisible() && QApplication::activePopupWidget() == menu && menu->windowHandle() &&
             menu->windowHandle()->isExposed();
    };
    EXPECT_TRUE(x11real::WaitFor([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return shown();
    }, kPatienceMs)) << "a context menu opens";
    for (const QString& text : path) {
      QAction* item = menu ? ActionNamed(menu->actions(), text) : nullptr;
      EXPECT_TRUE(item && item->menu()) << text.toStdString() << " is a pop-up of the menu";
      if (!item || !item->menu()) return nullptr;
      x11real::Click(x11real::Global(menu, menu->actionGeometry(item).center()));
      menu = item->menu();
      if (!x11real::WaitFor(shown, kPatienceMs)) {
        ADD_FAILURE() << text.toStdString() << " opens";
        return nullptr;
      }
    }
    return menu;
  }
  // A pop-up's items as read: a sub-menu's text with "/" after it.
  static std::vector<std::string> Items(const QMenu* menu) {
    std::vector<std::string> items;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      std::string text = a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0).toStdString();
      items.push_back(a->menu() ? text + "/" : text);
    }
    return items;
  }
};

// A folder named as the library's files are is listed once, as the folder
// it is, and holds what lies in it; a link to a folder is no entry, a link
// to an instrument is one, as the instrument is.
TEST_F(LibraryFolders, AFolderNamedAsAFileIsListedOnceAsAFolder) {
  struct Case {
    QString popup, folder;
    std::vector<std::string> listed, inFolder;
  };
  const Case cases[] = {
      {"Instruments", "Pads.ism/", {"Pads.ism/", "Alias", "Blank Instrument", "Open..."}, {"Warm"}},
      {"Macros", "Chains.mdl/", {"Chains.mdl/", "Blank Macro", "Open..."}, {"Echo"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.popup.toStdString());
    QMenu* popup = OpenPopups({c.popup});
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(Items(popup), c.listed);
    Keep(QRect(popup->mapToGlobal(QPoint(0, 0)), popup->size()), "the " + c.popup.toStdString() + " pop-up");
    x11screen::CloseMenus(Bar());
    QString folder = c.folder;
    folder.chop(1);
    QMenu* inner = OpenPopups({c.popup, folder});
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(Items(inner), c.inFolder) << "the folder's pop-up holds what lies in it";
    x11screen::CloseMenus(Bar());
  }
  for (const testkit::ScriptedHost::Box& b : gui.Boxes()) ADD_FAILURE() << "unexpected message: " << b.text;
}

} // namespace
