// The settings folder made unwritable as a user meets it, in ways that hold
// for root too: a plain file where the folder should be, a link there that
// leads round in a loop, a disk that refuses every write as a full or a
// read-only one does, or the folder made immutable (chattr +i), which the
// kernel itself enforces. The folder is given back as it was when the
// object ends (or at Mend).
//
// None of them lets a write begin: the full and the read-only disk and the
// immutable folder refuse the temporary file's creation, and with a plain
// file or a loop in place of the folder there is no folder to make it in. A
// store's write failing part-way is made by the fault plan at each step
// (with an errno it sets, not a real write()); a real write() failing with
// ENOSPC is met by the file layer's own test on /dev/full.
#pragma once

#include "platform/fs.h"
#include "src/base/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fs.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace unwritable {

enum class How { kFileForFolder, kFullDisk, kReadOnlyDisk, kImmutable, kLinkLoop };

struct Way {
  const char* name;
  How how;
  const char* reason; // the sentence the user is given
};

inline constexpr Way kWays[] = {
    {"a plain file where the settings folder should be", How::kFileForFolder,
     "A file stands where its folder should be."},
    {"a full disk", How::kFullDisk, "There is not enough space on the disk."},
    {"a read-only disk", How::kReadOnlyDisk, "The file or its folder is write-protected."},
    {"the settings folder made immutable (chattr +i)", How::kImmutable, "The file or its folder is write-protected."},
    {"a link that names itself where the settings folder should be", How::kLinkLoop,
     "The links that lead to it go round in a loop."},
};

// Sets or clears the immutable attribute of a folder, as chattr +i and -i
// do; 0, or the error number when the system refuses.
inline int SetImmutable(const std::string& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  int flags = 0, error = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    error = errno;
  } else {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
  }
  ::close(fd);
  return error;
}

// Why this machine cannot make a way (empty when it can): only root may
// make a folder immutable, and only on a file system that keeps the
// attribute (ext4 and xfs do, tmpfs and overlay file systems may not).
inline std::string Unavailable(const Way& way, const std::string& besides) {
  if (way.how != How::kImmutable) return {};
  if (::geteuid() != 0) return "the test does not run as root, and only root may make a folder immutable";
  const std::string probe = besides + ".immutable-probe";
  std::filesystem::create_directories(probe);
  const int error = SetImmutable(probe, true);
  SetImmutable(probe, false);
  std::filesystem::remove_all(probe);
  if (error == 0) return {};
  return "the file system of " + besides + " does not take the immutable attribute (" + std::strerror(error) + ")";
}

// The folder of the settings file that is open now.
inline std::string SettingsFolder() {
  return std::filesystem::path(SettingsFilePath().Std()).parent_path().string();
}

// The ways this machine can make of the settings folder in use; each one
// it cannot make is named once, with why, in the test's output.
inline std::vector<const Way*> Ways() {
  static std::set<std::string> told;
  std::vector<const Way*> ways;
  for (const Way& way : kWays) {
    const std::string why = Unavailable(way, SettingsFolder());
    if (why.empty()) {
      ways.push_back(&way);
    } else if (told.insert(way.name).second) {
      std::printf("[ skipped  ] the row of %s: %s\n", way.name, why.c_str());
    }
  }
  return ways;
}

// How the message of an action whose settings could not be kept begins:
// what could not be kept, the settings file, the reason.
inline std::string Told(const std::string& what, const Way& way) {
  return "Volteon could not keep " + what + " in its settings file\n" + SettingsFilePath().Std() + "\n" + way.reason +
         "\n";
}
// Whether a message begins so.
inline bool Tells(const std::string& text, const std::string& what, const Way& way) {
  return text.rfind(Told(what, way), 0) == 0;
}

class Spoiled {
public:
  explicit Spoiled(How how) : how_(how), folder_(SettingsFolder()) {
    switch (how_) {
    case How::kFileForFolder:
      std::filesystem::rename(folder_, Away());
      std::ofstream(folder_) << "not a folder\n";
      break;
    case How::kLinkLoop:
      std::filesystem::rename(folder_, Away());
      std::filesystem::create_symlink(std::filesystem::path(folder_).filename(), folder_);
      break;
    case How::kFullDisk: platform::SetRefusingFolder(folder_, ENOSPC); break;
    case How::kReadOnlyDisk: platform::SetRefusingFolder(folder_, EROFS); break;
    case How::kImmutable: EXPECT_EQ(SetImmutable(folder_, true), 0) << "chattr +i " << folder_; break;
    }
  }
  ~Spoiled() { Mend(); }
  Spoiled(const Spoiled&) = delete;
  Spoiled& operator=(const Spoiled&) = delete;

  // The folder back, with what it held.
  void Mend() {
    if (mended_) return;
    mended_ = true;
    if (how_ == How::kFileForFolder || how_ == How::kLinkLoop) {
      std::filesystem::remove(folder_);
      std::filesystem::rename(Away(), folder_);
    } else if (how_ == How::kImmutable) {
      EXPECT_EQ(SetImmutable(folder_, false), 0) << "chattr -i " << folder_;
    } else {
      platform::SetRefusingFolder("", 0);
    }
  }

private:
  std::string Away() const { return folder_ + ".away"; }
  How how_;
  std::string folder_;
  bool mended_ = false;
};

} // namespace unwritable
