// The open document: the module tree's root, the owner of the audio and MIDI
// drivers, the keeper of the processing rate and the clean state, and the
// processor-overload reaction. Exactly one exists while the program runs.
#pragma once

#include "src/engine/audioio.h"
#include "src/base/shared.h"
#include "src/engine/event_routines.h"
#include "src/mod/midi_port.h"
#include "src/mod/mod.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class Mutex;
}
class KEnsembleFiles;
struct TKeptFile;

// What the ensemble needs of the application that owns it. Called on the GUI
// thread only.
class IEnsembleOwner {
public:
  virtual ~IEnsembleOwner() = default;
  // The control box's audio-running flag, and its switch that turns audio off.
  virtual bool IsAudioRunning() = 0;
  virtual void SwitchAudioOff() = 0;
  virtual void RefreshCtrlBox() = 0;
  // The instrument the control box shows (null: none); the ensemble asks it
  // to forget one that is destroyed.
  virtual KInstr* GetCurrentInstr() = 0;
  virtual void ForgetInstr(KInstr* instr) = 0;
  // What the control box shows changed on the MIDI thread (start, stop,
  // learn, a snapshot recalled by a program change).
  virtual void RefreshView() = 0;
  virtual void ClockStateChanged(bool running) = 0;
  // Opens an ensemble file as the open document under the name of the file
  // the work belongs to (the crash restore): `named` is that file's full
  // path, empty for work that has none, which comes up untitled. False when
  // the file could not be read: the open document is then an empty
  // untitled one, and the error is the ensemble's to tell.
  virtual bool OpenEnsembleFile(const TStr& path, const TStr& named) = 0;
  // The path of the ensemble file in front of the user (the untitled path
  // for a new one); empty when the owner keeps none.
  virtual TStr GetEnsemblePath() { return TStr(); }
  // An ensemble file set the engine's control rate (Hz), and then its clock:
  // the tempo, shown as external when the clock follows MIDI sync.
  virtual void ShowControlRate(int32_t hz) { (void)hz; }
  virtual void ShowClockSettings(float tempo, bool externalSync) {
    (void)tempo;
    (void)externalSync;
  }
  // What the start of the audio driver could not do: the owner tells the
  // user once they can read it (the program's start, once its picture has
  // gone). By default at once.
  virtual void TellSoundNotice(const TStr& text);
};

class KEnsemble : public IAudioOwner, public KModelHost, public IMidiOwner, public IEventHost {
public:
  // Makes an audio driver of a type for the ensemble (the driver factory, or
  // a test's own).
  using TAudioFactory = std::function<IAudioInOut*(int32_t type, IAudioOwner* owner)>;

  explicit KEnsemble(TAudioFactory factory = nullptr);
  ~KEnsemble() override;
  KEnsemble(const KEnsemble&) = delete;
  KEnsemble& operator=(const KEnsemble&) = delete;

  void SetOwner(IEnsembleOwner* owner) { owner_ = owner; }
  IEnsembleOwner* GetOwner() const { return owner_; }

  // Drivers.
  IAudioInOut* GetAudio() const override { return audio_; }
  IMidiInOut* GetMidi() const override { return midi_; }
  // MIDI first, then audio; once, at start-up.
  void StartDrivers();
  // Closes MIDI input and output: when it returns no MIDI thread is in the
  // model any more (the application's end, before what MIDI reaches goes).
  void StopMidiInput();
  // Replaces the audio driver by one of another type; Audio In and Audio Out
  // keep their mute state.
  void SwitchAudioDriver(int32_t type);
  void CallAudioDevice(int32_t value);

