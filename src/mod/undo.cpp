#include "src/mod/undo.h"

#include "platform/fs.h"
#include "platform/sys.h"
#include "src/base/file.h"
#include "src/base/settings.h"
#include "src/base/system.h"
#include "src/engine/audioio.h"
#include "src/mod/ensemble.h"
#include "src/mod/mod.h"
#include "src/mod/tempnote.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct TKind {
  UndoKind kind;
  const char* name;
  bool recorded;
};

constexpr TKind kKinds[] = {
    {UndoKind::kChangeSampleRate, "Change Sample Rate", true},
    {UndoKind::kChangeVoices, "Change Number of Voices", true},
    {UndoKind::kChangeUnisonVoices, "Change Max Unison Voices", true},
    {UndoKind::kChangeMidiChannel, "Change Midi Channel", true},
    {UndoKind::kChangeProperties, "Change Properties", true},
    {UndoKind::kMoveWindow, "Move Window", false},
    {UndoKind::kChangeSnapshot, "Change Snapshot", true},
    {UndoKind::kRecallSnapshot, "Recall Snapshot", false},
    {UndoKind::kOpenPanel, "Open Panel", false},
    {UndoKind::kClosePanel, "Close Panel", false},
    {UndoKind::kLockPanel, "Lock Panel", false},
    {UndoKind::kUnlockPanel, "Unlock Panel", false},
    {UndoKind::kPanelOnTop, "Panel Always on Top", false},
    {UndoKind::kInsertModule, "Insert Module", true},
    {UndoKind::kMoveModules, "Move Module(s)", false},
    {UndoKind::kPasteModules, "Paste Module(s)", true},
    {UndoKind::kCutModules, "Cut Module(s)", true},
    {UndoKind::kDeleteModules, "Delete Module(s)", true},
    {UndoKind::kMuteModules, "Mute Module(s)", false},
    {UndoKind::kUnmuteModules, "Unmute Module(s)", false},
    {UndoKind::kSetModulesMono, "Set Module(s) Mono", false},
    {UndoKind::kSetModulesPoly, "Set Module(s) Poly", false},
    {UndoKind::kSoloModule, "Solo Module", false},
    {UndoKind::kUnsoloModule, "UnSolo Module", false},
    {UndoKind::kCreateWire, "Create Wire", true},
    {UndoKind::kDeleteWire, "Delete Wire", true},
    {UndoKind::kInsertControl, "Insert Control", true},
    {UndoKind::kMoveControls, "Move Control(s)", false},
    {UndoKind::kPasteControls, "Paste Control(s)", true},
    {UndoKind::kCutControls, "Cut Control(s)", true},
    {UndoKind::kDeleteControls, "Delete Control(s)", true},
    {UndoKind::kChangeControls, "Change Control(s)", false},
};
static_assert(std::size(kKinds) == size_t(kUndoKindCount), "one name per undo kind");

constexpr bool RowsFollowTheEnum() {
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (kKinds[i].kind != UndoKind(i)) return false;
  return true;
}
static_assert(RowsFollowTheEnum(), "the rows of the name table are in the order of UndoKind");

const TKind* RowOf(UndoKind kind) {
  const int32_t i = int32_t(kind);
  return i >= 0 && i < kUndoKindCount ? &kKinds[i] : nullptr;
}

void DeleteName(IFileName* name) { SafeDelete(name); }

// The instrument modules of a tree, each before the ones inside it.
std::vector<KSModul*> InstrumentModules(KSModul* top) {
  std::vector<KSModul*> out;
  if (top)
    top->Walk([&out](KSModul* m) {
      if (m->IsCategory(kCatInstrument)) out.push_back(m);
    });
  return out;
}

QV_MESSAGE(RestorePointBehind, "The undo folder could not be written: the newest undo step is not noted there.\n"
                               "Should the program not terminate correctly, the ensemble restored at the next "
                               "start will be older than your latest changes.")
QV_MESSAGE(NoUndoFolder, "Cannot make a folder for the undo files in $1.")
QV_MESSAGE(ChangeWithoutUndo, "$1\nThe change is made, but it cannot be undone, nor can later changes until the undo "
                              "files can be written again. The folder for temporary files is set in the Preferences.")
QV_MESSAGE(CannotReadUndoFile, "Cannot read file $1.")
// Put in whole by the last placeholder, so that nothing in the folders'
// names is read as a placeholder.
QV_MESSAGE(UndoFilesStayBehind, "$3")
TStr UndoFilesStayBehindText(const TStr& why, const std::string& folder) {
  return TStr("The undo files could not be moved to the new folder for temporary files:\n") + why +
         TStr("\nUndo and Redo go on with them where they are,\n") + TStr(folder.c_str()) +
         TStr("\nand they are moved as soon as the new folder takes them.");
}
// A start after a crash finds the work there only while that folder is set,
// which another copy may change.
QV_MESSAGE(TempFolderUnnoted, "$3")
TStr TempFolderUnnotedText(const TStr& why, const std::string& run) {
  const std::string folder = run.substr(0, run.rfind('/'));
  return TStr(("Volteon keeps its undo files in " + folder +
               ", but could not note that folder for the start after a crash:\n").c_str()) +
         why +
         TStr(("\nShould Volteon not end normally, a later start finds the unsaved work only while that folder is the "
               "folder for temporary files in the Preferences. The work stays in\n" +
               run)
                  .c_str());
}
QV_MESSAGE(UndoFilesRemoved, "The undo files in $1 were removed while the program ran: the changes made before "
                             "can no longer be undone.")

// The run folders of the program's copies in the temporary folder, and
// the note of the newest snapshot in each.
constexpr const char* kRunPrefix = "Quorvex-undo-";
constexpr const char* kNewestNote = "UndoNo";
// The path of the ensemble file the run had open, so that a restore keeps
// that file's name whatever another copy opened since.
constexpr const char* kEnsembleNote = "Ensemble";
constexpr size_t kLongestPath = 4096;

