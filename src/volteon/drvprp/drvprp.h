// Gives the drivers their settings dialogs: the sound ports and delays, the
// card's input, buffer and mode, and the MIDI ports.
#pragma once

#include <functional>

void InstallDriverDialogs();

// Runs a driver's writes of what its dialog's OK keeps; when they cannot
// reach the disk the user is told once that `what` ("the sound settings")
// could not be kept.
void KeepDriverSettings(const char* what, const std::function<void()>& save);