  // The tree.
  KSModul* GetTopModule() const override { return top_; }
  KInstr* GetTopInstr() const;
  KSModul* GetAudioInModule() const override { return audioIn_; }
  KSModul* GetAudioOutModule() const override { return audioOut_; }
  void SetAudioInModule(KSModul* m) { audioIn_ = m; }
  void SetAudioOutModule(KSModul* m) { audioOut_ = m; }
  int32_t TakeSerialNo() override { return moduleId_++; }
  int32_t NextModuleId() { return moduleId_++; }
  int32_t PeekNextModuleId() const { return moduleId_; }
  void SetNextModuleId(int32_t id) { moduleId_ = id; }
  void ModuleGone(KSModul* module) override;
  void InstrGone(KInstr* instr) override;
  // The files side (undo list, reading module files); it announces itself.
  void SetFiles(KEnsembleFiles* files) { files_ = files; }
  KEnsembleFiles* GetFiles() const { return files_; }
  void AddUndoStep(UndoKind kind, const void* object) override;
  // The step a module command's handler prepared reaches the undo list.
  void CommitPendingUndo() override;
  IFileEnsemble* GetFileEnsemble() override;
  // The windows that show the ensemble (set by the application; null: none).
  void SetWindows(IModelWindows* windows) { windows_ = windows; }
  IModelWindows* GetWindows() const override { return windows_; }
  // A module's control views show its new value: at once on the GUI
  // thread, else through a task posted to it.
  void UpdateCtrlViews(KSModul* module) override;

  // Processing rate.
  static constexpr float kRateSteps[6] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f};
  float GetRateFactor() const override { return rateFactor_.Get(); }
  TShared* GetRateFactorValue() const override { return &rateFactor_; }
  void SetRateFactor(float factor);
  // The user chose a rate: a step to undo and a change to save, unless the
  // rate is the one that plays already.
  void ChangeRateFactor(float factor);
  // The step of the six nearest to an ensemble rate at the driver's rate;
  // a rate halfway between two steps takes the higher.
  void ChooseRateFactor(float ensembleRate);
  float GetProcessingRate() const;
  int32_t GetSampleRate() const { return sampleRate_; }
  void SetSampleRate(int32_t rate) { sampleRate_ = rate; }
  void ApplySampleRate() { ChooseRateFactor(float(sampleRate_)); }

  // Clean state and read state.
  void SetClean(int32_t clean);
  int32_t IsClean() const { return clean_; }
  void MarkClean() { SetClean(1); }
  void MarkModified() override { SetClean(0); }
  // A change made where the ensemble may already count as modified (the
  // steps of a drag after its first): the flag is set when it is not, and
  // the crash restore learns of the change either way.
  void NoteModified();
  // Undo keeps the clean flag as it was when its oldest step was recorded,
  // so undoing everything never hides changes that were never recorded.
  void RememberCleanForUndo() { cleanAtOldestStep_ = clean_; }
  // The oldest step went out of the ring: the state before the steps left
  // holds its change, so undoing them all leaves the ensemble modified.
  void ForgetCleanForUndo() { cleanAtOldestStep_ = 0; }
  void RestoreCleanAfterUndoingAll() { SetClean(cleanAtOldestStep_); }
  // The file reader's read state and the number of reads under way
  // (IFileEnsemble, TReadScope).
  int32_t GetReadState() const { return readState_; }
  void SetReadState(int32_t state) { readState_ = state < 0 ? 0 : state > 2 ? 2 : state; }
  void ResetReadState() { readState_ = 0; }
  int32_t GetReadDepth() const { return readDepth_; }
  void SetReadDepth(int32_t depth) { readDepth_ = depth; }
  bool IsReading() const { return readDepth_ > 0; }

  // Crash restore: a run that did not end normally left its undo folder
  // behind (KUndo::FindLeftover). Whether there is one, taken over by this
  // run, and the path of its newest snapshot.
  bool CanRestoreAfterCrash();
  TStr CrashSnapshotPath() const;
  // Every file kept of that work, the newest (CrashSnapshotPath) first.
  std::vector<TKeptFile> CrashKeptFiles() const;
  // The ensemble file the crashed run had open, empty when its work was
  // untitled or its note cannot be read.
  TStr CrashEnsemblePath() const;
  // That file was saved after the crashed run last kept its work: the work
  // is older than the file, and is restored untitled.
  bool CrashFileSavedSince() const;
  // The crashed run's note of its file's name is gone or damaged: the work
  // is restored untitled, and the user is told.
  bool CrashNameLost() const;
  // Offers to open that snapshot; true when the user took it and it was
  // read. A kept file that cannot be read gives way to the next, older one;
  // the user is told, by the ensemble's name, when a kept file was passed
  // over (the latest changes may be missing) or when none could be read
  // (then the start goes on as if the offer had been declined), and when
  // the work came back untitled because its file was saved after it or
  // because the name of its file cannot be read.
  bool OfferRestore();
  // While the offer reads the kept files: their read errors are the
  // offer's to tell.
  bool IsRestoring() const { return restoring_; }
  // The crashed run's work became the open ensemble (KUndo::LeftoverRestored).
  void NoteRestored();
  // What a crash restore would bring back follows the clean flag: the
  // ensemble as it stands is kept once changes settle (KUndo::NoteChange).
  void NoteCleanForRestore(int32_t clean);
  // GUI thread, on every tick of its timer: keeps the ensemble when due.
  void KeepStateForRestore();
  bool IsUndoBusy() const { return undoBusy_ != 0; }
  void SetUndoBusy(bool busy) { undoBusy_ = busy ? 1 : 0; }

  // Processor overload. PostOverload runs on the audio thread and only sets
  // a flag (it may neither allocate nor wait); RunIdle, on the GUI thread,
  // runs the reaction.
  void PostOverload() override;
  bool IsOverloadPending() const { return overloadPending_.load() != 0; }
  KSModul* GetReductionCursor() const;

  // Work handed to the GUI thread from other threads: it waits in the
  // ensemble's queue until RunIdle.
  void PostToGui(std::function<void()> task) override;
  // Runs on the GUI thread what other threads handed to it: the overload
  // reaction and the posted tasks. The owner calls it on every tick of its
  // GUI timer; without an owner the caller runs it.
  void RunIdle();
  bool IsGuiThread() const override;
  void InstrumentStateChanged() override;
  // GUI thread: controls that the engine moved since (MIDI remote, a recall
  // on another thread) carry the control-value mark; their views show the
  // new value.
  void ShowMarkedControls();

  // IMidiOwner
  KInstr* GetCurrentInstr() const override;
  void PostViewRefresh() override;

  // IAudioOwner
  void ClockStateChanged(bool running) override;
  void ApplyDriverChannels() override;
  void TellDeviceStart(const TStr& text) override;
  // KModelHost
  void RequestSwitchRebuild(KSModul* module) override;

  // IEventHost: what the event routines of this ensemble's modules need.
  IMidiOutput* MidiOutput(IEngineModule* module) override;
  int32_t MidiChannel(IEngineModule* module) override;
  void SetTune(IEngineModule* module, float tune) override;

