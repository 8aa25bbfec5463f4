#include "src/base/settings.h"

#include "platform/fs.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The store file, one value a line:
//   int NAME=DECIMAL   a 32-bit unsigned number
//   str NAME=TEXT      the bytes of a text
// Names and texts escape "\" as "\\" and control bytes (and "=" in names) as
// "\xHH", so every byte value survives and a line is always one line. Lines
// starting with "#" are comments; a line that does not parse is skipped when
// reading and kept as it stands when the store is written again.
//
// The process keeps what it read of the store and reads the file again only
// when the file's stamp shows that it changed (another running copy wrote
// it, or a person edited it): a read costs one look at the stamp, a change
// one write of the whole store, however large the store has grown.
//
// A change whose write fails stays held, like a batch's: the process reads
// it, and the next write that succeeds puts it on the disk with its own.
//
// The process also keeps the file as it last read or wrote it. While the
// file cannot be read (a file where its folder should be, the folder or the
// file removed), reads give that file with the held changes on top, never
// defaults for values the file held; and the next write of a change puts it
// there with that change, so that a value the user kept is not written over
// by a default. A file that is there but cannot be read is never written
// over: the changes stay held, as with a write that fails.
//
// A run writes only what it changed. The process notes what each read
// answered (the file's value, or the caller's default when the file held
// none or could not be read); a write of one of those answers, of a value
// this run has not changed since, is no change: the file keeps what it holds,
// which may be what another running copy or the user put there since, or a
// value the user kept that this run could not read. A default given for a
// value the file did not hold is written only where the file still holds
// none (a first run keeps what it ran on); it never takes the place of a
// value written since, and is no change the run waits for or loses. What a
// write of this run put on the disk counts from then on as what the run was
// served: the value as this run last read or wrote it. Written again (the
// end writes what an OK kept), it changes nothing, so a value another copy
// kept since stays; a write of another value is a change, back to the old
// one too.
//
// Values that are one thing together (a window's place, a list) are written
// as a group: every line of it when any line is a change, none when none is.

namespace {

const char kHeader[] = "# Quorvex settings: one value a line, \"int NAME=NUMBER\" or \"str NAME=TEXT\".\n";

std::string Escape(const std::string& text, bool name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F || (name && c == '=')) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      i += 1;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out += char(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

std::string IntBytes(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
  return b;
}

uint32_t BytesInt(const std::string& b) {
  // A value shorter than 4 bytes is extended with zeros.
  uint32_t v = 0;
  for (size_t i = 0; i < b.size() && i < 4; ++i) v |= uint32_t((unsigned char)b[i]) << (8 * i);
  return v;
}

struct TParsed {
  std::string name;
  bool integer = false;
  std::string bytes; // 4 little-endian bytes for an integer
};

bool ParseLine(std::string_view line, TParsed& value) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 4 || line[0] == '#') return false;
  const std::string_view kind = line.substr(0, 4);
  if (kind != "int " && kind != "str ") return false;
  size_t eq = line.find('=', 4);
  if (eq == std::string_view::npos) return false;
  if (!Unescape(line.substr(4, eq - 4), value.name) || value.name.empty()) return false;
  const std::string_view text = line.substr(eq + 1);
  value.integer = kind == "int ";
  if (!value.integer) return Unescape(text, value.bytes);
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n > 0xFFFFFFFFull) return false;
  value.bytes = IntBytes(uint32_t(n));
  return true;
}

bool IsHeader(std::string_view line) {
  return line.size() + 1 == sizeof kHeader - 1 && std::memcmp(line.data(), kHeader, line.size()) == 0;
}

// Names are compared with ASCII letters folded to lower case.
std::string Folded(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return key;
}

std::string ValueLine(const std::string& name, bool integer, const std::string& bytes) {
  std::string line = integer ? "int " : "str ";
  line += Escape(name, true);
  line += '=';
  line += integer ? std::to_string(BytesInt(bytes)) : Escape(bytes, false);
  return line;
}

constexpr size_t kNone = size_t(-1);

// One line of the store.
struct TEntry {
  std::string bytes;   // the value's bytes
  std::string line;    // the line as the store writes it, without its end
  size_t next = kNone; // the next value of the same name, in store order
  bool removed = false;
};

// The values of one name in the store: the first and the last of them
// (a hand-edited store may hold a name more than once).
struct TNamed {
  size_t first;
  size_t last;
};

// A write or a delete, as a batch holds it until it ends.
struct TChange {
  std::string name;
  bool remove = false;
  bool integer = false;
  std::string bytes;
  // A default the run was given for a value the file did not hold, written
  // back: it goes where the file still holds no value of the name.
  bool gap = false;
};

// The folder that holds the path.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether a file (not a folder) stands where the path or one of its folders
// should be, so that no folder can be made there.
bool FileOnTheWay(std::string path) {
  for (;;) {
    switch (platform::KindOf(path)) {
    case platform::EntryKind::File: return true;
    case platform::EntryKind::Folder: return false;
    case platform::EntryKind::Missing: break;
    }
    const std::string up = FolderOf(path);
    if (up == path) return false;
    path = up;
  }
}

