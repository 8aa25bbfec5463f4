#include "src/mod/ensemble.h"
#include "src/mod/undokind.h"

#include "platform/sys.h"
#include "src/base/file.h"
#include "src/mod/instr.h"
#include "src/mod/modaudio.h"

#include <atomic>

namespace {
std::atomic<TMidiPortFactory> midiPortFactory{nullptr};
} // namespace

TMidiPortFactory SetMidiPortFactory(TMidiPortFactory factory) { return midiPortFactory.exchange(factory); }

IMidiInOut* MakeMidiPort(IMidiOwner* owner) {
  const TMidiPortFactory factory = midiPortFactory.load();
  return factory ? factory(owner) : nullptr;
}

QV_MESSAGE(OverloadStop,
           "Processor Overload!  Audio processing has been stopped.\n\nThe program cannot reduce the number "
           "of voices further and your\ncomputer cannot generate this number of voices at the given\nsample "
           "rate. Please reduce the sample rate or the complexity\nof the ensemble and restart audio processing.")

KEnsemble::KEnsemble(TAudioFactory factory)
    : factory_(factory ? factory : TAudioFactory(CreateAudioInOut)), ownFactory_(factory != nullptr),
      guiThread_(platform::CurrentThreadId()), postLock_(std::make_unique<platform::Mutex>()) {
  rateFactor_.Set(0.75f);
  audio_ = MakeDriver(kAudioNone);
  midi_ = MakeMidiPort(this);
  top_ = new KSModul(this, nullptr);
  top_->SetCategory(kCatInstrument);
  top_->CreateOwnInstr();
  top_->GetOwnInstr()->SetMidiChannel(1);
  if (auto* driver = dynamic_cast<TAudioInOut*>(audio_)) driver->UpdateRateConstants();
  SetEventHost(this);
}

KEnsemble::~KEnsemble() {
  DestructorBody([this] {
    if (GetEventHost() == this) SetEventHost(nullptr);
    if (audio_) audio_->Pause();
    while (top_->GetChildCount() > 0) top_->DeleteChild(top_->GetChild(top_->GetChildCount() - 1));
    if (audio_) audio_->Resume();
    audioIn_ = audioOut_ = nullptr;
    if (audio_) audio_->Stop();
    if (midi_) midi_->Close();
  });
  DestructorBody([this] {
    delete top_;
    top_ = nullptr;
  });
  DestructorBody([this] {
    if (audio_) audio_->Close();
    audio_ = nullptr;
    if (midi_) midi_->Delete();
    midi_ = nullptr;
  });
}

IAudioInOut* KEnsemble::MakeDriver(int32_t type) {
  IAudioInOut* audio = factory_(type, this);
  // The factory of the program connects its drivers to the rate factor; a
  // driver from another maker is connected here.
  if (ownFactory_)
    if (auto* driver = dynamic_cast<TAudioInOut*>(audio)) driver->Connect(&rateFactor_, &TAudioInOut::RateChanged);
  return audio;
}

KInstr* KEnsemble::GetTopInstr() const { return top_ ? top_->GetOwnInstr() : nullptr; }

void KEnsemble::StartDrivers() {
  if (midi_) midi_->Open();
  if (audio_) audio_->Start();
}

void KEnsemble::StopMidiInput() {
  if (midi_) midi_->Close();
}

void KEnsemble::SwitchAudioDriver(int32_t type) {
  KSModul* muted[2] = {nullptr, nullptr};
  if (audioIn_ && !audioIn_->IsMuted()) {
    audioIn_->Mute();
    muted[0] = audioIn_;
  }
  if (audioOut_ && !audioOut_->IsMuted()) {
    audioOut_->Mute();
    muted[1] = audioOut_;
  }
  if (audio_) {
    audio_->Stop();
    audio_->Close();
    audio_ = nullptr;
  }
  audio_ = MakeDriver(type);
  if (auto* driver = dynamic_cast<TAudioInOut*>(audio_)) driver->UpdateRateConstants();
  if (audio_) audio_->Start();
  for (KSModul* m : muted)
    if (m) m->Unmute();
  top_->ApplyDriverChannels();
}

void IEnsembleOwner::TellSoundNotice(const TStr& text) {
  TParamStr message(text);
  ShowMessage(&message, 0);
}

void KEnsemble::TellDeviceStart(const TStr& text) {
  if (owner_) owner_->TellSoundNotice(text);
  else IAudioOwner::TellDeviceStart(text);
}

void KEnsemble::CallAudioDevice(int32_t value) {
  (void)value;
  if (audio_ && audio_->HasSettingsDialog()) audio_->ShowSettingsDialog();
}

