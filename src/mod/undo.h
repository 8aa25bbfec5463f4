// Undo and redo over whole-ensemble snapshots in numbered temporary files.
// Before an undoable change a step writes the ensemble as it is; undo reads
// that snapshot back as the open ensemble after saving the current state for
// redo. The numbers form a ring of UndoMax files. The files carry no
// instrument's current snapshot: the step keeps those numbers beside its
// files, so that what the instrument bar names and Reload recalls comes
// back with the control values it belongs to.
#pragma once

#include "platform/fs.h"
#include "src/base/str.h"
#include "src/mod/modfile.h"
#include "src/mod/undokind.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KEnsemble;
class IFileName;
namespace platform {
class OwnedFolder;
}

// What undo needs of the files side of its ensemble: the file state that
// snapshots are written with, and opening a snapshot as the open ensemble.
class IUndoFiles : public IFileEnsemble {
public:
  virtual KEnsemble& GetEnsemble() const = 0;
  // 1 when the snapshot became the open ensemble; 0 when it could not be
  // read, the error shown and the open ensemble left as it was.
  virtual int32_t OpenSnapshot(const IFileName& name) = 0;
};

class KUndo {
public:

  explicit KUndo(IUndoFiles& files);
  ~KUndo();
  KUndo(const KUndo&) = delete;
  KUndo& operator=(const KUndo&) = delete;

  static bool IsUndoableKind(UndoKind kind);
  static const char* KindName(UndoKind kind);

  // The pending protocol: a step is recorded only when the change happens.
  void SetPendingUndo(UndoKind kind, const void* object, int32_t value);
  void CommitPendingUndo();
  void ClearPendingUndo();
  void AddUndoStep(UndoKind kind, const void* object = nullptr, int32_t value = 0);
  // A run of changes to one object records one step.
  void AddUndoStepMerged(UndoKind kind, const void* object, int32_t value);

  bool CanUndo() const;
  bool CanRedo() const;
  // True when a snapshot became the open ensemble. A snapshot that cannot be
  // read (gone from the temporary folder) leaves the ensemble, the steps and
  // the cursor as they were, after its error was shown.
  bool Undo();
  bool Redo();

  int32_t GetUndoEnabled() const { return enabled_; }
  void SetUndoEnabled(int32_t on);
  // The number of undos the Preferences offer.
  static constexpr int32_t kUndoMaxLow = 1, kUndoMaxHigh = 100;
  int32_t GetUndoMax() const { return max_; }
  void SetUndoMax(int32_t max);
  // Drops every step (the ensemble was saved, loaded or made new).
  void DeleteAllSteps();
  int32_t GetStepCount() const { return int32_t(steps_.size()); }
  // The snapshot number of a step, newest first (-1 past the end).
  int32_t GetStepSnapshot(int32_t i) const;
  // The number of the file its Redo reads (negative), 0 before its first Undo.
  int32_t GetStepRedoSnapshot(int32_t i) const;

  TStr GetUndoText() const;
  TStr GetRedoText() const;
  // Told the two menu texts after every change of the list or the cursor.
  void SetMenuTextSink(std::function<void(const TStr& undo, const TStr& redo)> sink);

  // The temporary folder in which the run makes the folder of its snapshots
  // (on its first snapshot). A new folder, once the run has one, takes the
  // run's files with it: every step, its snapshot and its redo file, and
  // what a crash restore reads (the state and the notes) are copied into a
  // hidden folder made there, which is given a run folder's name in one
  // step once it holds them all, and the old one goes after that, so that
  // Undo and Redo go on as before and there is never a moment without the
  // whole work on the disk where a restore finds it. In the middle of a
  // read, an undo or a structure change the files go at the next tick. A
  // new folder that does not take them all (a full disk, one that may not
  // be written) keeps none of them, and leaves them in use where they are:
  // the user is told once, and they go a second later, and again each
  // second, once the folder takes them. The folder in use by another path
  // (a link to it, or to a folder above it) is the same folder: the files
  // stay as they are, and the folder set is the one given.
  void SetFolder(const TStr& folder);
  const TStr& GetFolder() const { return folder_; }
  // The folder of this run's snapshots: "Quorvex-undo-" with the process id
  // and a unique suffix in the temporary folder, made on the first snapshot
  // and removed with everything in it at a normal end. Two running copies of
  // the program never share one. Empty before the first snapshot.
  TStr RunFolder() const;
  // The file of a snapshot number ("undo%d"; redo files are negative) in
  // the run's folder.
  std::unique_ptr<IFileName, void (*)(IFileName*)> SnapshotName(int32_t number) const;
  // Deletes the snapshot files of the ring.
  void DeleteSnapshotFiles();

