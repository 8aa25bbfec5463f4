// The about box of Help > About and the start dialog, the picture that stands
// on the screen while the program starts.
#pragma once

#include "pc/sky/ctrl.h"
#include "pc/sky/dlg.h"

#include <cstdint>

class IApp;

namespace aboutdlg {
constexpr int32_t kAboutDlg = 7400;
constexpr int32_t kStartDlg = 7401;
constexpr int32_t kVersionText = 3500;
// The start dialog closes on the first timer tick this long after start.
constexpr int32_t kStartDlgMs = 2000;
// The clock the start dialog's time is measured on, in nanoseconds: the
// monotonic clock unless a test sets its own. Answers the clock before.
using TClock = int64_t (*)();
TClock SetClock(TClock clock);
} // namespace aboutdlg

class TAboutDlg : public TDlg {
public:
  TAboutDlg();

private:
  ICtrlerText* version_ = nullptr;
};

class TStartDlg : public TDlg {
public:
  TStartDlg();
  ~TStartDlg() override;
};

// Registers the two dialogs' templates.
void RegisterAboutDlgs();
// Runs the about box modally; each run makes and destroys its own dialog.
void ShowAboutBox();
// Shows the start dialog (modeless) unless it is already shown.
void ShowStartDlg();
// Closes the start dialog when it is shown; otherwise nothing.
void CloseStartDlg();
// The shown start dialog, null when none.
TStartDlg* GetStartDlg();
// Closes the start dialog on the application's first timer tick at or
// after `ms` from now, as the clock measures it: the callback looks at the
// clock on every tick, so ticks that never came (an event loop held up by a
// slow start or a question, a busy machine) do not keep the picture up.
void CloseStartDlgAfter(IApp& app, int32_t ms);
// The timer callback that closes the start dialog once its time has come;
// 0 removes the timer.
int CloseStartDlgTimer(void* data);
