#include "src/mod/ensfile.h"


#include "src/engine/audioio.h"
#include "src/audio/soundpool.h"
#include "src/mod/ensemble.h"
#include "src/mod/instr.h"
#include "src/mod/mod.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {
QV_MESSAGE(ReadingEnsemble, "Error while reading ensemble file $1:");
} // namespace

KEnsembleFiles::KEnsembleFiles(KEnsemble& ensemble) : ensemble_(ensemble), undo_(*this) { ensemble_.SetFiles(this); }

KEnsembleFiles::~KEnsembleFiles() {
  if (ensemble_.GetFiles() == this) ensemble_.SetFiles(nullptr);
}

int32_t KEnsembleFiles::GetReadState() const { return ensemble_.GetReadState(); }

void KEnsembleFiles::SetReadState(int32_t state) { ensemble_.SetReadState(state); }

int32_t KEnsembleFiles::GetReadDepth() const { return ensemble_.GetReadDepth(); }

void KEnsembleFiles::SetReadDepth(int32_t depth) { ensemble_.SetReadDepth(depth); }

bool KEnsembleFiles::IsUndoBusy() const { return ensemble_.IsUndoBusy(); }

void KEnsembleFiles::SetUndoBusy(bool busy) { ensemble_.SetUndoBusy(busy); }

int32_t KEnsembleFiles::GetFileSampleRate() const {
  // The processing rate, so that a changed rate factor survives a save.
  return int32_t(ensemble_.GetProcessingRate() + 0.5f);
}

void KEnsembleFiles::SetFileSampleRate(int32_t hz) { ensemble_.SetSampleRate(hz); }

int32_t KEnsembleFiles::GetNextSerialNo() const { return ensemble_.PeekNextModuleId(); }

void KEnsembleFiles::SetNextSerialNo(int32_t serial) { ensemble_.SetNextModuleId(serial); }

KSModul* KEnsembleFiles::GetTopModule() const { return ensemble_.GetTopModule(); }

void KEnsembleFiles::GetClock(int32_t& controlRate, bool& sync, float& tempo) const {
  if (auto* driver = dynamic_cast<TAudioInOut*>(ensemble_.GetAudio())) {
    controlRate = driver->GetControlRate();
    tempo = driver->GetTempo();
  } else {
    controlRate = controlRate_;
    tempo = tempo_;
  }
  sync = IsExternalSync();
}

void KEnsembleFiles::SetClock(int32_t controlRate, bool sync, float tempo) {
  controlRate_ = controlRate;
  tempo_ = tempo;
  auto* driver = dynamic_cast<TAudioInOut*>(ensemble_.GetAudio());
  if (driver) driver->SetControlRate(controlRate);
  IEnsembleOwner* owner = ensemble_.GetOwner();
  if (owner) owner->ShowControlRate(controlRate);
  SetExternalSync(sync);
  if (driver) driver->SetTempo(tempo);
  if (owner) owner->ShowClockSettings(tempo, sync);
}

void KEnsembleFiles::EmptyTop() {
  KSModul* top = ensemble_.GetTopModule();
  KModulFile::EmptyModule(*top);
  ensemble_.SetAudioInModule(nullptr);
  ensemble_.SetAudioOutModule(nullptr);
}

void KEnsembleFiles::ReadEnsembleStream(TInOut& s) {
  KSModul* top = ensemble_.GetTopModule();
  KModulFile::ReadSignature(s);
  BeginSoundfileLoad();
  KModulFile::ReadEnsembleRecord(s, *this);
  if (GetReadState() < 1) ThrowError(&NotValidFileMessage());
  // A snapshot's serial counter comes back as it was written: the modules
  // made while its tree is read take their stored numbers.
  const int32_t serial = GetNextSerialNo();
  ensemble_.SetAudioInModule(nullptr);
  ensemble_.SetAudioOutModule(nullptr);
  ensemble_.ApplySampleRate();
  KModulFile::ReadTree(s, *top, *this, false);
  if (GetReadState() < 2) ThrowError(&NotValidFileMessage());
  KModulFile::KeepPlacesWithin(*top);
  if (IsUndoBusy()) {
    // Never below a number in use, whatever the snapshot says.
    int32_t highest = 0;
    top->Walk([&highest](KSModul* m) { highest = std::max(highest, m->GetSerialNo()); });
    SetNextSerialNo(std::max(serial, highest + 1));
  }
  KModulFile::AdoptLoadedAudioModules(*top);
  top->ResolveAllConnections();
  if (KInstr* in = top->GetInstr()) in->SetTune(0.0f, true);
  top->ResetRecursive();
  KModulFile::ApplyVoiceSettings(*top);
  LoadPendingSoundfiles(IsUndoBusy() ? 0 : 1);
}

