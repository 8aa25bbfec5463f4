// Starting the application in a test: the application object on the offline
// driver, its main window made, pending events run.
#pragma once

#include "pc/sky/app.h"
#include "src/engine/module_type.h"
#include "src/volteon/volteon.h"

#include <QPoint>

#include <functional>
#include <memory>
#include <string>

class IModelView;
class QMenuBar;
class DWnd;

namespace apptest {

// A machine of the test's own for the program: a fresh home (and with it
// the configuration folder), the program beside its template and its empty
// library folders, and a folder for the user's work. The folders' names
// start with the tag.
struct TMachine {
  std::string home, install, work;
};
TMachine InstallProgram(const std::string& tag);
// Empties the recent files of the File menu in the open settings key: a
// test starts from no earlier run's list, whatever tests ran before it in
// the same program.
void ForgetRecentFiles();
// Runs posted events and whatever the event loop has waiting.
void Settle();
// The middle of a port's handle, in its canvas's client coordinates.
QPoint HandleCentre(IModelView* handle);
// A left-button drag on a canvas through the halfway point, then Settle.
void Drag(DWnd* canvas, QPoint from, QPoint to);
// Makes the shell and the application (stored in app); `first` runs inside
// the shell before the application object is made.
std::unique_ptr<DApp> StartOffline(TVolteon*& app, const std::function<void()>& first = {});
// A main-menu item chosen as a person chooses it: its menu brings its items
// up to date as it opens, a greyed item fails the test, then the loop runs.
void ChooseMenuItem(QMenuBar* bar, int32_t id);
// The Insert menu's item of a module type; 0 for a type it does not offer.
int32_t InsertItemOf(TModuleType type);
// Makes the shell and the application as the program's main does (the real
// application factory and drivers), its main window at the given size, and
// lets the event loop run once. The application is stored in app.
std::unique_ptr<DApp> StartAsMain(TVolteon*& app, int width, int height);
// The same with the main window where main puts it (from the settings, or
// at its first place and size).
std::unique_ptr<DApp> StartAsMain(TVolteon*& app);

} // namespace apptest