void KEnsemble::ModuleGone(KSModul* module) {
  if (module == audioIn_) audioIn_ = nullptr;
  if (module == audioOut_) audioOut_ = nullptr;
  if (module && module->GetSerialNo() == reductionCursor_) reductionCursor_ = -1;
}

void KEnsemble::InstrGone(KInstr* instr) {
  if (owner_ && owner_->GetCurrentInstr() == instr) owner_->ForgetInstr(instr);
}

void KEnsemble::UpdateCtrlViews(KSModul* module) {
  if (!windows_ || !module) return;
  if (!IsGuiThread()) {
    // Another thread may hold the engine's lock here, where nothing may
    // allocate: the control is marked and the GUI's idle step finds it. One
    // redraw per control is on its way at most: later changes before the GUI
    // thread handles it are shown by that one redraw.
    if (module->MarkCtrlState()) pendingGui_.fetch_or(kPendingCtrlViews, std::memory_order_release);
    return;
  }
  module->UpdateOwnCtrlViews();
  module->UpdateCtrlViews();
}

// ---------------------------------------------------------------------------
// Rate

void KEnsemble::SetRateFactor(float factor) {
  if (factor == rateFactor_.Get()) return;
  // Observers (the driver) run the rate-change pass.
  rateFactor_.Set(factor);
  if (top_) NotifyRateChange(*top_);
}

void KEnsemble::ChangeRateFactor(float factor) {
  if (factor == rateFactor_.Get()) return;
  AddUndoStep(UndoKind::kChangeSampleRate, nullptr);
  SetRateFactor(factor);
}

void KEnsemble::ChooseRateFactor(float ensembleRate) {
  const float d = ::GetSampleRate();
  float factor = kRateSteps[5];
  for (int i = 0; i + 1 < 6; ++i) {
    float low = kRateSteps[i], high = kRateSteps[i + 1];
    if ((high * d - ensembleRate) > (ensembleRate - low * d)) {
      factor = low;
      break;
    }
  }
  SetRateFactor(factor);
}

float KEnsemble::GetProcessingRate() const { return ::GetSampleRate() * rateFactor_.Get(); }

// ---------------------------------------------------------------------------
// Clean state

void KEnsemble::SetClean(int32_t clean) {
  clean_ = clean;
  // What a crash restore brings back follows what the user would be asked
  // to save. In the middle of an undo or a restore the clean flag passes
  // through states the ensemble does not stay in: its end decides.
  NoteCleanForRestore(clean);
  if (owner_) owner_->RefreshCtrlBox();
}

void KEnsemble::NoteModified() {
  if (clean_) SetClean(0);
  else NoteCleanForRestore(0);
}

// ---------------------------------------------------------------------------
// Crash restore

QV_MESSAGE(RestoreQuestion, "The program did not terminate correctly last time.\nDo you want to restore the ensemble?")
QV_MESSAGE(RestoredEarlier, "The latest state kept of the unsaved work on $1 cannot be read. The work is restored "
                            "as it was kept before: the latest changes may be missing.")
QV_MESSAGE(NotRestored, "The unsaved work on $1 cannot be restored: what was kept of it cannot be read.")
QV_MESSAGE(SavedSince, "The file $1 was saved after the unsaved work on it was last kept. The work is restored "
                       "untitled, and the file stays as it was saved: Save asks for a name.")
QV_MESSAGE(RestoredEarlierSavedSince,
           "The latest state kept of the unsaved work on $1 cannot be read. The work is restored as it was kept "
           "before: the latest changes may be missing.\nThe file was saved after the work was last kept: the work "
           "is restored untitled, and the file stays as it was saved. Save asks for a name.")
QV_MESSAGE(NameLost, "The name of the file the unsaved work was on cannot be read. The work is restored untitled: "
                     "Save asks for a name.")
QV_MESSAGE(RestoredEarlierNameLost,
           "The latest state kept of the unsaved work cannot be read, nor the name of the file it was on. The work "
           "is restored untitled, as it was kept before: the latest changes may be missing, and Save asks for a "
           "name.")
QV_MESSAGE(NotRestoredNameLost, "The unsaved work cannot be restored: what was kept of it cannot be read, nor the "
                                "name of the file it was on.")
QV_MESSAGE(UntitledWork, "the untitled ensemble")

