// What a driver dialog's OK keeps reaches the disk at once, and a store that
// cannot be written is told.
#pragma once

#include "src/base/settings.h"

// Runs a driver's writes of what its dialog's OK keeps; when they cannot
// reach the disk the user is told once that `what` ("the sound settings")
// could not be kept.
template <class Save> void KeepDriverSettings(const char* what, Save&& save) {
  TSettingsWrites writes;
  save();
  writes.TellIfFailed(what);
}
