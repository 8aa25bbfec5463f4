// What the screen tests need beyond a session of the program on the test's
// own X server (x11_session.h): where a view lies on the screen, what
// colours the screen shows there, inserting modules and opening context
// menus with the mouse, waiting for the screen and keeping it as a picture.
#pragma once

#include "pc/sky/app.h"
#include "pc/sky/dlg.h"
#include "pc/sky/hint.h"
#include "pc/sky/mdi.h"
#include "pc/sky/wnd.h"
#include "src/base/settings.h"
#include "src/engine/module_types.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/mod/port.h"
#include "src/volteon/aboutdlg.h"
#include "src/volteon/commands.h"
#include "src/volteon/inserts.h"
#include "src/volteon/modview.h"
#include "src/volteon/portview.h"
#include "src/volteon/strucwnd.h"
#include "src/volteon/volteon.h"
#include "tests/common/testkit.h"
#include "tests/sky/skyfixture.h"
#include "tests/volteon/appfixture.h"
#include "tests/volteon/x11_real.h"
#include "tests/volteon/x11_session.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace x11screen {

// How long the screen may take to show what the program holds: far beyond
// any healthy run on a loaded machine, well inside the test's timeout.
constexpr int kPatienceMs = 20000;

// Colours the tests look for.
inline bool Near(QRgb a, QRgb b, int tolerance = 0) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}
inline int Count(const QImage& image, QRgb colour, int tolerance = 0) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (Near(image.pixel(x, y), colour, tolerance)) ++n;
  return n;
}
inline QRgb Rgb(const IColor* c) { return qRgb(c->GetRed(), c->GetGreen(), c->GetBlue()); }

// The dark strokes of what a control shows (its text, its arrow), apart
// from the shading of its face, which follows the window's activation and
// the pointer: two pictures with the same strokes read the same.
inline QImage Strokes(const QImage& shown) {
  constexpr int kStrokeGray = 0x80;
  QImage strokes(shown.size(), QImage::Format_Mono);
  strokes.fill(0);
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if (qGray(shown.pixel(x, y)) < kStrokeGray) strokes.setPixel(x, y, 1);
  return strokes;
}

// Opens a pop-up of the main menu as a person does with the keys: Alt and
// the menu's letter, then the letter of each sub-menu on the way. Answers
// the pop-up that opened last (null, and the test fails, when one did not).
inline QMenu* OpenMenu(const std::vector<std::string>& keys) {
  for (const std::string& k : keys) {
    QWidget* before = QApplication::activePopupWidget();
    x11real::Tap(k);
    const bool opened = x11real::WaitFor([before] {
      QWidget* p = QApplication::activePopupWidget();
      return p && p != before && p->isVisible();
    }, kPatienceMs);
    EXPECT_TRUE(opened) << "'" << k << "' opens a menu";
    if (!opened) return nullptr;
  }
  // The pointer rests on the pop-up's edge: no item shows as the one under
  // it, and a sub-menu stays open (one the pointer left closes a moment later).
  auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  if (popup) x11real::MoveTo(popup->mapToGlobal(QPoint(0, 0)));
  return popup;
}
// Esc until no menu is open and the menu bar has let go of the keyboard.
inline void CloseMenus(QMenuBar* bar) {
  for (int i = 0; i < 4 && (QApplication::activePopupWidget() || bar->activeAction()); ++i) {
    x11real::Tap("Escape");
    x11real::RunFor(50);
  }
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menus close";
}
// A click on an item of an open pop-up: the item runs and the menus close.
inline void ClickItem(QMenu* popup, int32_t id) {
  QAction* a = skytest::ActionOf(popup, id);
  ASSERT_NE(a, nullptr) << id;
  ASSERT_TRUE(a->isEnabled()) << a->text().toStdString() << " is greyed";
  x11real::Click(popup->mapToGlobal(popup->actionGeometry(a).center()));
  ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs))
      << "choosing " << a->text().toStdString() << " closes the menu";
  apptest::Settle();
}