std::string InFolder(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// The folder a path lies in.
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The note in the hidden folder of a move (KUndo::CarryToFolder) that
// names the run folder whose files it takes: the length of the path, a
// line break and the path's bytes, so that any name comes back exactly and
// a note cut short or grown reads as none.
constexpr const char* kMoveNote = "MovedFrom";

std::string MoveNote(const std::string& from) { return std::to_string(from.size()) + "\n" + from; }

std::string SnapshotFile(int32_t number) { return FormatStr("undo%d", number).Std(); }

// A note of a run's folder, when it can be read and holds no more than
// `longest` bytes. An ended run's folder is read as found: a note grown
// past what the program writes is refused without reading it whole.
bool ReadNote(const std::string& path, size_t longest, std::string& note) {
  note.clear();
  const int fd = platform::OpenFd(path, platform::OpenMode::Read);
  if (fd < 0) return false;
  note.resize(longest + 1);
  const int64_t n = platform::ReadFd(fd, note.data(), note.size());
  platform::CloseFd(fd);
  if (n < 0 || size_t(n) > longest) return false;
  note.resize(size_t(n));
  return true;
}

// The run folder a move's hidden folder notes, or the empty text when the
// note is gone or damaged, or names no run folder.
std::string NotedMoveFrom(const std::string& hidden) {
  std::string note;
  if (!ReadNote(InFolder(hidden, kMoveNote), kLongestPath + 8, note)) return std::string();
  const size_t line = note.find('\n');
  size_t length = 0;
  if (line == std::string::npos || line == 0 ||
      std::from_chars(note.data(), note.data() + line, length).ptr != note.data() + line ||
      note.size() - line - 1 != length)
    return std::string();
  const std::string from = note.substr(line + 1);
  if (from.empty() || from.front() != '/' || from.find('\0') != std::string::npos) return std::string();
  return from.substr(from.rfind('/') + 1).rfind(kRunPrefix, 0) == 0 ? from : std::string();
}

// A move that did not finish (its maker was killed during the copy): its
// hidden folder, held, and the run folder it was copying from, which holds
// that run's work.
struct TCutMove {
  std::unique_ptr<platform::OwnedFolder> folder;
  std::string from;
};

// A move put in place whose maker was killed before the old folder was
// gone: the new folder holds the run's work whole, and the old one, whole
// or half removed, is an older copy of it, which no start may offer as
// work of its own. It goes, and then the note. One whose old folder cannot
// be taken (a disk not mounted) keeps its note for a later start.
void FinishMove(const std::string& run) {
  const std::unique_ptr<platform::OwnedFolder> claimed = platform::OwnedFolder::Claim(run);
  if (!claimed) return;
  const std::string from = NotedMoveFrom(run);
  if (!from.empty() && platform::KindOf(from) == platform::EntryKind::Folder) {
    const std::unique_ptr<platform::OwnedFolder> old = platform::OwnedFolder::Claim(from);
    if (!old) return;
    old->Remove();
    if (platform::KindOf(from) == platform::EntryKind::Folder) return;
  }
  platform::RemoveFile(InFolder(run, kMoveNote));
}

// The moves that did not finish, in the temporary folders a start looks in
// (one whose maker runs is never touched). The folder each one copied from
// is looked in too (added to `folders`): the settings may name the new
// folder by then, and the old one holds the run's work. A move whose old
// folder is gone from its place holds nothing of use, and is removed; one
// whose old folder cannot be looked at (a disk not mounted) is left for a
// later start. A move that was put in place, its old folder not yet gone,
// is finished first (FinishMove).
std::vector<TCutMove> CutMoves(std::vector<std::string>& folders) {
  std::vector<TCutMove> cut;
  const std::string hidden = std::string(".") + kRunPrefix;
  const size_t looked = folders.size();
  for (size_t i = 0; i < looked; ++i) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folders[i], entries)) continue;
    for (const platform::FolderEntry& e : entries) {
      if (!e.folder || e.link) continue;
      if (e.name.rfind(kRunPrefix, 0) == 0 && platform::KindOf(InFolder(InFolder(folders[i], e.name), kMoveNote)) ==
                                                  platform::EntryKind::File) {
        FinishMove(InFolder(folders[i], e.name));
        continue;
      }
      if (e.name.rfind(hidden, 0) != 0) continue;
      std::unique_ptr<platform::OwnedFolder> claimed = platform::OwnedFolder::Claim(InFolder(folders[i], e.name));
      if (!claimed) continue;
      const std::string from = NotedMoveFrom(claimed->Path());
      const std::string parent = ParentFolder(from);
      if (from.empty() || (platform::KindOf(from) != platform::EntryKind::Folder &&
                           platform::KindOf(parent) == platform::EntryKind::Folder)) {
        claimed->Remove();
        continue;
      }
      if (std::find(folders.begin(), folders.end(), parent) == folders.end()) folders.push_back(parent);
      cut.push_back({std::move(claimed), from});
    }
  }
  return cut;
}

// The steps a run's folder notes: the snapshot the work stands at (the
// newest step's, or, with steps undone, that of the step undone last, which
// holds the ensemble as it stands), and the newest step's. The note is that
// number alone while no step is undone; with steps undone, both numbers
// ("2 3"); a line break ends it, so that a note cut short is known ("2 3"
// cut to "2" would say that nothing was undone). Both are -1 when the note
// is gone or damaged. A note without the line break (cut short, or written
// by an earlier build, which ended none) still says that the run kept work
// it had not saved, but not which steps were undone.
struct TNotedSteps {
  int32_t stands = -1, newest = -1;
  bool whole = false;
};

// A number the program wrote; -1 for anything else.
int32_t NoteNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 9) return -1;
  int32_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
  }
  return number;
}

TNotedSteps NotedSteps(const std::string& folder) {
  std::string note;
  if (!ReadNote(InFolder(folder, kNewestNote), 20, note)) return {};
  const bool whole = !note.empty() && note.back() == '\n';
  if (whole) note.pop_back();
  const size_t blank = note.find(' ');
  const int32_t stands = NoteNumber(note.substr(0, blank));
  const int32_t newest = blank == std::string::npos ? stands : NoteNumber(note.substr(blank + 1));
  if (stands < 0 || newest < 0) return {};
  return {stands, newest, whole};
}

std::string StepsNote(int32_t stands, int32_t newest) {
  return (stands == newest ? std::to_string(stands) : std::to_string(stands) + " " + std::to_string(newest)) + "\n";
}

// The number of an undo snapshot's file, as the run names it ("undo7"); -1
// for any other name (the redo files, "undo-1", hold states that were
// undone and are no work to restore).
int32_t SnapshotNumber(const std::string& name) {
  const size_t digits = name.size() - std::min<size_t>(name.size(), 4);
  if (name.rfind("undo", 0) != 0 || digits == 0 || digits > 9) return -1;
  int32_t number = 0;
  for (size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    number = number * 10 + (name[i] - '0');
  }
  return SnapshotFile(number) == name ? number : -1;
}

// Whether a name is a redo file's ("undo-1"): the ensemble as it stood
// before a step's first undo, kept for as long as the step is.
bool IsRedoFile(const std::string& name) {
  if (name.rfind("undo-", 0) != 0) return false;
  const int32_t number = SnapshotNumber("undo" + name.substr(5));
  return number > 0 && SnapshotFile(-number) == name;
}

// A file that a restore can bring back, and when it was written.
struct TKept {
  std::string path;
  int64_t time;
  // Newer first among files written within the clock's grain: the state,
  // then the snapshots in the order of the ring, back from the noted one.
  int64_t rank;
  // A plain file; anything else under a kept file's name (a folder, a
  // link, a FIFO or a device) is passed over unread, and never waited on.
  bool plain;
  bool snapshot; // else the state
};