class TStore {
public:
  std::mutex mutex;
  std::string path; // empty while no key is open
  int batchDepth = 0;
  uint64_t failures = 0;            // writes that did not reach the disk, ever
  // Why the last of them failed: the write's own error, or the file being
  // there but unreadable, which keeps the write from being made at all.
  platform::WriteError failure = platform::WriteError::None;
  platform::ReadError failureRead = platform::ReadError::None;
  bool unwritten = false;           // changes of a failed write wait in held_
  // Why the store could not be read when the key was opened (None when it
  // was read, or when there was none yet), and whether that has been told.
  platform::ReadError startTrouble = platform::ReadError::None;
  bool startTold = false;
  // The folder the settings folder is made in only while it is there (the
  // home); empty when any folder on the way may be made.
  std::string base;
  int groupDepth = 0;

  // Another key (or none): what was read of the old one goes, and so do the
  // changes held for it (a last try to write them is made first).
  // Another run begins: nothing has been read or changed in it yet.
  void Open(std::string newPath, std::string newBase) {
    FlushHeld();
    held_.clear();
    group_.clear();
    heldChanges_ = false;
    unwritten = false;
    path = std::move(newPath);
    base = std::move(newBase);
    Forget();
    lastFile_.clear();
    unread_ = false;
    unreadWhy_ = platform::ReadError::None;
    served_.clear();
    changed_.clear();
    startTold = false;
    startTrouble = platform::ReadError::None;
    if (path.empty()) return;
    // A folder that cannot be made leaves a store whose reads give defaults
    // and whose writes are held.
    MakeFolder();
    Refresh();
    if (unread_) startTrouble = unreadWhy_;
  }

  // What could not be put together (memory ran out) waits for the next
  // write, as the changes of a write that failed do.
  void HoldAfterFailure() {
    ++failures;
    failure = platform::WriteError::Failed;
    failureRead = platform::ReadError::None;
    unwritten = true;
  }

  // Whether the folder the settings folder is made in is there (or any may be made).
  bool BaseThere() const { return base.empty() || platform::KindOf(base) == platform::EntryKind::Folder; }

  // The store as it stands on disk, with the changes held.
  void Refresh() {
    if (fresh_ && platform::StampOf(path) == stamp_) return;
    Read();
    heldChanges_ = false;
    for (const TChange& c : held_) heldChanges_ |= Apply(c);
  }

  // The last value of that name (a hand-edited store may hold it twice).
  const TEntry* Find(const std::string& name) const {
    auto it = named_.find(Folded(name));
    return it == named_.end() ? nullptr : &entries_[it->second.last];
  }

  // Notes that a read answered the caller these bytes, as a value of that
  // kind: what the run was served of the name while the file holds what it
  // holds now. The store is fresh. A value this run changed, or holds a
  // change of, is not the file's: nothing is noted then.
  void NoteServed(const std::string& name, bool integer, const std::string& bytes) {
    const std::string key = Folded(name);
    if (key.empty() || changed_.count(key) || HeldIndex(key) != kNone) return;
    const TEntry* e = Find(name);
    const bool present = e && !e->bytes.empty();
    TServed& served = served_[key];
    const std::string& line = present ? e->line : std::string();
    if (served.present != present || served.line != line) {
      // The file holds another value than at the reads before: what they
      // answered is no longer what the file gave.
      served.present = present;
      served.line = line;
      served.answers.clear();
      served.written = false;
    }
    // No file yet, in a folder that is there, is no file that could not be read.
    served.unread = unread_ && unreadWhy_ != platform::ReadError::None;
    std::string answer = Answer(integer, bytes);
    if (std::find(served.answers.begin(), served.answers.end(), answer) == served.answers.end())
      served.answers.push_back(std::move(answer));
  }

  // Writes it at once, or holds it while a batch is open. False when it could
  // not reach the disk: then it is held until a later write succeeds.
  bool Change(TChange c) {
    if (path.empty()) return true; // no key open: writes are dropped by design
    if (groupDepth > 0) {
      // Held as the group's, one per name, until the group ends.
      const std::string key = Folded(c.name);
      auto same = std::find_if(group_.begin(), group_.end(), [&](const TChange& g) { return Folded(g.name) == key; });
      if (same != group_.end() && !key.empty()) *same = std::move(c);
      else group_.push_back(std::move(c));
      return true;
    }
    return ChangeOne(std::move(c), false);
  }

