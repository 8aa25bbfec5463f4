// The settings folder made unwritable as a user meets it, in ways that hold
// for root too: a plain file where the folder should be, a link there that
// leads round in a loop, or a disk that refuses every write as a full or a
// read-only one does. The folder is given
// back as it was when the object ends (or at Mend).
#pragma once

#include "platform/fs.h"
#include "src/base/settings.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace unwritable {

enum class How { kFileForFolder, kLinkLoop, kFullDisk, kReadOnlyDisk };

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
    {"a link that names itself where the settings folder should be", How::kLinkLoop,
     "The links that lead to it go round in a loop."},
};

// The folder of the settings file that is open now.
inline std::string SettingsFolder() {
  return std::filesystem::path(SettingsFilePath().Std()).parent_path().string();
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