// Plain files the newest first; what cannot be read before them, since it
// is passed over whatever its age.
bool NewerFirst(const TKept& a, const TKept& b) {
  if (a.plain != b.plain) return !a.plain;
  if (a.time != b.time) return a.time > b.time;
  return a.rank < b.rank;
}

// Everything a restore of an ended run's folder can bring back, the newest
// first: the ensemble as it stood when the run ended, and the snapshot of
// every undo step the work stood at, so that when one cannot be read the
// next one back is tried: the snapshot the work stands at, then the older
// steps'. The snapshot of an undone step newer than that holds a state the
// user took back, and is never offered; nor is a redo file. A snapshot is
// work only while the run noted a change it has not saved (its state, or
// the number of its newest step): a run whose ensemble was clean at its end
// (saved, or every step undone) has nothing to restore. Empty when there is
// nothing.
//
// When the note does not say which steps were undone (gone, cut short,
// damaged), the redo files do as much as is needed: every step undone at
// the end has one (written at its first undo, removed with the step), and
// the steps undone are the newest. With k of them, at most the k newest
// steps were undone, and the work stood at most as far back as the
// snapshot of the k-th newest: the k - 1 newer snapshots are never
// offered. Steps redone since have redo files too: the restore then goes
// back further than the work stood, which the user is told as any older
// state is, but never to a state the user took back.
std::vector<TKept> RestorableFiles(const std::string& folder) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, entries)) return {};
  const TNotedSteps noted = NotedSteps(folder);
  // Work is noted by any note the run wrote; the steps undone only by a
  // whole one.
  const bool workNoted = noted.stands >= 0;
  const int32_t stands = noted.whole ? noted.stands : -1, newest = noted.whole ? noted.newest : -1;
  // The ring goes on from the number the work stands at to the newest
  // step's: the steps undone.
  auto undone = [stands, newest](int32_t number) {
    if (stands == newest) return false;
    return stands < newest ? number > stands && number <= newest : number > stands || number <= newest;
  };
  bool state = false;
  int32_t highest = -1;
  size_t redoFiles = 0;
  for (const platform::FolderEntry& e : entries) {
    state = state || e.name == KUndo::kStateFile;
    highest = std::max(highest, SnapshotNumber(e.name));
    if (IsRedoFile(e.name)) ++redoFiles;
  }
  std::vector<TKept> kept;
  for (const platform::FolderEntry& e : entries) {
    const int32_t number = SnapshotNumber(e.name);
    if (e.name != KUndo::kStateFile && (number < 0 || (!state && !workNoted) || undone(number))) continue;
    // The ring counts back from the noted number and then on from the top.
    int64_t rank = -1;
    if (number >= 0 && stands < 0) rank = highest - number;
    else if (number >= 0) rank = number <= stands ? stands - number : stands + 1 + highest - number;
    const std::string path = InFolder(folder, e.name);
    const bool plain = !e.link && !e.folder && !platform::NamesOtherThanFile(path);
    kept.push_back({path, plain ? platform::ModifiedTime(path) : -1, rank, plain, number >= 0});
  }
  std::sort(kept.begin(), kept.end(), NewerFirst);
  if (!noted.whole && redoFiles > 1) {
    // The k - 1 newest snapshots that are plain files go. One that is no
    // plain file is passed over anyway; it is not counted, since where it
    // stands among the steps is not known, so that it never lets an undone
    // one through.
    size_t skip = redoFiles - 1;
    for (auto it = kept.begin(); it != kept.end() && skip > 0;) {
      if (it->snapshot && it->plain) {
        it = kept.erase(it);
        --skip;
      } else {
        ++it;
      }
    }
  }
  return kept;
}

// The note of the ensemble file a run has open: "path", the length of the
// path, a line break, the path's bytes and a line break. Any name the
// system allows (a line break, trailing blanks, "\", bytes that are no
// UTF-8) comes back exactly, and a note cut short or grown reads as
// damaged. The program wrote the bare path before: such a note is read as
// it was then.
//
// After the path, how the file stood when the run last kept its work:
// "file", its inode, size, modification time and change time, and a line
// break; "file none" when there was no file. A file that stands otherwise at
// the restore was saved since (by another copy, or a later run of this one),
// and the work is older than what it holds. The device number is left out:
// it is the system's for one boot, and a volume may get another one at the
// next start (after a power cut too). An earlier build noted no change time:
// its note is compared on what it holds. A note without the line (an
// earlier build's too) is read by the file's modification time instead.
constexpr const char* kNoteTag = "path ";
constexpr const char* kStampTag = "file ";

std::string EncodedNote(const std::string& path, const platform::FileStamp& file) {
  std::string note = kNoteTag + std::to_string(path.size()) + "\n" + path + "\n" + kStampTag;
  if (!file.exists) return note + "none\n";
  return note + std::to_string(file.inode) + " " + std::to_string(file.size) + " " + std::to_string(file.modifiedNs) +
         " " + std::to_string(file.changedNs) + "\n";
}

struct TEnsembleNote {
  std::string path; // empty for untitled work, or when the note is damaged
  bool stamped = false;
  platform::FileStamp file;
  bool changeNoted = false; // the stamp holds the change time
  bool read = false;    // the note is whole (DecodedNote)
  bool damaged = false; // the note is gone or damaged (NotedEnsemble)
};

// The stamp line of a note, whole; false when it is damaged.
bool DecodedStamp(const std::string& line, platform::FileStamp& file, bool& changeNoted) {
  file = {};
  changeNoted = true;
  if (line == std::string(kStampTag) + "none\n") return true;
  if (line.rfind(kStampTag, 0) != 0 || line.back() != '\n') return false;
  const char* at = line.data() + std::char_traits<char>::length(kStampTag);
  const char* end = line.data() + line.size() - 1;
  auto number = [&at, end](auto& value, bool last) {
    const std::from_chars_result read = std::from_chars(at, end, value);
    if (read.ec != std::errc() || read.ptr == at) return false;
    at = read.ptr;
    if (last) return at == end;
    if (at == end || *at != ' ') return false;
    ++at;
    return true;
  };
  if (!number(file.inode, false) || !number(file.size, false)) return false;
  // An earlier build's line ends after the modification time.
  changeNoted = std::find(at, end, ' ') != end;
  if (!number(file.modifiedNs, !changeNoted) || (changeNoted && !number(file.changedNs, true))) return false;
  file.exists = true;
  return true;
}