  // The group's changes, when the last group ends: all of them when any is
  // a change of what this run read or wrote, held in a batch and written in
  // one write; else only the defaults that fill what the file holds none of.
  bool EndGroup() {
    std::vector<TChange> group = std::move(group_);
    group_.clear();
    if (path.empty() || group.empty()) return true;
    Refresh();
    auto changes = [&](const TChange& c) {
      const std::string key = Folded(c.name);
      if (ServedAs(key, c) != TServedAs::kNot) return false;
      // A delete of a value this run never read nor wrote (a list's lines
      // past the end it read) does not know what it takes away.
      return !c.remove || served_.count(key) || changed_.count(key);
    };
    const bool whole = std::any_of(group.begin(), group.end(), changes);
    {
      // Held as a batch's, however the group's changes end: should memory
      // run out among them, later writes go to the disk again.
      TBatchScope batch(batchDepth);
      for (TChange& c : group) {
        if (!whole && ServedAs(Folded(c.name), c) == TServedAs::kNot) continue;
        ChangeOne(std::move(c), whole);
      }
    }
    return batchDepth > 0 || FlushHeld();
  }

private:
  struct TBatchScope {
    explicit TBatchScope(int& depth) : depth_(depth) { ++depth_; }
    ~TBatchScope() { --depth_; }
    TBatchScope(const TBatchScope&) = delete;
    TBatchScope& operator=(const TBatchScope&) = delete;
    int& depth_;
  };

  // One change, or one line of a group that is written whole: then it is
  // written as it stands, whatever the run read of it.
  bool ChangeOne(TChange c, bool whole) {
    Refresh(); // what the run knows of the file, and whether it can be read now
    const std::string key = Folded(c.name);
    const TServedAs as = whole ? TServedAs::kNot : ServedAs(key, c);
    if (as == TServedAs::kAsRead) {
      // The value as this run last read or wrote it: the file keeps what it
      // holds. A change of it that a batch holds is taken back. Changes that
      // could not be written before are tried again, as by any write.
      const size_t held = HeldIndex(key);
      if (held != kNone) {
        held_.erase(held_.begin() + std::ptrdiff_t(held));
        fresh_ = false; // the store as read is made again without it
      }
      return unwritten && batchDepth == 0 ? FlushHeld() : true;
    }
    c.gap = as == TServedAs::kGap;
    if (batchDepth > 0) {
      Refresh();
      heldChanges_ |= Apply(c);
      Hold(std::move(c));
      return true;
    }
    MakeFolder();
    // The lock keeps another process's change from falling between the look
    // at the store and the write.
    platform::FileLock lock(LockPath());
    Refresh();
    heldChanges_ |= Apply(c);
    Hold(std::move(c));
    return WriteHeld();
  }

public:
  // Whether the value of that name as this process holds it differs from
  // the file as last read or written: a change not on the disk yet.
  bool Waits(const std::string& name) const {
    const size_t held = HeldIndex(Folded(name));
    return held != kNone && !held_[held].gap && DiffersFromLastFile(held_[held]);
  }

  // The names of the held changes that the file as last read or written
  // does not hold: what the process would lose if it ended now.
  std::vector<std::string> Unkept() const {
    std::vector<std::string> names;
    for (const TChange& c : held_)
      if (!c.name.empty() && !c.gap && DiffersFromLastFile(c)) names.push_back(c.name);
    return names;
  }

  // Puts what is held (a batch's changes, those of failed writes) into the
  // store in one write. False when that write failed.
  bool FlushHeld() {
    if (held_.empty()) return true;
    if (path.empty()) {
      held_.clear();
      heldChanges_ = false;
      return true;
    }
    MakeFolder();
    platform::FileLock lock(LockPath());
    Refresh();
    return WriteHeld();
  }

private:
  // Set while entries_ hold the file of stamp_ (plus the held changes).
  bool fresh_ = false;
  platform::FileStamp stamp_;
  // That file, kept open so that its inode number cannot be given to a file
  // that replaces it: a replaced store always shows another stamp.
  int openFile_ = -1;
  std::vector<TEntry> entries_;
  std::unordered_map<std::string, TNamed> named_; // by the folded name
  size_t removed_ = 0;
  // The changes of this process that are not on the disk yet, one per
  // name: a later change of a name takes the place of the earlier one.
  std::vector<TChange> held_;
  // The changes of the groups that live, one per name.
  std::vector<TChange> group_;
  bool heldChanges_ = false; // whether the held changes change the store as read
  // The file as this process last read or wrote it, and whether the file
  // could not be read since (entries_ then stand on this text, not on what
  // the disk holds, and the next write puts them there whatever it changes).
  std::string lastFile_;
  bool unread_ = false;

  // What the reads of this run answered for a name.
  struct TServed {
    bool present = false;             // the file held a value, as `line`
    std::string line;
    bool unread = false;              // none held: the file could not be read
    std::vector<std::string> answers; // each the kind's mark and the bytes
    // Not read but written by this run: what is on the disk while the file
    // can be read, and no longer once it cannot (the file or its folder
    // removed), when a write of it puts it back.
    bool written = false;
  };
  // What a change is to what the run was served: nothing of it (a change),
  // the value as read (no change), or a default for a value the file did
  // not hold (written where it still holds none).
  enum class TServedAs { kNot, kAsRead, kGap };
  std::unordered_map<std::string, TServed> served_; // by the folded name
  // The folded names this run has changed and not put on the disk yet (a
  // write that failed): each write of them counts.
  std::unordered_set<std::string> changed_;
  // Why the last read of the file failed (None when it was read, or there
  // was no file in a folder that is there).
  platform::ReadError unreadWhy_ = platform::ReadError::None;

  static std::string Answer(bool integer, const std::string& bytes) { return (integer ? "i" : "s") + bytes; }