namespace {
// A value set for as long as a scope lives, and given back however it ends.
template <typename T>
class TScopedValue {
public:
  TScopedValue(T& value, T now) : value_(value), was_(value) { value_ = now; }
  ~TScopedValue() { value_ = was_; }
  TScopedValue(const TScopedValue&) = delete;
  TScopedValue& operator=(const TScopedValue&) = delete;

private:
  T& value_;
  const T was_;
};
} // namespace

bool KEnsemble::OfferRestore() {
  if (!CanRestoreAfterCrash()) return false;
  if (ShowMessage(&RestoreQuestion(), 1) != 0) return false; // captioned with the program's title
  // The work keeps the name of the file the crashed copy had open, as it
  // noted it beside its snapshots, whatever another copy opened since; work
  // without one comes up untitled. The name goes to the owner directly, never
  // through a setting that another copy may write meanwhile.
  const TStr named = CrashEnsemblePath();
  // Work older than what its file holds now (saved since, by another copy
  // or a later run) never comes back under that file's name, where a Save
  // would write it over the newer work.
  const bool older = !named.IsEmpty() && CrashFileSavedSince();
  // A note of that name that is gone or damaged: the work may have had a
  // file, which nothing names; it comes back untitled, and the user hears
  // why.
  const bool nameLost = named.IsEmpty() && CrashNameLost();
  // The newest file kept first; one that cannot be read (damaged on the
  // disk, or no plain file) gives way to the next, older one before the
  // work is given up.
  const std::vector<TKeptFile> kept = CrashKeptFiles();
  size_t passed = 0;
  bool read = false;
  {
    // For as long as the kept files are read, whichever way the reads end,
    // they are read as snapshots are (undo busy: the owner opens each under
    // the noted name, the read records no step, its clean mark removes
    // nothing kept, and the timer writes no state of a half-read tree), and
    // their read errors are the offer's to tell.
    // The question before and the message after need neither: no read is
    // under way then, and this run keeps its work only in a folder of its
    // own, never in the crashed run's, whose files are only read.
    TScopedValue<int32_t> busy(undoBusy_, 1);
    TScopedValue<bool> restoring(restoring_, true);
    for (const TKeptFile& file : kept) {
      if (!owner_) break;
      if (file.plain && owner_->OpenEnsembleFile(file.path, older ? TStr() : named)) {
        read = true;
        break;
      }
      ++passed;
    }
  }
  // Told by what the user knows the work as, not by the files kept of it.
  TParamStr* tell = nullptr;
  if (!read) tell = nameLost ? &NotRestoredNameLost() : &NotRestored();
  else if (passed > 0 && older) tell = &RestoredEarlierSavedSince();
  else if (passed > 0) tell = nameLost ? &RestoredEarlierNameLost() : &RestoredEarlier();
  else if (older) tell = &SavedSince();
  else if (nameLost) tell = &NameLost();
  if (tell) {
    tell->SetParam(1, named.IsEmpty() ? UntitledWork().Expand() : named);
    ShowMessage(tell, 0);
  }
  if (!read) return false;
  NoteRestored();
  SetClean(0);
  return true;
}

// ---------------------------------------------------------------------------
// Overload and posted work

void KEnsemble::PostOverload() { overloadPending_.store(1); }

KSModul* KEnsemble::GetReductionCursor() const {
  return reductionCursor_ >= 0 && top_ ? top_->FindBySerialNo(reductionCursor_) : nullptr;
}

void KEnsemble::OverloadReaction() {
  bool running = owner_ ? owner_->IsAudioRunning() : !stoppedByOverload_;
  if (!running) return;
  KSModul* next = top_->FindReducibleInstr(GetReductionCursor());
  if (!next) next = top_->FindReducibleInstr(nullptr);
  if (!next) {
    ShowMessage(&OverloadStop(), 0);
    stoppedByOverload_ = true;
    if (owner_) {
      if (owner_->IsAudioRunning()) owner_->SwitchAudioOff();
    } else if (audio_) {
      audio_->Stop();
    }
    return;
  }
  reductionCursor_ = next->GetSerialNo();
  KInstr* instr = next->GetOwnInstr();
  instr->SetVoices(instr->GetVoices() - 1, -1, -1);
  if (audio_) audio_->ClearOverload();
  if (owner_) owner_->RefreshCtrlBox();
}

void KEnsemble::PostToGui(std::function<void()> task) {
  postLock_->Lock();
  posted_.push_back(std::move(task));
  postLock_->Unlock();
}