TEnsembleNote DecodedNote(const std::string& note) {
  if (note.rfind(kNoteTag, 0) != 0) {
    // The bare path of an earlier build: nothing tells whether it is whole,
    // so a control byte in it is read as damage, and so is an empty note,
    // which no build wrote.
    if (note.empty()) return {};
    for (unsigned char c : note)
      if (c < 0x20 || c == 0x7F) return {};
    TEnsembleNote bare;
    bare.path = note;
    bare.read = true;
    return bare;
  }
  size_t at = std::char_traits<char>::length(kNoteTag), length = 0;
  const size_t digitsFrom = at;
  while (at < note.size() && at - digitsFrom < 5 && note[at] >= '0' && note[at] <= '9')
    length = length * 10 + size_t(note[at++] - '0');
  if (at == digitsFrom || at >= note.size() || note[at] != '\n' || note.size() - at - 1 < length + 1 ||
      note[at + 1 + length] != '\n')
    return {};
  TEnsembleNote decoded;
  decoded.path = note.substr(at + 1, length);
  decoded.read = true;
  if (decoded.path.find('\0') != std::string::npos) return {};
  const std::string stamp = note.substr(at + 2 + length);
  if (stamp.empty()) return decoded; // an earlier build's
  if (!DecodedStamp(stamp, decoded.file, decoded.changeNoted)) return {};
  decoded.stamped = true;
  return decoded;
}

// The ensemble file an ended run noted; its path is empty when there is
// none. A run notes the full path of its file, or for untitled work the
// bare name of the untitled ensemble (or an empty name), before it keeps
// anything: a note that is gone, empty, damaged or too long for a path is
// read as damaged, and the work is then restored untitled, so that a Save
// asks for a name and never writes over a file the note does not name; the
// user is told. A whole note whose path names a folder, a FIFO or a device
// now restores the work untitled too: no ensemble file was ever that, and a
// Save must not write into one or replace it. A file that is gone since
// keeps its name: Save writes it anew there, or says why it cannot.
TEnsembleNote NotedEnsemble(const std::string& folder) {
  TEnsembleNote damaged;
  damaged.damaged = true;
  std::string note;
  if (!ReadNote(InFolder(folder, kEnsembleNote), kLongestPath + 128, note)) return damaged;
  const TEnsembleNote noted = DecodedNote(note);
  if (!noted.read) return damaged;
  const std::string& ensemble = noted.path;
  if (ensemble.find('/') == std::string::npos) return {}; // untitled
  if (ensemble.size() > kLongestPath || ensemble.front() != '/' || ensemble.back() == '/') return damaged;
  if (platform::NamesOtherThanFile(ensemble)) return {};
  return noted;
}

// Whether two ended runs worked on one ensemble file. Work without a file
// (untitled, or noted unreadably) stands on its own.
bool SameEnsembleFile(const std::string& a, const std::string& b) { return !a.empty() && a == b; }

} // namespace

KUndo::KUndo(IUndoFiles& files)
    : files_(files),
      enabled_(ReadSettingFlag(TStr(setting::UndoEnabled), 0)),
      // Every number of the ring is a file to look after at exit: no more
      // than the Preferences allow.
      max_(ReadSettingIntWithin(TStr(setting::UndoMax), 20, kUndoMaxLow, kUndoMaxHigh)),
      // The folder the run folders go to, and the crash restore looks in:
      // the temporary folder as the application chose it at start-up (the
      // user's, or the system's when the user's is gone).
      folder_(TrimmedFolder(TempFolder()->GetFolder())) {}

KUndo::~KUndo() {
  DestructorBody([this] {
    sink_ = nullptr;
    DeleteAllSteps();
    // A folder left behind marks a run that did not end normally; after a
    // normal end there is nothing of this run to offer, nor of the runs
    // whose folders it took over.
    if (run_) run_->Remove();
    for (auto& lost : lost_) lost->Remove();
    for (auto& leftover : leftovers_) leftover->Remove();
    // The temporary folders that hold no run's folder now are no longer
    // looked in.
    tempnote::Tidy(kRunPrefix);
    StoreSettings();
  });
}

bool KUndo::IsUndoableKind(UndoKind kind) {
  const TKind* row = RowOf(kind);
  return row && row->recorded;
}

const char* KUndo::KindName(UndoKind kind) {
  const TKind* row = RowOf(kind);
  return row ? row->name : "";
}

void KUndo::SetPendingUndo(UndoKind kind, const void* object, int32_t value) {
  if (files_.IsUndoBusy()) return;
  pendingKind_ = kind;
  pendingObject_ = object;
  pendingValue_ = value;
  pendingAdded_ = 0;
}

void KUndo::CommitPendingUndo() {
  if (files_.IsUndoBusy()) return;
  if (pendingAdded_) {
    // The step stands already (a dialog that applied before); what this
    // commit changes is a change all the same.
    files_.GetEnsemble().NoteModified();
    return;
  }
  AddStep(pendingKind_, pendingObject_);
  pendingAdded_ = 1;
}

void KUndo::ClearPendingUndo() {
  if (files_.IsUndoBusy()) return;
  pendingKind_ = UndoKind::kNone;
  pendingObject_ = nullptr;
  pendingValue_ = 0;
  pendingAdded_ = 0;
}

void KUndo::AddUndoStep(UndoKind kind, const void* object, int32_t value) {
  SetPendingUndo(kind, object, value);
  CommitPendingUndo();
  ClearPendingUndo();
}

void KUndo::AddUndoStepMerged(UndoKind kind, const void* object, int32_t value) {
  if (files_.IsUndoBusy()) return;
  if (pendingAdded_ && pendingKind_ == kind && pendingObject_ == object) {
    // One step for the whole run (a drag), but every change in it is one
    // the user would be asked to save, and the crash restore must see.
    files_.GetEnsemble().NoteModified();
    return;
  }
  pendingKind_ = kind;
  pendingObject_ = object;
  pendingValue_ = value;
  AddStep(kind, object);
  pendingAdded_ = 1;
}

void KUndo::AddStep(UndoKind kind, const void* object) {
  KEnsemble& ens = files_.GetEnsemble();
  if (max_ > 0 && enabled_ && IsUndoableKind(kind) && kind != UndoKind::kChangeControls) {
    // What the user is told is shown once the step is over, not while undo
    // counts as busy.
    TParamStr* tell = nullptr;
    {
      TUndoBusyScope busy(files_);
      tell = RecordStep(kind, object);
    }
    if (tell) KSModul::ShowModelMessage(*tell);
  }
  ens.SetClean(0);
}