  // Whether the change writes back what a read of this run answered, of a
  // value this run never changed (a delete: a value the file did not hold).
  TServedAs ServedAs(const std::string& key, const TChange& c) const {
    if (key.empty() || changed_.count(key)) return TServedAs::kNot;
    auto it = served_.find(key);
    if (it == served_.end()) return TServedAs::kNot;
    const TServed& served = it->second;
    if (served.written && unread_) return TServedAs::kNot;
    if (c.remove) return served.present ? TServedAs::kNot : TServedAs::kAsRead;
    const std::string answer = Answer(c.integer, c.bytes);
    if (std::find(served.answers.begin(), served.answers.end(), answer) == served.answers.end()) return TServedAs::kNot;
    return served.present || served.unread ? TServedAs::kAsRead : TServedAs::kGap;
  }

  // Where the held change of that folded name is, or kNone.
  size_t HeldIndex(const std::string& key) const {
    for (size_t i = 0; i < held_.size(); ++i)
      if (!held_[i].name.empty() && Folded(held_[i].name) == key) return i;
    return kNone;
  }

  std::string LockPath() const { return path + ".lock"; }

  void Hold(TChange c) {
    const size_t held = c.name.empty() ? kNone : HeldIndex(Folded(c.name));
    if (held != kNone) held_[held] = std::move(c);
    else held_.push_back(std::move(c));
  }

  // A folder removed while the program runs is made again, as the start
  // makes it; a file in its place stays where it is. Nothing is made in
  // place of a home that is not there (a drive not mounted yet): once it is
  // there, the folder is made in it.
  void MakeFolder() const {
    const std::string folder = FolderOf(path);
    if (platform::KindOf(folder) == platform::EntryKind::Missing && BaseThere()) platform::MakeFolders(folder);
  }

  // Writes the store with the held changes, when they change it; the lock
  // is held and the store is fresh. A write that fails keeps them held, and
  // what the process reads keeps them too.
  bool WriteHeld() {
    // What goes to the disk now is this run's change, whatever comes of it;
    // a default that only fills a gap is none.
    bool changes = false;
    for (const TChange& c : held_)
      if (!c.gap && !c.name.empty()) {
        changed_.insert(Folded(c.name));
        changes = true;
      }
    if ((heldChanges_ || unread_) && !Write()) {
      if (changes) {
        unwritten = true;
        ++failures;
      }
      return false;
    }
    // What is on the disk now as this run wrote it is what the run knows
    // of the file: written again, it is no change.
    for (const TChange& c : held_) {
      if (c.gap || c.name.empty()) continue;
      const std::string key = Folded(c.name);
      changed_.erase(key);
      TServed& served = served_[key];
      // Present as a read finds it: an empty value reads as none.
      served.present = !c.remove && !c.bytes.empty();
      served.line = served.present ? ValueLine(c.name, c.integer, c.bytes) : std::string();
      served.unread = false;
      served.written = true;
      served.answers.clear();
      if (!c.remove) served.answers.push_back(Answer(c.integer, c.bytes));
    }
    held_.clear();
    heldChanges_ = false;
    unwritten = false;
    return true;
  }

  void Forget() {
    fresh_ = false;
    entries_.clear();
    named_.clear();
    removed_ = 0;
    if (openFile_ >= 0) platform::CloseFd(openFile_);
    openFile_ = -1;
  }

  void Read() {
    Forget();
    if (path.empty()) return;
    const int fd = platform::OpenFd(path, platform::OpenMode::Read);
    if (fd < 0) {
      // No store yet, or one that cannot be read or reached: the file as
      // this process last had it stands until the path shows another.
      stamp_ = platform::StampOf(path);
      TakeLastFile();
      unreadWhy_ = platform::WhyUnreadable(path);
      fresh_ = true;
      return;
    }
    // The stamp before the bytes: a change while they are read shows at the next look.
    stamp_ = platform::StampOfFd(fd);
    std::string content;
    const int64_t size = platform::SizeFd(fd);
    if (size > 0) content.reserve(size_t(size));
    char buffer[65536];
    for (;;) {
      const int64_t n = platform::ReadFd(fd, buffer, sizeof buffer);
      if (n < 0) {
        // Read again at the next access; until then the file as last had.
        platform::CloseFd(fd);
        TakeLastFile();
        unreadWhy_ = platform::ReadError::Failed;
        return;
      }
      if (n == 0) break;
      content.append(buffer, size_t(n));
    }
    openFile_ = fd;
    lastFile_ = std::move(content);
    unread_ = false;
    unreadWhy_ = platform::ReadError::None;
    Parse(lastFile_);
    fresh_ = true;
  }

  // The file as last read or written stands for the one that cannot be read.
  void TakeLastFile() {
    Parse(lastFile_);
    unread_ = true;
  }

