/*
 * Gives a module its sound objects (a sample map for sampler types, a delay buffer for delay
 * types, a record buffer for tape types), held in a KModulAudio that the module owns through
 * audio_. It keeps the engine's voice setups and slot routine in step with those objects. Setters
 * store quality, loop, direction and oscillator mode in flag bits, then call UpdateSampleRoutine,
 * UpdateBufferRoutine or RefreshSampleData, which rerun the voice setups under TEngineLock. The
 * objects call back into the module through KModulAudio's forwarding methods. File commands pause
 * audio, bracket a structure change and report errors instead of throwing.
 */
#include "src/mod/modaudio.h"
#include "src/engine/module_types.h"

#include "src/audio/buffers.h"
#include "src/engine/audioio.h"
#include "src/base/str.h"
#include "src/engine/sampler_routines.h"
#include "src/mod/mod.h"

#include <cmath>
#include <exception>

namespace {

// Its $1 is filled with TDelayBuffer::kMaxLengthMs just before it is shown.
QV_MESSAGE(DelayLengthBounded, "Current available delay length can be maximum $1 ms.");

// The seven types that get a sample map; the lists here do not overlap, so a type gets at most one
// kind of sound object.
bool IsSamplerType(int32_t type) {
  switch (type) {
  case kTypeSampler.type:
  case kTypeSamplerFm.type:
  case kTypeSamplerLoop.type:
  case kTypeSampleLookup.type:
  case kTypeBeatLoop.type:
  case kTypeResynth.type:
  case kTypePitchFormer.type: return true;
  default: return false;
  }
}
// The scope counts as a delay type: it gets a delay buffer too.
bool IsDelayType(int32_t type) {
  return type == kTypeStaticDelay.type || type == kTypeModDelay.type || type == kTypeScope.type ||
         type == kTypeDiffuserDelay.type || type == kTypeGrainDelay.type;
}
bool IsTapeType(int32_t type) { return type == kTypeTapedeck1.type || type == kTypeTapedeck2.type; }

} // namespace

// Made on the first call and kept for the program's life; every open and save dialog here is given
// this same object.
IFileName* AudioWorkFolder() {
  static IFileName* folder = CreateFileName();
  return folder;
}

void KModulAudioDelete::operator()(KModulAudio* audio) const { delete audio; }

KModulAudio::~KModulAudio() {
  // The objects may report changes while they go; nobody is told any more.
  dying_ = true;
  // The three objects go in this order; dying_ is already set, so callbacks made while they are
  // destroyed stop in the forwarding methods below.
  map.Set(nullptr);
  delay.Set(nullptr);
  record.Set(nullptr);
}

// Forwarding methods the sound objects call; each does nothing once the owner has begun destroying
// them.
void KModulAudio::UpdateBufferRoutine() {
  if (!dying_) module_->UpdateBufferRoutine();
}
void KModulAudio::UpdateSampleData() {
  if (!dying_) module_->RefreshSampleData();
}
void KModulAudio::UpdateSampleRoutine() {
  if (!dying_) module_->UpdateSampleRoutine();
}
int KModulAudio::IsType(int category, int index) { return module_->IsType(category, index) ? 1 : 0; }
int KModulAudio::IsBackupSound() { return module_->IsBackupSound() ? 1 : 0; }

// ---------------------------------------------------------------------------
// KSModul: audio objects and settings

void NotifyRateChange(KSModul& m) {
  // Each object adapts to the new rate first, then the call recurses into every child, so the
  // whole subtree follows.
  if (IAudioFileMap* map = m.GetSampleMap()) map->UpdateRates();
  if (IDelayBuffer* delay = m.GetDelayBuffer()) delay->Reallocate();
  if (IRecordBuffer* tape = m.GetRecordBuffer()) tape->OnRateChange();
  for (int32_t i = 0; i < m.GetChildCount(); ++i) NotifyRateChange(*m.GetChild(i));
}

IAudioFileMap* KSModul::GetSampleMap() const { return audio_ ? audio_->map.Get() : nullptr; }
IDelayBuffer* KSModul::GetDelayBuffer() const { return audio_ ? audio_->delay.Get() : nullptr; }
IRecordBuffer* KSModul::GetRecordBuffer() const { return audio_ ? audio_->record.Get() : nullptr; }