TParamStr* KUndo::RecordStep(UndoKind kind, const void* object) {
  KEnsemble& ens = files_.GetEnsemble();
  const bool lost = ForgetLostFolder();
  // The snapshot is written before anything changes. One that cannot be
  // written (a full disk, a folder that is missing or write-protected)
  // leaves the steps as they were: the change goes ahead without a step of
  // its own, and an undo of an older step takes it back along with that
  // step, as it does with the changes that are never recorded. The user
  // learns so once, until a snapshot is written again.
  // Steps newer than the cursor give their numbers back to the ring.
  int32_t base = current_;
  if (cursor_ != 0 && !steps_.empty()) base = cursor_ < 0 ? oldest_ : steps_[size_t(cursor_)].snapshot;
  const int32_t next = base + 1 >= max_ ? 0 : base + 1;
  TCurrentSnaps snaps;
  try {
    snaps = CurrentSnaps();
    WriteSnapshot(next);
  } catch (...) {
    RecordCurrentException();
    if (unwritable_) return nullptr;
    unwritable_ = true;
    ChangeWithoutUndo().SetParam(1, LastError()->Expand());
    return &ChangeWithoutUndo();
  }
  unwritable_ = false;
  DropNewerThanCursor(next);
  // The clean flag to come back to when every step is undone: the one
  // before the oldest step, which includes changes never recorded.
  if (steps_.empty()) ens.RememberCleanForUndo();
  current_ = next;
  if (current_ == oldest_) {
    if (!steps_.empty()) {
      RemoveStep(steps_.size() - 1, current_);
      ens.ForgetCleanForUndo();
    }
    oldest_ = oldest_ + 1 >= max_ ? 0 : oldest_ + 1;
  }
  steps_.insert(steps_.begin(), TStep{kind, object, current_, 0, std::move(snaps), {}});
  cursor_ = 0;
  RefreshMenuTexts();
  if (TParamStr* behind = NoteSteps()) return behind;
  return lost ? &UndoFilesRemoved() : nullptr;
}

bool KUndo::ForgetLostFolder() {
  if (!run_ || platform::KindOf(run_->Path()) == platform::EntryKind::Folder) return false;
  // Something removed the run's folder (a cleaner of temporary files, the
  // user): the snapshots of its steps went with it, and undoing them can
  // only fail. The run starts over in a new folder. The lost one is still
  // removed at the end, should it come back (a disk mounted again), so that
  // no later start offers it for a crash restore.
  const bool hadSteps = !steps_.empty();
  DeleteAllSteps();
  lost_.push_back(std::move(run_));
  current_ = oldest_ = 0;
  UndoFilesRemoved().SetParam(1, folder_);
  return hadSteps;
}

void KUndo::RemoveStep(size_t i, int32_t written) {
  if (cursor_ == int32_t(i)) cursor_ = -1;
  else if (cursor_ > int32_t(i)) --cursor_;
  const TStep step = steps_[i];
  steps_.erase(steps_.begin() + ptrdiff_t(i));
  if (step.redo != 0) SnapshotName(-step.redo)->Remove();
  // Its snapshot goes with it, unless the step that takes its number has
  // just written it: a crash restore that tries every snapshot kept must
  // never find one of a step that is gone (undone and replaced, or from
  // before a save), which is no state the work stood in since.
  if (run_ && step.snapshot != written) platform::RemoveFile(InFolder(run_->Path(), SnapshotFile(step.snapshot)));
}

void KUndo::DropNewerThanCursor(int32_t written) {
  // Steps newer than the cursor give their numbers back to the ring.
  while (!steps_.empty() && cursor_ != 0) {
    RemoveStep(0, written);
    current_ = steps_.empty() ? oldest_ : steps_[0].snapshot;
  }
}

void KUndo::DeleteAllSteps() {
  while (!steps_.empty()) RemoveStep(0);
  cursor_ = -1;
  RefreshMenuTexts();
}

int32_t KUndo::GetStepSnapshot(int32_t i) const {
  return i >= 0 && i < int32_t(steps_.size()) ? steps_[size_t(i)].snapshot : -1;
}

int32_t KUndo::GetStepRedoSnapshot(int32_t i) const {
  return i >= 0 && i < int32_t(steps_.size()) ? -steps_[size_t(i)].redo : 0;
}

bool KUndo::CanUndo() const { return !steps_.empty() && cursor_ >= 0; }

bool KUndo::CanRedo() const { return !steps_.empty() && cursor_ != 0; }

bool KUndo::Undo() {
  if (ForgetLostFolder()) {
    KSModul::ShowModelMessage(UndoFilesRemoved());
    return false;
  }
  if (!CanUndo()) {
    Beep();
    return false;
  }
  KEnsemble& ens = files_.GetEnsemble();
  TParamStr* tell = nullptr;
  {
    TUndoBusyScope busy(files_);
    TStep& step = steps_[size_t(cursor_)];
    if (step.redo == 0) {
      // The step counts as redoable only once its snapshot is whole on disk.
      TCurrentSnaps now = CurrentSnaps();
      WriteSnapshot(-redoCounter_);
      step.redoSnaps = std::move(now);
      step.redo = redoCounter_++;
    }
    // A snapshot that cannot be read leaves the step where it was: the
    // ensemble is still the one after it, and the redo file saved above
    // holds that same state.
    if (!OpenSnapshot(step.snapshot, step.snaps)) return false;
    cursor_ = cursor_ + 1 < int32_t(steps_.size()) ? cursor_ + 1 : -1;
    RefreshMenuTexts();
    // A crash restore goes back from the state the work stands in now,
    // never to one the user took back.
    tell = NoteSteps();
  }
  if (cursor_ < 0) ens.RestoreCleanAfterUndoingAll();
  else ens.SetClean(0);
  if (tell) KSModul::ShowModelMessage(*tell);
  return true;
}

bool KUndo::Redo() {
  if (ForgetLostFolder()) {
    KSModul::ShowModelMessage(UndoFilesRemoved());
    return false;
  }
  if (!CanRedo()) {
    Beep();
    return false;
  }
  TParamStr* tell = nullptr;
  {
    TUndoBusyScope busy(files_);
    const int32_t next = cursor_ < 0 ? int32_t(steps_.size()) - 1 : cursor_ - 1;
    const TStep& step = steps_[size_t(next)];
    if (!OpenSnapshot(-step.redo, step.redoSnaps)) return false;
    cursor_ = next;
    RefreshMenuTexts();
    tell = NoteSteps();
  }
  files_.GetEnsemble().SetClean(0);
  if (tell) KSModul::ShowModelMessage(*tell);
  return true;
}

void KUndo::SetUndoEnabled(int32_t on) {
  if (on == enabled_) return;
  enabled_ = on;
  DeleteAllSteps();
  // Switched off, nothing is kept for a restore, and what was kept would
  // only grow old; switched on, unsaved changes are kept from now on.
  if (!on) NoteClean();
  else if (!files_.GetEnsemble().IsClean()) NoteChange();
}

void KUndo::SetUndoMax(int32_t max) {
  if (max == max_) return;
  max_ = max;
  DeleteAllSteps();
  current_ = oldest_ = 0;
}

TStr KUndo::GetUndoText() const {
  if (!CanUndo()) return TStr("&Undo\tCtrl+Z");
  return TStr("&Undo ") + TStr(KindName(steps_[size_t(cursor_)].kind)) + TStr("\tCtrl+Z");
}

