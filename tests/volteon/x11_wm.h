// A window manager on the test's X server, as most people's desktops have
// one: it puts a frame around each top-level window and hands the keyboard
// to windows in its own way, so what a window shows and where it lies is
// checked under one as well as on the bare server.
#pragma once

#include "tests/volteon/x11_real.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>

#include <memory>

namespace x11wm {

// openbox runs on the server while the object lives (the test's settings
// folder is its home, so no configuration of the machine's user counts).
class WindowManager {
public:
  WindowManager() {
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    started_ = process_->waitForStarted(kPatienceMs);
    if (started_) managing_ = x11real::WaitFor([] { return x11real::WindowManagerRunning(); }, kPatienceMs);
  }
  ~WindowManager() {
    if (!started_) return;
    process_->terminate();
    if (!process_->waitForFinished(kPatienceMs)) {
      process_->kill();
      process_->waitForFinished(kPatienceMs);
    }
    // The windows it framed stand on the bare server again.
    x11real::WaitFor([] { return !x11real::WindowManagerRunning(); }, kPatienceMs);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // openbox started and announced itself on the server.
  bool Managing() const { return managing_; }

private:
  static constexpr int kPatienceMs = 20000;
  std::unique_ptr<QProcess> process_;
  bool started_ = false;
  bool managing_ = false;
};

// openbox for a round of a test that runs under a window manager, nothing
// for a round on the bare server.
inline std::unique_ptr<WindowManager> WindowManagerIf(bool managed) {
  return managed ? std::make_unique<WindowManager>() : nullptr;
}

} // namespace x11wm
