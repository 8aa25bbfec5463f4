/*
 * Registers the templates of the about box and the start dialog, and builds each dialog from its
 * template. At most one start dialog exists at a time, held in a file-level pointer: ShowStartDlg
 * makes it and CloseStartDlg clears the pointer and deletes it. CloseStartDlgAfter stores a
 * deadline on a replaceable clock and adds a timer. Its callback closes the dialog once the
 * deadline has passed, or at once if the dialog is already gone.
 */
#include "src/volteon/aboutdlg.h"

#include "pc/sky/app.h"
#include "pc/sky/ctrl.h"
#include "platform/sys.h"
#include "src/mod/mod.h"
#include "src/volteon/pictures.h"

#include <QDialog>

namespace {

// The program's file version the about box names.
constexpr int32_t kProgramVersion = 200;

// The one start dialog, owned here; null while none is shown.
TStartDlg* TheStartDlg = nullptr;

int64_t MonotonicClock() { return int64_t(platform::MonotonicNs()); }
aboutdlg::TClock Clock = &MonotonicClock;
// When the start dialog closes, on the clock.
int64_t CloseDue = 0;

} // namespace

// A null clock puts the monotonic clock back, so Clock is never null when CloseStartDlgAfter or
// the timer calls it.
aboutdlg::TClock aboutdlg::SetClock(TClock clock) {
  TClock before = Clock;
  Clock = clock ? clock : &MonotonicClock;
  return before;
}

void RegisterAboutDlgs() {
  using namespace aboutdlg;
  RegisterDlgTemplate({kAboutDlg,
                       "About Volteon",
                       272,
                       202,
                       {
                           DlgPicture(-1, picture::kAboutPicture, 5, 5, 262, 152),
                           DlgStatic(kVersionText, "Version X.X.X", 74, 160, 123, 8, dlgflag::kCentre),
                           DlgDefButton(kIdOk, "OK", 110, 181, 52, 14),
                       }});
  RegisterDlgTemplate({kStartDlg, "", 272, 161, {DlgPicture(-1, picture::kAboutPicture, 5, 5, 262, 152)}});
}

TAboutDlg::TAboutDlg() : TDlg(aboutdlg::kAboutDlg) {
  version_ = CreateCtrlerText(this, aboutdlg::kVersionText, {});
  version_->SetText(TStr("Version ") + FormatFileVersion(kProgramVersion));
}

TStartDlg::TStartDlg() : TDlg(aboutdlg::kStartDlg) {
  // A picture without caption or frame, above the windows being built.
  if (QDialog* w = GetDDlg()) {
    w->setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    w->setWindowTitle(QStringLiteral("Volteon"));
  }
  Create();
}

TStartDlg::~TStartDlg() { Close(1); }

void ShowAboutBox() {
  TAboutDlg dlg;
  dlg.Execute();
}

void ShowStartDlg() {
  if (!TheStartDlg) TheStartDlg = new TStartDlg();
}

void CloseStartDlg() {
  TStartDlg* dlg = TheStartDlg;
  // The pointer is cleared before the delete, so GetStartDlg answers null while the dialog is
  // being destroyed. A second call finds null and deletes nothing.
  TheStartDlg = nullptr;
  delete dlg;
}

TStartDlg* GetStartDlg() { return TheStartDlg; }

void CloseStartDlgAfter(IApp& app, int32_t ms) {
  // Milliseconds become nanoseconds: for 2000 ms the deadline is Clock() + 2,000,000,000.
  CloseDue = Clock() + int64_t(ms) * 1000000;
  app.AddTimer(TTimerService::kTickMs, &CloseStartDlgTimer, nullptr);
}

int CloseStartDlgTimer(void*) {
  // Returning 1 keeps the timer. Once the deadline has passed, or the dialog was closed some other
  // way, it closes (a no-op when none is shown) and returns 0 to remove the timer.
  if (TheStartDlg && Clock() < CloseDue) return 1;
  CloseStartDlg();
  return 0;
}