void KEnsemble::RunIdle() {
  // Runs from the GUI's timer: an error is shown, never thrown into it.
  if (overloadPending_.exchange(0)) {
    try {
      OverloadReaction();
    } catch (...) {
      RecordCurrentException();
      ShowMessage(LastError(), 0);
    }
  }
  std::vector<std::function<void()>> tasks;
  postLock_->Lock();
  tasks.swap(posted_);
  postLock_->Unlock();
  auto run = [](auto&& task) {
    try {
      task();
    } catch (...) {
      RecordCurrentException();
      ShowMessage(LastError(), 0);
    }
  };
  for (auto& task : tasks) run(task);
  const uint32_t pending = pendingGui_.exchange(0, std::memory_order_acq_rel);
  // Controls moved, switched or learnt from MIDI change what a Save writes:
  // once the ensemble counts as modified, the crash restore keeps them too.
  if ((pending & (kPendingCtrlViews | kPendingSwitchRebuild | kPendingViewRefresh)) && !clean_)
    NoteCleanForRestore(0);
  run([this] { KeepStateForRestore(); });
  if (pending & kPendingSwitchRebuild) run([this] { RebuildMarkedSwitches(); });
  if (pending & kPendingCtrlViews) run([this] { RedrawMarkedCtrls(top_); });
  if ((pending & kPendingClockState) && owner_) run([this] { owner_->ClockStateChanged(clockRunning_.load() != 0); });
  if ((pending & kPendingViewRefresh) && owner_) run([this] { owner_->RefreshView(); });
}

void KEnsemble::RequestSwitchRebuild(KSModul* module) {
  (void)module; // marked: the idle step finds it
  pendingGui_.fetch_or(kPendingSwitchRebuild, std::memory_order_release);
}

void KEnsemble::RebuildMarkedSwitches() {
  std::vector<KSModul*> marked;
  std::vector<KSModul*> pending{top_};
  while (!pending.empty()) {
    KSModul* m = pending.back();
    pending.pop_back();
    if (!m) continue;
    if (m->TakeSwitchRebuild()) marked.push_back(m);
    for (int32_t i = 0; i < m->GetChildCount(); ++i) pending.push_back(m->GetChild(i));
  }
  for (KSModul* m : marked) m->RebuildSwitchInputs();
}

void KEnsemble::RedrawMarkedCtrls(KSModul* module) {
  if (!module) return;
  if (module->GetCtrlState() != 0) {
    module->SetCtrlState(0);
    UpdateCtrlViews(module);
  }
  for (int32_t i = 0; i < module->GetChildCount(); ++i) RedrawMarkedCtrls(module->GetChild(i));
}

bool KEnsemble::IsGuiThread() const { return platform::CurrentThreadId() == guiThread_; }

void KEnsemble::ShowMarkedControls() {
  if (!top_ || !IsGuiThread()) return;
  bool played = false;
  top_->Walk([this, &played](KSModul* m) {
    if (!m->IsPanelControl() || m->GetCtrlValue() == 0) return;
    m->SetCtrlValue(0);
    // A fader, knob, button or switch moved by MIDI holds a value a Save
    // writes; lamps, meters and graphs only show what plays.
    played = played || m->IsCategory(kCatSource) || m->IsCategory(kCatSwitch);
    UpdateCtrlViews(m);
  });
  if (played && !clean_) NoteCleanForRestore(0);
}

void KEnsemble::InstrumentStateChanged() {
  // The control box's refresh only posts its work, from any thread.
  if (owner_) owner_->RefreshCtrlBox();
}

KInstr* KEnsemble::GetCurrentInstr() const { return owner_ ? owner_->GetCurrentInstr() : nullptr; }

// Both come on the MIDI thread holding the engine's lock (learn, program
// change, external clock), where nothing may allocate: a flag tells the GUI's
// idle step, which shows the state as it is by then.
void KEnsemble::PostViewRefresh() { pendingGui_.fetch_or(kPendingViewRefresh, std::memory_order_release); }

void KEnsemble::ClockStateChanged(bool running) {
  clockRunning_.store(running ? 1 : 0);
  pendingGui_.fetch_or(kPendingClockState, std::memory_order_release);
}

void KEnsemble::ApplyDriverChannels() {
  if (top_) top_->ApplyDriverChannels();
}

IMidiOutput* KEnsemble::MidiOutput(IEngineModule* module) {
  (void)module;
  return midi_;
}

int32_t KEnsemble::MidiChannel(IEngineModule* module) {
  KInstr* instr = module ? KSModul::Of(module)->GetInstr() : nullptr;
  return instr ? instr->GetChannelIndex() : 0;
}

void KEnsemble::SetTune(IEngineModule* module, float tune) {
  KInstr* instr = module ? KSModul::Of(module)->GetInstr() : nullptr;
  if (instr) instr->SetTune(tune, false);
}