  // Whether the file as last read or written holds another value of the
  // change's name (or, for a delete, any).
  bool DiffersFromLastFile(const TChange& c) const {
    const std::string key = Folded(c.name);
    std::optional<TParsed> last; // a name held twice counts by its last line
    TParsed v;
    size_t pos = 0;
    while (pos < lastFile_.size()) {
      size_t end = lastFile_.find('\n', pos);
      if (end == std::string::npos) end = lastFile_.size();
      if (ParseLine(std::string_view(lastFile_.data() + pos, end - pos), v) && Folded(v.name) == key) last = v;
      pos = end + 1;
    }
    if (c.remove) return last.has_value();
    return !last || last->integer != c.integer || last->bytes != c.bytes;
  }

  void Parse(const std::string& content) {
    const size_t lines = size_t(std::count(content.begin(), content.end(), '\n')) + 1;
    entries_.reserve(lines);
    named_.reserve(lines);
    TParsed v;
    size_t pos = 0;
    while (pos < content.size()) {
      size_t end = content.find('\n', pos);
      if (end == std::string::npos) end = content.size();
      const std::string_view line(content.data() + pos, end - pos);
      if (ParseLine(line, v)) {
        std::string valueLine = ValueLine(v.name, v.integer, v.bytes);
        Add(Folded(v.name), std::move(valueLine), std::move(v.bytes));
      } else if (!line.empty() && !IsHeader(line)) {
        entries_.push_back({std::string(), std::string(line)});
      }
      pos = end + 1;
    }
  }

  // A value after every other one of the store.
  void Add(std::string key, std::string line, std::string bytes) {
    const size_t index = entries_.size();
    entries_.push_back({std::move(bytes), std::move(line)});
    auto [it, added] = named_.try_emplace(std::move(key), TNamed{index, index});
    if (!added) {
      entries_[it->second.last].next = index;
      it->second.last = index;
    }
  }

  void Remove(size_t index) {
    entries_[index] = TEntry();
    entries_[index].removed = true;
    ++removed_;
  }

  // Removes the values of that name from the one after `from` on.
  void RemoveAfter(size_t from) {
    for (size_t i = entries_[from].next; i != kNone;) {
      const size_t next = entries_[i].next;
      Remove(i);
      i = next;
    }
    entries_[from].next = kNone;
  }

  // A write replaces every value of that name by one value in the place of
  // the first. True when the store changed.
  bool Apply(const TChange& c) {
    std::string key = Folded(c.name);
    auto it = named_.find(key);
    // The file holds a value: it stays. An empty one reads as none, and a
    // default fills it as it fills a name the file lacks.
    if (c.gap && it != named_.end() && !entries_[it->second.last].bytes.empty()) return false;
    if (c.remove) {
      if (it == named_.end()) return false;
      RemoveAfter(it->second.first);
      Remove(it->second.first);
      named_.erase(it);
      return true;
    }
    std::string line = ValueLine(c.name, c.integer, c.bytes);
    if (key.empty()) {
      // A line without a name reads back as no value at all: it is kept like
      // any line that does not parse.
      entries_.push_back({std::string(), std::move(line)});
      return true;
    }
    if (c.gap) {
      // The file holds the default the run was served from now on, as its
      // own value: a later delete of this run takes it away again.
      TServed& served = served_[key];
      served.present = true;
      served.line = line;
    }
    if (it == named_.end()) {
      Add(std::move(key), std::move(line), c.bytes);
      return true;
    }
    TNamed& named = it->second;
    TEntry& first = entries_[named.first];
    // The store holds this very line already: writing it again would change
    // nothing (the program writes most of its values unchanged at its exit).
    if (named.first == named.last && first.line == line) return false;
    RemoveAfter(named.first);
    named.last = named.first;
    first.bytes = c.bytes;
    first.line = std::move(line);
    return true;
  }

  // Writes the whole store through a temporary file; the lock is held.
  bool Write() {
    if (unreadWhy_ == platform::ReadError::Denied || unreadWhy_ == platform::ReadError::Failed) {
      // The file is there but could not be read: what this process holds
      // is not all of it, and would take its place.
      failure = platform::WriteError::Failed;
      failureRead = unreadWhy_;
      return false;
    }
    std::string content = kHeader;
    size_t bytes = content.size();
    for (const TEntry& e : entries_) bytes += e.line.size() + 1;
    content.reserve(bytes);
    for (const TEntry& e : entries_) {
      if (e.removed) continue;
      content += e.line;
      content += '\n';
    }
    // A store that cannot be written (a full or read-only disk, a file in
    // place of its folder) keeps what it held; what this process changed
    // stays in entries_ and held_ for the next write.
    platform::ReplaceOptions options;
    options.privateIfNew = true;
    // A store linked to the null device keeps nothing, as its user chose.
    options.nullDeviceKeepsNothing = true;
    const platform::WriteError e = platform::ReplaceFile(path, content, options);
    if (e != platform::WriteError::None) {
      failure = e;
      failureRead = platform::ReadError::None;
      return false;
    }
    // The file is the one just written (no other writer gets the lock
    // before this one lets it go): its stamp is taken without reading it.
    if (openFile_ >= 0) platform::CloseFd(openFile_);
    openFile_ = platform::OpenFd(path, platform::OpenMode::Read);
    stamp_ = platform::StampOfFd(openFile_);
    fresh_ = openFile_ >= 0;
    lastFile_ = std::move(content);
    unread_ = false;
    if (removed_ > entries_.size() / 2) Compact();
    return true;
  }

