// Files, folders, processes and well-known folders: every file-system call of
// the program goes through here. Paths are byte strings with "/" separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// ---------------------------------------------------------------- descriptors

enum class OpenMode {
  Read,      // an existing file, read only
  Write,     // created or truncated, write only
  ReadWrite, // created when missing, kept when present
};
// A descriptor, or -1. A folder never opens, in any mode; reading opens only
// a regular file (never a FIFO, a device or a socket). Opening never waits
// (a FIFO without a writer, a terminal without its line).
int OpenFd(const std::string& path, OpenMode mode);
// Closes the descriptor. It is released even when the answer is false (a
// failed close has still given the descriptor back on Linux).
bool CloseFd(int fd);
// Reads up to count bytes, retrying interruptions and short reads, so that
// fewer bytes mean the end of the file. -1 on failure.
int64_t ReadFd(int fd, void* buffer, size_t count);
// Writes all count bytes or answers false (a full disk, a failed device).
bool WriteFd(int fd, const void* data, size_t count);
// The new position, or -1.
int64_t SeekFd(int fd, int64_t position);
int64_t TellFd(int fd);
// The size of the open file, or -1.
int64_t SizeFd(int fd);

// ---------------------------------------------------------------- paths

enum class EntryKind { Missing, File, Folder };
// What the path names, following symbolic links. Anything that is not a
// folder (device, fifo, dangling link) counts as a file.
EntryKind KindOf(const std::string& path);
bool EntryExists(const std::string& path);
// Why nothing stands at the path, in the system's words: "No such file or
// directory", "Not a directory" (a file on the way), "Permission denied" (a
// folder on the way that may not be searched), ... Empty when something
// stands there (EntryExists).
std::string WhyNothingThere(const std::string& path);
// Whether the path names something that is there but is no regular file
// (a folder, a FIFO, a device, a socket), following symbolic links. A path
// that names nothing (or a link that leads nowhere) answers false.
bool NamesOtherThanFile(const std::string& path);
// Finds an existing entry whose components match the path's without regard to
// ASCII case, trying the exact spelling of each component first. Answers the
// path as spelled on disk, or the empty text when there is none.
std::string FindIgnoringCase(const std::string& path);
// Bytes compared with ASCII letters folded to lower case.
int CompareIgnoringCase(const std::string& a, const std::string& b);

bool RemoveFile(const std::string& path);

enum class MoveResult { Moved, TargetExists, Failed };
// Moves a file without ever replacing an existing target. Across file systems
// the file is copied and the original removed once the copy is complete.
MoveResult MoveFile(const std::string& from, const std::string& to);

// Creates the folder and its missing parents.
bool MakeFolders(const std::string& path);

// What keeps a program from making files of its own in a folder.
enum class FolderTrouble {
  None,
  FileInTheWay,   // a file stands where the folder, or a folder on its way, should be
  CannotMake,     // it is missing, and the folder it would go in may not be written
  WriteProtected, // the folder may not be written (permissions, a read-only medium)
  NoSpace,        // the disk or the user's quota is full
  LinkLoop,       // links on its way lead round in a loop
  Missing,        // it is not there (and was not to be made)
  Unreadable,     // its permissions, or those of a folder on its way, do not let this user read it
  Failed,         // anything else
};
// Makes the folder with its missing parents when it is not there, then
// makes an entry in it and removes it again, as a program that keeps its
// files there does: None when all of that worked, else what stopped it.
// Each folder made is added to `made`, when given, the outermost first.
FolderTrouble MakeFolderForFiles(const std::string& path, std::vector<std::string>* made = nullptr);
// Whether the program can read the folder, list it and open what it holds,
// as it reads a library: None, or what stops it. With `make`, a missing
// folder is made first, with its missing parents (added to `made` as above).
FolderTrouble FolderToRead(const std::string& path, bool make, std::vector<std::string>* made = nullptr);
// Removes a folder that holds nothing; false when it is not one.
bool RemoveEmptyFolder(const std::string& path);