int32_t KEnsembleFiles::OpenEnsemble(const IFileName& name) {
  return OpenEnsemble(name, FullPath(name.GetFolder()));
}

int32_t KEnsembleFiles::OpenEnsemble(const IFileName& name, const TStr& folder) {
  folder_ = folder;
  return Open(name.GetPath(), [this, &name]() -> TInOut* {
    // A file opens the same way whatever played before it. The top module
    // is the one module a read keeps, and with it the number of the
    // snapshot the ensemble before last recalled; it starts over as every
    // instrument the read builds does, until its controls name one.
    // Emptied, it has no instrument that a program change could reach
    // meanwhile. An undo step keeps the number: the user stays with the
    // same ensemble and what it plays.
    ensemble_.GetTopModule()->SetCurrentSnap(KSModul::kStartSnap);
    IFile* file = CreateFileObject();
    try {
      file->OpenRead(&name);
    } catch (...) {
      SafeDelete(file);
      throw;
    }
    file->SetReferenceFolder(folder_);
    return file;
  });
}

int32_t KEnsembleFiles::OpenSnapshot(const IFileName& name) {
  const TStr path = name.GetPath();
  std::vector<uint8_t> snapshot, now;
  try {
    EPtr<IFile> file(CreateFileObject());
    file->OpenRead(&name);
    const int64_t size = file->Remaining();
    if (size < 0 || uint64_t(size) > UINT32_MAX) file->RaiseReadError();
    snapshot.resize(size_t(size));
    if (file->Read(snapshot.data(), uint32_t(snapshot.size())) != snapshot.size()) file->RaiseReadError();
    TMemInOut open;
    open.SetReferenceFolder(folder_);
    KModulFile::WriteEnsemble(open, *this);
    now = open.Data();
  } catch (...) {
    RecordCurrentException();
    ReadingEnsemble().SetParam(1, path);
    ShowLastErrorWithCaption(&ReadingEnsemble());
    return 0;
  }
  // A snapshot names the ensemble's sounds as its own file does.
  TMemInOut in(std::move(snapshot));
  in.SetReferenceFolder(folder_);
  if (OpenEnsembleStream(in, path) == 1) return 1;
  // The snapshot was damaged: its error is shown, and the ensemble that was
  // open comes back, read as it was written a moment ago.
  TMemInOut back(std::move(now));
  back.SetReferenceFolder(folder_);
  OpenEnsembleStream(back, path);
  return 0;
}

int32_t KEnsembleFiles::OpenEnsembleStream(TInOut& s, const TStr& path) {
  return Open(path, []() -> TInOut* { return nullptr; }, &s);
}

