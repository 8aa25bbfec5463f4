#include "src/volteon/drvprp/drvprp.h"

#include "src/volteon/drvprp/aw8prp.h"
#include "src/volteon/drvprp/mmeprp.h"
#include "src/volteon/drvprp/mmmidprp.h"

#include "src/base/settings.h"

void InstallDriverDialogs() {
  SetMultiMediaDialog(&ShowMultiMediaPrp);
  SetAudioWerkDialog(&ShowAudioWerkPrp);
  SetMultiMediaMidiDialog(&ShowMultiMediaMidiPrp);
}

void KeepDriverSettings(const char* what, const std::function<void()>& save) {
  TSettingsWrites writes;
  save();
  writes.TellIfFailed(what);
}
