// Menus built from tables: items by command and by position, checks,
// enabling before showing and before running, shared pop-ups.
#include "pc/sky/menu.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>

#include <map>
#include <memory>

namespace {

using skytest::ActionOf;

// The table id and the command ids only need to be distinct. kDeep lies one pop-up below File and
// kDeeper two, to check that lookups by command reach nested pop-ups.
constexpr int32_t kTable = 7550;
constexpr int32_t kOpen = 1001, kSave = 1002, kDeep = 1500, kDeeper = 1501;

void RegisterTestTable() {
  // The table's top holds a single File pop-up. File holds Open, a separator, Save and the More
  // pop-up, which makes the four actions counted below; More holds Deep and the Most pop-up, and
  // Most holds Deeper.
  RegisterMenuTable(kTable, {MenuPopup("&File", {MenuCommand("&Open...\tCtrl+O", kOpen), MenuSeparator(),
                                                 MenuCommand("&Save", kSave),
                                                 MenuPopup("More", {MenuCommand("Deep", kDeep),
                                                                    MenuPopup("Most", {MenuCommand("Deeper", kDeeper)})})})});
}

class MenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The table is registered again in every SetUp, before each new DMenu is built from it.
    RegisterTestTable();
    menu.reset(new DMenu(kTable));
  }
  std::unique_ptr<DMenu> menu;
};

TEST_F(MenuTest, ATableGivesItsPopupWithIdsAndLabels) {
  ASSERT_NE(menu->Popup(), nullptr);
  // Counts and positions on the menu itself refer to the table's top, while Popup() is the File
  // pop-up.
  EXPECT_EQ(menu->GetItemCount(), 1) << "the table's top holds the one pop-up";
  EXPECT_EQ(menu->Popup()->actions().size(), 4);
  QAction* open = ActionOf(menu->Menu(), kOpen);
  ASSERT_NE(open, nullptr);
  // The label comes back as registered, "&" mnemonic and tab-and-key part included.
  EXPECT_EQ(menu->GetItemText(kOpen, menu::kByCommand), TStr("&Open...\tCtrl+O"));
  EXPECT_EQ(menu->GetItemText(0, menu::kByPosition), TStr("&File"));
  EXPECT_EQ(menu->GetItemText(4242, menu::kByCommand), TStr()) << "no such item";
}

// An item that names something (a window) within a room of pixels: whole
// when it fits, else the name's start and "..." with the ending whole; an
// "&" of the name shows as itself.
TEST(MenuItemFit, ANameTooWideShowsItsStartAndTheEndingWhole) {
  // Widths are measured in the menu font with TextShowMnemonic, so "&&" counts as the single "&"
  // the menu would draw.
  const QFont font = QApplication::font("QMenu");
  const QFontMetrics fm(font);
  auto width = [&](const QString& text) {
    return fm.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextShowMnemonic, text).width();
  };
  // Forty repeats of "sonance " make a name several hundred characters long, far wider than the
  // 400 and 200 pixel rooms below.
  const QString longName = QString("R") + QChar(0xE9) + QString("sonance ").repeated(40);
  struct Case {
    const char* what;
    QString name;
    int room;
    QString shown; // empty: the start of the name and "..."
  };
  // An empty shown value means only the shape is checked: prefix, a start of the name, "..." and
  // the suffix. With a room of 10 not even one character of the name fits, so only "..." remains
  // between prefix and suffix.
  const Case cases[] = {
      {"a short name", "Bass", 1000, "&1 Bass - Panel"},
      {"an & in the name", "Bass & Drums", 1000, "&1 Bass && Drums - Panel"},
      {"a long name", longName, 400, ""},
      {"a name shown cut already", longName.left(60) + "...", 200, ""},
      {"no room for the name", longName, 10, "&1 ... - Panel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString shown = FitItemText(font, c.room, "&1 ", c.name, " - Panel");
    if (!c.shown.isEmpty()) {
      EXPECT_EQ(shown, c.shown);
      continue;
    }
    EXPECT_LE(width(shown), c.room);
    ASSERT_TRUE(shown.startsWith("&1 ") && shown.endsWith("... - Panel")) << shown.toStdString();
    // Drops the three characters of "&1 " and the eleven of "... - Panel" to leave only the part
    // of the name that was kept.
    const QString start = shown.mid(3, shown.size() - 3 - 11);
    EXPECT_TRUE(c.name.startsWith(start)) << shown.toStdString();
    // The kept start does not end in a dot, so a name that already ends in "..." is not shown with
    // extra dots before the added ones.
    EXPECT_FALSE(start.endsWith('.')) << shown.toStdString();
    // The cut is as long as the room allows: keeping one more character of the name would
    // overflow.
    EXPECT_GT(width("&1 " + c.name.left(start.size() + 1) + "... - Panel"), c.room) << "one character more does not fit";
  }
}

