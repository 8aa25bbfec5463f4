// A driver's settings dialog, run as the user meets it: what its OK keeps
// reaches the disk at once, and a store that cannot be written is told.
#pragma once

#include "pc/sky/dlg.h"
#include "src/base/settings.h"

#include <memory>

// Runs the dialog modally and lets it go. On OK, and only then, the
// driver's writes of what the dialog keeps run once it has closed, as one
// write of the settings (a kill keeps all of them or none); when they
// cannot reach the disk the user is told once that `what` ("the sound
// settings") could not be kept. The close box leaves the store as it was.
template <class Dialog, class Save> void RunAndKeepDriverDialog(Dialog* dialog, const char* what, Save&& save) {
  bool ok = false;
  {
    std::unique_ptr<Dialog, void (*)(Dialog*)> owned(dialog, [](Dialog* d) { d->Delete(); });
    ok = owned->Execute() == kIdOk;
  }
  if (!ok) return;
  TSettingsWrites writes;
  {
    TSettingsBatch once;
    save();
  }
  writes.TellIfFailed(what);
}
