#include "platform/fs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace platform {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::string ParentOf(const std::string& path) {
  size_t s = path.rfind('/');
  if (s == std::string::npos) return ".";
  if (s == 0) return "/";
  return path.substr(0, s);
}

// A name with a zero byte in it names no file: the system would read it only
// up to that byte, and so find (or make) another file than the one named.
bool NamesNoFile(const std::string& path) { return path.find('\0') != std::string::npos; }

bool LinkExists(const std::string& path) {
  if (NamesNoFile(path)) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Copies a regular file to a target that must not exist yet.
MoveResult CopyThenRemove(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return MoveResult::Failed;
  struct stat st;
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return MoveResult::Failed;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e == EEXIST ? MoveResult::TargetExists : MoveResult::Failed;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    int64_t n = ReadFd(in, buffer, sizeof buffer);
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    if (!WriteFd(out, buffer, size_t(n))) { ok = false; break; }
  }
  if (ok && ::fsync(out) != 0) ok = false;
  ::close(in);
  if (!CloseFd(out)) ok = false;
  if (!ok) {
    ::unlink(to.c_str());
    return MoveResult::Failed;
  }
  ::unlink(from.c_str());
  return MoveResult::Moved;
}

// ---------------------------------------------------------------- fault plan

struct TFaults {
  bool active = false;
  FaultPlan plan;
  int64_t steps = 0;
  bool failed = false;
};

TFaults& Faults() {
  static TFaults faults;
  return faults;
}

// Pieces of a write while a plan is set: small enough that a plan can stop a
// file in its middle.
constexpr size_t kFaultPiece = 512;

// One step that changes the disk. False (with errno set) when the plan makes
// it fail.
bool FaultStep() {
  TFaults& f = Faults();
  if (!f.active) return true;
  const int64_t step = f.steps++;
  if (step == f.plan.killAt) ::raise(SIGKILL);
  if (f.failed || step == f.plan.failAt) {
    f.failed = true;
    errno = f.plan.error != 0 ? f.plan.error : ENOSPC;
    return false;
  }
  return true;
}

// A folder of a test's disk (SetRefusingFolder, SetKillingFolder): what
// happens there while it is set, once it has taken `takes` more files.
struct TDiskFolder {
  std::atomic<bool> set{false};
  std::mutex lock;
  std::string folder;
  int error = 0;
  int64_t takes = 0;

  void Set(const std::string& path, int e, int64_t files) {
    std::lock_guard<std::mutex> guard(lock);
    folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    error = e;
    takes = files;
    set.store(!folder.empty(), std::memory_order_release);
  }
  // Whether the path lies in the folder (held under the lock).
  bool Holds(const std::string& path) const {
    return !folder.empty() && (path == folder || path.rfind(folder + "/", 0) == 0);
  }
};

TDiskFolder& Refusing() {
  static TDiskFolder refusing;
  return refusing;
}

TDiskFolder& Killing() {
  static TDiskFolder killing;
  return killing;
}