// The names a label shows after its tab, and the keys they stand for.
TEST(MenuLabelKeys, TheLabelAfterTheTabNamesTheKey) {
  struct Case {
    const char* label;
    QList<QKeySequence> keys;
  };
  // Alt+Enter stands for both the main Return key and the keypad Enter. "Num" marks the keypad,
  // but only before a digit. A label without a tab, an unknown modifier, or a modifier with no key
  // after it gives no keys.
  const Case cases[] = {
      {"&Open...\tCtrl+O", {QKeySequence(Qt::CTRL | Qt::Key_O)}},
      {"Stop &Audio\tNum 0", {QKeySequence(Qt::KeypadModifier | Qt::Key_0)}},
      {"&Delete\tDel", {QKeySequence(Qt::Key_Delete)}},
      {"Pr&operties\tAlt+Enter", {QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)}},
      {"Next\tShift+Ctrl+F5", {QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F5)}},
      {"Digit\tCtrl+1", {QKeySequence(Qt::CTRL | Qt::Key_1)}},
      {"&Mute", {}},
      {"Odd\tHyper+Q", {}},
      {"Odd\tCtrl+", {}},
      {"Odd\tNum X", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(LabelKeys(QString::fromLatin1(c.label)), c.keys) << c.label;
}

TEST_F(MenuTest, CheckAndTextByCommandReachNestedPopups) {
  // CheckItem by command finds Deeper even though it lies two pop-ups below File.
  menu->CheckItem(kDeeper, 1, menu::kByCommand);
  QAction* deeper = ActionOf(menu->Menu(), kDeeper);
  ASSERT_NE(deeper, nullptr);
  EXPECT_TRUE(deeper->isChecked());
  menu->CheckItem(kDeeper, 0, menu::kByCommand);
  EXPECT_FALSE(deeper->isChecked());
  EXPECT_FALSE(deeper->isCheckable()) << "an unchecked item shows no empty box";
  menu->SetItemText(kDeep, "Deep one", menu::kByCommand);
  EXPECT_EQ(menu->GetItemText(kDeep, menu::kByCommand), TStr("Deep one"));
  // The default item is marked by a bold font on its action.
  menu->SetDefaultItem(kSave, menu::kByCommand);
  EXPECT_TRUE(ActionOf(menu->Menu(), kSave)->font().bold());
  menu->CheckItem(99, 1, menu::kByCommand); // unknown: nothing happens
}

TEST_F(MenuTest, ItemTextsComeBackLimitedTo99Characters) {
  const std::string longText(150, 'x');
  menu->SetItemText(kSave, TStr(longText), menu::kByCommand);
  // A text longer than kMaxTextLength comes back cut to its first kMaxTextLength characters, and
  // one of exactly that length comes back whole.
  EXPECT_EQ(menu->GetItemText(kSave, menu::kByCommand), TStr(std::string(menu::kMaxTextLength, 'x')));
  const std::string exact(menu::kMaxTextLength, 'y');
  menu->SetItemText(kSave, TStr(exact), menu::kByCommand);
  EXPECT_EQ(menu->GetItemText(kSave, menu::kByCommand), TStr(exact));
}