void KSModul::SetAudioRangeMaximum() {
  // Sets the default maximum by type, for example 1000 for delays, 200 for the diffuser and 20 for
  // tapes and samplers; other types keep theirs.
  if (category_ != kCatModule) return;
  switch (type_) {
  case kTypeStaticDelay.type:
  case kTypeModDelay.type:
  case kTypeScope.type:
  case kTypeGrainDelay.type: maximum_ = 1000.0f; break;
  case kTypeDiffuserDelay.type: maximum_ = 200.0f; break;
  case kTypeEventSmoother.type: case kTypeAudioToEventSmoothed.type: maximum_ = 100.0f; break;
  default:
    if (IsTapeType(type_) || IsSamplerType(type_)) maximum_ = 20.0f;
    break;
  }
}

void KSModul::CreateAudioObjects() {
  // Makes only the object that is missing, so calling it again leaves existing objects untouched.
  if (category_ != kCatModule) return;
  if (!IsSamplerType(type_) && !IsDelayType(type_) && !IsTapeType(type_)) return;
  if (!audio_) audio_.reset(new KModulAudio(this));
  KModulAudio& a = *audio_;
  if (IsSamplerType(type_) && !a.map) {
    // 1 for beat loop, resynth and pitch former; 0 for the other sampler types.
    const int32_t analyse =
        (type_ == kTypeBeatLoop.type || type_ == kTypeResynth.type || type_ == kTypePitchFormer.type) ? 1 : 0;
    a.map.Set(CreateAudioFileMap(&a, analyse));
  } else if (IsDelayType(type_) && !a.delay) {
    // Without memory the module simply has no lines: no message.
    // A stored length is bounded as the buffer bounds a typed one; the
    // maximum then says what the buffer holds.
    float ms = maximum_ > 0.0f ? maximum_ : 0.0f; // also NaN
    // A negative or NaN maximum has already become 0 here, so only a stored length above the bound
    // is cut and reported.
    if (ms > float(TDelayBuffer::kMaxLengthMs)) {
      // Told as the property dialog tells a length asked beyond the bound.
      maximum_ = ms = float(TDelayBuffer::kMaxLengthMs);
      DelayLengthBounded().SetParam(1, FormatStr("%d", int(TDelayBuffer::kMaxLengthMs)));
      ShowMessage(&DelayLengthBounded(), 0);
    }
    try {
      // Any failure leaves the module without a delay buffer; GetDelayBuffer then returns null.
      a.delay.Set(CreateDelayBuffer(&a, 1, int32_t(ms)));
    } catch (...) {
      a.delay.Set(nullptr);
    }
  } else if (IsTapeType(type_) && !a.record) {
    a.record.Set(CreateRecordBuffer(&a, type_ == kTypeTapedeck2.type ? 2 : 1, 20000));
  }
}

void KSModul::SetQuality(int32_t quality) {
  // Clamped to 0..2 and kept in bits 13 and 14; for example 5 becomes 2, stored as binary 10 in
  // those bits.
  if (quality < 0) quality = 0;
  if (quality > 2) quality = 2;
  flags_ = (flags_ & ~(3u << 13)) | (uint32_t(quality) << 13);
  // A delay rebuilds its buffer routine, a sampler its sample routine; a module with neither only
  // keeps the bits.
  if (GetDelayBuffer()) UpdateBufferRoutine();
  else if (GetSampleMap()) UpdateSampleRoutine();
}

void KSModul::SetLoopOn(bool on) {
  SetFlag(kFlagLoop, on);
  if (GetSampleMap()) UpdateSampleRoutine();
  // A tape's loop is applied through its voice setup for voice 0.
  if (GetRecordBuffer()) RefreshSampleData();
}

void KSModul::SetDirection(int32_t direction) {
  // Only the low two bits are kept, in bits 16 and 17: a direction of 6 is stored as 2.
  flags_ = (flags_ & ~(3u << 16)) | (uint32_t(direction & 3) << 16);
  if (GetSampleMap()) UpdateSampleRoutine();
}

void KSModul::SetOscilMode(bool on) {
  SetFlag(kFlagOscil, on);
  if (GetSampleMap()) UpdateSampleRoutine();
}

// ---------------------------------------------------------------------------
// Voice set-up and routine choice