  // Crash restore. A run that did not end normally left its folder behind,
  // with the numbers of its snapshots (the file "UndoNo": the one the work
  // stands at, and the newest step's) beside the snapshots, in the
  // temporary folder it worked in: the one set here, the system's, where a
  // run whose chosen folder was missing at its start worked, or any other
  // that a run noted (tempnote: a copy goes on in the folder it started
  // with when another copy chooses a new one); all are looked in. A run
  // killed while it moved its files to another temporary folder (SetFolder)
  // left them whole in the old one, which its unfinished move in the new one
  // names: that folder is looked in too, and the unfinished move goes with
  // the run folder it names. Answers whether there is such a run (a folder
  // whose program still runs is never touched); the one whose newest
  // snapshot is the most recent is the one offered. Folders of ended runs
  // that hold no snapshot are removed on the way. This run takes
  // over the folder it offers and those of older runs on the same ensemble
  // file (the same noted path; an untitled ensemble is no other run's
  // file); they are this run's until its normal end removes them, whether
  // or not the user restores, so that none of them is offered again. The
  // folders of other ended runs are let go untouched: each later start
  // offers the newest of those left, one after another. A run that ends
  // after this check is not taken, so its crash is offered by a later
  // start; should this run not end normally before it kept the restored
  // work itself (LeftoverRestored), what it took over is offered again.
  bool FindLeftover();
  // The newest file kept of the runs taken over, empty without one.
  TStr GetLeftoverSnapshot() const { return leftoverFiles_.empty() ? TStr() : leftoverFiles_.front().path; }
  // Every file of the offered run that a restore can bring back (the state,
  // then the snapshot of each undo step back from the one the work stood
  // at), the newest first: should one not read, the next is the work as it
  // was kept before it. Never a file of an older run, nor the snapshot of a
  // step the user undid. What is no plain file comes first: it is passed
  // over whatever its age.
  const std::vector<TKeptFile>& GetLeftoverFiles() const { return leftoverFiles_; }
  // The work of the runs taken over became the open ensemble. Their
  // folders go once this run has kept that work itself (its state written)
  // or the ensemble is clean (saved, or another opened): from then on
  // nothing of them is offered again, whether or not this run ends
  // normally. Until then a crash of this run offers them again.
  void LeftoverRestored() { leftoverRestored_ = true; }
  // The full path of the ensemble file that run had open when it wrote that
  // snapshot (its owner's); empty when its work was untitled or its note
  // cannot be read.
  TStr GetLeftoverEnsemble() const { return leftoverEnsemble_; }
  // The note of that file's name is gone or damaged: the work may have had
  // a file, whose name is not known.
  bool GetLeftoverNameLost() const { return leftoverNameLost_; }
  // That file was saved after the run last kept its work (by another copy,
  // or a later run): it holds newer work than the restore would bring
  // back. A file that is gone since was not. Looked at on the disk as it
  // stands when asked.
  bool GetLeftoverSavedSince() const;
  void StoreSettings() const;

  // The ensemble as it stands, kept beside the snapshots of the run, so
  // that a crash restore brings back every change the user had not saved:
  // a snapshot holds the ensemble before its step, and changes that are
  // never steps (a control moved) have no snapshot at all. Every change
  // that marks the ensemble modified is noted; the state is written on the
  // GUI thread once the changes settle, at most once a second while they
  // go on, and always through a temporary file, so that a kill during the
  // write leaves the state written before. A clean ensemble (saved, opened,
  // new) has nothing to restore: its state and its noted snapshot go.
  // Nothing is kept while undo is off.
  void NoteChange();
  void NoteClean();
  // Writes the state when it is due: called on every tick of the GUI's
  // timer. True when it wrote. Tells first, once, when the temporary folder
  // of the run's folder could not be noted for a start after a crash
  // (NoteTempFolder).
  bool WriteStateIfDue();
  // The clock that times changes and writes, in nanoseconds: the monotonic
  // clock unless a test or a benchmark sets its own.
  void SetClock(std::function<int64_t()> clock);
  int64_t Now() const;
  // A change is noted that is not written yet.
  bool IsStatePending() const { return stateDirty_; }
  // Halfway through something that the state must not be written in the
  // middle of: a file read into the ensemble, an undo or redo, a structure
  // change (a nested event loop may run the timer there). Between two
  // actions of the user none is.
  bool IsMidway() const;
  // The quiet that counts as settled, and the least time between writes.
  static constexpr int64_t kStateSettleNs = 200'000'000, kStateIntervalNs = 1'000'000'000;
  // The file of the state in the run's folder.
  static constexpr const char* kStateFile = "state";

private:
  // The current snapshot of every instrument module, the top module first,
  // in the order the tree is walked.
  using TCurrentSnaps = std::vector<int32_t>;

  struct TStep {
    UndoKind kind;
    const void* object;
    int32_t snapshot;
    int32_t redo = 0;
    // The current snapshots as they were when each file was written.
    TCurrentSnaps snaps;
    TCurrentSnaps redoSnaps;
  };