TStr KUndo::GetRedoText() const {
  if (!CanRedo()) return TStr("&Redo\tCtrl+Y");
  const int32_t next = cursor_ < 0 ? int32_t(steps_.size()) - 1 : cursor_ - 1;
  return TStr("&Redo ") + TStr(KindName(steps_[size_t(next)].kind)) + TStr("\tCtrl+Y");
}

void KUndo::SetMenuTextSink(std::function<void(const TStr&, const TStr&)> sink) {
  sink_ = std::move(sink);
  RefreshMenuTexts();
}

void KUndo::RefreshMenuTexts() {
  if (sink_) sink_(GetUndoText(), GetRedoText());
}

void KUndo::SetFolder(const TStr& folder) {
  if (TrimmedFolder(folder) == folder_) return;
  folder_ = TrimmedFolder(folder);
  unwritable_ = false;
  carryTold_ = false;
  lastCarry_ = INT64_MIN / 2;
  CarryToFolder();
}

bool KUndo::RunElsewhere() const {
  if (!run_) return false;
  const std::string parent = ParentFolder(run_->Path());
  // The folder set may be the one in use by another path (a link to it, or
  // to a folder above it): its files are there already, and nothing moves.
  return TStr(parent.c_str()) != folder_ && !platform::SameFolder(parent, folder_.Std());
}

namespace {
// Puts the bytes in place at the path through a temporary file; what stops
// it, or the empty text.
TStr PutFile(const std::string& path, const std::string& bytes) {
  try {
    ReplaceFileBytes(TStr(path.c_str()), std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } catch (...) {
    RecordCurrentException();
    return LastError()->Expand();
  }
  return TStr();
}

// Copies the files of a run's folder into another, each through a
// temporary file: the oldest first, so that their times keep the order in
// which the run wrote them, which a restore reads them by. What stops it,
// or the empty text.
TStr CopyRunFiles(const std::string& from, const std::string& to) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(from, entries)) {
    CannotReadUndoFile().SetParam(1, TStr(from.c_str()));
    return CannotReadUndoFile().Expand();
  }
  std::vector<std::pair<int64_t, std::string>> files;
  for (const platform::FolderEntry& e : entries)
    // Not the lock, nor what a write cut short left (".state.qvsave-..."),
    // nor the note of a move that put this folder in place.
    if (!e.folder && !e.link && e.name != platform::kOwnedFolderLock && e.name.front() != '.' && e.name != kMoveNote)
      files.emplace_back(platform::ModifiedTime(InFolder(from, e.name)), e.name);
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string& name = file.second;
    std::string bytes;
    if (!platform::ReadWholeFile(InFolder(from, name), bytes)) {
      CannotReadUndoFile().SetParam(1, TStr(InFolder(from, name).c_str()));
      return CannotReadUndoFile().Expand();
    }
    if (const TStr why = PutFile(InFolder(to, name), bytes); !why.IsEmpty()) return why;
  }
  return TStr();
}
} // namespace

bool KUndo::CarryToFolder() {
  // Halfway through a read or an undo the files are read and written: they
  // go at the next tick.
  if (!RunElsewhere() || IsMidway()) return false;
  lastCarry_ = Now();
  // The files are copied into a hidden folder, which no restore takes, and
  // put in place in one step once it holds them all: until then the old
  // folder is the run's work on the disk, whatever stops the move (a kill,
  // a full disk). The hidden folder notes that old folder first, so that a
  // start after a kill finds it also where it no longer looks (the
  // settings name the new temporary folder by then).
  std::unique_ptr<platform::OwnedFolder> moved = platform::OwnedFolder::MakeHidden(folder_.Std(), kRunPrefix);
  TStr why;
  if (moved) why = PutFile(InFolder(moved->Path(), kMoveNote), MoveNote(run_->Path()));
  if (moved && why.IsEmpty()) why = CopyRunFiles(run_->Path(), moved->Path());
  if (!moved || (why.IsEmpty() && !moved->Reveal())) {
    NoUndoFolder().SetParam(1, folder_);
    why = NoUndoFolder().Expand();
  }
  if (!why.IsEmpty()) {
    // Nothing is lost, and nothing is left in the new folder: the steps go
    // on in the folder that holds them.
    if (moved) moved->Remove();
    if (!carryTold_) {
      carryTold_ = true;
      UndoFilesStayBehind().SetParam(3, UndoFilesStayBehindText(why, run_->Path()));
      KSModul::ShowModelMessage(UndoFilesStayBehind());
    }
    return false;
  }
  carryTold_ = false;
  const std::unique_ptr<platform::OwnedFolder> old = std::move(run_);
  run_ = std::move(moved);
  // The new folder's place is noted before the old folder goes, so that a
  // start finds one of them whatever folder is set by then.
  NoteTempFolder();
  // Changes not kept yet are kept here before the old folder goes.
  bool wrote = false;
  if (stateDirty_) {
    try {
      TUndoBusyScope busy(files_);
      WriteState();
      stateDirty_ = false;
      lastWrite_ = Now();
      wrote = true;
    } catch (...) {
      RecordCurrentException(); // tried again at the next tick, which tells
    }
  }
  // The note of the move goes only once the old folder is gone: a start
  // after a kill in between takes the old folder for the copy it is, and
  // removes it (FinishMove), instead of offering it as work of its own. A
  // folder that could not be removed (a disk gone read-only) keeps the
  // note, for a later start to try.
  const std::string from = old->Path();
  old->Remove();
  if (platform::KindOf(from) != platform::EntryKind::Folder) platform::RemoveFile(InFolder(run_->Path(), kMoveNote));
  return wrote;
}

platform::OwnedFolder* KUndo::MadeRunFolder() const {
  if (!run_) run_ = platform::OwnedFolder::Make(folder_.Std(), kRunPrefix);
  return run_.get();
}

TStr KUndo::RunFolder() const { return run_ ? TStr(run_->Path().c_str()) : TStr(); }

std::unique_ptr<IFileName, void (*)(IFileName*)> KUndo::SnapshotName(int32_t number) const {
  std::unique_ptr<IFileName, void (*)(IFileName*)> name(CreateFileName(), DeleteName);
  // Without a folder of its own the run has no snapshots: the name is one
  // in a folder that does not exist, which reads as a missing file.
  const platform::OwnedFolder* run = MadeRunFolder();
  name->SetFolder(TStr(run ? run->Path().c_str() : InFolder(folder_.Std(), kRunPrefix).c_str()));
  name->SetName(FormatStr("undo%d", number));
  name->SetType(filetype::None);
  return name;
}

