/*
 * Helpers that let a test run the program inside a throwaway machine. InstallProgram points HOME,
 * the config directory and the program path at fresh temporary directories and builds an install
 * tree there. StartOffline and StartAsMain then build a DApp whose factory makes the TVolteon and
 * returns it to the caller through a reference. Settle flushes posted and pending Qt events, and
 * the helpers call it after each step that queues work, so later checks see its effects.
 * ChooseMenuItem, Drag and HandleCentre drive the window the way a user would.
 */
#include "tests/volteon/appfixture.h"

#include "pc/sky/mdi.h"
#include "src/engine/offline.h"
#include "src/volteon/inserts.h"
#include "src/volteon/portview.h"
#include "src/volteon/recent.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "tests/common/testkit.h"
#include "tests/sky/skyfixture.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QCoreApplication>
#include <QSize>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace apptest {

TMachine InstallProgram(const std::string& tag) {
  namespace fs = std::filesystem;
  TMachine m;
  m.home = testkit::TempDir(tag + "-home");
  // The overwrite flag 1 replaces any HOME the process already has, and each later getenv in the
  // process sees the temporary home.
  setenv("HOME", m.home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (m.home + "/.config").c_str(), 1);
  m.install = testkit::TempDir(tag + "-install");
  OverrideProgramPath(TStr((m.install + "/bin/Quorvex").c_str()));
  fs::create_directories(m.install + "/bin");
  fs::copy_file(QV_BUILD_TREE "/bin/new.ens", m.install + "/bin/new.ens");
  for (const char* lib : {"Ensembles", "Instruments", "Macros"}) fs::create_directories(m.install + "/Library/" + lib);
  m.work = testkit::TempDir(tag + "-work");
  return m;
}

void ForgetRecentFiles() {
  // Slots run from File1 to File<kMaxEntries>; with kMaxEntries 4 the keys File1 to File4 are
  // deleted.
  for (int32_t n = 1; n <= recent::kMaxEntries; ++n) DeleteSetting(FormatStr("File%d", int(n)));
}

void Settle() {
  QCoreApplication::sendPostedEvents();
  QApplication::processEvents();
}

QPoint HandleCentre(IModelView* handle) {
  auto* v = AsPortView(handle);
  TPnt offset;
  v->GetRoot(&offset);
  const TArea a = v->GetArea();
  // The root offset plus the midpoint of the area: offset (100,50) with area 10..30 by 4..12 gives
  // (120,58).
  return QPoint(offset.X() + (a.Left() + a.Right()) / 2, offset.Y() + (a.Top() + a.Bottom()) / 2);
}

void Drag(DWnd* canvas, QPoint from, QPoint to) {
  skytest::Press(canvas, from);
  // The halfway move with the button held makes the widget see a drag's motion before the release.
  skytest::Move(canvas, (from + to) / 2, Qt::LeftButton);
  skytest::Move(canvas, to, Qt::LeftButton);
  skytest::Release(canvas, to);
  Settle();
}

std::unique_ptr<DApp> StartOffline(TVolteon*& app, const std::function<void()>& first) {
  // The factory sets app through the captured reference, so app holds a value only once DApp calls
  // it; first runs before the TVolteon is made.
  auto dapp = std::make_unique<DApp>([&] {
    if (first) first();
    app = new TVolteon([](int32_t, IAudioOwner* owner) -> IAudioInOut* { return new TOfflineAudio(owner); });
    return app;
  });
  dapp->InitMainWindow();
  Settle();
  return dapp;
}

void ChooseMenuItem(QMenuBar* bar, int32_t id) {
  QAction* a = skytest::ActionOf(bar, id);
  ASSERT_NE(a, nullptr) << id;
  for (QObject* holder : a->associatedObjects())
    if (auto* menu = qobject_cast<QMenu*>(holder)) emit menu->aboutToShow();
  // The aboutToShow signals above let any handler tied to them set the item's state before
  // isEnabled is read.
  ASSERT_TRUE(a->isEnabled()) << a->text().toStdString() << " is greyed";
  a->trigger();
  Settle();
}

int32_t InsertItemOf(TModuleType type) {
  for (const TInsertCommand& c : InsertCommands())
    if (c.type == type) return c.id;
  // A zero id means no Insert menu item offers the type; InsertInto then inserts the module
  // directly.
  return 0;
}

namespace {
std::unique_ptr<DApp> StartAsMainAt(TVolteon*& app, std::optional<QSize> size) {
  auto dapp = std::make_unique<DApp>([&] {
    IApp* made = CreateApplication();
    app = dynamic_cast<TVolteon*>(made);
    return made;
  });
  // When CreateApplication returns something other than a TVolteon, app stays null and the main
  // window is not initialised, so callers must check app.
  if (!app) return dapp;
  dapp->InitMainWindow();
  if (size) dapp->MainFrame()->resize(*size);
  Settle();
  return dapp;
}
} // namespace

std::unique_ptr<DApp> StartAsMain(TVolteon*& app, int width, int height) {
  return StartAsMainAt(app, QSize(width, height));
}

std::unique_ptr<DApp> StartAsMain(TVolteon*& app) { return StartAsMainAt(app, std::nullopt); }

} // namespace apptest