  void Compact() {
    std::vector<size_t> moved(entries_.size(), kNone);
    std::vector<TEntry> kept;
    kept.reserve(entries_.size() - removed_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].removed) continue;
      moved[i] = kept.size();
      kept.push_back(std::move(entries_[i]));
    }
    for (TEntry& e : kept)
      if (e.next != kNone) e.next = moved[e.next];
    for (auto& [key, named] : named_) named = {moved[named.first], moved[named.last]};
    entries_ = std::move(kept);
    removed_ = 0;
  }
};

// Lives to the end of the process: a value may be written or read from the
// destructor of another static object.
TStore& Store() {
  static TStore* store = new TStore;
  return *store;
}

std::string FileNameForKey(const std::string& key) {
  std::string name;
  for (char c : key) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '_' || c == '-' || c == ' ';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "Quorvex";
  if (name[0] == '.') name[0] = '_';
  return name + ".conf";
}

} // namespace

void OpenSettings(TStr keyName) {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  std::string folder = platform::SettingsFolderPath();
  if (folder.empty()) {
    s.Open(std::string(), std::string());
    return;
  }
  s.Open(folder + "/" + FileNameForKey(keyName.Std()), platform::SettingsFolderBase());
}

TStr SettingsFilePath() {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  return TStr(s.path);
}

namespace {
// What a read answers: the stored value as the read's kind takes it (an
// integer's first 4 bytes, a text's bytes up to the first zero byte), or
// the default when the value is missing or empty. The answer is noted as
// what this run was served.
std::string Answered(const TStr& name, bool integer, std::string defaultBytes) {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.path.empty()) return defaultBytes;
  s.Refresh();
  const TEntry* e = s.Find(name.Std());
  std::string answer = std::move(defaultBytes);
  if (e && !e->bytes.empty()) answer = integer ? IntBytes(BytesInt(e->bytes)) : e->bytes.substr(0, e->bytes.find('\0'));
  s.NoteServed(name.Std(), integer, answer);
  return answer;
}

bool Change(TChange c) {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.Change(std::move(c));
}
} // namespace

uint32_t ReadSettingInt(TStr name, uint32_t defaultValue) {
  return BytesInt(Answered(name, true, IntBytes(defaultValue)));
}

// The value as the file holds it is what the run was served: one out of
// bounds, written back within them, is mended in the file.
int32_t ReadSettingIntWithin(TStr name, int32_t defaultValue, int32_t low, int32_t high) {
  const int32_t v = int32_t(ReadSettingInt(name, uint32_t(defaultValue)));
  return v < low ? low : v > high ? high : v;
}

int32_t ReadSettingFlag(TStr name, int32_t defaultValue) {
  return ReadSettingInt(name, uint32_t(defaultValue)) != 0 ? 1 : 0;
}

TStr ReadSettingStr(TStr name, TStr defaultValue) { return TStr(Answered(name, false, defaultValue.Std())); }

void NoteSettingTakenForDefault(TStr name, TStr value) {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.path.empty()) return;
  s.Refresh();
  const TEntry* e = s.Find(name.Std());
  if (!e || e->bytes.empty()) s.NoteServed(name.Std(), false, value.Std());
}

TPnt ReadSettingPnt(TStr name, TPnt defaultValue) {
  int32_t x = int32_t(ReadSettingInt(name + "X", uint32_t(defaultValue.X())));
  int32_t y = int32_t(ReadSettingInt(name + "Y", uint32_t(defaultValue.Y())));
  return TPnt(x, y);
}

TArea ReadSettingArea(TStr name, TArea defaultValue) {
  int32_t l = int32_t(ReadSettingInt(name + "X0", uint32_t(defaultValue.Left())));
  int32_t t = int32_t(ReadSettingInt(name + "Y0", uint32_t(defaultValue.Top())));
  int32_t r = int32_t(ReadSettingInt(name + "X1", uint32_t(defaultValue.Right())));
  int32_t b = int32_t(ReadSettingInt(name + "Y1", uint32_t(defaultValue.Bottom())));
  return TArea(l, t, r, b);
}

bool WriteSettingInt(TStr name, uint32_t value) { return Change({name.Std(), false, true, IntBytes(value)}); }
bool WriteSettingStr(TStr name, TStr value) { return Change({name.Std(), false, false, value.Std()}); }

// A point or an area is one value: written whole, in one write.
void WriteSettingPnt(TStr name, TPnt value) {
  TSettingsGroup whole;
  WriteSettingInt(name + "X", uint32_t(value.X()));
  WriteSettingInt(name + "Y", uint32_t(value.Y()));
}

void WriteSettingArea(TStr name, TArea value) {
  TSettingsGroup whole;
  WriteSettingInt(name + "X0", uint32_t(value.Left()));
  WriteSettingInt(name + "Y0", uint32_t(value.Top()));
  WriteSettingInt(name + "X1", uint32_t(value.Right()));
  WriteSettingInt(name + "Y1", uint32_t(value.Bottom()));
}