private:
  void OverloadReaction();
  IAudioInOut* MakeDriver(int32_t type);
  // Redraws the controls of the subtree that another thread marked.
  void RedrawMarkedCtrls(KSModul* module);
  // Selects the inputs of the switches that another thread moved.
  void RebuildMarkedSwitches();

  TAudioFactory factory_;
  IEnsembleOwner* owner_ = nullptr;
  KEnsembleFiles* files_ = nullptr;
  IModelWindows* windows_ = nullptr;
  KSModul* top_ = nullptr;
  KSModul* audioIn_ = nullptr;
  KSModul* audioOut_ = nullptr;
  IMidiInOut* midi_ = nullptr;
  IAudioInOut* audio_ = nullptr;
  int32_t clean_ = 1;
  int32_t cleanAtOldestStep_ = 1;
  int32_t readState_ = 0;
  int32_t readDepth_ = 0;
  int32_t undoBusy_ = 0;
  bool restoring_ = false;
  int32_t moduleId_ = 0;
  int32_t reductionCursor_ = -1; // serial number of the last reduced instrument
  bool stoppedByOverload_ = false;
  int32_t sampleRate_ = 33075;
  // The drivers follow it; it notifies them of every change.
  mutable TSharedReal rateFactor_{0.5f, 3.0f, TStr()};
  bool ownFactory_ = false;
  uint64_t guiThread_ = 0;
  std::atomic<int32_t> overloadPending_{0};
  std::unique_ptr<platform::Mutex> postLock_;
  std::vector<std::function<void()>> posted_;
  // What other threads left for the GUI's idle step without allocating.
  static constexpr uint32_t kPendingViewRefresh = 1;
  static constexpr uint32_t kPendingClockState = 2;
  static constexpr uint32_t kPendingCtrlViews = 4;
  static constexpr uint32_t kPendingSwitchRebuild = 8;
  std::atomic<uint32_t> pendingGui_{0};
  std::atomic<int32_t> clockRunning_{0};
};