struct FolderEntry {
  std::string name;
  bool folder;  // a real folder (a symbolic link to a folder is not one)
  bool link;    // a symbolic link
};
// The entries of a folder without "." and "..", in a stable order: ASCII case
// folded, then bytes. False when the folder cannot be listed.
bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries);

// The whole content of a file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);
// What keeps a file from being read.
enum class ReadError {
  None,       // it can be read; or nothing stands there yet, in a folder that is there; or it is
              // the null device, which holds nothing
  Denied,     // it is there, but its permissions (or a folder's on the way) do not let this user read it
  Failed,     // anything else (a failing disk)
  IsFolder,   // a folder stands there
  NotRegular, // a device, a FIFO or a socket stands there, or where its link leads
  Missing,    // its folder does not exist (a file may stand in the folder's place)
  LinkLoop,   // links on the way lead round in a loop (or further than the system follows)
  BrokenLink, // a link on the way names a folder that does not exist, or a file as a folder
};
// Why the file the path names cannot be read, following its links.
ReadError WhyUnreadable(const std::string& path);
// What stopped a write.
enum class WriteError {
  None,
  NoSpace,    // the disk or the user's quota is full
  ReadOnly,   // the folder or the file may not be written (permissions, a read-only medium)
  IsFolder,   // the target is a folder
  Missing,    // the folder does not exist
  Failed,     // anything else (a failing device)
  NotRegular, // the target, or what its link names, is a device, a FIFO or a socket
  LinkLoop,   // links on the way lead round in a loop (or further than the system follows)
  BrokenLink, // a link on the way names a folder that does not exist, or a file as a folder
};
struct ReplaceOptions {
  // A new file stays private to the user (settings); an existing one always
  // keeps its permissions.
  bool privateIfNew = false;
  // When not empty and the target exists: the old content is kept beside the
  // file that is replaced under this prefix + that file's name, shortened to
  // fit a name (BackupPathFor), replacing an older file there, before the new
  // content takes the file's name. The file itself always holds the whole old
  // or the whole new content.
  std::string backupPrefix;
  // The null device in the target's place (reached through a link, or its
  // node put there itself) keeps nothing, as the user who put it there
  // chose: nothing is written or touched, and the write counts as done.
  // Without it, and for every other device, the target is refused
  // (NotRegular).
  bool nullDeviceKeepsNothing = false;
};
// What a ReplaceFile did, or where it stopped.
struct ReplaceReport {
  std::string file;   // the file replaced: the path, or the file its links name
  std::string backup; // the backup kept, when one was
  std::string failed; // the file that could not be made (the file or its backup), or
                      // the path whose links could not be followed
};
// Writes the content to a new temporary file in the same folder and renames it
// over the path, so that a failed or killed write leaves the old file as it
// was. A path that is a symbolic link (or a chain of them) is followed: the
// file it names is replaced in its own folder, the link stays a link, and a
// link whose file is missing (its folder there) gets the file. Only a
// regular file is ever replaced: a device, a FIFO or a socket, named or
// reached through a link, stays as it is. A replaced file keeps its
// permission bits (never set-id bits); a new one gets what any new file of
// the user gets (0666 without the umask's bits), or stays private (0600).
// The temporary file is named "." + the file's name + ".qvsave-" + the
// process id + "-" + a unique suffix, and its writer holds a lock on it until
// the rename; temporary files left in that folder that nobody holds a lock on
// (their write ended: killed, power lost, the machine restarted) are removed
// first.
WriteError ReplaceFile(const std::string& path, const std::string& content, const ReplaceOptions& options,
                       ReplaceReport* report = nullptr);
