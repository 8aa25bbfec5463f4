#include "tests/fuzz/views.h"

#include "pc/sky/app.h"
#include "pc/sky/wnd.h"
#include "platform/fs.h"
#include "src/engine/offline.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/volteon/volteon.h"
#include "tests/fuzz/targets.h"

#include <QApplication>
#include <QScrollBar>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The font, X and Qt plugin libraries keep some memory for the whole
// process, and Qt's own threads synchronise in ways ThreadSanitizer cannot
// see: not this program's findings.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libxcb\nleak:libX11\nleak:libdbus\nleak:libQt6XcbQpa\nleak:libglib\n";
}
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\nrace:libqoffscreen.so\nrace:libglib-2.0.so\n";
}

namespace fuzz {

namespace {

struct TProgram {
  std::unique_ptr<QApplication> qt;
  std::unique_ptr<DApp> shell;
  TVolteon* app = nullptr;
  std::string file;
};

// One program for the whole run, as a user has one: made on the offline
// driver, its main window made but never shown on a screen.
TProgram& Program() {
  static TProgram* program = [] {
    auto* p = new TProgram;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!QApplication::instance()) {
      static int argc = 1;
      static char name[] = "fuzz";
      static char* argv[] = {name, nullptr};
      p->qt = std::make_unique<QApplication>(argc, argv);
    }
    p->shell = std::make_unique<DApp>([p] {
      p->app = new TVolteon([](int32_t, IAudioOwner* owner) -> IAudioInOut* { return new TOfflineAudio(owner); });
      return p->app;
    });
    p->shell->InitMainWindow();
    p->file = platform::TempFolderPath() + "/qvfuzz-views-" + std::to_string(long(::getpid())) + ".ens";
    return p;
  }();
  return *program;
}

void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// Every window draws what it shows now, then at both ends of what it can
// scroll over.
void DrawEveryWindow() {
  for (QWidget* w : QApplication::allWidgets()) {
    auto* canvas = dynamic_cast<DWnd*>(w);
    if (!canvas || !canvas->isVisible()) continue;
    canvas->grab();
    for (QScrollBar* bar : {canvas->horizontalScrollBar(), canvas->verticalScrollBar()}) {
      bar->setValue(bar->maximum());
      Settle();
      canvas->grab();
      bar->setValue(bar->minimum());
      Settle();
    }
    canvas->grab();
  }
}

} // namespace

void ShowEnsembleWindows(const uint8_t* data, size_t size) {
  TProgram& p = Program();
  std::ofstream(p.file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  // Nothing of the ensemble before is kept: no question whether to save it.
  p.app->GetEnsemble()->MarkClean();
  EPtr<IFileName> name(CreateFileName());
  name->SetPath(TStr(p.file.c_str()));
  p.app->Open(name.Get());
  Settle();
  KSModul* top = p.app->GetEnsemble()->GetTopModule();
  std::vector<KSModul*> shown;
  top->Walk([&shown](KSModul* m) {
    if (!m->GetParent() || m->IsMacroOrInstrument()) shown.push_back(m);
  });
  for (KSModul* m : shown) {
    m->OpenStructure();
    if (m->GetOwnInstr()) m->OpenPanel(false);
    Settle();
  }
  DrawEveryWindow();
  // The next file starts from a program with no window of this one.
  top->CloseAllPanels();
  top->CloseAllStructWnds();
  Settle();
}

// Linked in, the ensemble target shows what it accepts.
const bool kViewerSet = (SetEnsembleViewer(&ShowEnsembleWindows), true);

} // namespace fuzz
