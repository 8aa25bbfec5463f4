// How many times a file was written through a temporary file renamed over
// it, as the kernel reports the renames (inotify): each one is one write of
// the file that a crash keeps whole or not at all.
#pragma once

#include "src/base/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace renames {

class Count {
public:
  // Counts from now on the renames onto `name` in `folder`. The folder is
  // followed as it is (moved aside and back, it is still the one counted).
  Count(const std::string& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0) << "inotify";
    // The temporary file's move away is watched too: the kernel folds an
    // event into the one queued before it when they are alike, so that
    // renames onto one name in a row would count as one.
    if (fd_ >= 0) {
      EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0) << folder;
    }
  }
  ~Count() {
    if (fd_ >= 0) ::close(fd_);
  }
  Count(const Count&) = delete;
  Count& operator=(const Count&) = delete;

  // The renames since it was made. The kernel queues each one as it is
  // made, so all that were made before the call are counted.
  int Taken() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = fd_ >= 0 ? ::read(fd_, buffer, sizeof buffer) : -1;
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((e->mask & IN_MOVED_TO) && e->len > 0 && name_ == e->name) ++taken_;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return taken_;
  }

private:
  std::string name_;
  int fd_ = -1;
  int taken_ = 0;
};

// The writes of the settings file that is open now.
class SettingsWrites : public Count {
public:
  SettingsWrites()
      : Count(std::filesystem::path(SettingsFilePath().Std()).parent_path().string(),
              std::filesystem::path(SettingsFilePath().Std()).filename().string()) {}
};

} // namespace renames