void KSModul::UpdateSampleRoutine() {
  // Nothing happens without an engine record; only sampler and demux types have a setup to run.
  if (!record_ || category_ != kCatModule) return;
  const TVoiceSetup setup = (IsSamplerType(type_) || type_ == kTypeDemux.type) ? FindVoiceSetup(type_) : nullptr;
  if (!setup) return;
  {
    // The audio thread reads the voices: a map edited from a dialog (outside
    // any bracket) must not change them under a running block.
    TEngineLock lock;
    // Voice setups run only while the record has state, once per voice.
    if (record_->state)
      for (int32_t v = 0; v < record_->voices; ++v) RunVoiceSetup(setup, record_, this, v);
    // The slot routine changes only for types chosen by quality; the stereo form is taken only
    // when the map exists and is stereo.
    if (IsChosenByQuality(type_)) {
      IAudioFileMap* map = GetSampleMap();
      const bool stereo = IsChosenByStereo(type_) && map && map->IsStereo();
      if (TAudioRoutine routine = FindSampleRoutine(type_, stereo, GetQuality(), record_->voices))
        if (TAudioInOut* driver = Driver()) driver->ReplaceSlotRoutine(this, routine);
    }
  }
  // The control views are updated after the engine lock is released.
  if (host_) host_->UpdateCtrlViews(this);
}

void KSModul::UpdateBufferRoutine() {
  if (!record_ || category_ != kCatModule || !IsDelayType(type_)) return;
  TEngineLock lock;
  if (IDelayBuffer* buffer = GetDelayBuffer()) {
    try {
      // Lines are sized to the voice count before the voice setups run over them.
      buffer->SetLineCount(record_->voices);
    } catch (const TError&) {
      // Lines that could not be made leave those voices without a line.
    }
  }
  if (!record_) return;
  const TVoiceSetup setup = FindVoiceSetup(type_);
  if (record_->state && setup) {
    // A scope sets up voice 0 alone, whatever the voice count.
    const int32_t voices = type_ == kTypeScope.type ? 1 : record_->voices;
    for (int32_t v = 0; v < voices; ++v) RunVoiceSetup(setup, record_, this, v);
  }
  // Only these three types swap their slot routine; the scope and diffuser keep theirs.
  if (type_ == kTypeStaticDelay.type || type_ == kTypeModDelay.type || type_ == kTypeGrainDelay.type)
    if (TAudioRoutine routine = FindBufferRoutine(type_, GetQuality(), record_->voices))
      if (TAudioInOut* driver = Driver()) driver->ReplaceSlotRoutine(this, routine);
}

void KSModul::RefreshSampleData() {
  if (!record_ || category_ != kCatModule || !IsTapeType(type_)) return;
  {
    TEngineLock lock;
    // A tape always sets up voice 0 only.
    if (record_->state) RunVoiceSetup(FindVoiceSetup(type_), record_, this, 0);
  }
  if (host_) host_->UpdateCtrlViews(this);
}

void KSModul::RefreshAudioRoutine() {
  // Picks the refresh that matches the type group; other types are left as they are.
  if (category_ != kCatModule) return;
  if (IsDelayType(type_)) UpdateBufferRoutine();
  else if (IsTapeType(type_)) RefreshSampleData();
  else if (IsSamplerType(type_) || type_ == kTypeDemux.type) UpdateSampleRoutine();
}

// ---------------------------------------------------------------------------
// Commands

TAudioPause::TAudioPause(KSModul* module)
    : audio_(module && module->GetHost() ? module->GetHost()->GetAudio() : nullptr) {
  // Nothing is paused when there is no module, host or audio; the destructor resumes only what was
  // paused.
  if (audio_) audio_->Pause();
}

TAudioPause::~TAudioPause() {
  if (audio_) audio_->Resume();
}

TAudioCommand::TAudioCommand(KSModul* module) : pause_(module), module_(module) {
  // The pause_ member is built before this body runs, so audio is paused before the structure
  // change begins.
  module_->BeginStructureChange();
}

// The pause ends after the bracket closes.
TAudioCommand::~TAudioCommand() { module_->EndStructureChange(); }