// The keys a person presses to type a text on the server's keyboard (US),
// one character after another.
inline void TypeText(const std::string& text) {
  for (char c : text) {
    std::string key;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key = std::string(1, c);
    else if (c >= 'A' && c <= 'Z') key = "shift+" + std::string(1, char(c - 'A' + 'a'));
    else if (c == ' ') key = "space";
    else if (c == '.') key = "period";
    else if (c == '/') key = "slash";
    else if (c == '\\') key = "backslash";
    else if (c == '-') key = "minus";
    else if (c == '_') key = "shift+minus";
    else if (c == '~') key = "shift+grave";
    else ADD_FAILURE() << "no key types '" << c << "' in " << text;
    if (!key.empty()) x11real::Tap(key);
  }
}
// A click in the middle of a widget.
inline void ClickOn(QWidget* w) {
  ASSERT_NE(w, nullptr);
  x11real::Click(x11real::Global(w, w->rect().center()));
}
// A tab of a property sheet, clicked: its page shows.
inline void ShowTabByMouse(QDialog& d, const QString& title) {
  auto* tabs = d.findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  int index = -1;
  for (int i = 0; i < tabs->count(); ++i)
    if (tabs->tabText(i) == title) index = i;
  ASSERT_GE(index, 0) << title.toStdString();
  x11real::Click(x11real::Global(tabs->tabBar(), tabs->tabBar()->tabRect(index).center()));
  ASSERT_TRUE(x11real::WaitFor([&] { return tabs->currentIndex() == index && tabs->currentWidget()->isVisible(); },
                               kPatienceMs))
      << "the click shows " << title.toStdString();
}
// A control of the page shown (pages share control numbers).
inline QWidget* OnPageShown(QDialog& d, int32_t id) {
  auto* tabs = d.findChild<QTabWidget*>();
  return tabs ? FindDlgControl(tabs->currentWidget(), id) : nullptr;
}
// A text typed into an edit field in place of what it held: a click into
// it, Ctrl+A, the keys.
inline void TypeInto(QLineEdit* edit, const std::string& text) {
  ASSERT_NE(edit, nullptr);
  ASSERT_TRUE(x11real::WaitFor([edit] { return edit->isVisible(); }, kPatienceMs));
  ClickOn(edit);
  ASSERT_TRUE(x11real::WaitFor([edit] { return edit->hasFocus(); }, kPatienceMs)) << "the field takes the keyboard";
  x11real::Tap("ctrl+a");
  TypeText(text);
  ASSERT_TRUE(x11real::WaitFor([&] { return edit->text().toStdString() == text; }, kPatienceMs))
      << "the field reads \"" << edit->text().toStdString() << "\", typed \"" << text << "\"";
}
// A click on the dialog's OK, and the dialog closes.
inline void ClickOk(QDialog& d) {
  ASSERT_NO_FATAL_FAILURE(ClickOn(FindDlgControl(&d, kIdOk)));
  ASSERT_TRUE(x11real::WaitFor([&d] { return !d.isVisible(); }, kPatienceMs)) << "OK closes the dialog";
}

// The items of an open pop-up menu that the screen shows with a check mark:
// the dark strokes of a mark stand in the column left of the texts, inside
// a box or on the menu's plain background (an item that can be checked but
// is not shows its box empty). {-1} while the screen does not show the
// pop-up whole.
inline std::set<int32_t> MarkedOnScreen(QMenu* popup, const std::vector<int32_t>& ids) {
  // The mark's column from the item's left edge; how dark a stroke of it
  // is (the highlight of the item under the keyboard is lighter), and how
  // many pixels make a mark.
  constexpr int kMarkColumn = 22, kStrokeGray = 0x50, kMarkInk = 8;
  const QImage shown = x11real::Grab(popup);
  if (shown.size() != popup->size()) return {-1};
  std::set<int32_t> marked;
  for (int32_t id : ids) {
    QAction* a = skytest::ActionOf(popup, id);
    if (!a) continue;
    const QRect row = popup->actionGeometry(a);
    int ink = 0;
    for (int y = row.top() + 1; y < row.bottom(); ++y)
      for (int x = row.left() + 2; x < row.left() + kMarkColumn; ++x)
        if (qGray(shown.pixel(x, y)) < kStrokeGray) ++ink;
    if (ink >= kMarkInk) marked.insert(id);
  }
  return marked;
}

class Screen : public x11session::Session {
protected:
  void SetUp() override {
    Session::SetUp();
    if (!HasFatalFailure()) Begin();
  }
  // The program starts afresh, on a new ensemble.
  void Restart() {
    TearDown();
    Begin();
  }
  // The settings an earlier session left for a test of undo, as the user
  // leaves them in the Preferences: undo switched on, and no ensemble of an
  // earlier test to open again.
  static void UndoSwitchedOn() {
    WriteSettingInt(TStr(setting::UndoEnabled), 1);
    DeleteSetting(TStr(setting::LastEnsPath));
  }
  // A set-up that starts the program with undo switched on.
  void SetUpWithUndo() {
    Session::SetUp();
    if (HasFatalFailure()) return;
    UndoSwitchedOn();
    Begin();
  }
  void Begin() {
    ASSERT_NO_FATAL_FAILURE(Start());
    // The start picture stands over the main window until its timer closes
    // it; a click meant for a window below it would land on it.
    ASSERT_TRUE(x11real::WaitFor([] { return GetStartDlg() == nullptr; }, kPatienceMs)) << "the start picture goes";
    Place(Canvas(), QRect(0, 0, 760, 520));
  }