// True, with errno set, when the path lies in the refusing folder and its
// disk takes no more files.
bool Refused(const std::string& path) {
  TDiskFolder& r = Refusing();
  if (!r.set.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> guard(r.lock);
  if (!r.Holds(path) || r.takes > 0) return false;
  errno = r.error;
  return true;
}

// A file is about to be put in place at the path: the killing folder ends
// the process there when its time has come, and counts it otherwise.
void BeforeFileInPlace(const std::string& path) {
  TDiskFolder& k = Killing();
  if (!k.set.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(k.lock);
  if (!k.Holds(path)) return;
  if (k.takes == 0) ::raise(SIGKILL);
  --k.takes;
}

// A file was put in place at the path: the refusing folder took one more.
void FileInPlace(const std::string& path) {
  TDiskFolder& r = Refusing();
  if (!r.set.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.Holds(path) && r.takes > 0) --r.takes;
}

} // namespace

void SetRefusingFolder(const std::string& folder, int error, int64_t takesFirst) {
  Refusing().Set(folder, error, takesFirst);
}

void SetKillingFolder(const std::string& folder, int64_t takesFirst) { Killing().Set(folder, 0, takesFirst); }

void SetFaultPlan(const FaultPlan& plan) {
  TFaults& f = Faults();
  f.active = true;
  f.plan = plan;
  f.steps = 0;
  f.failed = false;
}

void ClearFaultPlan() { Faults() = TFaults(); }

int64_t FaultStepsTaken() { return Faults().steps; }

// ---------------------------------------------------------------- descriptors

int OpenFd(const std::string& path, OpenMode mode) {
  // O_NONBLOCK: opening a FIFO for reading waits for a writer, for writing
  // fails at once without a reader, and a terminal does not wait for its
  // line. Nothing here may wait: a FIFO named as the last ensemble would
  // hold the GUI thread for good.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
  case OpenMode::Read: flags |= O_RDONLY; break;
  case OpenMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  case OpenMode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
  }
  if (NamesNoFile(path)) {
    errno = ENOENT;
    return -1;
  }
  if (mode != OpenMode::Read && Refused(path)) return -1;
  // What is read is a regular file: a folder, a FIFO, a device or a socket
  // is not opened at all, so that opening has no effect on it either.
  const bool regularOnly = mode == OpenMode::Read;
  auto refused = [](const struct stat& st, bool regular) {
    return S_ISDIR(st.st_mode) || (regular && !S_ISREG(st.st_mode));
  };
  struct stat st;
  if (regularOnly && ::stat(path.c_str(), &st) == 0 && refused(st, true)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The name may have been given to another kind of file since it was
  // looked at: what was opened decides.
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || refused(st, regularOnly)) {
    const int e = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = e;
    return -1;
  }
  // Reads and writes wait as they always do.
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool CloseFd(int fd) {
  // On Linux the descriptor is gone after close, even when it reports an
  // error (EINTR included), so it is never closed twice.
  return ::close(fd) == 0;
}

int64_t ReadFd(int fd, void* buffer, size_t count) {
  size_t done = 0;
  char* b = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(fd, b + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

bool WriteFd(int fd, const void* data, size_t count) {
  size_t done = 0;
  const char* b = static_cast<const char*>(data);
  while (done < count) {
    size_t piece = count - done;
    if (Faults().active) {
      piece = std::min(piece, kFaultPiece);
      if (!FaultStep()) return false;
    }
    ssize_t n = ::write(fd, b + done, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += size_t(n);
  }
  return true;
}

int64_t SeekFd(int fd, int64_t position) { return ::lseek(fd, off_t(position), SEEK_SET); }
int64_t TellFd(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int64_t SizeFd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return int64_t(st.st_size);
}

// ---------------------------------------------------------------- paths

EntryKind KindOf(const std::string& path) {
  if (path.empty() || NamesNoFile(path)) return EntryKind::Missing;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::File;
  return LinkExists(path) ? EntryKind::File : EntryKind::Missing;
}

bool EntryExists(const std::string& path) { return !path.empty() && LinkExists(path); }

std::string WhyNothingThere(const std::string& path) {
  if (path.empty() || NamesNoFile(path)) return strerrordesc_np(ENOENT);
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return std::string();
  // The untranslated text: every other message of the program is English.
  const char* said = strerrordesc_np(errno);
  return said ? said : "Unknown error";
}

bool NamesOtherThanFile(const std::string& path) {
  if (path.empty() || NamesNoFile(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

int CompareIgnoringCase(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = (unsigned char)Lower(a[i]), y = (unsigned char)Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string FindIgnoringCase(const std::string& path) {
  if (path.empty() || NamesNoFile(path)) return std::string();
  std::string found = path[0] == '/' ? "/" : "";
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    std::string exact = Join(found, part);
    if (LinkExists(exact)) {
      found = exact;
      continue;
    }
    std::vector<FolderEntry> entries;
    if (!ListFolder(found.empty() ? "." : found, entries)) return std::string();
    auto hit = std::find_if(entries.begin(), entries.end(),
                            [&](const FolderEntry& e) { return CompareIgnoringCase(e.name, part) == 0; });
    if (hit == entries.end()) return std::string();
    found = Join(found, hit->name);
  }
  return found;
}

bool RemoveFile(const std::string& path) { return !NamesNoFile(path) && ::unlink(path.c_str()) == 0; }

MoveResult MoveFile(const std::string& from, const std::string& to) {
  if (!LinkExists(from) || NamesNoFile(to) || Refused(from) || Refused(to)) return MoveResult::Failed;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return MoveResult::Moved;
  int e = errno;
  if (e == EEXIST) return MoveResult::TargetExists;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without no-replace renames: check first.
    if (LinkExists(to)) return MoveResult::TargetExists;
    if (::rename(from.c_str(), to.c_str()) == 0) return MoveResult::Moved;
    e = errno;
  }
  if (e == EXDEV) return CopyThenRemove(from, to);
  return MoveResult::Failed;
}

namespace {
// Makes the folder and its missing parents: 0, or the error number of the
// step that stopped it (ENOTDIR for a file where a folder should be). Each
// folder it made is added to `made`, when given, the outermost first.
int MakeFoldersError(const std::string& path, std::vector<std::string>* made = nullptr) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::string parent = ParentOf(path);
  if (parent != path && parent != "." && parent != "/")
    if (const int e = MakeFoldersError(parent, made)) return e;
  if (Refused(path)) return errno;
  if (::mkdir(path.c_str(), 0777) == 0) {
    if (made) made->push_back(path);
    return 0;
  }
  const int e = errno;
  return e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : e;
}

FolderTrouble TroubleOf(int e, bool making) {
  switch (e) {
  case 0: return FolderTrouble::None;
  case ENOTDIR:
  case EEXIST: return FolderTrouble::FileInTheWay;
  case EACCES:
  case EPERM:
  case EROFS: return making ? FolderTrouble::CannotMake : FolderTrouble::WriteProtected;
  case ENOSPC:
  case EDQUOT: return FolderTrouble::NoSpace;
  case ELOOP: return FolderTrouble::LinkLoop;
  default: return FolderTrouble::Failed;
  }
}
} // namespace

bool MakeFolders(const std::string& path) {
  return !path.empty() && !NamesNoFile(path) && MakeFoldersError(path) == 0;
}

bool RemoveEmptyFolder(const std::string& path) { return !path.empty() && ::rmdir(path.c_str()) == 0; }

FolderTrouble MakeFolderForFiles(const std::string& path, std::vector<std::string>* made) {
  if (path.empty() || NamesNoFile(path)) return FolderTrouble::Failed;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return FolderTrouble::FileInTheWay;
  } else if (const int e = MakeFoldersError(path, made)) {
    return TroubleOf(e, true);
  }
  // An entry made and removed again, as the program's own files are made.
  std::string probe = Join(path, ".qvprobe-XXXXXX");
  if (Refused(probe)) return TroubleOf(errno, false);
  std::vector<char> name(probe.begin(), probe.end());
  name.push_back(0);
  if (!::mkdtemp(name.data())) return TroubleOf(errno, false);
  ::rmdir(name.data());
  return FolderTrouble::None;
}

FolderTrouble FolderToRead(const std::string& path, bool make, std::vector<std::string>* made) {
  if (path.empty() || NamesNoFile(path)) return FolderTrouble::Failed;
  // What stops a read, by the error of the step that failed.
  auto unread = [](int e) {
    switch (e) {
    case ENOENT: return FolderTrouble::Missing;
    case ENOTDIR: return FolderTrouble::FileInTheWay;
    case EACCES:
    case EPERM: return FolderTrouble::Unreadable;
    case ELOOP: return FolderTrouble::LinkLoop;
    default: return FolderTrouble::Failed;
    }
  };
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return FolderTrouble::FileInTheWay;
  } else if (errno != ENOENT || !make) {
    return unread(errno);
  } else if (const int e = MakeFoldersError(path, made)) {
    return TroubleOf(e, true);
  }
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return unread(errno);
  ::closedir(dir);
  // Listed, but what it holds could not be opened.
  if (::access(path.c_str(), X_OK) != 0) return unread(errno);
  return FolderTrouble::None;
}

bool ListFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (NamesNoFile(path)) return false;
  // Closed however the listing ends (memory may run out on the way).
  std::unique_ptr<DIR, int (*)(DIR*)> open(::opendir(path.c_str()), ::closedir);
  DIR* dir = open.get();
  if (!dir) return false;
  while (struct dirent* d = ::readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry e{name, d->d_type == DT_DIR, d->d_type == DT_LNK};
    if (d->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.folder = S_ISDIR(st.st_mode);
        e.link = S_ISLNK(st.st_mode);
      }
    }
    entries.push_back(std::move(e));
  }
  open.reset();
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    int c = CompareIgnoringCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  content.clear();
  int fd = OpenFd(path, OpenMode::Read);
  if (fd < 0) return false;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    int64_t n = ReadFd(fd, buffer, sizeof buffer);
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    content.append(buffer, size_t(n));
  }
  CloseFd(fd);
  return ok;
}