  void AddStep(UndoKind kind, const void* object);
  // Writes the step's snapshot and puts the step in the list; what the user
  // is to be told about it, or null.
  TParamStr* RecordStep(UndoKind kind, const void* object);
  // When the run's folder is gone, drops the steps whose snapshots went
  // with it; whether there were any.
  bool ForgetLostFolder();
  // `written`: the number of a snapshot just written for a new step, whose
  // file stays.
  void RemoveStep(size_t i, int32_t written = -1);
  void DropNewerThanCursor(int32_t written);
  void RefreshMenuTexts();
  void WriteSnapshot(int32_t number);
  // Reads a snapshot as the open ensemble and gives each instrument the
  // current snapshot it had when the file was written; a read that fails
  // leaves every instrument on the one it had.
  bool OpenSnapshot(int32_t number, const TCurrentSnaps& snaps);
  TCurrentSnaps CurrentSnaps() const;
  // Only onto the same instruments: a tree of another shape keeps what its
  // read gave it.
  void GiveBackSnaps(const TCurrentSnaps& snaps) const;
  // The run's folder, made when missing; null when it cannot be made.
  platform::OwnedFolder* MadeRunFolder() const;
  // The snapshot a restore goes back to first when the state cannot be
  // read: with steps undone, the one of the step undone last (the ensemble
  // as it stands); else the newest step's.
  int32_t StandingSnapshot() const;
  // Notes the snapshot the work stands at and the newest step's in the
  // run's folder, and the ensemble file they belong to.
  bool NoteNewest();
  // NoteNewest; what the user is to be told when it fails, or null.
  TParamStr* NoteSteps();
  // Notes the ensemble file the run has open; false when it cannot.
  bool NoteEnsemble(const platform::OwnedFolder& run);
  // Notes the temporary folder of the run's folder, unless it is the
  // system's (every start looks there), before anything a restore takes is
  // kept in it: a start looks there whatever folder is set by then. When it
  // cannot be noted, the user is told where the work stays, at the next
  // tick (WriteStateIfDue), once for each run folder; it is tried again at
  // the next keep.
  void NoteTempFolder();
  void WriteState();
  // Removes the folders of restored work once this run keeps it itself.
  void DropRestoredLeftovers();
  // The run's folder stands in another temporary folder than the one set.
  bool RunElsewhere() const;
  // Moves the run's files into a run folder in the temporary folder set
  // (SetFolder); true when it wrote the state there too (changes that were
  // not kept yet).
  bool CarryToFolder();

  IUndoFiles& files_;
  std::vector<TStep> steps_; // newest first
  int32_t cursor_ = -1;      // index into steps_, -1: everything undone
  UndoKind pendingKind_ = UndoKind::kNone;
  const void* pendingObject_ = nullptr;
  int32_t pendingValue_ = 0;
  int32_t pendingAdded_ = 0;
  int32_t enabled_;
  int32_t max_;
  int32_t current_ = 0;
  int32_t oldest_ = 0;
  int32_t redoCounter_ = 1;
  // The newest step's number or the state could not be written: a restore
  // would be older than the latest changes, and the user was told.
  bool restoreBehind_ = false;
  bool unwritable_ = false;    // the last snapshot could not be written
  TStr folder_;
  mutable std::unique_ptr<platform::OwnedFolder> run_;
  // Folders of this run that vanished while it ran, removed at its end.
  std::vector<std::unique_ptr<platform::OwnedFolder>> lost_;
  // The files could not be moved to the temporary folder set: the user
  // was told, and is not told again until it is set anew.
  bool carryTold_ = false;
  int64_t lastCarry_ = INT64_MIN / 2; // when they were last tried
  // The run folder whose temporary folder is noted, and the one whose was
  // not, which the user is told of (the text waits for the next tick).
  std::string notedRun_, unnotedRun_;
  TStr unnotedTell_;
  // The folders of ended runs taken over at the start: the one offered
  // and the older ones on its ensemble file.
  std::vector<std::unique_ptr<platform::OwnedFolder>> leftovers_;
  std::vector<TKeptFile> leftoverFiles_;
  TStr leftoverEnsemble_;
  bool leftoverNameLost_ = false;
  // How that file stood when the run last kept its work, as it noted it
  // (an earlier build noted nothing of it, or not its change time), and
  // when the run wrote the newest file it kept.
  bool leftoverStamped_ = false;
  platform::FileStamp leftoverFile_;
  bool leftoverChangeNoted_ = false;
  int64_t leftoverLatest_ = -1;
  bool leftoverRestored_ = false;
  bool stateDirty_ = false;
  int64_t dirtySince_ = 0, lastChange_ = 0;
  int64_t lastWrite_ = INT64_MIN / 2;
  std::function<int64_t()> clock_;
  std::function<void(const TStr&, const TStr&)> sink_;
};