bool ReplaceFileContent(const std::string& path, const std::string& content, bool privateIfNew = false);
// The links the system follows one after another before it calls them a
// loop; ReplaceFile follows no more.
inline constexpr int kMostLinksFollowed = 40;
// The longest name a folder holds, in bytes.
inline constexpr size_t kLongestName = 255;
// The backup of the file the path names (following its links): the prefix +
// the file's name, in the file's folder. A name too long for a folder keeps
// the prefix and the extension and gives up the end of its stem (never a
// part of a UTF-8 character) for a short mark of the whole name, so that two
// long names never share a backup. Empty when the links cannot be followed.
std::string BackupPathFor(const std::string& path, const std::string& prefix);
// The name part of the temporaries of ReplaceFile (tests look for leftovers).
inline constexpr const char* kSaveTempMarker = ".qvsave-";

// An exclusive lock between processes, held on a lock file (created when
// missing) until the guard is destroyed. Waits for another holder.
class FileLock {
public:
  explicit FileLock(const std::string& lockPath);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

// A folder that belongs to one running program: files in it are that
// program's alone (undo snapshots), never read or removed by another copy.
// Its owner holds a lock on the file kOwnedFolderLock inside it for as long
// as the object lives, and the system drops that lock when the process
// ends, however it ends (killed, crashed, power lost). So a folder whose
// lock is free was left by a program that no longer runs; the process id in
// its name is for people only: a later process with the same id, or a
// program of the same id on another machine, changes nothing.
class OwnedFolder {
public:
  // A new folder in `parent` named prefix + the process id + "-" + a unique
  // suffix, private to the user. It is made and locked under a hidden name
  // (MakeHidden) and only then given its name (Reveal), so that no program
  // ever finds it unlocked while its maker runs. Null when it cannot be made.
  static std::unique_ptr<OwnedFolder> Make(const std::string& parent, const std::string& prefix);
  // A new folder in `parent` under the hidden name "." + prefix + the
  // process id + "-" + a unique suffix, private to the user and locked
  // before anyone can find its lock file, so that whoever looks for names
  // that begin with the prefix never finds it, and whoever claims it finds
  // it held while its maker runs. Null when it cannot be made.
  static std::unique_ptr<OwnedFolder> MakeHidden(const std::string& parent, const std::string& prefix);
  // Gives a hidden folder its name, the hidden one without its leading ".",
  // in one step: what it holds appears under that name all at once. False
  // (errno set; EEXIST when the name is taken) when it cannot, and the
  // folder stays hidden.
  bool Reveal();
  // Takes over a folder whose owner no longer runs. Null while its owner
  // runs, when another program took it over first, and when the path names
  // no owned folder.
  static std::unique_ptr<OwnedFolder> Claim(const std::string& path);
  // Lets the folder go as it is: the next program may claim it.
  ~OwnedFolder();
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  const std::string& Path() const { return path_; }
  // Removes the files in the folder, then the folder, and lets it go.
  void Remove();

private:
  OwnedFolder(std::string path, int lock) : path_(std::move(path)), lock_(lock) {}

  std::string path_;
  int lock_;
};
inline constexpr const char* kOwnedFolderLock = "lock";

// Whether two paths name one folder, however each is spelled: through a
// symbolic link to it or to a folder above it, or a second mount of it.
// The folder is known by what it is to the system (its device and inode),
// never by its text. False when either names no folder.
bool SameFolder(const std::string& a, const std::string& b);

// The time of the last change of a file's content in nanoseconds since
// the epoch, or -1 when there is no such file.
int64_t ModifiedTime(const std::string& path);

// Which file a path names and how it stands: a reader that keeps what it read
// compares a new stamp with the one of the file it read to learn whether the
// file may have changed since. Two stamps are equal only when every field
// is. A file replaced by a rename has another inode (as long as the reader
// keeps the old file open, its number cannot be given to a new file); a file
// written in place has another size or time. The change time moves with
// every write, rename or change of permissions, and no program can put it
// back as one can the modification time (touch -r): it tells a change that
// kept the size and the modification time.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0; // content
  int64_t changedNs = 0;  // content or attributes
  bool operator==(const FileStamp&) const = default;
};
// The stamp of what the path names (following symbolic links); one that
// does not exist when there is nothing there or it cannot be looked at.
FileStamp StampOf(const std::string& path);
// The stamp of an open file.
FileStamp StampOfFd(int fd);