void DeleteSetting(TStr name) { Change({name.Std(), true, false, std::string()}); }

TSettingsGroup::TSettingsGroup() {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.groupDepth;
}

TSettingsGroup::~TSettingsGroup() {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (--s.groupDepth > 0) return;
  try {
    s.EndGroup();
  } catch (...) {
    s.HoldAfterFailure();
  }
}

TSettingsBatch::TSettingsBatch() {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  ++s.batchDepth;
}

TSettingsBatch::~TSettingsBatch() {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (--s.batchDepth > 0) return;
  try {
    s.FlushHeld();
  } catch (...) {
    s.HoldAfterFailure();
  }
}

namespace {

QV_MESSAGE(SettingsNotKept, "Volteon could not keep $1 in its settings file\n$2\n$3\n\n"
                            "The new values are in effect until Volteon ends. They are written to the file "
                            "as soon as a later write of the settings succeeds (another OK, or the end of Volteon).")
QV_MESSAGE(NotKeptNoSpace, "There is not enough space on the disk.")
QV_MESSAGE(NotKeptReadOnly, "The file or its folder is write-protected.")
QV_MESSAGE(NotKeptIsFolder, "A folder of that name is in the way.")
QV_MESSAGE(NotKeptNoFolder, "The folder does not exist and cannot be made.")
QV_MESSAGE(NotKeptFileForFolder, "A file stands where its folder should be.")
QV_MESSAGE(NotKeptFailed, "The disk reported an error.")
QV_MESSAGE(NotKeptNotRegular, "It is not a regular file but a device, a pipe or a socket.")
QV_MESSAGE(NotKeptLinkLoop, "The links that lead to it go round in a loop.")
QV_MESSAGE(NotKeptBrokenLink, "A link on its way leads to a folder that does not exist.")
QV_MESSAGE(NotReadDenied, "Its permissions, or those of a folder on its way, do not let you read it.")
QV_MESSAGE(NotKeptNoHome, "The folder $1 is not there (a drive not mounted yet?), and Volteon makes nothing in its "
                          "place.")

// A folder on the way is missing: a file in its place is what the user has
// to move; a home that is not there is a drive to mount.
TParamStr& MissingFolderMessage(const std::string& path, const std::string& base) {
  if (FileOnTheWay(FolderOf(path))) return NotKeptFileForFolder();
  if (!base.empty() && platform::KindOf(base) == platform::EntryKind::Missing) {
    NotKeptNoHome().SetParam(1, TStr(base));
    return NotKeptNoHome();
  }
  return NotKeptNoFolder();
}

// A folder that is missing because a file stands in its place (or in the
// place of a folder above it) is told as such: that is what the user has
// to move.
TParamStr& ReasonMessage(platform::ReadError trouble, const std::string& path, const std::string& base) {
  switch (trouble) {
  case platform::ReadError::Denied: return NotReadDenied();
  case platform::ReadError::IsFolder: return NotKeptIsFolder();
  case platform::ReadError::NotRegular: return NotKeptNotRegular();
  case platform::ReadError::Missing: return MissingFolderMessage(path, base);
  case platform::ReadError::LinkLoop: return NotKeptLinkLoop();
  case platform::ReadError::BrokenLink: return NotKeptBrokenLink();
  case platform::ReadError::None:
  case platform::ReadError::Failed: break;
  }
  return NotKeptFailed();
}

TParamStr& ReasonMessage(platform::WriteError failure, platform::ReadError unread, const std::string& path,
                         const std::string& base) {
  if (unread != platform::ReadError::None) return ReasonMessage(unread, path, base);
  switch (failure) {
  case platform::WriteError::NoSpace: return NotKeptNoSpace();
  case platform::WriteError::ReadOnly: return NotKeptReadOnly();
  case platform::WriteError::IsFolder: return NotKeptIsFolder();
  case platform::WriteError::Missing: return MissingFolderMessage(path, base);
  case platform::WriteError::NotRegular: return NotKeptNotRegular();
  case platform::WriteError::LinkLoop: return NotKeptLinkLoop();
  case platform::WriteError::BrokenLink: return NotKeptBrokenLink();
  case platform::WriteError::None:
  case platform::WriteError::Failed: break;
  }
  return NotKeptFailed();
}

} // namespace

TSettingsWrites::TSettingsWrites() {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  failuresBefore_ = s.failures;
}

bool TSettingsWrites::Failed() const {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.failures != failuresBefore_ && s.unwritten;
}

TStr TSettingsWrites::Reason() const {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  return ReasonMessage(s.failure, s.failureRead, s.path, s.base).Expand();
}

bool TSettingsWrites::TellIfFailed(const char* what, const TStr& more) const {
  if (!Failed()) return false;
  TParamStr& message = SettingsNotKept();
  message.SetParam(1, TStr(what));
  message.SetParam(2, SettingsFilePath());
  message.SetParam(3, Reason());
  if (more.IsEmpty()) {
    ShowMessage(&message, 0);
  } else {
    // Put in by the last placeholder, so that nothing in the text is read
    // as a placeholder again.
    TParamStr longer{TStr("$3")};
    longer.SetParam(3, message.Expand() + TStr("\n\n") + more);
    ShowMessage(&longer, 0);
  }
  return true;
}