void KUndo::WriteSnapshot(int32_t number) {
  if (!MadeRunFolder()) {
    NoUndoFolder().SetParam(1, folder_);
    ThrowError(&NoUndoFolder());
  }
  // Made whole in memory and put in place through a temporary file: a
  // snapshot on disk is always complete, whatever stops the write.
  TMemInOut mem;
  KModulFile::WriteEnsemble(mem, files_);
  ReplaceFileBytes(SnapshotName(number)->GetPath(), mem.Data());
}

bool KUndo::NoteEnsemble(const platform::OwnedFolder& run) {
  IEnsembleOwner* owner = files_.GetEnsemble().GetOwner();
  const TStr ensemble = owner ? owner->GetEnsemblePath() : TStr();
  const std::string note = InFolder(run.Path(), kEnsembleNote);
  // Untitled work is noted too, so that a note that is gone is known as
  // damage.
  if (ensemble.IsEmpty()) return platform::ReplaceFileContent(note, EncodedNote(std::string(), {}));
  // The file as it stands now, while the run keeps its work: whatever
  // saves it after this, the work is older than it.
  return platform::ReplaceFileContent(note, EncodedNote(ensemble.Std(), platform::StampOf(ensemble.Std())));
}

int32_t KUndo::StandingSnapshot() const {
  if (steps_.empty()) return current_;
  if (cursor_ == 0) return steps_[0].snapshot;
  // The step undone last holds the ensemble as it stands.
  return steps_[cursor_ < 0 ? steps_.size() - 1 : size_t(cursor_ - 1)].snapshot;
}

bool KUndo::NoteNewest() {
  const platform::OwnedFolder* run = MadeRunFolder();
  if (!run) return false;
  NoteTempFolder();
  // The file's name before the number, so that a noted number always has
  // its ensemble's name beside it.
  if (!NoteEnsemble(*run)) return false;
  return platform::ReplaceFileContent(InFolder(run->Path(), kNewestNote), StepsNote(StandingSnapshot(), current_));
}

TParamStr* KUndo::NoteSteps() {
  if (NoteNewest()) {
    restoreBehind_ = false;
    return nullptr;
  }
  // The step stands either way; only the crash restore would offer an
  // older one, and the user is told so, once until the number is written
  // again.
  if (restoreBehind_) return nullptr;
  restoreBehind_ = true;
  return &RestorePointBehind();
}

void KUndo::SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

int64_t KUndo::Now() const { return clock_ ? clock_() : int64_t(platform::MonotonicNs()); }

void KUndo::NoteChange() {
  if (!enabled_) return;
  const int64_t nowNs = Now();
  if (!stateDirty_) dirtySince_ = nowNs;
  stateDirty_ = true;
  lastChange_ = nowNs;
}

void KUndo::NoteClean() {
  stateDirty_ = false;
  // Restored work that is saved, or put aside for another ensemble, is no
  // longer the crashed run's to offer.
  if (files_.GetEnsemble().IsClean()) DropRestoredLeftovers();
  if (!run_) return;
  // What the user would be asked to save is nothing now: no state, and no
  // snapshot, which would be older than the saved file, is offered (a
  // folder without either offers none of its snapshots).
  platform::RemoveFile(InFolder(run_->Path(), kStateFile));
  platform::RemoveFile(InFolder(run_->Path(), kNewestNote));
}

bool KUndo::IsMidway() const {
  // A read is asked about by its scope, never by the state it leaves.
  return files_.IsUndoBusy() || files_.IsReadUnderWay() || KSModul::GetBracketDepth() > 0;
}

bool KUndo::WriteStateIfDue() {
  if (!unnotedTell_.IsEmpty() && !IsMidway()) {
    TempFolderUnnoted().SetParam(3, unnotedTell_);
    unnotedTell_ = TStr();
    KSModul::ShowModelMessage(TempFolderUnnoted());
  }
  // The files go to a temporary folder chosen since, once it takes them.
  if (RunElsewhere() && Now() >= lastCarry_ + kStateIntervalNs && CarryToFolder()) return true;
  if (!stateDirty_) return false; // nothing is noted while undo is off
  const int64_t nowNs = Now();
  // Settled: a short quiet after the last change, or a second of changes
  // that go on (a drag); and never sooner than a second after the last
  // write. So the state is at most about a second behind the last change.
  const int64_t settled = std::min(lastChange_ + kStateSettleNs, dirtySince_ + kStateIntervalNs);
  if (nowNs < std::max(settled, lastWrite_ + kStateIntervalNs)) return false;
  // Not halfway through something: the next tick tries again.
  if (IsMidway()) return false;
  lastWrite_ = nowNs;
  stateDirty_ = false;
  try {
    TUndoBusyScope busy(files_); // written as a snapshot is, and read back as one
    WriteState();
    restoreBehind_ = false;
    return true;
  } catch (...) {
    RecordCurrentException();
  }
  // The state on disk stays the one written before. The user learns once
  // that a restore would be older than the latest changes, unless the
  // folder's trouble was told already: a snapshot that could not be
  // written, or the folder gone, which the next edit tells of.
  const bool lost = run_ && platform::KindOf(run_->Path()) != platform::EntryKind::Folder;
  if (!restoreBehind_ && !unwritable_ && !lost) KSModul::ShowModelMessage(RestorePointBehind());
  restoreBehind_ = true;
  stateDirty_ = true; // tried again a second from now
  return false;
}

void KUndo::NoteTempFolder() {
  if (!run_ || run_->Path() == notedRun_) return;
  const std::string& run = run_->Path();
  const std::string folder = run.substr(0, run.rfind('/'));
  if (TStr(folder.c_str()) != TrimmedFolder(SystemTempFolder())) {
    const TStr why = tempnote::Add(folder, kRunPrefix);
    if (!why.IsEmpty()) {
      if (unnotedRun_ != run) {
        unnotedRun_ = run;
        unnotedTell_ = TempFolderUnnotedText(why, run);
      }
      return;
    }
  }
  notedRun_ = run;
}

void KUndo::WriteState() {
  const platform::OwnedFolder* run = MadeRunFolder();
  if (!run) {
    NoUndoFolder().SetParam(1, folder_);
    ThrowError(&NoUndoFolder());
  }
  NoteTempFolder();
  TMemInOut mem;
  KModulFile::WriteEnsemble(mem, files_);
  // The file's name before the state, so that the state always has its
  // ensemble's name beside it.
  if (!NoteEnsemble(*run)) ThrowError(&RestorePointBehind());
  ReplaceFileBytes(TStr(InFolder(run->Path(), kStateFile).c_str()), mem.Data());
  // The restored work is kept here now, with every change since.
  DropRestoredLeftovers();
}

void KUndo::DropRestoredLeftovers() {
  if (!leftoverRestored_) return;
  leftoverRestored_ = false;
  for (auto& leftover : leftovers_) leftover->Remove();
  leftovers_.clear();
}