namespace {

std::string NameOf(const std::string& path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

WriteError ErrorFromErrno(int e) {
  switch (e) {
  case ENOSPC:
  case EDQUOT: return WriteError::NoSpace;
  case EACCES:
  case EPERM:
  case EROFS: return WriteError::ReadOnly;
  case EISDIR: return WriteError::IsFolder;
  case ENOENT:
  case ENOTDIR: return WriteError::Missing;
  case ELOOP: return WriteError::LinkLoop;
  default: return WriteError::Failed;
  }
}

bool ProcessRuns(long pid) {
  if (pid <= 0 || pid != long(pid_t(pid))) return false;
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// The process id in a temporary's name, or -1 when the name is not one.
long TempOwner(const std::string& name) {
  if (name.empty() || name[0] != '.') return -1;
  size_t at = name.rfind(kSaveTempMarker);
  if (at == std::string::npos) return -1;
  size_t pos = at + std::strlen(kSaveTempMarker);
  long pid = 0;
  size_t digits = 0;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && digits < 10) {
    pid = pid * 10 + (name[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0 || pos >= name.size() || name[pos] != '-') return -1;
  return pid;
}

// Whether the temporary at path is still being written. Its writer holds a
// lock on it from the moment it is made until it is renamed or removed, so a
// temporary that nobody holds a lock on was left by a write that ended: the
// process id in its name alone would keep it for good once a later process
// (after a reboot, say) has the same id. When the lock is free the name is
// removed here while the lock is held, so no writer can take it meanwhile.
// A file system without locks falls back to the process id.
bool RemoveIfUnlocked(const std::string& path, long owner) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  bool removed = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Still the same file under that name: a writer that lost the race for
    // its new temporary has made another one.
    struct stat byName, byFd;
    if (::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
        byName.st_ino == byFd.st_ino)
      removed = ::unlink(path.c_str()) == 0;
  } else if (errno != EWOULDBLOCK && errno != EINTR && !ProcessRuns(owner)) {
    removed = ::unlink(path.c_str()) == 0;
  }
  ::close(fd);
  return removed;
}

// Removes the temporaries of saves into the folder whose writer has ended
// (a save that was killed or lost its power).
void RemoveStaleTemps(const std::string& folder) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(folder, entries)) return;
  const long self = long(::getpid());
  for (const FolderEntry& e : entries) {
    if (e.folder || e.link) continue;
    long owner = TempOwner(e.name);
    if (owner < 0 || owner == self) continue;
    RemoveIfUnlocked(Join(folder, e.name), owner);
  }
}