void KSModul::LoadAudio() {
  if (category_ != kCatModule) return;
  const bool tape = IsTapeType(type_);
  if (!tape && !IsSamplerType(type_)) return;
  EPtr<IFileName> file(CreateFileName());
  // Tapes and sample lookups accept audio files only; other samplers also accept map files.
  const bool audioOnly = tape || type_ == kTypeSampleLookup.type;
  const TStr title(audioOnly ? "Open Audio-File" : "Open Audio-File or Map-File");
  if (!file->OpenDialog(title, AudioWorkFolder(), audioOnly ? 9 : 10)) return;
  // Pending undo is committed before the module changes.
  if (host_) host_->CommitPendingUndo();
  {
    TAudioCommand command(this);
    if (tape) {
      IRecordBuffer* buffer = GetRecordBuffer();
      const bool loaded = ShowingErrors([&] {
        if (!buffer) return;
        buffer->Load(*file);
        // The length is kept in seconds: 2500 ms gives a maximum of 2.5.
        maximum_ = float(buffer->GetLengthMs()) * 0.001f;
      });
      // A failed load leaves the tape's maximum at 0.
      if (!loaded) maximum_ = 0.0f;
    } else if (IAudioFileMap* map = GetSampleMap()) {
      ShowingErrors([&] { map->Load(file.Get()); });
    }
  }
  if (host_) host_->UpdateCtrlViews(this);
}

void KSModul::ReloadAudio() {
  if (category_ != kCatModule) return;
  if (host_) host_->CommitPendingUndo();
  TAudioCommand command(this);
  // A tape is reloaded in preference to a sample map.
  if (IRecordBuffer* buffer = GetRecordBuffer()) ShowingErrors([&] { buffer->Reload(); });
  else if (IAudioFileMap* map = GetSampleMap()) ShowingErrors([&] { map->ReloadAll(); });
}

void KSModul::ExportAudio() {
  IRecordBuffer* buffer = GetRecordBuffer();
  // Export applies only to tapes that have their record buffer.
  if (category_ != kCatModule || !IsTapeType(type_) || !buffer) return;
  EPtr<IFileName> file(CreateFileName());
  if (!file->SaveDialog(TStr("Save Audio File"), AudioWorkFolder(), 4)) return;
  {
    TAudioCommand command(this);
    ShowingErrors([&] { buffer->Save(*file); });
  }
  if (host_) host_->UpdateCtrlViews(this);
}

void KSModul::AudioAction() {
  if (IRecordBuffer* buffer = GetRecordBuffer()) ShowingErrors([&] { buffer->SaveToFileName(); });
}

int32_t KSModul::HasAudio() const {
  // A tape counts as having audio when it has a file name; HasAudio2 instead asks whether it holds
  // data.
  if (IRecordBuffer* buffer = GetRecordBuffer()) return buffer->HasFileName();
  if (IAudioFileMap* map = GetSampleMap()) return map->HasSamples();
  return 0;
}

int32_t KSModul::HasAudio2() const {
  if (IRecordBuffer* buffer = GetRecordBuffer()) return buffer->HasData() ? 1 : 0;
  if (IAudioFileMap* map = GetSampleMap()) return map->HasSamples();
  return 0;
}

// ---------------------------------------------------------------------------
// Processor load

float KSModul::UpdateCpuLoad(bool measure) {
  const float shown = cpuLoad_;
  // A container's load is the sum of its children's, gathered recursively; a leaf reads its slot's
  // usage only when measuring, else shows 0.
  if (childCount_ > 0) {
    float sum = 0.0f;
    for (int32_t i = 0; i < childCount_; ++i) sum += children_[i]->UpdateCpuLoad(measure);
    cpuLoad_ = sum;
  } else if (measure && record_) {
    // A module whose slot is not found keeps its last figure.
    if (TAudioInOut* driver = Driver())
      for (int32_t i = 0; i < driver->GetSlotCount(); ++i)
        if (EngineSlots.records[i] == record_) {
          cpuLoad_ = driver->GetSlotUsage(i);
          break;
        }
  } else {
    cpuLoad_ = 0.0f;
  }
  // The box shows the load with one decimal while there is one, else its
  // label: it redraws when what it shows changes.
  const auto tenths = [](float load) { return std::lround(double(load) * 10.0); };
  // Redraws when positivity or the rounded tenth changes: 0.04 to 0.06 (0 to 1 tenth) redraws,
  // 0.12 to 0.14 (both 1) does not, and 0 to 0.03 redraws because the load became positive.
  if ((shown > 0.0f) != (cpuLoad_ > 0.0f) || tenths(shown) != tenths(cpuLoad_)) RedrawBox();
  return cpuLoad_;
}