int32_t KEnsembleFiles::Open(const TStr& path, const std::function<TInOut*()>& open, TInOut* given) {
  IAudioInOut* audio = ensemble_.GetAudio();
  if (audio) audio->Pause();
  int32_t result = 1;
  {
    // The read, and the empty ensemble that takes a failed one's place, are
    // one read under way: a half-read tree is never kept for a restore, not
    // even while its error is shown.
    TReadScope read(*this, 0);
    try {
      EmptyTop();
      std::unique_ptr<TInOut> owned(open());
      ReadEnsembleStream(owned ? *owned : *given);
    } catch (...) {
      RecordCurrentException();
      // A crash restore tells of its kept files by the work's name itself.
      if (!ensemble_.IsRestoring()) {
        ReadingEnsemble().SetParam(1, path);
        ShowLastErrorWithCaption(&ReadingEnsemble());
      }
      // What was read is dropped: the user gets an empty ensemble.
      try {
        EmptyTop();
        KSModul* top = ensemble_.GetTopModule();
        top->SetCategory(kCatInstrument);
        top->CreateOwnInstr();
        top->GetOwnInstr()->SetMidiChannel(1);
        ensemble_.SetSampleRate(33075);
        ensemble_.ApplySampleRate();
        LoadPendingSoundfiles(0);
      } catch (...) {
        RecordCurrentException();
      }
      result = 0;
    }
  }
  // The tree that was read (or the empty one) is put into processing as any
  // structure change leaves it: routine slots, resolved wires, every module
  // reset. Opening a file, undo, redo and the crash restore all come here,
  // so each leaves an ensemble that plays as it did when it was written.
  try {
    { TStructureChange rebuild(ensemble_.GetTopModule()); }
    // Its controls in processing, every instrument names the snapshot they
    // hold. An undo step then gives each the number it kept.
    ensemble_.GetTopModule()->TakeCurrentSnapsFromControls();
  } catch (...) {
    RecordCurrentException();
    ShowLastError();
    result = 0;
  }
  if (audio) audio->Resume();
  return result;
}

void KEnsembleFiles::SaveEnsemble(const IFileName& name) {
  KModulFile::SaveEnsembleFile(name, *this);
  folder_ = FullPath(name.GetFolder());
  MarkClean();
}

int32_t KEnsembleFiles::ImportModuleFile(KSModul& macro, const IFileName& name) {
  // The step is recorded before the merge marks anything busy, and the file,
  // an ordinary macro file, is read without serial numbers.
  undo_.AddUndoStep(UndoKind::kPasteModules, &macro);
  const int32_t former = macro.GetChildCount();
  const int32_t read = KModulFile::ImportModuleFile(macro, name, *this);
  // The instruments merged are in processing now and name what they play;
  // those that were there keep the snapshot they had.
  if (read == 1)
    for (int32_t c = former; c < macro.GetChildCount(); ++c) macro.GetChild(c)->TakeCurrentSnapsFromControls();
  return read;
}

void KEnsembleFiles::MarkClean() {
  ensemble_.MarkClean();
  if (!IsUndoBusy()) undo_.DeleteAllSteps();
}

// The ensemble reaches its undo list and its file state through the files
// side it was given; the model below knows neither.
void KEnsemble::CommitPendingUndo() {
  if (files_) files_->GetUndo().CommitPendingUndo();
}

void KEnsemble::AddUndoStep(UndoKind kind, const void* object) {
  if (files_) files_->GetUndo().AddUndoStep(kind, object);
}

IFileEnsemble* KEnsemble::GetFileEnsemble() { return files_; }

bool KEnsemble::CanRestoreAfterCrash() { return files_ && files_->GetUndo().FindLeftover(); }

TStr KEnsemble::CrashSnapshotPath() const { return files_ ? files_->GetUndo().GetLeftoverSnapshot() : TStr(); }

std::vector<TKeptFile> KEnsemble::CrashKeptFiles() const {
  return files_ ? files_->GetUndo().GetLeftoverFiles() : std::vector<TKeptFile>();
}

void KEnsemble::NoteRestored() {
  if (files_) files_->GetUndo().LeftoverRestored();
}

void KEnsemble::NoteCleanForRestore(int32_t clean) {
  if (!files_) return;
  KUndo& undo = files_->GetUndo();
  if (!clean) undo.NoteChange();
  else if (!undoBusy_) undo.NoteClean();
}

void KEnsemble::KeepStateForRestore() {
  if (files_) files_->GetUndo().WriteStateIfDue();
}

TStr KEnsemble::CrashEnsemblePath() const { return files_ ? files_->GetUndo().GetLeftoverEnsemble() : TStr(); }

bool KEnsemble::CrashFileSavedSince() const { return files_ && files_->GetUndo().GetLeftoverSavedSince(); }

bool KEnsemble::CrashNameLost() const { return files_ && files_->GetUndo().GetLeftoverNameLost(); }