bool KUndo::OpenSnapshot(int32_t number, const TCurrentSnaps& snaps) {
  // A read that fails brings the open ensemble back from its own file,
  // which knows no more of the current snapshots than a snapshot does.
  const TCurrentSnaps before = CurrentSnaps();
  const bool read = files_.OpenSnapshot(*SnapshotName(number)) == 1;
  GiveBackSnaps(read ? snaps : before);
  // The instrument bar names the snapshot that plays now.
  files_.GetEnsemble().InstrumentStateChanged();
  return read;
}

KUndo::TCurrentSnaps KUndo::CurrentSnaps() const {
  const std::vector<KSModul*> instruments = InstrumentModules(files_.GetTopModule());
  TCurrentSnaps snaps(instruments.size());
  // Read under the lock they are set under (a program change on the MIDI
  // thread); the room is made before it.
  TLockGuard lock(EngineCriticalSection());
  for (size_t i = 0; i < instruments.size(); ++i) snaps[i] = instruments[i]->GetCurrentSnap();
  return snaps;
}

void KUndo::GiveBackSnaps(const TCurrentSnaps& snaps) const {
  const std::vector<KSModul*> instruments = InstrumentModules(files_.GetTopModule());
  if (instruments.size() != snaps.size()) return;
  // A program change recalls on the MIDI thread, holding the engine's
  // mutex: the numbers are set under it too.
  TLockGuard lock(EngineCriticalSection());
  for (size_t i = 0; i < instruments.size(); ++i) instruments[i]->SetCurrentSnap(snaps[i]);
}

void KUndo::DeleteSnapshotFiles() {
  if (!run_) return;
  for (int32_t i = 0; i < max_; ++i) platform::RemoveFile(InFolder(run_->Path(), SnapshotFile(i)));
}

bool KUndo::FindLeftover() {
  if (!leftoverFiles_.empty()) return true;
  // A run left its folder in the temporary folder it worked in: the one in
  // use now, the system's when the chosen one was missing at that run's
  // start (a disk not mounted then, back now), or one that run noted (it
  // kept working in a folder another copy chose away from since). All are
  // looked in, the same folder once; a run folder met twice (under two
  // names) is claimed once. So is the folder a move cut short came from.
  std::vector<std::string> folders{folder_.Std(), TrimmedFolder(SystemTempFolder()).Std()};
  for (const std::string& noted : tempnote::Folders()) folders.push_back(noted);
  for (size_t i = folders.size(); i-- > 1;)
    if (std::find(folders.begin(), folders.begin() + ptrdiff_t(i), folders[i]) != folders.begin() + ptrdiff_t(i))
      folders.erase(folders.begin() + ptrdiff_t(i));
  std::vector<TCutMove> cutMoves = CutMoves(folders);
  // Every ended run with something to restore, held while it is looked at,
  // so that no other start reads or removes it meanwhile.
  struct TEnded {
    std::unique_ptr<platform::OwnedFolder> folder;
    std::vector<TKept> kept; // the newest first
    TEnsembleNote ensemble;
    int64_t latest; // when the newest file of it that can be read was written
  };
  std::vector<TEnded> ended;
  for (const std::string& folder : folders) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::ListFolder(folder, entries)) continue;
    for (const platform::FolderEntry& e : entries) {
      if (!e.folder || e.link || e.name.rfind(kRunPrefix, 0) != 0) continue;
      const std::string path = InFolder(folder, e.name);
      if (run_ && path == run_->Path()) continue;
      // Null while the copy that made it runs: its files are not looked at.
      std::unique_ptr<platform::OwnedFolder> claimed = platform::OwnedFolder::Claim(path);
      if (!claimed) continue;
      std::vector<TKept> kept = RestorableFiles(path);
      if (kept.empty()) {
        claimed->Remove(); // a run that ended with nothing to restore
        continue;
      }
      int64_t latest = -1;
      for (const TKept& k : kept) latest = std::max(latest, k.time);
      ended.push_back({std::move(claimed), std::move(kept), NotedEnsemble(path), latest});
    }
  }
  if (ended.empty()) return false;
  // The run that wrote last is offered. Older work on the same ensemble
  // file goes with it at this run's normal end: offered after it, it would
  // bring back an older state under that file's name. Every other ended
  // run is let go as it is, for a later start to offer, the newest first,
  // one a start; so is an untitled one: two untitled runs are two pieces
  // of work.
  const auto newest = std::max_element(ended.begin(), ended.end(),
                                       [](const TEnded& a, const TEnded& b) { return a.latest < b.latest; });
  leftoverEnsemble_ = TStr(newest->ensemble.path);
  leftoverNameLost_ = newest->ensemble.damaged;
  leftoverStamped_ = newest->ensemble.stamped;
  leftoverFile_ = newest->ensemble.file;
  leftoverChangeNoted_ = newest->ensemble.changeNoted;
  leftoverLatest_ = newest->latest;
  const std::string offered = newest->ensemble.path;
  // What a restore can read: the offered run's own files, the newest
  // first, so that a file that cannot be read gives way to the work as that
  // run kept it before. An older run's files hold older work (declined, or
  // from before a save): never a fallback for this one.
  leftoverFiles_.clear();
  for (const TKept& f : newest->kept) leftoverFiles_.push_back({TStr(f.path), f.plain});
  for (auto it = ended.begin(); it != ended.end(); ++it)
    if (it == newest || SameEnsembleFile(it->ensemble.path, offered)) leftovers_.push_back(std::move(it->folder));
  // A move cut short goes with the folder it copied from, and stays while
  // that folder does: it is how a later start finds it.
  for (TCutMove& move : cutMoves)
    if (std::any_of(leftovers_.begin(), leftovers_.end(),
                    [&move](const auto& l) { return platform::SameFolder(l->Path(), move.from); }))
      leftovers_.push_back(std::move(move.folder));
  return true;
}

bool KUndo::GetLeftoverSavedSince() const {
  if (leftoverEnsemble_.IsEmpty()) return false;
  const platform::FileStamp now = platform::StampOf(leftoverEnsemble_.Std());
  // A file that is gone holds no newer work: the restore keeps its name,
  // and Save writes it anew.
  if (!now.exists) return false;
  // Compared as a save compares the file before it writes over it:
  // another inode (a save through a temporary file), another size or time
  // (one in place, even with its modification time put back), a file where
  // there was none. What the note leaves out is taken as it stands now.
  if (leftoverStamped_) {
    platform::FileStamp then = leftoverFile_;
    if (then.exists) {
      then.device = now.device;
      if (!leftoverChangeNoted_) then.changedNs = now.changedNs;
    }
    return !(now == then);
  }
  // A note without the stamp: the file written after the newest file the
  // run kept.
  return now.modifiedNs > leftoverLatest_;
}

void KUndo::StoreSettings() const {
  WriteSettingInt(TStr(setting::UndoEnabled), uint32_t(enabled_));
  WriteSettingInt(TStr(setting::UndoMax), uint32_t(max_));
}