bool SettingWaits(TStr name) {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  return s.Waits(name.Std());
}

namespace {

QV_MESSAGE(SettingsLostAtEnd, "Volteon could not keep $1 in its settings file\n$2\n$3\n\n"
                              "These changes are lost as Volteon ends: its next start uses what the file holds.")

// What a value belongs to, in the words the user knows it by: the dialog or
// the choice that sets it. Values of one kind are told once, in this order.
enum class TKept { kPreferences, kPort, kSound, kCard, kMidi, kRecent, kLastEnsemble, kFolders, kWindows, kOther };
constexpr const char* kKeptWords[] = {"the preferences",
                                      "the chosen sound port",
                                      "the sound settings",
                                      "the card's settings",
                                      "the MIDI ports",
                                      "the recent files",
                                      "the last ensemble",
                                      "the folders of the file dialogs",
                                      "the places of the windows and tool boxes",
                                      "other settings"};

bool NamedWithNumber(const std::string& folded, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (folded.size() <= n || folded.compare(0, n, prefix) != 0) return false;
  for (size_t i = n; i < folded.size(); ++i)
    if (folded[i] < '0' || folded[i] > '9') return false;
  return true;
}

TKept KindOfValue(const std::string& name) {
  using namespace setting;
  const std::string folded = Folded(name);
  auto any = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (folded == Folded(n)) return true;
    return false;
  };
  if (any({CreateBackups, ReloadLastEns, UndoEnabled, UndoMax, MaxUsage, StructBG, InstrDir, MacroDir, TmpDir,
           EditorPath}))
    return TKept::kPreferences;
  if (any({AudioPort})) return TKept::kPort;
  if (any({MmeInPort, MmeOutPort, MmeInputFirst, MmeInDelay, MmeOutDelay})) return TKept::kSound;
  if (any({AWBufSize, AWInAnalog, AWMode})) return TKept::kCard;
  if (NamedWithNumber(folded, "midi") || NamedWithNumber(folded, "midiout")) return TKept::kMidi;
  if (NamedWithNumber(folded, "file")) return TKept::kRecent;
  if (any({LastEnsPath})) return TKept::kLastEnsemble;
  if (any({EnsWorkDir, InstrWorkDir, MacroWorkDir, AudioWorkDir})) return TKept::kFolders;
  if (any({ShowCtrlBox, ShowEnsembleBox, ShowInstrumentBox, ShowHints, EnsembleBoxLoc, EnsembleBoxX, EnsembleBoxY,
           EnsembleBoxW, EnsembleBoxH, InstrumentBoxLoc, InstrumentBoxX, InstrumentBoxY, InstrumentBoxW,
           InstrumentBoxH, MainX, MainY, MainW, MainH}))
    return TKept::kWindows;
  return TKept::kOther;
}

} // namespace

bool TellSettingsLostAtEnd() {
  std::vector<std::string> unkept;
  TStr reason;
  {
    TStore& s = Store();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.path.empty() || !s.unwritten) return false;
    unkept = s.Unkept();
    reason = ReasonMessage(s.failure, s.failureRead, s.path, s.base).Expand();
  }
  bool kinds[std::size(kKeptWords)] = {};
  for (const std::string& name : unkept) kinds[size_t(KindOfValue(name))] = true;
  std::vector<const char*> words;
  for (size_t k = 0; k < std::size(kKeptWords); ++k)
    if (kinds[k]) words.push_back(kKeptWords[k]);
  if (words.empty()) return false; // what is held, the file holds already
  std::string what;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) what += i + 1 == words.size() ? " and " : ", ";
    what += words[i];
  }
  TParamStr& message = SettingsLostAtEnd();
  message.SetParam(1, TStr(what));
  message.SetParam(2, SettingsFilePath());
  message.SetParam(3, reason);
  ShowMessage(&message, 0);
  return true;
}

namespace {
QV_MESSAGE(SettingsUnread, "Volteon could not read its settings file\n$1\n$2\n\n"
                           "It starts with its default settings and leaves the values in the file as they are: "
                           "only what changes in this run is written to it.")
} // namespace

bool SettingsUnreadAtStart() {
  TStore& s = Store();
  std::lock_guard<std::mutex> guard(s.mutex);
  return !s.path.empty() && s.startTrouble != platform::ReadError::None;
}

bool TellSettingsUnreadAtStart() {
  TStr reason;
  {
    TStore& s = Store();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.path.empty() || s.startTrouble == platform::ReadError::None || s.startTold) return false;
    s.startTold = true;
    reason = ReasonMessage(s.startTrouble, s.path, s.base).Expand();
  }
  TParamStr& message = SettingsUnread();
  message.SetParam(1, SettingsFilePath());
  message.SetParam(2, reason);
  ShowMessage(&message, 0);
  return true;
}

TStr MidiInSettingName(int n) { return FormatStr("Midi%d", n); }
TStr MidiOutSettingName(int n) { return FormatStr("MidiOut%d", n); }