// The file a path names once its symbolic links are followed, named by a
// full path without "." or ".." (its folder as the system names it), as
// ReplaceFile writes it: a link whose file is missing leads to where the
// file would be made. The path itself when it is no link, or when its links
// cannot be followed.
std::string FileReachedBy(const std::string& path);

// ---------------------------------------------------------------- test hooks

// Fault injection for tests. While a plan is set, every step of a write that
// changes the disk counts (creating a file, each piece of a write, syncing,
// renaming, linking), and writes go out in small pieces so that a plan can hit
// the middle of a file. At step killAt the process kills itself (as a crash or
// a power cut would end it); at step failAt the step fails with the error
// number given (ENOSPC by default: a full disk) and so do all later writes.
struct FaultPlan {
  int64_t killAt = -1;
  int64_t failAt = -1;
  int error = 0; // 0: a full disk
};
void SetFaultPlan(const FaultPlan& plan);
void ClearFaultPlan();
// The steps counted since the plan was set.
int64_t FaultStepsTaken();
// A folder whose disk refuses every new file, write, rename and folder in
// it from now on, as a full disk (ENOSPC) or one mounted read-only (EROFS)
// does, while reading goes on and everything outside it is written as
// always. An empty folder gives the disk back. With `takesFirst`, the disk
// first takes that many more files put in place in it (or in a folder in
// it: each renamed into place, as every file written through a temporary
// one is), and fills up then: a write that fails in the middle of a copy.
void SetRefusingFolder(const std::string& folder, int error, int64_t takesFirst = 0);
// A folder in which the process kills itself, as a crash or a power cut
// ends it, as it puts a file in place in it (or in a folder in it) after
// the first `takesFirst` files from now: that file's rename never happens.
// An empty folder ends it.
void SetKillingFolder(const std::string& folder, int64_t takesFirst);

// ---------------------------------------------------------------- processes

// Starts the program directly (no shell) with the given arguments, each one
// argument of the new process whatever characters it holds. The program runs
// on its own: nothing waits for it and no zombie is left behind. False when
// it could not be started.
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments);

// ---------------------------------------------------------------- folders

// The path of the running program (from /proc/self/exe).
std::string ProgramPath();
// The process's working folder as a full path, or the empty text when it
// cannot be known (it was removed, or may not be read).
std::string WorkingFolderPath();
// The user's home folder, which "~" names in a shell: $HOME when it is a
// full path, else the one the user database gives; empty when neither does.
std::string HomeFolderPath();
// The folder for temporary files: $TMPDIR when it names a folder, else /tmp.
std::string TempFolderPath();
// The folder of the settings store: $QUORVEX_SETTINGS_DIR when set, else
// $XDG_CONFIG_HOME/Orvanta, else ~/.config/Orvanta. Empty when there is none.
std::string SettingsFolderPath();
// The folder that must be there before the settings folder is made in it:
// $HOME for ~/.config/Orvanta, the folder above $XDG_CONFIG_HOME. A home
// that is missing is a drive not mounted yet, or a link to one: nothing is
// made in its place. Empty when the settings folder is named
// ($QUORVEX_SETTINGS_DIR), which is made with every folder it needs.
std::string SettingsFolderBase();
// The program's folder for what a user writes (the stand-in for folders
// below the program's folder, which an installed program cannot write):
// $XDG_DATA_HOME/Quorvex when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/Quorvex. Empty when there is none.
std::string UserDataFolderPath();
// The folder that must be there before that folder is made in it: $HOME,
// or the folder above $XDG_DATA_HOME (as for SettingsFolderBase).
std::string UserDataFolderBase();
// The folder that stands in for the Windows folder of the system the outside
// drivers were written for (where their "system.ini" lives):
// $QUORVEX_WINDOWS_DIR when set, else the settings folder.
std::string WindowsFolderPath();

} // namespace platform