TEST_F(MenuTest, InsertAndDeleteByCommandAndByPosition) {
  // Trace of the inserts: the appends give First, Third; inserting before command 4003 gives
  // First, Second, Third; the separator at position 0 gives it, First, Second, Third; Zero at
  // position 0 gives the five below, where the separator's text is empty.
  std::unique_ptr<DMenu> popup(new DMenu(menu::kEmptyPopup));
  EXPECT_EQ(popup->GetItemCount(), 0);
  popup->InsertItem(menu::kAppend, 4001, "First", menu::kByCommand);
  popup->InsertItem(menu::kAppend, 4003, "Third", menu::kByCommand);
  popup->InsertItem(4003, 4002, "Second", menu::kByCommand);       // before the item of command 4003
  popup->InsertSeparator(0, 0, menu::kByPosition);                  // before the first item
  popup->InsertItem(0, 4000, "Zero", menu::kByPosition);
  ASSERT_EQ(popup->GetItemCount(), 5);
  const char* order[] = {"Zero", "", "First", "Second", "Third"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(popup->GetItemText(i, menu::kByPosition), TStr(order[i])) << i;
  // Deleting command 4002 and then position 1, the separator, leaves Zero, First, Third.
  popup->DeleteItem(4002, menu::kByCommand);
  popup->DeleteItem(1, menu::kByPosition);
  popup->DeleteItem(7, menu::kByPosition); // none: nothing happens
  ASSERT_EQ(popup->GetItemCount(), 3);
  EXPECT_EQ(popup->GetItemText(1, menu::kByPosition), TStr("First"));
  // A table's menu deletes by position in the pop-up it shows.
  menu->DeleteItem(0, menu::kByPosition);
  EXPECT_EQ(ActionOf(menu->Menu(), kOpen), nullptr);
  // The count stays 1 because the deletion happened inside File while the top still holds File.
  EXPECT_EQ(menu->GetItemCount(), 1);
}

// A command target answering from a table of states.
struct Commands {
  // Both maps are keyed by command id. An id missing from enabled answers 0, which greys the item,
  // and an id missing from checked has no check mark.
  std::map<int32_t, int> enabled, checked;
  std::vector<int32_t> ran;
  TCommandTarget Target() {
    TCommandTarget t;
    // Commands are recorded in the order they run, so the test can check both which ones ran and
    // in what order.
    t.execute = [this](int32_t id) { ran.push_back(id); };
    t.query = [this](int32_t id, int& e, int& hasCheck, int& c) {
      e = enabled.count(id) ? enabled[id] : 0;
      hasCheck = checked.count(id) ? 1 : 0;
      c = hasCheck ? checked[id] : 0;
    };
    return t;
  }
};

TEST_F(MenuTest, ShowingAsksEveryItemAndAGreyedCommandNeverRuns) {
  Commands c;
  c.enabled = {{kOpen, 1}, {kSave, 0}};
  c.checked = {{kOpen, 1}};
  menu->SetTarget(c.Target());
  QMenu* file = menu->Popup();
  // Emitting aboutToShow by hand stands in for opening the pop-up, which is when every item is
  // asked for its state.
  emit file->aboutToShow();
  QAction* open = ActionOf(file, kOpen);
  QAction* save = ActionOf(file, kSave);
  EXPECT_TRUE(open->isEnabled());
  EXPECT_TRUE(open->isChecked());
  EXPECT_FALSE(save->isEnabled());
  emit file->aboutToHide();
  EXPECT_TRUE(save->isEnabled()) << "hidden items count as enabled";
  // A click (or a key) on an item asks again before its command runs.
  save->trigger();
  EXPECT_TRUE(c.ran.empty());
  c.enabled[kSave] = 1;
  save->trigger();
  open->trigger();
  EXPECT_EQ(c.ran, (std::vector<int32_t>{kSave, kOpen}));
  // A nested pop-up is asked when it shows.
  QAction* deep = ActionOf(file, kDeep);
  // Finds the pop-up that holds Deep, More, and shows only that one; Deep has no entry in enabled.
  for (QAction* a : file->actions())
    if (a->menu() && a->menu()->actions().contains(deep)) emit a->menu()->aboutToShow();
  EXPECT_FALSE(deep->isEnabled()) << "nobody answers it: greyed";
}

TEST(MenuOwnership, APopupOfAnotherMenuIsTakenOutNotDestroyedTwice) {
  // Both menus are on the heap so that each deletion order can be tried: parent first, and child
  // first.
  for (bool parentFirst : {true, false}) {
    auto* parent = new DMenu(menu::kEmptyPopup);
    auto* child = new DMenu(menu::kEmptyPopup);
    child->InsertItem(menu::kAppend, 4010, "Inside", menu::kByCommand);
    parent->InsertItem(menu::kAppend, 4011, "Before", menu::kByCommand);
    parent->InsertSubMenu(menu::kAppend, child, "Sub", menu::kByCommand);
    ASSERT_EQ(parent->GetItemCount(), 2);
    EXPECT_EQ(parent->GetItemText(1, menu::kByPosition), TStr("Sub"));
    if (parentFirst) {
      delete parent;
      EXPECT_EQ(child->GetItemCount(), 1) << "the pop-up outlives the menu it was shown in";
      delete child;
    } else {
      delete child;
      EXPECT_EQ(parent->GetItemCount(), 1) << "its item went with it";
      delete parent;
    }
  }
  // Deleting the item of a borrowed pop-up only takes it out.
  DMenu parent(menu::kEmptyPopup), child(menu::kEmptyPopup);
  child.InsertItem(menu::kAppend, 4012, "Inside", menu::kByCommand);
  parent.InsertSubMenu(menu::kAppend, &child, "Sub", menu::kByCommand);
  parent.DeleteItem(0, menu::kByPosition);
  EXPECT_EQ(parent.GetItemCount(), 0);
  EXPECT_EQ(child.GetItemCount(), 1);
}

} // namespace
