#include "src/mod/tempnote.h"

#include "platform/fs.h"
#include "src/base/file.h"
#include "src/base/settings.h"

#include <algorithm>
#include <string>
#include <vector>

// Put in whole by the last placeholder, so that nothing in the path is read
// as a placeholder.
QV_MESSAGE(TempNoteFull, "$3")

namespace tempnote {
namespace {

// For a person who opens the file; a start passes over it.
constexpr const char* kHeader = "# Quorvex: the temporary folders where copies keep their undo folders; a start after "
                                "a crash looks in each. One a line: the length of the path, a blank, the path.\n";
// The longest path a folder of the note may have; a note is never read
// further than its folders can reach.
constexpr size_t kLongestPath = 4096;
constexpr size_t kLongestNote = 1024 + kMostFolders * (kLongestPath + 8);

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Each entry "LENGTH PATH\n", so that any name a folder may have (a line
// break in it, trailing blanks) comes back exactly. An entry cut short or
// otherwise damaged is passed over up to the next line break.
std::vector<std::string> Parsed(const std::string& note) {
  std::vector<std::string> folders;
  size_t at = 0;
  while (at < note.size() && folders.size() < kMostFolders) {
    const size_t lineEnd = note.find('\n', at);
    const size_t next = lineEnd == std::string::npos ? note.size() : lineEnd + 1;
    if (note[at] == '#') {
      at = next;
      continue;
    }
    size_t length = 0, digits = at;
    while (digits < note.size() && digits - at < 5 && note[digits] >= '0' && note[digits] <= '9')
      length = length * 10 + size_t(note[digits++] - '0');
    const size_t from = digits + 1, end = from + length;
    const bool whole = digits > at && digits < note.size() && note[digits] == ' ' && length > 0 &&
                       length <= kLongestPath && end < note.size() && note[end] == '\n';
    const std::string folder = whole ? note.substr(from, length) : std::string();
    if (!whole || folder.front() != '/' || folder.find('\0') != std::string::npos) {
      at = next;
      continue;
    }
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    at = end + 1;
  }
  return folders;
}

std::string Encoded(const std::vector<std::string>& folders) {
  std::string note = kHeader;
  for (const std::string& folder : folders) note += std::to_string(folder.size()) + " " + folder + "\n";
  return note;
}

std::vector<std::string> Read(const std::string& path) {
  const int fd = platform::OpenFd(path, platform::OpenMode::Read);
  if (fd < 0) return {};
  std::string note(kLongestNote, '\0');
  const int64_t n = platform::ReadFd(fd, note.data(), note.size());
  platform::CloseFd(fd);
  if (n <= 0) return {};
  note.resize(size_t(n));
  return Parsed(note);
}

// Whether the folder can be looked into and holds no undo folder.
bool HoldsNoRun(const std::string& folder, const std::string& runPrefix) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, entries)) return false;
  for (const platform::FolderEntry& e : entries)
    if (e.folder && e.name.rfind(runPrefix, 0) == 0) return false;
  return true;
}

// Drops the folders that hold no undo folder any more, but `keep`; whether
// any went.
bool Pruned(std::vector<std::string>& folders, const std::string& runPrefix, const std::string& keep) {
  const size_t before = folders.size();
  folders.erase(std::remove_if(folders.begin(), folders.end(),
                               [&](const std::string& f) { return f != keep && HoldsNoRun(f, runPrefix); }),
                folders.end());
  return folders.size() != before;
}

// Puts the folders in place, or removes the note when there are none; why
// it could not be written, or empty.
TStr Written(const std::string& path, const std::vector<std::string>& folders) {
  if (folders.empty()) {
    platform::RemoveFile(path);
    return TStr();
  }
  const std::string note = Encoded(folders);
  try {
    ReplaceFileBytes(TStr(path.c_str()), std::vector<uint8_t>(note.begin(), note.end()));
  } catch (...) {
    RecordCurrentException();
    return LastError()->Expand();
  }
  return TStr();
}

std::string LockPath(const std::string& path) { return path + ".lock"; }

} // namespace

std::string Path() {
  const std::string settings = SettingsFilePath().Std();
  return settings.empty() ? std::string() : FolderOf(settings) + "/" + kFileName;
}

std::vector<std::string> Folders() {
  const std::string path = Path();
  return path.empty() ? std::vector<std::string>() : Read(path);
}

TStr Add(const std::string& folder, const std::string& runPrefix) {
  const std::string path = Path();
  if (path.empty()) return TStr();
  const std::string where = FolderOf(path);
  // Nothing is made in place of a home that is not there; a settings folder
  // removed while the program runs is made again, as the settings make it.
  if (const TStr why = HomeNotThere(TStr(where.c_str())); !why.IsEmpty()) return why;
  if (platform::KindOf(where) == platform::EntryKind::Missing) {
    const std::string base = platform::SettingsFolderBase();
    if (base.empty() || platform::KindOf(base) == platform::EntryKind::Folder) platform::MakeFolders(where);
  }
  // Read, changed and written by one copy at a time. Without the lock (a
  // folder that takes no file) the write below fails and says why.
  platform::FileLock lock(LockPath(path));
  std::vector<std::string> folders = Read(path);
  bool changed = Pruned(folders, runPrefix, folder);
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
    if (folders.size() >= kMostFolders) {
      // Folders that cannot be looked into give way, the earliest first;
      // one that holds an undo folder never does.
      for (auto it = folders.begin(); it != folders.end() && folders.size() >= kMostFolders;) {
        std::vector<platform::FolderEntry> entries;
        if (!platform::ListFolder(*it, entries)) it = folders.erase(it);
        else ++it;
      }
    }
    if (folders.size() >= kMostFolders) {
      TempNoteFull().SetParam(3, TStr((path + " already names " + std::to_string(kMostFolders) +
                                       " folders that may hold unsaved work.")
                                          .c_str()));
      return TempNoteFull().Expand();
    }
    folders.push_back(folder);
    changed = true;
  }
  return changed ? Written(path, folders) : TStr();
}

void Tidy(const std::string& runPrefix) {
  const std::string path = Path();
  // No lock file is made where nothing was ever noted.
  if (path.empty() || !platform::EntryExists(path)) return;
  platform::FileLock lock(LockPath(path));
  std::vector<std::string> folders = Read(path);
  if (Pruned(folders, runPrefix, std::string())) Written(path, folders);
}

} // namespace tempnote