// A new private temporary beside the target, locked for as long as its
// descriptor (or a duplicate of it) stays open; its descriptor, or -1.
int MakeTemp(const std::string& folder, const std::string& target, std::vector<char>& name) {
  std::string base = NameOf(target);
  constexpr size_t kRoom = 200; // leaves room for the marker within a name's 255 bytes
  if (base.size() > kRoom) base.resize(kRoom);
  std::string temp = Join(folder, "." + base + kSaveTempMarker + std::to_string(long(::getpid())) + "-XXXXXX");
  if (!FaultStep() || Refused(temp)) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name.assign(temp.begin(), temp.end());
    name.push_back(0);
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Between its making and its lock another process may have taken the
    // new file for a stale one: then it is gone, and another is made.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    struct stat byName, byFd;
    if (::lstat(name.data(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
        byName.st_ino == byFd.st_ino)
      return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Writes a whole temporary file; errno tells why when it fails.
bool FillTemp(int fd, const std::string& content) {
  if (!WriteFd(fd, content.data(), content.size())) return false;
  if (!FaultStep()) return false;
  return ::fdatasync(fd) == 0;
}

bool RenameStep(const std::string& from, const std::string& to) {
  if (!FaultStep() || Refused(from) || Refused(to)) return false;
  BeforeFileInPlace(to);
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  FileInPlace(to);
  return true;
}

// Keeps the target's present content under the backup name: a second link to
// the same file when the file system allows it, else a copy. The target is
// never touched.
bool KeepBackup(const std::string& folder, const std::string& path, const std::string& backup) {
  std::vector<char> temp;
  int fd = MakeTemp(folder, backup, temp);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(temp.data());
  // The temporary name is locked until its rename, as every temporary is.
  int lock = -1;
  bool ok = FaultStep() && ::link(path.c_str(), temp.data()) == 0;
  if (ok) {
    // The temporary is a second name of the target: never wait for a lock
    // someone else may hold on it.
    lock = ::open(temp.data(), O_RDONLY | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX | LOCK_NB);
  } else {
    std::string old;
    if (!ReadWholeFile(path, old)) return false;
    fd = ::open(temp.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::flock(fd, LOCK_EX | LOCK_NB);
    lock = ::dup(fd);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 0777);
    ok = FillTemp(fd, old);
    if (!CloseFd(fd)) ok = false;
  }
  if (ok) ok = RenameStep(temp.data(), backup);
  if (lock >= 0) {
    int e = errno;
    ::close(lock);
    errno = e;
  }
  // A rename between two links of one file (the backup already is the old
  // file) succeeds without removing the temporary name: it goes here.
  int e = errno;
  ::unlink(temp.data());
  errno = e;
  return ok;
}

// Where a symbolic link leads: its target, which counts from the link's
// own folder unless it is absolute. False, with errno set, when it cannot
// be read.
bool LinkTarget(const std::string& link, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (size_t(n) < buffer.size()) {
      target.assign(buffer.data(), size_t(n));
      if (target.empty() || target[0] != '/') target = Join(ParentOf(link), target);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Why no file can be made in the folder (None when one can). A link that
// leads nowhere is told as such, whether it is the file's own (viaLink) or
// a folder on the way: the user has a link to mend, not a folder to make.
WriteError FolderTrouble(const std::string& folder, bool viaLink) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? WriteError::None : viaLink ? WriteError::BrokenLink : WriteError::Missing;
  const int e = errno;
  if (e == ELOOP) return WriteError::LinkLoop;
  if (e != ENOENT && e != ENOTDIR) return ErrorFromErrno(e);
  if (viaLink) return WriteError::BrokenLink;
  // The deepest part of the folder that is there decides: a link there that
  // names nothing, or a file, is a broken link; a plain file or folder
  // means a folder is missing.
  for (std::string f = folder;;) {
    struct stat lst;
    if (::lstat(f.c_str(), &lst) == 0) {
      if (!S_ISLNK(lst.st_mode)) return WriteError::Missing;
      if (::stat(f.c_str(), &st) != 0) return errno == ELOOP ? WriteError::LinkLoop : WriteError::BrokenLink;
      return S_ISDIR(st.st_mode) ? WriteError::Missing : WriteError::BrokenLink;
    }
    const std::string up = ParentOf(f);
    if (up == f) return WriteError::Missing;
    f = up;
  }
}

// The file a path names once its symbolic links are followed, and what
// stands there.
struct TResolved {
  WriteError error = WriteError::None;
  std::string file;    // the path, or where its links lead
  bool exists = false; // something that is no link stands there
  struct stat st {};   // what stands there
  bool viaLink = false;
};

TResolved Resolve(const std::string& path) {
  TResolved r;
  r.file = path;
  for (int followed = 0;; ++followed) {
    if (::lstat(r.file.c_str(), &r.st) != 0) {
      const int e = errno;
      // Nothing there: a new file, when its folder is there (below).
      if (e == ENOENT || e == ENOTDIR) break;
      r.error = ErrorFromErrno(e);
      return r;
    }
    if (!S_ISLNK(r.st.st_mode)) {
      r.exists = true;
      break;
    }
    if (followed == kMostLinksFollowed) {
      r.error = WriteError::LinkLoop;
      return r;
    }
    std::string next;
    if (!LinkTarget(r.file, next)) {
      r.error = ErrorFromErrno(errno);
      return r;
    }
    r.file = std::move(next);
    r.viaLink = true;
  }
  if (!r.exists) r.error = FolderTrouble(ParentOf(r.file), r.viaLink);
  return r;
}

// The null device, wherever its node stands: what is written to it is gone.
bool IsNullDevice(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == ::makedev(1, 3); }

// Why what stands at a resolved path may not be replaced by a regular file.
WriteError NotReplaceable(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return WriteError::IsFolder;
  if (!S_ISREG(st.st_mode)) return WriteError::NotRegular;
  return WriteError::None;
}

// An FNV-1a hash: the same name gives the same mark in every run.
uint32_t NameMark(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h;
}

// The first bytes of a UTF-8 text, at most `most` of them, never ending
// inside a character.
std::string CutAtCharacter(const std::string& text, size_t most) {
  if (text.size() <= most) return text;
  size_t n = most;
  // At most three continuation bytes follow the first byte of a character.
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  return text.substr(0, n);
}

// The prefix + the name, within a folder's limit for a name.
std::string BackupName(const std::string& prefix, const std::string& name) {
  std::string whole = prefix + name;
  if (whole.size() <= kLongestName) return whole;
  char mark[16];
  std::snprintf(mark, sizeof mark, "~%08x", unsigned(NameMark(name)));
  const size_t dot = name.rfind('.');
  std::string extension = dot != std::string::npos && dot > 0 ? name.substr(dot) : std::string();
  const size_t kept = prefix.size() + std::strlen(mark);
  // An extension that leaves no room for the stem is cut like the stem.
  if (kept + extension.size() >= kLongestName) extension.clear();
  if (kept >= kLongestName) return CutAtCharacter(whole, kLongestName);
  const std::string stem = name.substr(0, name.size() - extension.size());
  return prefix + CutAtCharacter(stem, kLongestName - kept - extension.size()) + mark + extension;
}

} // namespace

ReadError WhyUnreadable(const std::string& path) {
  if (NamesNoFile(path)) return ReadError::Missing;
  const TResolved target = Resolve(path);
  switch (target.error) {
  case WriteError::None: break;
  case WriteError::Missing: return ReadError::Missing;
  case WriteError::LinkLoop: return ReadError::LinkLoop;
  case WriteError::BrokenLink: return ReadError::BrokenLink;
  case WriteError::ReadOnly: return ReadError::Denied; // a folder on the way may not be searched
  default: return ReadError::Failed;
  }
  if (!target.exists || IsNullDevice(target.st)) return ReadError::None;
  if (S_ISDIR(target.st.st_mode)) return ReadError::IsFolder;
  if (!S_ISREG(target.st.st_mode)) return ReadError::NotRegular;
  int fd;
  do {
    fd = ::open(target.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    ::close(fd);
    return ReadError::None;
  }
  if (errno == EACCES || errno == EPERM) return ReadError::Denied;
  return errno == ENOENT ? ReadError::None : ReadError::Failed; // gone meanwhile: nothing to read
}

std::string BackupPathFor(const std::string& path, const std::string& prefix) {
  if (NamesNoFile(path) || NamesNoFile(prefix)) return std::string();
  const TResolved target = Resolve(path);
  if (target.error != WriteError::None) return std::string();
  return Join(ParentOf(target.file), BackupName(prefix, NameOf(target.file)));
}

WriteError ReplaceFile(const std::string& path, const std::string& content, const ReplaceOptions& options,
                       ReplaceReport* report) {
  ReplaceReport own;
  ReplaceReport& told = report ? *report : own;
  told = ReplaceReport();
  told.failed = path;
  if (NamesNoFile(path) || NamesNoFile(options.backupPrefix)) return WriteError::Missing;
  // The file that the path names, in its own folder: a link stays a link.
  const TResolved target = Resolve(path);
  if (target.error != WriteError::None) return target.error;
  told.file = told.failed = target.file;
  if (target.exists) {
    if (options.nullDeviceKeepsNothing && IsNullDevice(target.st)) {
      told.failed.clear();
      return WriteError::None;
    }
    const WriteError refused = NotReplaceable(target.st);
    if (refused != WriteError::None) return refused;
  }
  const std::string folder = ParentOf(target.file);
  RemoveStaleTemps(folder);
  std::vector<char> name;
  int fd = MakeTemp(folder, target.file, name);
  if (fd < 0) return ErrorFromErrno(errno);
  int lock = -1;
  // Should memory run out on the way, the temporary goes with its
  // descriptors, as after a write that failed.
  try {
    // An existing file keeps its permissions (never set-id bits, which a
    // write by another hand drops too). A new one gets what any new file of
    // the user gets (the temporary file itself is private), unless the caller
    // keeps it private.
    if (target.exists) {
      // Its owner and group too, where the system lets them be kept (a
      // program run by root that saves a user's file leaves it the user's).
      if (target.st.st_uid != ::geteuid() || target.st.st_gid != ::getegid()) {
        const int given = ::fchown(fd, target.st.st_uid, target.st.st_gid);
        (void)given; // a writer who may not give the file away keeps it as a new file of theirs
      }
      ::fchmod(fd, target.st.st_mode & 0777);
    } else if (!options.privateIfNew) {
      mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
    }
    bool ok = FillTemp(fd, content);
    int e = ok ? 0 : errno;
    WriteError error = WriteError::None;
    // The lock stays on the temporary through its rename: a duplicate of the
    // descriptor keeps it once the descriptor itself is closed (and checked).
    lock = ::dup(fd);
    const bool closed = CloseFd(fd);
    fd = -1;
    if (!closed && ok) {
      ok = false;
      e = errno;
    }
    if (ok && target.exists && !options.backupPrefix.empty()) {
      // The backup lies beside the file it keeps; should its own name be a
      // link, it is kept where that leads, as any file is.
      const TResolved backup = Resolve(Join(folder, BackupName(options.backupPrefix, NameOf(target.file))));
      told.failed = backup.file;
      error = backup.error;
      if (error == WriteError::None && backup.exists) error = NotReplaceable(backup.st);
      if (error != WriteError::None) {
        ok = false;
      } else if (!KeepBackup(ParentOf(backup.file), target.file, backup.file)) {
        ok = false;
        e = errno;
      } else {
        told.backup = backup.file;
        told.failed = target.file;
      }
    }
    // What stands under the file's name now decides: should a device, a
    // FIFO or a folder have taken its place meanwhile, it stays.
    struct stat now;
    if (ok && ::lstat(target.file.c_str(), &now) == 0 && !S_ISLNK(now.st_mode)) {
      error = NotReplaceable(now);
      ok = error == WriteError::None;
    }
    if (ok && !RenameStep(name.data(), target.file)) {
      ok = false;
      e = errno;
    }
    if (!ok) ::unlink(name.data());
    if (lock >= 0) ::close(lock);
    lock = -1;
    if (!ok) return error != WriteError::None ? error : ErrorFromErrno(e);
    told.failed.clear();
    return WriteError::None;
  } catch (...) {
    ::unlink(name.data());
    if (fd >= 0) ::close(fd);
    if (lock >= 0) ::close(lock);
    throw;
  }
}

bool ReplaceFileContent(const std::string& path, const std::string& content, bool privateIfNew) {
  ReplaceOptions options;
  options.privateIfNew = privateIfNew;
  return ReplaceFile(path, content, options) == WriteError::None;
}

FileLock::FileLock(const std::string& lockPath) {
  do {
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

// ---------------------------------------------------------------- owned folders

namespace {

// Whether the lock file at path is still the file open as fd: an owner that
// removes its folder removes the lock file too, so a program that opened it
// just before finds it gone once the lock is free.
bool SameFile(int fd, const std::string& path) {
  struct stat byName, byFd;
  return ::lstat(path.c_str(), &byName) == 0 && ::fstat(fd, &byFd) == 0 && byName.st_dev == byFd.st_dev &&
         byName.st_ino == byFd.st_ino;
}

// The process id that an owned folder's name carries after the prefix, or -1.
long OwnerInName(const std::string& name) {
  size_t end = name.rfind('-');
  if (end == std::string::npos || end == 0) return -1;
  size_t begin = name.rfind('-', end - 1);
  begin = begin == std::string::npos ? 0 : begin + 1;
  if (begin >= end || end - begin > 10) return -1;
  long pid = 0;
  for (size_t i = begin; i < end; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Takes the lock; a file system without locks (some network ones) answers
// as if it were free, and the caller falls back to the process id.
enum class LockAnswer { Taken, Held, NoLocks };
LockAnswer TakeLock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAnswer::Taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockAnswer::Held : LockAnswer::NoLocks;
  }
}

} // namespace

std::unique_ptr<OwnedFolder> OwnedFolder::Make(const std::string& parent, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::unique_ptr<OwnedFolder> folder = MakeHidden(parent, prefix);
    if (!folder) return nullptr;
    if (folder->Reveal()) return folder;
    const int e = errno;
    folder->Remove();
    // Only a name taken already (by a folder an earlier process of the same
    // id left) is worth another suffix.
    if (e != EEXIST && e != ENOTEMPTY) return nullptr;
  }
  return nullptr;
}

std::unique_ptr<OwnedFolder> OwnedFolder::MakeHidden(const std::string& parent, const std::string& prefix) {
  if (NamesNoFile(parent) || NamesNoFile(prefix) || KindOf(parent) != EntryKind::Folder) return nullptr;
  const std::string pattern = Join(parent, "." + prefix + std::to_string(long(::getpid())) + "-XXXXXX");
  if (Refused(pattern)) return nullptr;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!::mkdtemp(name.data())) return nullptr; // made private to the user
  const std::string hidden = name.data();
  // The lock file is made and locked under another name and only then
  // given its own: a start that claims what a killed maker left finds no
  // lock file, or a held one, never one that is about to be locked.
  const std::string making = Join(hidden, std::string(".") + kOwnedFolderLock);
  int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ::rmdir(hidden.c_str());
    return nullptr;
  }
  // Nobody else knows the name: the lock is this program's, unless the file
  // system has no locks, where the process id in the name stands for it.
  if (TakeLock(fd) == LockAnswer::Held || ::rename(making.c_str(), Join(hidden, kOwnedFolderLock).c_str()) != 0) {
    ::unlink(making.c_str());
    ::rmdir(hidden.c_str());
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<OwnedFolder>(new OwnedFolder(hidden, fd));
}

bool OwnedFolder::Reveal() {
  const std::string name = NameOf(path_);
  if (lock_ < 0 || name.size() < 2 || name.front() != '.') {
    errno = EINVAL;
    return false;
  }
  const std::string revealed = Join(ParentOf(path_), name.substr(1));
  if (Refused(path_) || Refused(revealed)) return false;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, revealed.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system without no-replace renames: a folder's rename replaces
    // an empty folder of that name, so the name must be free first.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (LinkExists(revealed)) {
      errno = EEXIST;
      return false;
    }
    if (::rename(path_.c_str(), revealed.c_str()) != 0) return false;
  }
  path_ = revealed;
  return true;
}

std::unique_ptr<OwnedFolder> OwnedFolder::Claim(const std::string& path) {
  if (NamesNoFile(path)) return nullptr;
  // Only the user's own: a folder another user put in a shared temporary
  // folder, under a name like ours, is never read, let alone removed.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
  const std::string lockPath = Join(path, kOwnedFolderLock);
  int fd = -1;
  do {
    fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat lockStat;
  if (::fstat(fd, &lockStat) != 0 || lockStat.st_uid != ::geteuid()) {
    ::close(fd);
    return nullptr;
  }
  const LockAnswer lock = TakeLock(fd);
  const bool free = lock == LockAnswer::Taken || (lock == LockAnswer::NoLocks && !ProcessRuns(OwnerInName(NameOf(path))));
  if (!free || !SameFile(fd, lockPath)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<OwnedFolder>(new OwnedFolder(path, fd));
}

OwnedFolder::~OwnedFolder() {
  if (lock_ >= 0) ::close(lock_); // closing releases the lock
}

void OwnedFolder::Remove() {
  if (lock_ < 0) return;
  // The lock file goes last: a folder left half removed (the program killed
  // meanwhile) can still be claimed, and removed, by the next one.
  std::vector<FolderEntry> entries;
  if (ListFolder(path_, entries))
    for (const FolderEntry& e : entries)
      if (!e.folder && e.name != kOwnedFolderLock) ::unlink(Join(path_, e.name).c_str());
  ::unlink(Join(path_, kOwnedFolderLock).c_str());
  ::rmdir(path_.c_str());
  ::close(lock_);
  lock_ = -1;
}

bool SameFolder(const std::string& a, const std::string& b) {
  if (NamesNoFile(a) || NamesNoFile(b)) return false;
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && S_ISDIR(x.st_mode) && S_ISDIR(y.st_mode) &&
         x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int64_t ModifiedTime(const std::string& path) {
  struct stat st;
  if (NamesNoFile(path) || ::stat(path.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
}

namespace {
FileStamp StampFromStat(const struct stat& st) {
  FileStamp s;
  s.exists = true;
  s.device = uint64_t(st.st_dev);
  s.inode = uint64_t(st.st_ino);
  s.size = int64_t(st.st_size);
  s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
  s.changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + int64_t(st.st_ctim.tv_nsec);
  return s;
}
} // namespace

FileStamp StampOf(const std::string& path) {
  struct stat st;
  if (NamesNoFile(path) || ::stat(path.c_str(), &st) != 0) return FileStamp();
  return StampFromStat(st);
}

FileStamp StampOfFd(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return FileStamp();
  return StampFromStat(st);
}

std::string FileReachedBy(const std::string& path) {
  if (NamesNoFile(path)) return path;
  const TResolved target = Resolve(path);
  if (!target.viaLink || target.error != WriteError::None) return path;
  // A link's text may climb out of its folder ("../x.ens"): the folder as
  // the system has it reads without that.
  char* folder = ::realpath(ParentOf(target.file).c_str(), nullptr);
  if (!folder) return target.file;
  const std::string reached = Join(folder, NameOf(target.file));
  std::free(folder);
  return reached;
}

// ---------------------------------------------------------------- processes

bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  // Everything the children need is prepared here: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The pipe reports a failed exec: its write end closes on a successful one.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (middle == 0) {
    // The middle process exits at once, so the program is adopted by init and
    // never becomes our zombie.
    pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      ::execv(argv[0], argv.data());
      int e = errno;
      ssize_t w = ::write(report[1], &e, sizeof e);
      (void)w;
      ::_exit(127);
    }
    if (child < 0) {
      int e = errno;
      ssize_t w = ::write(report[1], &e, sizeof e);
      (void)w;
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  return n == 0;
}

// ---------------------------------------------------------------- folders

std::string ProgramPath() {
  std::vector<char> buffer(1024);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
    buffer.resize(buffer.size() * 2);
  }
}

std::string WorkingFolderPath() {
  std::vector<char> buffer(1024);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    // A working folder that was removed ("(unreachable)" on some kernels)
    // or cannot be read names nothing.
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

std::string HomeFolderPath() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  // As a shell does without $HOME: the user's own entry.
  std::vector<char> buffer(4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < 65536)
    buffer.resize(buffer.size() * 2);
  if (found && found->pw_dir && found->pw_dir[0] == '/') return found->pw_dir;
  return std::string();
}

std::string TempFolderPath() {
  const char* t = std::getenv("TMPDIR");
  if (t && *t && KindOf(t) == EntryKind::Folder) return t;
  return "/tmp";
}

std::string SettingsFolderPath() {
  const char* own = std::getenv("QUORVEX_SETTINGS_DIR");
  if (own && *own) return own;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return Join(xdg, "Orvanta");
  const char* home = std::getenv("HOME");
  if (home && *home) return Join(Join(home, ".config"), "Orvanta");
  return std::string();
}

namespace {
// The folder an XDG variable's folder lies in, when the variable is set to
// a full path, else the home.
std::string XdgBase(const char* variable) {
  const char* xdg = std::getenv(variable);
  if (xdg && xdg[0] == '/') {
    std::string folder = xdg;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return ParentOf(folder);
  }
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) : std::string();
}
} // namespace

std::string SettingsFolderBase() {
  const char* own = std::getenv("QUORVEX_SETTINGS_DIR");
  if (own && *own) return std::string();
  return XdgBase("XDG_CONFIG_HOME");
}

std::string UserDataFolderBase() { return XdgBase("XDG_DATA_HOME"); }

std::string UserDataFolderPath() {
  constexpr const char* kProgramFolder = "Quorvex";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return Join(xdg, kProgramFolder);
  const char* home = std::getenv("HOME");
  if (home && *home) return Join(Join(Join(home, ".local"), "share"), kProgramFolder);
  return std::string();
}

std::string WindowsFolderPath() {
  const char* own = std::getenv("QUORVEX_WINDOWS_DIR");
  if (own && *own) return own;
  return SettingsFolderPath();
}

} // namespace platform
