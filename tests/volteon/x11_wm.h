// A window manager on the test's X server, as most people's desktops have
// one: it puts a frame around each top-level window and hands the keyboard
// to windows in its own way, so what a window shows and where it lies is
// checked under one as well as on the bare server.
#pragma once

#include "tests/volteon/x11_real.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace x11wm {

// openbox runs on the server while the object lives (the test's settings
// folder is its home, so no configuration of the machine's user counts).
// It is spawned, not forked: under ThreadSanitizer a forked copy of the
// test's threads may not run code of its own before it execs.
class WindowManager {
public:
  WindowManager() {
    char name[] = "openbox", option[] = "--sm-disable";
    char* argv[] = {name, option, nullptr};
    if (::posix_spawnp(&pid_, name, nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      return;
    }
    managing_ = x11real::WaitFor([this] { return Alive() && x11real::WindowManagerRunning(); }, kPatienceMs);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!x11real::WaitFor([this] { return !Alive(); }, kPatienceMs)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The windows it framed stand on the bare server again.
    x11real::WaitFor([] { return !x11real::WindowManagerRunning(); }, kPatienceMs);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // openbox started and announced itself on the server.
  bool Managing() const { return managing_; }

private:
  // Reaps openbox once it has ended.
  bool Alive() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

  static constexpr int kPatienceMs = 20000;
  pid_t pid_ = -1;
  bool managing_ = false;
};

// openbox for a round of a test that runs under a window manager, nothing
// for a round on the bare server.
inline std::unique_ptr<WindowManager> WindowManagerIf(bool managed) {
  return managed ? std::make_unique<WindowManager>() : nullptr;
}

} // namespace x11wm