  TStructWnd* Wnd() { return TopWnd(); }
  DWnd* Canvas() { return Wnd()->GetDWnd(); }
  // The program's menu bar, however it was started (as main starts it too).
  QMenuBar* Bar() { return GetDApp()->MainFrame()->menuBar(); }
  TWnd* Panel() { return dynamic_cast<TWnd*>(Top()->GetPanelWnd()); }

  // Puts a document window's frame at a place of the MDI area.
  void Place(DWnd* canvas, const QRect& where) {
    if (auto* frame = qobject_cast<QMdiSubWindow*>(canvas->parentWidget())) {
      frame->setGeometry(where);
      frame->raise();
    }
    apptest::Settle();
  }

  // A point of a canvas, and a rectangle of a view (in its own pixels), on
  // the screen.
  static QPoint ScreenPoint(DWnd* canvas, const TPnt& p) {
    const TPnt s = canvas->ScrollPos();
    return canvas->viewport()->mapToGlobal(QPoint(p.X() - s.X(), p.Y() - s.Y()));
  }
  static TPnt CanvasOrigin(TTView* view) {
    TPnt offset;
    view->GetRoot(&offset);
    offset += view->GetOrigin();
    return offset;
  }
  static QRect ScreenRect(DWnd* canvas, TTView* view, const TArea& local) {
    const TPnt o = CanvasOrigin(view);
    const QPoint tl = ScreenPoint(canvas, TPnt(o.X() + local.Left(), o.Y() + local.Top()));
    return QRect(tl, QSize(local.Width(), local.Height()));
  }
  static QRect ScreenRect(DWnd* canvas, TTView* view) {
    return ScreenRect(canvas, view, TArea(0, 0, view->GetArea().Width(), view->GetArea().Height()));
  }
  // The middle of a port's handle on the screen.
  QPoint HandleOnScreen(IModelView* handle) {
    const QPoint c = apptest::HandleCentre(handle);
    return ScreenPoint(Canvas(), TPnt(c.x(), c.y()));
  }
  static TModView* Box(KSModul* m) { return dynamic_cast<TModView*>(m->GetBoxView()); }
  // The hint that comes up when the mouse, away first, rests over an area
  // of a view; null (and a failure) when none does.
  DHint* HintOver(TTView* view, const TArea& at) {
    x11real::MoveTo(QPoint(4000, 4000));
    x11real::RunFor(300);
    x11real::MoveTo(ScreenRect(Canvas(), view, at).center());
    DHint* hint = nullptr;
    EXPECT_TRUE(x11real::WaitFor([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = dynamic_cast<DHint*>(w); h && h->IsShown() && h->isVisible()) hint = h;
      return hint != nullptr;
    }, kPatienceMs)) << "a hint comes up";
    return hint;
  }

  // A click on the empty canvas of the structure window: it takes the
  // keyboard and sets where the next module goes.
  void ClickCanvas(const TPnt& at) { ClickCanvasOf(Wnd(), at); }
  void ClickCanvasOf(TStructWnd* w, const TPnt& at) {
    x11real::Click(ScreenPoint(w->GetDWnd(), at));
    const TPnt snapped = w->SnapToGrid(at);
    ASSERT_TRUE(WaitForScreen([&] {
      return w->GetStructure()->GetNextInsertPos() == snapped && !w->IsMouseButtonDown() && w->HasFocus();
    }, "the click on the canvas at " + std::to_string(at.X()) + "," + std::to_string(at.Y()) + " arriving"));
  }
  // The Insert menu's item of a module type, at a place clicked first.
  KSModul* Insert(TModuleType type, const TPnt& at) { return InsertInto(Wnd(), type, at); }
  KSModul* InsertInto(TStructWnd* w, TModuleType type, const TPnt& at) {
    const int32_t id = apptest::InsertItemOf(type);
    EXPECT_NE(id, 0) << "an insert item for " << type.category << ":" << type.type;
    ClickCanvasOf(w, at);
    KSModul* structure = w->GetStructure();
    const int32_t before = structure->GetChildCount();
    apptest::ChooseMenuItem(Bar(), id);
    EXPECT_EQ(structure->GetChildCount(), before + 1);
    return structure->GetChildCount() > before ? structure->GetChild(structure->GetChildCount() - 1) : nullptr;
  }
  // An entry of a library pop-up of the top structure window's context
  // menu ("Instruments", "Macros"), chosen at an empty place of its canvas:
  // the module it inserts there (null, and the test fails, when none of its
  // kind lands where the click was).
  KSModul* FromLibrary(const QString& popup, const QString& entry, TModuleType type, const TPnt& at) {
    const int32_t before = Top()->GetChildCount();
    ContextMenuPath(ScreenPoint(Canvas(), at), {popup, entry});
    EXPECT_EQ(Top()->GetChildCount(), before + 1) << entry.toStdString() << " is inserted";
    KSModul* m = Top()->GetChildCount() > before ? Top()->GetChild(Top()->GetChildCount() - 1) : nullptr;
    EXPECT_TRUE(m && m->IsType(type)) << entry.toStdString() << " is of its kind";
    EXPECT_TRUE(m && m->GetPos() == Wnd()->SnapToGrid(at)) << entry.toStdString() << " lands where the click was";
    return m && m->IsType(type) ? m : nullptr;
  }
  // Where a port's handle shows its dot in a structure window, at its box's
  // edge: a small box's handles run into each other towards its middle.
  static QPoint DotOf(TStructWnd* w, IModelView* handle, bool in) {
    auto* v = AsPortView(handle);
    TPnt offset;
    v->GetRoot(&offset);
    const TArea a = v->GetArea();
    return ScreenPoint(w->GetDWnd(), TPnt(offset.X() + (in ? a.Left() + 3 : a.Right() - 3),
                                          offset.Y() + (a.Top() + a.Bottom()) / 2));
  }
  // A wire dragged with the mouse in a structure window, from an out-port's
  // handle to an in-port's.
  void WireIn(TStructWnd* w, KOutPort* from, KInPort* to) {
    ASSERT_TRUE(from && to);
    const int32_t before = to->GetWireCount();
    x11real::Drag(DotOf(w, from->GetView(), false), DotOf(w, to->GetView(), true));
    const std::string what = std::string("a wire from ") + from->GetOwner()->GetLabel().CStr() + " to " +
                             to->GetOwner()->GetLabel().CStr();
    ASSERT_TRUE(WaitForScreen([&] { return to->GetWireCount() == before + 1; }, what));
  }
  // The in-port menu's Create Control in a structure window: a fader at the
  // port's default, wired to it.
  void CreateControl(TStructWnd* w, KInPort* in) {
    ASSERT_NE(in, nullptr);
    const QPoint c = apptest::HandleCentre(in->GetView());
    ASSERT_NO_FATAL_FAILURE(ContextMenuItem(ScreenPoint(w->GetDWnd(), TPnt(c.x(), c.y())), "c"));
    ASSERT_TRUE(x11real::WaitFor([in] { return in->GetWireCount() == 1; }, kPatienceMs)) << "Create Control";
  }
  // The Audio Out's in-port of a channel: 0 for L, 1 for R.
  KInPort* AudioOut(int32_t channel) {
    KSModul* out = Find(kTypeAudioOut);
    for (int32_t i = 0, n = 0; out && i < out->GetInPortCount(); ++i)
      if (IsAudioKind(out->GetInPort(i)->GetKind()) && n++ == channel) return out->GetInPort(i);
    return nullptr;
  }
  // The item of a menu whose text, without its "&" and its key, reads so.
  static QAction* ActionNamed(const QList<QAction*>& actions, const QString& text) {
    for (QAction* a : actions)
      if (a->text().remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0) == text) return a;
    return nullptr;
  }
  // A main-menu item chosen with the mouse: a click on the menu's title in
  // the menu bar, then on each item of the path in the menu that opens.
  void MenuByMouse(const std::vector<QString>& path) {
    QAction* title = ActionNamed(Bar()->actions(), path.front());
    ASSERT_TRUE(title && title->menu()) << path.front().toStdString() << " in the menu bar";
    x11real::Click(x11real::Global(Bar(), Bar()->actionGeometry(title).center()));
    QMenu* menu = title->menu();
    for (size_t i = 1; i < path.size(); ++i) {
      ASSERT_TRUE(x11real::WaitFor([&] { return menu->isVisible() && QApplication::activePopupWidget() == menu; },
                                   kPatienceMs))
          << "the menu holding " << path[i].toStdString() << " opens";
      QAction* item = ActionNamed(menu->actions(), path[i]);
      ASSERT_NE(item, nullptr) << path[i].toStdString();
      ASSERT_TRUE(x11real::WaitFor([&] { return item->isEnabled(); }, kPatienceMs))
          << path[i].toStdString() << " is greyed";
      x11real::Click(x11real::Global(menu, menu->actionGeometry(item).center()));
      if (item->menu()) menu = item->menu();
    }
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs))
        << path.back().toStdString() << " closes the menu";
    apptest::Settle();
  }
  // File > Save Ensemble As..., the dialog answered with the path.
  void SaveAs(const std::string& path) {
    gui.QueueFileChoice(path);
    ASSERT_NO_FATAL_FAILURE(MenuByMouse({"File", "Save Ensemble As..."}));
    ASSERT_TRUE(x11real::WaitFor([&] { return Ens()->IsClean() != 0; }, kPatienceMs)) << "the ensemble is saved";
  }
  KSModul* Find(TModuleType type) {
    for (int32_t i = 0; i < Top()->GetChildCount(); ++i)
      if (Top()->GetChild(i)->IsType(type)) return Top()->GetChild(i);
    return nullptr;
  }
  // A right click at a point of the screen and then, in the context menu
  // that opens, the item of a key (its underlined letter).
  void ContextMenuItem(QPoint at, const std::string& key) {
    x11real::Click(at, 3);
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, kPatienceMs))
        << "a context menu opens";
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_TRUE(x11real::WaitFor([popup] { return popup->isVisible(); }, kPatienceMs));
    // The pointer leaves for a corner of the screen, so that no hint of what
    // it rested on comes up over what the item opens.
    x11real::MoveTo(QPoint(4000, 4000));
    x11real::Tap(key);
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs))
        << "the item '" << key << "' closes the menu";
    apptest::Settle();
  }
  // A right click at a point of the screen and then, in the context menu
  // that opens, a click on each item of the path: a sub-menu's title opens
  // it, the last item runs.
  void ContextMenuPath(QPoint at, const std::vector<QString>& path) {
    x11real::Click(at, 3);
    QMenu* menu = nullptr;
    // Shown: the server has put the menu on the screen, so that a click
    // there lands on it.
    const auto shown = [&menu] {
      return menu && menu->isVisible() && QApplication::activePopupWidget() == menu && menu->windowHandle() &&
             menu->windowHandle()->isExposed();
    };
    ASSERT_TRUE(x11real::WaitFor([&] {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return shown();
    }, kPatienceMs)) << "a context menu opens";
    for (const QString& text : path) {
      QAction* item = ActionNamed(menu->actions(), text);
      ASSERT_NE(item, nullptr) << text.toStdString() << " in the menu";
      ASSERT_TRUE(item->isEnabled()) << text.toStdString() << " is greyed";
      x11real::Click(x11real::Global(menu, menu->actionGeometry(item).center()));
      if (!item->menu()) break;
      menu = item->menu();
      ASSERT_TRUE(x11real::WaitFor(shown, kPatienceMs)) << text.toStdString() << " opens";
    }
    ASSERT_TRUE(x11real::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, kPatienceMs))
        << path.back().toStdString() << " closes the menu";
    apptest::Settle();
  }
  // Waits until the screen shows what `shows` looks for; on time-out the
  // test fails with what was asked and the screen is kept as a picture.
  bool WaitForScreen(const std::function<bool()>& shows, const std::string& what, const QRect& keep = {}) {
    if (x11real::WaitFor(shows, kPatienceMs)) return true;
    const std::string picture = Keep(keep, what);
    ADD_FAILURE() << "the screen does not show " << what << " (see " << picture << ")";
    return false;
  }
  // Writes what the screen shows in the rectangle (all of the main window
  // when empty) into the build tree's test-output folder.
  std::string Keep(QRect r, const std::string& name) {
    if (r.isEmpty()) r = QRect(dapp->MainFrame()->mapToGlobal(QPoint(0, 0)), dapp->MainFrame()->size());
    std::string file;
    for (char c : name) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    const std::string path = skytest::SaveShot(x11real::Grab(r), "x11_" + file + ".png");
    std::printf("picture: %s\n", path.c_str());
    return path;
  }
};

} // namespace x11screen
